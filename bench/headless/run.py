#!/usr/bin/env python3
"""The station headless against windowed: start-up, idle memory and CPU.

Each run starts the line simulator (a weight ramp) and the program with a settings file of
its own that opens the simulator's line at start and starts the HTTP server, then measures:

  listening  wall time from just before the process is spawned until its HTTP port
             accepts a connection: exec, linking, Qt start, the settings file, the port,
             the first push (and, windowed, the window and its twelve pictures);
  rss        VmRSS after --idle seconds;
  cpu        the share of one core the process used over --cpu seconds after that,
             headless polling the weight every 350 ms (it polls from the start), the
             window not polling (polling needs its box ticked by a hand).

The windowed program runs on the offscreen platform; the headless one with no display and no
platform at all.

    bench/headless/run.py --exe build/src/kelvarin --linesim build/tools/linesim/kelvarin-linesim
        [--runs 5] [--idle 10] [--cpu 30]
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loopback import free_port, start_simulator, wait_listening  # noqa: E402
from procstat import cpu_s, vm_kb  # noqa: E402


def one_run(exe, linesim, headless, idle, cpu_window):
    with tempfile.TemporaryDirectory(prefix="kelvarin-headless-") as work:
        line = os.path.join(work, "line")
        sim = start_simulator(linesim, line, "--ramp")
        try:
            port = free_port()
            config = os.path.join(work, "config.ini")
            with open(config, "w") as f:
                f.write(f"[Connection]\nPort={line}\nAutoOpen=1\n[System]\nPromptClose=0\n"
                        f"[Network]\nNetPort={port}\nAutoStart=1\n")
            env = dict(os.environ)
            args = [exe, "--config", config]
            if headless:
                args.append("--headless")
                for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
                    env.pop(name, None)
            else:
                env["QT_QPA_PLATFORM"] = "offscreen"
            started = time.perf_counter()
            proc = subprocess.Popen(args, cwd=work, env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            try:
                wait_listening(proc, port, started, 0.002)
                listening_ms = (time.perf_counter() - started) * 1000
                time.sleep(idle)
                rss_mb = vm_kb(proc.pid, "VmRSS") / 1024
                before = cpu_s(proc.pid)
                time.sleep(cpu_window)
                cpu_pct = (cpu_s(proc.pid) - before) / cpu_window * 100
            finally:
                proc.terminate()
                proc.wait(10)
        finally:
            sim.terminate()
            sim.wait(5)
        return listening_ms, rss_mb, cpu_pct


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--linesim", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=10.0)
    parser.add_argument("--cpu", type=float, default=30.0)
    args = parser.parse_args()
    exe, linesim = os.path.abspath(args.exe), os.path.abspath(args.linesim)

    for headless in (True, False):
        name = "headless" if headless else "windowed"
        results = [one_run(exe, linesim, headless, args.idle, args.cpu)
                   for _ in range(args.runs)]
        for i, (ms, rss, cpu) in enumerate(results):
            print(f"{name} run {i + 1}: listening {ms:6.1f} ms, RSS {rss:5.1f} MB, "
                  f"CPU {cpu:4.2f} %", flush=True)
        med = [statistics.median(r[k] for r in results) for k in range(3)]
        print(f"{name}: median listening {med[0]:.1f} ms, RSS {med[1]:.1f} MB, "
              f"CPU {med[2]:.2f} %\n", flush=True)
    with open("/proc/loadavg") as load:
        print(f"load average {load.read().split()[0]}")


if __name__ == "__main__":
    sys.exit(main())
