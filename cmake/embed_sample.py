#!/usr/bin/env python3
"""Writes the sample save into a classic script as base64: embed_sample.py IN.sve OUT.js. The page
may fetch nothing (and a page opened as a file could not), so the sample travels inside a script
as the module does."""
import base64
import sys


def main(source, target):
    with open(source, "rb") as given:
        data = given.read()
    with open(target, "w", encoding="ascii") as out:
        out.write("// The sample save (examples/civil0.sve): made-up names, ready to be patched.\n")
        out.write('var TARNWICK_SAMPLE = "')
        out.write(base64.b64encode(data).decode("ascii"))
        out.write('";\n')


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: embed_sample.py IN.sve OUT.js")
    main(*sys.argv[1:])
