#!/usr/bin/python3
"""Writes tests/data/utf_vectors.txt: valid texts encoded by Python's codecs.

Lines: U <utf-16-le hex> <utf-8 hex> ("-" for empty).
"""
import os
import random
import sys


def h(b):
    return b.hex() if b else "-"


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "data", "utf_vectors.txt")
    if len(sys.argv) > 1:
        out = sys.argv[1]
    rnd = random.Random(2122)
    ranges = [(0x20, 0x7F), (0x80, 0x800), (0x800, 0xD800), (0xE000, 0x10000), (0x4E00, 0x9FA6),
              (0x10000, 0x110000), (0, 0x20)]
    lines = []
    for k in range(300):
        n = rnd.randrange(0, 40) if k else 0
        text = "".join(chr(rnd.randrange(*rnd.choice(ranges))) for _ in range(n))
        lines.append("U %s %s" % (h(text.encode("utf-16-le")), h(text.encode("utf-8"))))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
