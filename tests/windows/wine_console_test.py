#!/usr/bin/env python3
"""The Windows console side of tarnwick.exe, run under Wine on a pseudo-terminal that Wine's
console takes as the console: glyphs through WriteConsoleW, the console's width, the cursor move
and the closing prompt's wait; and, through a probe that runs the console's key wait itself, the
input mode that the wait leaves the console in and the keys that must not end it. Wine draws the
console with escape sequences of its own, so the tests compare the visible text, not the bytes.
Wine's terminal console does not hand key events over as Windows does (Ctrl+C, for one, never
reaches the program, and a modifier pressed alone sends a terminal nothing), so the probe puts
those keys into the console's input itself (WriteConsoleInputW); where the console does not take
them to the wait, that part reports itself as skipped. Only this console carries a Ctrl+C that a
program sends (GenerateConsoleCtrlEvent), so the Windows test program's own case of a Ctrl+C into
a held run runs here; Wine sends no other control event (Ctrl+Break, closing the window), so
control_events_test.cpp calls the tool's control handler itself to show that an event during the
unit writes waits for them.

wine_console_test.py <wine> <tarnwick.exe> <windows_console_probe.exe> <tarnwick_tests.exe>
"""
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from test_save import make_save, patched  # noqa: E402  (the project's one save builder)

WINE, TOOL, PROBE, TESTS = sys.argv[1], *(os.path.abspath(path) for path in sys.argv[2:5])
PROMPT = "Press any key to return to system"
FORWARD = re.compile(rb"\x1b\[([0-9]*)C")
ESCAPE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def save(people, leader):
    return make_save(people=people, leader=leader)


class Console:
    """tarnwick.exe (or another program) under Wine with a pseudo-terminal of the given width as
    its console, in a UTF-8 locale so that Wine's console may show every glyph."""

    def __init__(self, folder, columns, program=TOOL, arguments=()):
        self.output = b""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                # Set before Wine starts, so that its console never sees another width.
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
                os.chdir(folder)
                os.environ.setdefault("WINEDEBUG", "-all")
                os.environ["LANG"] = "C.UTF-8"
                os.environ["LC_ALL"] = "C.UTF-8"
                os.execv(WINE, [WINE, program, *arguments])
            finally:
                os._exit(127)
        self.status = None

    def read_until(self, text, seconds=60):
        deadline = time.time() + seconds
        while text not in self.visible() and time.time() < deadline:
            self._read(0.1)
        return text in self.visible()

    def running_after(self, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            self._read(0.1)
        return self._poll() is None

    def key(self, keys):
        os.write(self.fd, keys)

    def wait(self, seconds=60):
        deadline = time.time() + seconds
        while self._poll() is None and time.time() < deadline:
            self._read(0.1)
        if self.status is None:
            os.kill(self.pid, signal.SIGKILL)
            self.status = os.waitstatus_to_exitcode(os.waitpid(self.pid, 0)[1])
            return None  # it did not end by itself
        while self._read(0.2):
            pass
        return self.status

    def visible(self):
        """What the console shows, as one run of text: Wine's cursor-forward moves as the spaces
        they skip, its other escapes and the line breaks removed."""
        text = FORWARD.sub(lambda move: b" " * int(move.group(1) or b"1"), self.output)
        text = ESCAPE.sub(b"", text).replace(b"\r", b"").replace(b"\n", b"")
        return text.decode("utf-8", "replace")

    def _read(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 4096)
        except OSError:
            return False
        self.output += chunk
        return bool(chunk)

    def _poll(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid != 0:
                self.status = os.waitstatus_to_exitcode(status)
        return self.status

    def close(self):
        if self._poll() is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


class WineConsoleTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tarnwick-wine-")
        self.addCleanup(shutil.rmtree, self.folder)

    def write_save(self, data):
        with open(os.path.join(self.folder, "civil0.sve"), "wb") as out:
            out.write(data)

    def read_save(self):
        with open(os.path.join(self.folder, "civil0.sve"), "rb") as saved:
            return saved.read()

    def test_names_show_as_code_page_437_glyphs(self):
        self.write_save(save(b"Ves\x07\xc8", b"\x1b[2J\x9b\xb0\x7f"))
        console = Console(self.folder, 80)
        self.addCleanup(console.close)
        # Started by Wine on the terminal, the tool has the console to itself: the closing prompt.
        self.assertTrue(console.read_until(PROMPT), console.output)
        shown = console.visible()  # before the key, which the terminal echoes
        console.key(b"k")
        self.assertEqual(console.wait(), 0, console.output)
        # The leader line ends with the cursor moved on to column 57.
        leader = "Leader >   \u2190[2J\u00a2\u2591\u2302"
        self.assertEqual(shown,
                         "Year   >   3980 BCEPeople >   Ves\u2022\u255a" + leader.ljust(56) + PROMPT)
        self.assertNotIn(b"\x1b[2J", console.output)
        self.assertEqual(self.read_save(), patched(save(b"Ves\x07\xc8", b"\x1b[2J\x9b\xb0\x7f")))

    def test_a_narrow_console_reports_and_waits_at_the_prompt(self):
        data = save(b"Veskari", b"Orla Brandt")
        self.write_save(data)
        console = Console(self.folder, 40)
        self.addCleanup(console.close)
        self.assertTrue(console.read_until("Press any key to return to system"), console.output)
        self.assertIn("Illegal function call in line 297 of module TARNWICK at address "
                      "showSummary/cursor-to-column-57", console.visible())
        self.assertTrue(console.running_after(1.0), "the tool did not wait at the prompt")
        console.key(b"k")
        self.assertEqual(console.wait(), 255, console.output)
        self.assertEqual(self.read_save(), data)

    def test_a_console_of_57_columns_is_wide_enough_and_one_of_56_is_not(self):
        data = save(b"Veskari", b"Orla Brandt")
        for columns in (56, 57):
            with self.subTest(columns=columns):
                self.write_save(data)
                console = Console(self.folder, columns)
                self.addCleanup(console.close)
                if columns == 56:
                    self.assertTrue(console.read_until("Press any key to return to system"),
                                    console.output)
                    self.assertIn("Illegal function call in line 297 of module TARNWICK",
                                  console.visible())
                    self.assertTrue(console.running_after(1.0), "the tool did not wait")
                    console.key(b"k")
                    self.assertEqual(console.wait(), 255, console.output)
                    self.assertEqual(self.read_save(), data)
                else:
                    self.assertTrue(console.read_until(PROMPT, 30), console.visible())
                    console.key(b"k")
                    self.assertEqual(console.wait(30), 0, console.visible())
                    self.assertNotIn("Illegal function call", console.visible())
                    self.assertEqual(self.read_save(), patched(data))

    def test_output_to_a_file_takes_the_consoles_width_and_waits_for_no_key(self):
        data = save(b"Veskari", b"Orla Brandt")
        # Columns, and whether the run is refused.
        for columns, refused in ((40, True), (56, True), (57, False), (80, False)):
            with self.subTest(columns=columns):
                self.write_save(data)
                # Redirected by Windows's own shell: a Unix file handed to Wine as standard output
                # takes none of the text. The tool lies beside the save, as a player keeps it.
                shutil.copy(TOOL, os.path.join(self.folder, "tarnwick.exe"))
                console = Console(self.folder, columns, "cmd", ("/c", "tarnwick.exe > out.txt"))
                self.addCleanup(console.close)
                self.assertEqual(console.wait(30), 255 if refused else 0, console.visible())
                with open(os.path.join(self.folder, "out.txt"), "rb") as out:
                    text = out.read()
                self.assertEqual(b"Illegal function call in line 297 of module TARNWICK" in text,
                                 refused, text)
                self.assertNotIn(b"Press any key", text)
                self.assertNotIn("Press any key", console.visible())
                self.assertEqual(self.read_save(), data if refused else patched(data))

    def test_every_ending_waits_for_a_key_only_on_a_console_of_its_own(self):
        # Started by Wine on the terminal, the tool is the console's one process, as when Explorer
        # starts it; under Wine's cmd the console holds cmd too. (program, arguments, its exit
        # status, whether it patches, whether it waits)
        data = save(b"Veskari", b"Orla Brandt")
        rows = [
            (TOOL, (), 0, True, True),
            (TOOL, ("--version",), 0, False, True),
            (TOOL, ("-v",), 255, False, True),
            ("cmd", ("/c", "tarnwick.exe"), 0, True, False),
            ("cmd", ("/c", "tarnwick.exe --version"), 0, False, False),
        ]
        shutil.copy(TOOL, os.path.join(self.folder, "tarnwick.exe"))
        for program, arguments, status, patches, waits in rows:
            with self.subTest(program=os.path.basename(program), arguments=arguments):
                self.write_save(data)
                console = Console(self.folder, 80, program, arguments)
                self.addCleanup(console.close)
                if waits:
                    self.assertTrue(console.read_until(PROMPT, 30), console.visible())
                    self.assertTrue(console.running_after(1.0), "the tool did not wait for a key")
                    console.key(b"k")
                self.assertEqual(console.wait(30), status, console.visible())
                self.assertEqual(PROMPT in console.visible(), waits, console.visible())
                self.assertEqual(self.read_save(), patched(data) if patches else data)

    def test_a_dropped_save_with_spaces_in_its_path_is_patched_and_said_so(self):
        # Explorer hands a dropped save over as one full path: on a console of its own the run
        # says what it did and waits for a key; from cmd /c it does not wait.
        data = save(b"Veskari", b"Orla Brandt")
        folder = os.path.join(self.folder, "my saves")
        os.mkdir(folder)
        dropped = os.path.join(folder, "Slot 3.sve")
        windows_path = "Z:" + dropped.replace("/", "\\")
        shutil.copy(TOOL, os.path.join(self.folder, "tarnwick.exe"))
        told = "Unit 1 was made a copy of the settler."
        for program, arguments, waits in [
                (TOOL, (windows_path,), True),
                # Wine quotes the path as one word of cmd's command line, which cmd passes on.
                ("cmd", ("/c", "tarnwick.exe", windows_path), False)]:
            with self.subTest(program=os.path.basename(program)):
                with open(dropped, "wb") as out:
                    out.write(data)
                self.write_save(data)
                console = Console(self.folder, 80, program, arguments)
                self.addCleanup(console.close)
                if waits:
                    self.assertTrue(console.read_until(PROMPT, 30), console.visible())
                    console.key(b"k")
                self.assertEqual(console.wait(30), 0, console.visible())
                self.assertIn(told, console.visible())
                self.assertEqual(PROMPT in console.visible(), waits, console.visible())
                with open(dropped, "rb") as patched_save:
                    self.assertEqual(patched_save.read(), patched(data))
                self.assertEqual(self.read_save(), data)

    def test_the_key_wait_goes_on_past_lone_modifiers_and_gives_the_console_its_mode_back(self):
        console = Console(self.folder, 80, PROBE)
        self.addCleanup(console.close)
        self.assertTrue(console.read_until(";"), console.visible())
        verdict = re.search(r"injected keys: ([^;]*);", console.visible())
        self.assertIsNotNone(verdict, console.visible())
        carried = not verdict.group(1).startswith("not carried")
        # Then only a key from the terminal ends the wait, if it is still on.
        if not carried and console.read_until("waiting for a key", 5):
            console.key(b"k")
        status = console.wait()
        modes = re.search(r"before (\S+) during (\S+) after (\S+)", console.visible())
        self.assertIsNotNone(modes, console.visible())
        self.assertEqual(modes.group(3), modes.group(1), "the wait left the console's mode changed")
        if not carried:
            self.skipTest("which keys end the wait: Wine's console did not take the keys that the "
                          "probe put into its input to the wait (" + verdict.group(1) + ")")
        self.assertEqual(verdict.group(1), "went on",
                         "a modifier alone or a key's release ended the wait")
        self.assertEqual(status, 0, console.visible())


    def test_a_ctrl_c_on_the_console_during_a_run_does_not_end_it(self):
        case = "WindowsEndToEnd.CtrlCDuringARunDoesNotEndIt"
        console = Console(self.folder, 200, TESTS, ["--gtest_color=no", "--gtest_filter=" + case])
        self.addCleanup(console.close)
        status = console.wait(120)
        shown = console.visible()
        self.assertIsNotNone(status, "the Windows tests did not end within 120 s: " + shown)
        self.assertNotIn("SKIPPED", shown, "the case found no console that carries Ctrl+C")
        self.assertIn("[  PASSED  ] 1 test", shown)
        self.assertEqual(status, 0, shown)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
