"""Debian's WebKitGTK, the engine of Safari, driven over W3C WebDriver classic (HTTP):
WebKitWebDriver (webkit2gtk-driver) starts WebKitGTK's MiniBrowser with --automation, which needs
an X server, here a private Xvfb (xvfb).

Classic WebDriver has no events: no script before the page's own, no file chooser to answer, no
download or network events. So a preload runs once the page has loaded (the page's own script
only installs handlers then, and looks up WebAssembly.instantiate at a run), a download is read
from the folder MiniBrowser saves into (its HOME), and the requests are the page's own resource
timing entries.
"""
import base64
import contextlib
import glob
import json
import os
import select
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

import browsers
from websocket import Waited

# WebDriver's key values.
KEYS = {"Tab": "\uE004", "Enter": "\uE007"}
# How long a download's file must stand still, its writer gone, to be taken as whole: many times
# the gap between two of its pieces.
SETTLED = 0.3
# The X screen MiniBrowser's windows open on: larger than any view the tests ask for.
SCREEN = "1600x1400x24"


def mini_browser():
    found = sorted(glob.glob("/usr/lib/*/webkit2gtk-4.1/MiniBrowser"))
    return found[0] if found else None


def held_open(path):
    """Whether any process has `path` open, as its file descriptors in /proc show."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        with contextlib.suppress(OSError):
            for fd in os.listdir(f"/proc/{pid}/fd"):
                with contextlib.suppress(OSError):
                    if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                        return True
    return False


class WebDriverError(AssertionError):
    """An error that the driver answered, with its code and message."""

    def __init__(self, code, message):
        super().__init__(f"{code}: {message}")
        self.code = code


class Driver:
    """WebDriver classic over HTTP: one JSON request, one JSON answer."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=browsers.WAIT):
        if self.session is not None and not path.startswith("/"):
            path = f"/session/{self.session}/{path}"
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                value = json.load(answer)["value"]
        except urllib.error.HTTPError as error:
            value = json.load(error)["value"]
            raise WebDriverError(value.get("error"), value.get("message")) from None
        except (socket.timeout, TimeoutError):
            raise Waited(f"waited {timeout:g} s for WebKitWebDriver's answer to {method} "
                         f"{path}") from None
        return value

    def close(self):
        pass


class WebKit(browsers.Browser):
    name = "webkit"

    @staticmethod
    def missing():
        """Why this engine cannot run here, or None."""
        lacking = [package for package, found in (
            ("webkit2gtk-driver", browsers.executable("WebKitWebDriver") and mini_browser()),
            ("xvfb", browsers.executable("Xvfb"))) if not found]
        if not lacking:
            return None
        return f"{' and '.join(lacking)} not installed (apt-get install {' '.join(lacking)})"

    def __init__(self, downloads):
        self.profile = tempfile.mkdtemp(prefix="tarnwick-webkit-")
        self.log = open(os.path.join(self.profile, "webkit.log"), "wb")
        # MiniBrowser saves a download into its HOME: a folder of its own, for the tests to watch.
        self.downloads = os.path.join(self.profile, "home")
        os.mkdir(self.downloads)
        started = time.monotonic()
        self.display = None
        # Xvfb picks a free display itself and writes its number once it takes connections.
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", SCREEN, "-nolisten", "tcp"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, pass_fds=(write,))
        os.close(write)
        self.process = self.xvfb
        self.connection = None
        try:
            with os.fdopen(read, "rb") as pipe:
                # Looked at without blocking, so that a start that hangs runs out of START.
                def display():
                    if not select.select([pipe], [], [], 0.05)[0]:
                        return None
                    return pipe.readline().strip().decode()

                number = self.wait_started(display, "its display number")
            self.display = ":" + number
            # MiniBrowser's own bar keeps its window wider than a phone's view; drawn tiny, it
            # lets the window narrow to 360 px.
            gtk = os.path.join(self.profile, "config", "gtk-3.0")
            os.makedirs(gtk)
            with open(os.path.join(gtk, "gtk.css"), "w", encoding="ascii") as f:
                f.write("* { min-width: 0; min-height: 0; padding: 0; margin: 0; font-size: 1px;"
                        " border-width: 0; -gtk-icon-transform: scale(0.01); }\n")
            port = browsers.free_port()
            environment = dict(os.environ, DISPLAY=self.display, HOME=self.downloads,
                               XDG_CACHE_HOME=os.path.join(self.profile, "cache"),
                               XDG_DATA_HOME=os.path.join(self.profile, "data"),
                               XDG_CONFIG_HOME=os.path.join(self.profile, "config"),
                               WEBKIT_DISABLE_COMPOSITING_MODE="1")
            self.process = subprocess.Popen(
                [browsers.executable("WebKitWebDriver"), f"--port={port}"],
                stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, env=environment)
            self.driver = self.connection = Driver(port)

            def listening():
                with contextlib.suppress(OSError, WebDriverError, ValueError):
                    return self.driver.call("GET", "/status", timeout=1)["ready"]
                return None

            self.wait_started(listening, "a ready /status")
            answer = self.driver.call("POST", "/session", {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": mini_browser(),
                                             "args": ["--automation"]}}}}, timeout=browsers.START)
            self.driver.session = answer["sessionId"]
            capabilities = answer["capabilities"]
            self.start_seconds = time.monotonic() - started
            self.version = (f"WebKitGTK {capabilities.get('browserVersion', '?')} "
                            f"({capabilities.get('browserName', 'MiniBrowser')})")
            self.blank = self.current = self.driver.call("GET", "window")
            # What MiniBrowser's window adds around the view, learnt at each change of its size.
            self.frame = (0, 0)
        except BaseException:
            self.kill()
            raise

    def open(self, url, preload=None, viewport=(1000, 1300)):
        return WebKitPage(self, url, preload, viewport)

    def quit(self):
        self.driver.call("DELETE", f"/session/{self.driver.session}")

    def _end_xvfb(self):
        if self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()

    def kill(self):
        if self.process is not self.xvfb:
            self.process.kill()
            self.process.wait()
        self._end_xvfb()
        self.log.close()

    def close(self):
        # The driver ends MiniBrowser with the session; the driver and Xvfb are ended here.
        with contextlib.suppress(Exception):
            self.quit()
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self._end_xvfb()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


class WebKitPage(browsers.Page):
    """A window of its own on `url`, in a view of `viewport` (width, height); `preload` runs once
    the page has loaded."""

    def __init__(self, browser, url, preload, viewport):
        self.browser = browser
        self.driver = browser.driver
        # The session's first window stays open on about:blank: the session ends with its last.
        self.window = self.driver.call("POST", "window/new", {"type": "window"})["handle"]
        self.call("POST", "url", {"url": url})
        self.set_viewport(*viewport)
        if preload is not None:
            self.run_script(preload)

    def call(self, method, path, body=None):
        # Classic WebDriver has one current window a session: each page makes its own current
        # before it asks.
        if self.browser.current != self.window:
            self.driver.call("POST", "window", {"handle": self.window})
            self.browser.current = self.window
        return self.driver.call(method, path, body)

    def evaluate(self, expression):
        # The value through JSON, as the other drivers give it; an exception as a failure.
        answer = self.call("POST", "execute/async", {"args": [], "script": """
            const done = arguments[arguments.length - 1];
            Promise.resolve().then(() => (%s))
                .then((value) => done({value: JSON.stringify(value ?? null)}),
                      (error) => done({thrown: String(error && error.stack || error)}));
        """ % expression})
        if "thrown" in answer:
            raise AssertionError(f"{expression[:200]}: {answer['thrown']}")
        return json.loads(answer["value"])

    def run_script(self, source):
        # The script itself as the body of the driver's function: the page's Content Security
        # Policy lets no script element in, and the driver's own script is not held to it. Its
        # top-level names so stay in that function; what the tests run sets what it shares on
        # window.
        self.call("POST", "execute/sync", {"args": [], "script": source + "\n;return null;"})

    def _element(self, selector):
        found = self.call("POST", "element", {"using": "css selector", "value": selector})
        return next(iter(found.values()))

    def _send_files(self, element, paths):
        try:
            self.call("POST", f"element/{element}/value", {"text": "\n".join(paths)})
        except WebDriverError as error:
            if all(os.path.exists(path) for path in paths):
                raise
            raise browsers.Unsupported(f"WebDriver classic's element send keys takes no missing "
                                       f"file ({error})") from None

    def set_files(self, paths):
        self._send_files(self._element("#save"), paths)

    def drop_files(self, paths):
        self.drop_in_page(paths, "WebDriver classic")

    def click(self, selector):
        self.evaluate("document.querySelector(%s).scrollIntoView({block: 'center'})"
                      % browsers.quoted(selector))
        element = self._element(selector)
        self.call("POST", "actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "x": 0, "y": 0,
                 "origin": {"element-6066-11e4-a52e-4f735466cecf": element}},
                {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
        self.call("DELETE", "actions")

    def press(self, key):
        value = KEYS[key]
        self.call("POST", "actions", {"actions": [{
            "type": "key", "id": "keyboard", "actions": [
                {"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]}]})
        self.call("DELETE", "actions")

    def choose_files(self, open_chooser, paths):
        # WebKit's automation cancels any file chooser that its own element send keys did not
        # open, and classic WebDriver has no event to answer one with.
        raise browsers.Unsupported("WebDriver classic cannot answer a file chooser that the "
                                   "keyboard opens (WebKit's automation cancels it)")

    def download(self, start=None):
        folder = self.browser.downloads
        before = set(os.listdir(folder))
        (start or (lambda: self.click("#download")))()
        # MiniBrowser makes the file under the name offered, empty, then writes it in pieces of up
        # to 4 MiB, opening it for each (a 16 MiB save takes under 0.1 s here), and nothing tells
        # when it is done: a download is taken as whole once it has bytes, no process holds it
        # open, and its length and time have stood still for SETTLED seconds.
        started, since, last = time.monotonic(), None, None
        while True:
            new = sorted(set(os.listdir(folder)) - before)
            if new:
                path = os.path.join(folder, new[0])
                status = os.stat(path)
                now = (status.st_size, status.st_mtime_ns)
                if now != last or not status.st_size or held_open(path):
                    since, last = time.monotonic(), now
                elif time.monotonic() - since >= SETTLED:
                    with open(path, "rb") as f:
                        data = f.read()
                    os.remove(path)
                    return new[0], data
            if time.monotonic() - started > browsers.WAIT:
                raise Waited(f"waited {browsers.WAIT:g} s for a whole download in MiniBrowser's "
                             f"HOME; it holds {sorted(os.listdir(folder))}")
            time.sleep(0.01)

    def set_viewport(self, width, height):
        # WebDriver sets a window's outer size, and the view inside its frame follows a moment
        # later. So the size asked for is the view plus the frame measured last time, and where
        # the view settles at another size (the same on three looks in a row), the size is asked
        # again, put right by the difference.
        target = [width, height]
        frame = self.browser.frame
        asked = [width + frame[0], height + frame[1]]
        self.call("POST", "window/rect", {"width": asked[0], "height": asked[1]})
        started, looks, last = time.monotonic(), 0, None
        while True:
            inner = self.evaluate("[window.innerWidth, window.innerHeight]")
            if inner == target:
                self.browser.frame = (asked[0] - width, asked[1] - height)
                return
            looks = looks + 1 if inner == last else 1
            last = inner
            if looks >= 3:
                asked = [asked[0] + width - inner[0], asked[1] + height - inner[1]]
                self.call("POST", "window/rect", {"width": asked[0], "height": asked[1]})
                looks, last = 0, None
            if time.monotonic() - started > browsers.WAIT:
                raise Waited(f"waited {browsers.WAIT:g} s for MiniBrowser's view to be "
                             f"{width}x{height}; it stays {inner}")
            time.sleep(0.02)

    def requests(self):
        return self.evaluate("[location.href].concat(performance.getEntriesByType('resource')"
                             ".map((e) => e.name))")

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("GET", "screenshot")))

    def close(self):
        self.call("DELETE", "window")
        # A new window is opened from the current one, which must be open.
        self.driver.call("POST", "window", {"handle": self.browser.blank})
        self.browser.current = self.browser.blank
