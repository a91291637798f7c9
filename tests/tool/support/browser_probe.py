#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Opens a page in headless Chromium, offline, the way a reader's browser
would show it, and prints what happened as one JSON object on stdout:

  {"console_errors": [...], "requests": [...], "values": {NAME: VALUE, ...},
   "screenshot": PATH}

It talks to Chromium over the DevTools protocol on a pipe (fds 3 and 4 of the
browser, messages separated by NUL), so it needs nothing but the standard
library and a Chromium on PATH (or in $CHROMIUM).

  browser_probe.py [--full-page] [--size WxH] PAGE.html SCREENSHOT.png [NAME=JS-EXPRESSION ...]

Each NAME=EXPRESSION is evaluated in the page after it has loaded; its value
(JSON-serialisable) lands under "values". The screenshot shows the first
screenful (1280x900 CSS pixels, or --size's), or with --full-page the whole
page. Exit status 0 when the page loaded, 2 when the browser could not be
run or the page not loaded.
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

TIMEOUT_SECONDS = 60


def find_chromium():
    for candidate in (os.environ.get("CHROMIUM"), "chromium", "chromium-browser", "google-chrome"):
        if candidate and shutil.which(candidate):
            return shutil.which(candidate)
    return None


class DevTools:
    def __init__(self, chromium, profile):
        commands_read, self.commands = os.pipe()
        self.replies, replies_write = os.pipe()
        arguments = [
            chromium, "--headless", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-quic", "--disable-extensions", "--hide-scrollbars", "--window-size=1280,900",
            "--user-data-dir=" + profile, "--remote-debugging-pipe", "about:blank",
        ]
        # Chromium refuses to start as root with its sandbox; users are not root.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            arguments.append("--no-sandbox")
        # The shell puts the two pipe ends where Chromium expects them.
        self.process = subprocess.Popen(
            ["sh", "-c", 'exec "$0" "$@" 3<&%d 4>&%d' % (commands_read, replies_write)] + arguments,
            pass_fds=(commands_read, replies_write), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(commands_read)
        os.close(replies_write)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("no answer from Chromium")
            chunk = os.read(self.replies, 1 << 16)
            if not chunk:
                raise ConnectionError("Chromium closed the DevTools pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        request = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            request["sessionId"] = session
        os.write(self.commands, json.dumps(request).encode() + b"\0")
        deadline = time.monotonic() + TIMEOUT_SECONDS
        while True:
            message = self._read_message(deadline)
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            self.events.append(message)

    def wait_for(self, method):
        deadline = time.monotonic() + TIMEOUT_SECONDS
        for index, event in enumerate(self.events):
            if event.get("method") == method:
                del self.events[index]
                return event
        while True:
            message = self._read_message(deadline)
            if message.get("method") == method:
                return message
            self.events.append(message)

    def close(self):
        try:
            self.call("Browser.close")
        except (ConnectionError, RuntimeError, TimeoutError, OSError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def probe(page, screenshot, expressions, full_page=False, size=None):
    chromium = find_chromium()
    if chromium is None:
        raise FileNotFoundError("no Chromium found (install Debian's chromium or set CHROMIUM)")
    profile = tempfile.mkdtemp(prefix="browser_probe_")
    browser = DevTools(chromium, profile)
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            browser.call(domain + ".enable", session=session)
        # Offline: a page that needs the network shows it as failed requests.
        browser.call("Network.emulateNetworkConditions",
                     {"offline": True, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1},
                     session=session)
        if size:
            browser.call("Emulation.setDeviceMetricsOverride",
                         {"width": size[0], "height": size[1], "deviceScaleFactor": 1, "mobile": False},
                         session=session)
        browser.call("Page.navigate", {"url": "file://" + os.path.abspath(page)}, session=session)
        browser.wait_for("Page.loadEventFired")
        values = {}
        for name, expression in expressions:
            result = browser.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                                  session=session)
            if "exceptionDetails" in result:
                values[name] = {"exception": result["exceptionDetails"].get("text", "")}
            else:
                values[name] = result.get("result", {}).get("value")
        shot_params = {"format": "png", "captureBeyondViewport": full_page}
        if full_page:
            size = browser.call("Page.getLayoutMetrics", session=session)["cssContentSize"]
            shot_params["clip"] = {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1}
        shot = browser.call("Page.captureScreenshot", shot_params, session=session)
        with open(screenshot, "wb") as file:
            file.write(base64.b64decode(shot["data"]))
        # Let late events arrive before reading them.
        browser.call("Runtime.evaluate", {"expression": "0"}, session=session)
        errors = []
        requests = []
        for event in browser.events:
            method = event.get("method")
            params = event.get("params", {})
            if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
                errors.append(" ".join(str(arg.get("value", arg.get("description", ""))) for arg in params.get("args", [])))
            elif method == "Runtime.exceptionThrown":
                errors.append(params.get("exceptionDetails", {}).get("text", "exception"))
            elif method == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
                errors.append(params["entry"].get("text", ""))
            elif method == "Network.requestWillBeSent":
                # Inline pictures count as requests too; their contents are not news.
                url = params.get("request", {}).get("url", "")
                requests.append(url[:len("data:image/png")] + "..." if url.startswith("data:") else url)
        return {"console_errors": errors, "requests": requests, "values": values, "screenshot": screenshot}
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)


def main(arguments):
    full_page = False
    size = None
    while arguments and arguments[0] in ("--full-page", "--size"):
        if arguments[0] == "--full-page":
            full_page = True
            arguments = arguments[1:]
            continue
        width, _, height = arguments[1].partition("x") if len(arguments) > 1 else ("", "", "")
        if not (width.isdigit() and height.isdigit() and int(width) > 0 and int(height) > 0):
            print("browser_probe: --size takes WxH, for example 1280x2000", file=sys.stderr)
            return 2
        size = (int(width), int(height))
        arguments = arguments[2:]
    if len(arguments) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    expressions = []
    for item in arguments[2:]:
        name, _, expression = item.partition("=")
        expressions.append((name, expression))
    try:
        result = probe(arguments[0], arguments[1], expressions, full_page, size)
    except (FileNotFoundError, ConnectionError, TimeoutError, RuntimeError, OSError) as problem:
        print("browser_probe: %s" % problem, file=sys.stderr)
        return 2
    json.dump(result, sys.stdout)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
