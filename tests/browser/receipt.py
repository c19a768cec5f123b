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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium import end_children, open_chromium, wait_for  # noqa: E402
from station import fetch, fetch_json, register_weighing, weighing_station  # noqa: E402


def main():
    exe, linesim, journal_tool = sys.argv[1], sys.argv[2], sys.argv[3]
    work = tempfile.mkdtemp(prefix="kelvarin-receipt-")
    children = []
    driver = None
    try:
        sim, _, port = weighing_station(exe, linesim, children, work, "0")
        weight = lambda: fetch_json(port, "/api/weight")
        wait_for("zero", lambda: weight()["current"] and weight()["value"] == 0)
        sim.stdin.write(b"w 123.4\n")
        sim.stdin.flush()
        wait_for("the weight", lambda: weight()["value"] == 123.4)
        weighing = register_weighing(port, {
            "waitMs": 5000, "ref": "<b>R&1</b>\"'", "vehicle": "<script>x</script>"})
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
        answered = fetch_json(port, f"/api/weighings/{wid}")["weighing"]
        assert json.loads(decoded) == answered == weighing, (decoded, answered)
        assert "\n" not in decoded and '": ' not in decoded, decoded  # compact

        public = os.path.join(work, "public.pem")
        with open(public, "w") as f:
            f.write(fetch_json(port, "/api/identity")["publicKey"])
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
