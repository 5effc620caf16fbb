#!/usr/bin/env python3
"""Saves made up for the tests, the demo and the sample: the one place in Python that knows where
the fields that the tool touches lie (tests/support/test_save.h is its C++ twin). Every byte that
is not set holds a filler pattern, so that a stray write shows.

Run as a program, it writes the sample save (3980 BCE, slot 0, a settler as unit 0, made-up
names) to the file it is given, or with --check tells whether that file holds it."""
import struct
import sys

UNIT_TABLE, UNIT_STRIDE, RECORD = 9920, 1536, 12
FULL_SIZE = UNIT_TABLE + 15 * UNIT_STRIDE  # every slot's unit table
# Unit 0 is a settler (byte 3 is 0); unit 1 is some other unit.
SETTLER = bytes([11, 22, 33, 0, 44, 55, 66, 77, 88, 99, 100, 111])
OTHER_UNIT = bytes([1, 2, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21])
PEOPLE, LEADER = b"Veskari", b"Orla Brandt"


def unit_offset(slot, unit=0):
    return UNIT_TABLE + UNIT_STRIDE * slot + RECORD * unit


def make_save(slot=0, year=-3980, people=PEOPLE, leader=LEADER, kind=0, unit1=OTHER_UNIT,
              size=FULL_SIZE):
    """A save `size` bytes long (longer where a field of the slot lies beyond), with the header,
    the slot's names (each ended by a zero when shorter than its field) and its units 0 and 1,
    unit 0 a settler but for its kind byte."""
    data = bytearray((i * 7 + 3) & 0xFF for i in range(size))

    def put(offset, value):
        if offset < 0:
            return  # before the file: the tool never reaches it either
        if len(data) < offset + len(value):
            data.extend(bytes(offset + len(value) - len(data)))
        data[offset:offset + len(value)] = value

    def name(offset, field, text):
        put(offset, text[:field] + (b"\0" if len(text) < field else b""))

    put(2, struct.pack("<h", slot))
    put(8, struct.pack("<h", year))
    name(16 + 14 * slot, 14, bytes(leader))
    name(128 + 12 * slot, 12, bytes(people))
    put(unit_offset(slot), SETTLER[:3] + bytes([kind]) + SETTLER[4:] + bytes(unit1))
    return bytes(data)


def patched(data, slot=0):
    """What a patch makes of a save: unit 1 of the slot a copy of unit 0, bytes 4 and 10 set in
    both, the file lengthened with zeros to hold them."""
    table = unit_offset(slot)
    save = bytearray(data.ljust(table + 2 * RECORD, b"\0"))
    save[table + RECORD:table + 2 * RECORD] = save[table:table + RECORD]
    save[table + 4], save[table + 10] = 3, 1
    save[table + RECORD + 4], save[table + RECORD + 10] = 3, 0
    return bytes(save)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2], "rb") as given:
            sys.exit(0 if given.read() == make_save() else f"{sys.argv[2]} is not the sample save")
    if len(sys.argv) != 2:
        sys.exit("usage: test_save.py [--check] FILE (writes the sample save there, or checks it)")
    with open(sys.argv[1], "wb") as out:
        out.write(make_save())
