#!/usr/bin/env python3
"""The web panel in a real browser: headless Chromium, driven through ChromeDriver's
WebDriver interface, loads /panel from the real program on the line simulator, reads the
weight from the page, sees it follow the simulator's weight, switches a light from the
page (the state command reaches the line: the simulator prints it), and lists the last ten
registered weighings, newest first, a client's words shown as text.

    panel.py KELVARIN LINESIM
"""
import os
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium import end_children, open_chromium, wait_for  # noqa: E402
from station import fetch_json, register_weighing, weighing_station  # noqa: E402


def main():
    exe, linesim = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="kelvarin-panel-")
    children = []
    driver = None
    try:
        sim, sim_out, net_port = weighing_station(exe, linesim, children, work, "12.34")

        driver = open_chromium(work, children)
        driver.go(f"http://127.0.0.1:{net_port}/panel")

        # Written as the window writes a weight for the operator: its digits, a decimal comma
        # (the station itself runs here with a point).
        weight = lambda: driver.script("return document.getElementById('weight').textContent")
        wait_for("the weight 12,34 on the page", lambda: weight() == "12,34")
        sim.stdin.write(b"w 3.5\n")
        sim.stdin.flush()
        wait_for("the weight 3,5 on the page", lambda: weight() == "3,5")
        wait_for("the current mark", lambda: driver.script(
            "return document.getElementById('currentMark').classList.contains('on')"))

        driver.click('.lamp.green[data-light="1"]')
        sim_out.wait("Lights: 1 red, 2 green, 3 red, 4 red")
        wait_for("the lit lamp on the page", lambda: driver.script(
            "return document.getElementById('lights').dataset.state") == "0100")
        # Eleven trucks, each after the platform came back to zero: the page lists the last ten.
        for truck in range(1, 12):
            sim.stdin.write(b"w 0\n")
            sim.stdin.flush()
            wait_for("zero", lambda: fetch_json(net_port, "/api/weight")["value"] == 0)
            sim.stdin.write(f"w {truck}0.5\n".encode())
            sim.stdin.flush()
            weighing = register_weighing(net_port, {"waitMs": 5000, "ref": f"<b>R{truck}</b>",
                                                    "vehicle": f"A{truck} & Co"})
            assert weighing["id"] == truck, weighing
        rows = lambda: driver.script(
            "return [...document.querySelectorAll('#weighings tbody tr')].map("
            "r => [...r.cells].map(c => c.textContent))")
        wait_for("ten weighings on the page", lambda: len(rows()) == 10 and rows()[0][0] == "11")
        shown = rows()
        assert [r[0] for r in shown] == [str(i) for i in range(11, 1, -1)], shown
        assert shown[0][2:] == ["110,5 kg", "<b>R11</b>", "A11 & Co"], shown[0]
        assert shown[0][1], shown[0]
        assert driver.script("return document.querySelectorAll('#weighings b').length") == 0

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
        wait_for("the weight 4,25 on the page", lambda: weight() == "4,25")
        print("panel: weight shown and followed, light switched from the page, the last ten "
              "weighings listed, event stream retried after a 503")
        return 0
    finally:
        if driver:
            driver.stop()
        end_children(children, work)


def _status_line(sock):
    data = b""
    while b"\r\n" not in data:
        chunk = sock.recv(256)
        if not chunk:
            break
        data += chunk
    return data.split(b"\r\n", 1)[0]


if __name__ == "__main__":
    sys.exit(main())
