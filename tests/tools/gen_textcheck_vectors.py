#!/usr/bin/python3
"""Writes tests/data/textcheck_vectors.txt from plain Python models of the HZ
decoder (the rescanning loop: find the first "~{" and the first "~}" in the
whole text, stop unless "~{" comes first, replace the block) and of the two
UTF-8 walks.

Lines (bytes in hexadecimal, "-" for empty):
  HZ text decoded
  U8 text good total checktype isutf8
  U8C text valid high
The U8C lines hold sequences led by F0..FF, judged by Python's UTF-8 codec
rather than by a model: valid is 1 when the codec decodes the text strictly,
high is its count of bytes above 0x7F.
"""
import os
import random
import sys


def unhz(b):
    while True:
        p = b.find(b"~{")
        q = b.find(b"~}")
        if p < 0 or q < 0 or q < p:
            return b
        inner = bytes(c | 0x80 for c in b[p + 2:q] if c < 0x80)
        b = b[:p] + inner + b[q + 2:]


def error_count(b):
    good = total = 0
    i = 0
    at = lambda k: b[k] if k < len(b) else 0
    cont = lambda c: 0x80 <= c <= 0xBF
    while i < len(b):
        c = b[i]
        if c < 0x80:
            i += 1
        elif 0xC0 <= c <= 0xDF and cont(at(i + 1)):
            good += 2; total += 2; i += 2
        elif 0xE0 <= c <= 0xEF and cont(at(i + 1)) and cont(at(i + 2)):
            good += 3; total += 3; i += 3
        elif (0xF0 <= c <= 0xF4 and all(cont(at(i + k)) for k in (1, 2, 3))
              and (c != 0xF0 or at(i + 1) >= 0x90) and (c != 0xF4 or at(i + 1) <= 0x8F)):
            good += 4; total += 4; i += 4
        else:
            total += 1; i += 1
    return good, total


def check_type(b):
    if not b:
        return 0
    expect = 0
    high = False
    for c in b:
        if expect:
            if not 0x80 <= c <= 0xBF:
                return 0
            expect -= 1
            continue
        if c <= 127:
            continue
        high = True
        if c <= 0xBF:
            return 0
        expect = 1 if c <= 0xDF else 2 if c <= 0xEF else 3 if c <= 0xF7 else 5 if c in (0xFC, 0xFD) else 4
    return 0 if expect else (1 if high else 2)


def four_byte_cases():
    """Texts with sequences led by F0..FF: the edges of Unicode's four-byte range, the leads
    beyond it, overlong and cut forms, and a sentence around them."""
    cases = [chr(cp).encode() for cp in (0x10000, 0x1F600, 0x20000, 0xFFFFF, 0x100000, 0x10FFFF)]
    cases += [b"\xf0\x8f\xbf\xbf", b"\xf0\x80\x80\x80", b"\xf4\x90\x80\x80", b"\xf4\xbf\xbf\xbf",
              b"\xf5\x80\x80\x80", b"\xf7\xbf\xbf\xbf", b"\xf8\x88\x80\x80\x80", b"\xff",
              b"\xf0\x9f\x98", b"\xf0\x9f", b"\xf0", b"\xf0\x9f\x98a", b"\xf0\x9f\x98\xc0",
              b"\xf0\x9f\x98\x80\x80", b"\xf4\x8f\xbf\xc0"]
    sentence = "you\u2019re \u201cok\u201d\u00a0{}\u00a0\u4e2d"
    cases += [sentence.format("\U0001F600").encode(), sentence.format("").encode() + b"\xf4\x90\x80\x80"]
    return cases


def oracle_lines():
    out = []
    for t in four_byte_cases():
        try:
            t.decode("utf-8")
            valid = 1
        except UnicodeDecodeError:
            valid = 0
        out.append("U8C %s %d %d" % (h(t), valid, sum(1 for c in t if c > 0x7F)))
    return out


def h(b):
    return b.hex() if b else "-"


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "data", "textcheck_vectors.txt")
    if len(sys.argv) > 1:
        out = sys.argv[1]
    rnd = random.Random(1717)
    lines = []
    hz_alpha = [b"~", b"{", b"}", b"~{", b"~}", b"~{~}", b"~{\xb0~}", b"A", b"0", b"\xb0", b"\xff", b"\n", b"\0"]
    for _ in range(400):
        t = b"".join(rnd.choice(hz_alpha) for _ in range(rnd.randrange(0, 24)))
        lines.append("HZ %s %s" % (h(t), h(unhz(t))))
    # Valid UTF-8 from Python's codec mixed with stray and cut sequences.
    pieces = [b"a", b" ", "é".encode(), "中".encode(), "😀".encode(), "\U00010000".encode(), "\U0010FFFF".encode(),
              b"\x80", b"\xc3", b"\xe4\xb8", b"\xf0\x9f\x98", b"\xf4\x90\x80\x80", b"\xf0\x8f\xbf\xbf",
              b"\xf5\x80\x80\x80", b"\xf8", b"\xfc\x80", b"\xc0\x80", b"\xed\xa0\x80", b"\xbf"]
    valid, stray = pieces[:7], pieces[7:]
    for k in range(600):
        share = 0.3 if k % 2 else 0.03
        t = b"".join(rnd.choice(stray if rnd.random() < share else valid)
                     for _ in range(rnd.randrange(0, 40)))
        g, tot = error_count(t)
        is8 = 1 if g >= 1 and g > 0.95 * tot else 0
        lines.append("U8 %s %d %d %d %d" % (h(t), g, tot, check_type(t), is8))
    for _ in range(200):
        t = bytes(rnd.randrange(1, 256) for _ in range(rnd.randrange(1, 12)))
        g, tot = error_count(t)
        is8 = 1 if g >= 1 and g > 0.95 * tot else 0
        lines.append("U8 %s %d %d %d %d" % (h(t), g, tot, check_type(t), is8))
    lines += oracle_lines()
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
