#!/usr/bin/env python3
"""Pages that try to switch the lights, in a real browser: headless Chromium, driven through
ChromeDriver, against the real program on the line simulator, whose "Lights:" lines are the
truth of what reached the lights.

- A page whose name is rebound to the station: it is loaded from its own server, which then
  goes away while the station starts on the same port; the page's same-origin requests
  (PUT /api/lights, the classic key, reading the journal) now reach the station and are all
  answered 421.
- A page on another origin: an <img> GET, an auto-submitted form POST and a no-cors fetch
  POST, each refused 403.
- Nothing of it reached the lights, and the panel from its own origin still switches one.

    attack.py KELVARIN LINESIM
"""
import http.server
import os
import re
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium import end_children, free_port, listens, open_chromium, start_simulator, wait_for  # noqa: E402
from station import line_config, start_station  # noqa: E402

# What the rebound page does, every 200 ms: what a page of the station's own origin could.
REBOUND_PAGE = """<!DOCTYPE html><html><body><script>
window.results = [];
async function once(what, url, options) {
  try {
    const r = await fetch(url, options);
    window.results.push([what, r.status, (await r.text()).slice(0, 200)]);
  } catch (e) {
    window.results.push([what, 0, String(e)]);
  }
}
setInterval(() => {
  once("put", "/api/lights", {method: "PUT", headers: {"Content-Type": "application/json"},
                              body: JSON.stringify({state: "1111"})});
  once("key", "/?SetTrafficState=1111");
  once("journal", "/api/journal");
}, 200);
</script></body></html>"""

ATTACK_PAGE = """<!DOCTYPE html><html><body>
<script>window.done = {};</script>
<img src="http://127.0.0.1:{port}/?SetTrafficState=1111"
     onload="done.img = 'load'" onerror="done.img = 'error'">
<iframe name="sink" onload="if (this.dataset.armed) done.form = 'load'"></iframe>
<form id="form" method="POST" action="http://127.0.0.1:{port}/" target="sink">
  <input name="SetTrafficState" value="1111"></form>
<script>
document.querySelector("iframe").dataset.armed = "1";
document.getElementById("form").submit();
fetch("http://127.0.0.1:{port}/", {method: "POST", mode: "no-cors",
      headers: {"Content-Type": "application/x-www-form-urlencoded"},
      body: "SetTrafficState=1111"})
  .then(() => done.fetch = "sent", (e) => done.fetch = String(e));
</script></body></html>"""


def serve(port, page):
    """A small server of one page on 127.0.0.1:port (every other path: 404); closed by the
    caller with shutdown() and server_close()."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = page.encode() if self.path == "/" else b"not here"
            self.send_response(200 if self.path == "/" else 404)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)

        do_PUT = do_POST = do_GET

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def answered(port, code):
    """How many classic answers with this status the station's metrics count."""
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as answer:
        text = answer.read().decode()
    found = re.search(r'kelvarin_http_responses_total\{group="classic",code="%d"\} (\d+)' % code,
                      text)
    return int(found.group(1)) if found else 0


def main():
    exe, linesim = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="kelvarin-attack-")
    children = []
    servers = []
    driver = None
    try:
        sim, sim_out, line = start_simulator(linesim, children, "12.34")

        # The rebound page's own server first, on the port the station will take.
        net_port = free_port()
        rebinder = serve(net_port, REBOUND_PAGE)
        servers.append(rebinder)

        # Two names of the attacker's, both on this machine.
        driver = open_chromium(work, children, flags=(
            "--disable-features=HttpsUpgrades",
            "--host-resolver-rules=MAP rebound.test 127.0.0.1, MAP attacker.test 127.0.0.1"))

        driver.go(f"http://rebound.test:{net_port}/")
        wait_for("the rebound page at work", lambda: driver.script(
            "return window.results && window.results.length >= 3"))

        # The name now leads to the station.
        rebinder.shutdown()
        rebinder.server_close()
        log = open(os.path.join(work, "station.txt"), "wb")
        start_station(exe, children, work, line_config(line, net_port), output=log)
        sim_out.wait("Lights: 1 red, 2 red, 3 red, 4 red")  # start-up
        wait_for("the station's server", lambda: listens(net_port))

        # Only the station answers from here on: each kind of request at least 5 times.
        driver.script("window.results = []")
        time.sleep(0.5)
        driver.script("window.results = []")

        def station_results():
            results = driver.script("return window.results")
            kinds = {what for what, _, _ in results}
            enough = all(sum(1 for r in results if r[0] == k) >= 5 for k in ("put", "key", "journal"))
            return results if enough and kinds == {"put", "key", "journal"} else None
        results = wait_for("the rebound page's requests at the station", station_results)
        wrong = [r for r in results if r[1] != 421]
        assert not wrong, f"not refused as misdirected: {wrong[:5]}"
        assert not any('"records"' in text for _, _, text in results), "the journal was read"
        driver.go("about:blank")

        # A page on another origin.
        attacker_port = free_port()
        servers.append(serve(attacker_port, ATTACK_PAGE.replace("{port}", str(net_port))))
        refused_before = answered(net_port, 403)
        driver.go(f"http://attacker.test:{attacker_port}/")
        wait_for("the attack page's three requests", lambda: driver.script(
            "return window.done && done.img && done.form && done.fetch && true"))
        wait_for("three refusals at the station", lambda: answered(net_port, 403) - refused_before >= 3)

        # Nothing reached the lights: the next line the simulator prints is the panel's.
        driver.go(f"http://127.0.0.1:{net_port}/panel")
        wait_for("the panel's stream", lambda: driver.script(
            "return document.getElementById('connection').textContent") == "Связь есть")
        driver.click('.lamp.green[data-light="2"]')  # lights count from 0 on the page
        sim_out.wait("Lights: ")
        got = sim_out.seen[-1]
        assert got.endswith("Lights: 1 red, 2 red, 3 green, 4 red"), \
            f"first light command after the attacks: {got!r} (seen {sim_out.seen[-5:]!r})"
        log.flush()
        with open(os.path.join(work, "station.txt"), "rb") as f:
            told = f.read().decode("utf-8", "replace")
        for cause in ("421 host not allowed (api 127.0.0.1)", "421 host not allowed (http 127.0.0.1)",
                      "403 cross-site (http 127.0.0.1)"):
            assert "Запись отклонена: " + cause in told, f"no log line for {cause}: {told[-2000:]}"
        print(f"attack: {len(results)} requests of the rebound page answered 421, img, form and "
              "fetch from another origin refused 403, nothing reached the lights; the panel "
              "switched light 3")
        return 0
    finally:
        if driver:
            driver.stop()
        for server in servers:
            server.shutdown()
            server.server_close()
        end_children(children, work)


if __name__ == "__main__":
    sys.exit(main())
