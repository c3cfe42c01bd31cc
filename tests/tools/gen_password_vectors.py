#!/usr/bin/python3
"""Writes tests/data/password_vectors.txt from a Python model of the password
scramble and hashlib's MD5.

Lines (byte strings in hexadecimal, "-" for empty):
  E plain hexform             hexform = upper-case hex of the scrambled bytes
  D text plain                DecodePasswordHex of any text
  M text digest               MD5 of the public 13-character text + text, upper case
"""
import hashlib
import os
import random
import sys

SALT = b"ZolDebug#2024"


def scramble(b):
    b = bytearray(b)
    n = len(b)
    if n < 2:
        return bytes(b)
    for i in range(1, n):
        b[i] ^= b[i - 1]
    b[0] ^= b[n - 1]
    return bytes(b)


def unscramble(b):
    b = bytearray(b)
    n = len(b)
    if n < 2:
        return bytes(b)
    b[0] ^= b[n - 1]
    for i in range(n - 1, 0, -1):
        b[i] ^= b[i - 1]
    return bytes(b)


def hexval(c):
    s = bytes([c])
    return int(s, 16) if s in b"0123456789abcdefABCDEF" else None


def pair(a, b):
    hi = hexval(a)
    if hi is None:
        return 0
    lo = hexval(b)
    return hi if lo is None else hi * 16 + lo


def decode_hex(text):
    raw = bytes(pair(text[i], text[i + 1]) for i in range(0, len(text) - 1, 2))
    return unscramble(raw)


def h(b):
    return b.hex() if b else "-"


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "data", "password_vectors.txt")
    if len(sys.argv) > 1:
        out = sys.argv[1]
    rnd = random.Random(2111)
    lines = []
    for k in range(200):
        n = k if k < 4 else rnd.randrange(0, 40)
        plain = bytes(rnd.randrange(1, 256) for _ in range(n))
        lines.append("E %s %s" % (h(plain), h(scramble(plain).hex().upper().encode())))
    alphabet = b"0123456789abcdefABCDEFxG _-"
    for _ in range(200):
        text = bytes(rnd.choice(alphabet) for _ in range(rnd.randrange(0, 30)))
        lines.append("D %s %s" % (h(text), h(decode_hex(text))))
    for _ in range(50):
        text = bytes(rnd.randrange(1, 256) for _ in range(rnd.randrange(0, 60)))
        lines.append("M %s %s" % (h(text), hashlib.md5(SALT + text).hexdigest().upper()))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
