#!/usr/bin/env python3
"""Checks the downloads that scripts/release made: each file there and no other, each listed once
in SHA256SUMS with its right hash; each program for the machine its name gives (a static ELF
file with no symbol table, the tarball's the same as the package's; a PE file with no time
stamp); text for Windows and DOS with CR LF line ends, DOS's in code page 437 under 8.3 names;
archives with sorted entries, a tarball's folder entry first, the release's time
(SOURCE_DATE_EPOCH) on every entry of the release's own, owner 0, and no time in any gzip
header. Exits 1 with the list of what is wrong.

release_check.py DIST VERSION

tests/release_check_test.py gives each check bad input, so these functions take paths and add
to `problems` rather than stopping.
"""
import hashlib
import io
import os
import re
import struct
import subprocess
import sys
import tarfile
import time
import zipfile

EPOCH = int(os.environ["SOURCE_DATE_EPOCH"])
ELF_MACHINES = {"x86_64": 62, "aarch64": 183}
SHT_SYMTAB = 2
SUMS = "SHA256SUMS"
problems = []


def expect(condition, what):
    if not condition:
        problems.append(what)
    return condition


def check_elf(what, data, machine):
    """A 64-bit little-endian ELF executable for `machine` that asks for no loader and is
    stripped."""
    if not expect(data[:6] == b"\x7fELF\x02\x01", f"{what}: not a 64-bit little-endian ELF file"):
        return
    expect(struct.unpack_from("<H", data, 18)[0] == ELF_MACHINES[machine], f"{what}: not {machine}")
    phoff, = struct.unpack_from("<Q", data, 32)
    size, count = struct.unpack_from("<HH", data, 54)
    types = [struct.unpack_from("<I", data, phoff + i * size)[0] for i in range(count)]
    expect(3 not in types, f"{what}: linked dynamically (it has a PT_INTERP)")
    # The tool ships as the package installs it, stripped: whoever copies it next to a save has
    # no use for its symbols, which only make the download larger.
    expect(SHT_SYMTAB not in elf_section_types(data),
           f"{what}: not stripped (it has a symbol table, .symtab)")


def elf_section_types(data):
    """The type of each section of a 64-bit little-endian ELF file, from its section headers."""
    shoff, = struct.unpack_from("<Q", data, 40)
    size, count = struct.unpack_from("<HH", data, 58)
    return [struct.unpack_from("<I", data, shoff + i * size + 4)[0] for i in range(count)]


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


def zip_members(file_path):
    name = os.path.basename(file_path)
    files = {}
    with zipfile.ZipFile(file_path) as archive:
        entries = archive.infolist()
        names = [entry.filename for entry in entries]
        expect(names == sorted(names), f"{name}: entries not sorted")
        for entry in entries:
            expect(entry.date_time == time.gmtime(EPOCH)[:6],
                   f"{name}: {entry.filename} dated {entry.date_time}, not the release date in UTC")
            files[entry.filename] = archive.read(entry)
    return files


def deb_tool(deb):
    """The architecture that a package says it is for, and the tool in it."""
    architecture = subprocess.run(["dpkg-deb", "-f", deb, "Architecture"], check=True,
                                  capture_output=True, text=True).stdout.strip()
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True,
                          capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        return architecture, tar.extractfile("./usr/bin/tarnwick").read()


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


def main():
    dist, version = sys.argv[1], sys.argv[2]

    def path(name):
        return os.path.join(dist, name)

    linux = {"amd64": "x86_64", "arm64": "aarch64"}
    expected = {f"tarnwick_{version}_{debian}.deb" for debian in linux}
    expected |= {f"tarnwick-{version}-linux-{machine}.tar.gz" for machine in linux.values()}
    expected |= {f"tarnwick-{version}-windows-x86_64.zip", f"TARNWICK-{version}-dos.zip",
                 f"tarnwick-{version}-web.zip", f"tarnwick-{version}.tar.gz", SUMS}
    present = set(os.listdir(dist))
    expect(present == expected, f"files missing {sorted(expected - present)}, "
           f"files not expected {sorted(present - expected)}")
    if os.path.exists(path(SUMS)):
        check_sums(dist)

    for debian, machine in linux.items():
        deb = f"tarnwick_{version}_{debian}.deb"
        tool = None
        if os.path.exists(path(deb)):
            architecture, tool = deb_tool(path(deb))
            expect(architecture == debian, f"{deb}: says it is for {architecture}")
            check_elf(f"{deb}: usr/bin/tarnwick", tool, machine)
        name = f"tarnwick-{version}-linux-{machine}"
        if os.path.exists(path(name + ".tar.gz")):
            files = tar_members(path(name + ".tar.gz"), name, own=True)
            expect(sorted(files) == ["LICENSE", "README.md", "tarnwick", "tarnwick.1"],
                   f"{name}.tar.gz holds {sorted(files)}")
            if "tarnwick" in files:
                expect(files["tarnwick"][0] == 0o755, f"{name}.tar.gz: the tool is not mode 755")
                check_elf(f"{name}.tar.gz: tarnwick", files["tarnwick"][1], machine)
                expect(tool is None or files["tarnwick"][1] == tool,
                       f"{name}.tar.gz: the tool is not the one that {deb} installs")

    windows = f"tarnwick-{version}-windows-x86_64.zip"
    if os.path.exists(path(windows)):
        files = zip_members(path(windows))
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

    dos = f"TARNWICK-{version}-dos.zip"
    if os.path.exists(path(dos)):
        files = zip_members(path(dos))
        expect(sorted(files) == ["LICENSE.TXT", "README.TXT", "TARNWICK.COM"],
               f"{dos}: {sorted(files)}")
        expect(all(re.match(r"^[A-Z0-9_-]{1,8}(\.[A-Z0-9_-]{1,3})?$", name) for name in files),
               f"{dos}: a name that is not 8.3")
        for text in ("README.TXT", "LICENSE.TXT"):
            check_text(f"{dos}: {text}", files.get(text, b""), dos=True)

    web = f"tarnwick-{version}-web.zip"
    if os.path.exists(path(web)):
        files = zip_members(path(web))
        expect(f"tarnwick-{version}-web/index.html" in files, f"{web}: no index.html in its folder")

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
