#!/usr/bin/env python3
"""The web page in a real browser: Debian's chromium, headless, driven over the DevTools protocol.

    test_web.py SITE --linux TARNWICK [--artefacts DIR]

SITE is the built site (build-web/site), TARNWICK the Linux build of the tool (or TARNWICK_LINUX).
Each case picks a save through the page's file input and compares what the page shows and offers
with the Linux build's run on the same bytes: the screen with its output as an 80-column UTF-8
terminal shows it, the exit status, and the downloaded bytes with its save (no download when the
save is unchanged). Python's standard library only.
"""
import argparse
import base64
import contextlib
import hashlib
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from test_save import make_save, patched  # noqa: E402  (the project's one save builder)

ARGS = None
LIMIT = 16 * 1024 * 1024
COLUMNS = 80

# ----------------------------------------------------------------------------------------------
# What a run should give


class Outcome:
    def __init__(self, output, status, save):
        self.output = output  # the console bytes
        self.status = status  # the exit status
        self.save = save  # the save's bytes after the run


def run_linux(binary, data):
    """Runs the Linux build in a fresh folder holding `data` as civil0.sve, with standard input
    and output redirected (so there is no prompt and the cursor move writes nothing) and no
    controlling terminal (so the width is the tool's 80 columns, whatever terminal runs the test)."""
    with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryFile() as out:
        save = os.path.join(folder, "civil0.sve")
        with open(save, "wb") as f:
            f.write(data)
        proc = subprocess.run([binary], cwd=folder, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.PIPE, timeout=30, check=False,
                              start_new_session=True)
        if proc.stderr:
            raise AssertionError(f"the Linux build wrote to standard error: {proc.stderr!r}")
        out.seek(0)
        with open(save, "rb") as f:
            return Outcome(out.read(), proc.returncode, f.read())


def expected_run(data):
    return run_linux(ARGS.linux, data)


# Code page 437 glyphs of bytes 0 to 31 (byte 0 shows as a blank) and 127; Python's own cp437 codec
# maps these to control characters, but agrees with the screen's glyphs from 128 to 255.
LOW_GLYPHS = (" \u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A"
              "\u266B\u263C\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192"
              "\u2190\u221F\u2194\u25B2\u25BC")


def glyph(byte):
    if byte < 32:
        return LOW_GLYPHS[byte]
    if byte == 127:
        return "\u2302"
    return bytes([byte]).decode("cp437")


def terminal_text(output):
    """The console bytes as an 80-column terminal shows them: CR LF ends a row, a longer row runs
    on into the next one, every byte outside 32 to 126 is its code page 437 glyph."""
    rows = []
    for line in output.split(b"\r\n"):
        text = "".join(glyph(b) for b in line)
        rows.extend(text[i:i + COLUMNS] for i in range(0, max(len(text), 1), COLUMNS))
    return "\n".join(rows)


# ----------------------------------------------------------------------------------------------
# Made-up saves


def names(people, leader):
    return make_save(people=bytes(people), leader=bytes(leader))


def case(name, data, status=0, shows=None, after=None, file_name="civil0.sve"):
    """One row: the bytes picked under `file_name`, and as a check on both builds the exit status,
    a piece of text the screen holds and the save after the run (None: unchanged)."""
    return name, file_name, data, status, shows, data if after is None else after


ONCE = patched(make_save())

# Every case expects what the Linux build gives for its bytes, and that this agrees with the row.
CASES = [
    case("patch", make_save(), shows="Leader >   Orla Brandt", after=ONCE),
    case("patch under a capital name", make_save(), after=ONCE, file_name="CIVIL0.SVE"),
    case("patch under another name", make_save(), after=ONCE, file_name="my game.sve"),
    case("a patched save patched again", ONCE),
    case("year refused", make_save(year=-3979), shows="Year not 3980 BCE"),
    case("unit refused", make_save(kind=5), shows="Unit not a settler"),
    case("slot 14", make_save(slot=14), after=patched(make_save(slot=14), 14)),
    case("slot 15", make_save(slot=15), 255,
         "Bad record number in line 901 of module TARNWICK at address "),
    case("slot -2", make_save(slot=-2), 255,
         "Bad record number in line 295 of module TARNWICK at address "),
    case("short save lengthened", make_save(size=9930), after=patched(make_save(size=9930))),
    case("save ending inside unit 1", make_save(size=9935),
         after=patched(make_save(size=9935))),
    case("empty file", b"", shows="Year   >      0 AD "),
] + [
    case(f"names of bytes {title}", data, after=patched(data)) for title, data in [
        ("1 to 26", names(range(1, 13), range(13, 27))),
        ("27 to 31, 127 to 135, and 27, 13 and 10 between letters",
         names([27, 28, 29, 30, 31, 127, 128, 129, 130, 131, 132, 133],
               [134, 135, 65, 27, 66, 13, 67, 10, 68])),
    ] + [
        (f"{first} to {first + 25}", names(range(first, first + 12), range(first + 12, first + 26)))
        for first in range(136, 240, 26)
    ] + [
        ("240 to 255", names(range(240, 252), range(252, 256))),
    ]
]

# ----------------------------------------------------------------------------------------------
# A small websocket client (RFC 6455), enough for the DevTools protocol


class WebSocket:
    GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=60)
        key = base64.b64encode(os.urandom(16))
        self.sock.sendall(b"GET " + parts.path.encode() + b" HTTP/1.1\r\nHost: " +
                          parts.netloc.encode() + b"\r\nUpgrade: websocket\r\n"
                          b"Connection: Upgrade\r\nSec-WebSocket-Key: " + key +
                          b"\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        accept = base64.b64encode(hashlib.sha1(key + self.GUID).digest())
        if not head.startswith(b"HTTP/1.1 101") or accept not in head:
            raise ConnectionError(f"websocket handshake refused: {head!r}")

    def _fill(self):
        chunk = self.sock.recv(1 << 16)
        if not chunk:
            raise ConnectionError("the browser closed the connection")
        self.buffer += chunk

    def _take(self, count):
        while len(self.buffer) < count:
            self._fill()
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def _frame(self, opcode, payload):
        size = len(payload)
        if size < 126:
            header = struct.pack("!BB", 0x80 | opcode, 0x80 | size)
        elif size < 1 << 16:
            header = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, size)
        else:
            header = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, size)
        mask = os.urandom(4)
        key = int.from_bytes((mask * (size // 4 + 1))[:size], "big")
        masked = (int.from_bytes(payload, "big") ^ key).to_bytes(size, "big")
        self.sock.sendall(header + mask + masked)

    def send(self, text):
        self._frame(0x1, text.encode())

    def receive(self):
        message = b""
        while True:
            first, second = self._take(2)
            size = second & 0x7F
            if size == 126:
                size = struct.unpack("!H", self._take(2))[0]
            elif size == 127:
                size = struct.unpack("!Q", self._take(8))[0]
            payload = self._take(size)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("the browser closed the websocket")
            if opcode == 0x9:
                self._frame(0xA, payload)
                continue
            if opcode in (0x0, 0x1, 0x2):
                message += payload
                if first & 0x80:
                    return message.decode()

    def close(self):
        with contextlib.suppress(OSError):
            self._frame(0x8, b"")
        self.sock.close()


class DevTools:
    """One connection to the browser; commands go to the browser or to an attached page."""

    def __init__(self, url):
        self.socket = WebSocket(url)
        self.next_id = 0
        self.events = []

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self.socket.send(json.dumps(message))
        while True:
            reply = json.loads(self.socket.receive())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]
            if "method" in reply:
                self.events.append(reply)

    def wait_event(self, test, timeout=10.0, since=0):
        """The first event from the `since`th on that passes `test`, waiting for more as needed."""
        deadline = time.monotonic() + timeout
        seen = since
        while True:
            for event in self.events[seen:]:
                if test(event):
                    return event
            seen = len(self.events)
            if time.monotonic() > deadline:
                raise TimeoutError("no such event from the browser")
            self.socket.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                reply = json.loads(self.socket.receive())
            except socket.timeout:
                continue
            finally:
                self.socket.sock.settimeout(60)
            if "method" in reply:
                self.events.append(reply)


# ----------------------------------------------------------------------------------------------
# The browser, the server and one page


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Browser:
    def __init__(self, downloads):
        self.profile = tempfile.mkdtemp(prefix="tarnwick-chromium-")
        self.log = open(os.path.join(self.profile, "chromium.log"), "wb")
        flags = ["--headless=new", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={self.profile}", "--remote-debugging-port=0"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # chromium's sandbox refuses to run as root
        started = time.monotonic()
        self.process = subprocess.Popen([shutil.which("chromium") or "chromium", *flags,
                                         "about:blank"], stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log)
        active = os.path.join(self.profile, "DevToolsActivePort")
        while True:
            with contextlib.suppress(FileNotFoundError):
                with open(active, encoding="ascii") as f:
                    lines = f.read().split("\n")
                if len(lines) >= 2 and lines[1]:
                    break
            if self.process.poll() is not None or time.monotonic() - started > 30:
                raise RuntimeError("chromium did not start; see " + self.log.name)
            time.sleep(0.01)
        self.tools = DevTools(f"ws://127.0.0.1:{lines[0]}{lines[1]}")
        self.start_seconds = time.monotonic() - started
        self.downloads = downloads
        self.tools.call("Browser.setDownloadBehavior", behavior="allowAndName",
                        downloadPath=downloads, eventsEnabled=True)

    def close(self):
        with contextlib.suppress(Exception):
            self.tools.call("Browser.close")
        self.tools.socket.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


class Page:
    """A fresh tab on `url`, with its network requests recorded."""

    def __init__(self, browser, url):
        self.browser = browser
        self.tools = browser.tools
        target = self.tools.call("Target.createTarget", url="about:blank")["targetId"]
        self.target = target
        self.session = self.tools.call("Target.attachToTarget", targetId=target,
                                       flatten=True)["sessionId"]
        self.call("Network.enable")
        self.call("Page.enable")
        self.call("DOM.enable")
        self.call("Runtime.enable")
        self.call("Emulation.setDeviceMetricsOverride", width=1000, height=1300,
                  deviceScaleFactor=1, mobile=False)
        self.call("Page.navigate", url=url)
        self.tools.wait_event(lambda e: e.get("sessionId") == self.session and
                              e["method"] == "Page.loadEventFired")

    def call(self, method, **params):
        return self.tools.call(method, session=self.session, **params)

    def evaluate(self, expression, await_promise=False):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=await_promise)
        if "exceptionDetails" in result:
            raise AssertionError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def requests(self):
        return [e["params"]["request"]["url"] for e in self.tools.events
                if e.get("sessionId") == self.session and
                e["method"] == "Network.requestWillBeSent"]

    def state(self):
        return self.evaluate("""(() => {
            const s = document.getElementById('screen');
            const d = document.getElementById('download');
            const n = document.getElementById('note');
            return {run: Number(s.dataset.run || 0), exit: s.dataset.exit ?? null, error: s.dataset.error ?? null,
                    screen: s.textContent, note: n.hidden ? null : n.textContent,
                    download: d ? d.getAttribute('download') : null};
        })()""")

    def pick(self, paths, timeout=20.0):
        """Sets the picker to `paths` and waits for the run it starts to end."""
        before = self.state()["run"]
        node = self.call("DOM.querySelector", selector="#save",
                         nodeId=self.call("DOM.getDocument")["root"]["nodeId"])["nodeId"]
        started = time.monotonic()
        self.call("DOM.setFileInputFiles", files=list(paths), nodeId=node)
        return self.wait_run(before, started, timeout)

    def wait_run(self, before, started, timeout):
        while True:
            state = self.state()
            if state["run"] > before and (state["exit"] is not None or state["error"] is not None):
                state["seconds"] = time.monotonic() - started
                return state
            if time.monotonic() - started > timeout:
                raise AssertionError(f"the run did not end: {state}")
            time.sleep(0.01)

    def drop(self, paths, timeout=20.0):
        """Drops `paths` on the page, as a file manager does, and waits for the run to end."""
        before = self.state()["run"]
        data = {"items": [], "files": list(paths), "dragOperationsMask": 1}
        started = time.monotonic()
        for kind in ("dragEnter", "dragOver", "drop"):
            self.call("Input.dispatchDragEvent", type=kind, x=500, y=40, data=data)
        return self.wait_run(before, started, timeout)

    def download(self):
        """Clicks the download link, as a user does (the browser holds back downloads that no user
        started), and gives the name the page offered and the bytes saved."""
        count = len(self.tools.events)
        x, y = self.evaluate("""(() => {
            const link = document.getElementById('download');
            link.scrollIntoView({block: 'center'});
            const box = link.getBoundingClientRect();
            return [box.left + box.width / 2, box.top + box.height / 2];
        })()""")
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                      clickCount=1)
        begin = self.tools.wait_event(lambda e: e["method"] == "Browser.downloadWillBegin",
                                      since=count)
        guid = begin["params"]["guid"]
        done = self.tools.wait_event(lambda e: e["method"] == "Browser.downloadProgress" and
                                     e["params"]["guid"] == guid and
                                     e["params"]["state"] in ("completed", "canceled"),
                                     since=count)
        if done["params"]["state"] != "completed":
            raise AssertionError("the download was cancelled")
        path = os.path.join(self.browser.downloads, guid)
        with open(path, "rb") as f:
            data = f.read()
        os.remove(path)
        return begin["params"]["suggestedFilename"], data

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("Page.captureScreenshot", format="png")["data"]))

    def close(self):
        self.tools.call("Target.closeTarget", targetId=self.target)


class Server:
    """python3 -m http.server on a free loopback port, serving the site."""

    def __init__(self, site):
        self.port = free_port()
        self.process = subprocess.Popen(
            [sys.executable, "-m", "http.server", str(self.port), "--bind", "127.0.0.1",
             "--directory", site], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", self.port)):
                break
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("http.server did not start")
            time.sleep(0.02)
        self.origin = f"http://127.0.0.1:{self.port}"

    def close(self):
        self.process.terminate()
        self.process.wait()


# ----------------------------------------------------------------------------------------------
# The tests


class WebPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tarnwick-web-")
        cls.downloads = os.path.join(cls.work, "downloads")
        os.mkdir(cls.downloads)
        cls.server = Server(ARGS.site)
        cls.browser = Browser(cls.downloads)
        print(f"\nchromium started in {cls.browser.start_seconds:.2f} s", file=sys.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.server.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.pages = []

    def tearDown(self):
        for page in self.pages:
            page.close()

    def open(self, url):
        page = Page(self.browser, url)
        self.pages.append(page)
        return page

    def save_file(self, name, data, folder=None):
        folder = folder or tempfile.mkdtemp(dir=self.work)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assert_run(self, page, name, data):
        """Picks `data` under `name` and checks the page against the expected run."""
        expected = expected_run(data)
        state = page.pick([self.save_file(name, data)])
        self.assertIsNone(state["error"])
        self.assertEqual(state["screen"], terminal_text(expected.output))
        self.assertEqual(state["exit"], str(expected.status))
        if name.lower() == "civil0.sve":
            self.assertIsNone(state["note"])
        else:
            self.assertIn(name, state["note"])
        if expected.save == data:
            self.assertIsNone(state["download"], "a download offered for an unchanged save")
        else:
            self.assertEqual(state["download"], name)
            offered, saved = page.download()
            self.assertEqual(offered, name)
            self.assertEqual(saved, expected.save)
        return state

    def assert_same_origin(self, page, allowed):
        leaving = [url for url in page.requests()
                   if not url.startswith(allowed) and not url.startswith(("data:", "blob:"))]
        self.assertEqual(leaving, [], "requests that leave the page's own origin")
        self.assertTrue(page.requests(), "no request was recorded at all")

    def test_cases(self):
        # A tab of its own for each case: chromium holds back a tab's downloads after ten.
        times = []
        for name, file_name, data, status, shows, after in CASES:
            with self.subTest(name):
                linux = expected_run(data)
                self.assertEqual((linux.status, linux.save), (status, after),
                                 "the Linux build disagrees with the table")
                page = self.open(self.server.origin + "/index.html")
                state = self.assert_run(page, file_name, data)
                times.append(state["seconds"])
                if shows is not None:
                    self.assertIn(shows, state["screen"])
                self.assert_same_origin(page, self.server.origin + "/")
        self.assertEqual(len(times), len(CASES))
        print(f"one case in the page: median {sorted(times)[len(times) // 2] * 1000:.0f} ms, "
              f"slowest {max(times) * 1000:.0f} ms", file=sys.stderr)

    def test_module_bytes_match_linux(self):
        # The module itself, in the page's own script context: its console bytes are the Linux
        # build's standard output byte for byte (line ends included, which the screen cannot
        # tell apart), and what it reports of the file is what the Linux build left.
        page = self.open(self.server.origin + "/index.html")
        times = []
        for name, _, data, _, _, _ in CASES:
            with self.subTest(name):
                linux = expected_run(data)
                got = page.evaluate("""(async (data) => {
                    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
                    const module = Uint8Array.from(atob(TARNWICK_MODULE), (c) => c.charCodeAt(0));
                    const {instance} = await WebAssembly.instantiate(module, {});
                    const tool = instance.exports;
                    new Uint8Array(tool.memory.buffer, tool.tarnwick_input(), bytes.length).set(bytes);
                    const started = performance.now();
                    const status = tool.tarnwick_run(bytes.length);
                    const ms = performance.now() - started;
                    const text = (view) => btoa(Array.from(view, (b) => String.fromCharCode(b)).join(""));
                    const memory = tool.memory.buffer;
                    return {status, ms, changed: tool.tarnwick_changed(),
                            output: text(new Uint8Array(memory, tool.tarnwick_output(), tool.tarnwick_output_length())),
                            save: text(new Uint8Array(memory, tool.tarnwick_input(), tool.tarnwick_length())),
                            imports: WebAssembly.Module.imports(new WebAssembly.Module(module)).length};
                })(%s)""" % json.dumps(base64.b64encode(data).decode()), await_promise=True)
                self.assertEqual(base64.b64decode(got["output"]), linux.output)
                self.assertEqual(got["status"], linux.status)
                self.assertEqual(base64.b64decode(got["save"]), linux.save)
                self.assertEqual(got["changed"], int(linux.save != data))
                self.assertEqual(got["imports"], 0)
                times.append(got["ms"])
        print(f"the module's run alone: median {sorted(times)[len(times) // 2]:.2f} ms, "
              f"slowest {max(times):.2f} ms", file=sys.stderr)

    def test_patch_shows_the_changed_units(self):
        page = self.open(self.server.origin + "/index.html")
        self.assert_run(page, "civil0.sve", make_save())
        units = page.evaluate("document.getElementById('units').textContent")
        marked = page.evaluate("Array.from(document.querySelectorAll('#units mark'),"
                               " m => m.textContent)")
        self.assertIn("unit 0 at byte offset 9920", units)
        self.assertIn("unit 1 at byte offset 9932", units)
        before = make_save()
        after = expected_run(before).save
        # Each unit's row before, then after, each byte marked that differs between them.
        expected = []
        for unit in (9920, 9932):
            for row, other in ((before, after), (after, before)):
                expected += [f"{row[i]:02X}" for i in range(unit, unit + 12) if row[i] != other[i]]
            self.assertIn(" ".join(f"{b:02X}" for b in before[unit:unit + 12]), units)
        self.assertEqual(marked, expected)
        self.assertGreaterEqual(len(marked), 4)
        folder = ARGS.artefacts
        os.makedirs(folder, exist_ok=True)
        page.screenshot(os.path.join(folder, "web-patch.png"))

    def test_second_pick_starts_afresh(self):
        page = self.open(self.server.origin + "/index.html")
        first = self.assert_run(page, "my game.sve", make_save())
        second = self.assert_run(page, "civil0.sve", make_save(year=1))
        self.assertEqual(second["run"], first["run"] + 1)
        changes = page.evaluate("[document.getElementById('changes').hidden,"
                                " document.getElementById('units').textContent]")
        self.assertEqual(changes, [True, ""])
        # The same file picked twice runs twice.
        third = self.assert_run(page, "civil0.sve", make_save(year=1))
        self.assertEqual(third["run"], second["run"] + 1)
        # A file dropped anywhere on the page runs as a picked one does.
        data = make_save(leader=b"Dropped")
        state = page.drop([self.save_file("civil0.sve", data)])
        self.assertEqual(state["screen"], terminal_text(expected_run(data).output))
        self.assertEqual(state["run"], third["run"] + 1)

    def test_bad_input(self):
        page = self.open(self.server.origin + "/index.html")
        big = os.path.join(self.work, "civil0.sve")
        with open(big, "wb") as f:
            f.truncate(LIMIT + 1)
        two = [self.save_file("civil0.sve", make_save()), self.save_file("b.sve", make_save())]
        folder = tempfile.mkdtemp(dir=self.work)
        gone = os.path.join(self.work, "moved away", "civil0.sve")  # a file gone since picked
        for name, give, paths, sentence in [
            ("two files dropped", page.drop, two, "2 files were given"),
            ("a folder dropped", page.drop, [folder], "is a folder"),
            ("a folder picked", page.pick, [folder], "could not be read"),
            ("a missing file dropped", page.drop, [gone], "could not be read"),
            ("a missing file picked", page.pick, [gone], "could not be read"),
            ("over 16 MiB picked", page.pick, [big], "larger than 16 MiB"),
            ("over 16 MiB dropped", page.drop, [big], "larger than 16 MiB"),
        ]:
            with self.subTest(name):
                state = give(paths)
                self.assertIsNotNone(state["error"])
                self.assertIn(sentence, state["error"])
                self.assertEqual(state["screen"], state["error"])
                self.assertIsNone(state["exit"])
                self.assertIsNone(state["download"])
        # A good pick after bad input runs normally.
        self.assert_run(page, "civil0.sve", make_save())

    def test_largest_save(self):
        page = self.open(self.server.origin + "/index.html")
        state = self.assert_run(page, "civil0.sve", make_save(size=LIMIT))
        print(f"a 16 MiB save in the page: {state['seconds'] * 1000:.0f} ms", file=sys.stderr)

    def test_opened_as_a_file(self):
        site = os.path.abspath(ARGS.site)
        page = self.open("file://" + site + "/index.html")
        self.assert_run(page, "civil0.sve", make_save())
        self.assert_same_origin(page, "file://" + site + "/")


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("site")
    parser.add_argument("--linux", default=os.environ.get("TARNWICK_LINUX"))
    parser.add_argument("--artefacts", default=None)
    ARGS, rest = parser.parse_known_args()
    if not ARGS.linux:
        parser.error("the Linux build to compare with is needed: --linux or TARNWICK_LINUX")
    if ARGS.artefacts is None:
        ARGS.artefacts = os.path.join(os.path.dirname(os.path.abspath(ARGS.site)), "artefacts")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
