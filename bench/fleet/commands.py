#!/usr/bin/env python3
"""Signed light commands end to end: the office program's PUT /api/fleet/<site>/<station>/lights
-> signed command on Mosquitto -> the station checks the mac, time and id -> the lights' line
takes it (the line simulator) -> the signed result -> the office checks it and answers. Times
each PUT (that is the whole trip) and prints p50/p99.

    bench/fleet/commands.py KELVARIN KELVARIN_LINESIM KELVARIN_FLEET [--count 200]
"""
import argparse
import http.client
import json
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "browser"))
from chromium import start_simulator  # noqa: E402
from fleettools import (Broker, end_children, free_port, listens, station_config,  # noqa: E402
                        wait_for, write_command_key)


def put(port, path, state):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=15)
    c.request("PUT", path, json.dumps({"state": state}), {"Content-Type": "application/json"})
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status, body


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("linesim")
    parser.add_argument("fleet")
    parser.add_argument("--count", type=int, default=200)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="kelvarin-commands-")
    children = []
    try:
        broker = Broker(work)
        children.append(broker.proc)
        key = write_command_key(work)
        fleet_port = free_port()
        config = os.path.join(work, "fleet.ini")
        with open(config, "w") as f:
            f.write(f"[Mqtt]\nHost=127.0.0.1\nPort={broker.port}\nCommandKey={key}\n"
                    f"[Network]\nNetPort={fleet_port}\nBind=127.0.0.1\n"
                    f"[Copies]\nDir={work}/copies\n[Stations]\nAllow=north/*\n")
        children.append(subprocess.Popen([args.fleet, "--config", config], cwd=work,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for("the office program", lambda: listens(fleet_port))
        _, _, line = start_simulator(args.linesim, children, "12.5")
        folder = os.path.join(work, "station")
        os.makedirs(folder)
        ini = os.path.join(folder, "config.ini")
        with open(ini, "w") as f:
            f.write(station_config(line, free_port(), broker.port, "b1",
                                   os.path.join(folder, "journal"), command_key=key))
        children.append(subprocess.Popen([args.exe, "--headless", "--config", ini], cwd=folder,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        path = "/api/fleet/north/b1/lights"
        wait_for("the station online at the office",
                 lambda: put(fleet_port, path, "0000")[0] == 200, timeout=30)
        times = []
        for i in range(args.count):
            start = time.monotonic()
            status, body = put(fleet_port, path, "1000" if i % 2 == 0 else "0100")
            times.append((time.monotonic() - start) * 1000)
            assert status == 200, (status, body)
        print(f"signed command -> line -> signed result at the office, {args.count} commands: "
              f"p50 {pct(times, 50):.1f} ms, p99 {pct(times, 99):.1f} ms, "
              f"max {max(times):.1f} ms")
        return 0
    finally:
        end_children(children, work)


if __name__ == "__main__":
    sys.exit(main())
