#!/usr/bin/env python3
"""The office program under a synthetic fleet: N stations (1,000 by default) publishing
their status R times a second each, through a real Mosquitto, with one reader of the page's
event stream. Measures the office program's CPU and resident memory, and the latency from a
status leaving the publisher to its "station" event reaching the reader (p50, p99), for each
rate in turn.

    bench/fleet/run.py KELVARIN_FLEET [--stations 1000] [--rates 1,3,6] [--seconds 15]

The publisher is libmosquitto itself (through ctypes), one client for all the stations; each
status carries the time it was sent ("benchSentNs"), which the office program passes on
untouched as part of the station's status.
"""
import argparse
import ctypes
import json
import os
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


class Publisher:
    """One libmosquitto client with its network thread."""

    def __init__(self, port):
        self.lib = ctypes.CDLL("libmosquitto.so.1")
        self.lib.mosquitto_new.restype = ctypes.c_void_p
        self.lib.mosquitto_new.argtypes = [ctypes.c_char_p, ctypes.c_bool, ctypes.c_void_p]
        self.lib.mosquitto_connect.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int,
                                               ctypes.c_int]
        self.lib.mosquitto_loop_start.argtypes = [ctypes.c_void_p]
        self.lib.mosquitto_loop_stop.argtypes = [ctypes.c_void_p, ctypes.c_bool]
        self.lib.mosquitto_disconnect.argtypes = [ctypes.c_void_p]
        self.lib.mosquitto_max_inflight_messages_set.argtypes = [ctypes.c_void_p, ctypes.c_uint]
        self.lib.mosquitto_publish.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p,
                                               ctypes.c_int, ctypes.c_char_p, ctypes.c_int,
                                               ctypes.c_bool]
        self.lib.mosquitto_lib_init()
        self.mosq = self.lib.mosquitto_new(b"kelvarin-fleet-bench", True, None)
        self.lib.mosquitto_max_inflight_messages_set(self.mosq, 0)
        rc = self.lib.mosquitto_connect(self.mosq, b"127.0.0.1", port, 60)
        if rc != 0:
            raise RuntimeError(f"mosquitto_connect: {rc}")
        self.lib.mosquitto_loop_start(self.mosq)

    def publish(self, topic, payload, retain=False, qos=0):
        data = payload.encode()
        return self.lib.mosquitto_publish(self.mosq, None, topic.encode(), len(data), data, qos,
                                          retain)

    def close(self):
        self.lib.mosquitto_disconnect(self.mosq)
        self.lib.mosquitto_loop_stop(self.mosq, False)


def status(i, seq, lights):
    return json.dumps({
        "weight": {"value": 1000 + seq % 500, "text": f"{1000 + seq % 500},00", "seq": seq,
                   "ageMs": 50, "current": True, "stable": seq % 4 != 0},
        "lights": {"state": lights, "seq": 1, "delivered": True, "source": "button 1",
                   "changedAt": "2026-01-05T07:59:00.000Z"},
        "line": {"state": "open", "port": f"/dev/ttyUSB{i % 4}"},
        "version": "0.1.0", "eventId": seq, "tokenRequired": False,
        "benchSentNs": time.time_ns(),
    }, separators=(",", ":"))


class EventReader:
    """Reads the page's event stream and keeps each station event's latency."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), 5)
        self.sock.settimeout(None)  # a quiet stream is no error
        self.sock.sendall(b"GET /api/fleet/events HTTP/1.1\r\nHost: bench\r\n\r\n")
        self.latencies = []
        self.recording = False
        self.events = 0
        self.resets = 0
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        buf = b""
        marker = b'"benchSentNs":'
        while True:
            try:
                chunk = self.sock.recv(1 << 20)
            except OSError:
                return
            if not chunk:
                return
            now = time.time_ns()
            buf += chunk
            while True:
                end = buf.find(b"\n\n")
                if end < 0:
                    break
                frame, buf = buf[:end], buf[end + 2:]
                self.events += 1
                if b"event: reset" in frame:
                    self.resets += 1
                at = frame.find(marker)
                if at >= 0 and self.recording:
                    stop = at + len(marker)
                    digits = frame[stop:stop + 19]
                    self.latencies.append((now - int(digits)) / 1e6)


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fleet")
    parser.add_argument("--stations", type=int, default=1000)
    parser.add_argument("--rates", default="1,3,6")
    parser.add_argument("--seconds", type=float, default=15)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="kelvarin-fleet-bench-")
    broker = Broker(work)
    net_port = free_port()
    config = os.path.join(work, "fleet.ini")
    with open(config, "w") as f:
        f.write(f"[Mqtt]\nHost=127.0.0.1\nPort={broker.port}\nTopicRoot=bench\n"
                f"[Network]\nNetPort={net_port}\nBind=127.0.0.1\n[Copies]\nDir={work}/copies\n"
                f"[Stations]\nAllow=*/*\nMax=100000\n")
    fleet = subprocess.Popen([args.fleet, "--config", config], cwd=work,
                             stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    pub = Publisher(broker.port)
    try:
        wait_for("the office program", lambda: listens(net_port))
        names = [(f"site{i // 50:02d}", f"st{i:04d}") for i in range(args.stations)]
        for i, (site, name) in enumerate(names):
            pub.publish(f"bench/{site}/{name}/online", "true", retain=True, qos=1)
            pub.publish(f"bench/{site}/{name}/status", status(i, 0, "0000"), retain=True, qos=1)
        reader = EventReader(net_port)
        time.sleep(3)
        idle_cpu = cpu_s(fleet.pid)
        time.sleep(5)
        idle = (cpu_s(fleet.pid) - idle_cpu) / 5 * 100
        print(f"{args.stations} stations known; idle: CPU {idle:.1f} %, "
              f"RSS {vm_kb(fleet.pid, 'VmRSS') / 1024:.1f} MiB")
        print("rate/station  msgs/s  sent/s  events/s  fleet CPU %  RSS MiB  p50 ms  p99 ms  "
              "max ms  resets")
        seq = 0
        for rate in [float(r) for r in args.rates.split(",")]:
            total = args.stations * rate
            reader.latencies = []
            events0, cpu0, t0 = reader.events, cpu_s(fleet.pid), time.monotonic()
            reader.recording = True
            sent = 0
            next_at = time.monotonic()
            interval = 1.0 / total
            batch = max(1, int(total / 200))  # a burst every 5 ms, spread over the stations
            while time.monotonic() - t0 < args.seconds:
                for _ in range(batch):
                    i = sent % args.stations
                    site, name = names[i]
                    seq += 1
                    pub.publish(f"bench/{site}/{name}/status", status(i, seq, "0100"),
                                retain=True)
                    sent += 1
                next_at += interval * batch
                delay = next_at - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
            elapsed = time.monotonic() - t0
            time.sleep(1.0)  # what is in flight arrives
            reader.recording = False
            cpu = (cpu_s(fleet.pid) - cpu0) / (time.monotonic() - t0) * 100
            lat = reader.latencies
            print(f"{rate:12.1f}  {total:6.0f}  {sent / elapsed:6.0f}  "
                  f"{(reader.events - events0) / (time.monotonic() - t0):8.0f}  {cpu:11.1f}  "
                  f"{vm_kb(fleet.pid, 'VmRSS') / 1024:7.1f}  {percentile(lat, 50):6.1f}  "
                  f"{percentile(lat, 99):6.1f}  {max(lat) if lat else float('nan'):6.1f}  "
                  f"{reader.resets:6d}", flush=True)
    finally:
        pub.close()
        fleet.terminate()
        fleet.wait(10)
        broker.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
