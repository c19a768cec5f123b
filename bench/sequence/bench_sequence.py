"""The automatic light sequence: how long from what the platform does to the lights on the
relay board. python3-pymodbus plays the module with the weight and the beams and, as a second
device, the relay board; the station runs headless with [Sequence] Mode=auto, everything read
every 100 ms. Each cycle times:
  - the weight rising over [Safety] OccupiedAbove -> the occupied lights written (0000);
  - the exit beam cleared behind a truck that has left -> the idle lights written (1000);
then reads the station's CPU over 20 s with the sequence running and the platform empty.

    bench_sequence.py BUILD_DIR [cycles=40]
"""
import json
import os
import queue
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from loopback import free_port  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PEER = os.path.join(ROOT, "tests/peers/modbus_device.py")
IDLE = "Coils 0: 0 1 1 0 1 0 1 0"     # 1000: red and green coil of lights 1 to 4
OCCUPIED = "Coils 0: 1 0 1 0 1 0 1 0"  # 0000
DONE = "Coils 0: 1 0 1 0 0 1 1 0"      # 0010


class Peer:
    """A pymodbus device; its printed lines are queued with the moment they came."""

    def __init__(self):
        self.port = free_port()
        self.proc = subprocess.Popen(["/usr/bin/python3", PEER, "tcp", str(self.port)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.proc.stdout.readline()  # it listens
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put((time.monotonic(), line.strip()))

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        while True:
            _, line = self.lines.get(timeout=5)
            if line == "ok":
                return

    def wait_for(self, wanted, timeout=10):
        end = time.monotonic() + timeout
        while True:
            at, line = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            if line == wanted:
                return at

    def drain(self):
        while not self.lines.empty():
            self.lines.get_nowait()

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait()


def get(port, path):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=5) as r:
        return json.load(r)


def post(port, path, body):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=body.encode(),
                                 headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(req, timeout=10) as r:
        return r.status


def until(check, timeout=10):
    end = time.monotonic() + timeout
    while not check():
        if time.monotonic() > end:
            raise TimeoutError
        time.sleep(0.01)


def summary(name, values):
    values.sort()
    p99 = values[max(0, int(len(values) * 0.99) - 1)]
    print("%s ms: n=%d p50=%.0f p99=%.0f max=%.0f"
          % (name, len(values), statistics.median(values), p99, values[-1]))


def main():
    build = os.path.abspath(sys.argv[1])
    cycles = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    module, board = Peer(), Peer()
    http_port = free_port()
    work = tempfile.mkdtemp()
    config = os.path.join(work, "bench.ini")
    with open(config, "w") as f:
        f.write("""[Connection]
Port=/dev/null/unused
[Network]
NetPort=%d
AutoStart=1
[Weight]
PollAtStart=1
StableMs=300
[Safety]
OccupiedAbove=100
EntryLights=1000
[Sequence]
Mode=auto
EmptyBelow=20
[Indicator]
Protocol=modbus
PollMs=100
Address=127.0.0.1:%d
[Inputs]
Driver=modbus
PollMs=100
Address=127.0.0.1:%d
[Lights]
Driver=modbus-coils
Address=127.0.0.1:%d
""" % (http_port, module.port, module.port, board.port))
    station = subprocess.Popen([os.path.join(build, "src/kelvarin"), "--headless", "--config",
                                config], cwd=work, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL,
                               env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    try:
        board.wait_for(IDLE, 20)
        occupied, cleared = [], []
        for i in range(cycles):
            time.sleep(0.05 + (i % 7) * 0.013)  # not in step with the polls
            board.drain()
            t = time.monotonic()
            module.command("hr 0 5000")
            occupied.append((board.wait_for(OCCUPIED) - t) * 1000)
            until(lambda: get(http_port, "/api/weight")["stable"])
            post(http_port, "/api/weighings", '{"waitMs":3000}')
            board.wait_for(DONE)
            module.command("di 0 0 1")
            until(lambda: get(http_port, "/api/status")["inputs"]["exitBeam"])
            module.command("hr 0 0")
            until(lambda: get(http_port, "/api/weight")["value"] == 0)
            time.sleep((i % 7) * 0.013)
            board.drain()
            t = time.monotonic()
            module.command("di 0 0 0")
            cleared.append((board.wait_for(IDLE) - t) * 1000)
        summary("weight over OccupiedAbove -> occupied lights", occupied)
        summary("exit beam cleared -> idle lights", cleared)

        def ticks():
            with open("/proc/%d/stat" % station.pid) as f:
                fields = f.read().split(")")[1].split()
            return int(fields[11]) + int(fields[12])

        a = ticks()
        time.sleep(20)
        b = ticks()
        print("CPU with the sequence running, weight and beams read every 100 ms: "
              "%.2f%% of one core" % ((b - a) / os.sysconf("SC_CLK_TCK") / 20 * 100))
    finally:
        station.terminate()
        station.wait()
        module.stop()
        board.stop()


if __name__ == "__main__":
    main()
