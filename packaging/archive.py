#!/usr/bin/env python3
"""Writes one archive of the release, .tar.gz or .zip, so that the same files give the same bytes
on any machine, in any folder, at any time: the entries in sorted order, every time stamp the
release's SOURCE_DATE_EPOCH (in UTC, as a zip stores local time), owner 0, fixed modes, and no
time or name in the gzip header.

archive.py OUTPUT [--folder NAME] [--dos-names] ENTRY...

ENTRY is [KIND:]NAME=SOURCE, the file SOURCE stored as NAME, inside the folder NAME if one is
given; the folder is the archive's first entry, so that unpacking makes it, not a spill of files
into the current folder. KIND is one of
  exec   a program: mode 755 (any other entry is 644)
  crlf   UTF-8 text for Windows, with CR LF line ends
  cp437  text for DOS: CR LF line ends and code page 437, the characters that it lacks written
         as ASCII stand-ins
--dos-names refuses any name that is not a DOS 8.3 name in capitals, the folder's too.
"""
import argparse
import gzip
import io
import os
import re
import sys
import tarfile
import time
import zipfile

# Stand-ins for the characters that code page 437 lacks. Its glyphs for the bytes below 32 (such
# as 27's arrow) are no help: in a text file those bytes are control codes, and ESC would drive
# the screen under ANSI.SYS.
CP437_STAND_INS = {
    "\u2190": "<-", "\u2192": "->", "\u2191": "^", "\u2193": "v", "\u2194": "<->",
    "\u2014": "--", "\u2013": "-", "\u2018": "'", "\u2019": "'", "\u201c": '"', "\u201d": '"',
    "\u2026": "...", "\u00d7": "x", "\u2260": "!=", "\u00a0": " ",
}
DOS_NAME = re.compile(r"^[A-Z0-9_-]{1,8}(\.[A-Z0-9_-]{1,3})?$")


def crlf(text):
    """The text with every line end CR LF, the last line ended too."""
    lines = text.replace("\r\n", "\n").split("\n")
    if lines[-1] == "":
        lines.pop()
    return "".join(line + "\r\n" for line in lines)


def cp437(text, source):
    """The text in code page 437, or an error that names the first character it cannot hold."""
    out = bytearray()
    for number, line in enumerate(text.split("\r\n"), start=1):
        for char in line:
            try:
                encoded = CP437_STAND_INS.get(char, char).encode("cp437")
            except UnicodeEncodeError:
                sys.exit(f"{source}:{number}: {char!r} (U+{ord(char):04X}) is not in code page 437 "
                         "and has no stand-in in packaging/archive.py")
            if any(byte < 32 and byte != 9 for byte in encoded):
                sys.exit(f"{source}:{number}: control character U+{ord(char):04X}")
            out += encoded
        out += b"\r\n"
    return bytes(out[:-2])


def content(kind, source):
    with open(source, "rb") as file:
        data = file.read()
    if kind in ("crlf", "cp437"):
        text = crlf(data.decode("utf-8"))
        return text.encode("utf-8") if kind == "crlf" else cp437(text, source)
    return data


def parse(entry):
    kinded = re.match(r"^(exec|crlf|cp437):(.*)$", entry)
    kind, rest = kinded.groups() if kinded else ("", entry)
    name, sep, source = rest.partition("=")
    if not sep or not name or not source:
        sys.exit(f"not an entry: {entry}")
    return kind, name, source


def write_tar(output, folder, files, epoch):
    def info(name, size, mode, kind=tarfile.REGTYPE):
        entry = tarfile.TarInfo(name)
        entry.size, entry.mode, entry.type, entry.mtime = size, mode, kind, epoch
        entry.uid = entry.gid = 0
        entry.uname = entry.gname = ""
        return entry

    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        if folder:
            tar.addfile(info(folder + "/", 0, 0o755, tarfile.DIRTYPE))
        for name, mode, data in files:
            tar.addfile(info(name, len(data), mode), io.BytesIO(data))
    with open(output, "wb") as out:
        # No file name and a zero time in the header: gzip would write both otherwise.
        with gzip.GzipFile(filename="", mode="wb", fileobj=out, compresslevel=9, mtime=0) as gz:
            gz.write(raw.getvalue())


def write_zip(output, folder, files, epoch):
    stamp = time.gmtime(epoch)[:6]
    with zipfile.ZipFile(output, "w") as archive:
        if folder:
            entry = zipfile.ZipInfo(folder + "/", date_time=stamp)
            entry.create_system = 3
            # A Unix folder of mode 755, and the MS-DOS folder bit for unpackers that read that.
            entry.external_attr = (0o040755 << 16) | 0x10
            archive.writestr(entry, b"")
        for name, mode, data in files:
            entry = zipfile.ZipInfo(name, date_time=stamp)
            entry.create_system = 3  # Unix, whatever machine makes it, for the modes below
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data, compresslevel=9)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output")
    parser.add_argument("--folder", default="")
    parser.add_argument("--dos-names", action="store_true")
    parser.add_argument("entries", nargs="+")
    args = parser.parse_args()
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])

    files = []
    for kind, name, source in map(parse, args.entries):
        if args.dos_names and not DOS_NAME.match(name):
            sys.exit(f"not a DOS 8.3 name in capitals: {name}")
        if args.dos_names and args.folder and not DOS_NAME.match(args.folder):
            sys.exit(f"not a DOS 8.3 name in capitals: {args.folder}")
        path = f"{args.folder}/{name}" if args.folder else name
        files.append((path, 0o755 if kind == "exec" else 0o644, content(kind, source)))
    files.sort()
    if len({name for name, _, _ in files}) != len(files):
        sys.exit("two entries of the same name")
    if args.output.endswith(".tar.gz"):
        write_tar(args.output, args.folder, files, epoch)
    elif args.output.endswith(".zip"):
        write_zip(args.output, args.folder, files, epoch)
    else:
        sys.exit(f"neither .tar.gz nor .zip: {args.output}")


if __name__ == "__main__":
    main()
