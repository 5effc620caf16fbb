#!/usr/bin/env python3
"""Runs the DOS programs in DOSBox, headless, and checks what they leave behind.

Every case gets a folder of its own under the drive C: that DOSBox mounts, with the built .COM
programs at the root. One batch file runs all the cases in a single DOSBox start: each case's
commands run in its folder, their output redirected to files there, and the exit status of the
case's last command is turned into RC.TXT through IF ERRORLEVEL. The checks then read the files.

Usage: run_dos_tests.py BUILD_DIR [--keep]   (BUILD_DIR holds TARNWICK.COM and the helpers)
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

PROGRAMS = ["TARNWICK.COM", "SCRCOPY.COM", "TEXTMODE.COM", "KEYLATER.COM"]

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

# A BIOS key word: the scan code in the high byte, the character in the low one.
KEY_ENTER = 0x1C0D
KEY_X = 0x2D78
KEY_F1 = 0x3B00

BANNER = re.compile(rb"tarnwick DOS build, DOS ([1-9][0-9]?)\.([0-9]{1,2})\r\n")


class Case:
    """One case: DOS commands run in the case's folder, then checks on the files they made.

    `commands` are batch lines; the exit status of the last one ends up in RC.TXT. `check` gets
    the case's results and returns a list of problems (empty when the case passes).
    """

    def __init__(self, name, commands, check):
        self.name = name
        self.commands = commands
        self.check = check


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

    def screen(self):
        """The screen copy of SCRCOPY.COM: (columns, rows, cursor row, cursor column, rows)."""
        data = self.file("SCREEN.TXT")
        if data is None:
            return None
        header, _, cells = data.partition(b"\r\n")
        columns, rows, row, column = (int(v) for v in header.split())
        lines = [cells[i * (columns + 2):i * (columns + 2) + columns] for i in range(rows)]
        return columns, rows, row, column, lines


def expect(problems, what, actual, wanted):
    if actual != wanted:
        problems.append(f"{what}: got {actual!r}, wanted {wanted!r}")


# --- checks -------------------------------------------------------------------------------

def banner_then(rest):
    """The banner line (with a DOS version read by a static object's constructor), then rest."""

    def check(results, problems, name="OUT.TXT"):
        out = results.file(name)
        match = BANNER.match(out or b"")
        if match is None:
            problems.append(f"{name}: no banner line in {out!r}")
        else:
            expect(problems, f"{name} after the banner", out[match.end():], rest)
    return check


def status_is(wanted, output_check=None):
    def check(results):
        problems = []
        expect(problems, "exit status", results.exit_status(), wanted)
        if output_check is not None:
            output_check(results, problems)
        return problems
    return check


def screen_glyphs(results):
    problems = []
    expect(problems, "exit status", results.exit_status(), 0)
    screen = results.screen()
    if screen is None:
        return ["no SCREEN.TXT"]
    columns, rows, row, column, lines = screen
    expect(problems, "screen size", (columns, rows), (80, 25))
    if not BANNER.match(lines[0].rstrip(b" ") + b"\r\n"):
        problems.append(f"screen row 0 is not the banner: {lines[0]!r}")
    glyphs = bytes(range(1, 32)) + bytes(range(128, 132))
    expect(problems, "screen row 1", lines[1][:len(glyphs)], glyphs)
    expect(problems, "screen row 1 after the glyphs", lines[1][len(glyphs):].strip(b" "), b"")
    expect(problems, "cursor", (row, column), (1, 57))
    return problems


def narrow_screen(results):
    problems = []
    expect(problems, "exit status", results.exit_status(), 0)
    screen = results.screen()
    if screen is None:
        return ["no SCREEN.TXT"]
    columns, rows, row, column, lines = screen
    expect(problems, "screen size", (columns, rows), (40, 25))
    # 24 characters of banner and the version: the line fits in 40 columns.
    if not BANNER.match(lines[0].rstrip(b" ") + b"\r\n"):
        problems.append(f"screen row 0 is not the banner: {lines[0]!r}")
    expect(problems, "cursor", (row, column), (1, 0))
    return problems


def key_read(wanted):
    def check(results):
        problems = []
        expect(problems, "exit status", results.exit_status(), 0)
        expect(problems, "KEY.TXT", results.file("KEY.TXT"), b"press a key\r\nkey " + wanted + b"\r\n")
        return problems
    return check


IOCTL = re.compile(rb"ioctl 0 ([0-9A-F]{4}) 1 ([0-9A-F]{4})\r\n")


def device_words(stdin_kind):
    """Handle 1 redirected to a file on C: (drive 2); handle 0 the console or NUL."""

    def check(results):
        problems = []
        match = IOCTL.fullmatch(results.file("IO.TXT") or b"")
        if match is None:
            return [f"IO.TXT: {results.file('IO.TXT')!r}"]
        handle0, handle1 = (int(v, 16) for v in match.groups())
        expect(problems, "handle 1 (a file on C:): device bit and drive", handle1 & 0xBF, 2)
        if stdin_kind == "console":
            expect(problems, "handle 0 (console)", handle0 & 0x83, 0x83)
        else:
            expect(problems, "handle 0 (NUL): device, not console", handle0 & 0x83, 0x80)
            expect(problems, "handle 0 (NUL): the NUL bit", handle0 & 0x04, 0x04)
        return problems
    return check


def console_words(results):
    problems = []
    screen = results.screen()
    if screen is None:
        return ["no SCREEN.TXT"]
    line = screen[4][0].rstrip(b" ")
    match = IOCTL.fullmatch(line + b"\r\n")
    if match is None:
        return [f"screen row 0: {line!r}"]
    for handle, word in enumerate(match.groups()):
        expect(problems, f"handle {handle} on the console", int(word, 16) & 0x83, 0x83)
    return problems


def key_later(ticks, key):
    return f"\\KEYLATER {ticks} {key:04X}h"


CASES = [
    Case("output byte for byte, status 0", ["\\TARNWICK > OUT.TXT"], status_is(0, banner_then(b""))),
    Case("status 255", ["\\TARNWICK /E 255 > OUT.TXT"], status_is(255, banner_then(b""))),
    Case("status 7", ["\\TARNWICK /E 7 > OUT.TXT"], status_is(7, banner_then(b""))),
    Case("output appended by >>", ["\\TARNWICK > OUT.TXT", "\\TARNWICK /E 1 >> OUT.TXT"],
         status_is(1, lambda r, p: expect(p, "two banners", len(BANNER.findall(r.file("OUT.TXT") or b"")), 2))),
    Case("glyphs and cursor on the screen",
         ["CLS", "\\TARNWICK /S", "\\SCRCOPY SCREEN.TXT"], screen_glyphs),
    Case("40-column text mode",
         ["\\TEXTMODE 40", "\\TARNWICK", "\\SCRCOPY SCREEN.TXT", "\\TEXTMODE 80"], narrow_screen),
    Case("a key placed later ends the wait",
         [key_later(18, KEY_ENTER), "\\TARNWICK /K > KEY.TXT"], key_read(b"0D")),
    Case("a key waiting before the flush is dropped",
         [key_later(1, KEY_X), key_later(18, KEY_ENTER), "\\TARNWICK /K > KEY.TXT"],
         key_read(b"0D")),
    Case("an extended key gives both bytes",
         [key_later(9, KEY_F1), "\\TARNWICK /K > KEY.TXT"], key_read(b"00 3B")),
    Case("IOCTL: console in, file out", ["\\TARNWICK /I > IO.TXT"], device_words("console")),
    Case("IOCTL: NUL in, file out", ["\\TARNWICK /I < NUL > IO.TXT"], device_words("nul")),
    Case("IOCTL: console in and out", ["CLS", "\\TARNWICK /I", "\\SCRCOPY SCREEN.TXT"],
         console_words),
]


def errorlevel_batch():
    """RC.BAT: ERRORLEVEL n is true for every status of n or more, so the last SET wins."""
    lines = ["@ECHO OFF"]
    lines += [f"IF ERRORLEVEL {n} SET RC={n}" for n in range(256)]
    lines += ["ECHO %RC%>RC.TXT", "SET RC="]
    return lines


def write_dos_text(path, lines):
    with open(path, "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in lines))


def build_drive(drive, build_dir, cases):
    for program in PROGRAMS:
        shutil.copy(os.path.join(build_dir, program), os.path.join(drive, program))
    write_dos_text(os.path.join(drive, "RC.BAT"), errorlevel_batch())
    run = ["@ECHO OFF"]
    for index, case in enumerate(cases):
        folder = f"C{index:03d}"
        os.mkdir(os.path.join(drive, folder))
        run += [f"CD \\{folder}"] + case.commands + ["CALL \\RC.BAT", "CD \\"]
    run.append("EXIT")
    write_dos_text(os.path.join(drive, "RUN.BAT"), run)


def run_dosbox(drive, work, timeout):
    """One DOSBox start that runs RUN.BAT on drive C:; returns the seconds it took."""
    config = os.path.join(work, "dosbox.conf")
    with open(config, "w") as f:
        f.write(DOSBOX_CONFIG)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=work)
    command = ["dosbox", "-noconsole", "-conf", config,
               "-c", f"mount c \"{drive}\"", "-c", "c:", "-c", "RUN.BAT"]
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--keep", action="store_true", help="keep the DOS drive folder")
    parser.add_argument("--timeout", type=float, default=120)
    args = parser.parse_args()
    if shutil.which("dosbox") is None:
        print("dosbox not found (Debian: dosbox)", file=sys.stderr)
        return 2

    work = tempfile.mkdtemp(prefix="tarnwick-dos-")
    drive = os.path.join(work, "c")
    os.mkdir(drive)
    build_drive(drive, args.build_dir, CASES)
    try:
        seconds = run_dosbox(drive, work, args.timeout)
    except RuntimeError as error:
        print(error, file=sys.stderr)
        print(f"drive kept in {drive}", file=sys.stderr)
        return 1

    failed = 0
    for index, case in enumerate(CASES):
        problems = case.check(Results(os.path.join(drive, f"C{index:03d}")))
        print(f"{'ok  ' if not problems else 'FAIL'} {case.name}")
        for problem in problems:
            print(f"       {problem}")
        failed += bool(problems)
    print(f"{len(CASES) - failed} of {len(CASES)} DOS cases passed, one DOSBox start of {seconds:.1f} s")
    if args.keep or failed:
        print(f"drive kept in {drive}")
    else:
        shutil.rmtree(work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
