#!/usr/bin/python3
"""Writes tests/data/gbk_text_vectors.txt: character boundaries, searches and
path splits of GBK and UTF-16 text, taken from Python's own codecs
(gbk, utf-16-le with surrogatepass), bytes.find, posixpath and ntpath.

Lines (bytes in hexadecimal, "-" for empty; UTF-16 as 4 hex digits a unit):
  WALK  text starts          starts: comma-separated element offsets of every
  WALKW text starts            character (Python's character boundaries)
  FIND  text sub exact ansi caseless ansiCaseless strpos
        first match offsets (-1 none): byte-wise, on character boundaries not
        ending inside a character, both ASCII case-folded, and the first match
        that merely starts on a boundary
  FINDW text sub exact ansi caseless ansiCaseless
  PATH  op text result       result "NULL" for no text; op names the function
  REL   base dest result     posixpath.relpath(dest, dirname(base))
"""
import ntpath
import os
import posixpath
import random
import sys


def h(b):
    return b.hex() if b else "-"


def hw(units):
    return "".join("%04x" % u for u in units) if units else "-"


# GBK characters worth walking: ASCII delimiters, double-byte characters whose
# trail byte is '\', '|', '@' or an ASCII letter, and ordinary ones.
SPECIAL = ["\\", "|", "/", ".", ":", "a", "A", "z", "Z", " ", "-"]


def gbk_pool(rnd):
    pool = list(SPECIAL)
    for lead in range(0x81, 0xFF):
        for trail in (0x5C, 0x7C, 0x40, 0x41, 0x61, 0x5A, 0x7A, rnd.randrange(0x80, 0xFF)):
            try:
                ch = bytes([lead, trail]).decode("gbk")
            except UnicodeDecodeError:
                continue
            if len(ch) == 1 and ch.encode("gbk") == bytes([lead, trail]):
                pool.append(ch)
    return pool


def gbk_text(rnd, pool, n):
    return "".join(rnd.choice(pool) for _ in range(n))


def starts_of(chars, enc):
    out, pos = [], 0
    for c in chars:
        out.append(pos)
        pos += len(enc(c))
    return out, pos


def narrow_find(text, sub, starts, total, caseless, aware, check_end=True):
    t = text.upper() if caseless else text
    s = sub.upper() if caseless else sub
    bounds = set(starts) | {total}
    i = t.find(s)
    while i >= 0:
        if not aware:
            return i
        if i in bounds and (not check_end or (i + len(s)) in bounds):
            return i
        i = t.find(s, i + 1)
    return -1


def ascii_upper_units(u):
    return [x - 32 if 0x61 <= x <= 0x7A else x for x in u]


def wide_find(units, sub, starts, caseless, aware):
    t = ascii_upper_units(units) if caseless else units
    s = ascii_upper_units(sub) if caseless else sub
    bounds = set(starts)
    for i in range(len(t) - len(s) + 1):
        if t[i:i + len(s)] != s:
            continue
        if not aware:
            return i
        if i in bounds and not (0xD800 <= t[i + len(s) - 1] <= 0xDBFF):
            return i
    return -1


def to_units(s):
    b = s.encode("utf-16-le", "surrogatepass")
    return [int.from_bytes(b[i:i + 2], "little") for i in range(0, len(b), 2)]


def wide_text(rnd, n):
    pool = ["a", "A", "b", "\\", "/", "\u4e2d", "\u00e9", "\U0001F600", "\U00020000", "\ud800", "\udc00"]
    out = []
    for _ in range(n):
        c = rnd.choice(pool)
        # A lone high surrogate right before a lone low one would pair up.
        if out and out[-1] == "\ud800" and c == "\udc00":
            c = "a"
        if out and out[-1] == "\ud800" and c in ("\U0001F600", "\U00020000"):
            c = "b"
        out.append(c)
    return out


def gbk(s):
    return s.encode("gbk")


def posix_default(s):
    """Default flavour: both '/' and '\\' are delimiters, character-aware."""
    return s.replace("\\", "/")


def path_lines(rnd, pool, lines):
    comp_pool = ["a", "b", "c.d", "x.tar.gz", ".profile", "\u4e57", "\u4e57.\u4e57", "\u8868", "A1", "..b"]

    def comp():
        return rnd.choice(comp_pool)

    for _ in range(300):
        k = rnd.randrange(0, 4)
        parts = [comp() for _ in range(k + 1)]
        absolute = rnd.random() < 0.5
        name = ("/" if absolute else "") + "/".join(parts)
        b = gbk(name)
        base = posixpath.basename(name)
        lines.append("PATH NamePosix %s %s" % (h(b), h(gbk(base))))
        head = name[: len(name) - len(base)]
        lines.append("PATH PathPosix %s %s" % (h(b), h(gbk(head)) if head else "NULL"))
        lines.append("PATH DirPosix %s %s" % (h(b), h(gbk(posixpath.dirname(name))) if "/" in name else "-"))
        root, ext = posixpath.splitext(name)
        if ext == "" and "." in base:  # a leading-dot name keeps its extension here
            ext = base[base.rfind("."):]
            root = name[: len(name) - len(ext)]
        lines.append("PATH ExtPosix %s %s" % (h(b), h(gbk(ext)) if ext else "NULL"))
        lines.append("PATH ChangePosix %s %s" % (h(b), h(gbk(root + ".new"))))
        lines.append("PATH RelPosix %s %s" % (h(b), "1" if not posixpath.isabs(name) else "0"))
        # The same name with some '/' written as '\': the default flavour must
        # split it like posixpath splits the '/' form, never at a trail byte.
        mixed = "".join(c if c != "/" or rnd.random() < 0.5 else "\\" for c in name)
        mb = gbk(mixed)
        mbase = posixpath.basename(posix_default(mixed))
        lines.append("PATH Name %s %s" % (h(mb), h(gbk(mbase))))
        mhead = mixed[: len(mixed) - len(mbase)]
        lines.append("PATH Path %s %s" % (h(mb), h(gbk(mhead)) if mhead else "NULL"))
        # Relative paths between two clean absolute names.
        other = "/" + "/".join(comp() for _ in range(rnd.randrange(0, 4))) + "/" + comp()
        other = other.replace("//", "/")
        if absolute:
            # dest is a file: its directory relative to base's, then its name.
            rd = posixpath.relpath(posixpath.dirname(other), posixpath.dirname(name))
            rel = posixpath.basename(other) if rd == "." else posixpath.join(rd, posixpath.basename(other))
            lines.append("REL %s %s %s" % (h(b), h(gbk(other)), h(gbk(rel))))
    drives = ["C:", "d:", "\\\\srv\\share", "\\\\\u4e57\\\u8868", ""]
    for _ in range(200):
        d = rnd.choice(drives)
        rest = "\\".join(comp() for _ in range(rnd.randrange(0, 3)))
        name = d + (rnd.choice(["\\", ""]) + rest if rest else rnd.choice(["", "\\"]))
        if name.startswith("\\\\") and name.count("\\") < 4:
            continue  # incomplete UNC names are in the test's table
        drive, _ = ntpath.splitdrive(name)
        lines.append("PATH DriveWin %s %s" % (h(gbk(name)), h(gbk(drive)) if drive else "NULL"))
        lines.append("PATH RelWin %s %s" % (h(gbk(name)), "1" if not (name.startswith("\\") or name[1:2] == ":") else "0"))


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "data", "gbk_text_vectors.txt")
    if len(sys.argv) > 1:
        out = sys.argv[1]
    rnd = random.Random(2106)
    pool = gbk_pool(rnd)
    lines = []
    for _ in range(200):
        chars = list(gbk_text(rnd, pool, rnd.randrange(0, 40)))
        starts, _ = starts_of(chars, gbk)
        lines.append("WALK %s %s" % (h(gbk("".join(chars))), ",".join(map(str, starts)) or "-"))
    for _ in range(200):
        chars = wide_text(rnd, rnd.randrange(0, 30))
        starts, _ = starts_of(chars, lambda c: to_units(c))
        lines.append("WALKW %s %s" % (hw(to_units("".join(chars))), ",".join(map(str, starts)) or "-"))
    small = ["\\", "|", "a", "A", "\u4e57", "\u8868", "\u4e2d", "\u5f00"] + [c for c in pool if len(gbk(c)) == 2 and gbk(c)[1] in b"aAzZ"][:6]
    for _ in range(1200):
        chars = [rnd.choice(small) for _ in range(rnd.randrange(1, 24) if rnd.random() < 0.7 else rnd.randrange(24, 150))]
        text = gbk("".join(chars))
        starts, total = starts_of(chars, gbk)
        i = rnd.randrange(len(text))
        sub = text[i:i + rnd.randrange(1, 5)]
        if rnd.random() < 0.3:
            sub = sub.swapcase()
        if rnd.random() < 0.1:
            sub = gbk("".join(rnd.choice(small) for _ in range(rnd.randrange(1, 3))))
        res = [narrow_find(text, sub, starts, total, c, a) for c, a in ((0, 0), (0, 1), (1, 0), (1, 1))]
        res.append(narrow_find(text, sub, starts, total, 0, 1, check_end=False))
        lines.append("FIND %s %s %s" % (h(text), h(sub), " ".join(map(str, res))))
    for _ in range(600):
        chars = wide_text(rnd, rnd.randrange(1, 16))
        units = to_units("".join(chars))
        starts, _ = starts_of(chars, lambda c: to_units(c))
        i = rnd.randrange(len(units))
        sub = units[i:i + rnd.randrange(1, 4)]
        if rnd.random() < 0.3:
            sub = [x ^ 0x20 if 0x41 <= (x & ~0x20) <= 0x5A else x for x in sub]
        res = [wide_find(units, sub, starts, c, a) for c, a in ((0, 0), (0, 1), (1, 0), (1, 1))]
        lines.append("FINDW %s %s %s" % (hw(units), hw(sub), " ".join(map(str, res))))
    path_lines(rnd, pool, lines)
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
