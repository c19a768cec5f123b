#!/usr/bin/env python3
"""The station on a real Mosquitto broker: latency, cost and catching up after an outage.

  latency    a light change over HTTP: from the journal record's time (written once the
             line took the command) to a subscriber of `journal` hearing it, p50/p99; and
             the weight's age in each `status` a subscriber hears (the time since the line's
             reply was decoded: the 350 ms poll aside, what the throttle and the broker add);
  cost       the station's CPU share and RSS polling the simulator's ramp, MQTT on and off;
  outage     the broker stopped for --outage seconds while one light change a second is
             made, then started again: the time until the station is connected again (its
             back-off, 1 s doubling to 30 s) and until the last record reached a persistent
             subscriber.

    bench/mqtt/run.py --exe build/src/kelvarin --linesim build/tools/linesim/kelvarin-linesim
        [--changes 200] [--cpu 30] [--outage 60]
"""
import argparse
import http.client
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loopback import accepts, free_port, start_simulator, wait_listening  # noqa: E402
from procstat import cpu_s, vm_kb  # noqa: E402

PREFIX = "kelvarin/bench/b1/"


class Broker:
    def __init__(self, work):
        self.port = free_port()
        self.conf = os.path.join(work, "mosquitto.conf")
        user = os.environ.get("USER") or "root"
        with open(self.conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\npersistence true\n"
                    f"persistence_location {work}/\nuser {user}\n")
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        while not accepts(self.port):
            time.sleep(0.02)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class Subscriber:
    """mosquitto_sub -v; every line with the wall time it arrived."""

    def __init__(self, port, topic, client_id=None):
        args = ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-q", "1", "-v", "-t", topic]
        if client_id:
            args += ["-c", "-i", client_id]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.heard = []
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            topic, _, payload = line.rstrip("\n").partition(" ")
            self.heard.append((time.time(), topic, payload))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)


def start_station(exe, work, line, http_port, broker_port, mqtt_on):
    config = os.path.join(work, "config.ini")
    with open(config, "w") as f:
        f.write(f"[Connection]\nPort={line}\nAutoOpen=1\n[System]\nPromptClose=0\n"
                f"[Network]\nNetPort={http_port}\nAutoStart=1\n[Weight]\nPollAtStart=1\n"
                f"[Mqtt]\nEnabled={1 if mqtt_on else 0}\nHost=127.0.0.1\nPort={broker_port}\n"
                f"Site=bench\nStation=b1\n")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    started = time.perf_counter()
    proc = subprocess.Popen([exe, "--config", config, "--headless"], cwd=work, env=env,
                            stdout=open(os.path.join(work, "out.txt"), "w"),
                            stderr=subprocess.STDOUT)
    wait_listening(proc, http_port, started, 0.02)
    return proc


def set_lights(port, state):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request("GET", f"/?SetTrafficState={state}")
    body = c.getresponse().read()
    c.close()
    return body


def record_time(payload):
    record = json.loads(payload)
    return record["seq"], datetime.fromisoformat(record["time"].replace("Z", "+00:00")).timestamp()


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def wait_log(work, text, timeout=60):
    until = time.time() + timeout
    while time.time() < until:
        with open(os.path.join(work, "out.txt"), errors="replace") as f:
            if text in f.read():
                return True
        time.sleep(0.05)
    return False


def latency(exe, linesim, changes):
    with tempfile.TemporaryDirectory(prefix="kelvarin-mqtt-") as work:
        broker = Broker(work)
        broker.start()
        line = os.path.join(work, "line")
        sim = start_simulator(linesim, line, "--ramp")
        http_port = free_port()
        station = start_station(exe, work, line, http_port, broker.port, True)
        try:
            assert wait_log(work, "MQTT: связь установлена")
            sub = Subscriber(broker.port, PREFIX + "#")
            time.sleep(1)
            for i in range(changes):
                set_lights(http_port, "0100" if i % 2 else "0010")
                time.sleep(0.05)
            time.sleep(2)
            sub.stop()
            journal = [record_time(p) + (t,) for t, topic, p in sub.heard if topic.endswith("/journal")]
            seen = {}
            for seq, written, heard in journal:
                seen.setdefault(seq, heard - written)
            lat = [v * 1000 for v in seen.values()]
            ages = [json.loads(p)["weight"]["ageMs"] for t, topic, p in sub.heard
                    if topic.endswith("/status") and json.loads(p)["weight"]["ageMs"] is not None]
            return lat, ages
        finally:
            station.terminate()
            station.wait(10)
            sim.terminate()
            broker.stop()


def cost(exe, linesim, mqtt_on, window):
    with tempfile.TemporaryDirectory(prefix="kelvarin-mqtt-") as work:
        broker = Broker(work)
        broker.start()
        line = os.path.join(work, "line")
        sim = start_simulator(linesim, line, "--ramp")
        http_port = free_port()
        station = start_station(exe, work, line, http_port, broker.port, mqtt_on)
        try:
            time.sleep(5)
            before = cpu_s(station.pid)
            time.sleep(window)
            cpu = (cpu_s(station.pid) - before) / window * 100
            return cpu, vm_kb(station.pid, "VmRSS") / 1024
        finally:
            station.terminate()
            station.wait(10)
            sim.terminate()
            broker.stop()


def wait_delivered(work, sub, last_seq, back, connected_before, i):
    """Until the last record reached the subscriber: the changes made, the time to the
    station's reconnection and to the last record, after the broker's return."""
    reconnected = None
    while True:
        with open(os.path.join(work, "out.txt"), errors="replace") as f:
            if reconnected is None and f.read().count("MQTT: связь установлена") > connected_before:
                reconnected = time.time() - back
        done = [t for t, topic, p in sub.heard if json.loads(p)["seq"] == last_seq]
        if done:
            return i, reconnected, done[0] - back
        if time.time() - back > 120:
            return i, reconnected, None
        time.sleep(0.02)


def outage(exe, linesim, seconds):
    with tempfile.TemporaryDirectory(prefix="kelvarin-mqtt-") as work:
        broker = Broker(work)
        broker.start()
        line = os.path.join(work, "line")
        sim = start_simulator(linesim, line)
        http_port = free_port()
        station = start_station(exe, work, line, http_port, broker.port, True)
        try:
            assert wait_log(work, "MQTT: связь установлена")
            sub = Subscriber(broker.port, PREFIX + "journal", "bench-archive")
            time.sleep(1)
            sub.stop()
            broker.stop()
            until = time.time() + seconds
            i = 0
            while time.time() < until:
                set_lights(http_port, "0100" if i % 2 else "0010")
                i += 1
                time.sleep(1)
            with open(os.path.join(work, "out.txt"), errors="replace") as f:
                connected_before = f.read().count("MQTT: связь установлена")
            back = time.time()
            broker.start()
            sub = Subscriber(broker.port, PREFIX + "journal", "bench-archive")
            last_seq = max(int(json.loads(l)["seq"]) for name in sorted(os.listdir(work + "/journal"))
                           if name.endswith(".jsonl") for l in open(f"{work}/journal/{name}"))
            try:
                return wait_delivered(work, sub, last_seq, back, connected_before, i)
            finally:
                sub.stop()
        finally:
            station.terminate()
            station.wait(10)
            sim.terminate()
            if broker.proc.poll() is None:
                broker.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--linesim", required=True)
    parser.add_argument("--changes", type=int, default=200)
    parser.add_argument("--cpu", type=float, default=30.0)
    parser.add_argument("--outage", type=float, default=60.0)
    args = parser.parse_args()
    args.exe = os.path.abspath(args.exe)
    args.linesim = os.path.abspath(args.linesim)

    lat, ages = latency(args.exe, args.linesim, args.changes)
    print(f"journal record -> subscriber: n={len(lat)} p50={pct(lat, 50):.1f} ms "
          f"p99={pct(lat, 99):.1f} ms")
    if ages:
        print(f"weight age in status heard: n={len(ages)} p50={pct(ages, 50)} ms "
              f"p99={pct(ages, 99)} ms")
    for on in (False, True):
        cpu, rss = cost(args.exe, args.linesim, on, args.cpu)
        print(f"MQTT {'on ' if on else 'off'}: cpu {cpu:.2f}% of a core, rss {rss:.1f} MB")
    n, reconnected, delivered = outage(args.exe, args.linesim, args.outage)
    print(f"outage {args.outage:.0f} s, {n} light changes: reconnected "
          f"{reconnected:.1f} s after the broker's return, last record delivered "
          f"{delivered:.1f} s after it" if delivered is not None else "last record never came")


if __name__ == "__main__":
    main()
