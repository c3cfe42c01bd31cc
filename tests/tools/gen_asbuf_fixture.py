#!/usr/bin/python3
"""Writes tests/data/asbuf_cases.txt: native packing of values, with the
expected bytes laid out by Python's struct from the layout rules: each field
(i int32, f float, b byte, F double, I/P int64, s pointer, S u32 length then
pointer) is followed by align - size zero bytes when align is larger.
Text pointers cannot be known here: they appear as tokens that the test
replaces by the address of the cell's text.

Format:
  case FORMAT ALIGN
  scalar VALUE | list N V0 .. | rows N K F0 .. FK-1, then N lines: row V0 .. VK-1
  bytes TOKEN ..     hex bytes, or p:I (text of list element or scalar I=0),
                     or p:R:C (text of row R, field C)
  counts C0 C1 ROWBYTES   (-1 where not written)
  end
VALUE: i:N, I:N, r:HEX (float.hex), s:HEX (bytes), n (nil / missing).
Run: /usr/bin/python3 tests/tools/gen_asbuf_fixture.py > tests/data/asbuf_cases.txt
"""
import random
import struct

rng = random.Random(4242)
SIZES = {"i": 4, "f": 4, "b": 1, "F": 8, "I": 8, "P": 8, "s": 8}


def rand_for(c):
    if c in "ib":
        return ("i", rng.choice([0, 1, 7, -3, 2**31 - 1, -2**31]))
    if c in "fF":
        return rng.choice([("r", 1.5), ("r", -2.25), ("r", 3.0e10), ("i", 9)])
    if c in "IP":
        return rng.choice([("I", 2**40 + 3), ("I", -2**62), ("i", -5)])
    return rng.choice([("s", b"abc"), ("s", b""), ("s", b"\xb0\xa1x"), ("n",)])


def enc(v):
    k = v[0]
    if k in ("i", "I"):
        return "%s:%d" % (k, v[1])
    if k == "r":
        return "r:" + v[1].hex()
    if k == "s":
        return "s:" + v[1].hex()
    return "n"


def num(v):
    return v[1] if v[0] in ("i", "I", "r") else 0


def field(c, v, align, ptr):
    """Tokens of one field; ptr is the token naming the value's text."""
    out = []

    def put(b):
        out.append(b.hex())
        if align > len(b):
            out.append("00" * (align - len(b)))

    if c == "i":
        put(struct.pack("<i", int(num(v))))
    elif c == "f":
        put(struct.pack("<f", float(num(v))))
    elif c == "b":
        put(struct.pack("<B", 1 if num(v) else 0))
    elif c == "F":
        put(struct.pack("<d", float(num(v))))
    elif c in "IP":
        put(struct.pack("<q", int(num(v))))
    elif c in "sS":
        if c == "S":
            put(struct.pack("<I", len(v[1]) if v[0] == "s" else 0))
        if v[0] == "s":
            out.append(ptr)
            if align > 8:
                out.append("00" * (align - 8))
        else:
            put(b"\0" * 8)
    return [t for t in out if t]


def element_chars(chars, n):
    """The field character of each of n elements, or None for "refused"."""
    res = []
    rep = None
    for j in range(n):
        if rep:
            res.append(rep)
            continue
        if j >= len(chars):
            break
        c = chars[j]
        if c == ".":
            if j == 0:
                return None
            rep = chars[j - 1]
            res.append(rep)
            continue
        res.append(c)
    return res


lines = []
chars_pool = "ifbFIPsS"
for case in range(120):
    align = rng.choice([0, 1, 2, 4, 8])
    a = 1 if align == 0 else align
    kind = rng.choice(["scalar", "list", "rows"])
    if kind == "scalar":
        c = rng.choice(chars_pool)
        v = rand_for(c)
        lines += ["case %s %d" % (c, align), "scalar " + enc(v)]
        lines.append("bytes " + " ".join(field(c, v, a, "p:0")))
        lines += ["counts -1 -1 -1", "end"]
    elif kind == "list":
        n = rng.randint(0, 6)
        k = rng.randint(1, max(1, n + 1))
        chars = "".join(rng.choice(chars_pool) for _ in range(k))
        if rng.random() < 0.5 and len(chars) >= 1:
            chars = chars[: rng.randint(1, len(chars))] + "."
        vals = [rand_for(chars[min(j, len(chars) - 1)] if chars[min(j, len(chars) - 1)] != "." else "i")
                for j in range(n)]
        ec = element_chars(chars, n)
        fmt = "1" + chars
        lines += ["case %s %d" % (fmt, align), "list %d %s" % (n, " ".join(enc(v) for v in vals))]
        if ec is None:
            lines += ["bytes", "refused", "end"]
            continue
        toks = []
        for j, c in enumerate(ec):
            toks += field(c, vals[j], a, "p:%d" % j)
        lines.append("bytes " + " ".join(toks))
        lines += ["counts %d -1 -1" % len(ec), "end"]
    else:
        n = rng.randint(1, 4)
        k = rng.randint(1, 4)
        names = ["c%d" % i for i in range(k)]
        chars = "".join(rng.choice(chars_pool) for _ in range(rng.randint(1, k)))
        if rng.random() < 0.4:
            chars = chars + "."
        ec = element_chars(chars, k)
        rows = []
        for r in range(n):
            rows.append([rand_for(ec[j] if ec and j < len(ec) else "i") if rng.random() < 0.85 else ("n",)
                         for j in range(k)])
        # Every field appears in row 0 so that the field order is c0, c1, ...
        for j in range(k):
            if rows[0][j] == ("n",):
                rows[0][j] = ("i", 1)
        fmt = "2" + chars
        lines += ["case %s %d" % (fmt, align), "rows %d %d %s" % (n, k, " ".join(names))]
        for row in rows:
            lines.append("row " + " ".join(enc(v) for v in row))
        toks = []
        row_bytes = None
        for r, row in enumerate(rows):
            size = 0
            for j, c in enumerate(ec):
                f = field(c, row[j], a, "p:%d:%d" % (r, j))
                toks += f
                size += sum(8 if t.startswith("p:") else len(t) // 2 for t in f)
            if row_bytes is None:
                row_bytes = size
        lines.append("bytes " + " ".join(toks))
        lines += ["counts %d %d %d" % (n, len(ec), row_bytes), "end"]
print("\n".join(lines))
