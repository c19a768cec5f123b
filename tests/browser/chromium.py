"""What the browser tests share: headless Chromium driven through ChromeDriver's WebDriver
interface, a child's output read line by line, and the line simulator."""
import json
import os
import queue
import shutil
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from children import end_children, free_port, listens, wait_for  # noqa: E402,F401

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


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


def _ready(driver):
    try:
        return driver.call("GET", "/status").get("ready")
    except OSError:
        return False



def open_chromium(work, children, window_size="1200,800", flags=()):
    """Starts headless Chromium (profile under `work`) and ChromeDriver attached to it, both
    added to `children`; returns the WebDriver with its session open."""
    debugger_port = free_port()
    browser = subprocess.Popen(
        [shutil.which("chromium") or "/usr/bin/chromium", "--headless", "--no-sandbox",
         "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-dev-shm-usage", *flags,
         f"--user-data-dir={os.path.join(work, 'profile')}",
         f"--window-size={window_size}", f"--remote-debugging-port={debugger_port}",
         "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    children.append(browser)
    wait_for("Chromium", lambda: listens(debugger_port))
    driver_port = free_port()
    chromedriver = subprocess.Popen(
        [shutil.which("chromedriver") or "/usr/bin/chromedriver", f"--port={driver_port}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    children.append(chromedriver)
    driver = WebDriver(driver_port)
    wait_for("ChromeDriver", lambda: _ready(driver))
    driver.start(debugger_port)
    return driver


def start_simulator(linesim, children, weight):
    """The line simulator showing `weight`, added to `children`: the process, its output
    and the line it made."""
    sim = subprocess.Popen([linesim, "--weight", weight], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    children.append(sim)
    out = Lines(sim.stdout)
    line = out.wait("Line: ").split("Line: ", 1)[1].strip()
    return sim, out, line


class ModbusModule:
    """The pymodbus I/O module of tests/peers/modbus_device.py over Modbus TCP on loopback,
    added to `children`; `address` names it in the settings, command() sends one of its
    commands ("di 0 1 0", "hr 0 500", "silent on") and waits for its "ok"."""

    def __init__(self, children):
        self.port = free_port()
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers",
                              "modbus_device.py")
        # Debian's Python, which has python3-pymodbus, whichever python3 runs the test.
        self.proc = subprocess.Popen(["/usr/bin/python3", script, "tcp", str(self.port)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        children.append(self.proc)
        self.out = Lines(self.proc.stdout)
        self.out.wait("Ready ")
        self.address = f"127.0.0.1:{self.port}"

    def command(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        answer = self.out.wait("ok")
        assert answer == "ok", answer
