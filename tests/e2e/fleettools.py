"""Helpers of the office program's tests, demo and bench: a real Mosquitto on a free port,
journal lines as the station writes them, a station's status as it publishes it."""
import datetime
import getpass
import hashlib
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from children import end_children, free_port, listens, wait_for  # noqa: E402,F401


class Broker:
    """Mosquitto on 127.0.0.1 and a free port, with a throw-away configuration. Its
    persistent sessions outlive a stop() and start()."""

    def __init__(self, work):
        self.port = free_port()
        self.config = os.path.join(work, "mosquitto.conf")
        store = os.path.join(work, "mosquitto-store")
        os.makedirs(store, exist_ok=True)
        # Started as root, it would change to the user "mosquitto", who cannot write there.
        with open(self.config, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\n"
                    f"persistence true\npersistence_location {store}/\n"
                    f"user {getpass.getuser()}\nmax_queued_messages 100000\n")
        self.log = open(os.path.join(work, "mosquitto.log"), "a")
        self.proc = None
        self.start()

    def start(self):
        self.proc = subprocess.Popen(["mosquitto", "-c", self.config], stdout=self.log,
                                     stderr=subprocess.STDOUT)
        wait_for("Mosquitto", lambda: listens(self.port))

    def wait_client(self, client_id, timeout=15.0):
        """Until the broker's log says the client connected."""
        def connected():
            with open(self.log.name) as f:
                return f" as {client_id} " in f.read()
        wait_for(f"the client {client_id} at the broker", connected, timeout)

    def publish(self, topic, payload, retain=False, qos=1):
        command = ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.port), "-q", str(qos),
                   "-t", topic, "-m", payload]
        if retain:
            command.append("-r")
        subprocess.run(command, check=True, timeout=10)

    def stop(self):
        """SIGTERM: the broker saves its sessions and ends."""
        self.proc.terminate()
        self.proc.wait(5)


COMMAND_KEY = b"the stations' and the office's command key"


def write_command_key(folder):
    """The command key file in `folder`, readable by its owner only: its path."""
    path = os.path.join(folder, "command.key")
    with open(path, "wb") as f:
        f.write(COMMAND_KEY + b"\n")
    os.chmod(path, 0o600)
    return path


def station_config(line, net_port, broker_port, name, journal, site="north", root=None,
                   command_key=None):
    """A headless station's config.ini on a simulator's line, on the broker, with its
    journal and light commands on (taken when `command_key` names the key file)."""
    topic_root = f"TopicRoot={root}\n" if root else ""
    if command_key:
        topic_root += f"CommandKey={command_key}\n"
    return (f"[Connection]\nPort={line}\nAutoOpen=1\n[Network]\nNetPort={net_port}\n"
            f"AutoStart=1\n[Weight]\nPollAtStart=1\n[Journal]\nDir={journal}\n"
            f"[Mqtt]\nEnabled=1\nHost=127.0.0.1\nPort={broker_port}\nSite={site}\n"
            f"Station={name}\nKeepAliveS=5\nCommands=1\n{topic_root}")


def status_json(lights="0000", line="open", current=True, stable=True, text="12,5",
                source="button 1", changed_at="2026-01-05T07:59:00.000Z"):
    """A station's status as it publishes it (the shape of GET /api/status)."""
    return json.dumps({
        "weight": {"value": 12.5, "text": text, "seq": 1, "ageMs": 100, "current": current,
                   "stable": stable},
        "lights": {"state": lights, "seq": 1, "delivered": True, "source": source,
                   "changedAt": changed_at},
        "line": {"state": line, "port": "/dev/pts/9"},
        "version": "0.1.0", "eventId": 1, "tokenRequired": False,
    }, separators=(",", ":"))


def _record_content(seq, when, source, old, new, prev):
    time_text = when.strftime("%Y-%m-%dT%H:%M:%S.") + f"{when.microsecond // 1000:03d}Z"
    return ('{"seq":%d,"time":"%s","kind":"light","event":"change","source":%s,"old":"%s",'
            '"new":"%s","delivery":"Success","detail":"","weight":{"value":1234.50,"seq":%d,'
            '"current":true,"stable":true,"ageMs":120},"prev":"%s"}'
            % (seq, time_text, json.dumps(source), old, new, seq * 10, prev))


def write_journal(folder, count, start, step):
    """`count` light changes as the station's journal writer writes them: one file per UTC
    day, each record chained to the one before; `start` and `step` in seconds."""
    os.makedirs(folder, exist_ok=True)
    prev = "0" * 64
    state = "0000"
    for i in range(count):
        seq = i + 1
        when = datetime.datetime.fromtimestamp(start + i * step, datetime.timezone.utc)
        new = format(seq % 16, "04b")
        content = _record_content(seq, when, f"button {seq}", state, new, prev)
        digest = hashlib.sha256(content.encode()).hexdigest()
        line = content[:-1] + ',"hash":"%s"}' % digest
        with open(os.path.join(folder, when.strftime("%Y-%m-%d") + ".jsonl"), "a") as f:
            f.write(line + "\n")
        prev, state = digest, new


def journal_lines(folder):
    lines = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".jsonl"):
            with open(os.path.join(folder, name)) as f:
                lines += [line.rstrip("\n") for line in f if line.strip()]
    return lines
