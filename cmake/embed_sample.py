#!/usr/bin/env python3
"""Writes the sample save into a classic script as base64: embed_sample.py IN.sve OUT.js. The page
may fetch nothing (and a page opened as a file could not), so the sample travels inside a script
as the module does."""
import sys

from embed_module import embed


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: embed_sample.py IN.sve OUT.js")
    with open(sys.argv[1], "rb") as given:
        embed(sys.argv[2], "TARNWICK_SAMPLE",
              "The sample save (examples/civil0.sve): made-up names, ready to be patched.",
              given.read())
