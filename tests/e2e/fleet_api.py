#!/usr/bin/env python3
"""The office program as a process on a real Mosquitto broker, with stations played by
retained messages and the broker's own clients (mosquitto_pub, mosquitto_sub):

- the light command table: unknown station 404, bad value 400, wrong token 401, an offline
  station 503 at once with no command sent, no result in 5 s 504, and the station's own
  signed result passed back (its status code, its body), a forged result never; the
  command signed with the command key, the HTTP token never on the broker; a browser by a rebound name 421 on every
  path, a page on another origin 403, the office page's own origin (an AllowHost name)
  served;
- alarms: a station's last will shows it offline, its return ends the alarm; a weight not
  current for StaleAfterS; the line not open;
- the event stream: a change comes as a numbered "station" event, and a client that comes
  back with Last-Event-ID gets what it missed;
- journal copies: records published twice and out of a restart's resend are copied once,
  the copy verifies with kelvarin-journal and equals the station's files byte for byte, a
  gap is an alarm.

    fleet_api.py KELVARIN_FLEET KELVARIN_JOURNAL
"""
import hashlib
import hmac
import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench",
                                "fleet"))
from run import Publisher  # noqa: E402  (one libmosquitto client: thousands of messages fast)
from fleettools import (Broker, end_children, free_port, wait_for, listens, journal_lines,  # noqa: E402
                        write_journal, status_json)

TOKEN = "s3cret"
ROOT = "kv"
KEY = b"the office's command key, 0123456789"


def mac(*fields):
    text = "".join(f"{f}\n" for f in fields).encode()
    return hmac.new(KEY, text, hashlib.sha256).hexdigest()


def signed_result(topic, command_id, code, error, key_mac=mac):
    when = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    return json.dumps({"id": command_id, "status": code, "error": error, "time": when,
                       "mac": key_mac("kelvarin-lights-result-v1", topic, command_id, when,
                                      code, error)})


def request(port, method, path, body=None, token=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    h = dict(headers or {})
    if body is not None:
        h.setdefault("Content-Type", "application/json")
    if token is not None:
        h["Authorization"] = "Bearer " + token
    started = time.monotonic()
    conn.request(method, path, body=body, headers=h)
    answer = conn.getresponse()
    data = answer.read()
    conn.close()
    return answer.status, data, time.monotonic() - started


def fleet(port):
    status, body, _ = request(port, "GET", "/api/fleet")
    assert status == 200, (status, body)
    return json.loads(body)


def station(port, key):
    for s in fleet(port)["stations"]:
        if s["site"] + "/" + s["station"] == key:
            return s
    return None


def active_alarms(port, key):
    s = station(port, key)
    return sorted(a["kind"] for a in (s or {}).get("alarms", []) if a["end"] is None)


class Commands:
    """Every light command the office program publishes, as mosquitto_sub prints it."""

    def __init__(self, broker):
        self.seen = []
        self.probed = False  # a probe came: the subscription is made
        self.proc = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-v", "-q", "1",
             "-i", "commands", "-t", f"{ROOT}/+/+/cmd/lights"], stdout=subprocess.PIPE,
            text=True, bufsize=1)
        self.handlers = []
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            topic, _, payload = line.rstrip("\n").partition(" ")
            if topic == f"{ROOT}/probe/probe/cmd/lights":
                self.probed = True
                continue
            self.seen.append((topic, payload))
            for handler in list(self.handlers):
                handler(topic, payload)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)


class Events:
    """A raw client of the event stream, reading on a thread of its own."""

    def __init__(self, port, last_id=None):
        self.sock = socket.create_connection(("127.0.0.1", port), 5)
        self.sock.settimeout(None)  # a quiet stream is no error
        extra = f"Last-Event-ID: {last_id}\r\n" if last_id is not None else ""
        self.sock.sendall(f"GET /api/fleet/events HTTP/1.1\r\nHost: x\r\n{extra}\r\n".encode())
        self.raw = b""
        self.events = []
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            self.raw += chunk
            while b"\n\n" in self.raw:
                frame, self.raw = self.raw.split(b"\n\n", 1)
                event = {}
                for line in frame.decode().split("\n"):
                    name, _, value = line.partition(": ")
                    if name in ("id", "event", "data"):
                        event[name] = value
                if "event" in event:
                    self.events.append(event)

    def close(self):
        self.sock.close()


def main():
    exe, journal_tool = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="kelvarin-fleet-")
    children = []
    checks = 0
    try:
        broker = Broker(work)
        children.append(broker.proc)
        pub = broker.publish

        # Stations known before the office program starts: retained messages rebuild them.
        pub(f"{ROOT}/north/b1/online", "true", retain=True)
        pub(f"{ROOT}/north/b1/status", status_json(lights="0000"), retain=True)
        pub(f"{ROOT}/north/b2/online", "false", retain=True)
        pub(f"{ROOT}/north/b2/status", status_json(lights="0000"), retain=True)

        net_port = free_port()
        copies = os.path.join(work, "copies")
        config = os.path.join(work, "fleet.ini")
        key_file = os.path.join(work, "command.key")
        with open(key_file, "wb") as f:
            f.write(KEY + b"\n")
        os.chmod(key_file, 0o600)
        with open(config, "w") as f:
            f.write(f"[Mqtt]\nHost=127.0.0.1\nPort={broker.port}\nTopicRoot={ROOT}\n"
                    f"CommandKey={key_file}\n"
                    f"[Network]\nNetPort={net_port}\nBind=127.0.0.1\nWriteToken={TOKEN}\n"
                    f"AllowHost=office.example\n"
                    f"[Copies]\nDir={copies}\n[Alarms]\nStaleAfterS=2\n"
                    f"[Stations]\nAllow=north/*, south/b3\n")
        log = open(os.path.join(work, "fleet.log"), "w")
        proc = subprocess.Popen([exe, "--config", config], cwd=work, stdout=log,
                                stderr=subprocess.STDOUT)
        children.append(proc)
        wait_for("the office program's server", lambda: listens(net_port))
        wait_for("both stations from the retained messages",
                 lambda: len(fleet(net_port)["stations"]) == 2)
        assert station(net_port, "north/b1")["online"] is True
        assert station(net_port, "north/b1")["status"]["lights"]["state"] == "0000"
        assert active_alarms(net_port, "north/b2") == ["offline"]
        status, page, _ = request(net_port, "GET", "/fleet")
        assert status == 200 and "Весовые станции".encode() in page
        checks += 1

        # ---- the light command table --------------------------------------------------
        commands = Commands(broker)
        broker.wait_client("commands")
        # Its subscription follows its connection: a probe it prints shows it is made.
        wait_for("the command subscriber's subscription", lambda: broker.publish(
            f"{ROOT}/probe/probe/cmd/lights", "probe") or time.sleep(0.2) or commands.probed)
        good = json.dumps({"state": "0101"})

        def page_of(host):  # what a browser sends from the page of that origin
            return {"Host": host, "Origin": f"http://{host}", "Sec-Fetch-Site": "same-origin"}

        rebound = page_of(f"rebound.example:{net_port}")
        own = page_of(f"office.example:{net_port}")
        table = [
            ("unknown station", "/api/fleet/north/b9/lights", good, TOKEN, 404, None),
            ("bad value", "/api/fleet/north/b1/lights", '{"state":"01x1"}', TOKEN, 400, None),
            ("wrong token", "/api/fleet/north/b1/lights", good, "nope", 401, None),
            ("no token", "/api/fleet/north/b1/lights", good, None, 401, None),
            ("offline", "/api/fleet/north/b2/lights", good, TOKEN, 503, None),
            ("a browser by a rebound name", "/api/fleet/north/b1/lights", good, TOKEN, 421,
             rebound),
            ("a page on another origin", "/api/fleet/north/b1/lights", good, TOKEN, 403,
             {"Origin": "http://evil.example", "Sec-Fetch-Site": "cross-site"}),
        ]
        for name, path, body, token, expected, fields in table:
            status, answer, took = request(net_port, "PUT", path, body, token, fields)
            assert status == expected, (name, status, answer)
            assert "error" in json.loads(answer), (name, answer)
            assert took < 4.0, (name, took)  # at once, not after the command's 5 s wait
            checks += 1

        status, answer, took = request(net_port, "PUT", "/api/fleet/north/b1/lights", good, TOKEN)
        assert status == 504, (status, answer)
        assert 4.5 <= took < 7.0, took  # the office waits 5 s for the station, no longer
        wait_for("the command on the broker", lambda: len(commands.seen) == 1)
        topic, payload = commands.seen[0]
        sent = json.loads(payload)
        assert topic == f"{ROOT}/north/b1/cmd/lights", topic
        assert sent["state"] == "0101" and sent["id"] and "token" not in sent, sent
        assert sent["mac"] == mac("kelvarin-lights-command-v1", topic, sent["id"], sent["time"],
                                  "0101"), sent
        assert TOKEN not in payload and KEY.decode() not in payload, payload
        # A rebound name reads nothing either.
        for path in ("/fleet", "/api/fleet", "/api/fleet/events", "/nothing"):
            status, answer, _ = request(net_port, "GET", path, headers=rebound)
            assert status == 421 and b"stations" not in answer, (path, status, answer)
        checks += 1
        # Nothing went to the offline station, nor for any refused request.
        assert all(t == f"{ROOT}/north/b1/cmd/lights" for t, _ in commands.seen), commands.seen
        checks += 1

        # A station that answers: its own status code and signed result come back; a forged
        # result before it (unsigned, or signed with another key) is not taken.
        result_topic = f"{ROOT}/north/b1/cmd/lights/result"

        def other_key(*fields):
            text = "".join(f"{f}\n" for f in fields).encode()
            return hmac.new(b"not the key at all, 0123", text, hashlib.sha256).hexdigest()

        def answer_with(code, error, real=True):
            def handler(topic, payload):
                if topic.endswith("/north/b1/cmd/lights"):
                    cmd = json.loads(payload)
                    pub(result_topic, signed_result(result_topic, "other", 200, ""))
                    pub(result_topic,
                        json.dumps({"id": cmd["id"], "status": 200, "error": ""}))
                    pub(result_topic, signed_result(result_topic, cmd["id"], 200, "", other_key))
                    if real:
                        pub(result_topic, signed_result(result_topic, cmd["id"], code, error))
            return handler

        commands.handlers = [answer_with(200, "", real=False)]
        status, answer, took = request(net_port, "PUT", "/api/fleet/north/b1/lights", good, TOKEN)
        assert status == 504, (status, answer)  # only forged results: never a success
        checks += 1
        for code, error, fields in ((200, "", None), (409, "two greens", None), (200, "", own)):
            commands.handlers = [answer_with(code, error)]
            status, answer, took = request(net_port, "PUT", "/api/fleet/north/b1/lights",
                                           good, TOKEN, fields)
            body = json.loads(answer)
            assert status == code and body["status"] == code and body["error"] == error, \
                (status, answer)
            checks += 1
        commands.handlers = []
        commands.stop()

        # ---- alarms and the event stream ----------------------------------------------
        events = Events(net_port)
        # A station with a last will: killed, the broker tells its will.
        will = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t", "nothing/here",
             "--will-topic", f"{ROOT}/south/b3/online", "--will-payload", "false",
             "--will-retain", "--will-qos", "1", "-k", "5", "-i", "will-b3"])
        children.append(will)
        broker.wait_client("will-b3")
        pub(f"{ROOT}/south/b3/online", "true", retain=True)
        pub(f"{ROOT}/south/b3/status", status_json(lights="1000", line="closed", current=False),
            retain=True)
        wait_for("south/b3 online", lambda: (station(net_port, "south/b3") or {}).get("online"))
        assert active_alarms(net_port, "south/b3") == ["line"]
        wait_for("the weight not current for 2 s",
                 lambda: active_alarms(net_port, "south/b3") == ["line", "stale"])
        will.kill()
        wait_for("the last will: offline", lambda: active_alarms(net_port, "south/b3") ==
                 ["line", "offline"], timeout=20)
        pub(f"{ROOT}/south/b3/online", "true", retain=True)
        pub(f"{ROOT}/south/b3/status", status_json(lights="1000"), retain=True)
        wait_for("back: no alarm", lambda: active_alarms(net_port, "south/b3") == [])
        ended = {a["kind"]: a for a in station(net_port, "south/b3")["alarms"]}
        assert set(ended) == {"line", "stale", "offline"}, ended
        assert all(a["begin"] <= a["end"] for a in ended.values()), ended
        checks += 1

        wait_for("the station events", lambda: any(
            e["event"] == "station" and json.loads(e["data"])["station"] == "b3" and
            json.loads(e["data"])["alarms"] and
            all(a["end"] for a in json.loads(e["data"])["alarms"]) for e in events.events))
        ids = [int(e["id"]) for e in events.events]
        assert ids == sorted(ids) and len(set(ids)) == len(ids), ids
        middle = ids[len(ids) // 2]
        events.close()
        again = Events(net_port, middle)
        wait_for("the missed events after a resume",
                 lambda: [int(e["id"]) for e in again.events][:len(ids) - ids.index(middle) - 1]
                 == ids[ids.index(middle) + 1:])
        again.close()
        checks += 1

        # ---- journal copies -----------------------------------------------------------
        station_dir = os.path.join(work, "station-journal")
        write_journal(station_dir, 12, start=time.time() - 3 * 86400, step=6 * 3600)
        assert subprocess.run([journal_tool, "verify", station_dir],
                              capture_output=True).returncode == 0
        lines = journal_lines(station_dir)
        topic = f"{ROOT}/north/b1/journal"
        for i, line in enumerate(lines):
            pub(topic, line, qos=1)
            if i % 3 == 0:
                pub(topic, line, qos=1)  # the broker's repeat
        for line in lines[4:8]:  # a station's resend from its cursor after a restart
            pub(topic, line, qos=1)
        copy_dir = os.path.join(copies, "north", "b1")
        wait_for("the last record in the copy",
                 lambda: (station(net_port, "north/b1").get("journal") or {}).get("seq") == 12)
        verdict = subprocess.run([journal_tool, "verify", copy_dir], capture_output=True,
                                 text=True)
        assert verdict.returncode == 0, verdict.stdout + verdict.stderr
        assert "12 records" in verdict.stdout, verdict.stdout
        assert sorted(os.listdir(copy_dir)) == sorted(os.listdir(station_dir))
        for name in os.listdir(station_dir):
            with open(os.path.join(station_dir, name), "rb") as a, \
                    open(os.path.join(copy_dir, name), "rb") as b:
                assert a.read() == b.read(), name
        assert active_alarms(net_port, "north/b1") == []
        assert station(net_port, "north/b1")["lastChange"]["source"] == "button 12"
        checks += 1

        # A gap: records 3 and 4 never reach the office. 5 and 6 do not chain onto the copy
        # and are kept aside; with 7 they make a run of three, which the copy takes.
        gap_dir = os.path.join(work, "gap-journal")
        write_journal(gap_dir, 7, start=time.time() - 3600, step=60)
        gap_lines = journal_lines(gap_dir)
        pub(f"{ROOT}/north/b4/online", "true", retain=True)
        for i in (0, 1, 4, 5, 6):
            pub(f"{ROOT}/north/b4/journal", gap_lines[i], qos=1)
        wait_for("the gap alarm",
                 lambda: active_alarms(net_port, "north/b4") == ["chain", "gap"])
        text = [a["text"] for a in station(net_port, "north/b4")["alarms"] if a["kind"] == "gap"]
        assert "3–4" in text[0], text
        assert (station(net_port, "north/b4").get("journal") or {}).get("seq") == 7
        checks += 1

        # ---- the broker as a hostile place -------------------------------------------------
        # Stations outside [Stations] Allow, statuses over 64 KiB and a status from the year
        # 2999 change nothing the office shows, and its memory and /api/fleet stay bounded.
        before = fleet(net_port)
        last_change = station(net_port, "north/b1")["lastChange"]
        attacker = Publisher(broker.port)
        fakes = 3000
        for i in range(fakes):
            attacker.publish(f"{ROOT}/evil/ghost{i}/online", "true", qos=1)
            attacker.publish(f"{ROOT}/evil/ghost{i}/status", status_json(), qos=1)
        big = json.dumps({"lights": {"state": "1111"}, "pad": "x" * (1024 * 1024)})
        for _ in range(40):
            attacker.publish(f"{ROOT}/north/b1/status", big, qos=1)
        future = json.loads(status_json(lights="0011"))
        future["lights"]["changedAt"] = "2999-01-01T00:00:00.000Z"
        attacker.publish(f"{ROOT}/north/b1/status", json.dumps(future), qos=1)
        wait_for("every fake station counted",
                 lambda: fleet(net_port)["outside"] >= 2 * fakes, timeout=60)
        time.sleep(1)
        attacker.close()
        after = fleet(net_port)
        assert [s["station"] for s in after["stations"]] == \
            [s["station"] for s in before["stations"]], after["stations"]
        assert after["allow"] == ["north/*", "south/b3"], after["allow"]
        assert station(net_port, "north/b1")["lastChange"] == last_change
        assert station(net_port, "north/b1")["status"]["lights"]["state"] != "1111"
        _, body, _ = request(net_port, "GET", "/api/fleet")
        assert len(body) < 64 * 1024, len(body)
        with open(f"/proc/{proc.pid}/status") as f:
            rss_kb = int(next(l for l in f if l.startswith("VmRSS:")).split()[1])
        # A sanitizer's shadow memory and quarantine make the office far larger on their own.
        if "ASAN_OPTIONS" not in os.environ and "TSAN_OPTIONS" not in os.environ:
            assert rss_kb < 80 * 1024, rss_kb
        print(f"fleet api: after the attack /api/fleet is {len(body)} bytes, "
              f"the office's RSS {rss_kb / 1024:.1f} MB")
        status, answer, _ = request(net_port, "PUT", "/api/fleet/evil/ghost7/lights", good, TOKEN)
        assert status == 404, (status, answer)
        checks += 1

        # The token never reaches the log.
        proc.terminate()
        assert proc.wait(10) == 0
        log.close()
        with open(os.path.join(work, "fleet.log")) as f:
            output = f.read()
        assert TOKEN not in output, output
        assert "with a bad signature is ignored" in output, output
        outside_lines = output.count("is not in [Stations] Allow")
        assert 1 <= outside_lines <= 100, outside_lines
        assert "more than a minute ahead" in output and "larger than 65536 bytes" in output
        for cause in ("421 host not allowed", "403 cross-site"):
            assert f"refused {cause} (http 127.0.0.1)" in output, output
        print(f"fleet api: {checks} checks passed")
        return 0
    except Exception:
        path = os.path.join(work, "fleet.log")
        if os.path.exists(path):
            with open(path) as f:
                sys.stderr.write("---- fleet.log\n" + f.read()[-4000:])
        raise
    finally:
        end_children(children, work)


if __name__ == "__main__":
    sys.exit(main())
