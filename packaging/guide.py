#!/usr/bin/env python3
"""Writes the player's guide for one download from packaging/guide.txt: plain UTF-8 text for the
Debian package, the Linux tarball, Windows and DOS (archive.py then gives Windows its CR LF and
DOS its code page 437), or a small page for the web download.

guide.py SOURCE DOWNLOAD VERSION OUTPUT    DOWNLOAD: deb, tarball, windows, dos or web
"""
import html
import re
import sys

PLATFORMS = ("deb", "tarball", "windows", "dos", "web")
# A name in a section's marker that stands for several downloads.
GROUPS = {"linux": ("deb", "tarball"), "all": PLATFORMS}
SECTION = re.compile(r"^\[([a-z,]+)\]$")
# A command that a guide gives the player to type: alone on a line indented by four blanks (what
# the tool shows is indented further).
COMMAND = re.compile(r"^    (\S.*)$")


def commands_of(text):
    """The commands that a guide's text gives, in order."""
    return [match.group(1) for match in map(COMMAND.match, text.splitlines()) if match]


def text_for(source, platform, version):
    """The guide's lines for `platform`, its notes and markers left out."""
    lines, taking = [], True
    for number, line in enumerate(source.splitlines(), start=1):
        if line.startswith("#"):
            continue
        marker = SECTION.match(line)
        if marker:
            names = marker.group(1).split(",")
            unknown = [name for name in names if name not in GROUPS and name not in PLATFORMS]
            if unknown:
                sys.exit(f"guide: line {number}: no platform {unknown[0]!r}")
            taking = any(platform in GROUPS.get(name, (name,)) for name in names)
            continue
        if taking:
            lines.append(line.replace("@VERSION@", version))
    # One blank line where sections left out leave several.
    lines = [line for i, line in enumerate(lines)
             if line.strip() or i == 0 or lines[i - 1].strip()]
    # An underline as long as the heading above it, whatever the version makes that.
    for i in range(1, len(lines)):
        if len(lines[i]) >= 3 and set(lines[i]) in ({"="}, {"-"}) and lines[i - 1].strip():
            lines[i] = lines[i][0] * len(lines[i - 1])
    text = "\n".join(lines).strip("\n") + "\n"
    if "@" in text.replace("@VERSION@", ""):
        leftover = re.search(r"@[A-Z_]+@", text)
        if leftover:
            sys.exit(f"guide: {leftover.group(0)} has no value")
    return text


def page_for(text, version):
    """The guide as a page of its own: the underlined lines as headings, indented lines as code,
    "- " lines as a list, the rest as paragraphs."""
    blocks, current = [], []
    for line in text.splitlines() + [""]:
        if line.strip():
            current.append(line)
        elif current:
            blocks.append(current)
            current = []
    body = []
    for block in blocks:
        if len(block) == 2 and set(block[1]) in ({"="}, {"-"}):
            level = "h1" if block[1][0] == "=" else "h2"
            body.append(f"<{level}>{html.escape(block[0])}</{level}>")
        elif all(line.startswith("    ") for line in block):
            body.append("<pre>" + html.escape("\n".join(line[4:] for line in block)) + "</pre>")
        elif block[0].startswith("- "):
            items, item = [], []
            for line in block:
                if line.startswith("- ") and item:
                    items.append(" ".join(item))
                    item = []
                item.append(line[2:] if line.startswith("- ") else line.strip())
            items.append(" ".join(item))
            body.append("<ul>" + "".join(f"<li>{html.escape(i)}</li>" for i in items) + "</ul>")
        else:
            body.append("<p>" + html.escape(" ".join(line.strip() for line in block)) + "</p>")
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            f"<title>tarnwick {html.escape(version)}: the guide</title>\n"
            "<style>body{max-width:40rem;margin:1rem auto;padding:0 1rem;font-family:sans-serif;"
            "line-height:1.5}pre{overflow-x:auto}</style>\n"
            "</head>\n<body>\n<main>\n" + "\n".join(body) + "\n</main>\n</body>\n</html>\n")


def main():
    if len(sys.argv) != 5 or sys.argv[2] not in PLATFORMS:
        sys.exit(__doc__.strip().splitlines()[-1])
    source, platform, version, output = sys.argv[1:]
    with open(source, encoding="utf-8") as given:
        text = text_for(given.read(), platform, version)
    with open(output, "w", encoding="utf-8", newline="\n") as out:
        out.write(page_for(text, version) if platform == "web" else text)


if __name__ == "__main__":
    main()
