#!/usr/bin/python3
"""Writes tests/data/number_vectors.txt: number texts and integer writers
checked against Python's own int(), float(), float.fromhex(), decimal and format().

Lines (texts in hexadecimal, "-" for empty):
  I32 text ok value        integer parse, 32 bits (value only meaningful when ok = 1)
  I64 text ok value        the same for 64 bits
  FLT text ok bits         float parse; bits = the double's 64-bit pattern in hex
  CUR text ok bits         currency with '.' as decimal separator
  W32 value digits text    32-bit hexadecimal writer with a minimum digit count
  W64 value digits text    64-bit hexadecimal writer
  BIN value text           binary writer (64-bit value)
  OCT value text           octal writer
  DEC signed value text    decimal writer of a signed 64-bit value
"""
import decimal
import math
import os
import random
import re
import struct
import sys

C_SPACE = " \t\n\v\f\r"
QNAN = 0x7FF8000000000000


def h(s):
    b = s.encode("latin-1") if isinstance(s, str) else s
    return b.hex() if b else "-"


def bits(d):
    if math.isnan(d):
        return "%016x" % QNAN
    return "%016x" % struct.unpack("<Q", struct.pack("<d", d))[0]


def int_expect(text, nbits):
    """The parse rule stated independently: white space, one sign, a base
    prefix, digits to the end. Without a minus the magnitude must fit the
    unsigned width (read as its two's-complement pattern); with one the value
    must fit the signed range, down to -2**(nbits-1)."""
    i = 0
    while i < len(text) and text[i] in C_SPACE:
        i += 1
    neg = False
    if i < len(text) and text[i] in "+-":
        neg = text[i] == "-"
        i += 1
    if i == len(text):
        return None
    base = 10
    if text[i] in "xX$":
        base, i = 16, i + 1
    elif text[i:i + 2] in ("0x", "0X"):
        base, i = 16, i + 2
    digits = text[i:]
    alphabet = "0123456789abcdefABCDEF" if base == 16 else "0123456789"
    if any(c not in alphabet for c in digits):
        return None
    mag = int(digits, base) if digits else 0
    if neg:
        value = -mag
        if value < -(1 << (nbits - 1)):
            return None
        return value
    if mag > (1 << nbits) - 1:
        return None
    return mag - (1 << nbits) if mag >= 1 << (nbits - 1) else mag


def int_texts(rnd):
    out = ["", " ", "-", "+", "$", "x", "X", "0x", "0X", "-0x", " +$", "0", "-0",
           "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967295", "4294967296",
           "$FFFFFFFF", "$100000000", "0x7fffffffffffffff", "0x8000000000000000", "-0x8000000000000000",
           "0xFFFFFFFFFFFFFFFF", "0x10000000000000000", "9223372036854775807", "9223372036854775808",
           "18446744073709551615", "18446744073709551616", "-18446744073709551615",
           "-4294967295", "-4294967296", "-$80000000", "-$80000001", "-9223372036854775808",
           "-9223372036854775809", "-0x8000000000000001", "-$FFFFFFFFFFFFFFFF", "12 ", "1e3",
           "--1", "+-1", "- 1", "0x-1", "$$1", "0xx1", "1_000", "\t\n42", "\v-7"]
    for _ in range(1500):
        ws = rnd.choice(["", "", " ", "  ", "\t", "\n "])
        sign = rnd.choice(["", "", "-", "+"])
        prefix = rnd.choice(["", "", "", "$", "x", "X", "0x", "0X"])
        alphabet = "0123456789" if prefix == "" else "0123456789abcdefABCDEF"
        n = rnd.choice([0, 1, 2, 5, 9, 10, 11, 15, 16, 17, 19, 20, 21, 30])
        digits = "".join(rnd.choice(alphabet) for _ in range(n))
        if rnd.random() < 0.15 and digits:
            at = rnd.randrange(len(digits) + 1)
            digits = digits[:at] + rnd.choice("gG.z_ -+") + digits[at:]
        out.append(ws + sign + prefix + digits)
    return out


def float_expect(text):
    t = text.lstrip(C_SPACE)
    if text == "#DIV/0!" or re.fullmatch(r"#[dD][iI][vV]/0!", text):
        return float("nan")
    if re.fullmatch(r"(?i)nan", text):
        return float("nan")
    if re.fullmatch(r"(?i)-?inf", text):
        return -math.inf if text.startswith("-") else math.inf
    if t != t.rstrip(C_SPACE) or t == "" or "_" in t:
        return None
    if re.fullmatch(r"[+-]?0[xX].*", t):
        try:
            return float.fromhex(t)
        except OverflowError:  # strtod's overflow value
            return -math.inf if t.startswith("-") else math.inf
        except ValueError:
            return None
    try:
        return float(t)
    except ValueError:
        return None


def float_texts(rnd):
    out = ["", " ", "#DIV/0!", "#div/0!", "#Div/0!", "#DIV/0! ", "#DIV/0", "nan", "NaN", "-nan", "+nan",
           "nan ", "inf", "-Inf", "+INF", "infinity", "-INFINITY", "inff", "1e400", "-1e400", "1e-400",
           "4.9e-324", "2.2250738585072014e-308", "1.5 ", " 2.5", "+.5", "5.", ".", "-", "1e", "1e+",
           "0x1p-1074", "0x1.8p1", "-0X1P+0", "0x", "0x.8", "1,5", "1.5e3x", "00012", "-0", "+0.0e0"]
    for _ in range(1200):
        kind = rnd.randrange(6)
        if kind == 0:
            d = struct.unpack("<d", struct.pack("<Q", rnd.getrandbits(64)))[0]
            if math.isnan(d) or math.isinf(d):
                continue
            s = repr(d)
        elif kind == 1:
            s = "%.*g" % (rnd.randrange(1, 20), rnd.uniform(-1e6, 1e6))
        elif kind == 2:
            mant = "%.*e" % (rnd.randrange(0, 25), rnd.uniform(-10, 10))
            s = mant.split("e")[0] + "e%d" % rnd.randrange(-330, 315)
        elif kind == 3:
            try:
                s = math.ldexp(rnd.uniform(-1e3, 1e3), rnd.randrange(-1080, 1030)).hex()
            except OverflowError:
                s = "0x1p+1024"
        elif kind == 4:
            s = "".join(rnd.choice("0123456789") for _ in range(rnd.randrange(1, 40)))
            if rnd.random() < 0.5:
                at = rnd.randrange(len(s) + 1)
                s = s[:at] + "." + s[at:]
        else:
            s = rnd.choice(["1", "12.5", "-3", "7e7"]) + rnd.choice(["x", " ", "e", "..", "e+", "-", ",0"])
        if rnd.random() < 0.2:
            s = rnd.choice([" ", "\t", "  "]) + s
        if rnd.random() < 0.1 and not s.startswith(("-", "+")):
            s = "+" + s
        if rnd.random() < 0.2:
            s = "".join(c.upper() if rnd.random() < 0.5 else c for c in s)
        out.append(s)
    return out


CUR_RE = re.compile(r" *([+-]?)([0-9]*)(?:\.([0-9]*))?(?:[eE]([+-]?)([0-9]*))? *")


def cur_expect(text):
    """Decimal arithmetic: amount * 10000 rounded half to even, then the
    double built from the unit count the way the runtime builds it."""
    if text.strip(" ") == "" or re.fullmatch(r" *[+-]", text):
        return None
    m = CUR_RE.fullmatch(text)
    if not m:
        return None
    sign, ip, fp, esign, ed = m.groups()
    fp = fp or ""
    if ip == "" and fp == "":
        return None
    x = int(ed) if ed else 0
    if esign == "-":
        x = -x
    ctx = decimal.Context(prec=200, Emax=10 ** 6, Emin=-10 ** 6)
    d = ctx.scaleb(decimal.Decimal((ip or "0") + "." + (fp or "0")), x + 4)
    n = int(d.quantize(decimal.Decimal(1), rounding=decimal.ROUND_HALF_EVEN, context=ctx))
    if sign == "-":
        n = -n
    if not -(1 << 63) <= n < (1 << 63):
        return None
    q = abs(n) // 10000 * (1 if n >= 0 else -1)
    r = n - q * 10000
    return float(r) / 10000 + float(q)


def cur_texts(rnd):
    out = ["", " ", "+", "-", ".", "1e", "1ex", "1,234.5", "1234.5678", "1.5678", "1.23456", "0.00015",
           "0.00005", " -12.5 ", ".5", "5.", "12E2", "922337203685477.5807", "922337203685477.5808",
           "-922337203685477.5808", "-922337203685477.5809", "922337203685477.58075", "-0.00005",
           "0.000050001", "1e-5", "5e-5", "15e-5", "0000000000000000000000000001", "1e+", "1e-", "+.e3",
           "1 2", "1.2.3", "\t1"]
    for _ in range(1500):
        s = rnd.choice(["", "", "+", "-"])
        s += "".join(rnd.choice("0123456789") for _ in range(rnd.choice([0, 1, 2, 4, 8, 12, 15, 16, 19, 24])))
        if rnd.random() < 0.7:
            s += "." + "".join(rnd.choice("0123456789") for _ in range(rnd.choice([0, 1, 3, 4, 5, 6, 9])))
        if rnd.random() < 0.3:
            s += rnd.choice("eE") + rnd.choice(["", "+", "-"]) + str(rnd.randrange(0, 30))
        if rnd.random() < 0.05:
            s += rnd.choice(["x", ",", "$"])
        out.append(" " * rnd.randrange(3) + s + " " * rnd.randrange(3))
    return out


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "data", "number_vectors.txt")
    if len(sys.argv) > 1:
        out = sys.argv[1]
    rnd = random.Random(1602)
    lines = []
    for t in int_texts(rnd):
        for nbits, tag in ((32, "I32"), (64, "I64")):
            v = int_expect(t, nbits)
            lines.append("%s %s %d %d" % (tag, h(t), v is not None, v or 0))
    for t in float_texts(rnd):
        v = float_expect(t)
        lines.append("FLT %s %d %s" % (h(t), v is not None, bits(v) if v is not None else "0"))
    for t in cur_texts(rnd):
        v = cur_expect(t)
        lines.append("CUR %s %d %s" % (h(t), v is not None, bits(v) if v is not None else "0"))
    for _ in range(400):
        v32 = rnd.getrandbits(rnd.choice([1, 4, 8, 16, 31, 32]))
        v64 = rnd.getrandbits(rnd.choice([1, 4, 12, 33, 48, 63, 64]))
        d = rnd.randrange(1, 22)
        lines.append("W32 %d %d %s" % (v32, d, format(v32, "0%dX" % d)))
        lines.append("W64 %d %d %s" % (v64, d, format(v64, "0%dX" % d)))
        lines.append("W32 %d 0 %s" % (v32 or 1, format(v32 or 1, "X")))
        lines.append("BIN %d %s" % (v64, format(v64, "b")))
        lines.append("OCT %d %s" % (v64, format(v64, "o")))
        s = v64 - (1 << 64) if v64 >= 1 << 63 else v64
        lines.append("DEC %d %s" % (s, str(s)))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
