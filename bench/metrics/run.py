#!/usr/bin/env python3
"""The cost of one GET /metrics scrape, with 64 event subscribers and a day of journal.

Starts the line simulator (a weight ramp) and the program headless, polling from the start,
with its journal in a folder of its own. It first makes a day's journal: --changes light
changes through ?SetTrafficState (each a journalled record on the disk, as a busy site's day
brings), then holds --subscribers clients on /api/events, reading every event. Then it times
--scrapes scrapes of /metrics back to back on fresh connections, and as many of /api/status
for comparison: wall time per request (p50, p99), the bytes of the answer, and the station's
CPU time per request (from /proc).

    bench/metrics/run.py --exe build/src/kelvarin --linesim build/tools/linesim/kelvarin-linesim
        [--changes 5000] [--subscribers 64] [--scrapes 2000]
"""
import argparse
import os
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loopback import free_port, start_simulator, wait_listening  # noqa: E402
from procstat import cpu_s  # noqa: E402


def request(port, target):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        chunks = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
    answer = b"".join(chunks)
    return answer.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in answer else b""


def hold_subscribers(port, count, stop):
    """`count` clients on /api/events, read on one thread until `stop` is set."""
    watch = selectors.DefaultSelector()
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        s.setblocking(False)
        watch.register(s, selectors.EVENT_READ)

    def read():
        while not stop.is_set():
            for key, _ in watch.select(0.2):
                try:
                    if not key.fileobj.recv(65536):
                        watch.unregister(key.fileobj)
                except BlockingIOError:
                    pass
        for key in list(watch.get_map().values()):
            key.fileobj.close()

    thread = threading.Thread(target=read)
    thread.start()
    return thread


def timed(port, target, n, pid):
    times = []
    size = 0
    cpu_before = cpu_s(pid)
    for _ in range(n):
        start = time.perf_counter()
        size = len(request(port, target))
        times.append(time.perf_counter() - start)
    cpu = cpu_s(pid) - cpu_before
    times.sort()
    return {
        "p50": times[len(times) // 2] * 1e3,
        "p99": times[int(len(times) * 0.99)] * 1e3,
        "mean": statistics.mean(times) * 1e3,
        "bytes": size,
        "cpu_us": cpu / n * 1e6,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--linesim", required=True)
    parser.add_argument("--changes", type=int, default=5000)
    parser.add_argument("--subscribers", type=int, default=64)
    parser.add_argument("--scrapes", type=int, default=2000)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="kelvarin-metrics-", dir=os.getcwd()) as work:
        line = os.path.join(work, "line")
        sim = start_simulator(os.path.abspath(args.linesim), line, "--ramp")
        port = free_port()
        config = os.path.join(work, "config.ini")
        with open(config, "w") as f:
            f.write(f"[Connection]\nPort={line}\nAutoOpen=1\n[Network]\nNetPort={port}\n"
                    f"AutoStart=1\n[Weight]\nPollAtStart=1\n[Journal]\nDir={work}/journal\n")
        station = subprocess.Popen([os.path.abspath(args.exe), "--headless", "--config", config],
                                   cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        stop = threading.Event()
        reader = None
        try:
            wait_listening(station, port, time.perf_counter(), 0.05)
            started = time.perf_counter()
            for i in range(args.changes):
                request(port, "/?SetTrafficState=" + ("0101" if i % 2 else "1010"))
            journal_bytes = sum(os.path.getsize(os.path.join(work, "journal", name))
                                for name in os.listdir(os.path.join(work, "journal")))
            print(f"journal: {args.changes} light changes in {time.perf_counter() - started:.1f} s,"
                  f" {journal_bytes / 1e6:.2f} MB")
            reader = hold_subscribers(port, args.subscribers, stop)
            time.sleep(1)
            text = request(port, "/metrics").decode()
            subscribers = [l for l in text.splitlines() if l.startswith("kelvarin_event_subscribers ")]
            print(f"{subscribers[0] if subscribers else 'no subscriber gauge'};"
                  f" {sum(1 for l in text.splitlines() if l and not l.startswith('#'))} samples")
            for target in ("/metrics", "/api/status", "/metrics", "/api/status"):
                r = timed(port, target, args.scrapes, station.pid)
                print(f"{target:12} p50 {r['p50']:.3f} ms  p99 {r['p99']:.3f} ms  mean {r['mean']:.3f} ms"
                      f"  {r['bytes']} bytes  station CPU {r['cpu_us']:.0f} us/request")
        finally:
            stop.set()
            if reader:
                reader.join()
            station.terminate()
            station.wait(10)
            sim.terminate()
            sim.wait(5)


if __name__ == "__main__":
    main()
