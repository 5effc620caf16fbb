#!/usr/bin/env python3
"""Writes a WebAssembly module into a classic script as base64: embed_module.py IN.wasm OUT.js
EXPORT... Fails unless the module imports nothing and exports every name given."""
import base64
import sys


def leb128(data, pos):
    value = shift = 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, pos


def sections(data):
    if data[:8] != b"\0asm\1\0\0\0":
        raise ValueError("not a WebAssembly 1 module")
    pos = 8
    while pos < len(data):
        kind = data[pos]
        size, pos = leb128(data, pos + 1)
        yield kind, data[pos:pos + size]
        pos += size


def export_names(payload):
    count, pos = leb128(payload, 0)
    for _ in range(count):
        length, pos = leb128(payload, pos)
        yield payload[pos:pos + length].decode()
        pos += length + 1  # the export's kind
        _, pos = leb128(payload, pos)  # its index


def embed(target, variable, comment, data):
    """Writes `data` as the base64 string `variable` of a classic script, which a page opened
    from a folder can load as well as one served."""
    with open(target, "w", encoding="ascii") as out:
        out.write(f"// {comment}\n")
        out.write(f'var {variable} = "')
        out.write(base64.b64encode(data).decode("ascii"))
        out.write('";\n')


def main(source, target, *wanted):
    data = open(source, "rb").read()
    exports = set()
    for kind, payload in sections(data):
        if kind == 2 and leb128(payload, 0)[0] != 0:
            sys.exit(f"{source}: the module imports something; it must be self-contained")
        if kind == 7:
            exports.update(export_names(payload))
    missing = sorted(set(wanted) - exports)
    if missing:
        sys.exit(f"{source}: missing exports: {' '.join(missing)}")
    embed(target, "TARNWICK_MODULE", "The tool's WebAssembly module, built from its C++ sources.",
          data)


if __name__ == "__main__":
    main(*sys.argv[1:])
