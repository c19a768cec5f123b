"""Loopback helpers shared by the bench scripts."""
import os
import socket
import subprocess
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def start_simulator(linesim, line, *options):
    """The line simulator with its line linked at `line`, once the link is there."""
    sim = subprocess.Popen([linesim, *options, "--no-stdin", "--link", line],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(line):
            break
        time.sleep(0.05)
    return sim


def wait_listening(proc, port, started, step):
    """Until `port` accepts, while `proc` runs and 20 s since `started` have not passed."""
    while not accepts(port):
        if proc.poll() is not None or time.perf_counter() - started > 20:
            raise RuntimeError("the program never listened")
        time.sleep(step)
