#!/usr/bin/env python3
"""Runs TARNWICK.COM in DOSBox, headless, and compares it with the Linux build on the same saves.

Every case gets a folder of its own under the drive C: that DOSBox mounts, with the built .COM
programs at the root. One batch file runs all the cases in a single DOSBox start: each case's
commands run in its folder, their output redirected to files there, and the tool's exit status is
turned into RC.TXT through IF ERRORLEVEL. The checks then read the files.

The end-to-end cases run the Linux build too, each in a folder of its own that starts out the same,
and want the same output, exit status and files (the save byte for byte) from both. The console
cases read the screen back through SCRCOPY.COM and drive the keyboard through KEYLATER.COM.

Run as root, DOSBox and the Linux build both run as the ordinary user nobody, so that a save of
mode 0444 cannot be written by either.

Usage: run_dos_tests.py BUILD_DIR LINUX_TOOL [--keep]
       (BUILD_DIR holds TARNWICK.COM and the helpers; LINUX_TOOL is the Linux build of tarnwick)
"""

import argparse
import fcntl
import os
import pty
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "packaging"))
from test_save import make_save  # noqa: E402  (the project's one save builder)
import guide  # noqa: E402  (the player's guides, and which of their lines are commands)

PROGRAMS = ["TARNWICK.COM", "SCRCOPY.COM", "TEXTMODE.COM", "KEYLATER.COM"]
NOBODY = 65534

DOSBOX_CONFIG = """\
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
memsize=4
[render]
frameskip=10
[cpu]
core=normal
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[ipx]
ipx=false
[autoexec]
"""

# BIOS key words: the scan code in the high byte, the character in the low one.
KEY_ENTER = 0x1C0D
KEY_X = 0x2D78
KEY_F1 = 0x3B00
KEY_CTRL_C = 0x2E03
# 18.2 BIOS clock ticks a second: a key placed 18 ticks after KEYLATER starts comes a second later.
SECOND = 18

PROMPT = b"\r\nPress any key to return to system\r\n"
# Neither of DOSBox's drives shows a full disk truthfully. A mounted host folder has a made-up free
# space (262 MB) and buffers writes on the host, so no write there is ever taken short. On a full
# FAT floppy image (IMGMOUNT), a write at an offset past the end of the file is appended at its
# end instead and reported as taken whole (a 300-byte save came out 324 bytes long, exit status 0).
FULL_DISK_SKIP = ("a full disk: DOSBox cannot give one (a mounted folder reports 262 MB free and "
                  "buffers writes; a full FAT image appends a write past the end instead of "
                  "refusing it); tests/dos/host_test.cpp shows it on a DOS machine in memory")


# --- saves ------------------------------------------------------------------------------------

DIRECTORY = "<folder>"


class Files:
    """What a case's folder holds: file names with their bytes, or DIRECTORY for a folder."""

    def __init__(self, entries=None, read_only=()):
        self.entries = dict(entries or {})
        self.read_only = set(read_only)

    def create(self, folder):
        for name, content in self.entries.items():
            path = os.path.join(folder, name)
            if content == DIRECTORY:
                os.mkdir(path)
            else:
                with open(path, "wb") as f:
                    f.write(content)
            if name in self.read_only:
                os.chmod(path, 0o444)


def folder_contents(folder, leave_out=()):
    contents = {}
    for name in sorted(os.listdir(folder)):
        if name in leave_out:
            continue
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            contents[name] = DIRECTORY
        else:
            with open(path, "rb") as f:
                contents[name] = f.read()
    return contents


def describe(contents):
    def one(value):
        if value == DIRECTORY:
            return value
        return f"{len(value)} bytes"
    return {name: one(value) for name, value in contents.items()}


# --- running the Linux build ----------------------------------------------------------------

def as_nobody():
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] \
        if os.geteuid() == 0 else []


def give_to_nobody(path):
    if os.geteuid() != 0:
        return
    for folder, dirs, files in os.walk(path):
        for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
            os.lchown(name, NOBODY, NOBODY)


class LinuxRun:
    def __init__(self, output, status, contents):
        self.output = output
        self.status = status
        self.contents = contents


def run_linux(tool, files, argument, work, terminal_columns=None, appended_to=None):
    """The Linux build in a folder of its own; output redirected, or on a pseudo-terminal of
    terminal_columns columns with the line discipline out of the way (raw), or appended to the
    folder's file appended_to (the shell's >>)."""
    folder = tempfile.mkdtemp(dir=work, prefix="linux-")
    files.create(folder)
    if appended_to is not None:
        # The shell makes the file before the tool starts, as the user who runs both.
        open(os.path.join(folder, appended_to), "ab").close()
    give_to_nobody(folder)
    command = as_nobody() + [tool] + argument.split()
    if appended_to is not None:
        with open(os.path.join(folder, appended_to), "ab") as out:
            done = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=out,
                                  timeout=20)
        output, status = b"", done.returncode
    elif terminal_columns is None:
        done = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, timeout=20)
        output, status = done.stdout, done.returncode
    else:
        master, slave = pty.openpty()
        tty.setraw(slave)
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, terminal_columns, 0, 0))
        process = subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=slave)
        os.close(slave)
        status = process.wait(timeout=20)
        output = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
        os.close(master)
    return LinuxRun(output, status, folder_contents(folder))


# --- DOS side ---------------------------------------------------------------------------------

class Results:
    def __init__(self, folder):
        self.folder = folder

    def file(self, name):
        path = os.path.join(self.folder, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def exit_status(self):
        text = self.file("RC.TXT")
        if text is None:
            return None
        return int(text.strip() or b"-1")

    def screen(self, name="SCREEN.TXT"):
        data = self.file(name)
        if data is None:
            return None
        return Screen(data)


class Screen:
    """The screen copy of SCRCOPY.COM."""

    def __init__(self, data):
        header, _, cells = data.partition(b"\r\n")
        values = [int(v) for v in header.split()]
        self.columns, self.rows, self.row, self.column, self.ticks, self.keys = values[:6]
        self.vectors = {"INT 1Bh": values[6], "INT 23h": values[7], "INT 24h": values[8]}
        width = self.columns + 2
        self.lines = [cells[i * width:i * width + self.columns] for i in range(self.rows)]


def screen_of(output, columns):
    """The rows and the cursor that the output makes on a cleared screen, the BIOS teletype's
    way: a row wraps after its last column, CR LF ends a line."""
    rows = []
    for line in output.split(b"\r\n"):
        chunks = [line[i:i + columns] for i in range(0, len(line), columns)] or [b""]
        if line and len(line) % columns == 0:
            chunks.append(b"")
        rows += chunks
    cursor = (len(rows) - 1, len(rows[-1]))
    return [row.ljust(columns) for row in rows], cursor


def expect(problems, what, actual, wanted):
    if actual != wanted:
        problems.append(f"{what}:\n         got    {actual!r}\n         wanted {wanted!r}")


def expect_screen(problems, screen, output, columns=80):
    wanted, cursor = screen_of(output, columns)
    expect(problems, "screen size", (screen.columns, screen.rows), (columns, 25))
    for index, line in enumerate(wanted):
        expect(problems, f"screen row {index}", screen.lines[index], line)
    blank = b" " * columns
    for index in range(len(wanted), screen.rows):
        expect(problems, f"screen row {index}", screen.lines[index], blank)
    expect(problems, "cursor (row, column)", (screen.row, screen.column), cursor)


def tool_command(argument, redirect=True, blank=" "):
    """The batch file's line that runs the tool; `blank` goes between its name and the argument,
    and the shell passes it on in the command tail."""
    return "\\TARNWICK" + (f"{blank}{argument}" if argument else "") + \
        (" > OUT.TXT" if redirect else "")


RC = "CALL \\RC.BAT"
HARNESS_FILES = {"OUT.TXT", "RC.TXT", "SCREEN.TXT", "BEFORE.TXT", "DURING.TXT"}


class Case:
    """A case: its folder's files, DOS commands run there, and a check on what they left.

    `check(results, work)` returns a list of problems, empty when the case passes, or raises Skip
    when DOSBox cannot show what the case is about.
    """

    def __init__(self, name, files, commands, check):
        self.name = name
        self.files = files
        self.commands = commands
        self.check = check


LINUX_MORE_HELP = (b"More in the manual: man tarnwick, or man -l tarnwick.1 beside the "
                   b"program\n")
DOS_MORE_HELP = b"More in README.TXT, beside TARNWICK.COM\n"
NOTHING_CHANGED = b"\r\nNothing was changed. See tarnwick --help."


def dos_plain_text(linux_output):
    """The Linux build's usage or version text as DOS gives it: what ships beside the program, the
    dry run's DOS spellings, CR LF."""
    return (linux_output.replace(LINUX_MORE_HELP, DOS_MORE_HELP)
            .replace(b"[--dry-run | -n]", b"[--dry-run | -n | /N | /n]")
            .replace(b"  --dry-run, -n          ", b"  --dry-run, -n, /N, /n  ")
            .replace(b"\n", b"\r\n"))


def end_to_end(name, files, argument="", plain_lines=False, saying=None, blank=" ",
               linux_argument=None):
    """Output redirected: the same output, exit status and files as the Linux build. The help and
    version lines end in CR LF on DOS where they end in LF on Linux. `saying`: what the output
    must hold too, so that both builds cannot agree on the wrong thing (a patch run as root).
    `blank`: what comes before the argument in the DOS command tail. `linux_argument`: the Linux
    build's words for what the DOS argument says (a drive's current folder, C:, is the folder .;
    /N is -n)."""

    def check(results, context):
        linux = run_linux(context.linux_tool, files,
                          argument if linux_argument is None else linux_argument, context.work)
        # The usage's last line names what ships beside each program.
        wanted_output = (dos_plain_text(linux.output) if plain_lines else linux.output)
        problems = []
        if saying is not None and saying not in linux.output:
            problems.append(f"the Linux build's output {linux.output!r} lacks {saying!r}")
        expect(problems, "output", results.file("OUT.TXT"), wanted_output)
        expect(problems, "exit status", results.exit_status(), linux.status)
        dos_contents = folder_contents(results.folder, HARNESS_FILES)
        if dos_contents != linux.contents:
            problems.append(f"files: got {describe(dos_contents)}, "
                            f"the Linux build left {describe(linux.contents)}")
        return problems

    return Case(name, files, [tool_command(argument, blank=blank), RC], check)


class Skip(Exception):
    """What a case could not show in DOSBox, and why."""


def onto_save(name, files, argument="", dos_status=None):
    """`TARNWICK >> CIVIL0.SVE`, standard output appended to the save itself. DOSBox answers no
    INT 2Fh AX=1220h, so the tool finds standard output's system file table entry through the job
    file table that the PSP points to, and DOSBox's AX=1216h gives a stand-in entry that carries
    the file's name: a file named like the save gets no text. The Linux build (`>>civil0.sve`)
    discards its text too and leaves the save as a redirected run does; with `dos_status`, the
    argument means something on DOS alone (`/x`, two words), and the run must end with that status
    and leave every file as it was. COMMAND.COM has no `1<>` (standard output open for reading and
    writing), so the append is the one way DOS has to put the output onto the save."""

    def check(results, context):
        problems = []
        dos_contents = folder_contents(results.folder, HARNESS_FILES)
        if dos_status is not None:
            expect(problems, "exit status", results.exit_status(), dos_status)
            if dos_contents != files.entries:
                problems.append(f"files: got {describe(dos_contents)}, wanted them as they were, "
                                f"{describe(files.entries)}")
            return problems
        appended = run_linux(context.linux_tool, files, argument, context.work,
                             appended_to="civil0.sve")
        plain = run_linux(context.linux_tool, files, argument, context.work)
        # Where there is no save, `>>` makes an empty one, which the run then reads.
        if (files.entries and appended.contents != plain.contents) or not plain.output:
            problems.append(f"the Linux build left {describe(appended.contents)} with its output "
                            f"appended to the save, {describe(plain.contents)} and "
                            f"{len(plain.output)} bytes of output with it redirected")
        expect(problems, "exit status", results.exit_status(), appended.status)
        # The save that `>>` makes where there is none bears the name as DOS spells it.
        dos_contents = {k.lower(): v for k, v in dos_contents.items()}
        if dos_contents != {k.lower(): v for k, v in appended.contents.items()}:
            with_text = dos_contents.get("civil0.sve", b"")
            problems.append(f"files: got {describe(dos_contents)}, wanted the Linux build's "
                            f"{describe(appended.contents)}; the save ends with "
                            f"{with_text[-60:]!r}")
        return problems

    tail = f" {argument}" if argument else ""
    return Case(name, files, [f"\\TARNWICK{tail} >> CIVIL0.SVE", RC], check)


def onto_given_save(name, files, argument, appended_to):
    """`TARNWICK NAME >> NAME`: the save given by its own name, with standard output appended to
    that same file. The open of the save reaches a file whose system file table entry names it as
    standard output's does, so no text goes into it: the save ends up as the Linux build, with its
    output elsewhere, leaves it."""

    def check(results, context):
        plain = run_linux(context.linux_tool, files, argument, context.work)
        problems = []
        expect(problems, "exit status", results.exit_status(), plain.status)
        dos_contents = folder_contents(results.folder, HARNESS_FILES)
        if dos_contents != plain.contents:
            got = dos_contents.get(appended_to, b"")
            problems.append(f"files: got {describe(dos_contents)}, wanted the Linux build's "
                            f"{describe(plain.contents)}; {appended_to} ends with {got[-60:]!r}")
        return problems

    return Case(name, files, [f"\\TARNWICK {argument} >> {appended_to}", RC], check)


def appended_elsewhere(name, files, appended_to, argument="", earlier=b"earlier text\r\n",
                       folder=None, plain_lines=False):
    """`TARNWICK >> NAME`, standard output appended to another file that holds `earlier`: one of
    another name gets the whole text (the Linux build's redirected output), one named like the
    save in the subfolder `folder` none of it; the save ends up as the Linux build leaves it.
    `plain_lines`: the text's lines end in CR LF on DOS where they end in LF on Linux."""
    path = f"{folder}\\{appended_to}" if folder else appended_to

    def check(results, context):
        plain = run_linux(context.linux_tool, files, argument, context.work)
        problems = []
        if not plain.output:
            problems.append("the Linux build wrote no output")
        expect(problems, "exit status", results.exit_status(), plain.status)
        got = results.file(f"{folder}/{appended_to}" if folder else appended_to)
        output = plain.output.replace(b"\n", b"\r\n") if plain_lines else plain.output
        expect(problems, f"{path}", got, earlier if folder else earlier + output)
        dos_contents = folder_contents(results.folder,
                                       HARNESS_FILES | {folder if folder else appended_to})
        linux_contents = {k: v for k, v in plain.contents.items() if k != folder}
        if dos_contents != linux_contents:
            problems.append(f"files: got {describe(dos_contents)}, "
                            f"the Linux build left {describe(linux_contents)}")
        return problems

    tail = f" {argument}" if argument else ""
    commands = []
    if folder:
        commands += [f"MD {folder}"]
    # The earlier text, put in through DOS so that its line end is DOS's.
    commands += [f"ECHO earlier text>{path}", f"\\TARNWICK{tail} >> {path}", RC]
    return Case(name, files, commands, check)


def refused(name, files, argument, line):
    """An argument that the tool refuses: the one line that names it, exit status 255 (ERRORLEVEL
    255), and every file as it was."""

    def check(results, context):
        problems = []
        expect(problems, "output", results.file("OUT.TXT"), line + b"\r\n")
        expect(problems, "exit status", results.exit_status(), 255)
        dos_contents = folder_contents(results.folder, HARNESS_FILES)
        if dos_contents != files.entries:
            problems.append(f"files: got {describe(dos_contents)}, wanted them as they were, "
                            f"{describe(files.entries)}")
        return problems

    return Case(name, files, [tool_command(argument), RC], check)


def dos_guide_commands():
    """Every command that the DOS download's guide gives, in its order."""
    with open(os.path.join(ROOT, "packaging", "guide.txt"), encoding="utf-8") as source:
        return guide.commands_of(guide.text_for(source.read(), "dos", "0"))


def guide_commands(name):
    """The DOS guide's commands, each run as the guide gives it, in the folder of a save with
    TARNWICK.COM copied there (as the guide says), each one's output redirected to a file of its
    own: DOSBox must know every one (no "Illegal command", MS-DOS's "Bad command or file name"),
    each run of the tool alone must patch as the Linux build does, and in the end the undo must
    have put the save back, the copy kept and the tool deleted, as the guide tells."""
    commands = dos_guide_commands()
    files = save_named("CIVIL0.SVE")
    save = files.entries["CIVIL0.SVE"]

    def check(results, context):
        linux = run_linux(context.linux_tool, save_named("civil0.sve"), "", context.work)
        problems = []
        for index, command in enumerate(commands):
            output = results.file(f"G{index:02d}.TXT")
            if output is None or b"Illegal command" in output or b"Bad command" in output:
                problems.append(f"{command!r}: DOSBox did not run it: {output!r}")
            elif command == "TARNWICK":
                expect(problems, f"{command!r} (command {index + 1})", output, linux.output)
        left = folder_contents(results.folder,
                               {f"G{index:02d}.TXT" for index in range(len(commands))})
        expect(problems, "the folder after the guide's commands", describe(left),
               describe({"CIVIL0.BAK": save, "CIVIL0.SVE": save}))
        if left.get("CIVIL0.SVE") != save or left.get("CIVIL0.BAK") != save:
            problems.append("the save or its copy is not the save as it was before")
        if not any(command == "TARNWICK" for command in commands):
            problems.append(f"the guide gives no run of the tool: {commands}")
        return problems

    run = ["COPY \\TARNWICK.COM TARNWICK.COM > NUL"]
    run += [f"{command} > G{index:02d}.TXT" for index, command in enumerate(commands)]
    return Case(name, files, run, check)


# What the KEYLATER that put in the key the tool waited for saw then.
SEEN_DURING_WAIT = "\\KEYLATER SEEN DURING.TXT"


def expect_hooked_during_wait(problems, during):
    """DURING.TXT: the PSP segment of the program that ran as the key went in, and the INT 1Bh,
    23h and 24h vectors then. DOSBox never raises INT 1Bh and its DOS never looks for Ctrl+C, so
    only this shows that the tool had its own handlers in place while it waited: on a real
    machine, without its INT 1Bh the BIOS's Ctrl+Break would reach DOS, which echoes ^C and
    flushes the keys."""
    if during is None:
        problems.append("no DURING.TXT: KEYLATER did not see its key go in")
        return
    psp, *vectors = [int(v) for v in during.split()]
    # A .COM program's code and data lie in its one segment, from the PSP's end (100h) on.
    start = psp * 16 + 0x100
    end = psp * 16 + 0x10000
    for name, vector in zip(("INT 1Bh", "INT 23h", "INT 24h"), vectors):
        segment, offset = vector >> 16, vector & 0xFFFF
        if not start <= segment * 16 + offset < end:
            problems.append(f"{name} was {segment:04X}:{offset:04X} while the tool (PSP "
                            f"{psp:04X}) waited for its key, not a handler of the tool's")


def on_screen(name, files, commands, extra_output=b"", columns=80, min_ticks=None,
              terminal_columns=None, keys_left=0):
    """On the console: the screen holds what the Linux build writes for the same save, then
    extra_output (the closing prompt); the save ends up as the Linux build leaves it. min_ticks:
    the least BIOS clock ticks between BEFORE.TXT and SCREEN.TXT, when the run has to wait. With
    the prompt the tool waits for the key of the case's resident KEYLATER, which is asked
    afterwards what it saw as the key went in."""
    waits = bool(extra_output)

    def check(results, context):
        linux = run_linux(context.linux_tool, files, "", context.work, terminal_columns)
        problems = []
        expect(problems, "exit status", results.exit_status(), linux.status)
        screen = results.screen()
        if screen is None:
            return problems + ["no SCREEN.TXT"]
        expect_screen(problems, screen, linux.output + extra_output, columns)
        expect(problems, "keys left in the BIOS buffer", screen.keys, keys_left)
        before = results.screen("BEFORE.TXT")
        if before is not None:
            # DOS puts INT 23h and 24h back from the PSP itself; INT 1Bh is the tool's to restore.
            expect(problems, "vectors after the run", screen.vectors, before.vectors)
        if waits:
            expect_hooked_during_wait(problems, results.file("DURING.TXT"))
        if min_ticks is not None:
            if before is None:
                return problems + ["no BEFORE.TXT"]
            waited = screen.ticks - before.ticks
            if waited < min_ticks:
                problems.append(f"the run took {waited} ticks; the key it should wait for "
                                f"came only after {min_ticks}")
        dos_contents = folder_contents(results.folder, HARNESS_FILES)
        if dos_contents != linux.contents:
            problems.append(f"files: got {describe(dos_contents)}, "
                            f"the Linux build left {describe(linux.contents)}")
        return problems

    return Case(name, files, commands + ([SEEN_DURING_WAIT] if waits else []), check)


def key_later(ticks, key):
    return f"\\KEYLATER {ticks} {key:04X}h"


def save_named(name, data=None, **fields):
    return Files({name: data if data is not None else make_save(**fields)})


def glyph_saves():
    """Names that hold every byte from 1 to 31 (but 10 and 13) and from 128 to 255, 26 bytes a
    save: 12 in the people name, 14 in the leader name."""
    glyphs = bytes(b for b in range(1, 32) if b not in (10, 13)) + bytes(range(128, 256))
    saves = []
    for start in range(0, len(glyphs), 26):
        chunk = glyphs[start:start + 26]
        saves.append((chunk[:12], chunk[12:26], chunk))
    return saves


PATCHABLE = make_save()
NAMES_WITH_LINE_ENDS = make_save(people=b"A\rB\nC\x1bD\xc8", leader=b"\xc8\x1bE\nF\rG")


def cases():
    table = [
        end_to_end("a missing save", Files(), saying=b"      no file\r\n\r\n\r\nSTOP in line 901 of"),
        end_to_end("a year refusal", save_named("civil0.sve", year=3980)),
        end_to_end("a settler refusal", save_named("civil0.sve", kind=1)),
        end_to_end("a patch", save_named("civil0.sve")),
        end_to_end("a patch of slot 14", save_named("civil0.sve", slot=14)),
        end_to_end("slot 15: bad record number", save_named("civil0.sve", slot=15),
                   saying=b"Bad record number in line 901 of"),
        end_to_end("a short save is lengthened", save_named("civil0.sve", size=300)),
        end_to_end("an upper-case name on the host", save_named("CIVIL0.SVE")),
        end_to_end("a mixed-case name on the host", save_named("Civil0.Sve")),
        end_to_end("name bytes 13, 10, 27 and 200 redirected",
                   save_named("civil0.sve", NAMES_WITH_LINE_ENDS)),
        end_to_end("/? touches nothing", save_named("civil0.sve"), "/?", plain_lines=True),
        # The shell hands the tab on in the command tail, where the tool must take it for a
        # blank as it takes a space.
        end_to_end("a tab before /? is a blank", save_named("civil0.sve"), "/?", plain_lines=True,
                   saying=b"Usage: tarnwick", blank="\t"),
        end_to_end("-h touches nothing", save_named("civil0.sve"), "-h", plain_lines=True),
        end_to_end("--version touches nothing", save_named("civil0.sve"), "--version",
                   plain_lines=True, saying=b"; there is NO WARRANTY."),
        refused("a word that names nothing is refused", save_named("civil0.sve"), "X",
                b'tarnwick: "X": no such file or folder' + NOTHING_CHANGED),
        end_to_end("a file in the current folder by its name", save_named("civil0.sve"),
                   "CIVIL0.SVE", linux_argument="civil0.sve",
                   saying=b"Unit 1 was made a copy of the settler."),
        end_to_end("a drive's current folder, C:", save_named("civil0.sve"), "C:",
                   linux_argument=".", saying=b"Unit 1 was made a copy of the settler."),
        end_to_end("a file on a drive, C:CIVIL0.SVE", save_named("civil0.sve"), "C:CIVIL0.SVE",
                   linux_argument="civil0.sve", saying=b"Unit 1 was made a copy of the settler."),
        end_to_end("a folder", Files({"SAVES": DIRECTORY, "SAVES/civil0.sve": PATCHABLE}), "SAVES",
                   linux_argument="SAVES", saying=b"Unit 1 was made a copy of the settler."),
        end_to_end("a dry run, /N", save_named("civil0.sve"), "/N", linux_argument="-n",
                   saying=b"Dry run, nothing written: a run would make unit 1 a copy of the "
                          b"settler."),
        end_to_end("a dry run of a file, -n", save_named("civil0.sve"), "-n CIVIL0.SVE",
                   linux_argument="-n civil0.sve", saying=b"Dry run, nothing written"),
        refused("a name longer than 8.3 is refused, not cut", save_named("civil0.sve"),
                "CIVILSAVE1.SVE",
                b'tarnwick: "CIVILSAVE1.SVE": longer than a DOS name (8 characters, a dot, 3)'
                + NOTHING_CHANGED),
        refused("a path through a missing folder", save_named("civil0.sve"), "NOPE\\CIVIL0.SVE",
                b'tarnwick: "NOPE\\CIVIL0.SVE": no such file or folder' + NOTHING_CHANGED),
        end_to_end("an unknown option changes nothing", save_named("civil0.sve"), "-v",
                   plain_lines=True, saying=b'tarnwick: unknown option "-v"'),
        end_to_end("a folder named CIVIL0.SVE", Files({"CIVIL0.SVE": DIRECTORY}),
                   saying=b"Path/File access error in line 1000 of"),
        end_to_end("a read-only save", Files({"civil0.sve": PATCHABLE}, read_only={"civil0.sve"}),
                   saying=b"Path/File access error in line No line number in"),
        onto_save("output appended to the save, patched", save_named("civil0.sve")),
        onto_save("output appended to the save, a year refusal",
                  save_named("civil0.sve", year=3980)),
        onto_save("a missing save: the empty one that >> makes gets no text", Files()),
        onto_save("/? >> CIVIL0.SVE leaves the save as it was", save_named("civil0.sve"), "/?"),
        onto_save("--version >> CIVIL0.SVE leaves the save as it was", save_named("civil0.sve"),
                  "--version"),
        onto_save("-v >> CIVIL0.SVE: refused, the save as it was", save_named("civil0.sve"), "-v"),
        onto_save("a file's name >> CIVIL0.SVE: refused, the save as it was",
                  Files({"civil0.sve": PATCHABLE, "NOTES.TXT": b"notes"}), "NOTES.TXT"),
        onto_save("/x >> CIVIL0.SVE: refused, the save as it was", save_named("civil0.sve"), "/x",
                  dos_status=255),
        onto_save("X /? >> CIVIL0.SVE: the usage, the save as it was", save_named("civil0.sve"),
                  "X /?", dos_status=0),
        onto_given_save("a save given by its name, output appended to it: no text",
                        save_named("CIVIL3.SVE"), "CIVIL3.SVE", "CIVIL3.SVE"),
        onto_given_save("a dry run of a save given by its name, output appended to it",
                        save_named("CIVIL3.SVE"), "-n CIVIL3.SVE", "CIVIL3.SVE"),
        appended_elsewhere("a patch appended to a file of another name", save_named("civil0.sve"),
                           "NOTES.TXT"),
        appended_elsewhere("--version appended to a file of another name",
                           save_named("civil0.sve"), "NOTES.TXT", "--version", plain_lines=True),
        appended_elsewhere("a patch appended to CIVIL0.SVE in another folder: no text",
                           save_named("civil0.sve"), "CIVIL0.SVE", folder="SUB"),
        refused("-v is refused", save_named("civil0.sve"), "-v",
                b'tarnwick: unknown option "-v"' + NOTHING_CHANGED),
        refused("/x is refused", save_named("civil0.sve"), "/x",
                b'tarnwick: unknown option "/x"' + NOTHING_CHANGED),
        refused("a second path is refused",
                Files({"civil0.sve": PATCHABLE, "NOTES.TXT": b"notes"}), "NOTES.TXT CIVIL0.SVE",
                b'tarnwick: "CIVIL0.SVE": a second path; give one save at a time'
                + NOTHING_CHANGED),
        end_to_end("X /? answers with the usage", save_named("civil0.sve"), "/?",
                   plain_lines=True, saying=b"Usage: tarnwick", blank=" X "),
        refused("a plain word that names nothing is refused", save_named("civil0.sve"), "HELLO",
                b'tarnwick: "HELLO": no such file or folder' + NOTHING_CHANGED),
        guide_commands("every command of the DOS guide, as it gives them"),
    ]
    for index, (people, leader, _) in enumerate(glyph_saves()):
        table.append(on_screen(
            f"glyphs on the screen, save {index + 1}",
            save_named("civil0.sve", year=3980, people=people, leader=leader),
            ["CLS", tool_command("", redirect=False), RC, "\\SCRCOPY SCREEN.TXT"]))
    table += [
        on_screen("a patch on the screen, every vector put back", save_named("civil0.sve"),
                  ["CLS", "\\SCRCOPY BEFORE.TXT", tool_command("", redirect=False), RC,
                   "\\SCRCOPY SCREEN.TXT"]),
        # The report line wraps on 40 columns as it would on the Linux build's 40-column
        # terminal; the closing prompt then waits, for a key that comes half a second later.
        on_screen("40 columns: Illegal function call at line 297", save_named("civil0.sve"),
                  ["\\TEXTMODE 40", key_later(SECOND // 2, KEY_ENTER),
                   tool_command("", redirect=False), RC, "\\SCRCOPY SCREEN.TXT", "\\TEXTMODE 80"],
                  extra_output=PROMPT, columns=40, terminal_columns=40),
        on_screen("the closing prompt waits for a key a second later", Files(),
                  ["CLS", "\\SCRCOPY BEFORE.TXT", key_later(SECOND, KEY_ENTER),
                   tool_command("", redirect=False), RC, "\\SCRCOPY SCREEN.TXT"],
                  extra_output=PROMPT, min_ticks=SECOND),
        on_screen("a key waiting before the prompt is dropped", Files(),
                  ["CLS", "\\SCRCOPY BEFORE.TXT", key_later(0, KEY_X),
                   key_later(SECOND, KEY_ENTER), tool_command("", redirect=False), RC,
                   "\\SCRCOPY SCREEN.TXT"],
                  extra_output=PROMPT, min_ticks=SECOND),
        on_screen("an extended key ends the wait, both its bytes read", Files(),
                  ["CLS", "\\SCRCOPY BEFORE.TXT", key_later(SECOND // 2, KEY_F1),
                   tool_command("", redirect=False), RC, "\\SCRCOPY SCREEN.TXT"],
                  extra_output=PROMPT, min_ticks=SECOND // 2),
        # DOSBox's DOS never looks for Ctrl+C itself (not on output to the console, not in a
        # key read that should): with INT 23h left alone and the key read through 08h the
        # Ctrl+C cases pass as well. What they show is that the run ends as it should with a
        # Ctrl+C waiting, untouched by the tool, and that the prompt takes one as a key.
        on_screen("a Ctrl+C waiting while the tool writes and patches", save_named("civil0.sve"),
                  ["CLS", key_later(0, KEY_CTRL_C), tool_command("", redirect=False), RC,
                   "\\SCRCOPY SCREEN.TXT"], keys_left=1),
        # ... and the next case's prompt drops that one with the one its KEYLATER puts in.
        on_screen("a Ctrl+C waiting before the prompt is dropped too", Files(),
                  ["CLS", "\\SCRCOPY BEFORE.TXT", key_later(0, KEY_CTRL_C),
                   key_later(SECOND, KEY_ENTER), tool_command("", redirect=False), RC,
                   "\\SCRCOPY SCREEN.TXT"],
                  extra_output=PROMPT, min_ticks=SECOND),
        on_screen("a Ctrl+C at the prompt is a key like any other", Files(),
                  ["CLS", "\\SCRCOPY BEFORE.TXT", key_later(SECOND // 2, KEY_CTRL_C),
                   tool_command("", redirect=False), RC, "\\SCRCOPY SCREEN.TXT"],
                  extra_output=PROMPT, min_ticks=SECOND // 2),
    ]
    return table


# --- the DOSBox run ---------------------------------------------------------------------------

def errorlevel_batch():
    """RC.BAT: ERRORLEVEL n is true for every status of n or more, so the last SET wins."""
    lines = ["@ECHO OFF"]
    lines += [f"IF ERRORLEVEL {n} SET RC={n}" for n in range(256)]
    lines += ["ECHO %RC%>RC.TXT", "SET RC="]
    return lines


def write_dos_text(path, lines):
    with open(path, "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in lines))


def build_drive(drive, build_dir, table):
    for program in PROGRAMS:
        shutil.copy(os.path.join(build_dir, program), os.path.join(drive, program))
    write_dos_text(os.path.join(drive, "RC.BAT"), errorlevel_batch())
    run = ["@ECHO OFF"]
    for index, case in enumerate(table):
        folder = f"C{index:03d}"
        os.mkdir(os.path.join(drive, folder))
        case.files.create(os.path.join(drive, folder))
        run += [f"CD \\{folder}"] + case.commands + ["CD \\"]
    run.append("EXIT")
    write_dos_text(os.path.join(drive, "RUN.BAT"), run)


def run_dosbox(drive, work, timeout):
    """One DOSBox start that runs RUN.BAT on drive C:; returns the seconds it took."""
    config = os.path.join(work, "dosbox.conf")
    with open(config, "w") as f:
        f.write(DOSBOX_CONFIG)
    give_to_nobody(work)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=work)
    command = as_nobody() + ["dosbox", "-noconsole", "-conf", config,
                             "-c", f"mount c \"{drive}\"", "-c", "c:", "-c", "RUN.BAT"]
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, cwd=work,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        log, _ = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        log, _ = process.communicate()
        raise RuntimeError(f"DOSBox did not finish within {timeout} s:\n{log.decode(errors='replace')}")
    if process.returncode != 0:
        raise RuntimeError(f"DOSBox ended with {process.returncode}:\n{log.decode(errors='replace')}")
    return time.monotonic() - started


class Context:
    def __init__(self, linux_tool, work):
        self.linux_tool = linux_tool
        self.work = work


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("linux_tool")
    parser.add_argument("--keep", action="store_true", help="keep the DOS drive folder")
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()
    if shutil.which("dosbox") is None:
        print("dosbox not found (Debian: dosbox)", file=sys.stderr)
        return 2

    work = tempfile.mkdtemp(prefix="tarnwick-dos-")
    os.chmod(work, 0o755)
    # A copy that nobody can run, wherever the build lies.
    linux_tool = os.path.join(work, "tarnwick")
    shutil.copy(args.linux_tool, linux_tool)
    os.chmod(linux_tool, 0o755)
    drive = os.path.join(work, "c")
    os.mkdir(drive)
    table = cases()
    build_drive(drive, args.build_dir, table)
    try:
        seconds = run_dosbox(drive, work, args.timeout)
    except RuntimeError as error:
        print(error, file=sys.stderr)
        print(f"drive kept in {drive}", file=sys.stderr)
        return 1

    if os.geteuid() != 0:
        print("note: not root, so DOSBox and the Linux build run as this user; the read-only "
              "save holds only if that user cannot write a file of mode 0444")
    context = Context(linux_tool, work)
    failed = 0
    skipped = 0
    for index, case in enumerate(table):
        try:
            problems = case.check(Results(os.path.join(drive, f"C{index:03d}")), context)
        except Skip as skip:
            print(f"skip {case.name}: {skip}")
            skipped += 1
            continue
        print(f"{'ok  ' if not problems else 'FAIL'} {case.name}")
        for problem in problems:
            print(f"       {problem}")
        failed += bool(problems)
    print(f"skip {FULL_DISK_SKIP}")
    print(f"{len(table) - failed - skipped} of {len(table)} DOS cases passed, {skipped} skipped, "
          f"one DOSBox start of {seconds:.1f} s")
    if args.keep or failed:
        print(f"drive kept in {drive}")
    else:
        shutil.rmtree(work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
