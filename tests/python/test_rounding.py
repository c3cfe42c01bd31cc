"""Rounding of reals to a number of decimals, held against Python's decimal module: a value
that already has no more decimals than asked comes back bit for bit, every other value is
rounded by the function's own rule computed exactly, and every finite value stays finite.
The value stream written with digits 0 to 15 keeps the same bits."""

import ctypes
import math
import random
import struct
import sys
from decimal import ROUND_CEILING, ROUND_FLOOR, ROUND_HALF_UP, Context, Decimal, localcontext

import pytest

import pyZOL

TOP = sys.float_info.max
TINY = 5e-324
TOLERANCE = Decimal("1e-12")
# Enough digits for every real and its products with powers of ten up to 10^330: nothing the
# oracle computes is rounded on the way.
EXACT = Context(prec=1200)


@pytest.fixture(scope="module")
def lib():
    lib = ctypes.CDLL(pyZOL.__file__)
    for name in ("ZOL_RoundTo", "ZOL_SimpleRoundTo", "ZOL_SetRealPrecision"):
        fn = getattr(lib, name)
        fn.restype = ctypes.c_double
        fn.argtypes = [ctypes.c_int, ctypes.c_double]
    return lib


def bits(x):
    return struct.pack("<d", x)


def places(x):
    """Decimals of the shortest text that reads back as x (what repr writes)."""
    exponent = Decimal(repr(x)).as_tuple().exponent
    return max(0, -exponent)


def whole_even(y):
    """The whole number the halves-to-even rule gives for y: a fraction within 1e-12 of a half
    goes to the even neighbour, any other to the nearest."""
    y = Decimal(y)
    if y >= 0:
        f = y.to_integral_value(rounding=ROUND_FLOOR)
        if abs(y - f - Decimal("0.5")) <= TOLERANCE:
            return f if f % 2 == 0 else f + 1
    else:
        c = y.to_integral_value(rounding=ROUND_CEILING)
        if abs(y - c + Decimal("0.5")) <= TOLERANCE:
            return c if c % 2 == 0 else c - 1
    return y.to_integral_value(rounding=ROUND_HALF_UP)


def whole_away(y):
    """The whole number the half-away rule gives for y, after its nudge: a scaled value from
    2^-30 up to 2^29 is first moved one unit in its last place away from zero."""
    if 2.0**-30 <= abs(y) < 2.0**29:
        y = math.nextafter(y, math.copysign(math.inf, y))
    return Decimal(y).to_integral_value(rounding=ROUND_HALF_UP)


def scaled(x, d):
    """x * 10^d, computed exactly and then rounded once to a real."""
    return float(Decimal(x) * Decimal(10) ** d)


def expect_even(d, x):
    """What rounding x to d decimals, halves to even, must give."""
    if places(x) <= d:
        return x
    with localcontext(EXACT):
        return float(whole_even(scaled(x, d)).scaleb(-d))


def expect_away(d, x):
    """What rounding x to d decimals, halves away from zero, must give (a zero keeps x's sign)."""
    if places(x) <= d:
        return x
    with localcontext(EXACT):
        r = float(whole_away(scaled(x, d)).scaleb(-d))
    return math.copysign(0.0, x) if r == 0 else r


# The faults seen: the scaled value past 2^53 moved values with nothing to round.
MOVED = [(15, 76112.75), (1, 4503599627370495.5), (2, 98214627112284.17), (15, 0.1), (15, 1.1), (2, 1e15 + 0.25),
         (2, 70368744177663.99), (3, 9007199254740.991), (14, 90.07199254740991)]


@pytest.mark.parametrize("d,x", MOVED + [(d, -x) for d, x in MOVED])
def test_values_with_no_more_decimals_come_back_bit_for_bit(lib, d, x):
    assert places(x) <= d
    for name, digits in (("ZOL_RoundTo", -d), ("ZOL_SimpleRoundTo", -d), ("ZOL_SetRealPrecision", d)):
        got = getattr(lib, name)(digits, x)
        assert bits(got) == bits(x), "%s(%d, %r) gave %r" % (name, digits, x, got)


# Finite values whose scaled value overflows, at the decimals that overflow it, and the edge
# values of digits 2 and 15: the last real whose scaling stays finite and the first that does not.
def overflow_cases():
    cases = [(2, 1e307), (1, TOP), (15, 1e300), (15, TOP), (2, math.nextafter(TOP, 0)), (300, 1e10), (22, 1e290)]
    for d in (2, 15):
        last = TOP / 10.0**d
        while math.isfinite(math.nextafter(last, math.inf) * 10.0**d):
            last = math.nextafter(last, math.inf)
        while not math.isfinite(last * 10.0**d):
            last = math.nextafter(last, 0)
        cases += [(d, last), (d, math.nextafter(last, math.inf))]
    return cases + [(d, -x) for d, x in cases]


@pytest.mark.parametrize("d,x", overflow_cases())
def test_finite_values_stay_finite(lib, d, x):
    for name, digits in (("ZOL_RoundTo", -d), ("ZOL_SimpleRoundTo", -d), ("ZOL_RoundTo", d), ("ZOL_SimpleRoundTo", d)):
        got = getattr(lib, name)(digits, x)
        assert math.isfinite(got), "%s(%d, %r) gave %r" % (name, digits, x, got)
    # Past 2^53 every real is whole at any decimals: nothing to round.
    for name, digits in (("ZOL_RoundTo", -d), ("ZOL_SimpleRoundTo", -d), ("ZOL_SetRealPrecision", min(d, 15))):
        assert bits(getattr(lib, name)(digits, x)) == bits(x), (name, digits, x)


def sweep():
    """Decimal values of c places at magnitudes 1e-5 to 1e17, for d from 0 to 15 and c from 0 to
    d + 2 (a random significand each; the value is what float reads from its text)."""
    rng = random.Random(90)
    values = []
    for d in range(16):
        for c in range(d + 3):
            for m in range(-5, 18):
                if m + c < 0:
                    continue
                for _ in range(40):
                    u = rng.randrange(10 ** (m + c), 10 ** (m + c + 1))
                    values.append((d, float(Decimal(u).scaleb(-c)) * rng.choice((1, -1))))
    return values


SWEEP = sweep()


def test_sweep_against_decimal(lib):
    wrong = []
    within = 0
    for d, x in SWEEP:
        within += places(x) <= d
        even, away = expect_even(d, x), expect_away(d, x)
        for name, digits, want in (("ZOL_RoundTo", -d, even), ("ZOL_SetRealPrecision", d, even),
                                   ("ZOL_SimpleRoundTo", -d, away)):
            got = getattr(lib, name)(digits, x)
            if bits(got) != bits(want):
                wrong.append("%s(%d, %r) = %r, not %r" % (name, digits, x, got, want))
    # Both kinds are there in numbers: values to keep and values to round.
    assert within > 100000 and len(SWEEP) - within > 10000
    assert not wrong, "%d wrong, first: %s" % (len(wrong), wrong[:10])


# The rules the documents show: halves of the scaled value within 1e-12 go to the even
# neighbour, the half-away form nudges first; beyond the decimals asked, values are rounded.
RULES = [
    ("ZOL_RoundTo", -2, 1.005, 1.0), ("ZOL_SimpleRoundTo", -2, 1.005, 1.01), ("ZOL_SetRealPrecision", 2, 1.005, 1.0),
    ("ZOL_SetRealPrecision", 2, 1.015, 1.02), ("ZOL_SetRealPrecision", 0, 2.5, 2.0), ("ZOL_SetRealPrecision", 0, 3.5, 4.0),
    ("ZOL_RoundTo", 0, -2.5, -2.0), ("ZOL_SimpleRoundTo", 0, -2.5, -3.0), ("ZOL_RoundTo", -1, 0.25, 0.2),
    ("ZOL_RoundTo", 1, 15.0, 20.0), ("ZOL_RoundTo", 1, 25.0, 20.0), ("ZOL_SimpleRoundTo", 2, 250.0, 300.0),
    ("ZOL_SetRealPrecision", 3, 3.14159, 3.142), ("ZOL_SetRealPrecision", 16, 1.23456789, 1.23456789),
    ("ZOL_SetRealPrecision", -1, 1.25, 1.25), ("ZOL_SimpleRoundTo", -1, -0.04, -0.0),
    # The first value at each edge that still has a fraction to round at that scale.
    ("ZOL_RoundTo", -1, 450359962737049.56, 450359962737049.6),
    ("ZOL_SimpleRoundTo", -1, 450359962737049.56, 450359962737049.6),
    ("ZOL_RoundTo", -15, 4.503599627370495, 4.503599627370495),
    ("ZOL_RoundTo", -14, 4.503599627370495, 4.50359962737049),
    ("ZOL_SetRealPrecision", 14, 4.503599627370495, 4.50359962737049),
    ("ZOL_SimpleRoundTo", -14, 4.503599627370495, 4.50359962737049),
]


@pytest.mark.parametrize("name,digits,x,want", RULES)
def test_documented_rules_hold(lib, name, digits, x, want):
    assert bits(getattr(lib, name)(digits, x)) == bits(want)


def test_rounding_to_tens_keeps_multiples_and_stays_finite(lib):
    # A value that is already a multiple of 10^k reads back unchanged; the largest reals too.
    rng = random.Random(91)
    for k in range(1, 23):
        for _ in range(200):
            x = float(rng.randrange(1, 10**17) * 10**k) * rng.choice((1, -1))
            for name in ("ZOL_RoundTo", "ZOL_SimpleRoundTo"):
                assert bits(getattr(lib, name)(k, x)) == bits(x), (name, k, x)
    for k in range(0, 330, 7):
        for x in (TOP, -TOP, math.nextafter(TOP, 0), 1e308, 5e307):
            for name in ("ZOL_RoundTo", "ZOL_SimpleRoundTo"):
                assert math.isfinite(getattr(lib, name)(k, x)), (name, k, x)


@pytest.mark.parametrize("x", [0.0, -0.0, math.inf, -math.inf, TINY, -TINY, 2.2250738585072014e-308, 1e-300])
def test_specials_and_tiny_values(lib, x):
    for d in (0, 2, 15, 300, 330):
        for name, digits, want in (("ZOL_RoundTo", -d, expect_even(d, x) if math.isfinite(x) else x),
                                   ("ZOL_SimpleRoundTo", -d, expect_away(d, x) if math.isfinite(x) else x)):
            got = getattr(lib, name)(digits, x)
            assert bits(got) == bits(want), (name, digits, x, got, want)
    assert math.isnan(lib.ZOL_RoundTo(-2, math.nan)) and math.isnan(lib.ZOL_SimpleRoundTo(-2, math.nan))
    assert math.isnan(lib.ZOL_SetRealPrecision(2, math.nan))


def test_stream_written_with_digits_keeps_the_bits(cxx_codec):
    wrong = []
    for d, x in SWEEP[::3] + MOVED:
        data = cxx_codec.rewrite(pyZOL.EncodeStream(x), digits=d)
        got = pyZOL.DecodeStream(data)
        want = expect_even(d, x)
        if bits(got) != bits(want):
            wrong.append("digits %d: %r came back %r, not %r" % (d, x, got, want))
    assert not wrong, "%d wrong, first: %s" % (len(wrong), wrong[:10])
