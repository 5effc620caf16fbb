#!/usr/bin/env python3
"""The release's checks, each given input that it must refuse beside input that it must let
through, as a check that has never failed is not known to work: tests/release/release_check.py on
SHA256SUMS, tarballs, zips, text and the Linux tool; packaging/archive.py's conversion to code
page 437; and packaging/lintian-check, the release's lintian call, on packages made here.

release_check_test.py <tarnwick> <strip>

<tarnwick> is the tool as the build made it, symbols and all; <strip> the toolchain's strip, which
makes of it the tool that the release ships. Without lintian, its part is reported as skipped
(exit 77) and the rest runs all the same.
"""
import gzip
import hashlib
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EPOCH = 1735689600  # 2025-01-01 00:00 UTC: a release date, midnight as scripts/release makes it
os.environ["SOURCE_DATE_EPOCH"] = str(EPOCH)
sys.path.insert(0, os.path.join(ROOT, "packaging"))
import archive  # noqa: E402
import release_check  # noqa: E402

TOOL, STRIP = os.path.abspath(sys.argv[1]), sys.argv[2]
LINTIAN_CHECK = os.path.join(ROOT, "packaging", "lintian-check")
WAIT = 120  # seconds for any one program that a test starts


def problems_of(check, *args):
    """What one check of release_check.py finds wrong with its input."""
    release_check.problems.clear()
    check(*args)
    return list(release_check.problems)


class CheckTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="release-check-test-")
        self.addCleanup(shutil.rmtree, self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def assertFinds(self, problems, expected, what):
        """No problem when `expected` is None, else one that says `expected`."""
        if expected is None:
            self.assertEqual(problems, [], f"{what}: refused")
        else:
            self.assertTrue(any(expected in problem for problem in problems),
                            f"{what}: not refused for {expected!r}, only {problems}")

    def run_limited(self, command, what):
        try:
            return subprocess.run(command, capture_output=True, text=True, timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.fail(f"{what}: {command[0]} gave no answer within {WAIT} s")


FIRST, SECOND = b"the first file\n", b"the second file\n"
A, B = hashlib.sha256(FIRST).hexdigest(), hashlib.sha256(SECOND).hexdigest()


class Sums(CheckTest):
    ROWS = [
        ("as sha256sum writes it", f"{A}  a.deb\n{B}  b.zip\n", None),
        ("a wrong hash", f"{B}  a.deb\n{B}  b.zip\n", "the hash of a.deb is not its file's"),
        ("a file left out", f"{A}  a.deb\n", "['b.zip'] not listed"),
        ("a file twice", f"{A}  a.deb\n{B}  b.zip\n{A}  a.deb\n", "a.deb listed a second time"),
        ("a file not in the release", f"{A}  a.deb\n{B}  b.zip\n{A}  c.deb\n",
         "c.deb is no other file"),
        ("the list itself", f"{A}  a.deb\n{B}  b.zip\n{A}  SHA256SUMS\n", "SHA256SUMS is no other"),
        ("one space", f"{A} a.deb\n{B}  b.zip\n", "1: not HASH  NAME"),
        ("binary mode's star", f"{A}  a.deb\n{B} *b.zip\n", "2: not HASH  NAME"),
        ("a hash in capitals", f"{A.upper()}  a.deb\n{B}  b.zip\n", "1: not HASH  NAME"),
        ("a short hash", f"{A[:-1]}  a.deb\n{B}  b.zip\n", "1: not HASH  NAME"),
        ("an empty line", f"{A}  a.deb\n\n{B}  b.zip\n", "2: not HASH  NAME"),
        ("no line end at the end", f"{A}  a.deb\n{B}  b.zip", "its last line has no line end"),
    ]

    def make_release(self):
        for name, data in (("a.deb", FIRST), ("b.zip", SECOND)):
            with open(self.path(name), "wb") as file:
                file.write(data)

    def test_rows(self):
        self.make_release()
        for what, sums, expected in self.ROWS:
            with self.subTest(what):
                with open(self.path("SHA256SUMS"), "w") as file:
                    file.write(sums)
                self.assertFinds(problems_of(release_check.check_sums, self.folder), expected, what)

    def test_the_good_row_is_what_the_release_writes(self):
        self.make_release()
        # As scripts/release writes it, its echo putting back the line end that $(...) takes.
        made = self.run_limited(["sh", "-c", 'sums=$(cd "$1" && sha256sum -- *) && echo "$sums"',
                                 "sh", self.folder], "sha256sum")
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(made.stdout, self.ROWS[0][1])


def tarball(output, entries):
    """A .tar.gz as archive.py makes one, of the given (name, tar type) entries, each owned by 0
    unless it gives (uid, gid) as its third part."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, kind, *owner in entries:
            entry = tarfile.TarInfo(name)
            entry.type, entry.mtime = kind, EPOCH
            entry.uid, entry.gid = owner[0] if owner else (0, 0)
            entry.mode = 0o755 if kind == tarfile.DIRTYPE else 0o644
            data = b"" if kind == tarfile.DIRTYPE else b"text\n"
            entry.size = len(data)
            tar.addfile(entry, io.BytesIO(data))
    with open(output, "wb") as out:
        with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=0) as gz:
            gz.write(raw.getvalue())


DIR, FILE = tarfile.DIRTYPE, tarfile.REGTYPE


class Tarballs(CheckTest):
    ROWS = [
        ("the folder first", [("pkg/", DIR), ("pkg/README", FILE)], None),
        ("no folder entry", [("pkg/README", FILE)], "its first entry is not the folder pkg/"),
        ("nothing at all", [], "its first entry is not the folder pkg/"),
        ("the folder as a file", [("pkg", FILE), ("pkg/README", FILE)], "not the folder pkg/"),
        ("another folder first", [("other/", DIR), ("pkg/README", FILE)], "not the folder pkg/"),
        ("a file of another user", [("pkg/", DIR), ("pkg/README", FILE, (1000, 0))],
         "pkg/README not owned by 0"),
        ("a file of another group", [("pkg/", DIR), ("pkg/README", FILE, (0, 1000))],
         "pkg/README not owned by 0"),
    ]

    def test_rows(self):
        for what, entries, expected in self.ROWS:
            with self.subTest(what):
                tarball(self.path("pkg.tar.gz"), entries)
                found = problems_of(release_check.tar_members, self.path("pkg.tar.gz"), "pkg", True)
                self.assertFinds(found, expected, what)

    def test_archive_py_writes_the_folder_first(self):
        archive.write_tar(self.path("pkg.tar.gz"), "pkg", [("pkg/README", 0o644, b"text\n")], EPOCH)
        found = problems_of(release_check.tar_members, self.path("pkg.tar.gz"), "pkg", True)
        self.assertFinds(found, None, "archive.py's tarball")


class GzipHeaders(CheckTest):
    """The gzip header of a .tar.gz: neither a time stamp nor a file name, which would make two
    builds of the same release differ."""
    ROWS = [
        ("as archive.py makes it", {"filename": "", "mtime": 0}, None),
        ("the release's time stamp", {"filename": "", "mtime": EPOCH}, "a time stamp in the gzip"),
        ("a time stamp of one second", {"filename": "", "mtime": 1}, "a time stamp in the gzip"),
        ("a file name", {"filename": "pkg.tar", "mtime": 0}, "a file name in the gzip header"),
    ]

    def test_rows(self):
        for what, header, expected in self.ROWS:
            with self.subTest(what):
                with open(self.path("pkg.tar.gz"), "wb") as out:
                    with gzip.GzipFile(mode="wb", fileobj=out, **header) as gz:
                        gz.write(b"text\n")
                self.assertFinds(problems_of(release_check.check_gzip, self.path("pkg.tar.gz")),
                                 expected, what)


class Guides(CheckTest):
    """Each download's guide, as packaging/guide.py makes it, and ones that are not: of another
    version, with the developers' words in them, or missing what the player of that download
    needs (how to tell whether it patched, how to undo, how to remove, its own licence file, the
    failures' table, for DOS a width within the screen and the way to read it a screen at a
    time)."""
    VERSION = "1.2.3-dev"
    # The download whose guide is spoiled, what is done to it, and what the check must say.
    ROWS = [
        ("deb", lambda text: text.replace("1.2.3-dev", "1.2.2"), "not the guide of"),
        ("deb", lambda text: text + "cmake --workflow --preset package\n",
         "developers' text (cmake)"),
        ("tarball", lambda text: text + "build-package/tarnwick\n", "build-"),
        ("deb", lambda text: text.replace("cp civil0.bak civil0.sve", "cp civil0.sve civil0.bak"),
         "no 'cp civil0.bak civil0.sve'"),
        ("tarball", lambda text: text.replace("cmp civil0.bak", "diff civil0.bak"),
         "no 'cmp civil0.bak civil0.sve'"),
        ("windows", lambda text: text.replace("copy CIVIL0.BAK CIVIL0.SVE", "copy back"),
         "no 'copy CIVIL0.BAK CIVIL0.SVE'"),
        ("dos", lambda text: text.replace("TARNWICK /N", "TARNWICK"), "no 'TARNWICK /N'"),
        ("windows", lambda text: text.replace("fc /b", "comp"), "no 'fc /b CIVIL0.BAK CIVIL0.SVE'"),
        ("web", lambda text: text.replace("cp civil0.bak", "mv civil0.bak"),
         "no 'cp civil0.bak civil0.sve'"),
        ("deb", lambda text: text.replace("apt remove tarnwick", "delete it"),
         "no 'apt remove tarnwick' (how to remove"),
        ("tarball", lambda text: text.replace("Delete the file tarnwick", "Drop tarnwick"),
         "(how to remove the tool)"),
        ("windows", lambda text: text.replace("Delete the file tarnwick.exe", "Delete it"),
         "(how to remove the tool)"),
        ("dos", lambda text: text.replace("DEL TARNWICK.COM", "DEL IT"),
         "no 'DEL TARNWICK.COM'"),
        ("web", lambda text: text.replace("Delete this folder", "Remove it"),
         "(how to remove the tool)"),
        # The licence as another download names it.
        ("deb", lambda text: text.replace("the file\ncopyright beside this guide",
                                          "the\nLICENSE file beside this guide"),
         "does not name its licence's file ('copyright beside this guide')"),
        ("windows", lambda text: text.replace("LICENSE.txt", "LICENSE"),
         "does not name its licence's file ('LICENSE.txt file beside')"),
        ("dos", lambda text: text.replace("LICENSE.TXT", "LICENSE"), "('LICENSE.TXT file beside')"),
        ("tarball", lambda text: text.replace("LICENSE file", "COPYING file"),
         "('LICENSE file beside')"),
        # The failures' table, without a row or without its heading.
        ("deb", lambda text: text.replace("  Illegal function call", "  Illegal call"),
         "no row for 'Illegal function call'"),
        ("tarball", lambda text: text.replace("  Permission denied ", "  Access denied     "),
         "no row for 'Permission denied'"),
        ("windows", lambda text: text.replace("  Path/File access error", "  File access error"),
         "no row for 'Path/File access error'"),
        ("dos", lambda text: text.replace("  Disk full ", "  No room   "),
         "no row for 'Disk full'"),
        ("deb", lambda text: text.replace("  The save was not put", "  Not put back        "),
         "no row for 'The save was not put'"),
        ("windows", lambda text: text.replace("  STOP ... stopRun", "  STOP            "),
         "no row for 'STOP ... stopRun'"),
        ("dos", lambda text: text.replace("What it says", "What it shows"),
         "no table of failures"),
        # The DOS guide: a line of 80 columns, which the DOS screen wraps; no way to page it.
        ("dos", lambda text: text.replace("Before you start\n----------------",
                                          "Before you start" + " " * 64 + "\n----------------"),
         "wider than 79 columns"),
        # The DOS guide's first screen, which TYPE scrolls away, pushed down below 23 lines.
        ("dos", lambda text: text.replace("In short", "A line.\n" * 8 + "In short"),
         "its first 23 lines do not give ['COPY CIVIL0.BAK CIVIL0.SVE']"),
        # Commands that the download's system lacks: DOSBox has no MORE, FC or COMP; a minimal
        # Debian no sudo; cmd no cmp.
        ("dos", lambda text: text + "\n    TYPE README.TXT | MORE\n",
         "the command 'TYPE README.TXT | MORE', which is not one of its system's"),
        ("dos", lambda text: text + "\n    FC /B CIVIL0.BAK CIVIL0.SVE\n",
         "the command 'FC /B CIVIL0.BAK CIVIL0.SVE'"),
        ("dos", lambda text: text.replace("    TARNWICK /N", "    COMP CIVIL0.BAK CIVIL0.SVE"),
         "the command 'COMP CIVIL0.BAK CIVIL0.SVE'"),
        ("deb", lambda text: text.replace("    apt remove", "    sudo apt remove"),
         "the command 'sudo apt remove tarnwick'"),
        ("windows", lambda text: text.replace("    fc /b", "    cmp"), "the command 'cmp CIVIL0"),
        ("web", lambda text: text.replace("<pre>cmp civil0.bak", "<pre>diff civil0.bak"),
         "the command 'diff civil0.bak civil0.sve'"),
        # The report of a step without a line number: none, or not as the tool prints it.
        ("windows", lambda text: text.replace("No line number in module", "no line in module"),
         "shows no report of a step without a line number"),
        ("web", lambda text: text.replace("No line number in module TARNWICK at",
                                          "No line number in module TARNWICK"),
         "shows no report of a step without a line number"),
        ("tarball", lambda text: text.replace("      address run/open-word-view",
                                              "      address run/open"),
         "where the tool prints 'Path/File access error in line No line number in module "
         "TARNWICK at address run/open-word-view'"),
        ("dos", lambda text: text.replace("      Path/File access error in line",
                                          "      Permission denied in line"),
         "shows the report 'Permission denied in line No line number"),
        # The package's guide, told as the tarball's: copy it onto the PATH.
        ("deb", lambda text: text + "Copy the program onto your PATH.\n",
         "says to copy the tool onto the PATH"),
    ]

    def guide(self, platform, source=None):
        output = self.path("guide." + platform)
        made = self.run_limited([sys.executable, os.path.join(ROOT, "packaging", "guide.py"),
                                 source or os.path.join(ROOT, "packaging", "guide.txt"),
                                 platform, self.VERSION, output], "guide.py")
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(output, "rb") as made_file:
            return made_file.read()

    def test_every_downloads_guide_passes_and_holds_only_its_own_download(self):
        # Words of each download's running that no other download's guide may hold.
        own = {"deb": b"apt remove tarnwick", "tarball": b"man -l tarnwick.1",
               "windows": b"tarnwick.exe", "dos": b"TARNWICK.COM", "web": b"index.html"}
        report = self.printed_report()
        for platform in own:
            with self.subTest(platform):
                data = self.guide(platform)
                self.assertFinds(problems_of(release_check.check_guide, platform, data,
                                             self.VERSION, platform, report), None, platform)
                for other, word in own.items():
                    self.assertEqual(word in data, other == platform, f"{platform}: {word!r}")

    def test_the_web_guide_is_a_page_of_one_h1_title_and_h2_sections(self):
        data = self.guide("web")
        self.assertFinds(problems_of(release_check.check_page_outline, "web", data), None, "web")
        self.assertTrue(data.index(b"<h1>") < data.index(b"<h2>"), data)

    # Headings of a page, and what the outline check must refuse.
    OUTLINES = [
        ("a title and its sections", "<h1>t</h1><h2>a</h2><h3>b</h3><h2>c</h2>", None),
        ("a section before the title", "<h2>a</h2><h1>t</h1><h2>b</h2>", "not an h1"),
        ("no heading at all", "<p>text</p>", "not an h1"),
        ("two titles", "<h1>t</h1><h2>a</h2><h1>u</h1>", "more than one h1"),
        ("a level skipped", "<h1>t</h1><h3>a</h3>", "a heading level skipped"),
    ]

    def test_outlines(self):
        for what, body, expected in self.OUTLINES:
            with self.subTest(what):
                found = problems_of(release_check.check_page_outline, what, body.encode())
                self.assertFinds(found, expected, what)

    def test_rows(self):
        report = self.printed_report()
        for platform, spoil, expected in self.ROWS:
            with self.subTest(platform=platform, expected=expected):
                text = self.guide(platform).decode()
                spoiled = spoil(text)
                self.assertNotEqual(spoiled, text, "the row changed nothing")
                data = spoiled.encode()
                found = problems_of(release_check.check_guide, platform, data, self.VERSION,
                                    platform, report)
                self.assertFinds(found, expected, platform)

    def test_the_tarball_guides_commands_run_as_it_gives_them(self):
        with open(TOOL, "rb") as file:
            tool = file.read()
        page = b".TH TARNWICK 1\n.SH NAME\ntarnwick \\- a test page\n"
        text = self.guide("tarball").decode()
        rows = [  # what is done to the guide, and what the check must say
            (None, None),
            # A command that has no program here, one that fails, one that a missing
            # `mkdir` leaves failing, and an undo that copies the wrong way.
            (lambda t: t.replace("    cmp civil0.bak", "    fc /b civil0.bak"), "'fc /b civil0.bak"
             " civil0.sve' ended with status 127"),
            (lambda t: t.replace("    mkdir -p ~/bin\n", ""), "'cp tarnwick ~/bin/' ended"),
            (lambda t: t.replace("    cp civil0.bak civil0.sve", "    cp civil0.sve civil0.bak"),
             "civil0.sve is not the save as it was"),
        ]
        for spoil, expected in rows:
            with self.subTest(expected=expected):
                spoiled = spoil(text) if spoil else text
                self.assertNotEqual(spoiled == text, bool(spoil), "the row changed nothing")
                found = problems_of(release_check.run_tarball_guide, "tarball", spoiled, tool, page)
                self.assertFinds(found, expected, "tarball")

    def printed_report(self):
        """What the tool as built here prints for a read-only save: a step without a line
        number."""
        with open(TOOL, "rb") as file:
            tool = file.read()
        release_check.problems.clear()
        report = release_check.printed_report(tool)
        self.assertEqual(release_check.problems, [])
        self.assertTrue(report.endswith(" in line No line number in module TARNWICK at address "
                                        "run/open-word-view"), report)
        return report

    def test_the_dos_guide_is_measured_as_the_zip_holds_it(self):
        # As archive.py writes it: CR LF and code page 437, where a stand-in such as "--" for a
        # dash makes a line longer than it was in the source.
        source = self.path("guide.txt")
        with open(source, "w", encoding="utf-8") as out:
            out.write("[all]\ntarnwick @VERSION@\n\n" + "a \u2014 " + "b" * 75 + "\n")
        self.assertEqual(len(("a \u2014 " + "b" * 75)), 79)
        text = self.path("guide.dos")
        with open(text, "wb") as out:
            out.write(self.guide("dos", source))
        data = archive.content("cp437", text)
        found = problems_of(release_check.check_guide, "dos", data, self.VERSION, "dos")
        self.assertFinds(found, "lines [3] wider than 79 columns", "a stand-in's width")

    def test_every_underline_fits_its_heading_at_any_version(self):
        # The source's underlines fit its own headings; a version longer or shorter than the
        # placeholder must be fitted by guide.py.
        for version in ("1.1.0", "1.2.3-dev", "10.20.300-rc.1"):
            for platform in ("deb", "tarball", "windows", "dos"):
                with self.subTest(version=version, platform=platform):
                    output = self.path(f"guide.{platform}.{version}")
                    made = self.run_limited(
                        [sys.executable, os.path.join(ROOT, "packaging", "guide.py"),
                         os.path.join(ROOT, "packaging", "guide.txt"), platform, version,
                         output], "guide.py")
                    self.assertEqual(made.returncode, 0, made.stderr)
                    with open(output, encoding="utf-8") as made_file:
                        lines = made_file.read().splitlines()
                    self.assertEqual(lines[:2], [f"tarnwick {version}",
                                                 "=" * len(f"tarnwick {version}")])
                    for above, line in zip(lines, lines[1:]):
                        if len(line) >= 3 and set(line) in ({"="}, {"-"}) and above.strip():
                            self.assertEqual(len(line), len(above), above)

    def test_a_section_of_no_platform_is_refused(self):
        source = self.path("guide.txt")
        with open(source, "w", encoding="utf-8") as out:
            out.write("[all]\ntext\n[linx]\nmore\n")
        made = self.run_limited([sys.executable, os.path.join(ROOT, "packaging", "guide.py"),
                                 source, "deb", "1", self.path("out")], "guide.py")
        self.assertNotEqual(made.returncode, 0)
        self.assertIn("no platform 'linx'", made.stderr)


class EndingStatus(CheckTest):
    """The exit status that the man page and each console program's guide give for an ending (an
    argument the tool refuses, --version, no save found) is the one the tool ends with there."""
    # A clause that ties a status to a refused argument, and the statuses it names.
    REFUSED = re.compile(r"argument[^;]*refuse|refuse[^;]*argument|unknown option", re.I)
    STATUS = re.compile(r"(?:status(?: is)?|ERRORLEVEL)\s+(\d+)|\b(\d+) after\b", re.I)
    # The endings: what a clause names, what rules it out (a clause on the refusal that names the
    # options it takes), and the tool's arguments and whether the folder holds a save.
    ENDINGS = [
        ("a refused argument", REFUSED, None, ["-v"]),
        ("the version", re.compile(r"\bversion\b", re.I),
         re.compile(r"refuse|unknown option|no option", re.I), ["--version"]),
        ("no save", re.compile(r'"no file"|not found|is missing', re.I),
         re.compile(r"unknown option|no option", re.I), []),
    ]

    def clauses_of(self, text):
        """Each clause (split at ";" and sentence ends) that names a status, with its statuses."""
        text = re.sub(r"\s+", " ", text)
        return [(clause.strip(), {int(a or b) for a, b in self.STATUS.findall(clause)})
                for clause in re.split(r";|\.\s", text) if self.STATUS.search(clause)]

    def status_of(self, arguments):
        folder = tempfile.mkdtemp(dir=self.folder)
        ran = subprocess.run([TOOL] + arguments, cwd=folder, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, timeout=WAIT, check=False)
        self.assertEqual(os.listdir(folder), [])
        return ran.returncode

    def documents(self):
        with open(os.path.join(ROOT, "man", "tarnwick.1.in"), encoding="utf-8") as man:
            # The page's text without its requests and font changes.
            texts = {"man page": " ".join(re.sub(r"^\.[A-Z]+ ?", "", line).replace("\\-", "-")
                                          for line in man.read().splitlines())}
        for platform in ("deb", "tarball", "windows", "dos"):
            output = self.path("guide." + platform)
            made = self.run_limited([sys.executable, os.path.join(ROOT, "packaging", "guide.py"),
                                     os.path.join(ROOT, "packaging", "guide.txt"), platform,
                                     "1.2.3", output], "guide.py")
            self.assertEqual(made.returncode, 0, made.stderr)
            with open(output, encoding="utf-8") as guide:
                texts[platform + " guide"] = guide.read()
        return texts

    def test_the_documents_give_the_tools_own_status(self):
        statuses = {name: self.status_of(arguments) for name, _, _, arguments in self.ENDINGS}
        self.assertEqual(statuses["a refused argument"], 255)
        for what, text in self.documents().items():
            clauses = self.clauses_of(text)
            for name, names, unless, _ in self.ENDINGS:
                with self.subTest(what=what, ending=name):
                    found = [(clause, numbers) for clause, numbers in clauses
                             if names.search(clause) and not (unless and unless.search(clause))]
                    if name == "a refused argument":
                        self.assertTrue(found, f"{what} gives no status for a refused argument")
                    for clause, numbers in found:
                        self.assertEqual(numbers, {statuses[name]}, clause)


class OutsideACheckout(CheckTest):
    """scripts/release in an unpacked source archive stops at once and says why."""

    def test_the_release_stops_at_once_with_a_sentence(self):
        tree = self.path("tarnwick")
        listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True,
                                timeout=WAIT)
        if listed.returncode != 0:
            self.skipTest("this tree is no git checkout, so it has no files of a commit to copy")
        # The tracked files as they are now, as an unpacked source archive holds them.
        for name in listed.stdout.decode().split("\0"):
            if name and os.path.isfile(os.path.join(ROOT, name)):
                os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
                shutil.copy2(os.path.join(ROOT, name), os.path.join(tree, name))
        started = time.monotonic()
        released = self.run_limited(["sh", os.path.join(tree, "scripts", "release")], "release")
        self.assertEqual(released.returncode, 1, released.stdout + released.stderr)
        self.assertIn("is no git checkout", released.stderr)
        self.assertLess(time.monotonic() - started, 10, "it did not stop at once")
        self.assertFalse(os.path.exists(os.path.join(tree, "build-release")))


class Zips(CheckTest):
    # The entries in order, each with its hours after the release date.
    ROWS = [
        ("the release date", [("pkg/", 0), ("pkg/A", 0)], None),
        ("an hour later, local time east of UTC", [("pkg/", 0), ("pkg/A", 1)],
         "pkg/A dated (2025, 1, 1, 1, 0, 0), not the"),
        ("a day earlier", [("pkg/", 0), ("pkg/A", -24)],
         "pkg/A dated (2024, 12, 31, 0, 0, 0), not the release date"),
        ("the second entry an hour off", [("pkg/", 0), ("pkg/A", 0), ("pkg/B", -1)],
         "pkg/B dated (2024, 12, 31, 23, 0, 0)"),
        ("the folder an hour off", [("pkg/", -1), ("pkg/A", 0)], "pkg/ dated (2024, 12, 31, 23"),
        # Unpacked, these spill their files into the current folder.
        ("no folder at all", [("A", 0), ("B", 0)], "its first entry is not the folder pkg/"),
        ("no folder entry", [("pkg/A", 0)], "its first entry is not the folder pkg/"),
        ("a file beside the folder", [("A", 0), ("pkg/", 0), ("pkg/B", 0)],
         "its first entry is not the folder pkg/"),
        ("a file after the folder, outside it", [("pkg/", 0), ("pkg/A", 0), ("z", 0)],
         "z outside pkg/"),
        ("another folder", [("other/", 0), ("other/A", 0)], "not the folder pkg/"),
        ("the folder as a file", [("pkg", 0), ("pkg/A", 0)], "not the folder pkg/"),
        ("nothing at all", [], "its first entry is not the folder pkg/"),
    ]

    def test_rows(self):
        for what, entries, expected in self.ROWS:
            with self.subTest(what):
                with zipfile.ZipFile(self.path("pkg.zip"), "w") as out:
                    for name, hour in entries:
                        stamp = time.gmtime(EPOCH + hour * 3600)[:6]
                        out.writestr(zipfile.ZipInfo(name, stamp), b"")
                self.assertFinds(problems_of(release_check.zip_members, self.path("pkg.zip"),
                                             "pkg"), expected, what)

    def test_archive_py_writes_the_folder_first_and_unzip_makes_it(self):
        archive.write_zip(self.path("pkg.zip"), "pkg", [("pkg/A", 0o644, b"text\n")], EPOCH)
        self.assertFinds(problems_of(release_check.zip_members, self.path("pkg.zip"), "pkg"),
                         None, "archive.py's zip")
        unpacked = self.path("unpacked")
        os.mkdir(unpacked)
        with zipfile.ZipFile(self.path("pkg.zip")) as made:
            made.extractall(unpacked)
        self.assertEqual(os.listdir(unpacked), ["pkg"])
        self.assertEqual(os.listdir(os.path.join(unpacked, "pkg")), ["A"])

    def test_archive_py_dates_in_utc(self):
        # Made under zones far east and far west of UTC (POSIX zone strings, which need no zone
        # files), whatever this machine's own zone: a local date would be hours off in either.
        saved = os.environ.get("TZ")
        self.addCleanup(time.tzset)
        self.addCleanup(lambda: os.environ.pop("TZ", None) if saved is None
                        else os.environ.__setitem__("TZ", saved))
        for zone in ("UTC0", "KIR-14", "BIT+12"):
            with self.subTest(zone):
                os.environ["TZ"] = zone
                time.tzset()
                archive.write_zip(self.path("pkg.zip"), "pkg", [("pkg/A", 0o644, b"text\n")],
                                  EPOCH)
                self.assertFinds(problems_of(release_check.zip_members, self.path("pkg.zip"),
                                             "pkg"), None, f"archive.py's zip, made under TZ={zone}")


class DosText(CheckTest):
    # What archive.py makes of the text, or the start of its refusal.
    CONVERSIONS = [
        ("a tab and stand-ins", "Keys\t\u2190 and \u2192 \u2014 \u201cfine\u201d\n",
         b'Keys\t<- and -> -- "fine"\r\n'),
        ("code page 437's own letters", "caf\u00e9 \u00e7a\r\n", b"caf\x82 \x87a\r\n"),
        ("ESC, which ANSI.SYS acts on", "a\x1b[2Jb\n", ":1: control character U+001B"),
        ("a lone CR", "first\nsecond\rthird\n", ":2: control character U+000D"),
        ("Ctrl+Z, the end of a file to TYPE", "stop\x1ahere\n", "control character U+001A"),
        ("a bell", "ring\x07\n", "control character U+0007"),
        ("a form feed", "page\x0c\n", "control character U+000C"),
        ("not in code page 437", "\u4e00\n", "(U+4E00) is not in code page 437"),
    ]
    # What release_check.py says of a text file in the DOS zip (dos) or the Windows zip.
    FILES = [
        (b"one\r\ntwo\r\n", True, None),
        (b"caf\x82\t\xdb\r\n", True, None),
        (b"one\ntwo\r\n", True, "not CR LF throughout"),
        (b"one\rtwo\r\n", True, "not CR LF throughout"),
        (b"", True, "not CR LF throughout"),
        (b"a\x1b[2J\r\n", True, "a control character"),
        (b"stop\x1a\r\n", True, "a control character"),
        (b"del\x7f\r\n", True, "a control character"),
        (b"caf\xc3\xa9\r\n", False, None),
        (b"caf\xe9\r\n", False, "not UTF-8"),
    ]

    def test_conversions(self):
        for what, text, expected in self.CONVERSIONS:
            with self.subTest(what):
                with open(self.path("README.md"), "w", encoding="utf-8", newline="") as file:
                    file.write(text)
                if isinstance(expected, bytes):
                    self.assertEqual(archive.content("cp437", self.path("README.md")), expected)
                    continue
                with self.assertRaises(SystemExit, msg=f"{what}: converted") as refused:
                    archive.content("cp437", self.path("README.md"))
                self.assertIn(expected, str(refused.exception.code))

    def test_files(self):
        for data, dos, expected in self.FILES:
            with self.subTest(data=data, dos=dos):
                found = problems_of(release_check.check_text, "README", data, dos)
                self.assertFinds(found, expected, repr(data))


class DebianChangelog(CheckTest):
    """packaging/debian_changelog.py: the package's changelog, each item of CHANGELOG.md one
    wrapped entry under its group, its lines joined with a space."""

    def test_the_unreleased_section_and_a_dated_one(self):
        with open(self.path("CHANGELOG.md"), "w", encoding="utf-8") as out:
            out.write("# Changelog\n\n## [Unreleased]\n\n### Fixed\n\n- A save of slot 14 is\n"
                      "  patched.\n- Names\n  with spaces.\n\n## [1.0.0] - 2025-01-01\n\n"
                      "The first\nrelease.\n")
        made = self.run_limited([sys.executable, os.path.join(ROOT, "packaging",
                                                              "debian_changelog.py"),
                                 self.path("CHANGELOG.md"), "1.1~dev", "2025-02-03",
                                 "M <m@example.org>", self.path("changelog")],
                                "debian_changelog.py")
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(self.path("changelog"), encoding="utf-8") as written:
            self.assertEqual(written.read(),
                             "tarnwick (1.1~dev) unstable; urgency=medium\n\n  * Fixed:\n"
                             "    - A save of slot 14 is patched.\n    - Names with spaces.\n\n"
                             " -- M <m@example.org>  Mon, 03 Feb 2025 00:00:00 +0000\n\n"
                             "tarnwick (1.0.0) unstable; urgency=medium\n\n"
                             "  * The first release.\n\n"
                             " -- M <m@example.org>  Wed, 01 Jan 2025 00:00:00 +0000\n")


class LinuxTool(CheckTest):
    # strip's options (None: not stripped), and whether release_check.py must refuse the result.
    ROWS = [
        ("as the build made it", None, True),
        ("strip --strip-debug, which keeps the symbol table", ["--strip-debug"], True),
        ("strip, as cmake --install --strip and CPack run it", [], False),
    ]

    def test_rows(self):
        with open(TOOL, "rb") as file:
            elf = release_check.Elf(file.read())
        machines = [name for name, known in release_check.ELF_MACHINES.items()
                    if known == (elf.bits, elf.order, elf.machine)]
        self.assertTrue(machines, f"{TOOL}: a machine that release_check.py does not know")
        for what, options, refused in self.ROWS:
            with self.subTest(what):
                tool = self.path("tarnwick")
                if options is None:
                    shutil.copyfile(TOOL, tool)
                else:
                    made = self.run_limited([STRIP, *options, "-o", tool, TOOL], "strip")
                    self.assertEqual(made.returncode, 0, made.stderr)
                with open(tool, "rb") as file:
                    found = problems_of(release_check.check_elf, "tarnwick", file.read(),
                                        machines[0])
                # The build may link it dynamically or sanitize it: here only stripping counts.
                found = [problem for problem in found if "not stripped" in problem]
                self.assertFinds(found, "not stripped (it has a symbol table" if refused else None,
                                 what)


def elf(bits, order, machine, flags=0, interpreter=False, symbols=False):
    """The headers of an ELF executable as a linker writes them: the ELF header, one program
    header (PT_LOAD, or PT_INTERP for a dynamic link) and two section headers (the null one, then
    .text or .symtab), in the given class and byte order."""
    prefix = "<" if order == "little" else ">"
    address = "I" if bits == 32 else "Q"
    header_size, segment_size, section_size = (52, 32, 40) if bits == 32 else (64, 56, 64)
    phoff, shoff = header_size, header_size + segment_size
    header = b"\x7fELF" + bytes([1 if bits == 32 else 2, 1 if order == "little" else 2, 1])
    header += bytes(9) + struct.pack(prefix + "HHI" + address * 3 + "IHHHHHH", 2, machine, 1, 0,
                                     phoff, shoff, flags, header_size, segment_size, 1,
                                     section_size, 2, 0)
    segment = struct.pack(prefix + "I", 3 if interpreter else 1).ljust(segment_size, b"\0")
    sections = bytes(section_size) + struct.pack(prefix + "II", 0, 2 if symbols else 1).ljust(
        section_size, b"\0")
    return header + segment + sections


HARD_FLOAT = release_check.EF_ARM_EABI_VER5 | release_check.EF_ARM_ABI_FLOAT_HARD


class ElfMachines(CheckTest):
    # What a program's headers say, the machine whose name it is shipped under, and what
    # release_check.py must say of that.
    ROWS = [
        ("x86-64", elf(64, "little", 62), "x86_64", None),
        ("64-bit ARM", elf(64, "little", 183), "aarch64", None),
        ("armhf", elf(32, "little", 40, HARD_FLOAT), "armv7l", None),
        ("32-bit x86", elf(32, "little", 3), "i686", None),
        ("RISC-V", elf(64, "little", 243), "riscv64", None),
        ("POWER, little-endian", elf(64, "little", 21), "ppc64le", None),
        ("POWER, big-endian", elf(64, "big", 21), "ppc64le",
         "not for ppc64le, but a 64-bit big-endian ELF file for machine 21"),
        ("32-bit x86 as x86-64", elf(32, "little", 3), "x86_64",
         "not for x86_64, but a 32-bit little-endian ELF file for machine 3"),
        ("x86-64 as 32-bit x86", elf(64, "little", 62), "i686", "not for i686, but a 64-bit"),
        ("64-bit ARM as armhf", elf(64, "little", 183), "armv7l", "not for armv7l, but a 64-bit"),
        ("armhf as 32-bit x86", elf(32, "little", 40, HARD_FLOAT), "i686",
         "for machine 40"),
        ("s390x, big-endian", elf(64, "big", 22), "riscv64", "64-bit big-endian ELF file for"),
        ("armel, soft float", elf(32, "little", 40, release_check.EF_ARM_EABI_VER5), "armv7l",
         "not armhf's hard-float EABI 5, but ARM with the flags 0x5000000"),
        ("ARM of an old EABI", elf(32, "little", 40, 0x04000000 | 0x400), "armv7l",
         "not armhf's hard-float EABI 5"),
        ("big-endian 32-bit x86", elf(32, "big", 3), "i686", "a 32-bit big-endian ELF file"),
        ("dynamically linked", elf(32, "little", 3, interpreter=True), "i686",
         "linked dynamically"),
        ("not stripped, big-endian", elf(64, "big", 21, symbols=True), "ppc64le", "not for"),
        ("not stripped, 32-bit", elf(32, "little", 3, symbols=True), "i686", "not stripped"),
        ("cut off in its header", elf(32, "little", 3)[:40], "i686", "not an ELF file"),
        ("cut off in its section headers", elf(64, "little", 243)[:-60], "riscv64",
         "its program or section headers run past its end"),
        ("no ELF file", b"#!/bin/sh\n" + bytes(60), "x86_64", "not an ELF file"),
    ]

    def test_rows(self):
        for what, data, machine, expected in self.ROWS:
            with self.subTest(what):
                self.assertFinds(problems_of(release_check.check_elf, "tarnwick", data, machine),
                                 expected, what)

    def test_every_machine_has_a_row_that_passes(self):
        passing = {machine for _, _, machine, expected in self.ROWS if expected is None}
        self.assertEqual(passing, set(release_check.ELF_MACHINES))


def package_folder(root, spoil):
    """The folder of a small package that lintian passes but for informational tags, with
    `spoil` done to it."""
    files = {
        "DEBIAN/control": b"Package: lintian-probe\nVersion: 1.0\nArchitecture: all\n"
                          b"Maintainer: Probe Maker <probe@example.org>\nSection: misc\n"
                          b"Priority: optional\n"
                          b"Description: package made to be checked by lintian\n"
                          b" A package with a line of text in it, made by a test to try the\n"
                          b" release's lintian call.\n",
        COPYRIGHT: b"Copyright 2025 Probe Maker\n\nPermission is granted to use this file.\n",
        "usr/share/doc/lintian-probe/changelog.gz": gzip.compress(
            b"lintian-probe (1.0) unstable; urgency=medium\n\n  * Made by a test.\n\n"
            b" -- Probe Maker <probe@example.org>  Wed, 01 Jan 2025 00:00:00 +0000\n", 9, mtime=0),
        NOTES: b"A line of text.\n",
    }
    for name, data in files.items():
        put(name, data)(root)
    spoil(root)
    for folder, _, _ in os.walk(root):
        os.chmod(folder, 0o755)  # whatever the umask: dpkg-deb and lintian look at the modes
    with open(os.path.join(root, "DEBIAN", "md5sums"), "w") as sums:
        for folder, _, names in sorted(os.walk(os.path.join(root, "usr"))):
            for name in sorted(names):
                with open(os.path.join(folder, name), "rb") as file:
                    digest = hashlib.md5(file.read()).hexdigest()
                sums.write(f"{digest}  {os.path.relpath(os.path.join(folder, name), root)}\n")
    os.chmod(os.path.join(root, "DEBIAN", "md5sums"), 0o644)


# What a row does to the package's folder.
def put(name, data, mode=0o644):
    def write(root):
        os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
        with open(os.path.join(root, name), "wb") as file:
            file.write(data)
        os.chmod(os.path.join(root, name), mode)
    return write


def chmod(name, mode):
    return lambda root: os.chmod(os.path.join(root, name), mode)


def remove(name):
    return lambda root: os.remove(os.path.join(root, name))


NOTES, COPYRIGHT = "usr/share/lintian-probe/notes.txt", "usr/share/doc/lintian-probe/copyright"


# CI installs lintian, so there a missing one fails instead of skipping.
@unittest.skipUnless((shutil.which("lintian") and shutil.which("dpkg-deb"))
                     or os.environ.get("CI") == "true", "no lintian or dpkg-deb here (Debian: lintian)")
class Lintian(CheckTest):
    # What is done to the package, and the tag that must fail it: W for a warning, E for an error.
    ROWS = [
        ("as made", lambda root: None, None),
        ("a file of mode 664", chmod(NOTES, 0o664), "W: lintian-probe: non-standard-file-perm"),
        ("a program with no man page", put("usr/bin/lintian-probe", b"#!/bin/sh\n", 0o755),
         "W: lintian-probe: no-manual-page"),
        ("a copyright file with no notice", put(COPYRIGHT, b"Use it.\n"),
         "W: lintian-probe: copyright-without-copyright-notice"),
        ("no copyright file", remove(COPYRIGHT), "E: lintian-probe: no-copyright-file"),
    ]

    def test_rows(self):
        for what, spoil, expected in self.ROWS:
            with self.subTest(what):
                root = self.path(what.replace(" ", "-"))
                package_folder(root, spoil)
                built = self.run_limited(["dpkg-deb", "--root-owner-group", "--build", root,
                                          root + ".deb"], "dpkg-deb")
                self.assertEqual(built.returncode, 0, built.stderr)
                checked = self.run_limited([LINTIAN_CHECK, root + ".deb"],
                                           "packaging/lintian-check")
                said = checked.stdout + checked.stderr
                tags = [line for line in checked.stdout.splitlines() if line[:3] in ("E: ", "W: ")]
                if expected is None:
                    self.assertEqual((checked.returncode, tags), (0, []), said)
                    continue
                self.assertNotEqual(checked.returncode, 0, f"{what}: passed\n{said}")
                self.assertTrue(any(tag.startswith(expected) for tag in tags), said)
                # A row for a warning must draw no error, or it would not show that warnings fail.
                self.assertTrue(all(tag[0] == expected[0] for tag in tags), said)


if __name__ == "__main__":
    result = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        print("skipped: " + "; ".join(reason for _, reason in result.skipped))
        sys.exit(77)
