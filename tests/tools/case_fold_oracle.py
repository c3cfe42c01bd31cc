#!/usr/bin/python3
"""Case folding from Python's own Unicode data (unicodedata, through str's methods): the oracle of
the runtime's simple case folding table, which is generated from Unicode's CaseFolding.txt.

  case_fold_oracle.py simple   "CP FOLD" (hex) for every code point whose simple fold is not
                               itself: its casefold() when that is one code point, else its
                               lower() when that is one (U+1E9E, the Greek capitals with
                               prosgegrammeni), else none
  case_fold_oracle.py pairs    "A B ONE": texts (code points in hex, joined by ",") that full
                               case folding (casefold()) makes one; within each class of code
                               points sharing a full fold, every pair of the code points, the
                               fold and the fold's upper and title case; ONE is 1 when the
                               simple folds make them one too (character by character), else 0
"""
import itertools
import sys
from collections import defaultdict


def code_points():
    return (chr(c) for c in range(0x110000) if not 0xD800 <= c < 0xE000)


def simple(ch):
    f = ch.casefold()
    if len(f) == 1:
        return f
    low = ch.lower()
    return low if len(low) == 1 else ch


def folded(text):
    return "".join(simple(ch) for ch in text)


def hexes(text):
    return ",".join("%x" % ord(ch) for ch in text)


def main():
    out = []
    if sys.argv[1] == "simple":
        for ch in code_points():
            if simple(ch) != ch:
                out.append("%x %x" % (ord(ch), ord(simple(ch))))
    elif sys.argv[1] == "pairs":
        classes = defaultdict(set)
        for ch in code_points():
            f = ch.casefold()
            if f != ch:
                classes[f].add(ch)
        for f, members in sorted(classes.items()):
            texts = {t for t in members | {f, f.upper(), f.title()} if t.casefold() == f}
            for a, b in itertools.combinations(sorted(texts), 2):
                out.append("%s %s %d" % (hexes(a), hexes(b), folded(a) == folded(b)))
    else:
        sys.exit("unknown command " + sys.argv[1])
    print("\n".join(out))


main()
