#!/usr/bin/env python3
"""Writes the fuzz target's seed inputs into fuzz/corpus: four control bytes, then a save with
made-up names. Run it again only to change the seeds."""
import pathlib
import struct

UNIT_TABLE, STRIDE = 9920, 1536
SETTLER = bytes([11, 22, 33, 0, 44, 55, 66, 77, 88, 99, 100, 111])
OTHER = bytes([1, 2, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21])


def save(slot=0, year=-3980, size=None, unit0=SETTLER):
    data = bytearray((i * 7 + 3) & 0xFF for i in range(UNIT_TABLE + STRIDE * (slot + 1)))
    data[2:4] = struct.pack("<h", slot)
    data[8:10] = struct.pack("<h", year)
    data[16 + 14 * slot:16 + 14 * slot + 12] = b"Orla Brandt\0"
    data[128 + 12 * slot:128 + 12 * slot + 8] = b"Veskari\0"
    start = UNIT_TABLE + STRIDE * slot
    data[start:start + 24] = unit0 + OTHER
    return bytes(data if size is None else data[:size])


SEEDS = {
    "patch-slot-0": bytes([0, 0, 0, 0]) + save(),
    "patch-slot-3": bytes([0, 0, 0, 0]) + save(slot=3),
    "not-a-settler": bytes([0, 0, 0, 0]) + save(unit0=OTHER),
    "other-year": bytes([0, 0, 0, 0]) + save(year=3980),
    "short-save": bytes([1, 0, 0, 0]) + save(size=200),
    "no-save": bytes([16, 0, 0, 0]),
    "second-write-short": bytes([0, 0, 3, 0x92]) + save(),
    "first-write-fails": bytes([0, 0, 3, 0x30]) + save(),
    "slot-15": bytes([3, 15, 0, 0]) + save(size=400),
    "narrow-console": bytes([12, 0, 0, 0]) + save(),
}

corpus = pathlib.Path(__file__).parent / "corpus"
corpus.mkdir(exist_ok=True)
for name, data in SEEDS.items():
    (corpus / name).write_bytes(data)
