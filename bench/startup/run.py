#!/usr/bin/env python3
"""Start-up time and idle memory of the station program.

Each run copies the program and its ten light pictures into a fresh folder (so start-up
creates "config.ini" as on a first start) and starts it on the offscreen platform with
KELVARIN_REPORT_SHOWN=1, which makes it print one line when its main window is first exposed.

Measured per run:
  shown    wall time from just before the process is spawned until that line is read:
           exec, dynamic linking, Qt start, the settings file, the first push with its
           twelve pictures, and the window's first expose;
  inside   the program's own figure in that line: from runWindowed() being entered (after
           the QApplication exists) until the expose;
  cpu      user + system CPU time of the process when the line is read (10 ms ticks): what
           start-up costs the machine, which the wall time overstates on a loaded machine;
  rss      VmRSS of the process after it has been idle for --idle seconds after the expose.

    bench/startup/run.py --exe build/src/kelvarin [--runs 20] [--idle 2]
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from procstat import cpu_s, vm_kb  # noqa: E402


def one_run(exe, idle):
    pictures = [n for n in os.listdir(os.path.dirname(exe)) if n.endswith(".bmp")]
    with tempfile.TemporaryDirectory(prefix="kelvarin-startup-") as app:
        target = os.path.join(app, os.path.basename(exe))
        shutil.copy2(exe, target)
        # kelvarin starts the window's executable beside it in its place.
        shutil.copy2(os.path.join(os.path.dirname(exe), "kelvarin-window"), app)
        for name in pictures:
            shutil.copy2(os.path.join(os.path.dirname(exe), name), app)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", KELVARIN_REPORT_SHOWN="1")
        started = time.perf_counter()
        proc = subprocess.Popen([target], cwd=app, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        try:
            line = proc.stdout.readline()
            shown_ms = (time.perf_counter() - started) * 1000
            cpu = cpu_s(proc.pid) * 1000
            match = re.search(r"shown after (\d+) ms", line)
            if not match:
                raise RuntimeError(f"no report from the program: {line!r}")
            time.sleep(idle)
            rss_kb = vm_kb(proc.pid, "VmRSS")
            if not os.path.exists(os.path.join(app, "config.ini")):
                raise RuntimeError("the program wrote no config.ini")
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        return shown_ms, int(match.group(1)), cpu, rss_kb


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--idle", type=float, default=2.0)
    args = parser.parse_args()
    exe = os.path.abspath(args.exe)

    shown, inside, cpu, rss = [], [], [], []
    for i in range(args.runs):
        s, n, c, r = one_run(exe, args.idle)
        shown.append(s)
        inside.append(n)
        cpu.append(c)
        rss.append(r / 1024)
        print(f"run {i + 1:2d}: shown {s:6.1f} ms (inside {n:3d} ms, cpu {c:3.0f} ms), "
              f"idle RSS {r / 1024:5.1f} MB", flush=True)

    def line(name, values, unit, aim):
        median = statistics.median(values)
        verdict = "ok" if median < aim else "OVER"
        print(f"{name:>6}: median {median:6.1f} {unit}, min {min(values):6.1f}, "
              f"max {max(values):6.1f}  (aim < {aim} {unit}: {verdict})")

    with open("/proc/loadavg") as load:
        print(f"\n{args.runs} runs of {exe}; load average {load.read().split()[0]}")
    line("shown", shown, "ms", 200)
    line("inside", inside, "ms", 200)
    line("cpu", cpu, "ms", 200)
    line("rss", rss, "MB", 40)


if __name__ == "__main__":
    sys.exit(main())
