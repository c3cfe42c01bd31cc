#!/usr/bin/python3
"""Writes tests/data/protocol/funcname_vectors.txt: the called-function name of
random code bodies found with Python's re (bytes patterns, IGNORECASE), the
user-qualified form first, then the plain form, "Unknown" when neither matches.

Lines: F <body hex> <name hex> ("-" for empty).
"""
import os
import random
import re
import sys

QUALIFIED = re.compile(rb"\b(return)[\ \t]+(user\([^\)]*\)\.)([^\(]*)\(", re.IGNORECASE)
PLAIN = re.compile(rb"\b(return)[\ \t]+([^\(]*)\(", re.IGNORECASE)


def name(body):
    m = QUALIFIED.search(body)
    if m:
        return m.group(2) + m.group(3)
    m = PLAIN.search(body)
    if m:
        return m.group(2)
    return b"Unknown"


def h(b):
    return b.hex() if b else "-"


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "data", "protocol", "funcname_vectors.txt")
    if len(sys.argv) > 1:
        out = sys.argv[1]
    rnd = random.Random(3105)
    tokens = [b"return", b"RETURN", b"Return", b"xreturn", b"_return", b"returned", b" ", b"  ", b"\t", b"\n",
              b"user", b"USER", b"(", b")", b".", b"f", b"Calc", b"1", b",", b";", b"\xb0\xa1", b"\xd6\xd0",
              b"a:=1;", b"user(a).", b"return user(", b"return f(", b"\x80"]
    lines = []
    for _ in range(1500):
        body = b"".join(rnd.choice(tokens) for _ in range(rnd.randrange(0, 30)))
        lines.append("F %s %s" % (h(body), h(name(body))))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
