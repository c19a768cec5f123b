#!/usr/bin/env python3
"""The office program with real stations: N headless stations (50 by default), each on its
own line simulator, publishing to one real Mosquitto, and one office program. Measures the
office program's CPU and resident memory, the latency from a station's own weight event
(its /api/events) to the office's "station" event carrying that weight (p50, p99), and the
time until a station shows offline on the office's stream, killed (SIGKILL: its socket
closes, the broker sends its will at once) and hung (SIGSTOP: the broker notices after 1.5
times KeepAliveS).

    bench/fleet/stations.py KELVARIN KELVARIN_LINESIM KELVARIN_FLEET [--stations 50]
        [--samples 200] [--keepalive 5]
"""
import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from procstat import cpu_s, vm_kb  # noqa: E402
from fleettools import Broker, free_port, listens, wait_for  # noqa: E402


class Stream:
    """An event stream read on a thread of its own; calls `on_event(type, data, at)`."""

    def __init__(self, port, path, on_event):
        self.sock = socket.create_connection(("127.0.0.1", port), 5)
        self.sock.settimeout(None)
        self.sock.sendall(f"GET {path} HTTP/1.1\r\nHost: bench\r\n\r\n".encode())
        self.on_event = on_event
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        buf = b""
        while True:
            try:
                chunk = self.sock.recv(1 << 20)
            except OSError:
                return
            if not chunk:
                return
            at = time.monotonic()
            buf += chunk
            while b"\n\n" in buf:
                frame, buf = buf.split(b"\n\n", 1)
                kind, data = None, None
                for line in frame.split(b"\n"):
                    if line.startswith(b"event: "):
                        kind = line[7:].decode()
                    elif line.startswith(b"data: "):
                        data = line[6:]
                if kind and data:
                    self.on_event(kind, data, at)


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kelvarin")
    parser.add_argument("linesim")
    parser.add_argument("fleet")
    parser.add_argument("--stations", type=int, default=50)
    parser.add_argument("--samples", type=int, default=200)
    parser.add_argument("--keepalive", type=int, default=5)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="kelvarin-fleet-stations-")
    children = []
    try:
        broker = Broker(work)
        children.append(broker.proc)
        fleet_port = free_port()
        config = os.path.join(work, "fleet.ini")
        with open(config, "w") as f:
            f.write(f"[Mqtt]\nHost=127.0.0.1\nPort={broker.port}\n[Network]\n"
                    f"NetPort={fleet_port}\nBind=127.0.0.1\n[Copies]\nDir={work}/copies\n")
        fleet = subprocess.Popen([args.fleet, "--config", config], cwd=work,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(fleet)
        wait_for("the office program", lambda: listens(fleet_port))

        # The office's stream: when each station's weight value and online state came.
        seen = {}  # (station, value) -> time
        offline_at = {}
        lock = threading.Lock()

        def on_fleet(kind, data, at):
            if kind != "station":
                return
            s = json.loads(data)
            status = s.get("status") or {}
            value = (status.get("weight") or {}).get("value")
            with lock:
                seen.setdefault((s["station"], value), at)
                if s.get("online") is False:
                    offline_at.setdefault(s["station"], at)

        Stream(fleet_port, "/api/fleet/events", on_fleet)

        sims, stations, own = [], [], {}
        for i in range(args.stations):
            sim = subprocess.Popen([args.linesim, "--weight", "100"], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            children.append(sim)
            line = sim.stdout.readline().decode().split("Line: ", 1)[1].strip()
            # The simulator prints the lights; nobody reads them here.
            threading.Thread(target=lambda p=sim: [None for _ in p.stdout], daemon=True).start()
            sims.append(sim)
            folder = os.path.join(work, f"s{i}")
            os.makedirs(folder)
            net_port = free_port()
            with open(os.path.join(folder, "config.ini"), "w") as f:
                f.write(f"[Connection]\nPort={line}\nAutoOpen=1\n[Network]\nNetPort={net_port}\n"
                        f"AutoStart=1\n[Weight]\nPollAtStart=1\n[Journal]\nDir={folder}/j\n"
                        f"[Mqtt]\nEnabled=1\nHost=127.0.0.1\nPort={broker.port}\nSite=bench\n"
                        f"Station=s{i:02d}\nKeepAliveS={args.keepalive}\nCommands=1\n")
            proc = subprocess.Popen([args.kelvarin, "--headless", "--config",
                                     os.path.join(folder, "config.ini")], cwd=folder,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            children.append(proc)
            stations.append((proc, net_port))
        for i, (_, net_port) in enumerate(stations):
            wait_for(f"station {i}", lambda p=net_port: listens(p), timeout=60)

            def on_own(kind, data, at, name=f"s{i:02d}"):
                if kind == "weight":
                    value = json.loads(data).get("value")
                    with lock:
                        own.setdefault((name, value), at)

            Stream(net_port, "/api/events", on_own)
        wait_for("every station online at the office", lambda: sum(
            1 for (name, v) in list(seen) if v == 100) >= args.stations, timeout=120)
        time.sleep(5)
        cpu0, t0 = cpu_s(fleet.pid), time.monotonic()
        time.sleep(20)
        idle_cpu = (cpu_s(fleet.pid) - cpu0) / (time.monotonic() - t0) * 100
        print(f"{args.stations} stations polling, office idle: CPU {idle_cpu:.1f} %, "
              f"RSS {vm_kb(fleet.pid, 'VmRSS') / 1024:.1f} MiB")

        # Weight changes, one station after another, about five a second in all.
        cpu0, t0 = cpu_s(fleet.pid), time.monotonic()
        asked = []
        for n in range(args.samples):
            i = n % args.stations
            value = round(200 + n * 0.25, 2)
            sims[i].stdin.write(f"w {value}\n".encode())
            sims[i].stdin.flush()
            asked.append((f"s{i:02d}", value))
            time.sleep(0.2)
        time.sleep(3)
        busy_cpu = (cpu_s(fleet.pid) - cpu0) / (time.monotonic() - t0) * 100
        with lock:
            lat = [(seen[k] - own[k]) * 1000 for k in asked if k in seen and k in own]
        print(f"weight changes: {len(lat)} of {len(asked)} seen on both streams; office CPU "
              f"{busy_cpu:.1f} %, RSS {vm_kb(fleet.pid, 'VmRSS') / 1024:.1f} MiB")
        print(f"station event -> office event: p50 {percentile(lat, 50):.1f} ms, "
              f"p99 {percentile(lat, 99):.1f} ms, max {max(lat):.1f} ms")

        killed = stations[0][0]
        at = time.monotonic()
        killed.kill()
        wait_for("the killed station offline", lambda: "s00" in offline_at, timeout=60)
        print(f"SIGKILL -> offline at the office: {(offline_at['s00'] - at) * 1000:.0f} ms")
        hung = stations[1][0]
        at = time.monotonic()
        hung.send_signal(signal.SIGSTOP)
        wait_for("the hung station offline", lambda: "s01" in offline_at, timeout=60)
        print(f"SIGSTOP -> offline at the office: {offline_at['s01'] - at:.1f} s "
              f"(KeepAliveS={args.keepalive})")
        hung.send_signal(signal.SIGCONT)
        return 0
    finally:
        for child in reversed(children):
            if child.poll() is None:
                child.terminate()
        for child in children:
            try:
                child.wait(10)
            except subprocess.TimeoutExpired:
                child.kill()


if __name__ == "__main__":
    sys.exit(main())
