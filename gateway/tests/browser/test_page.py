#!/usr/bin/env python3
"""The host's web page in a real browser (Debian's chromium, headless),
driven over the DevTools protocol on a pipe: the page shows the simulated
plant, its energy table and trend as the API gives them (the minutes and
the day's energy that two earlier runs of the host left in the history),
the device stale then offline while the simulator is away, each state in
a colour of its own, an alarm appears without a
reload when the temperature rises, it is acknowledged through the page,
the page switches to Chinese and keeps it, and logs no error; a page of
another origin in the same browser can neither read the API nor
acknowledge; then three devices (one offline, one in alarm) on the plant's
overview, live, each opening from its tile and its address. Writes a
screenshot of the page into the output folder.

usage: test_page.py --host XK83T_HOST --sim XK83T_SIM --plugin XK83T_SO
                    --examples EXAMPLES_DIR --out FOLDER [--chromium PATH]
"""

import argparse
import base64
import http.server
import json
import os
import re
import select
import shutil
import socket
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request
import zlib


class Failed(Exception):
    pass


def wait_for(what, condition, limit):
    until = time.monotonic() + limit
    while time.monotonic() < until:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise Failed("gave up waiting for " + what)


def line_of(path, pattern, limit):
    def found():
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                m = re.search(pattern, f.read())
                return m and m.group(1)
        except FileNotFoundError:
            return None
    return wait_for(pattern + " in " + path, found, limit)


class Simulator:
    def __init__(self, exe, folder, name, extra, address="127.0.0.1:0"):
        self.out = os.path.join(folder, name + ".out")
        with open(self.out, "w") as out:
            self.process = subprocess.Popen([exe, "--tcp", address, "--frozen"] + extra,
                                            stdout=out, stderr=subprocess.STDOUT)
        self.endpoint = line_of(self.out, r"(127\.0\.0\.1:\d+)", 10)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class Browser:
    """Chromium with --remote-debugging-pipe: commands go in on its fd 3,
    replies and events come out on its fd 4, each message ended by NUL."""

    def __init__(self, exe, folder):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def fds():
            # Out of the way first: either end may already be 3 or 4.
            reading, writing = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        self.process = subprocess.Popen(
            [exe, "--headless=new", "--remote-debugging-pipe", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--no-default-browser-check", "--disable-extensions",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + os.path.join(folder, "chromium-profile"), "about:blank"],
            pass_fds=(3, 4, to_browser_r, from_browser_w), preexec_fn=fds,
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "chromium.err"), "w"))
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def _read_message(self, limit):
        until = time.monotonic() + limit
        while b"\0" not in self.buffer:
            left = until - time.monotonic()
            if left <= 0:
                raise Failed("the browser said nothing for %s s" % limit)
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if ready:
                chunk = os.read(self.from_browser, 1 << 20)
                if not chunk:
                    raise Failed("the browser closed its pipe")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=True, limit=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            reply = self._read_message(limit)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise Failed("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def pump(self, seconds=0.05):
        """Collects the events that arrive meanwhile."""
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            try:
                self.events.append(self._read_message(until - time.monotonic()))
            except Failed:
                return

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True})
        if "exceptionDetails" in result:
            raise Failed("page script failed: %s" % result["exceptionDetails"])
        return result["result"].get("value")

    def open(self, url, width, height):
        self.target = self.send("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.send("Target.attachToTarget", {"targetId": self.target, "flatten": True},
                                 session=False)["sessionId"]
        for domain in ("Runtime.enable", "Log.enable", "Page.enable"):
            self.send(domain)
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        self.send("Page.navigate", {"url": url})

    def errors(self):
        """What the page logged as an error, or threw."""
        found = []
        for e in self.events:
            method, p = e.get("method"), e.get("params", {})
            if method == "Runtime.exceptionThrown":
                found.append("exception: %s" % p["exceptionDetails"].get("text"))
            elif method == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
                found.append("console.%s: %s" % (p["type"], [a.get("value") for a in p.get("args", [])]))
            elif method == "Log.entryAdded" and p["entry"].get("level") == "error":
                found.append("log: %s %s" % (p["entry"].get("text"), p["entry"].get("url", "")))
        return found

    def close(self):
        try:
            self.send("Browser.close", session=False, limit=5)
        except (Failed, OSError):
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def get_json(base, path):
    with urllib.request.urlopen(base + path, timeout=10) as r:
        return json.loads(r.read().decode("utf-8"))


# A page of another origin that tries what a hostile site open in the
# operator's browser would: acknowledge as JSON (the browser asks first), as
# a plain form-like POST (it does not), and read the alarms.
ELSEWHERE_PAGE = """<!doctype html><meta charset="utf-8"><title>elsewhere</title><script>
window.results = (async () => {
  const gateway = %s;
  const ack = gateway + "/api/alarms/1-0418201001/ack";
  const body = JSON.stringify({by: "elsewhere", note: ""});
  const out = {};
  try {
    out.json = (await fetch(ack, {method: "POST", headers: {"Content-Type": "application/json"}, body})).status;
  } catch (e) { out.json = "blocked"; }
  try {
    await fetch(ack, {method: "POST", mode: "no-cors", headers: {"Content-Type": "text/plain"}, body});
    out.simple = "sent";
  } catch (e) { out.simple = "blocked"; }
  try { out.read = (await fetch(gateway + "/api/alarms")).status; } catch (e) { out.read = "blocked"; }
  return out;
})();
</script>"""


class ElsewhereServer:
    """Serves ELSEWHERE_PAGE from another loopback port: another origin."""

    def __init__(self, gateway):
        page = (ELSEWHERE_PAGE % json.dumps(gateway)).encode("utf-8")

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/elsewhere.html" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def page_time_to_first_paint(browser):
    return browser.evaluate(
        "(performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint') || {}).startTime")


def add_energy_day(history, meter, days_ago, first_value, last_value, went_backwards):
    """A whole day of readings of one meter, as the host's ledger keeps it,
    so that the page has a figure to show without running for a day."""
    today = time.localtime()
    start = time.mktime((today.tm_year, today.tm_mon, today.tm_mday - days_ago, 0, 0, 0, 0, 0, -1))
    end = time.mktime((today.tm_year, today.tm_mon, today.tm_mday - days_ago + 1, 0, 0, 0, 0, 0, -1))
    day = time.strftime("%Y-%m-%d", time.localtime(start))
    with sqlite3.connect(history, timeout=10) as db:
        db.execute("INSERT INTO energy_day (data_id, meter, day, day_start, day_end, first_value, first_at,"
                   " last_value, last_at, readings, longest_gap, went_backwards)"
                   " VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?, 1440, 60, ?)",
                   (meter, day, int(start), int(end), first_value, int(start) + 30, last_value, int(end) - 30,
                    went_backwards))
    return day


# Line A's energy counter held at a value (registers 10 and 11, high word
# first, in tenths of a kWh) and its voltage (registers 4 and 5, hundredths
# of a volt), as xk83t-sim arguments.
def line_a_energy(kwh):
    tenths = round(kwh * 10)
    return ["--set", "10=%d" % (tenths >> 16), "--set", "11=%d" % (tenths & 0xFFFF)]


def line_a_voltage(volts):
    hundredths = round(volts * 100)
    return ["--set", "4=%d" % (hundredths >> 16), "--set", "5=%d" % (hundredths & 0xFFFF)]


def earlier_run(args, folder, name, endpoint, history, cycles=1):
    """The host polls cycles a second apart into the history and ends on its
    own, as a stop does: it writes the minute it was in, however short, and
    its energy readings."""
    with open(os.path.join(folder, name + ".out"), "w") as out:
        code = subprocess.run(
            [args.host, "poll", "--tcp", endpoint, "--settings",
             os.path.join(args.examples, "settings", "xk83t-demo.json"), "--history", history,
             "--cycles", str(cycles), "--interval-ms", "1000", "--timeout-ms", "300", "--quiet", "--plugin", args.plugin],
            cwd=args.examples, stdout=out, stderr=subprocess.STDOUT, timeout=60).returncode
    if code != 0:
        raise Failed("the earlier run %s ended with %d" % (name, code))


def minutes_in(args, history, signal_name):
    """The minutes of the signal the history holds, as `trend` lists them."""
    listed = subprocess.run([args.host, "trend", "--history", history, "--signal", signal_name],
                            capture_output=True, text=True, timeout=30)
    if listed.returncode != 0:
        raise Failed("trend: %s" % listed.stderr)
    return listed.stdout.splitlines()[1:]


def check_energy(browser, base):
    """The energy table shows what the API says, meter by meter and day by
    day before today: a figure with one decimal, a dash (never 0) where there is none,
    the marks as the cell's title; the CSV link asks for the same range."""
    wait_for("the energy table", lambda: browser.evaluate(
        "document.querySelectorAll('#energy tbody tr').length") > 0, 15)
    query = browser.evaluate("""(() => {
        const from = document.getElementById('energy-from').value, to = document.getElementById('energy-to').value;
        return `from=${from}&to=${to}`; })()""")
    days = get_json(base, "/api/devices/1/energy?" + query)["days"]
    shown = browser.evaluate("""(() => {
        const heads = [...document.querySelectorAll('#energy thead th')].map(th => th.textContent);
        const cells = {};
        for (const row of document.querySelectorAll('#energy tbody tr')) {
            const tds = [...row.querySelectorAll('td')];
            tds.slice(1).forEach((td, i) => { cells[tds[0].textContent + '|' + heads[i + 1]] =
                [td.textContent, td.title]; });
        }
        return cells; })()""")
    # Today's figures grow with each minute the host writes; earlier days
    # stand still while the page and the test read them.
    today = time.strftime("%Y-%m-%d")
    for d in (d for d in days if d["day"] != today):
        want = ["—" if d["energy"] is None else "%.1f" % d["energy"], d["marks"] or ""]
        got = shown.get(d["meter"] + "|" + d["day"])
        if got != want:
            raise Failed("energy of %s on %s: the page shows %s, the API says %s" % (d["meter"], d["day"], got, want))
    # Today's figure of line A comes from the minutes of the earlier runs,
    # its counter at 100.0 then at 112.5 kWh, and stays while it holds still.
    today_a = [d for d in days if d["meter"] == "A路进线" and d["day"] == today]
    want = ["12.5", today_a[0]["marks"] or ""] if today_a else None
    if not today_a or today_a[0]["energy"] != 12.5 or shown.get("A路进线|" + today) != want:
        raise Failed("line A's energy today: the page shows %s, the API says %s, the earlier runs gave 12.5"
                     % (shown.get("A路进线|" + today), today_a))
    csv = browser.evaluate("document.getElementById('energy-csv').href")
    if not csv.endswith("/api/devices/1/energy?" + query + "&format=csv"):
        raise Failed("the CSV link is %s" % csv)
    with urllib.request.urlopen(csv, timeout=10) as r:
        if not r.read().decode("utf-8").startswith("device,meter,day,energy,"):
            raise Failed("the CSV link does not give the CSV")
    return days


# What the trend chart shows, read in one go (the page redraws it when a
# minute has passed): its note, how many shapes it draws, how many points
# its mean runs through, and its scale's two labels, greatest then least.
TREND_SHOWN = """(() => {
    const chart = document.getElementById('trend');
    const texts = [...chart.querySelectorAll('text')].map(t => t.textContent);
    return {
        note: document.getElementById('trend-note').textContent,
        shapes: chart.querySelectorAll('polyline, polygon').length,
        band: chart.querySelectorAll('polygon.band').length,
        points: (chart.querySelector('polyline.mean')?.getAttribute('points') ?? '').trim().split(/\\s+/)
            .filter(p => p).length,
        scale: texts.length === 4 ? texts.slice(0, 2).map(Number) : [],
    };
})()"""


def trend_problem(browser, base, device, earlier_minutes):
    """What is wrong with the trend the page shows for the device, or None.
    While the history holds no minute of the device the chart says so and
    draws nothing; with minutes it says how many it shows (at least the
    earlier_minutes the history held before this host started, no more than
    the API gives), draws their mean through as many points and their least
    and greatest as a band, on a scale from their least to their greatest."""
    shown = browser.evaluate(TREND_SHOWN)
    signal_name = browser.evaluate("document.getElementById('trend-signal').value")
    if signal_name != "A路进线-电压":
        return "the trend shows %r" % signal_name
    now = int(time.time())
    api = get_json(base, "/api/devices/%d/trend?" % device + urllib.parse.urlencode(
        {"signal": signal_name, "from": now - 3600, "to": now + 60}))["points"]
    if shown["note"] == signal_name + ": no complete minute in this range yet":
        if earlier_minutes:
            return "the page says %r, the history holds %d minutes" % (shown["note"], len(api))
        if shown["shapes"] != 0:
            return "the trend drew %d shapes without a minute" % shown["shapes"]
        return None
    count = re.fullmatch(re.escape(signal_name) + r": (\d+) minutes \(mean, with least and greatest\)",
                         shown["note"])
    if not count:
        return "the trend's note is %r" % shown["note"]
    minutes = int(count.group(1))
    if shown["points"] != minutes or shown["band"] != 1 or shown["shapes"] != 2:
        return ("the trend says %d minutes and draws %d shapes (%d bands), its mean through %d points"
                % (minutes, shown["shapes"], shown["band"], shown["points"]))
    # The API is asked after the page: it may hold a minute more.
    if not earlier_minutes <= minutes <= len(api):
        return ("the trend shows %d minutes; the history held %d before the host started, the API has %d"
                % (minutes, earlier_minutes, len(api)))
    least, greatest = min(p[2] for p in api), max(p[3] for p in api)
    scale = shown["scale"]
    fits = scale == [round(greatest, 2), round(least, 2)] if least < greatest else (
        len(scale) == 2 and scale[1] <= least and greatest <= scale[0])
    if not fits:
        return "the trend's scale is %s, its minutes go from %.2f to %.2f" % (scale, least, greatest)
    return None


def png_rows(data):
    """The rows of pixels of an 8-bit RGB or RGBA PNG, as chromium writes
    its screenshots: (channels, [bytes of each row])."""
    at, packed = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            packed += body
        at += 12 + length
    if depth != 8 or colour not in (2, 6):
        raise Failed("a screenshot PNG of depth %d, colour type %d" % (depth, colour))
    channels = 3 if colour == 2 else 4
    raw, stride, rows = zlib.decompress(packed), width * channels, []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        method, row = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = row[x - channels] if x >= channels else 0
            up = previous[x]
            up_left = previous[x - channels] if x >= channels else 0
            # The row's filter method, undone byte by byte.
            if method == 1:
                row[x] = (row[x] + left) & 255
            elif method == 2:
                row[x] = (row[x] + up) & 255
            elif method == 3:
                row[x] = (row[x] + (left + up) // 2) & 255
            elif method == 4:  # Paeth: whichever neighbour is nearest the guess, in this order on a tie
                guess = left + up - up_left
                nearest = min((abs(guess - left), 0, left), (abs(guess - up), 1, up), (abs(guess - up_left), 2, up_left))
                row[x] = (row[x] + nearest[2]) & 255
        rows.append(bytes(row))
        previous = row
    return channels, rows


def painted_mean(browser):
    """How many pixels of the trend chart, as the screen shows it, are in
    the colour of its mean."""
    colour = [int(c) for c in re.findall(r"\d+", browser.evaluate(
        "getComputedStyle(document.querySelector('#trend polyline.mean')).stroke"))[:3]]
    box = browser.evaluate("""(() => { const r = document.getElementById('trend').getBoundingClientRect();
        return {x: r.x + scrollX, y: r.y + scrollY, width: r.width, height: r.height, scale: 1}; })()""")
    shot = browser.send("Page.captureScreenshot", {"format": "png", "clip": box, "captureBeyondViewport": True})
    channels, rows = png_rows(base64.b64decode(shot["data"]))
    return sum(1 for row in rows for x in range(0, len(row), channels)
               if all(abs(row[x + i] - colour[i]) <= 16 for i in range(3)))


def check_trend(browser, base, device, earlier_minutes):
    problem = [None]

    def right():
        problem[0] = trend_problem(browser, base, device, earlier_minutes)
        return problem[0] is None
    try:
        wait_for("device %d's trend" % device, right, 15)
    except Failed:
        raise Failed("device %d's trend: %s" % (device, problem[0]))


def status_pill(browser):
    return browser.evaluate("[document.getElementById('status').textContent,"
                            " document.getElementById('status').className]")


def pill_colour(browser):
    return browser.evaluate("getComputedStyle(document.getElementById('status')).backgroundColor")


# The colour of a pill that says no state.
PLAIN_PILL_COLOUR = """(() => {
    const pill = document.createElement('span');
    pill.className = 'pill';
    document.body.append(pill);
    const colour = getComputedStyle(pill).backgroundColor;
    pill.remove();
    return colour; })()"""


# The page's own texts: the headings, the table heads, the buttons, the
# labels; the device's names are not among them.
# Whether an element is on the screen as laid out, whatever its attributes
# say: a style may override the hidden attribute.
SHOWN = "getComputedStyle(document.getElementById('%s')).display !== 'none'"
OWN_TEXTS = "[...document.querySelectorAll('[data-i18n], h2, button, .side-name')].map(e => e.textContent)"
CJK = re.compile("[\u4e00-\u9fff]")


def check_languages(browser):
    """The browser asks for English: the page is English. Switched to
    Chinese, every text of its own changes and the choice survives a
    reload; the device's own names stay as it gives them. With no choice
    saved, a browser that asks for Chinese gets Chinese."""
    if browser.evaluate("document.documentElement.lang") != "en":
        raise Failed("an English browser got %r" % browser.evaluate("document.documentElement.lang"))
    english = browser.evaluate(OWN_TEXTS)
    line_name = browser.evaluate("document.querySelector('#line-A h3').textContent")
    browser.evaluate("""(() => { const s = document.getElementById('lang'); s.value = 'zh-CN';
                                  s.dispatchEvent(new Event('change')); })()""")
    chinese = browser.evaluate(OWN_TEXTS)
    unchanged = [e for e, c in zip(english, chinese) if e == c or not CJK.search(c)]
    if len(english) != len(chinese) or unchanged:
        raise Failed("not in Chinese after the switch: %s" % unchanged)
    if browser.evaluate("document.querySelector('#line-A h3').textContent") != line_name:
        raise Failed("the device's line name changed with the language")

    browser.send("Page.reload")
    wait_for("the reloaded page in Chinese", lambda: browser.evaluate(
        "document.readyState === 'complete' && document.documentElement.lang === 'zh-CN' && " +
        "document.querySelector('#alarms-section h2').textContent === '%s'" % chinese[english.index("Alarms")]), 10)
    if browser.evaluate(OWN_TEXTS) != chinese:
        raise Failed("after a reload: %s" % browser.evaluate(OWN_TEXTS))

    browser.evaluate("localStorage.removeItem('xk83t-lang')")
    agent = browser.evaluate("navigator.userAgent")
    browser.send("Emulation.setUserAgentOverride", {"userAgent": agent, "acceptLanguage": "zh-TW,en"})
    browser.send("Page.reload")
    wait_for("a Chinese browser's page", lambda: browser.evaluate(
        "document.readyState === 'complete' && document.documentElement.lang === 'zh-CN'"), 10)
    browser.send("Emulation.setUserAgentOverride", {"userAgent": agent, "acceptLanguage": "en-US"})
    browser.send("Page.reload")
    wait_for("an English browser's page", lambda: browser.evaluate(
        "document.readyState === 'complete' && document.documentElement.lang === 'en'"), 10)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tile(browser, device, what):
    return browser.evaluate("(document.querySelector('#tile-%d %s') || {}).%s" % (device, what[0], what[1]))


def run_overview(args, folder, chromium):
    """Three devices: 1 online, 2 with the temperature alarm, 3 on a port
    nothing answers. The page opens on the overview, shows each correctly,
    follows device 1 going away without a reload, opens a device from its
    tile and from an address, and fits a phone. An earlier run left minutes
    of device 1 alone: each device's view shows its own trend."""
    sims = [Simulator(args.sim, folder, "overview-sim1", line_a_voltage(56.0)),
            Simulator(args.sim, folder, "overview-sim2", ["--set", "4197=412"])]
    history = os.path.join(folder, "overview.db")
    earlier_run(args, folder, "overview-earlier", sims[0].endpoint, history)
    device_1_minutes = len(minutes_in(args, history, "A路进线-电压"))
    settings = os.path.join(args.examples, "settings", "xk83t-demo.json")
    endpoints = [sims[0].endpoint, sims[1].endpoint, "127.0.0.1:%d" % free_port()]
    config = os.path.join(folder, "overview.json")
    with open(config, "w") as f:
        json.dump({"devices": [{"data_id": i + 1, "tcp": e, "unit": 1, "settings": settings}
                               for i, e in enumerate(endpoints)]}, f)
    host_out = os.path.join(folder, "overview-host.out")
    with open(host_out, "w") as out:
        host = subprocess.Popen(
            [args.host, "poll", "--config", config, "--history", history,
             "--interval-ms", "500", "--backoff-ms", "100",
             "--timeout-ms", "300", "--quiet", "--http", "127.0.0.1:0", "--plugin", args.plugin],
            cwd=args.examples, stdout=out, stderr=subprocess.STDOUT)
    browser = None
    try:
        base = line_of(host_out, r"web page: (http://127\.0\.0\.1:\d+)/", 15)
        # The API lists the devices line by line, and device 3's line may come first.
        wait_for("both simulators polled", lambda: all(
            d["completed"] > 0 for d in get_json(base, "/api/devices")["devices"] if d["data_id"] in (1, 2)), 20)
        wait_for("device 2's alarm", lambda: any(a["device"] == 2 for a in get_json(base, "/api/alarms")["active"]), 20)
        os.makedirs(os.path.join(folder, "overview-browser"), exist_ok=True)
        browser = Browser(chromium, os.path.join(folder, "overview-browser"))
        browser.open(base + "/", 1280, 900)
        wait_for("three tiles", lambda: browser.evaluate("document.querySelectorAll('.tile').length") == 3, 15)
        if browser.evaluate(SHOWN % "overview") is not True or browser.evaluate(SHOWN % "device-view") is not False:
            raise Failed("the page did not open on the overview alone (overview shown: %s, device view shown: %s)"
                         % (browser.evaluate(SHOWN % "overview"), browser.evaluate(SHOWN % "device-view")))
        browser.evaluate("window.notReloaded = true")

        status = lambda d: tile(browser, d, (".pill", "dataset?.status"))
        wait_for("device 3 offline, 1 and 2 online", lambda: [status(1), status(2), status(3)] ==
                 ["online", "online", "offline"], 10)
        document = get_json(base, "/api/devices/1/document")
        values = tile(browser, 1, (".line-values", "textContent"))
        expected = "%.2f V · %.1f %%" % (document["A路进线-电压"], document["A路进线-电流负载比"])
        if values != expected:
            raise Failed("tile 1 shows %r, the document %r" % (values, expected))
        active = [a for a in get_json(base, "/api/alarms")["active"] if a["device"] == 2]
        alarm_text = tile(browser, 2, (".alarm-count", "textContent"))
        if not alarm_text.startswith("%d active, highest level %d" % (len(active), min(a["level"] for a in active))):
            raise Failed("tile 2's alarms: %r, the host: %s" % (alarm_text, active))
        if "alarmed" not in tile(browser, 2, ("", "className")) or "alarmed" in tile(browser, 1, ("", "className")):
            raise Failed("the alarm marks the wrong tiles")
        if tile(browser, 1, (".alarm-count", "textContent")) != "none":
            raise Failed("tile 1 shows alarms")

        # Device 1's simulator goes away: its tile follows, without a reload.
        sims[0].stop()
        wait_for("tile 1 no longer online", lambda: status(1) in ("stale", "offline"), 15)
        if not browser.evaluate("window.notReloaded === true"):
            raise Failed("the page reloaded")

        browser.send("Emulation.setDeviceMetricsOverride",
                     {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
        width = wait_for("the overview laid out for a phone", lambda: browser.evaluate(
            "document.documentElement.clientWidth === 390 && document.documentElement.scrollWidth"), 5)
        if width > 390:
            raise Failed("on a phone the overview is %d px wide" % width)
        browser.send("Emulation.setDeviceMetricsOverride",
                     {"width": 1280, "height": 900, "deviceScaleFactor": 1, "mobile": False})

        # A tile opens its device, at an address of its own.
        browser.evaluate("document.getElementById('tile-2').click()")
        wait_for("device 2's view", lambda: browser.evaluate(
            "location.hash === '#/device/2' && !document.getElementById('device-view').hidden && " +
            "document.getElementById('device').value === '2' && " +
            "document.querySelectorAll('#alarms tbody tr').length > 0"), 10)
        check_trend(browser, base, 2, 0)
        # Another device chosen in the header: its view, its trend.
        browser.evaluate("""(() => { const s = document.getElementById('device'); s.value = '1';
                                      s.dispatchEvent(new Event('change')); })()""")
        wait_for("device 1's view", lambda: browser.evaluate(
            "location.hash === '#/device/1' && document.getElementById('device').value === '1' && " +
            "!document.getElementById('device-view').hidden"), 10)
        check_trend(browser, base, 1, device_1_minutes)
        # The address alone opens that device.
        browser.send("Page.navigate", {"url": "about:blank"})
        wait_for("a blank page", lambda: browser.evaluate("location.href") == "about:blank", 10)
        browser.send("Page.navigate", {"url": base + "/#/device/3"})
        wait_for("device 3's view from its address", lambda: browser.evaluate(
            "document.readyState === 'complete' && document.getElementById('overview').hidden && " +
            "document.getElementById('device').value === '3' && document.getElementById('status').textContent === 'offline'"), 10)
        browser.pump(0.5)
        errors = browser.errors()
        if errors:
            raise Failed("the overview logged errors: %s" % errors)
        print("overview checked")
    finally:
        if browser:
            browser.close()
        if host.poll() is None:
            host.terminate()
            host.wait(15)
        for sim in sims:
            if sim.process.poll() is None:
                sim.stop()


def run(args, folder):
    chromium = args.chromium or shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        raise Failed("chromium is not installed (scripts/setup-deps installs it)")
    # Two earlier runs leave their minutes in the history, line A at 56.00 V
    # and 100.0 kWh, then at the simulator's 53.50 V and 112.5 kWh, which the
    # simulator then keeps.
    history = os.path.join(folder, "history.db")
    earlier = Simulator(args.sim, folder, "sim-earlier", line_a_voltage(56.0) + line_a_energy(100.0))
    try:
        earlier_run(args, folder, "earlier-1", earlier.endpoint, history)
    finally:
        earlier.stop()
    sim = Simulator(args.sim, folder, "sim", line_a_energy(112.5))
    # The plug-in rebuilds its document for a cycle of a later second than
    # the last: a first cycle in the second of the record this run restored
    # gives that record's values again, the second cycle a second later the
    # simulator's.
    earlier_run(args, folder, "earlier-2", sim.endpoint, history, cycles=2)
    earlier_minutes = len(minutes_in(args, history, "A路进线-电压"))
    if earlier_minutes == 0:
        raise Failed("the earlier runs left no minute in the history")
    host_out = os.path.join(folder, "host.out")
    with open(host_out, "w") as out:
        host = subprocess.Popen(
            [args.host, "poll", "--tcp", sim.endpoint, "--settings",
             os.path.join(args.examples, "settings", "xk83t-demo.json"), "--history", history,
             "--interval-ms", "500", "--backoff-ms", "100", "--timeout-ms", "300", "--quiet",
             "--http", "127.0.0.1:0", "--plugin", args.plugin],
            cwd=args.examples, stdout=out, stderr=subprocess.STDOUT)
    browser = None
    try:
        base = line_of(host_out, r"web page: (http://127\.0\.0\.1:\d+)/", 15)
        wait_for("a first cycle", lambda: get_json(base, "/api/devices")["devices"][0]["completed"] > 0, 20)
        meter = "A01"
        full_day = add_energy_day(history, meter, 1, 100.0, 112.5, 0)
        add_energy_day(history, meter, 2, 90.0, 80.0, 1)
        browser = Browser(chromium, folder)
        browser.open(base + "/", 1280, 900)

        # Every feeder of both sides, both lines, with the simulator's values.
        document = get_json(base, "/api/devices/1/document")
        wait_for("the feeders filled in", lambda: browser.evaluate(
            "/^[0-9.]+ A$/.test(document.querySelector('#feeder-B48 .current')?.textContent ?? '')"), 15)
        if browser.evaluate(SHOWN % "overview") is not False:
            raise Failed("one device, and the plant's overview is shown beside its view")
        names = browser.evaluate("[...document.querySelectorAll('tr.feeder')].map(r => r.id)")
        expected = ["feeder-%s%02d" % (side, n) for side in "AB" for n in range(1, 49)]
        if names != expected:
            raise Failed("feeders on the page: %s" % names)
        for name in ("A01", "A17", "B48"):
            shown = browser.evaluate("document.querySelector('#feeder-%s .current').textContent" % name)
            if shown != "%.2f A" % document[name + "电流"]:
                raise Failed("%s shows %r, the document says %r" % (name, shown, document[name + "电流"]))
        for line in ("A", "B"):
            text = browser.evaluate("document.querySelector('#line-%s').textContent" % line)
            voltage = "%.2f V" % document[line + "路进线-电压"]
            if voltage not in text or line + "路进线" not in text:
                raise Failed("line %s shows %r, expected %s" % (line, text, voltage))
        if browser.evaluate("document.querySelectorAll('#alarms tbody tr').length") != 0:
            raise Failed("an alarm before the temperature rose")
        days = check_energy(browser, base)
        if not any(d["day"] == full_day and d["meter"] == meter and d["energy"] == 12.5 for d in days):
            raise Failed("the day of readings added is not 12.5 in %s" % days)
        check_trend(browser, base, 1, earlier_minutes)
        if painted_mean(browser) == 0:
            raise Failed("the trend paints none of its minutes' mean: %s" % browser.evaluate(TREND_SHOWN))
        if status_pill(browser) != ["online", "pill online"]:
            raise Failed("the status shows %s" % status_pill(browser))
        colours = {"no state": browser.evaluate(PLAIN_PILL_COLOUR), "online": pill_colour(browser)}
        first_paint = page_time_to_first_paint(browser)
        browser.evaluate("window.notReloaded = true")

        # The temperature rises past the demo's 40 °C: the simulator comes
        # back on the same port holding 41.2 °C.
        port = sim.endpoint
        sim.stop()
        completed_before = get_json(base, "/api/devices")["devices"][0]["completed"]
        # Its cycles fail: stale with the document kept, offline after three.
        # A cycle may complete while the simulator stops, so the document kept
        # is the one the host holds once the device is stale, not the one the
        # page showed before.
        wait_for("the device shown stale", lambda: status_pill(browser) == ["stale", "pill stale"], 10)
        colours["stale"] = pill_colour(browser)
        kept = get_json(base, "/api/devices/1/document")["更新时间"]

        def updated():
            return browser.evaluate("document.getElementById('updated').textContent")
        wait_for("the stale device's last document shown", lambda: kept in updated(), 5)
        wait_for("the device shown offline", lambda: status_pill(browser) == ["offline", "pill offline"], 10)
        colours["offline"] = pill_colour(browser)
        if kept not in updated():
            raise Failed("the document time shown changed from %s to %r while the device failed its cycles"
                         % (kept, updated()))
        # Each state in a colour of its own, none in that of a pill that knows none.
        if len(set(colours.values())) != len(colours):
            raise Failed("the status is shown in the same colour for two states: %s" % colours)
        sim = Simulator(args.sim, folder, "sim-hot", ["--set", "4197=412"] + line_a_energy(112.5), address=port)
        wait_for("the alarm on the page", lambda: browser.evaluate(
            "document.querySelectorAll('#alarms tbody tr.unacked').length") == 1, 20)
        completed_after = get_json(base, "/api/devices")["devices"][0]["completed"]
        if completed_after - completed_before > 2:
            raise Failed("the alarm showed after %d cycles" % (completed_after - completed_before))
        if not browser.evaluate("window.notReloaded === true"):
            raise Failed("the page reloaded")

        # On a phone nothing widens the page beyond the screen.
        browser.send("Emulation.setDeviceMetricsOverride",
                     {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
        width = wait_for("the page laid out for a phone", lambda: browser.evaluate(
            "document.documentElement.clientWidth === 390 && document.documentElement.scrollWidth"), 5)
        if width > 390:
            raise Failed("on a phone the page is %d px wide" % width)
        browser.send("Emulation.setDeviceMetricsOverride",
                     {"width": 1280, "height": 900, "deviceScaleFactor": 1, "mobile": False})

        # A page of another origin in the same browser, while the alarm waits
        # for someone: it can neither read the API nor acknowledge.
        elsewhere = ElsewhereServer(base)
        own_page = browser.session
        try:
            browser.open(elsewhere.url, 800, 600)
            other_page = browser.session
            tried = wait_for("the page elsewhere to try", lambda: browser.evaluate(
                "window.results || null"), 15)
            browser.send("Target.closeTarget", {"targetId": browser.target}, session=False)
        finally:
            browser.session = own_page
            elsewhere.stop()
        # What the browser said about the page elsewhere is not this page's.
        browser.events = [e for e in browser.events if e.get("sessionId") != other_page]
        if tried.get("json") != "blocked" or tried.get("read") != "blocked":
            raise Failed("a page of another origin got answers: %s" % tried)
        alarms = get_json(base, "/api/alarms?state=all")
        acks = [e for e in alarms["log"] if e["kind"] == "acknowledged"]
        if alarms["active"][0]["acknowledged"] or acks:
            raise Failed("a page of another origin acknowledged: %s" % alarms)

        # Acknowledged through the page's button and dialog.
        browser.evaluate("document.querySelector('#alarms tr.unacked button.ack').click()")
        if not browser.evaluate("document.getElementById('ack-dialog').open"):
            raise Failed("the acknowledge dialog did not open")
        browser.evaluate("""(() => {
            document.getElementById('ack-by').value = '王工';
            document.getElementById('ack-note').value = 'fan checked';
            document.getElementById('ack-submit').click();
        })()""")
        wait_for("the alarm shown acknowledged", lambda: browser.evaluate(
            "(document.querySelector('#alarms tbody tr.acked .ack-state') || {}).textContent") ==
            "acknowledged by 王工: fan checked", 10)
        # The alarm's time in the browser's zone, the zone shown.
        raised = browser.evaluate("document.querySelector('#alarms tbody tr td:nth-child(2)').textContent")
        if not re.search(r"(GMT|UTC)([+-]\d+)?$", raised):
            raise Failed("the alarm's time shows no zone: %r" % raised)
        active = get_json(base, "/api/alarms")["active"]
        if len(active) != 1 or active[0].get("acked_by") != "王工" or active[0].get("note") != "fan checked":
            raise Failed("/api/alarms after acknowledging: %s" % active)

        check_languages(browser)

        browser.pump(0.5)
        shot = browser.send("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True})
        screenshot = os.path.join(args.out, "web-page.png")
        with open(screenshot, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        # A smaller one, for the README.
        size = browser.send("Page.getLayoutMetrics")["cssContentSize"]
        small = browser.send("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 0.5}})
        with open(os.path.join(args.out, "web-page-small.png"), "wb") as f:
            f.write(base64.b64decode(small["data"]))
        errors = browser.errors()
        if errors:
            raise Failed("the page logged errors: %s" % errors)

        # The host goes away: the page says so.
        host.send_signal(signal.SIGTERM)
        host.wait(15)
        wait_for("the page to show the host lost", lambda: browser.evaluate(
            "!document.getElementById('lost').hidden"), 10)
        print("page checked; first contentful paint %.0f ms; screenshot %s" % (first_paint or -1, screenshot))
    finally:
        if browser:
            browser.close()
        if host.poll() is None:
            host.terminate()
            host.wait(15)
        sim.stop()


def main():
    parser = argparse.ArgumentParser()
    for name in ("--host", "--sim", "--plugin", "--examples", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--chromium")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()
    for name in ("host", "sim", "plugin", "examples", "out"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    folder = tempfile.mkdtemp(prefix="xk83t-browser-")
    try:
        run(args, folder)
        chromium = args.chromium or shutil.which("chromium") or shutil.which("chromium-browser")
        run_overview(args, folder, chromium)
    except Failed as e:
        print("FAILED: %s\n(scratch folder %s)" % (e, folder), file=sys.stderr)
        for name in ("host.out", "chromium.err", "overview-host.out"):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    print("--- %s (end)\n%s" % (name, f.read()[-3000:]), file=sys.stderr)
        return 1
    if not args.keep:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
