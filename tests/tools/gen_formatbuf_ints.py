#!/usr/bin/python3
"""Integer conversions of the value formatter against Python's %-formatting.

  /usr/bin/python3 tests/tools/gen_formatbuf_ints.py > tests/data/text/formatbuf_ints.txt

Lines: format <tab> tag (0 int, 20 int64) <tab> value <tab> expected text.
Unsigned, hexadecimal and octal texts are of the 32- or 64-bit pattern.
"""
import random

rng = random.Random(20261214)
out = []
for _ in range(3000):
    tag = rng.choice([0, 20])
    bits = 32 if tag == 0 else 64
    v = rng.choice([0, 1, -1, rng.randrange(-2 ** (bits - 1), 2 ** (bits - 1)),
                    rng.randrange(-1000, 1000), -2 ** (bits - 1), 2 ** (bits - 1) - 1])
    conv = rng.choice("dduxXo")
    flags = "-" if rng.random() < 0.3 else ""
    width = str(rng.randrange(0, 30)) if rng.random() < 0.6 else ""
    if width == "0":
        width = ""
    limit = 16 if bits == 32 else 32
    prec = "." + str(rng.randrange(0, limit + 1)) if rng.random() < 0.5 else ""
    fmt = "%" + flags + width + prec + conv
    pattern = v & ((1 << bits) - 1)
    if conv == "d":
        text = fmt % v
    elif conv == "u":
        text = (fmt[:-1] + "d") % pattern
    elif conv in "xX":
        text = (fmt[:-1] + "X") % pattern
    else:
        text = fmt % pattern
    out.append("%s|\t%d\t%d\t%s|" % (fmt, tag, v, text))
print("\n".join(out))
