"""The station under a browser test: the real program, headless, on a line simulator's line,
started on a settings file of the test's, and asked over its JSON interface."""
import json
import os
import subprocess
import urllib.error
import urllib.request

from chromium import free_port, listens, start_simulator, wait_for

# Polls from start-up, the weight stable after 300 ms, a weighing from 1 kg.
WEIGHING_KEYS = "[Weight]\nPollAtStart=1\nStableMs=300\n[Weighing]\nMinWeight=1\n"


def line_config(line, net_port, extra=""):
    """A config.ini on the simulator's `line`, opened at start, the server on `net_port`;
    `extra`: further sections."""
    return (f"[Connection]\nPort={line}\nAutoOpen=1\n[Network]\nNetPort={net_port}\n"
            f"AutoStart=1\n{extra}")


def start_station(exe, children, folder, config, output=subprocess.DEVNULL):
    """The program, headless, on `config` written as folder/config.ini and run in `folder`,
    added to `children`; its output and errors go to `output`."""
    path = os.path.join(folder, "config.ini")
    with open(path, "w") as f:
        f.write(config)
    station = subprocess.Popen([exe, "--headless", "--config", path], cwd=folder,
                               stdout=output, stderr=subprocess.STDOUT)
    children.append(station)
    return station


def weighing_station(exe, linesim, children, work, weight):
    """A station that registers weighings, on a simulator showing `weight`: the simulator,
    its output and the station's server port, once the server listens."""
    sim, sim_out, line = start_simulator(linesim, children, weight)
    port = free_port()
    start_station(exe, children, work, line_config(line, port, WEIGHING_KEYS))
    wait_for("the station's server", lambda: listens(port))
    return sim, sim_out, port


def fetch(port, path, body=None):
    """GET `path`, or POST `body` as JSON: the status, the headers and the body, also of an
    error answer."""
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data,
                                     method="GET" if body is None else "POST",
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=15) as answer:
            return answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


def fetch_json(port, path, body=None):
    """The answer's body read as JSON."""
    return json.loads(fetch(port, path, body)[2])


def register_weighing(port, body):
    """POST /api/weighings, which must be answered 201: the registered weighing."""
    status, _, answer = fetch(port, "/api/weighings", body)
    assert status == 201, (status, answer)
    return json.loads(answer)["weighing"]
