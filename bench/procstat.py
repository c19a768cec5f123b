"""What /proc says about a running process, for the benchmark scripts."""
import os


def vm_kb(pid, field):
    """A "Name:   value kB" line of /proc/<pid>/status; -1 when it is not there."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def cpu_s(pid):
    """User + system CPU time of the process, in seconds."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
