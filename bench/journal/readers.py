#!/usr/bin/env python3
"""GetWeight while many clients read the journal.

Starts the line simulator and the program headless (the port opened at start, the HTTP
server on, the journal in the run's folder), grows the journal to about `--mb` megabytes
with SetTrafficState requests, then times `--requests` sequential `GET /?GetWeight` (one per
connection, connect to last byte) twice: idle, and with `--readers` threads each asking
`GET /api/journal` (the first page: the whole day file is read) over and over, each reader a
process of its own, by default at once again after a 503 (`--obey-retry-after`: a second
later, as the answer asks). Prints p50,
p99 and worst of both runs, and the journal answers: 200 (a page) and 503 (past the cap).

    bench/journal/readers.py --exe build/src/kelvarin \\
        --linesim build/tools/linesim/kelvarin-linesim [--readers 48] [--mb 1] [--dir DIR]
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import multiprocessing
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loopback import free_port, start_simulator, wait_listening  # noqa: E402


def exchange(port, target):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    return answer


def status_of(answer):
    return int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.1 ") else 0


def timed_weights(port, count):
    times = []
    for _ in range(count):
        started = time.perf_counter()
        answer = exchange(port, "/?GetWeight")
        times.append((time.perf_counter() - started) * 1000)
        if status_of(answer) != 200:
            raise RuntimeError(f"GetWeight: {answer!r}")
    return sorted(times)


def reader(port, stop, results, obey):
    """One journal reader in a process of its own (no lock shared with the timed client)."""
    counts = {}
    while not stop.is_set():
        status = status_of(exchange(port, "/api/journal"))
        counts[status] = counts.get(status, 0) + 1
        if status == 503 and obey:
            time.sleep(1)  # Retry-After: 1
    results.put(counts)


def percentile(sorted_times, p):
    return sorted_times[min(len(sorted_times) - 1, int(len(sorted_times) * p))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--linesim", required=True)
    parser.add_argument("--readers", type=int, default=48)
    parser.add_argument("--requests", type=int, default=1000)
    parser.add_argument("--mb", type=float, default=1.0)
    parser.add_argument("--dir", default=None)
    parser.add_argument("--obey-retry-after", action="store_true",
                        help="a reader answered 503 waits the second Retry-After asks for")
    args = parser.parse_args()
    args.exe, args.linesim = os.path.abspath(args.exe), os.path.abspath(args.linesim)

    with tempfile.TemporaryDirectory(prefix="kelvarin-readers-", dir=args.dir) as work:
        line = os.path.join(work, "line")
        sim = start_simulator(args.linesim, line)
        port = free_port()
        config = os.path.join(work, "config.ini")
        with open(config, "w") as f:
            f.write(f"[Connection]\nPort={line}\nAutoOpen=1\n[System]\nPromptClose=0\n"
                    f"[Network]\nNetPort={port}\nAutoStart=1\n[Weight]\nMaxAgeMs=0\n"
                    f"[Journal]\nDir={os.path.join(work, 'journal')}\n")
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        log = open(os.path.join(work, "output.txt"), "w")
        proc = subprocess.Popen([args.exe, "--headless", "--config", config], cwd=work, env=env,
                                stdout=log, stderr=subprocess.STDOUT)
        try:
            wait_listening(proc, port, time.perf_counter(), 0.05)
            day = lambda: sum(os.path.getsize(os.path.join(work, "journal", n))
                              for n in os.listdir(os.path.join(work, "journal")))
            states = ("0101", "1010")
            i = 0
            while day() < args.mb * 1024 * 1024:
                exchange(port, f"/?SetTrafficState={states[i % 2]}")
                i += 1
            print(f"journal: {day() / 1024 / 1024:.2f} MB, {i} light changes written")

            idle = timed_weights(port, args.requests)
            stop = multiprocessing.Event()
            results = multiprocessing.Queue()
            readers = [multiprocessing.Process(target=reader,
                                               args=(port, stop, results, args.obey_retry_after))
                       for _ in range(args.readers)]
            for r in readers:
                r.start()
            time.sleep(1)
            loaded = timed_weights(port, args.requests)
            stop.set()
            counts = {}
            for _ in readers:
                for k, v in results.get().items():
                    counts[k] = counts.get(k, 0) + v
            for r in readers:
                r.join()
        finally:
            proc.terminate()
            proc.wait(10)
            sim.terminate()
            sim.wait(5)

    print("GetWeight (ms)            p50     p99   worst")
    for name, times in (("idle", idle), (f"{args.readers} journal readers", loaded)):
        print(f"{name:22} {percentile(times, 0.5):7.2f} {percentile(times, 0.99):7.2f} "
              f"{times[-1]:7.2f}")
    print(f"p99 ratio: {percentile(loaded, 0.99) / percentile(idle, 0.99):.2f}")
    print("journal answers:", ", ".join(f"{k}: {v}" for k, v in sorted(counts.items())))


if __name__ == "__main__":
    main()
