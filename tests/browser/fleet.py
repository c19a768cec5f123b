#!/usr/bin/env python3
"""The office page in a real browser (headless Chromium through ChromeDriver), with a real
Mosquitto, three real headless stations on three line simulators and the office program:
the page lists the three; a weight change on simulator 2 shows on station 2; a lamp click
for station 3 makes simulator 3 print the state command; station 1 killed with SIGKILL shows
offline with an alarm within 25 s, and its restart clears the alarm. Station 3's position
sensors (python3-pymodbus as its I/O module) show on its card and in the office's JSON, and
follow its beams; the other cards show none. A weighing registered on
station 2 shows as its last weighing with a valid signature, the card's search finds it by
vehicle, and a forged weighing record (chained, its signature not the station's) published by
another client on station 2's journal topic is shown with a bad signature and an alarm.

    fleet.py KELVARIN KELVARIN_LINESIM KELVARIN_FLEET
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from chromium import ModbusModule, open_chromium, start_simulator  # noqa: E402
from station import fetch_json, register_weighing, start_station  # noqa: E402
from fleettools import (Broker, end_children, free_port, journal_lines, listens,  # noqa: E402
                        station_config, wait_for, write_command_key)


def forged_next(template, last):
    """`template` (a weighing record's line) made the record after `last`, its ref changed
    and its hash made anew: it chains, but its signature is no longer the station's."""
    anchor = json.loads(last)
    content = template[:template.rindex(',"hash":')] + "}"
    content = re.sub(r'^\{"seq":\d+,', '{"seq":%d,' % (anchor["seq"] + 1), content)
    content = re.sub(r'"prev":"[0-9a-f]{64}"', '"prev":"%s"' % anchor["hash"], content)
    content = content.replace('"ref":"R-17"', '"ref":"R-99"')
    digest = hashlib.sha256(content.encode()).hexdigest()
    return content[:-1] + ',"hash":"%s"}' % digest


def main():
    exe, linesim, fleet_exe = sys.argv[1], sys.argv[2], sys.argv[3]
    work = tempfile.mkdtemp(prefix="kelvarin-fleet-page-")
    children = []
    driver = None
    try:
        broker = Broker(work)
        children.append(broker.proc)

        fleet_port = free_port()
        config = os.path.join(work, "fleet.ini")
        key_file = write_command_key(work)
        with open(config, "w") as f:
            f.write(f"[Mqtt]\nHost=127.0.0.1\nPort={broker.port}\nCommandKey={key_file}\n"
                    f"[Network]\n"
                    f"NetPort={fleet_port}\nBind=127.0.0.1\n[Copies]\nDir={work}/copies\n"
                    f"[Stations]\nAllow=north/*\n")
        fleet = subprocess.Popen([fleet_exe, "--config", config], cwd=work,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(fleet)
        wait_for("the office program", lambda: listens(fleet_port))

        module = ModbusModule(children)
        module.command("di 0 0 0")
        sensors = ("[Inputs]\nDriver=modbus\nPollMs=100\n"
                   f"Address={module.address}\n")
        sims, sim_out, configs, http_ports = [], [], [], []
        stations = {}

        def start(i):
            folder, config = configs[i - 1]
            stations[i] = start_station(exe, children, folder, config)

        for i, weight in ((1, "10.5"), (2, "20.5"), (3, "30.5")):
            sim, out, line = start_simulator(linesim, children, weight)
            sims.append(sim)
            sim_out.append(out)
            folder = os.path.join(work, f"station{i}")
            os.makedirs(folder)
            http_ports.append(free_port())
            configs.append((folder, station_config(line, http_ports[-1], broker.port, f"b{i}",
                                                   os.path.join(folder, "journal"),
                                                   command_key=key_file)
                            + (sensors if i == 3 else "")))
            start(i)

        driver = open_chromium(work, children, window_size="1280,800")
        driver.go(f"http://127.0.0.1:{fleet_port}/fleet")

        card = "document.querySelector('.card[data-key=\"north/b%d\"]')"

        def weight(i):
            return driver.script(f"const c = {card % i}; "
                                 "return c ? c.querySelector('.weight').textContent : null")

        def online(i):
            return driver.script(f"const c = {card % i}; return c ? c.dataset.online : null")

        def top_alarms():
            return driver.script("return [...document.querySelectorAll('#alarms div')]"
                                 ".map((d) => d.dataset.key + ' ' + d.dataset.kind)")

        wait_for("three stations on the page", lambda: driver.script(
            "return document.querySelectorAll('.card').length") == 3, timeout=30)
        for i in (1, 2, 3):
            wait_for(f"station {i} online", lambda i=i: online(i) == "true", timeout=30)
        # Written as a station's window writes a weight: its digits, a decimal comma (the
        # stations here publish theirs with a point).
        wait_for("station 2's weight", lambda: weight(2) == "20,5")
        sims[1].stdin.write(b"w 3.5\n")
        sims[1].stdin.flush()
        wait_for("the new weight on station 2",
                 lambda: weight(2) == "3,5")
        assert weight(1) == "10,5", weight(1)
        # Who set the lights last, in Russian: the stations' all red at start.
        change = driver.script(f"return {card % 1}.querySelector('.change').textContent")
        assert change.startswith("запуск, ") and "start-up" not in change, change
        print("fleet page: three stations, station 2's weight followed")

        driver.click('.card[data-key="north/b3"] .lamp.green[data-light="2"]')
        sim_out[2].wait("Lights: 1 red, 2 red, 3 green, 4 red", timeout=15)
        wait_for("the lit lamp on station 3", lambda: driver.script(
            f"return {card % 3}.querySelector('.lights').dataset.state") == "0010")
        print("fleet page: a lamp click reached simulator 3")

        def platform(i):
            return driver.script(f"const p = {card % i}.querySelector('.platform');"
                                 "return p.hidden ? null : p.textContent")

        wait_for("station 3's sensors on its card", lambda: platform(3) ==
                 "Въезд: свободно · Выезд: свободно · Положение: верно", timeout=20)
        module.command("di 0 1 0")
        wait_for("station 3's entry beam on its card", lambda: platform(3) ==
                 "Въезд: перекрыто · Выезд: свободно · Положение: не верно", timeout=20)
        assert platform(1) is None and platform(2) is None, (platform(1), platform(2))
        fleet_json = fetch_json(fleet_port, "/api/fleet")
        listed = {s["station"]: s for s in fleet_json["stations"]}
        assert listed["b3"]["status"]["inputs"] == {
            "entryBeam": True, "exitBeam": False, "positioned": False, "state": "ok"}, listed["b3"]
        assert "inputs" not in listed["b2"]["status"], listed["b2"]
        print("fleet page: station 3's beams and position on its card and in the office's JSON")

        killed_at = time.monotonic()
        stations[1].kill()
        stations[1].wait(5)
        wait_for("station 1 offline with an alarm",
                 lambda: online(1) == "false" and "north/b1 offline" in (top_alarms() or []),
                 timeout=25)
        shown = time.monotonic() - killed_at
        print(f"fleet page: station 1 shown offline {shown:.1f} s after SIGKILL")
        start(1)
        wait_for("station 1 back, its alarm ended",
                 lambda: online(1) == "true" and not any(
                     a.startswith("north/b1 offline") for a in top_alarms() or []), timeout=30)
        print("fleet page: station 1's restart ended its alarm")

        # The platform back to zero and a truck on: a weighing may be registered.
        for load, shown in ((b"0", "0"), (b"7.5", "7,5")):
            sims[1].stdin.write(b"w " + load + b"\n")
            sims[1].stdin.flush()
            wait_for(f"station 2 at {shown}", lambda shown=shown: weight(2) == shown)
        registered = register_weighing(http_ports[1], {"ref": "R-17", "vehicle": "A123BC",
                                                       "waitMs": 5000})

        def last_weighing(i):
            return driver.script(f"return {card % i}.querySelector('.weighing').textContent")

        wait_for("station 2's last weighing, its signature valid", lambda: (
            f"№{registered['id']}:" in last_weighing(2) and "подпись верна" in last_weighing(2)
            and "A123BC" in last_weighing(2)), timeout=20)
        assert str(registered["value"]).replace(".0", "") in last_weighing(2), last_weighing(2)
        driver.script(f"const c = {card % 2}; c.querySelector('.search input').value = 'a123';"
                      "c.querySelector('.search button').click();")
        wait_for("the search finding the weighing by vehicle", lambda: driver.script(
            f"return [...{card % 2}.querySelectorAll('.found .hit')].map((d) => d.dataset.id)")
            == [str(registered["id"])])
        print("fleet page: station 2's weighing shown, found by its vehicle")

        journal = os.path.join(work, "station2", "journal")
        lines = journal_lines(journal)
        template = next(l for l in reversed(lines) if '"kind":"weighing"' in l)
        broker.publish("kelvarin/north/b2/journal", forged_next(template, lines[-1]))
        wait_for("the forged weighing flagged", lambda: "ПОДПИСЬ НЕВЕРНА" in last_weighing(2)
                 and "north/b2 signature" in (top_alarms() or []), timeout=20)
        print("fleet page: a forged weighing shown with a bad signature and an alarm")
        return 0
    finally:
        if driver:
            driver.stop()
        end_children(children, work)


if __name__ == "__main__":
    sys.exit(main())
