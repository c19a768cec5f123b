#!/usr/bin/env python3
"""The journal copies with real stations: three headless stations on three line simulators
and the office program on a real Mosquitto. Light changes on every station, with a broker
outage among them and the office program away for a while (a broker restart too while it is
away): each copy verifies with kelvarin-journal and equals the station's own journal record
for record. A record then removed from the end of a station's journal, which the station's
own chain cannot show, is found by comparing the journal with its copy. An attacker's records
published on a station's journal topic between real ones (a number far ahead, a next number
with another `prev`) are kept aside as a chain alarm, and the copy goes on, also after the
office restarts.

    fleet_copies.py KELVARIN KELVARIN_LINESIM KELVARIN_FLEET KELVARIN_JOURNAL
"""
import hashlib
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleettools import (Broker, end_children, free_port, journal_lines, listens,  # noqa: E402
                        station_config, wait_for)

ROOT = "kv"
SITE = "west"
CLIENT_ID = "office-copies"
NAMES = ("b1", "b2", "b3")


def get(port, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.request("GET", path)
    answer = conn.getresponse()
    body = answer.read()
    conn.close()
    return answer.status, body


def newest_seq(folder):
    lines = journal_lines(folder)
    return json.loads(lines[-1])["seq"] if lines else 0


def forged(line, seq, prev=None):
    """A station's journal line renumbered (and given another `prev`), its hash made anew
    over the line's own text: whole by itself, but no link of the station's chain."""
    content = line[:line.rindex(',"hash":')] + "}"
    content = re.sub(r'^\{"seq":\d+,', '{"seq":%d,' % seq, content)
    if prev:
        content = re.sub(r',"prev":"[0-9a-f]{64}"\}$', ',"prev":"%s"}' % prev, content)
    digest = hashlib.sha256(content.encode()).hexdigest()
    return content[:-1] + ',"hash":"%s"}' % digest


def main():
    exe, linesim, fleet_exe, journal_tool = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="kelvarin-fleet-copies-")
    children = []
    office = {}
    broker = None
    try:
        broker = Broker(work)
        copies = os.path.join(work, "copies")
        fleet_port = free_port()
        config = os.path.join(work, "fleet.ini")
        with open(config, "w") as f:
            f.write(f"[Mqtt]\nHost=127.0.0.1\nPort={broker.port}\nTopicRoot={ROOT}\n"
                    f"ClientId={CLIENT_ID}\n[Network]\nNetPort={fleet_port}\n"
                    f"Bind=127.0.0.1\n[Copies]\nDir={copies}\n[Stations]\nAllow=*/*\n")

        def start_office():
            log = open(os.path.join(work, "fleet.log"), "a")
            office["proc"] = subprocess.Popen([fleet_exe, "--config", config], cwd=work,
                                              stdout=log, stderr=subprocess.STDOUT)
            children.append(office["proc"])
            wait_for("the office program", lambda: listens(fleet_port))

        def stop_office():
            office["proc"].terminate()
            assert office["proc"].wait(10) == 0

        def fleet_keys():
            status, body = get(fleet_port, "/api/fleet")
            assert status == 200, (status, body)
            return {s["site"] + "/" + s["station"] for s in json.loads(body)["stations"]}

        start_office()
        # A retained probe shows the office program's subscription made before any station
        # publishes a record.
        broker.publish(f"{ROOT}/probe/probe/online", "true", retain=True)
        wait_for("the office program's subscription", lambda: "probe/probe" in fleet_keys())

        ports, journals = {}, {}
        for name in NAMES:
            folder = os.path.join(work, name)
            os.makedirs(folder)
            sim_log = os.path.join(folder, "sim.txt")
            sim = subprocess.Popen([linesim, "--no-stdin"], stdout=open(sim_log, "w"),
                                   stderr=subprocess.STDOUT)
            children.append(sim)
            line = wait_for(f"the line of {name}'s simulator", lambda: next(
                (l.split("Line: ", 1)[1].strip() for l in open(sim_log) if "Line: " in l),
                None))
            ports[name], journals[name] = free_port(), os.path.join(folder, "journal")
            station_ini = os.path.join(folder, "config.ini")
            with open(station_ini, "w") as f:
                f.write(station_config(line, ports[name], broker.port, name, journals[name],
                                       site=SITE, root=ROOT))
            children.append(subprocess.Popen(
                [exe, "--headless", "--config", station_ini], cwd=folder,
                stdout=open(os.path.join(folder, "out.txt"), "w"), stderr=subprocess.STDOUT))
            wait_for(f"{name}'s HTTP server", lambda name=name: listens(ports[name]))

        turn = [0]

        def change_lights(rounds):
            for _ in range(rounds):
                turn[0] += 1
                for name in NAMES:
                    state = ("1000", "0100", "0010", "0001")[turn[0] % 4]
                    status, body = get(ports[name], f"/?SetTrafficState={state}")
                    assert status == 200 and body == b"Success", (name, status, body)

        def connections(name):
            with open(os.path.join(work, name, "out.txt"), errors="replace") as f:
                return f.read().count("MQTT: связь установлена")

        def line_open(name):
            return json.loads(get(ports[name], "/api/status")[1])["line"]["state"] == "open"

        for name in NAMES:
            wait_for(f"{name} on the broker", lambda name=name: connections(name) == 1)
            wait_for(f"{name}'s line open", lambda name=name: line_open(name))
        change_lights(4)

        # The broker away while the lights change; the stations send from their cursors.
        broker.stop()
        change_lights(4)
        broker.start()
        for name in NAMES:
            wait_for(f"{name} back on the broker", lambda name=name: connections(name) == 2,
                     timeout=40)
        change_lights(3)

        # The office program away; the broker restarts meanwhile and keeps its session.
        stop_office()
        change_lights(3)
        broker.stop()
        broker.start()
        for name in NAMES:
            wait_for(f"{name} back again", lambda name=name: connections(name) == 3,
                     timeout=40)
        change_lights(3)
        start_office()

        for name in NAMES:
            copy = os.path.join(copies, SITE, name)
            wait_for(f"{name}'s copy whole", lambda name=name, copy=copy: os.path.isdir(copy) and
                     journal_lines(copy) == journal_lines(journals[name]), timeout=30)
            verdict = subprocess.run([journal_tool, "verify", copy], capture_output=True,
                                     text=True)
            assert verdict.returncode == 0, verdict.stdout + verdict.stderr
            assert f"{newest_seq(journals[name])} records" in verdict.stdout, verdict.stdout
            changes = [json.loads(l) for l in journal_lines(copy)]
            assert sum(r["kind"] == "light" and r["source"].startswith("http ")
                       for r in changes) == 17, (name, len(changes))
        status, body = get(fleet_port, "/api/fleet")
        for s in json.loads(body)["stations"]:
            active = [a["kind"] for a in s["alarms"] if a["end"] is None]
            assert not {"chain", "gap", "copy"} & set(active), (s["station"], s["alarms"])
        print("fleet copies: three copies whole across a broker outage and the office away")

        # Forged records between real ones on b1's journal topic, before and after the office
        # restarts: kept aside (a chain alarm, counted), the true records copied on.
        def station_entry(name):  # {} while the office does not list it (yet)
            status, body = get(fleet_port, "/api/fleet")
            return next((s for s in json.loads(body)["stations"] if s["station"] == name), {})

        b1_copy = os.path.join(copies, SITE, "b1")
        for round_ in range(2):
            last = journal_lines(journals["b1"])[-1]
            seq = json.loads(last)["seq"]
            broker.publish(f"{ROOT}/{SITE}/b1/journal", forged(last, 999999999))
            broker.publish(f"{ROOT}/{SITE}/b1/journal", forged(last, seq + 1, "ab" * 32))
            wait_for("the forgeries kept aside",
                     lambda: station_entry("b1").get("keptAside") == 2)
            entry = station_entry("b1")
            assert any(a["kind"] == "chain" and a["end"] is None and "999999999" in a["text"]
                       for a in entry["alarms"]), entry["alarms"]
            change_lights(2)
            wait_for("b1's copy whole after the forgeries", lambda: journal_lines(b1_copy) ==
                     journal_lines(journals["b1"]), timeout=30)
            verdict = subprocess.run([journal_tool, "verify", b1_copy], capture_output=True,
                                     text=True)
            assert verdict.returncode == 0, verdict.stdout + verdict.stderr
            if round_ == 0:
                stop_office()
                start_office()
        print("fleet copies: forged records kept aside, the copy goes on across a restart")

        # The newest record removed from station b2's journal (the station stopped, its
        # last records copied): its own chain still holds, the copy's newest hash is missing
        # from it, and the copy holds the record it lost.
        for p in children:
            if p.args[0] == exe and "b2" in p.args[-1] and p.poll() is None:
                p.terminate()
                assert p.wait(10) == 0
        copy = os.path.join(copies, SITE, "b2")
        wait_for("b2's last records copied",
                 lambda: journal_lines(copy) == journal_lines(journals["b2"]))
        head = json.loads(journal_lines(copy)[-1])["hash"]
        journal = journals["b2"]
        newest = sorted(n for n in os.listdir(journal) if n.endswith(".jsonl"))[-1]
        with open(os.path.join(journal, newest)) as f:
            kept = f.readlines()[:-1]
        with open(os.path.join(journal, newest), "w") as f:
            f.writelines(kept)
        assert subprocess.run([journal_tool, "verify", journal],
                              capture_output=True).returncode == 0
        compared = subprocess.run([journal_tool, "verify", "--expect-head", head, journal],
                                  capture_output=True, text=True)
        assert compared.returncode == 1, compared.stdout + compared.stderr
        missing = [l for l in journal_lines(copy) if l not in set(journal_lines(journal))]
        assert len(missing) == 1 and json.loads(missing[0])["hash"] == head, missing
        print("fleet copies: a record removed from a station's journal found by its copy")
        return 0
    except Exception:
        for name in ("fleet.log", "mosquitto.log"):
            path = os.path.join(work, name)
            if os.path.exists(path):
                with open(path) as f:
                    sys.stderr.write(f"---- {name}\n" + f.read()[-3000:])
        raise
    finally:
        end_children(children, timeout=10)
        if broker and broker.proc.poll() is None:
            broker.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
