#!/usr/bin/python3
"""Writes tests/data/gbk_table.bin and tests/data/gb18030_table.bin: what Python's gbk and
gb18030 codecs make of every two-byte code, the oracles for the GBK conversions and for the
conversions that take GB18030's two-byte codes GBK lacks.

Layout: a zlib stream holding 126 x 191 little-endian 16-bit words, one per
code, lead byte 0x81..0xFE (rows) by trail byte 0x40..0xFE (columns). Word i
is cp[i] - cp[i-1] modulo 0x10000 (cp[-1] = 0), where cp is the code point
the code decodes to, or 0 when the codec rejects the code. The deltas make
the table compress to a small file.

Run: /usr/bin/python3 tests/tools/gen_gbk_table.py [output folder]
"""
import os
import struct
import sys
import zlib


def table(codec):
    words = bytearray()
    prev = 0
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            try:
                text = bytes([lead, trail]).decode(codec)
                cp = ord(text) if len(text) == 1 else 0
            except UnicodeDecodeError:
                cp = 0
            assert cp <= 0xFFFF
            words += struct.pack("<H", (cp - prev) & 0xFFFF)
            prev = cp
    return zlib.compress(bytes(words), 9)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data")
    for codec in ("gbk", "gb18030"):
        with open(os.path.join(folder, codec + "_table.bin"), "wb") as f:
            f.write(table(codec))


main()
