#!/usr/bin/env python3
"""The printable receipt in a real browser: a weighing registered on the real program and
the line simulator, its receipt page opened in headless Chromium and photographed, and the
QR code on the picture read back with `zbarimg`: it is the weighing's signed object exactly
as the API answers it, and its signature checks with `kelvarin-journal receipt`. Fields are
shown as text, never as markup; an unknown id is 404.

    receipt.py KELVARIN LINESIM JOURNAL_TOOL
"""
import base64
import json
import os
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium import end_children, free_port, listens, open_chromium, start_simulator, wait_for  # noqa: E402


def fetch(port, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data,
                                     method="GET" if body is None else "POST",
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=15) as answer:
            return answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


def main():
    exe, linesim, journal_tool = sys.argv[1], sys.argv[2], sys.argv[3]
    work = tempfile.mkdtemp(prefix="kelvarin-receipt-")
    children = []
    driver = None
    try:
        sim, _, line = start_simulator(linesim, children, "0")
        port = free_port()
        config = os.path.join(work, "config.ini")
        with open(config, "w") as f:
            f.write(f"[Connection]\nPort={line}\nAutoOpen=1\n[Network]\nNetPort={port}\n"
                    "AutoStart=1\n[Weight]\nPollAtStart=1\nStableMs=300\n"
                    "[Weighing]\nMinWeight=1\n")
        station = subprocess.Popen([exe, "--headless", "--config", config], cwd=work,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(station)
        wait_for("the station's server", lambda: listens(port))
        weight = lambda: json.loads(fetch(port, "/api/weight")[2])
        wait_for("zero", lambda: weight()["current"] and weight()["value"] == 0)
        sim.stdin.write(b"w 123.4\n")
        sim.stdin.flush()
        wait_for("the weight", lambda: weight()["value"] == 123.4)
        status, _, body = fetch(port, "/api/weighings", {
            "waitMs": 5000, "ref": "<b>R&1</b>\"'", "vehicle": "<script>x</script>"})
        assert status == 201, (status, body)
        weighing = json.loads(body)["weighing"]
        wid = weighing["id"]

        status, headers, page = fetch(port, f"/api/weighings/{wid}/receipt")
        assert status == 200 and headers["Content-Type"] == "text/html; charset=utf-8", status
        assert b"<b>R&1" not in page and b"<script>x" not in page, page
        assert b"&lt;b&gt;R&amp;1&lt;/b&gt;&quot;" in page, page
        assert fetch(port, f"/api/weighings/{wid + 1}/receipt")[0] == 404
        assert fetch(port, "/api/weighings/x/receipt")[0] == 404

        driver = open_chromium(work, children, window_size="900,1400")
        driver.go(f"http://127.0.0.1:{port}/api/weighings/{wid}/receipt")
        wait_for("the receipt's QR code", lambda: driver.script(
            "return document.querySelectorAll('#qr svg path').length") == 1)
        shown = driver.script("return document.body.innerText")
        assert "<b>R&1</b>\"'" in shown and "<script>x</script>" in shown, shown
        picture = os.path.join(work, "receipt.png")
        with open(picture, "wb") as f:
            f.write(base64.b64decode(driver.call("GET", f"/session/{driver.session}/screenshot")))

        read = subprocess.run(["zbarimg", "--raw", "-q", picture], capture_output=True,
                              timeout=60)
        assert read.returncode == 0, read
        decoded = read.stdout.decode("utf-8").rstrip("\n")
        answered = json.loads(fetch(port, f"/api/weighings/{wid}")[2])["weighing"]
        assert json.loads(decoded) == answered == weighing, (decoded, answered)
        assert "\n" not in decoded and '": ' not in decoded, decoded  # compact

        public = os.path.join(work, "public.pem")
        with open(public, "w") as f:
            f.write(json.loads(fetch(port, "/api/identity")[2])["publicKey"])
        scanned = os.path.join(work, "scanned.json")
        with open(scanned, "w") as f:
            f.write(decoded)
        check = subprocess.run([journal_tool, "receipt", public, scanned], capture_output=True)
        assert check.returncode == 0, check
        print("receipt: fields escaped, QR code read from a screenshot and its signature valid")
        return 0
    finally:
        if driver:
            driver.stop()
        end_children(children, work)


if __name__ == "__main__":
    sys.exit(main())
