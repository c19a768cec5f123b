#!/usr/bin/env python3
"""Latency of POST /api/weighings with a settled weight, the journal's flush included.

Starts the line simulator and the station (headless, its journal in a temporary folder on
the disk under test) with [Weighing] ZeroBand above the weight, so that every request is
registered (201) without the platform going back to zero in between, waits for the weight to
settle and sends the requests one after another over fresh connections.

    bench/registration/post.py --exe build/src/kelvarin \
        --linesim build/tools/linesim/kelvarin-linesim [--requests 500] [--dir /var/tmp]
"""
import argparse
import http.client
import json
import os
import shutil
import socket
import statistics
import subprocess
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, method, path, body=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=15)
    headers = {"Content-Type": "application/json"} if body is not None else {}
    c.request(method, path, body=body, headers=headers)
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, data


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--linesim", required=True)
    p.add_argument("--requests", type=int, default=500)
    p.add_argument("--dir", default=None)
    a = p.parse_args()
    work = tempfile.mkdtemp(dir=a.dir)
    app = os.path.join(work, "app")
    os.mkdir(app)
    shutil.copy(a.exe, app)
    exe_dir = os.path.dirname(os.path.abspath(a.exe))
    for f in os.listdir(exe_dir):
        if f.endswith(".bmp"):
            shutil.copy(os.path.join(exe_dir, f), app)
    sim = subprocess.Popen([a.linesim, "--no-stdin", "--weight", "20"], stdout=subprocess.PIPE,
                           text=True)
    line = sim.stdout.readline().split("Line: ")[1].strip()
    port = free_port()
    with open(os.path.join(app, "config.ini"), "w") as f:
        f.write(f"[Connection]\nPort={line}\nAutoOpen=1\n[Network]\nNetPort={port}\n"
                "AutoStart=1\n[Weight]\nPollAtStart=1\nStableMs=300\n"
                "[Weighing]\nMinWeight=0\nZeroBand=100\n")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    station = subprocess.Popen([os.path.join(app, "kelvarin"), "--headless"], cwd=work, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                status, body = request(port, "GET", "/api/weight")
                if json.loads(body).get("stable"):
                    break
            except OSError:
                pass
            time.sleep(0.2)
        times = []
        for _ in range(a.requests):
            t = time.perf_counter()
            status, body = request(port, "POST", "/api/weighings", b"{}")
            times.append((time.perf_counter() - t) * 1000)
            if status != 201:
                raise SystemExit(f"answer {status}: {body!r}")
        times.sort()
        p50 = statistics.median(times)
        p99 = times[int(len(times) * 0.99) - 1]
        print(f"{len(times)} registrations: p50 {p50:.2f} ms, p99 {p99:.2f} ms, "
              f"max {times[-1]:.2f} ms")
    finally:
        station.terminate()
        station.wait(10)
        sim.terminate()
        sim.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
