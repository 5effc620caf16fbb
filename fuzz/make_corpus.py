#!/usr/bin/env python3
"""Writes the fuzz target's seed inputs into fuzz/corpus: four control bytes, then a save with
made-up names. Run it again only to change the seeds."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "support"))
from test_save import OTHER_UNIT, make_save, unit_offset  # noqa: E402  (the one save builder)


def save(slot=0, year=-3980, size=None, kind=0):
    """Up to the end of the slot's unit table, so that a seed stays within the fuzzer's length."""
    data = make_save(slot=slot, year=year, kind=kind, size=unit_offset(slot + 1))
    return data if size is None else data[:size]


SEEDS = {
    "patch-slot-0": bytes([0, 0, 0, 0]) + save(),
    "patch-slot-3": bytes([0, 0, 0, 0]) + save(slot=3),
    "not-a-settler": bytes([0, 0, 0, 0]) + save(kind=OTHER_UNIT[3]),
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
