#!/usr/bin/env python3
"""Every byte a name can hold, shown by the built tool on a pseudo-terminal, against a source of
the glyphs that owes nothing to the tool's own table: Python's cp437 codec for 128 to 255, the
code page's pictures written out below for 1 to 31 and 127. Bytes 10 and 13 stay line ends.

terminal_glyphs_test.py <tarnwick> [emulator words...]

A cross build names its emulator after the tool, as the kernel runs no foreign program by itself.
"""
import fcntl
import os
import pty
import select
import shutil
import struct
import sys
import tempfile
import termios
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from test_save import make_save  # noqa: E402  (the project's one save builder)

TOOL = os.path.abspath(sys.argv[1])
COMMAND = [*sys.argv[2:], TOOL]

# The code page's pictures for the control bytes; 10 and 13 are left out, as they end the line.
PICTURES = dict(zip([*range(1, 10), 11, 12, *range(14, 32), 127],
                    "☺☻♥♦♣♠•◘○" + "♂♀" + "♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼" + "⌂", strict=True))


def shown(byte):
    """What the terminal must receive for one byte of a name."""
    if byte in (10, 13):
        return "\r\n"
    if byte in PICTURES:
        return PICTURES[byte]
    if byte < 128:
        return chr(byte)
    return bytes([byte]).decode("cp437")


def save(people, leader):
    """A save of year 1000 AD in slot 0, so that the run shows both names and stops there."""
    return make_save(year=1000, people=people, leader=leader)


def run_on_terminal(folder, columns=80):
    """The tool's output on a pseudo-terminal as its standard input, output and error, with
    output processing off so that what is read is what the tool wrote; and its exit status."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            modes = termios.tcgetattr(0)
            modes[1] &= ~termios.OPOST
            termios.tcsetattr(0, termios.TCSANOW, modes)
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
            os.chdir(folder)
            os.execvpe(COMMAND[0], COMMAND, dict(os.environ, LC_ALL="C.UTF-8"))
        finally:
            os._exit(127)
    output = b""
    while True:
        ready, _, _ = select.select([fd], [], [], 10)
        if not ready:
            os.kill(pid, 9)
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the terminal closes when the tool ends
            break
        if not chunk:
            break
        output += chunk
    os.close(fd)
    _, status = os.waitpid(pid, 0)
    return output, os.waitstatus_to_exitcode(status)


class TerminalGlyphTest(unittest.TestCase):
    def test_every_byte_of_a_name_shows_as_its_code_page_437_glyph(self):
        # Every byte from 1 to 255, 26 to a run: 12 in the people name, 14 in the leader name.
        every = bytes(range(1, 256))
        for start in range(0, len(every), 26):
            people, leader = every[start:start + 12], every[start + 12:start + 26]
            with self.subTest(first=people[0]):
                folder = tempfile.mkdtemp(prefix="tarnwick-glyphs-")
                self.addCleanup(shutil.rmtree, folder)
                with open(os.path.join(folder, "civil0.sve"), "wb") as out:
                    out.write(save(people, leader))
                output, status = run_on_terminal(folder)
                expected = ("\r\nYear   >   1000 AD \r\nPeople >   " +
                            "".join(map(shown, people)) + "\r\nLeader >   " +
                            "".join(map(shown, leader)) + "\r\x1b[56C\r\nYear not 3980 BCE\r\n")
                self.assertEqual(output.decode("utf-8", "backslashreplace"), expected)
                self.assertEqual(status, 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
