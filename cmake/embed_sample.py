#!/usr/bin/env python3
"""Writes the sample save into a classic script, gzip-compressed and as base64: embed_sample.py
IN.sve OUT.js. The page may fetch nothing (and a page opened as a file could not), so the sample
travels inside a script as the module does; compressed, as the save is mostly zeros and would
otherwise be most of the site. The page unpacks it with DecompressionStream."""
import struct
import sys
import zlib

from embed_module import embed


def reproducible_gzip(data):
    """One gzip member with no time, no file name and no system of origin in its header, written
    here rather than by the gzip module, whose header differs between Python versions (the system
    byte), so that the same save gives the same site wherever it is built."""
    deflate = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    body = deflate.compress(data) + deflate.flush()
    # Magic, deflate, no flags, time 0, "best compression", system unknown.
    header = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff"
    return header + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: embed_sample.py IN.sve OUT.js")
    with open(sys.argv[1], "rb") as given:
        packed = reproducible_gzip(given.read())
    embed(sys.argv[2], "TARNWICK_SAMPLE_GZIP",
          "The sample save (examples/civil0.sve), gzip-compressed: made-up names, ready to be "
          "patched.", packed)
