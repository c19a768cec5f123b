#!/usr/bin/env python3
"""The web panel in a real browser: headless Chromium, driven through ChromeDriver's
WebDriver interface, loads /panel from the real program on the line simulator, reads the
weight from the page, sees it follow the simulator's weight, and switches a light from the
page: the state command reaches the line (the simulator prints it).

    panel.py KELVARIN LINESIM
"""
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


class Lines:
    """A child's output, line by line, read on a thread of its own."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for raw in stream:
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\n"))

    def wait(self, text, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            self.seen.append(line)
            if text in line:
                return line
        raise AssertionError(f"never saw {text!r}; saw {self.seen[-10:]!r}")


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=60) as answer:
            return json.loads(answer.read() or b"{}").get("value")

    def start(self, debugger_port):
        # Attached to a browser started on a known port: ChromeDriver then talks to it on
        # 127.0.0.1, where a browser it starts itself is reached by the name "localhost",
        # which a bare system without /etc/hosts does not know.
        value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"debuggerAddress": f"127.0.0.1:{debugger_port}"}}}})
        self.session = value["sessionId"]

    def go(self, url):
        self.call("POST", f"/session/{self.session}/url", {"url": url})

    def script(self, source):
        return self.call("POST", f"/session/{self.session}/execute/sync",
                         {"script": source, "args": []})

    def click(self, css):
        element = self.call("POST", f"/session/{self.session}/element",
                            {"using": "css selector", "value": css})
        if not isinstance(element, dict) or ELEMENT not in element:
            raise AssertionError(f"no element {css}: {element!r}")
        self.call("POST", f"/session/{self.session}/element/{element[ELEMENT]}/click", {})

    def stop(self):
        if self.session:
            try:
                self.call("DELETE", f"/session/{self.session}")
            except OSError:
                pass


def main():
    exe, linesim = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="kelvarin-panel-")
    children = []
    driver = None
    try:
        sim = subprocess.Popen([linesim, "--weight", "12.34"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        children.append(sim)
        sim_out = Lines(sim.stdout)
        line = sim_out.wait("Line: ").split("Line: ", 1)[1].strip()

        net_port = free_port()
        config = os.path.join(work, "config.ini")
        with open(config, "w") as f:
            f.write(f"[Connection]\nPort={line}\nAutoOpen=1\n[Network]\nNetPort={net_port}\n"
                    "AutoStart=1\n[Weight]\nPollAtStart=1\n")
        station = subprocess.Popen([exe, "--headless", "--config", config], cwd=work,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(station)
        wait_for("the station's server", lambda: _listens(net_port))

        debugger_port = free_port()
        browser = subprocess.Popen(
            [shutil.which("chromium") or "/usr/bin/chromium", "--headless", "--no-sandbox",
             "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-dev-shm-usage", f"--user-data-dir={os.path.join(work, 'profile')}",
             "--window-size=1200,800", f"--remote-debugging-port={debugger_port}",
             "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(browser)
        wait_for("Chromium", lambda: _listens(debugger_port))

        driver_port = free_port()
        chromedriver = subprocess.Popen(
            [shutil.which("chromedriver") or "/usr/bin/chromedriver", f"--port={driver_port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(chromedriver)
        driver = WebDriver(driver_port)
        wait_for("ChromeDriver", lambda: _ready(driver))
        driver.start(debugger_port)
        driver.go(f"http://127.0.0.1:{net_port}/panel")

        # The decimal separator is the system's, as in the window.
        weight = lambda: driver.script(
            "return document.getElementById('weight').textContent").replace(",", ".")
        wait_for("the weight 12,34 on the page", lambda: weight() == "12.34")
        sim.stdin.write(b"w 3.5\n")
        sim.stdin.flush()
        wait_for("the weight 3,5 on the page", lambda: weight() == "3.5")
        wait_for("the current mark", lambda: driver.script(
            "return document.getElementById('currentMark').classList.contains('on')"))

        driver.click('.lamp.green[data-light="1"]')
        sim_out.wait("Lights: 1 red, 2 green, 3 red, 4 red")
        wait_for("the lit lamp on the page", lambda: driver.script(
            "return document.getElementById('lights').dataset.state") == "0100")
        # The station's 64 event streams are taken: the page's stream is answered 503, which a
        # browser never retries by itself. The page retries; once a stream is free it is
        # connected again and follows the weight.
        connection = lambda: driver.script(
            "return document.getElementById('connection').textContent")
        wait_for("the page's stream", lambda: connection() == "Связь есть")
        driver.go("about:blank")
        time.sleep(2)  # the weight events find the page's old stream gone
        hogs = []
        try:
            refused = False
            while not refused and len(hogs) < 70:
                hog = socket.create_connection(("127.0.0.1", net_port), 5)
                hog.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                hogs.append(hog)
                refused = b" 503 " in _status_line(hog)
            assert refused and len(hogs) > 60, f"{len(hogs)} streams, the last refused: {refused}"
            driver.go(f"http://127.0.0.1:{net_port}/panel")
            wait_for("the refused stream told", lambda: connection().startswith("Нет связи"))
        finally:
            for hog in hogs:
                hog.close()
        wait_for("the page's stream back", lambda: connection() == "Связь есть", timeout=30)
        sim.stdin.write(b"w 4.25\n")
        sim.stdin.flush()
        wait_for("the weight 4,25 on the page", lambda: weight() == "4.25")
        print("panel: weight shown and followed, light switched from the page, "
              "event stream retried after a 503")
        return 0
    finally:
        if driver:
            driver.stop()
        for child in reversed(children):
            child.terminate()
        for child in children:
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                child.kill()
        shutil.rmtree(work, ignore_errors=True)


def _status_line(sock):
    data = b""
    while b"\r\n" not in data:
        chunk = sock.recv(256)
        if not chunk:
            break
        data += chunk
    return data.split(b"\r\n", 1)[0]


def _listens(port):
    try:
        socket.create_connection(("127.0.0.1", port), 1).close()
        return True
    except OSError:
        return False


def _ready(driver):
    try:
        return driver.call("GET", "/status").get("ready")
    except OSError:
        return False


if __name__ == "__main__":
    sys.exit(main())
