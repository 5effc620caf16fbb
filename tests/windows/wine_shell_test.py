#!/usr/bin/env python3
"""tarnwick.exe's standard output as a Linux shell hands it to Wine, and a second drive letter on
the save's folder.

From a Linux shell (`wine64 tarnwick.exe > v.txt`) standard output is a Unix file that Wine wraps
in a handle of its own: GetFileType answers FILE_TYPE_DISK, GetFileInformationByHandle and
GetFinalPathNameByHandleW fail with ERROR_INVALID_HANDLE, and only the file's index (the inode,
as for the files that Wine opens itself) and its length can be had, through
GetFileInformationByHandleEx. The tool holds such a file by its index, on any volume, and by its
length, as it cannot learn its name. A second drive letter (a symbolic link in the prefix's
dosdevices folder) reaches the same files under another path.

wine_shell_test.py <wine> <tarnwick.exe> <tarnwick_tests.exe>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from test_save import make_save, patched  # noqa: E402  (the project's one save builder)

WINE, TOOL, TESTS = sys.argv[1], *(os.path.abspath(path) for path in sys.argv[2:4])
SAVE = make_save(people=b"Veskari", leader=b"Orla Brandt")
SUMMARY = b"\r\nYear   >   3980 BCE\r\nPeople >   Veskari\r\nLeader >   Orla Brandt\r\n"
ENVIRONMENT = dict(os.environ, WINEDEBUG="-all")


def prefix():
    return os.environ.get("WINEPREFIX") or os.path.join(os.path.expanduser("~"), ".wine")


class WineShellTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tarnwick-wine-shell-")
        self.addCleanup(shutil.rmtree, self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as out:
            out.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as saved:
            return saved.read()

    def run_tool(self, arguments, stdout):
        """tarnwick.exe started by Wine from this shell, with this file descriptor as standard
        output: its exit status."""
        return subprocess.run([WINE, TOOL, *arguments], cwd=self.folder, stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.DEVNULL, env=ENVIRONMENT,
                              timeout=60).returncode

    def run_cmd(self, command):
        """A command line run by Wine's cmd in the folder, with tarnwick.exe beside the save."""
        shutil.copy(TOOL, self.path("tarnwick.exe"))
        return subprocess.run([WINE, "cmd", "/c", command], cwd=self.folder,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, env=ENVIRONMENT, timeout=60).returncode

    def test_redirection_from_a_linux_shell(self):
        # (name, arguments, the output file, how the shell opens it, what it held before, whether
        # the text arrives, whether the run patches)
        append = os.O_WRONLY | os.O_APPEND
        create = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
        rows = [
            ("--version > v.txt", ["--version"], "v.txt", create, None, True, False),
            ("> p.txt", [], "p.txt", create, None, True, True),
            (">> p.txt", [], "p.txt", append, b"old\r\n", True, True),
            ("--help > out.txt", ["--help"], "out.txt", create, None, True, False),
            (">> civil0.sve", [], "civil0.sve", append, SAVE, False, True),
            ("1<> civil0.sve", [], "civil0.sve", os.O_RDWR, SAVE, False, True),
            ("--version >> civil0.sve", ["--version"], "civil0.sve", append, SAVE, False, False),
            (">> link.sve, a hard link", [], "link.sve", append, SAVE, False, True),
            # No name is learnt here, so the length decides: a file of the save's length is lost.
            (">> same.txt, of the save's length", [], "same.txt", append, SAVE, False, True),
        ]
        for name, arguments, target, flags, before, arrives, patches in rows:
            with self.subTest(name):
                for entry in os.listdir(self.folder):
                    os.remove(self.path(entry))
                self.write("civil0.sve", SAVE)
                if target == "link.sve":
                    os.link(self.path("civil0.sve"), self.path("link.sve"))
                elif before is not None and target != "civil0.sve":
                    self.write(target, before)
                # The reference: the same run into a pipe.
                shown = subprocess.run([WINE, TOOL, *arguments], cwd=self.folder,
                                       stdin=subprocess.DEVNULL, capture_output=True,
                                       env=ENVIRONMENT, timeout=60)
                self.write("civil0.sve", SAVE)
                self.assertTrue(shown.stdout, "a pipe carried no text")
                out = os.open(self.path(target), flags, 0o644)
                try:
                    status = self.run_tool(arguments, out)
                finally:
                    os.close(out)
                self.assertEqual(status, shown.returncode)
                saved = patched(SAVE) if patches else SAVE
                self.assertEqual(self.read("civil0.sve"), saved)
                if target not in ("civil0.sve", "link.sve"):
                    expected = (before or b"") + (shown.stdout if arrives else b"")
                    self.assertEqual(self.read(target), expected)
                if arguments == []:
                    self.assertEqual(shown.stdout, SUMMARY)

    def test_output_onto_the_save_through_a_second_drive_letter(self):
        # Any run of Wine makes the prefix, with its dosdevices folder, where there is none yet.
        subprocess.run([WINE, TOOL, "--version"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=ENVIRONMENT,
                       cwd=self.folder, timeout=60)
        devices = os.path.join(prefix(), "dosdevices")
        if not os.path.isdir(devices):
            self.skipTest("no dosdevices folder in the Wine prefix " + prefix())
        taken = {entry.lower()[:1] for entry in os.listdir(devices) if entry.endswith(":")}
        free = [letter for letter in "qrstuvwxy" if letter not in taken]
        if not free:
            self.skipTest("no free drive letter in " + devices)
        letter = free[0]
        os.symlink(self.folder, os.path.join(devices, letter + ":"))
        self.addCleanup(os.remove, os.path.join(devices, letter + ":"))
        drive = letter.upper() + ":\\"
        here = "Z:" + self.folder.replace("/", "\\") + "\\"
        # Handles that share reading and writing, as a program passes them: the Windows tests' case.
        case = "WindowsEndToEnd.OutputOntoTheSaveThroughASecondDriveLetterIsDiscarded"
        tests = subprocess.run([WINE, TESTS, "--gtest_color=no", "--gtest_filter=" + case],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                               env=dict(ENVIRONMENT, TARNWICK_SECOND_DRIVE=drive[:2],
                                        TARNWICK_SECOND_DRIVE_FOLDER=here))
        shown = tests.stdout.decode("utf-8", "replace")
        self.assertNotIn("SKIPPED", shown, "the case found no second drive letter")
        self.assertIn("[  PASSED  ] 1 test", shown)
        self.assertEqual(tests.returncode, 0, shown)
        # Through Wine's cmd, which opens a file for ">>" sharing reading alone: the run cannot
        # open the save that standard output holds (Permission denied), and leaves it as it was,
        # its report kept out of it.
        # (name, the command line, whether it is onto the save)
        rows = [
            (">> the save through the other letter", "tarnwick.exe >> " + drive + "civil0.sve",
             True),
            (">> a hard link through the other letter", "tarnwick.exe >> " + drive + "link.sve",
             True),
            ("run from the other letter, >> a hard link through Z:",
             "cd /d " + drive + " && tarnwick.exe >> " + here + "link.sve", True),
            ("> another file through the other letter", "tarnwick.exe > " + drive + "out.txt",
             False),
        ]
        for name, command, onto_save in rows:
            with self.subTest(name):
                for entry in os.listdir(self.folder):
                    os.remove(self.path(entry))
                self.write("civil0.sve", SAVE)
                os.link(self.path("civil0.sve"), self.path("link.sve"))
                self.assertEqual(self.run_cmd(command), 255 if onto_save else 0)
                self.assertEqual(self.read("civil0.sve"), SAVE if onto_save else patched(SAVE))
                if not onto_save:
                    self.assertEqual(self.read("out.txt"), SUMMARY)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
