#!/usr/bin/env python3
"""SetTrafficState through the real program, with the journal of record and without.

Starts the line simulator and the program headless (the port opened at start, the HTTP
server on), once with `[Journal] Enabled=1` and once with `Enabled=0`, and times N
sequential `GET /?SetTrafficState=...` requests (one per connection, light 2 to and fro)
from the connect to the last byte of the answer. The journal is written in the run's
working directory, on the disk under the temporary folder.

    bench/journal/settraffic.py --exe build/src/kelvarin
        --linesim build/tools/linesim/kelvarin-linesim [--requests 1000] [--dir DIR]
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loopback import free_port, start_simulator, wait_listening  # noqa: E402


def answer_status(port, query):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(f"GET /?{query} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        return s.recv(4096).split(b" ", 2)[1]


def request(port, query):
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(f"GET /?{query} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        answer = b""
        while chunk := s.recv(4096):
            answer += chunk
    if b" 200 " not in answer.split(b"\r\n", 1)[0]:
        raise RuntimeError(f"answer: {answer!r}")
    return (time.perf_counter() - started) * 1000


def one_run(exe, linesim, journal, requests, parent):
    with tempfile.TemporaryDirectory(prefix="kelvarin-journal-", dir=parent) as work:
        line = os.path.join(work, "line")
        sim = start_simulator(linesim, line)
        try:
            port = free_port()
            config = os.path.join(work, "config.ini")
            with open(config, "w") as f:
                f.write(f"[Connection]\nPort={line}\nAutoOpen=1\n[System]\nPromptClose=0\n"
                        f"[Network]\nNetPort={port}\nAutoStart=1\n"
                        f"[Journal]\nEnabled={1 if journal else 0}\n")
            env = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
            log = open(os.path.join(work, "output.txt"), "w")
            proc = subprocess.Popen([exe, "--headless", "--config", config], cwd=work, env=env,
                                    stdout=log, stderr=subprocess.STDOUT)
            try:
                started = time.perf_counter()
                wait_listening(proc, port, started, 0.01)
                # On this machine the line was now and then lost at the first read after the
                # open ("Error reading from device"), with or without the journal; AutoOpen
                # opens it again within 3 s.
                while answer_status(port, "SetTrafficState=0000") != b"200":
                    if time.perf_counter() - started > 20:
                        raise RuntimeError("the line never worked")
                    time.sleep(0.2)
                try:
                    times = sorted(request(port, f"SetTrafficState={'0100' if i % 2 else '0000'}")
                                   for i in range(requests))
                except RuntimeError:
                    time.sleep(0.5)
                    print(open(os.path.join(work, "output.txt")).read()[-2000:])
                    raise
                size = sum(os.path.getsize(os.path.join(work, "journal", name))
                           for name in os.listdir(os.path.join(work, "journal"))) if journal else 0
            finally:
                proc.terminate()
                proc.wait(10)
        finally:
            sim.terminate()
            sim.wait(5)
    return times, size


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--linesim", required=True)
    parser.add_argument("--requests", type=int, default=1000)
    parser.add_argument("--dir", default=None, help="where the runs' folders go")
    args = parser.parse_args()
    for journal in (False, True):
        times, size = one_run(os.path.abspath(args.exe), os.path.abspath(args.linesim), journal,
                              args.requests, args.dir)
        pick = lambda p: times[min(len(times) - 1, int(p * len(times)))]  # noqa: E731
        name = "with journal   " if journal else "without journal"
        print(f"{name}: p50 {pick(0.5):6.2f} ms  p90 {pick(0.9):6.2f} ms  "
              f"p99 {pick(0.99):6.2f} ms  max {times[-1]:6.2f} ms"
              + (f"  journal {size} bytes" if journal else ""), flush=True)


if __name__ == "__main__":
    main()
