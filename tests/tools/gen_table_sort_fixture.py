#!/usr/bin/python3
"""Writes tests/data/table_sort_cases.txt: table sorts and their results by a
small independent model of the value order.

Model: Python's stable sorted() with a three-way comparison written from the
rules of the value order (numbers by value with NaN below every number, an
integer against a real through float; texts bytewise, or as numbers when the
numeric-text flag is on and both read as numbers; tables by key count; nil
before everything; unrelated kinds by their tag as a signed byte). Descending
is the ascending result reversed. Only value mixes on which that order is
consistent go into the fixture (with the flag on, every text is a number), so
any correct stable sort must give exactly this result.

Format, one item per line:
  case NUMTEXT ASC FIELD      FIELD: -  |  i:N  |  s:NAME
  int KEY VALUE               an integer-keyed entry (in insertion order)
  str NAME VALUE              a string-keyed entry (in insertion order)
  want_int VALUE...           values under the integer keys, keys ascending
  want_str NAME...            string keys in their order after the sort
  end
VALUE: i:N int, I:N int64, r:HEX real (float.hex), s:HEX text bytes,
  n nil, t:N table of N keys, row:ID:F:VALUE a row {"id": ID, F: VALUE}
  (F is "-" for a row without the field; an integer F is an int key).
Run: /usr/bin/python3 tests/tools/gen_table_sort_fixture.py > tests/data/table_sort_cases.txt
"""
import functools
import math
import random

rng = random.Random(20261214)
TAGS = {"i": 0, "r": 1, "s": 2, "t": 5, "n": 10, "I": 20}


def text_number(b):
    if b == b"":
        return 0.0
    s = b.decode("ascii")
    try:
        if s.endswith("%") and not s.endswith("%%"):
            return float(s[:-1]) / 100
        return float(s)
    except ValueError:
        return None


def cmp3(x, y):
    return -1 if x < y else (1 if x > y else 0)


def compare(a, b, numtext):
    ka, kb = a[0], b[0]
    num = ("i", "r", "I")
    if ka in num and kb in num:
        if ka != "r" and kb != "r":
            return cmp3(a[1], b[1])
        x, y = float(a[1]), float(b[1])
        if math.isnan(x) or math.isnan(y):
            return 0 if math.isnan(x) and math.isnan(y) else (-1 if math.isnan(x) else 1)
        return cmp3(x, y)
    if ka == "s" and kb == "s":
        if numtext:
            x, y = text_number(a[1]), text_number(b[1])
            if x is not None and y is not None:
                return cmp3(x, y)
        return cmp3(a[1], b[1])
    if ka == "t" and kb == "t":
        return cmp3(a[1], b[1])
    if ka == "n" and kb == "n":
        return 0
    if ka == "n":
        return -1
    if kb == "n":
        return 1
    return cmp3(TAGS[ka], TAGS[kb])


def enc(v):
    k = v[0]
    if k in ("i", "I", "t"):
        return "%s:%d" % (k, v[1])
    if k == "r":
        return "r:" + float(v[1]).hex()
    if k == "s":
        return "s:" + v[1].hex()
    if k == "n":
        return "n"
    if k == "row":
        return "row:%d:%s:%s" % (v[1], v[2], enc(v[3]) if v[3] is not None else "-")


def rand_value(numtext, palette):
    kind = rng.choice(palette)
    if kind == "i":
        return ("i", rng.choice([rng.randint(-5, 5), rng.randint(-2**31, 2**31 - 1)]))
    if kind == "I":
        return ("I", rng.choice([2**31 + rng.randint(0, 3), -2**31 - 1 - rng.randint(0, 3),
                                 2**53 + rng.randint(0, 2), rng.randint(-2**63, 2**63 - 1)]))
    if kind == "r":
        return ("r", rng.choice([float("nan"), -0.0, 0.5, 2.0, -3.25, 1e300, float(rng.randint(-5, 5)),
                                 rng.uniform(-10, 10)]))
    if kind == "s":
        if numtext:
            return ("s", rng.choice([b"10", b"9", b"100", b"1.5", b"-2", b"50%", b"", b"0.5", b"1e3", b"007"]))
        return ("s", rng.choice([b"10", b"9", b"abc", b"ab", b"", b"\xb0\xa1", b"Z", b"a\x00b", b"1a", b"50%"]))
    if kind == "t":
        return ("t", rng.randint(0, 3))
    return ("n",)


def sort_items(items, numtext, asc, keyfn):
    out = sorted(items, key=functools.cmp_to_key(lambda a, b: compare(keyfn(a), keyfn(b), numtext)))
    return out if asc else out[::-1]


lines = []
for case in range(160):
    numtext = rng.random() < 0.5
    if rng.random() < 0.3:
        palette = "iirrIIn"
    else:
        palette = "iiirrrsssntt" if not numtext else "iirrsssssn"
    asc = rng.random() < 0.6
    mode = rng.choice(["-", "-", "i", "s"])
    field = "-"
    if mode == "i":
        field = "i:%d" % rng.randint(0, 2)
    elif mode == "s":
        field = "s:" + rng.choice(["px", "qty"])
    nint = rng.randint(0, 25)
    keys = rng.sample(range(-40, 60), nint)
    ints = []
    for n, k in enumerate(keys):
        if mode == "-" or rng.random() < 0.15:
            v = rand_value(numtext, palette)
        else:
            f = field[2:]
            fv = rand_value(numtext, palette) if rng.random() < 0.85 else None
            v = ("row", n, f, fv)
        ints.append((k, v))
    nstr = rng.randint(0, 8)
    strs = [("k%d" % i, rand_value(numtext, palette)) for i in range(nstr)]

    def field_of(v):
        if mode == "-":
            return v
        if v[0] == "t" and mode == "i" and int(field[2:]) < v[1]:
            return ("i", int(field[2:]))  # a t:N table holds i -> i
        if v[0] != "row" or v[3] is None:
            return ("n",)
        return v[3]

    lines.append("case %d %d %s" % (numtext, asc, field))
    for k, v in ints:
        lines.append("int %d %s" % (k, enc(v)))
    for name, v in strs:
        lines.append("str %s %s" % (name, enc(v)))
    # A name that no row holds sorts nothing at all.
    nothing = mode == "s" and not any(v[0] == "row" and v[3] is not None for _, v in ints)
    if len(ints) >= 2 and not nothing:
        by_key = sorted(ints, key=lambda kv: kv[0])
        result = sort_items([v for _, v in by_key], numtext, asc, field_of)
    else:
        result = [v for _, v in sorted(ints)]
    lines.append("want_int " + " ".join(enc(v) for v in result))
    if len(strs) >= 2 and not nothing:
        sres = sort_items(strs, numtext, asc, lambda kv: kv[1])
    else:
        sres = strs
    lines.append("want_str " + " ".join(name for name, _ in sres))
    lines.append("end")
print("\n".join(lines))
