#!/usr/bin/env python3
"""The web page in real browsers: Debian's chromium, firefox-esr and WebKitGTK, one suite for all.

    test_web.py SITE --linux TARNWICK [--browser NAME]... [--axe AXE.JS | --axe-missing WHY]
                [--artefacts DIR]

SITE is the built site (build-web/site), TARNWICK the Linux build of the tool (or TARNWICK_LINUX).
Each case picks a save through the page's file input and compares what the page shows and offers
with the Linux build's run on the same bytes: the screen with its output as an 80-column UTF-8
terminal shows it, the exit status, and the downloaded bytes with its save (no download when the
save is unchanged). AXE.JS is axe-core's axe.min.js, which checks every state of the page for
accessibility; scripts/test-web fetches it. Chromium runs over the DevTools protocol
(chromium.py), Firefox over WebDriver BiDi (firefox.py) and WebKit, Safari's engine, over classic
WebDriver (webkit.py), all behind the page interface of browsers.py; an engine that is not
installed is reported as skipped, and fails the run under CI=true. The last lines list every skip
with its reason. The site's files themselves (its size, the sample's compression) are checked
without a browser. Python's standard library only.
"""
import argparse
import base64
import contextlib
import gzip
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from test_save import make_save, patched, unit_offset  # noqa: E402  (the project's one save builder)
import browsers  # noqa: E402
from chromium import Chromium  # noqa: E402
from firefox import Firefox  # noqa: E402
from webkit import WebKit  # noqa: E402

ENGINES = {engine.name: engine for engine in (Chromium, Firefox, WebKit)}

ARGS = None
SAMPLE = os.path.join(HERE, "..", "..", "examples", "civil0.sve")
LIMIT = 16 * 1024 * 1024
COLUMNS = 80
# The whole site, every file of it, stays under this: it was under 40 KB before the sample save
# came into it, and 44 KB of base64 for a save that gzip makes 600 bytes is no size to ship.
SITE_LIMIT = 64 * 1024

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
    controlling terminal (so the width is the tool's 80 columns, whatever terminal runs the test).
    Standard output is a pipe, not a file: the tool keeps its text out of a regular file that it
    cannot tell apart from the save (an empty one, for an empty save), and the page's console is
    no file at all."""
    with tempfile.TemporaryDirectory() as folder:
        save = os.path.join(folder, "civil0.sve")
        with open(save, "wb") as f:
            f.write(data)
        try:
            proc = subprocess.run([binary], cwd=folder, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=browsers.WAIT, check=False,
                                  start_new_session=True)
        except subprocess.TimeoutExpired:
            raise browsers.Waited(f"waited {browsers.WAIT:g} s for the Linux build {binary} to "
                                  f"end on a save of {len(data)} bytes") from None
        if proc.stderr:
            raise AssertionError(f"the Linux build wrote to standard error: {proc.stderr!r}")
        with open(save, "rb") as f:
            return Outcome(proc.stdout, proc.returncode, f.read())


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

# A save that ends inside the units that the patch writes. The builder lengthens a save to hold
# units 0 and 1 whatever size it is asked for, so these are cut after it: 9930 bytes end inside
# unit 0 (9920 to 9931), 9935 inside unit 1 (9932 to 9943); the patch lengthens both to 9944.
ENDS_IN_UNIT_0, ENDS_IN_UNIT_1 = make_save()[:9930], make_save()[:9935]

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
    case("short save lengthened", ENDS_IN_UNIT_0, after=patched(ENDS_IN_UNIT_0)),
    case("save ending inside unit 1", ENDS_IN_UNIT_1, after=patched(ENDS_IN_UNIT_1)),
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

# What the page decides on its own: whether a run changed the file, from the bytes it gave the
# module and those it got back. A stand-in for the module replays each row's writes and cuts on
# the file in its memory as the web file system does them (a write past the end fills the gap
# with zeros, a cut leaves the bytes past the new end in the buffer), so that a change put back,
# or hidden past the file's end, is seen as the page sees it.


def write(offset, *values):
    return ["write", offset, list(values)]


def cut(length):
    return ["cut", length]


GIVEN = bytes([1, 2, 3, 4])
PATCHED, UNCHANGED, FAILED_AFTER_A_CHANGE = (
    "The save was patched", "The tool changed nothing",
    "The run ended with a failure (exit status 255) after it had changed the save")


def grew(before, after):
    return f"The file grew from {before} to {after} bytes (the added bytes are 0 where not shown)."


def elsewhere(*offsets):
    return f"Bytes changed elsewhere, at offsets {', '.join(map(str, offsets))}."


# The stand-in names a unit table far past GIVEN's end (at 14528), so every byte that changes in
# GIVEN is one "elsewhere".
GIVEN_TABLE = 14528
# name, what the run does to GIVEN, its exit status, the file after it (None: unchanged), the
# outcome the page tells, the sentences under the units (a change of length, bytes changed
# outside them)
DECISIONS = [
    ("nothing written", [], 0, None, UNCHANGED, []),
    ("the same bytes again", [write(1, 2, 3)], 0, None, UNCHANGED, []),
    ("a byte changed", [write(3, 5)], 0, [1, 2, 3, 5], PATCHED, [elsewhere(3)]),
    ("a byte changed and put back", [write(0, 9, 9), write(0, 1, 2)], 0, None, UNCHANGED, []),
    ("lengthened", [write(4, 0)], 0, [1, 2, 3, 4, 0], PATCHED, [grew(4, 5)]),
    ("lengthened and cut back", [write(2, 7, 7, 7, 7), cut(4), write(2, 3, 4)], 0, None,
     UNCHANGED, []),
    ("cut short", [cut(2)], 0, [1, 2], PATCHED,
     ["The file was cut from 4 to 2 bytes.", elsewhere(2, 3)]),
    ("cut short and written back as it was", [cut(1), write(1, 2, 3, 4)], 0, None, UNCHANGED,
     []),
    ("cut short and lengthened with zeros", [cut(1), cut(4)], 0, [1, 0, 0, 0], PATCHED,
     [elsewhere(1, 2, 3)]),
    ("a failure that put the file back", [write(0, 9), write(0, 1)], 255, None,
     "The run ended with a failure (exit status 255): the save was left as it was", []),
    ("a failure after a change", [write(0, 9)], 255, [9, 2, 3, 4], FAILED_AFTER_A_CHANGE,
     [elsewhere(0)]),
]

# What the download link says.
LINK_TEXT = "document.getElementById('download').textContent"

# The sentences under the units in "What changed", each in a paragraph of its own.
NOTES = "Array.from(document.querySelectorAll('#units p'), (p) => p.textContent)"

STAND_IN = """(() => {
    const acts = %s, status = %d, table = %d;
    const memory = {buffer: new ArrayBuffer(1 << 16)};
    const OUTPUT = 1 << 15;
    const text = new TextEncoder().encode("stand-in\\r\\n");
    let length = 0;
    const exports = {
        memory,
        tarnwick_input: () => 0,
        tarnwick_capacity: () => OUTPUT,
        tarnwick_run(given) {
            const file = new Uint8Array(memory.buffer, 0, OUTPUT);
            length = given;
            for (const [act, at, values] of acts) {
                file.fill(0, length, Math.max(length, at));
                if (act === "cut") {
                    length = at;
                } else {
                    file.set(values, at);
                    length = Math.max(length, at + values.length);
                }
            }
            new Uint8Array(memory.buffer, OUTPUT).set(text);
            return status;
        },
        tarnwick_length: () => length,
        tarnwick_output: () => OUTPUT,
        tarnwick_output_length: () => text.length,
        tarnwick_unit_table_offset: () => table,
    };
    WebAssembly.instantiate = () => Promise.resolve({exports});
})();"""

# The page's first module instance held back until the test lets it go, so that a second pick
# runs and ends while the first run waits between its read and its instance: the window in which
# a large save, still being read and its module made when a small one is picked, ends last. The
# real module all the same.
HOLD_FIRST = """(() => {
    const instantiate = WebAssembly.instantiate.bind(WebAssembly);
    const held = [];
    let first = true;
    window.tarnwickHeld = () => held.length;
    // Lets the held instance go and resolves once the page has done all it does with it.
    window.tarnwickRelease = async () => {
        for (const [instance, release] of held.splice(0)) {
            release(await instance);
        }
        await new Promise((resolve) => setTimeout(resolve, 0));
    };
    WebAssembly.instantiate = (...args) => {
        const instance = instantiate(...args);
        if (!first) {
            return instance;
        }
        first = false;
        return new Promise((release) => held.push([instance, release]));
    };
})();"""

# The bytes that the page hands the tool at each run, as base64, recorded in the real module's
# tarnwick_run before it runs.
RECORD_GIVEN = """(() => {
    const instantiate = WebAssembly.instantiate.bind(WebAssembly);
    window.tarnwickGiven = [];
    WebAssembly.instantiate = (...args) => instantiate(...args).then((instance) => {
        const tool = instance.exports;
        return {exports: Object.assign({}, tool, {
            tarnwick_run(length) {
                const given = new Uint8Array(tool.memory.buffer, tool.tarnwick_input(), length);
                const text = Array.from(given, (b) => String.fromCharCode(b)).join("");
                window.tarnwickGiven.push(btoa(text));
                return tool.tarnwick_run(length);
            },
        })};
    });
})();"""

# ----------------------------------------------------------------------------------------------
# Accessibility

# axe-core's rules for WCAG 2.2 at levels A and AA, and its best practices.
AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa", "best-practice"]
WIDE, NARROW = 1200, 360
# A phone's view, for what must be seen before any scrolling.
PHONE = (360, 640)

# Where the picker (its label is the visible button, the input a 1 px square by it), the sample
# button and the paragraph on "Press any key" are in the view, and whether a click on each of the
# first three would reach it.
FIRST_SIGHT = """(() => {
    const box = (element) => {
        const b = element.getBoundingClientRect();
        return {left: b.left, top: b.top, right: b.right, bottom: b.bottom,
                reached: element.contains(document.elementFromPoint((b.left + b.right) / 2,
                                                                    (b.top + b.bottom) / 2))};
    };
    const key = Array.from(document.querySelectorAll('p'))
        .find((p) => p.textContent.includes('Press any key'));
    return {view: [window.innerWidth, window.innerHeight],
            inside: [document.documentElement.clientWidth, document.documentElement.clientHeight],
            scrolled: [window.scrollX, window.scrollY],
            boxes: {picker: box(document.querySelector('label[for=save]')),
                    input: box(document.getElementById('save')),
                    sample: box(document.getElementById('sample'))},
            key: key ? box(key) : null};
})()"""

# The elements whose content is wider than their box, among those a user can see.
SIDEWAYS = """Array.from(document.querySelectorAll('body *'))
    .filter((e) => e.checkVisibility({opacityProperty: true}) && e.clientWidth > 0 &&
                   e.scrollWidth > e.clientWidth)
    .map((e) => e.id || e.localName)"""

# ----------------------------------------------------------------------------------------------
# The server

class Server:
    """python3 -m http.server on a free loopback port, serving the site."""

    def __init__(self, site):
        self.port = browsers.free_port()
        self.process = subprocess.Popen(
            [sys.executable, "-m", "http.server", str(self.port), "--bind", "127.0.0.1",
             "--directory", site], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + browsers.START
        while True:
            with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", self.port)):
                break
            if self.process.poll() is not None:
                raise RuntimeError(f"http.server exited with status {self.process.returncode}")
            if time.monotonic() > deadline:
                self.close()
                raise browsers.Waited(f"waited {browsers.START:g} s for http.server to listen on "
                                      f"127.0.0.1:{self.port}")
            time.sleep(0.02)
        self.origin = f"http://127.0.0.1:{self.port}"

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=browsers.WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# ----------------------------------------------------------------------------------------------
# The tests, once for each engine

# What ran: each engine's name, with its version or why it was skipped.
RAN = {}
# What axe-core checked: its version, and for each engine the states that passed at both widths.
AXE = {"version": None, "states": {}}


class WebPageTest(unittest.TestCase):
    engine = None  # set by each engine's subclass, made in main()

    @classmethod
    def setUpClass(cls):
        missing = cls.engine.missing()
        if missing:
            if os.environ.get("CI") == "true":
                # CI tests the page in every engine it names: one missing there fails the run.
                RAN[cls.engine.name] = "failed: CI=true, and " + missing
                raise AssertionError(f"CI=true, and {cls.engine.name} cannot run: {missing}")
            RAN[cls.engine.name] = "skipped: " + missing
            raise unittest.SkipTest(missing + " (under CI=true this fails)")
        RAN[cls.engine.name] = "failed to start"
        cls.work = tempfile.mkdtemp(prefix="tarnwick-web-")
        cls.downloads = os.path.join(cls.work, "downloads")
        os.mkdir(cls.downloads)
        cls.server = Server(ARGS.site)
        try:
            cls.browser = cls.engine(cls.downloads)
        except BaseException:
            cls.server.close()
            raise
        RAN[cls.engine.name] = "ran " + cls.browser.version
        print(f"\n{cls.browser.version} started in {cls.browser.start_seconds:.2f} s",
              file=sys.stderr)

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

    @contextlib.contextmanager
    def subTest(self, msg=None, **params):
        """A row of a table. Once a wait in a row has run out, the page is taken to hang and the
        test ends there, its later rows not run, so that a hanging page costs the test one wait,
        not one for each row."""
        waited = None
        with super().subTest(msg, **params):
            try:
                yield
            except browsers.Waited as error:
                waited = error
                raise
        if waited is not None:
            raise browsers.Waited(f"the test ended at its row “{msg}”, as a wait there ran out: "
                                  f"{waited}")

    def open(self, url, preload=None, viewport=(1000, 1300)):
        page = self.browser.open(url, browsers.WATCH + (preload or ""), viewport)
        self.pages.append(page)
        return page

    def served(self, preload=None, viewport=(1000, 1300)):
        return self.open(self.server.origin + "/index.html", preload, viewport)

    def save_file(self, name, data, folder=None):
        folder = folder or tempfile.mkdtemp(dir=self.work)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def too_big(self):
        path = os.path.join(self.work, "civil0.sve")
        with open(path, "wb") as f:
            f.truncate(LIMIT + 1)
        return path

    def assert_run(self, page, name, data, give=None):
        """Picks `data` under `name` (or has `give` start the run) and checks the page against
        the expected run."""
        expected = expected_run(data)
        state = give() if give else page.pick([self.save_file(name, data)])
        self.assertIsNone(state["error"])
        self.assertFalse(state["verdict_error"])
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
            self.assertEqual(page.download(), (name, expected.save))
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
                page = self.served()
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
        page = self.served()
        times = []
        for name, _, data, _, _, _ in CASES:
            with self.subTest(name):
                linux = expected_run(data)
                got = page.evaluate("""(async (data) => {
                    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
                    const module = Uint8Array.from(atob(TARNWICK_MODULE), (c) => c.charCodeAt(0));
                    const {instance} = await WebAssembly.instantiate(module, {});
                    const tool = instance.exports;
                    const tableBefore = tool.tarnwick_unit_table_offset();
                    new Uint8Array(tool.memory.buffer, tool.tarnwick_input(), bytes.length).set(bytes);
                    const started = performance.now();
                    const status = tool.tarnwick_run(bytes.length);
                    const ms = performance.now() - started;
                    const text = (view) => btoa(Array.from(view, (b) => String.fromCharCode(b)).join(""));
                    const memory = tool.memory.buffer;
                    return {status, ms,
                            output: text(new Uint8Array(memory, tool.tarnwick_output(), tool.tarnwick_output_length())),
                            save: text(new Uint8Array(memory, tool.tarnwick_input(), tool.tarnwick_length())),
                            tableBefore, table: tool.tarnwick_unit_table_offset(),
                            imports: WebAssembly.Module.imports(new WebAssembly.Module(module)).length};
                })(%s)""" % json.dumps(base64.b64encode(data).decode()))
                self.assertEqual(base64.b64decode(got["output"]), linux.output)
                self.assertEqual(got["status"], linux.status)
                self.assertEqual(base64.b64decode(got["save"]), linux.save)
                self.assertEqual(got["imports"], 0)
                # Where the units of the slot in bytes 2 and 3 (0 past the end) lie: none beyond
                # slot 14, nor before a run.
                slot = struct.unpack("<h", (data[:4] + bytes(4))[2:4])[0]
                self.assertEqual(got["tableBefore"], -1)
                self.assertEqual(got["table"], unit_offset(slot) if 0 <= slot <= 14 else -1, slot)
                times.append(got["ms"])
        print(f"the module's run alone: median {sorted(times)[len(times) // 2]:.2f} ms, "
              f"slowest {max(times):.2f} ms", file=sys.stderr)

    def test_the_page_tells_what_changed(self):
        for name, acts, status, after, says, notes in DECISIONS:
            with self.subTest(name):
                page = self.served(STAND_IN % (json.dumps(acts), status, GIVEN_TABLE))
                state = page.pick([self.save_file("civil0.sve", GIVEN)])
                self.assertEqual((state["screen"], state["exit"]),
                                 (terminal_text(b"stand-in\r\n"), str(status)),
                                 "the stand-in did not run")
                self.assertTrue(state["verdict"].startswith(says), state["verdict"])
                self.assertEqual(page.evaluate(NOTES), notes)
                if after is None:
                    self.assertIsNone(state["download"], "a download offered for an unchanged file")
                else:
                    # A patch offers the patched save; a failure's leftover is only "changed".
                    self.assertEqual(page.evaluate(LINK_TEXT),
                                     f"Download the {'patched' if status == 0 else 'changed'} "
                                     f"“civil0.sve” ({len(after)} bytes)")
                    self.assertEqual(page.download(), ("civil0.sve", bytes(after)))

    def test_a_slot_without_a_unit_table_shows_no_units(self):
        # -1 from the module: every changed byte is one elsewhere, those at the start of the file
        # too, and no unit is shown.
        page = self.served(STAND_IN % (json.dumps([write(0, 9)]), 0, -1))
        state = page.pick([self.save_file("civil0.sve", GIVEN)])
        self.assertTrue(state["verdict"].startswith(PATCHED), state["verdict"])
        self.assertEqual(page.evaluate(NOTES), [elsewhere(0)])
        self.assertEqual(page.evaluate("document.querySelectorAll('#units h3').length"), 0)

    def test_patch_shows_the_changed_units(self):
        page = self.served()
        before = make_save()
        after = expected_run(before).save
        self.assert_run(page, "civil0.sve", before)
        units = page.evaluate("""Array.from(document.querySelectorAll('#units h3'), (h) => {
            const dump = h.nextElementSibling;
            return {heading: h.textContent, rows: dump.textContent.split('\\n'),
                    marked: Array.from(dump.querySelectorAll('mark'), (m) => m.textContent)};
        })""")
        # The save keeps its length and the patch writes units 0 and 1 alone: no sentence on a
        # change of length, none on bytes changed elsewhere.
        self.assertEqual(len(after), len(before))
        self.assertEqual(page.evaluate(NOTES), [])
        self.assertEqual([unit["heading"] for unit in units],
                         ["Unit 0 at byte offset 9920 (hex 26C0)",
                          "Unit 1 at byte offset 9932 (hex 26CC)"])
        for unit, offset in zip(units, (9920, 9932)):
            # Six bytes a row: their numbers, then the bytes before and after, each byte marked
            # that differs between them.
            rows = {}
            for row in unit["rows"]:
                if row:
                    label, *cells = row.split()
                    rows.setdefault(label, []).extend(cells)
            self.assertEqual(rows["byte"], [str(i) for i in range(12)])
            self.assertEqual(rows["before"], [f"{b:02X}" for b in before[offset:offset + 12]])
            self.assertEqual(rows["after"], [f"{b:02X}" for b in after[offset:offset + 12]])
            self.assertTrue(all(len(row) <= 26 for row in unit["rows"]), unit["rows"])
            marked = []
            for half in (0, 6):
                for row, other in ((before, after), (after, before)):
                    marked += [f"{row[i]:02X}" for i in range(offset + half, offset + half + 6)
                               if row[i] != other[i]]
            self.assertEqual(unit["marked"], marked)
            self.assertGreaterEqual(len(marked), 2)
        folder = ARGS.artefacts
        os.makedirs(folder, exist_ok=True)
        page.screenshot(os.path.join(folder, f"web-patch-{self.engine.name}.png"))

    def test_second_pick_starts_afresh(self):
        page = self.served()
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

    def test_a_late_run_does_not_replace_a_later_pick(self):
        # A large save picked, and at once a small one: the large one's run ends last, and the
        # page keeps showing the small one's.
        page = self.served(HOLD_FIRST)
        large = make_save(size=LIMIT)
        page.set_files([self.save_file("civil0.sve", large)])
        page.wait_until("window.tarnwickHeld()", "the large save's run to ask for its module")
        small = make_save(year=1)
        state = self.assert_run(page, "civil0.sve", small)
        page.evaluate("window.tarnwickRelease()")
        del state["seconds"]
        self.assertEqual(page.state(), state, "the large save's late run replaced the small one's")

    def test_bad_input(self):
        page = self.served()
        big = self.too_big()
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
                # #screen's data-error holds the sentence, which the verdict says; the verdict's
                # own bare data-error is for its style.
                self.assertIsNotNone(state["error"], "no data-error on #screen")
                self.assertIn(sentence, state["error"])
                self.assertEqual(state["verdict"], state["error"])
                self.assertTrue(state["verdict_error"])
                self.assertEqual(state["screen"], "The tool did not run.")
                self.assertEqual(state["focus"], "verdict")
                self.assertIsNone(state["exit"])
                self.assertIsNone(state["download"])
        # A good pick after bad input runs normally.
        self.assert_run(page, "civil0.sve", make_save())

    def test_largest_save(self):
        page = self.served()
        state = self.assert_run(page, "civil0.sve", make_save(size=LIMIT))
        print(f"a 16 MiB save in the page: {state['seconds'] * 1000:.0f} ms", file=sys.stderr)

    def test_opened_as_a_file(self):
        site = os.path.abspath(ARGS.site)
        page = self.open("file://" + site + "/index.html")
        self.assert_run(page, "civil0.sve", make_save())
        self.assert_same_origin(page, "file://" + site + "/")

    def test_sample_button_runs_the_shipped_sample(self):
        # The same screen, status and download as the Linux build on examples/civil0.sve, served
        # and opened as a file; and the bytes the tool ran on, unpacked in the page from the
        # compressed copy in the site, are examples/civil0.sve byte for byte.
        with open(SAMPLE, "rb") as f:
            data = f.read()
        self.assertNotEqual(expected_run(data).save, data, "the sample is no save to patch")
        site = os.path.abspath(ARGS.site)
        for origin in (self.server.origin, "file://" + site):
            with self.subTest(origin.split(":")[0]):
                page = self.open(origin + "/index.html", RECORD_GIVEN)
                self.assert_run(page, "civil0.sve", data, page.run_sample)
                given = [base64.b64decode(run) for run in page.evaluate("window.tarnwickGiven")]
                self.assertEqual(len(given), 1, "the sample button did not run the tool once")
                self.assertTrue(given[0] == data,
                                f"the sample button ran the tool on {len(given[0])} bytes that "
                                f"are not the {len(data)} of examples/civil0.sve")
                self.assert_same_origin(page, origin + "/")

    def test_page_names_the_tools_version(self):
        # What the Linux build prints for --version, shown on the page, served and opened as a
        # file.
        linux = subprocess.run([ARGS.linux, "--version"], cwd=self.work,
                               stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=browsers.WAIT, check=True)
        # Its first line: the copyright and licence lines after it are not the page's to show.
        version = linux.stdout.decode("ascii").splitlines()[0]
        self.assertRegex(version, r"^tarnwick \d+\.\d+\.\d+(-[a-z0-9]+)?$")
        site = os.path.abspath(ARGS.site)
        for url in (self.server.origin + "/index.html", "file://" + site + "/index.html"):
            with self.subTest(url.split(":")[0]):
                page = self.open(url)
                shown = page.evaluate("""(() => {
                    const v = document.getElementById('version');
                    return v && v.checkVisibility({opacityProperty: true}) ? v.textContent : null;
                })()""")
                self.assertEqual(shown, version, "#version on the page, seen")

    def test_picker_and_sample_in_sight_on_a_phone(self):
        # Opened in a phone's view, before any scrolling: the picker and the sample button lie
        # wholly inside the view and nothing covers them; the explanation of "Press any key"
        # comes below them.
        page = self.served(viewport=PHONE)
        sight = page.evaluate(FIRST_SIGHT)
        self.assertEqual(sight["view"], list(PHONE), "the view is not a phone's")
        self.assertEqual(sight["scrolled"], [0, 0])
        width, height = sight["inside"]
        for name, box in sight["boxes"].items():
            with self.subTest(name):
                self.assertGreaterEqual(box["left"], 0, box)
                self.assertGreaterEqual(box["top"], 0, box)
                self.assertLessEqual(box["right"], width, box)
                self.assertLessEqual(box["bottom"], height,
                                     f"{name} ends below the view of {width}x{height}: {box}")
                if name != "input":  # the input is a transparent square under its label's side
                    self.assertTrue(box["reached"], f"something covers {name}: {box}")
        self.assertIsNotNone(sight["key"], "no paragraph on “Press any key”")
        self.assertGreaterEqual(sight["key"]["top"],
                                max(box["bottom"] for box in sight["boxes"].values()))

    def test_keyboard_alone(self):
        # Tab reaches the picker and Enter opens the file chooser; after the run the outcome has
        # the focus, Tab reaches the download link and Enter downloads.
        page = self.served()
        page.press("Tab")
        self.assertEqual(page.state()["focus"], "save")
        data = make_save()
        expected = expected_run(data)
        path = self.save_file("civil0.sve", data)
        state = None
        with self.subTest("Enter on the picker opens the file chooser"):
            state = page.pick_by_keyboard([path])
        if state is None:
            # Where the driver cannot answer that chooser (a skip above says so), the rest is
            # still the keyboard's: the file is picked as the driver can.
            state = page.pick([path])
        self.assertEqual(state["screen"], terminal_text(expected.output))
        self.assertEqual(state["focus"], "verdict")
        page.press("Tab")
        self.assertEqual(page.state()["focus"], "download")
        self.assertEqual(page.download(lambda: page.press("Enter")), ("civil0.sve", expected.save))

    def test_every_state_passes_axe_wide_and_narrow(self):
        if ARGS.axe is None:
            why = ARGS.axe_missing or "no axe-core given (--axe)"
            if os.environ.get("CI") == "true":
                self.fail(f"CI runs the axe-core check, but there is no axe-core: {why}")
            self.skipTest(why)
        with open(ARGS.axe, encoding="utf-8") as f:
            axe = f.read()
        checked = AXE["states"].setdefault(self.engine.name, [])
        for name, reach, narrow_sideways in [
            ("start", None, []),
            ("patch", lambda page: page.pick([self.save_file("civil0.sve", make_save())]), []),
            ("refusal", lambda page: page.pick([self.save_file("civil0.sve",
                                                               make_save(year=-3979))]), []),
            # The 80-column screen keeps its columns and scrolls; nothing else does.
            ("failure", lambda page: page.pick([self.save_file("civil0.sve",
                                                               make_save(slot=15))]), ["screen"]),
            ("bad input", lambda page: page.pick([self.too_big()]), []),
            ("sample", lambda page: page.run_sample(), []),
        ]:
            with self.subTest(name):
                page = self.served()
                page.set_viewport(WIDE, 900)
                if reach:
                    reach(page)
                # After a run the outcome has the focus, for a screen reader to say it.
                self.assertEqual(page.state()["focus"], "verdict" if reach else "body")
                for width, sideways in ((WIDE, []), (NARROW, narrow_sideways)):
                    page.set_viewport(width, 900)
                    page.run_script(axe)
                    violations = page.evaluate(
                        "axe.run(document, {runOnly: {type: 'tag', values: %s}})"
                        ".then((r) => r.violations.map((v) => [v.id, v.impact,"
                        " v.nodes.map((n) => n.target.join(' '))]))" % json.dumps(AXE_TAGS))
                    self.assertEqual(violations, [], f"at {width} px")
                    self.assertEqual(page.evaluate(SIDEWAYS), sideways, f"at {width} px")
                    self.assertLessEqual(
                        *page.evaluate("[document.documentElement.scrollWidth,"
                                       " document.documentElement.clientWidth]"),
                        f"the page is wider than the view at {width} px")
                AXE["version"] = page.evaluate("axe.version")
                checked.append(name)


class SiteTest(unittest.TestCase):
    """The built site's files, whatever browser there is."""

    def test_site_is_under_64_kib(self):
        sizes = {}
        for folder, _, files in os.walk(ARGS.site):
            for name in files:
                path = os.path.join(folder, name)
                sizes[os.path.relpath(path, ARGS.site)] = os.path.getsize(path)
        self.assertIn("index.html", sizes, f"{ARGS.site} is no built site")
        total = sum(sizes.values())
        print(f"the site: {total} bytes in {len(sizes)} files", file=sys.stderr)
        self.assertLess(total, SITE_LIMIT, f"the site is {total} bytes: {sizes}")

    def test_sample_is_a_reproducible_gzip_of_the_shipped_sample(self):
        # A gzip member that names no time, no file and no system, so that a build elsewhere
        # gives the same bytes, and that unpacks to examples/civil0.sve.
        with open(os.path.join(ARGS.site, "tarnwick-sample.js"), encoding="ascii") as f:
            script = f.read()
        prefix = 'var TARNWICK_SAMPLE_GZIP = "'
        start = script.find(prefix)
        self.assertNotEqual(start, -1, "tarnwick-sample.js sets no TARNWICK_SAMPLE_GZIP")
        start += len(prefix)
        packed = base64.b64decode(script[start:script.index('"', start)], validate=True)
        self.assertEqual(packed[:10].hex(" "), "1f 8b 08 00 00 00 00 00 02 ff")
        with open(SAMPLE, "rb") as f:
            self.assertTrue(gzip.decompress(packed) == f.read(),
                            "the site's sample does not unpack to examples/civil0.sve")


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("site")
    parser.add_argument("--linux", default=os.environ.get("TARNWICK_LINUX"))
    parser.add_argument("--browser", action="append", choices=sorted(ENGINES),
                        help="an engine to run (default: every one)")
    parser.add_argument("--axe", default=None, help="axe-core's axe.min.js")
    parser.add_argument("--axe-missing", default=None,
                        help="why there is no axe-core, for the skip to say")
    parser.add_argument("--artefacts", default=None)
    ARGS, rest = parser.parse_known_args()
    if not ARGS.linux:
        parser.error("the Linux build to compare with is needed: --linux or TARNWICK_LINUX")
    if ARGS.artefacts is None:
        ARGS.artefacts = os.path.join(os.path.dirname(os.path.abspath(ARGS.site)), "artefacts")
    chosen = ARGS.browser or list(ENGINES)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(SiteTest)
    for name in chosen:
        engine = ENGINES[name]
        cls = type(f"{engine.name.capitalize()}PageTest", (WebPageTest,), {"engine": engine})
        globals()[cls.__name__] = cls
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(cls))
    if rest:  # tests named as unittest names them, such as FirefoxPageTest.test_cases
        suite = unittest.defaultTestLoader.loadTestsFromNames(rest, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    for name in chosen:
        print(f"{name}: {RAN.get(name, 'not run')}", file=sys.stderr)
    # Every skip, of whatever engine, with its reason: what a run did not check is never silent.
    if result.skipped:
        print(f"{len(result.skipped)} skipped:", file=sys.stderr)
        for test, reason in result.skipped:
            print(f"  {test.id().removeprefix('__main__.')}: {reason}", file=sys.stderr)
    states = {name: AXE["states"][name] for name in chosen if AXE["states"].get(name)}
    if states:
        print(f"axe-core {AXE['version']}: checked {sum(map(len, states.values()))} states, each "
              f"at {WIDE} and {NARROW} px (" +
              ", ".join(f"{len(got)} in {name}" for name, got in states.items()) + ")",
              file=sys.stderr)
    elif ARGS.axe is None:
        print(f"axe-core: skipped: {ARGS.axe_missing or 'no axe-core given (--axe)'}",
              file=sys.stderr)
    else:
        print("axe-core: checked no state", file=sys.stderr)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
