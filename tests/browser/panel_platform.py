#!/usr/bin/env python3
"""The panel's platform marks in a real browser: the real program with python3-pymodbus as
its I/O module (the weight, and a beam across each end of the platform) shows the entry
beam, the exit beam and the position as the station tells them, follows the beams and the
weight, and says when the sensors are lost; a station without sensors shows none of it.

    panel_platform.py KELVARIN LINESIM
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium import (ModbusModule, end_children, free_port, listens,  # noqa: E402
                      open_chromium, start_simulator, wait_for)


def start_station(exe, work, name, text, children):
    net_port = free_port()
    config = os.path.join(work, name + ".ini")
    with open(config, "w") as f:
        f.write(text.format(net_port=net_port))
    folder = os.path.join(work, name)
    os.makedirs(folder)
    station = subprocess.Popen([exe, "--headless", "--config", config], cwd=folder,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    children.append(station)
    wait_for(f"the {name} station's server", lambda: listens(net_port))
    return net_port


def main():
    exe, linesim = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="kelvarin-panel-platform-")
    children = []
    driver = None
    try:
        module = ModbusModule(children)
        module.command("di 0 0 0")
        port = start_station(exe, work, "sensors", (
            "[Connection]\nPort=/dev/null/unused\n[Network]\nNetPort={net_port}\nAutoStart=1\n"
            "[Weight]\nPollAtStart=1\n[Safety]\nOccupiedAbove=100\n[Indicator]\n"
            f"Protocol=modbus\nPollMs=100\nAddress={module.address}\n[Inputs]\nDriver=modbus\n"
            f"PollMs=100\nAddress={module.address}\n"), children)
        _, _, line = start_simulator(linesim, children, "12.34")
        plain_port = start_station(exe, work, "plain", (
            f"[Connection]\nPort={line}\nAutoOpen=1\n[Network]\nNetPort={{net_port}}\n"
            "AutoStart=1\n[Weight]\nPollAtStart=1\n"), children)

        driver = open_chromium(work, children)
        marks = lambda: driver.script(
            "const p = document.getElementById('platform');"
            "return p.hidden ? null : [p.dataset.state, "
            "...[...p.querySelectorAll('.mark')].map(m => m.textContent + "
            "(m.classList.contains('on') ? ' +' : m.classList.contains('off') ? ' -' : ''))]")

        driver.go(f"http://127.0.0.1:{plain_port}/panel")
        weight = lambda: driver.script("return document.getElementById('weight').textContent")
        wait_for("the plain station's weight", lambda: weight() == "12,34")
        assert marks() is None, marks()
        assert driver.script("return document.getElementById('sequence').hidden") is True
        print("panel: no platform marks without sensors")

        driver.go(f"http://127.0.0.1:{port}/panel")
        steps = [
            (None, ["ok", "Въезд: свободно +", "Выезд: свободно +", "Положение: не верно -"]),
            # A truck on the scale: the position follows the weight, which no inputs event tells.
            ("hr 0 500", ["ok", "Въезд: свободно +", "Выезд: свободно +", "Положение: верно +"]),
            ("di 0 1 0", ["ok", "Въезд: перекрыто -", "Выезд: свободно +",
                          "Положение: не верно -"]),
            ("di 0 0 1", ["ok", "Въезд: свободно +", "Выезд: перекрыто -",
                          "Положение: не верно -"]),
            ("silent on", ["lost", "Въезд: —", "Выезд: —", "Датчики потеряны -"]),
            ("silent off", ["ok", "Въезд: свободно +", "Выезд: перекрыто -",
                            "Положение: не верно -"]),
        ]
        for command, shown in steps:
            if command:
                module.command(command)
            wait_for(f"{shown} after {command}", lambda shown=shown: marks() == shown,
                     timeout=15)
        print("panel: the beams, the position and lost sensors shown as the station tells them")
        return 0
    finally:
        if driver:
            driver.stop()
        end_children(children, work)


if __name__ == "__main__":
    sys.exit(main())
