#!/usr/bin/python3
"""Writes tests/data/edit_vectors.txt: replacements checked against Python's
bytes.replace and re.sub (ASCII case folding for byte patterns), and soundex
codes from a Python model written from the rules, over a word list.

Lines (bytes in hexadecimal, "-" for empty):
  REPL mode text old new result     mode: Str (bytes.replace), Text (re.sub,
                                    re.IGNORECASE), AnsiStr / AnsiText (the
                                    same on GBK character boundaries)
  SDX word length code int word     soundex code of the word at that length,
                                    the 32-bit packing for lengths 1..8 (else
                                    0) and the 16-bit packing of the length-4 code
"""
import os
import random
import re
import sys


def h(b):
    return b.hex() if b else "-"


POOL = ["a", "A", "b", "B", "\\", "x", "\u4e57", "\u8868", "\u4e2d"] + ["\u6ba0", "\u50c2"]


def gbk(s):
    return s.encode("gbk")


def ansi_replace(chars, old, new, caseless):
    text = gbk("".join(chars))
    bounds, pos = set(), 0
    for c in chars:
        bounds.add(pos)
        pos += len(gbk(c))
    bounds.add(pos)
    t = text.upper() if caseless else text
    o = old.upper() if caseless else old
    out, at = b"", 0
    while True:
        i = t.find(o, at)
        while i >= 0 and not (i in bounds and i + len(o) in bounds):
            i = t.find(o, i + 1)
        if i < 0:
            break
        out += text[at:i] + new
        at = i + len(o)
    return out + text[at:]


# Soundex model, straight from the rules.
CLASSES = {}
for letters, k in (("BFPV", 1), ("CGJKQSXZ", 2), ("DT", 3), ("L", 4), ("MN", 5), ("R", 6),
                   ("AEIOUY", 0), ("HW", -1)):
    for ch in letters:
        CLASSES[ch] = k
        CLASSES[ch.lower()] = k


def cls(ch):
    if not ("A" <= ch <= "z"):
        return None
    return CLASSES.get(ch, 0)


def soundex(word, n):
    if not word:
        return "0" * n if 0 < n <= 1024 else ""
    if len(word) + 1024 < n:
        return ""
    code = word[0].upper() if word[0].isascii() else word[0]
    run = cls(word[0]) or 0
    for ch in word[1:]:
        if n > 0 and len(code) >= n:
            break
        k = cls(ch)
        if k is None:
            run = 0
        elif k >= 1 and k != run:
            code += str(k)
            run = k
        elif k != -1:
            run = k
    if n > 0:
        code = code.ljust(n, "0")
    return code


def pack_int(word, n):
    n &= 0xFF
    if not 1 <= n <= 8:
        return 0
    c = soundex(word, n)
    if not c:
        return 0
    v = ord(c[0]) - ord("A")
    if n >= 2:
        v = v * 26 + int(c[1])
    for d in c[2:n]:
        v = v * 7 + int(d)
    v = (v * 9 + n) & 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def pack_word(word):
    c = soundex(word, 4)
    return (((ord(c[0]) - ord("A")) * 26 + int(c[1])) * 49 + int(c[2]) * 7 + int(c[3])) & 0xFFFF


NAMES = ["Robert", "Rupert", "Rubin", "Ashcraft", "Ashcroft", "Tymczak", "Pfister", "Honeyman", "Smith",
         "Smyth", "Lee", "Gutierrez", "Jackson", "Washington", "Wu", "O'Hara", "van Dyke", "Lloyd",
         "Schmidt", "Burroughs", "Euler", "Ellery", "Gauss", "Ghosh", "Hilbert", "Heilbronn", "Knuth",
         "Kant", "Lukasiewicz", "Lissajous", "Wheaton", "Xavier", "Yoder", "Zimmermann", "abc", "a", "Bb"]


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "data", "edit_vectors.txt")
    if len(sys.argv) > 1:
        out = sys.argv[1]
    rnd = random.Random(2109)
    lines = []
    for _ in range(800):
        chars = [rnd.choice(POOL) for _ in range(rnd.randrange(0, 20))]
        text = gbk("".join(chars))
        if text and rnd.random() < 0.8:
            i = rnd.randrange(len(text))
            old = text[i:i + rnd.randrange(1, 4)]
        else:
            old = gbk("".join(rnd.choice(POOL) for _ in range(rnd.randrange(1, 3))))
        if rnd.random() < 0.3:
            old = old.swapcase()
        new = gbk("".join(rnd.choice(POOL) for _ in range(rnd.randrange(0, 3))))
        lines.append("REPL Str %s %s %s %s" % (h(text), h(old), h(new), h(text.replace(old, new))))
        folded = re.sub(re.escape(old), lambda m: new, text, flags=re.IGNORECASE)
        lines.append("REPL Text %s %s %s %s" % (h(text), h(old), h(new), h(folded)))
        for mode, caseless in (("AnsiStr", False), ("AnsiText", True)):
            lines.append("REPL %s %s %s %s %s" % (mode, h(text), h(old), h(new),
                                                 h(ansi_replace(chars, old, new, caseless))))
    words = list(NAMES)
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    for _ in range(1500):
        words.append("".join(rnd.choice(letters + "hw-' 1") for _ in range(rnd.randrange(1, 14))))
    for w in words:
        for n in (rnd.choice([-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12]), 4):
            lines.append("SDX %s %d %s %d %d" % (h(w.encode()), n, h(soundex(w, n).encode()),
                                                pack_int(w, n), pack_word(w)))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
