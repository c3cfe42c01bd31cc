#!/usr/bin/python3
"""Writes tests/data/protocol/bigint_vectors.txt: big-integer operations on
random operands, computed with Python integers.

Line format (hex numbers): op a b [m] result
  add a b r | sub a b r (0 when b >= a) | mul a b r | div a b r | mod a b r
  powmod a e m r | inv a m r
Operand sizes stay within what a 35-limb number supports."""
import os
import random

rng = random.Random(20261214)
LIMB = 32


def rand_limbs(n, top=None):
    """A number of exactly n limbs (top limb non-zero); top picks its top limb."""
    x = rng.getrandbits(32 * (n - 1)) if n > 1 else 0
    t = top if top is not None else rng.randrange(1, 1 << 32)
    return (t << (32 * (n - 1))) | x


def tops():
    return rng.choice([None, None, 1, 2, 0xFFFFFFFF, 0x80000000, 0x00FFFFFF])


lines = []
for _ in range(60):
    n, m = rng.randint(1, 34), rng.randint(1, 34)
    a, b = rand_limbs(n, tops()), rand_limbs(m, tops())
    lines.append(("add", a, b, a + b))
    lines.append(("sub", a, b, a - b if a > b else 0))
    lines.append(("sub", a + b, b, a))
for _ in range(60):
    n = rng.randint(1, 34)
    m = rng.randint(1, 35 - n)
    a, b = rand_limbs(n, tops()), rand_limbs(m, tops())
    lines.append(("mul", a, b, a * b))
for _ in range(120):
    n = rng.randint(1, 35)
    m = rng.randint(1, n)
    a, b = rand_limbs(n, tops()), rand_limbs(m, tops())
    lines.append(("div", a, b, a // b))
    lines.append(("mod", a, b, a % b))
# Divisor equal to the dividend's top part, and remainders of exact multiples.
for _ in range(20):
    m = rng.randint(2, 17)
    b = rand_limbs(m, tops())
    q = rand_limbs(rng.randint(1, 35 - m - 1), tops())
    for a in (b, b * q, b * q + 1, b * q - 1, b + 1):
        lines.append(("div", a, b, a // b))
        lines.append(("mod", a, b, a % b))
for _ in range(40):
    k = rng.randint(1, 17)
    mod = rand_limbs(k, tops()) | 1
    if mod < 3:
        mod = 3
    a = rng.randrange(0, mod)
    e = rand_limbs(rng.randint(1, k))
    lines.append(("powmod", a, e, mod, pow(a, e, mod)))
for _ in range(40):
    k = rng.randint(1, 17)
    mod = rand_limbs(k, tops())
    if mod < 3:
        mod = 3
    while True:
        a = rng.randrange(2, mod) if mod > 3 else 2
        try:
            inv = pow(a, -1, mod)
            break
        except ValueError:
            continue
    lines.append(("inv", a, mod, inv))
# The worked examples.
lines += [
    ("add", 0xFFFFFFFF, 1, 1 << 32),
    ("sub", 5, 7, 0),
    ("sub", 7, 7, 0),
    ("div", 1 << 64, 3, (1 << 64) // 3),
    ("mod", 1 << 64, 3, 1),
    ("powmod", 4, 13, 497, 445),
    ("inv", 17, 3120, 2753),
]

out = os.path.join(os.path.dirname(__file__), "..", "data", "protocol", "bigint_vectors.txt")
with open(out, "w") as f:
    for op, *nums in lines:
        f.write(op + " " + " ".join("%x" % v for v in nums) + "\n")
