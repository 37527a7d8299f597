"""The page in Debian's headless Chromium, driven over the DevTools protocol.

Page(test, profile) serves build-web/ on 127.0.0.1 from a thread of this
process, starts Chromium headless on a user-data folder (the profile, which
keeps the page's IndexedDB between two runs) and opens the page at a fixed
viewport. The page's console is the program's log. The test waits for log
lines or for a condition on the page, never for a guessed time; it clicks,
taps and drags through Input.* events and takes screenshots, kept in
VOK_ARTIFACTS/<test name>/ for a person to look at.

Environment: VOK_WEB_DIR (the built page, build-web/ by default),
VOK_ARTIFACTS.
"""

import base64
import functools
import http.server
import io
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

import websocket
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
WEB_DIR = os.environ.get("VOK_WEB_DIR") or os.path.join(SOURCE_DIR, "build-web")
CHROMIUM = "/usr/bin/chromium"
HOLD_SECONDS = 0.08


class BrowserError(AssertionError):
    """The browser or the page did not do what the test waited for."""


class _Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".wasm": "application/wasm", ".js": "text/javascript"})

    def log_message(self, *args):
        pass


class Server:
    """build-web/ on 127.0.0.1 at a port the system picks."""

    def __init__(self, root=WEB_DIR):
        handler = functools.partial(_Quiet, directory=root)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Shot:
    """A screenshot: its PNG file and its pixels."""

    def __init__(self, png, image):
        self.png = png
        self.image = image.convert("RGB")
        self.width, self.height = self.image.size
        self.data = self.image.tobytes()

    def pixel(self, x, y):
        return self.image.getpixel((int(x), int(y)))

    def region(self, x, y, w, h):
        return list(self.image.crop((int(x), int(y), int(x) + w, int(y) + h)).getdata())

    def mean(self, x, y, w, h):
        px = self.region(x, y, w, h)
        return tuple(sum(p[i] for p in px) / len(px) for i in range(3))


def _artifacts(test):
    base = os.environ.get("VOK_ARTIFACTS") or os.path.join(WEB_DIR, "artifacts")
    name = re.sub(r"[^A-Za-z0-9_.-]", "_", test.id())
    path = os.path.join(base, name)
    os.makedirs(path, exist_ok=True)
    return path


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


class Page:
    """Chromium with the page open at w by h CSS pixels (touch with
    touch=True); a context manager that ends the browser it started."""

    def __init__(self, test, profile, w=960, h=640, touch=False, server=None, before=None):
        self.test = test
        self.artifacts = _artifacts(test)
        self.own_server = server is None
        self.server = server or Server()
        self.profile = profile
        self.log = []  # the console's lines, in order
        self.lock = threading.Lock()
        self.next_id = 0
        self.replies = {}
        self.shots = 0
        self.process = None
        self.ws = None
        try:
            self._start(w, h, touch, before)
        except BaseException:
            self.close()
            raise

    # ---- The browser ----

    def _start(self, w, h, touch, before):
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        if os.path.exists(port_file):
            os.remove(port_file)
        args = [CHROMIUM, "--headless=new", "--use-angle=swiftshader",
                "--enable-unsafe-swiftshader", "--no-first-run", "--no-default-browser-check",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--autoplay-policy=document-user-activation-required",
                "--remote-debugging-port=0", "--user-data-dir=" + self.profile,
                "--window-size=%d,%d" % (w, h), "about:blank"]
        # Chromium's sandbox refuses to run as root.
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.stderr = open(os.path.join(self.artifacts, "chromium.log"), "ab")
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                        stdout=self.stderr, stderr=self.stderr)
        deadline = time.monotonic() + 30
        while not _read(port_file).strip():
            if self.process.poll() is not None:
                raise BrowserError("chromium ended (%s)" % self.process.returncode)
            if time.monotonic() > deadline:
                raise BrowserError("chromium opened no DevTools port")
            time.sleep(0.05)
        port = _read(port_file).split()[0]
        targets = self._get_json(port)
        page = next(t for t in targets if t["type"] == "page")
        self.ws = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=60,
                                              suppress_origin=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.call("Runtime.enable")
        self.call("Page.enable")
        self.resize(w, h, touch)
        if before:
            self.call("Page.addScriptToEvaluateOnNewDocument", source=before)
        self.call("Page.navigate", url=self.server.url)

    def _get_json(self, port):
        import urllib.request
        deadline = time.monotonic() + 30
        while True:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%s/json" % port) as r:
                    targets = json.load(r)
                if any(t["type"] == "page" for t in targets):
                    return targets
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise BrowserError("no page target in chromium")
            time.sleep(0.05)

    def _read(self):
        while True:
            try:
                message = json.loads(self.ws.recv())
            except Exception:
                return
            with self.lock:
                if "id" in message:
                    self.replies[message["id"]] = message
                elif message.get("method") == "Runtime.consoleAPICalled":
                    args = message["params"]["args"]
                    self.log.append(" ".join(str(a.get("value", a.get("description", "")))
                                             for a in args))
                elif message.get("method") == "Runtime.exceptionThrown":
                    d = message["params"]["exceptionDetails"]
                    self.log.append("EXCEPTION " + d.get("exception", {}).get(
                        "description", d.get("text", "")))

    def call(self, method, timeout=60, **params):
        with self.lock:
            self.next_id += 1
            n = self.next_id
        self.ws.send(json.dumps({"id": n, "method": method, "params": params}))
        deadline = time.monotonic() + timeout
        while True:
            with self.lock:
                reply = self.replies.pop(n, None)
            if reply:
                if "error" in reply:
                    raise BrowserError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            if time.monotonic() > deadline or not self.reader.is_alive():
                raise BrowserError("%s: no reply" % method)
            time.sleep(0.005)

    def close(self):
        """Ends the browser the way a user closes it, then by its id if it
        does not go."""
        if self.ws:
            try:
                self.call("Browser.close", timeout=10)
            except Exception:
                pass
            try:
                self.ws.close()
            except Exception:
                pass
            self.ws = None
        if self.process:
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process = None
            self.stderr.close()
        if self.own_server:
            self.server.stop()
        with open(os.path.join(self.artifacts, "console.log"), "a") as f:
            f.write("\n".join(self.log) + "\n----\n")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- The page ----

    def resize(self, w, h, touch=False):
        self.w, self.h = w, h
        self.call("Emulation.setDeviceMetricsOverride", width=w, height=h, deviceScaleFactor=1,
                  mobile=touch)
        self.call("Emulation.setTouchEmulationEnabled", enabled=touch, maxTouchPoints=5)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise BrowserError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_until(self, expression, timeout=30, what=None):
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise BrowserError("timed out waiting for %s\n%s" % (what or expression,
                                                                     self._tail()))
            time.sleep(0.02)

    def wait_for_target(self, url_part, timeout=30):
        """A page target whose address holds url_part (a tab the page opened)."""
        deadline = time.monotonic() + timeout
        while True:
            for t in self.call("Target.getTargets")["targetInfos"]:
                if t["type"] == "page" and url_part in t["url"]:
                    return t
            if time.monotonic() > deadline:
                raise BrowserError("no tab at %s" % url_part)
            time.sleep(0.02)

    def mark(self):
        with self.lock:
            return len(self.log)

    def wait_for_log(self, pattern, timeout=30, after=0):
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            with self.lock:
                for n in range(after, len(self.log)):
                    m = regex.search(self.log[n])
                    if m:
                        return m
            if time.monotonic() > deadline:
                raise BrowserError("timed out waiting for %r in the console\n%s" %
                                   (pattern, self._tail()))
            time.sleep(0.01)

    def _tail(self, lines=30):
        with self.lock:
            return "\n".join(self.log[-lines:])

    def canvas_box(self):
        """The canvas's left, top, width and height in CSS pixels."""
        return self.evaluate("(() => { const r = Module.canvas.getBoundingClientRect();"
                             " return [r.left, r.top, r.width, r.height]; })()")

    # ---- Input, in canvas pixels ----

    def _page(self, x, y):
        left, top, _, _ = self.canvas_box()
        return left + x, top + y

    def _mouse(self, kind, x, y, buttons):
        px, py = self._page(x, y)
        self.call("Input.dispatchMouseEvent", type=kind, x=px, y=py, button="left",
                  buttons=buttons, clickCount=1 if kind != "mouseMoved" else 0)

    def _settled(self):
        """Two animation frames later: what was sent has been through a pass
        of the program's loop."""
        self.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")

    def click(self, x, y, hold=HOLD_SECONDS, settle=True):
        self._mouse("mouseMoved", x, y, 0)
        self._mouse("mousePressed", x, y, 1)
        self._hold(hold)
        self._mouse("mouseReleased", x, y, 0)
        if settle:
            self._settled()

    def _hold(self, seconds):
        # Held across a couple of the program's ticks, counted in the page's
        # own frames, at least `seconds`.
        start = time.monotonic()
        while True:
            self._settled()
            if time.monotonic() - start >= seconds:
                return

    def drag(self, points, hold=HOLD_SECONDS):
        self._mouse("mouseMoved", *points[0], 0)
        self._mouse("mousePressed", *points[0], 1)
        self._hold(hold)
        for p in points[1:]:
            self._mouse("mouseMoved", *p, 1)
            self._hold(hold)
        self._mouse("mouseReleased", *points[-1], 0)
        self._settled()

    def tap(self, x, y, hold=HOLD_SECONDS):
        self.touch("touchStart", {1: (x, y)})
        self._hold(hold)
        self.touch("touchEnd", {})
        self._settled()

    def touch(self, kind, fingers):
        """A touch event with the fingers down after it ({id: (x, y)}, every
        finger still down, as the browser's own events list them)."""
        points = []
        for finger, (x, y) in fingers.items():
            px, py = self._page(x, y)
            points.append({"x": px, "y": py, "id": finger})
        self.call("Input.dispatchTouchEvent", type=kind, touchPoints=points)

    # ---- Pictures ----

    def screenshot(self, name=None):
        self._settled()
        left, top, w, h = self.canvas_box()
        data = self.call("Page.captureScreenshot", format="png",
                         clip={"x": left, "y": top, "width": w, "height": h, "scale": 1})["data"]
        raw = base64.b64decode(data)
        self.shots += 1
        png = os.path.join(self.artifacts, "%02d_%s.png" % (self.shots, name or "shot"))
        with open(png, "wb") as f:
            f.write(raw)
        return Shot(png, Image.open(io.BytesIO(raw)))

    def screenshot_when(self, check, name=None, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            shot = self.screenshot(name)
            if check(shot) or time.monotonic() > deadline:
                return shot


def new_profile():
    return tempfile.mkdtemp(prefix="vok-web-profile-")


def remove_profile(path):
    shutil.rmtree(path, ignore_errors=True)
