#!/usr/bin/env python3
"""Writes the Debian changelog from CHANGELOG.md, so that the package tells what each version
brought from the one list that the project keeps: the "Unreleased" section as this build's
version, each "## [VERSION] - DATE" section as that version.

debian_changelog.py CHANGELOG.md DEBIAN_VERSION DATE MAINTAINER OUTPUT
"""
import datetime
import email.utils
import re
import sys
import textwrap

HEADING = re.compile(r"^## \[([^]]+)\](?: - (\d{4}-\d{2}-\d{2}))?\s*$")


def sections(text):
    """(version, date, lines) for each version's section, newest first."""
    found, current = [], None
    for line in text.splitlines():
        heading = HEADING.match(line)
        if heading:
            current = [heading.group(1), heading.group(2), []]
            found.append(current)
        elif current is not None:
            current[2].append(line)
    return found


def items(lines):
    """The section's paragraphs and list items, each one line, with its "### " group."""
    group, entries, current = None, [], None
    for line in lines + [""]:
        if line.startswith("### "):
            group, current = line[4:].strip(), None
        elif not line.strip():
            current = None
        elif line.startswith("- ") or current is None:
            current = [group, line[2:] if line.startswith("- ") else line.strip()]
            entries.append(current)
        else:
            current[1] += " " + line.strip()
    return entries


def entry(name, version, date, lines, maintainer):
    out = [f"{name} ({version}) unstable; urgency=medium", ""]
    group = None
    for item_group, text in items(lines):
        if item_group != group and item_group is not None:
            out.append(f"  * {item_group}:")
        group = item_group
        first, rest = ("    - ", "      ") if group is not None else ("  * ", "    ")
        out += textwrap.wrap(text, width=78, initial_indent=first, subsequent_indent=rest,
                             break_on_hyphens=False)
    day = datetime.datetime.strptime(date, "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
    out += ["", f" -- {maintainer}  {email.utils.format_datetime(day)}", ""]
    return "\n".join(out)


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__.strip().splitlines()[-1])
    source, debian_version, date, maintainer, output = sys.argv[1:]
    with open(source, encoding="utf-8") as given:
        found = sections(given.read())
    if not found or found[0][0] != "Unreleased" and found[0][0] != debian_version.replace("~", "-"):
        sys.exit(f"debian_changelog: {source} has no section for {debian_version} on top")
    entries = []
    for version, day, lines in found:
        if version == "Unreleased":
            version, day = debian_version, date
        if day is None:
            sys.exit(f"debian_changelog: {source}: version {version} has no date")
        entries.append(entry("tarnwick", version, day, lines, maintainer))
    with open(output, "w", encoding="utf-8") as out:
        out.write("\n".join(entries))


if __name__ == "__main__":
    main()
