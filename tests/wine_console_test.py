#!/usr/bin/env python3
"""The Windows console side of tarnwick.exe, run under Wine on a pseudo-terminal that Wine's
console takes as the console: glyphs through WriteConsoleW, the console's width, the cursor move
and the closing prompt's wait. Wine draws the console with escape sequences of its own, so the
tests compare the visible text, not the bytes. Wine's terminal console does not hand key events
over as Windows does (Ctrl+C, for one, never reaches the program), so which key ends the wait is
not examined here.

wine_console_test.py <wine> <tarnwick.exe>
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

WINE, TOOL = sys.argv[1], os.path.abspath(sys.argv[2])
SETTLER = bytes([11, 22, 33, 0, 44, 55, 66, 77, 88, 99, 100, 111])
FORWARD = re.compile(rb"\x1b\[([0-9]*)C")
ESCAPE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def save(people, leader):
    data = bytearray(12000)
    data[8:10] = (-3980).to_bytes(2, "little", signed=True)
    data[16:16 + len(leader) + 1] = leader + b"\0"
    data[128:128 + len(people) + 1] = people + b"\0"
    data[9920:9932] = SETTLER
    return bytes(data)


class Console:
    """tarnwick.exe under Wine with a pseudo-terminal of the given width as its console."""

    def __init__(self, folder, columns):
        self.output = b""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(folder)
            os.environ.setdefault("WINEDEBUG", "-all")
            os.environ["LANG"] = "C.UTF-8"
            os.execv(WINE, [WINE, TOOL])
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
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
            os.waitpid(self.pid, 0)
            return None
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
        self.assertEqual(console.wait(), 0, console.output)
        # The leader line ends with the cursor moved on to column 57.
        leader = "Leader >   \u2190[2J\u00a2\u2591\u2302"
        self.assertEqual(console.visible(),
                         "Year   >   3980 BCEPeople >   Ves\u2022\u255a" + leader.ljust(56))
        self.assertNotIn(b"\x1b[2J", console.output)
        self.assertEqual(self.read_save()[9920 + 12 + 3], 0)  # unit 1 is now the settler's copy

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


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
