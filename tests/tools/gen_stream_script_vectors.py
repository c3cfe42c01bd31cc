#!/usr/bin/python3
"""Writes tests/data/classes/stream_write_vectors.txt with Python's struct.

One script "Write" per line: kind, value, count, then the bytes a stream must
receive, in hexadecimal ("-" for none), and the count answered:
  int V N        struct.pack("<i", V)[:N]                N 1 to 4
  real V N       struct.pack("<f" or "<d", V)            N 4 or 8
  str HEX N      the bytes, cut to N or padded with zero bytes
  bin HEX N      the same for binary values
  wstr HEX N     the UTF-16-LE units of HEX's text (UTF-8 in HEX), cut or padded
"""
import os
import struct
import sys

INTS = [0, 1, -1, 0x12345678, -0x80000000, 0x7FFFFFFF, 258, -2]
REALS = [0.0, 1.5, -2.25, 1e10, 3.141592653589793, 1e-40, 1e300]
TEXTS = [b"", b"a", b"abc", b"\x00\xff\x80", b"hello world", b"\xb0\xa1"]
WTEXTS = ["", "x", "\u554a\u5417", "\U0001F600", "abc"]


def h(b):
    return b.hex() if b else "-"


def cut_or_pad(b, n):
    return b[:n] if n <= len(b) else b + b"\x00" * (n - len(b))


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "data", "classes", "stream_write_vectors.txt")
    if len(sys.argv) > 1:
        out = sys.argv[1]
    lines = []
    for v in INTS:
        for n in range(1, 5):
            lines.append("int %d %d %s %d" % (v, n, h(struct.pack("<i", v)[:n]), n))
    for v in REALS:
        lines.append("real %r 8 %s 8" % (v, h(struct.pack("<d", v))))
        lines.append("real %r 4 %s 4" % (v, h(struct.pack("<f", v) if abs(v) < 3.4e38 else struct.pack("<f", float("inf")))))
    for kind in ("str", "bin"):
        for t in TEXTS:
            for n in sorted({0, 1, len(t), len(t) + 2, 7}):
                lines.append("%s %s %d %s %d" % (kind, h(t), n, h(cut_or_pad(t, n)), n))
    for t in WTEXTS:
        u = t.encode("utf-16-le")
        for n in sorted({0, 1, 2, len(u), len(u) + 3}):
            lines.append("wstr %s %d %s %d" % (h(t.encode("utf-8")), n, h(cut_or_pad(u, n)), n))
    with open(out, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
