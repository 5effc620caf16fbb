#!/usr/bin/env python3
"""Checks the downloads that scripts/release made: each file there and no other, each listed once
in SHA256SUMS with its right hash; each program for the machine its name gives (a static ELF
file of that machine's class, byte order and machine number, with no symbol table, the tarball's
the same as the package's; a PE file with no time stamp); text for Windows and DOS with CR LF
line ends, DOS's in code page 437 under 8.3 names; archives with sorted entries, a tarball's
folder entry first, the release's time (SOURCE_DATE_EPOCH) on every entry of the release's own,
owner 0, and no time in any gzip header; each download's guide true for it (how to tell whether
the save was patched, how to undo and how to remove, what each failure asks, its own licence file,
the DOS one within 79 columns); the web download's guide a page whose headings make an outline
(one h1 first, no level skipped). Exits 1 with the list of what is wrong.

release_check.py DIST VERSION

tests/release/release_check_test.py gives each check bad input, so these functions take paths and add
to `problems` rather than stopping.
"""
import hashlib
import html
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
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "packaging"))
import guide  # noqa: E402  (the guides' own format: which lines are commands)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from test_save import make_save  # noqa: E402  (the project's one save builder)

EPOCH = int(os.environ["SOURCE_DATE_EPOCH"])
# Each machine of a Linux download, named as `uname -m` prints it: the ELF class (32 or 64 bits),
# byte order and machine number (e_machine) of a program for it.
ELF_MACHINES = {
    "x86_64": (64, "little", 62),
    "aarch64": (64, "little", 183),
    "armv7l": (32, "little", 40),
    "i686": (32, "little", 3),
    "riscv64": (64, "little", 243),
    "ppc64le": (64, "little", 21),
}
# The Debian architecture of each package, and the machine of the tool in it.
DEBIAN_MACHINES = {"amd64": "x86_64", "arm64": "aarch64", "armhf": "armv7l", "i386": "i686"}
# ARM's e_flags: the EABI version (5 for every current one) and the hard-float calling convention
# of armhf, without which the program would be one for armel.
EF_ARM_EABIMASK, EF_ARM_EABI_VER5, EF_ARM_ABI_FLOAT_HARD = 0xFF000000, 0x05000000, 0x400
PT_INTERP = 3
SHT_SYMTAB = 2
SUMS = "SHA256SUMS"
problems = []


def expect(condition, what):
    if not condition:
        problems.append(what)
    return condition


class Elf:
    """The fields of an ELF file's header that the checks need, read in the file's own class and
    byte order; `bits` is None for what is no ELF file."""

    def __init__(self, data):
        self.data, self.bits = data, None
        if data[:4] != b"\x7fELF" or len(data) < 6 or not {data[4], data[5]} <= {1, 2}:
            return
        bits = 32 if data[4] == 1 else 64
        if len(data) < (52 if bits == 32 else 64):
            return
        self.bits, self.order = bits, "little" if data[5] == 1 else "big"
        self.prefix = "<" if data[5] == 1 else ">"
        address = "I" if bits == 32 else "Q"
        self.machine, = self.unpack("H", 18)
        # e_phoff, e_shoff and e_flags, then the two tables' entry sizes and counts.
        self.phoff, self.shoff, self.flags = self.unpack(address * 2 + "I",
                                                         28 if bits == 32 else 32)
        self.phentsize, self.phnum, self.shentsize, self.shnum = self.unpack(
            "HHHH", 42 if bits == 32 else 54)

    def unpack(self, layout, offset):
        return struct.unpack_from(self.prefix + layout, self.data, offset)

    def segment_types(self):
        return [self.unpack("I", self.phoff + i * self.phentsize)[0] for i in range(self.phnum)]

    def section_types(self):
        return [self.unpack("I", self.shoff + i * self.shentsize + 4)[0]
                for i in range(self.shnum)]

    def describe(self):
        return f"a {self.bits}-bit {self.order}-endian ELF file for machine {self.machine}"


def check_elf(what, data, machine):
    """An ELF executable for `machine`, of its class, byte order and machine number (and for
    armv7l of armhf's EABI), that asks for no loader and is stripped."""
    elf = Elf(data)
    if not expect(elf.bits, f"{what}: not an ELF file"):
        return
    bits, order, number = ELF_MACHINES[machine]
    if not expect((elf.bits, elf.order, elf.machine) == (bits, order, number),
                  f"{what}: not for {machine}, but {elf.describe()}"):
        return
    if machine == "armv7l":
        eabi, hard_float = elf.flags & EF_ARM_EABIMASK, elf.flags & EF_ARM_ABI_FLOAT_HARD
        expect(eabi == EF_ARM_EABI_VER5 and hard_float,
               f"{what}: not armhf's hard-float EABI 5, but ARM with the flags {elf.flags:#x}")
    try:
        segments, sections = elf.segment_types(), elf.section_types()
    except struct.error:
        problems.append(f"{what}: its program or section headers run past its end")
        return
    expect(PT_INTERP not in segments, f"{what}: linked dynamically (it has a PT_INTERP)")
    # The tool ships as the package installs it, stripped: whoever copies it next to a save has
    # no use for its symbols, which only make the download larger.
    expect(SHT_SYMTAB not in sections, f"{what}: not stripped (it has a symbol table, .symtab)")


def check_text(what, data, dos):
    expect(data.count(b"\n") == data.count(b"\r\n") == data.count(b"\r") > 0,
           f"{what}: not CR LF throughout")
    if dos:
        expect(all(byte >= 32 or byte in (9, 10, 13) for byte in data) and 127 not in data,
               f"{what}: a control character, which DOS would act on")
    else:
        try:
            data.decode("utf-8")
        except UnicodeDecodeError:
            problems.append(f"{what}: not UTF-8")


def check_gzip(file_path):
    name = os.path.basename(file_path)
    with open(file_path, "rb") as file:
        header = file.read(10)
    expect(header[:3] == b"\x1f\x8b\x08" and header[4:8] == b"\0\0\0\0",
           f"{name}: a time stamp in the gzip header")
    expect(not header[3] & 0x08, f"{name}: a file name in the gzip header")


def tar_members(file_path, folder, own):
    """The files of a .tar.gz, all under `folder`, by their names there."""
    name = os.path.basename(file_path)
    check_gzip(file_path)
    files = {}
    with tarfile.open(file_path) as tar:
        members = tar.getmembers()
        names = [member.name for member in members]
        expect(names == sorted(names), f"{name}: entries not sorted")
        # Without it, the folder that tar -x makes gets the unpacker's umask and the time of the
        # unpacking, and the archive is no longer what it was made to be.
        expect(members and members[0].isdir() and members[0].name == folder,
               f"{name}: its first entry is not the folder {folder}/")
        for member in members:
            expect(member.name == folder or member.name.startswith(folder + "/"),
                   f"{name}: {member.name} outside {folder}/")
            expect(member.uid == 0 and member.gid == 0, f"{name}: {member.name} not owned by 0")
            expect(not own or member.mtime == EPOCH, f"{name}: {member.name} not of the release date")
            if member.isfile():
                files[member.name[len(folder) + 1:]] = (member.mode, tar.extractfile(member).read())
    return files


def zip_members(file_path, folder):
    """The files of a .zip, all under `folder` (its first entry, so that unzip makes that folder
    rather than spilling the files into the current one), by their names there."""
    name = os.path.basename(file_path)
    files = {}
    with zipfile.ZipFile(file_path) as archive:
        entries = archive.infolist()
        names = [entry.filename for entry in entries]
        expect(names == sorted(names), f"{name}: entries not sorted")
        expect(entries and entries[0].is_dir() and entries[0].filename == folder + "/",
               f"{name}: its first entry is not the folder {folder}/")
        for entry in entries:
            expect(entry.date_time == time.gmtime(EPOCH)[:6],
                   f"{name}: {entry.filename} dated {entry.date_time}, not the release date in UTC")
            if not expect(entry.filename.startswith(folder + "/"),
                          f"{name}: {entry.filename} outside {folder}/"):
                continue
            if not entry.is_dir():
                files[entry.filename[len(folder) + 1:]] = archive.read(entry)
    return files


def deb_tool(deb):
    """The architecture that a package says it is for, the tool in it and its guide."""
    architecture = subprocess.run(["dpkg-deb", "-f", deb, "Architecture"], check=True,
                                  capture_output=True, text=True).stdout.strip()
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True,
                          capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        guide = tar.extractfile("./usr/share/doc/tarnwick/README").read()
        return architecture, tar.extractfile("./usr/bin/tarnwick").read(), guide


def check_sums(dist):
    """SHA256SUMS as `sha256sum` writes it: a line `HASH  NAME` for every other file of `dist`,
    once, with its hash. The release checks it with `sha256sum -c` too, but that says nothing of
    a file that the list leaves out."""
    with open(os.path.join(dist, SUMS), "rb") as file:
        text = file.read()
    if not expect(text.endswith(b"\n"), f"{SUMS}: its last line has no line end"):
        text += b"\n"
    listed = []
    for number, line in enumerate(text[:-1].split(b"\n"), start=1):
        line_match = re.fullmatch(rb"([0-9a-f]{64})  ([^\s/]+)", line)
        if not expect(line_match, f"{SUMS}:{number}: not HASH  NAME: {line!r}"):
            continue
        digest, name = line_match.group(1).decode(), line_match.group(2).decode()
        expect(name not in listed, f"{SUMS}:{number}: {name} listed a second time")
        listed.append(name)
        if expect(name != SUMS and os.path.isfile(os.path.join(dist, name)),
                  f"{SUMS}:{number}: {name} is no other file of the release"):
            with open(os.path.join(dist, name), "rb") as file:
                expect(hashlib.sha256(file.read()).hexdigest() == digest,
                       f"{SUMS}:{number}: the hash of {name} is not its file's")
    unlisted = set(os.listdir(dist)) - set(listed) - {SUMS}
    expect(not unlisted, f"{SUMS}: {sorted(unlisted)} not listed")


# The web download's folder: the page, its scripts, the player's guide and the licence.
WEB_FILES = sorted(["LICENSE", "README.html", "app.js", "index.html", "style.css",
                    "tarnwick-module.js", "tarnwick-sample.js"])
# Words of the developers' README and build, which a player's guide never needs.
DEVELOPER_WORDS = (b"cmake", b"scripts/", b"build-", b"GoogleTest", b"examples/")


# What the failures' table of a console program's guide names: each report a player can meet.
FAILURES = ("Illegal function call", "Permission denied", "Path/File access error", "Disk full",
            "The save was not put", "STOP ... stopRun")
# What each download's guide must say, as the player types it there: how to tell whether the save
# was patched, how to undo it, how to remove the tool, and the name of the licence's file beside
# the guide; whether it has the failures' table (the page meets none of those failures).
LINUX_UNDO = ("cmp civil0.bak civil0.sve", "cp civil0.bak civil0.sve")
WINDOWS_UNDO = ("fc /b CIVIL0.BAK CIVIL0.SVE", "copy CIVIL0.BAK CIVIL0.SVE")
# DOS has no command to compare files in every version (MS-DOS's FC, PC DOS's COMP), and DOSBox
# none: there the dry run tells.
DOS_UNDO = ("TARNWICK /N", "COPY CIVIL0.BAK CIVIL0.SVE")
GUIDES = {
    "deb": (LINUX_UNDO, "apt remove tarnwick", "copyright beside this guide", True),
    "tarball": (LINUX_UNDO, "Delete the file tarnwick", "LICENSE file beside", True),
    "windows": (WINDOWS_UNDO, "Delete the file tarnwick.exe", "LICENSE.txt file beside", True),
    "dos": (DOS_UNDO, "DEL TARNWICK.COM", "LICENSE.TXT file beside", True),
    "web": (LINUX_UNDO + WINDOWS_UNDO, "Delete this folder", "LICENSE file beside", False),
}
# The programs whose commands each guide may give, a line of its own indented by four blanks: what
# the download's system has (a minimal Debian: coreutils, diffutils and apt, and man where the
# guide says how to get it; cmd; the commands of COMMAND.COM that MS-DOS 3.3 and DOSBox share) and
# the tool. The DOS ones are run in DOSBox too, by tests/dos/run_dos_tests.py.
LINUX_PROGRAMS = {"apt", "cp", "cmp", "mkdir", "man", "tarnwick", "./tarnwick"}
COMMANDS = {
    "deb": LINUX_PROGRAMS,
    "tarball": LINUX_PROGRAMS,
    "windows": {"copy", "fc", "tarnwick"},
    "dos": {"CD", "COPY", "DEL", "DIR", "REN", "TARNWICK", "TYPE"},
    "web": {"cp", "cmp", "copy", "fc"},
}
# The lines of the DOS screen that TYPE leaves in sight of a guide's start (25, less the command
# and the prompt after it): the first screen says how to run, check and undo.
DOS_SCREEN = 23
DOS_FIRST_SCREEN = ("COPY CIVIL0.SVE CIVIL0.BAK", "TARNWICK", "TARNWICK /N",
                    "COPY CIVIL0.BAK CIVIL0.SVE")
# The report of a step without a line number that each guide shows, as it shows it: wrapped, in
# a block indented by six blanks.
NO_LINE_NUMBER = "in line No line number in module TARNWICK at"
# The DOS zip's folder: 8.3, as DOS names it when the zip is unpacked there.
DOS_FOLDER = "TARNWICK"
DOS_COLUMNS = 79  # the DOS screen's 80, less the column that would wrap a full line


def guide_report(text):
    """The report of a step without a line number that a guide shows in a block of its own
    indented by six blanks, its wrapped lines joined, or None."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if NO_LINE_NUMBER in line and line.startswith("      "):
            block = []
            for later in lines[i:]:
                if not later.startswith("      ") or not later.strip():
                    break
                block.append(later.strip())
            return " ".join(block)
    return None


def check_guide(what, data, version, download, report=None):
    """The player's guide of `download` (a name of GUIDES), of this version, with no developers'
    text, that says how to tell whether the save was patched, how to undo it and how to remove
    the tool, names its own licence file and, for a console program, has the failures' table
    (its heading row, then a row that starts with each failure); every command in it one of its
    system's (COMMANDS); a report of a step without a line number shown as the tool prints it
    (`report`, the tool's line for a read-only save, where given); the DOS one fits the DOS
    screen and its first screen says how to run, check and undo; the package's tells nobody to
    copy the tool onto the PATH, where the package put it."""
    expect(f"tarnwick {version}".encode() in data[:200], f"{what}: not the guide of {version}")
    found = [word.decode() for word in DEVELOPER_WORDS if word in data]
    expect(not found, f"{what}: developers' text ({', '.join(found)})")
    text = data.decode("cp437" if download == "dos" else "utf-8", "replace")
    if download == "web":
        # The page as the text it was made from: a <pre> block's lines indented by four blanks.
        text = re.sub(r"<pre>(.*?)</pre>", lambda block: "\n".join(
            "    " + line for line in block.group(1).split("\n")), text, flags=re.S)
        text = html.unescape(re.sub(r"<[^>]+>", "\n", text))
    commands, removal, licence, table = GUIDES[download]
    for command in commands:
        expect(command in text, f"{what}: no {command!r} (whether it patched, how to undo)")
    expect(removal in text, f"{what}: no {removal!r} (how to remove the tool)")
    expect(licence in text, f"{what}: does not name its licence's file ({licence!r})")
    if table:
        lines = text.splitlines()
        heading = [i for i, line in enumerate(lines) if line.strip().startswith("What it says")]
        if expect(heading and lines[heading[0] + 1].strip().startswith("---"),
                  f"{what}: no table of failures (its heading row and rule)"):
            rows = [line.strip() for line in lines[heading[0] + 2:] if line.strip()]
            for failure in FAILURES:
                expect(any(row.startswith(failure) for row in rows),
                       f"{what}: the table of failures has no row for {failure!r}")
    for command in guide.commands_of(text):
        program = command.split()[0]
        expect(program in COMMANDS[download] and "|" not in command,
               f"{what}: the command {command!r}, which is not one of its system's "
               f"({', '.join(sorted(COMMANDS[download]))})")
    shown = guide_report(text)
    if expect(shown is not None, f"{what}: shows no report of a step without a line number "
              f"({NO_LINE_NUMBER!r})") and report is not None:
        expect(shown == report, f"{what}: shows the report {shown!r}, where the tool prints "
               f"{report!r}")
    if download == "dos":
        wide = [number for number, line in enumerate(text.splitlines(), start=1)
                if len(line) > DOS_COLUMNS]
        expect(not wide, f"{what}: lines {wide} wider than {DOS_COLUMNS} columns")
        first = guide.commands_of("\n".join(text.splitlines()[:DOS_SCREEN]))
        lacking = [command for command in DOS_FIRST_SCREEN if command not in first]
        expect(not lacking, f"{what}: its first {DOS_SCREEN} lines do not give {lacking}")
    if download == "deb":
        expect("onto your PATH" not in text, f"{what}: says to copy the tool onto the PATH")


def printed_report(tool):
    """The report line that the Linux tool `tool` (its bytes) prints for a save that it may not
    write: a step without a line number. Run as nobody where this runs as root, whom no mode
    stops."""
    folder = tempfile.mkdtemp(prefix="release-check-")
    try:
        os.chmod(folder, 0o755)
        program, save = os.path.join(folder, "tarnwick"), os.path.join(folder, "civil0.sve")
        with open(program, "wb") as file:
            file.write(tool)
        with open(save, "wb") as file:
            file.write(bytes(9944))
        os.chmod(program, 0o755)
        os.chmod(save, 0o444)
        user = (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
                if os.geteuid() == 0 else [])
        done = subprocess.run(user + [program], cwd=folder, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=20, check=False)
    finally:
        shutil.rmtree(folder)
    lines = [line for line in done.stdout.decode("ascii", "replace").split("\r\n")
             if " in line " in line]
    expect(done.returncode == 255 and len(lines) == 1,
           f"the tool on a read-only save: status {done.returncode}, output {done.stdout!r}")
    return lines[0] if lines else None


def run_tarball_guide(what, text, tool, page):
    """Every command of the tarball's guide, in its order, as a player on a Linux machine runs
    them: in a folder that holds the tarball's files and a save, with a home of its own whose
    ~/bin is on the PATH (as from the next login). Each must be found and end well (cmp's 1 says
    that the files differ, after the patch), and at the end the undo must have put the save back.
    `apt` is left out (it needs root and the system's package sources), and `man` where this
    machine has none (the guide says where it is installed)."""
    folder = tempfile.mkdtemp(prefix="release-check-")
    try:
        home, work = os.path.join(folder, "home"), os.path.join(folder, "save")
        os.mkdir(home)
        os.mkdir(work)
        save = make_save()
        for name, data, mode in (("tarnwick", tool, 0o755), ("tarnwick.1", page, 0o644),
                                 ("civil0.sve", save, 0o644)):
            with open(os.path.join(work, name), "wb") as file:
                file.write(data)
            os.chmod(os.path.join(work, name), mode)
        environment = {"HOME": home, "PATH": f"{home}/bin:/usr/bin:/bin", "LANG": "C.UTF-8",
                       "MANPAGER": "cat", "TERM": "dumb"}
        ran = 0
        for command in guide.commands_of(text):
            program = command.split()[0]
            if program == "apt" or (program == "man" and shutil.which("man") is None):
                continue
            done = subprocess.run(["sh", "-c", command], cwd=work, env=environment,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=20,
                                  check=False)
            ran += 1
            expect(done.returncode == 0 or (program == "cmp" and done.returncode == 1),
                   f"{what}: {command!r} ended with status {done.returncode}: "
                   f"{(done.stdout + done.stderr)[-200:]!r}")
        expect(ran, f"{what}: gives no command to run")
        for name in ("civil0.sve", "civil0.bak"):
            with open(os.path.join(work, name), "rb") as file:
                expect(file.read() == save, f"{what}: after its commands, {name} is not the save "
                       "as it was (the undo puts the copy back)")
    except FileNotFoundError as error:
        problems.append(f"{what}: after its commands, {error.filename} is missing")
    finally:
        shutil.rmtree(folder)


def check_page_outline(what, data):
    """A page's headings as an outline that a screen reader or a table of contents can follow:
    the title the one h1 and the first heading, each later one at most one level below the one
    before it."""
    levels = [int(level) for level in re.findall(rb"<h([1-6])[\s>]", data)]
    expect(levels[:1] == [1], f"{what}: its first heading is not an h1 (headings {levels})")
    expect(levels.count(1) <= 1, f"{what}: more than one h1 (headings {levels})")
    expect(all(b <= a + 1 for a, b in zip(levels, levels[1:])),
           f"{what}: a heading level skipped (headings {levels})")


def main():
    dist, version = sys.argv[1], sys.argv[2]
    debian_version = version.replace("-", "~")  # as Debian sorts a pre-release before its release

    def path(name):
        return os.path.join(dist, name)

    expected = {f"tarnwick_{debian_version}_{debian}.deb" for debian in DEBIAN_MACHINES}
    expected |= {f"tarnwick-{version}-linux-{machine}.tar.gz" for machine in ELF_MACHINES}
    expected |= {f"tarnwick-{version}-windows-x86_64.zip", f"tarnwick-{version}-dos.zip",
                 f"tarnwick-{version}-web.zip", f"tarnwick-{version}.tar.gz", SUMS}
    present = set(os.listdir(dist))
    expect(present == expected, f"files missing {sorted(expected - present)}, "
           f"files not expected {sorted(present - expected)}")
    if os.path.exists(path(SUMS)):
        check_sums(dist)

    # What the tool of this machine prints for a step without a line number, which every guide
    # shows.
    report = None
    native = path(f"tarnwick-{version}-linux-{os.uname().machine}.tar.gz")
    if expect(os.path.exists(native), f"no tarball of this machine ({os.uname().machine}), whose "
              "tool would show the report that the guides show"):
        with tarfile.open(native) as tar:
            report = printed_report(tar.extractfile(
                f"tarnwick-{version}-linux-{os.uname().machine}/tarnwick").read())

    debians = {machine: debian for debian, machine in DEBIAN_MACHINES.items()}
    for machine in ELF_MACHINES:
        debian = debians.get(machine)
        deb = f"tarnwick_{debian_version}_{debian}.deb"
        tool = None
        if debian and os.path.exists(path(deb)):
            architecture, tool, readme = deb_tool(path(deb))
            expect(architecture == debian, f"{deb}: says it is for {architecture}")
            check_guide(f"{deb}: README", readme, version, "deb", report)
            check_elf(f"{deb}: usr/bin/tarnwick", tool, machine)
        name = f"tarnwick-{version}-linux-{machine}"
        if os.path.exists(path(name + ".tar.gz")):
            files = tar_members(path(name + ".tar.gz"), name, own=True)
            expect(sorted(files) == ["LICENSE", "README", "tarnwick", "tarnwick.1"],
                   f"{name}.tar.gz holds {sorted(files)}")
            check_guide(f"{name}.tar.gz: README", files.get("README", (0, b""))[1], version,
                        "tarball", report)
            if "tarnwick" in files:
                expect(files["tarnwick"][0] == 0o755, f"{name}.tar.gz: the tool is not mode 755")
                check_elf(f"{name}.tar.gz: tarnwick", files["tarnwick"][1], machine)
                expect(tool is None or files["tarnwick"][1] == tool,
                       f"{name}.tar.gz: the tool is not the one that {deb} installs")
                if machine == os.uname().machine and "README" in files:
                    run_tarball_guide(f"{name}.tar.gz: README", files["README"][1].decode(),
                                      files["tarnwick"][1], files.get("tarnwick.1", (0, b""))[1])

    windows = f"tarnwick-{version}-windows-x86_64.zip"
    if os.path.exists(path(windows)):
        files = zip_members(path(windows), f"tarnwick-{version}-windows-x86_64")
        expect(sorted(files) == ["LICENSE.txt", "README.txt", "tarnwick.exe"],
               f"{windows}: {sorted(files)}")
        exe = files.get("tarnwick.exe", b"")
        pe = struct.unpack_from("<I", exe, 0x3C)[0] if exe[:2] == b"MZ" else 0
        if expect(exe[pe:pe + 4] == b"PE\0\0", f"{windows}: tarnwick.exe is no PE file"):
            machine, _, stamp = struct.unpack_from("<HHI", exe, pe + 4)
            expect(machine == 0x8664, f"{windows}: tarnwick.exe is not for x86-64")
            expect(stamp == 0, f"{windows}: tarnwick.exe has the time stamp {stamp}")
        for text in ("README.txt", "LICENSE.txt"):
            check_text(f"{windows}: {text}", files.get(text, b""), dos=False)
        check_guide(f"{windows}: README.txt", files.get("README.txt", b""), version, "windows",
                    report)

    dos = f"tarnwick-{version}-dos.zip"
    if os.path.exists(path(dos)):
        files = zip_members(path(dos), DOS_FOLDER)
        expect(sorted(files) == ["LICENSE.TXT", "README.TXT", "TARNWICK.COM"],
               f"{dos}: {sorted(files)}")
        expect(all(re.match(r"^[A-Z0-9_-]{1,8}(\.[A-Z0-9_-]{1,3})?$", name)
                   for name in [DOS_FOLDER, *files]), f"{dos}: a name that is not 8.3")
        for text in ("README.TXT", "LICENSE.TXT"):
            check_text(f"{dos}: {text}", files.get(text, b""), dos=True)
        check_guide(f"{dos}: README.TXT", files.get("README.TXT", b""), version, "dos", report)

    web = f"tarnwick-{version}-web.zip"
    if os.path.exists(path(web)):
        files = zip_members(path(web), f"tarnwick-{version}-web")
        expect(sorted(files) == WEB_FILES, f"{web}: {sorted(files)}")
        check_guide(f"{web}: README.html", files.get("README.html", b""), version, "web", report)
        check_page_outline(f"{web}: README.html", files.get("README.html", b""))

    source = f"tarnwick-{version}.tar.gz"
    if os.path.exists(path(source)):
        files = tar_members(path(source), f"tarnwick-{version}", own=False)
        expect("CMakeLists.txt" in files and "LICENSE" in files, f"{source}: not the source")

    if problems:
        print("release_check: " + "\n release_check: ".join(problems), file=sys.stderr)
        sys.exit(1)
    print(f"release_check: the {len(expected)} files of {version} are as they should be")


if __name__ == "__main__":
    main()
