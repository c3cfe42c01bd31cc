"""Rounding of reals to decimals and to tens. Up to 22 decimals and up to 10^22, where the step
is a real, each function gives what its rule computes in doubles: the scaled real rounded, then
divided or multiplied back, held against a model of those steps in Python's floats
(tests/tools/float_model.py). Past them, where no real is the step, the rule applies to the exact
value, held against Python's decimal module. Everywhere a value that already has no more decimals
than asked comes back bit for bit and every finite value stays finite; the value stream written
with digits 0 to 15 and a result's source text round as the functions do."""

import ctypes
import math
import random
import struct
import subprocess
import sys
from decimal import ROUND_FLOOR, Context, Decimal, localcontext

import pytest

import pyZOL
from float_model import zol_round, zol_simple_round

TOP = sys.float_info.max
TINY = 5e-324
HALF = Decimal("0.5")
# The tie tolerance is the real 1e-12 the rule compares with, taken at its exact value.
TOLERANCE = Decimal(1e-12)
# Enough digits for every real and its products with powers of ten up to 10^400: nothing the
# oracle computes is rounded on the way.
EXACT = Context(prec=1600, Emax=999999, Emin=-999999)


@pytest.fixture(scope="module")
def lib():
    lib = ctypes.CDLL(pyZOL.__file__)
    for name in ("ZOL_RoundTo", "ZOL_SimpleRoundTo", "ZOL_SetRealPrecision"):
        fn = getattr(lib, name)
        fn.restype = ctypes.c_double
        fn.argtypes = [ctypes.c_int, ctypes.c_double]
    lib.ZOL_CVErr.restype = ctypes.c_double
    lib.ZOL_CVErr.argtypes = [ctypes.c_uint64]
    return lib


def bits(x):
    return struct.pack("<d", x)


def reads_back(x, digits):
    """Whether some multiple of 10^digits reads back as x: the shortest text that does (repr's)
    ends at that place or before it."""
    return Decimal(repr(abs(x))).normalize().as_tuple().exponent >= digits


def whole_even(q):
    """The whole number the halves-to-even rule gives for the exact magnitude q: a fraction
    within 1e-12 of a half goes to the even neighbour, any other to the nearest."""
    f = q.to_integral_value(rounding=ROUND_FLOOR)
    frac = q - f
    if abs(frac - HALF) <= TOLERANCE:
        return f if f % 2 == 0 else f + 1
    return f + 1 if frac > HALF else f


def whole_away(q):
    """The whole number the half-away rule gives for the exact magnitude q, after its nudge: when
    the real nearest q has a binary exponent from -29 to 29, q first grows by one unit in that
    real's last place."""
    y = float(q)
    if y:
        e = math.frexp(y)[1]
        if -29 <= e <= 29:
            q += Decimal(2) ** (e - 53)
    return (q + HALF).to_integral_value(rounding=ROUND_FLOOR)


def expect(whole, digits, x):
    """What rounding x by the rule `whole` must give past 22 decimals or past 10^22: to -digits
    decimals (digits < 0) or to a multiple of 10^digits, the rule applied to the exact scaled value
    and the rounded decimal read back as the real nearest it. A value with no more decimals than
    asked comes back as it is; a multiple past the largest real gives way to the one toward zero;
    zeros keep x's sign."""
    if x == 0 or not math.isfinite(x):
        return x
    with localcontext(EXACT):
        a = abs(Decimal(x))
        if digits < 0:
            if reads_back(x, digits):
                return x
            r = float(whole(a.scaleb(-digits)).scaleb(digits))
        else:
            q = a.scaleb(-digits)
            r = float(whole(q).scaleb(digits))
            if math.isinf(r):
                r = float(q.to_integral_value(rounding=ROUND_FLOOR).scaleb(digits))
    return math.copysign(r, x)


def in_doubles(whole, digits, x):
    """What the rule's own steps give within 22 decimals and 10^22, in doubles: x scaled by the
    power (a real), the whole-number function `whole`, the power taken back off. A value with no
    more decimals than asked comes back as it is."""
    if x == 0 or not math.isfinite(x) or reads_back(x, digits):
        return x
    p = float(10 ** abs(digits))
    return whole(x / p) * p if digits >= 0 else whole(x * p) / p


def want_even(digits, x):
    """What ZOL_RoundTo(digits, x) must give (and ZOL_SetRealPrecision(-digits, x))."""
    if abs(digits) <= 22:
        return in_doubles(zol_round, digits, x)
    return expect(whole_even, digits, x)


def want_away(digits, x):
    """What ZOL_SimpleRoundTo(digits, x) must give: a zero keeps x's sign."""
    if abs(digits) > 22:
        return expect(whole_away, digits, x)
    r = in_doubles(zol_simple_round, digits, x)
    return math.copysign(r, x) if r == 0 else r


# The faults seen: the scaled value past 2^53 moved values with nothing to round.
MOVED = [(15, 76112.75), (1, 4503599627370495.5), (2, 98214627112284.17), (15, 0.1), (15, 1.1), (2, 1e15 + 0.25),
         (2, 70368744177663.99), (3, 9007199254740.991), (14, 90.07199254740991)]


@pytest.mark.parametrize("d,x", MOVED + [(d, -x) for d, x in MOVED])
def test_values_with_no_more_decimals_come_back_bit_for_bit(lib, d, x):
    assert reads_back(x, -d)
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


def misses(lib, x, checks):
    """The calls (function name, digits, wanted result) on x that miss the wanted bits."""
    out = []
    for name, digits, want in checks:
        got = getattr(lib, name)(digits, x)
        if bits(got) != bits(want):
            out.append("%s(%d, %r) = %r, not %r" % (name, digits, x, got, want))
    return out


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


def test_sweep_of_decimal_texts(lib):
    wrong = []
    within = 0
    for d, x in SWEEP:
        within += reads_back(x, -d)
        even, away = want_even(-d, x), want_away(-d, x)
        wrong += misses(lib, x, (("ZOL_RoundTo", -d, even), ("ZOL_SetRealPrecision", d, even),
                                 ("ZOL_SimpleRoundTo", -d, away)))
    # Both kinds are there in numbers: values to keep and values to round.
    assert within > 100000 and len(SWEEP) - within > 10000
    assert not wrong, "%d wrong, first: %s" % (len(wrong), wrong[:10])


# The rules the documents show: halves of the scaled real within 1e-12 go to the even
# neighbour, the half-away form nudges first; beyond the decimals asked, values are rounded.
RULES = [
    ("ZOL_RoundTo", -2, 1.005, 1.0), ("ZOL_SimpleRoundTo", -2, 1.005, 1.01), ("ZOL_SetRealPrecision", 2, 1.005, 1.0),
    ("ZOL_SetRealPrecision", 2, 1.015, 1.02), ("ZOL_SetRealPrecision", 0, 2.5, 2.0), ("ZOL_SetRealPrecision", 0, 3.5, 4.0),
    ("ZOL_RoundTo", 0, -2.5, -2.0), ("ZOL_SimpleRoundTo", 0, -2.5, -3.0), ("ZOL_RoundTo", -1, 0.25, 0.2),
    ("ZOL_RoundTo", 11, 2.0**89, 2.0**89), ("ZOL_SimpleRoundTo", 11, -2.0**89, -2.0**89),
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
    # Decimal halves, each stored as its nearest real: scaled, that real is the half the rules
    # see (984391.5, not the exact 984391.49999999994). 2624751916368.7554 is the very real of
    # the half 2624751916368.7555.
    ("ZOL_RoundTo", -1, 98439.15, 98439.2), ("ZOL_SetRealPrecision", 1, 98439.15, 98439.2),
    ("ZOL_SimpleRoundTo", -1, 98439.15, 98439.2), ("ZOL_RoundTo", -2, -3968087737.525, -3968087737.52),
    ("ZOL_SimpleRoundTo", -2, -3968087737.525, -3968087737.53), ("ZOL_RoundTo", -12, -8.49065e-08, -8.4906e-08),
    ("ZOL_SimpleRoundTo", -10, -0.09864124745, -0.0986412475), ("ZOL_RoundTo", -10, -0.09864124745, -0.0986412474),
    ("ZOL_RoundTo", -3, 2624751916368.7554, 2624751916368.756),
    ("ZOL_SetRealPrecision", 3, 2624751916368.7554, 2624751916368.756),
]


@pytest.mark.parametrize("name,digits,x,want", RULES)
def test_documented_rules_hold(lib, name, digits, x, want):
    assert bits(getattr(lib, name)(digits, x)) == bits(want)


def decimal_halves():
    """Decimal halves at 1 to 4 decimals (d + 1 places ending in 5), magnitudes up to 10^10,
    each the real float reads from its text."""
    rng = random.Random(99)
    out = []
    for i in range(20000):
        d = 1 + i % 4
        n = rng.randrange(0, 10 ** (rng.randrange(0, 11) + d))
        out.append((d, float(Decimal(n * 10 + 5).scaleb(-d - 1)) * rng.choice((1, -1))))
    return out


def test_decimal_halves_round_as_the_rules_compute(lib):
    wrong = []
    for d, x in decimal_halves():
        wrong += misses(lib, x, (("ZOL_RoundTo", -d, want_even(-d, x)), ("ZOL_SetRealPrecision", d, want_even(-d, x)),
                                 ("ZOL_SimpleRoundTo", -d, want_away(-d, x))))
    assert not wrong, "%d wrong, first: %s" % (len(wrong), wrong[:10])


def test_any_value_within_the_powers_rounds_as_the_rules_compute(lib):
    # Random reals of every magnitude from 1e-25 to 1e25 at every digits count from -22 to 22.
    rng = random.Random(98)
    wrong = []
    for _ in range(60000):
        digits = rng.randrange(-22, 23)
        x = rng.random() * 10.0 ** rng.randrange(-25, 26) * rng.choice((1, -1))
        checks = [("ZOL_RoundTo", digits, want_even(digits, x)), ("ZOL_SimpleRoundTo", digits, want_away(digits, x))]
        if -15 <= digits <= 0:
            checks.append(("ZOL_SetRealPrecision", -digits, want_even(digits, x)))
        wrong += misses(lib, x, checks)
    assert not wrong, "%d wrong, first: %s" % (len(wrong), wrong[:10])


# A result's value written with digits rounds its reals as ZOL_SetRealPrecision does; its source
# text with a precision, as ZOL_SimpleRoundTo does.
ROADS = [(98439.15, 1, 98439.2, "98439.2"), (-3968087737.525, 2, -3968087737.52, "-3968087737.53"),
         (-0.09864124745, 10, -0.0986412474, "-0.0986412475"), (1.005, 2, 1.0, "1.01"),
         (2.05 * 0.3, 2, 0.62, "0.61")]


@pytest.mark.parametrize("x,d,stream,source", ROADS)
def test_results_written_and_shown_with_digits(cxx_codec, x, d, stream, source):
    got = pyZOL.DecodeStream(cxx_codec.rewrite(pyZOL.EncodeStream(x), digits=d))
    assert bits(got) == bits(stream)
    r = pyZOL.VqResultValue.__new__(pyZOL.VqResultValue)
    r.__setstate__({"error": 0, "message": "", "sv": pyZOL.EncodeStream(x).hex().upper(), "key": "", "value": None})
    assert r.stn(d) == source.encode()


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
        for name, digits, want in (("ZOL_RoundTo", -d, want_even(-d, x) if math.isfinite(x) else x),
                                   ("ZOL_SimpleRoundTo", -d, want_away(-d, x) if math.isfinite(x) else x)):
            got = getattr(lib, name)(digits, x)
            assert bits(got) == bits(want), (name, digits, x, got, want)
    assert math.isnan(lib.ZOL_RoundTo(-2, math.nan)) and math.isnan(lib.ZOL_SimpleRoundTo(-2, math.nan))
    assert math.isnan(lib.ZOL_SetRealPrecision(2, math.nan))


def test_stream_written_with_digits_keeps_the_bits(cxx_codec):
    wrong = []
    for d, x in SWEEP[::3] + MOVED:
        data = cxx_codec.rewrite(pyZOL.EncodeStream(x), digits=d)
        got = pyZOL.DecodeStream(data)
        want = want_even(-d, x)
        if bits(got) != bits(want):
            wrong.append("digits %d: %r came back %r, not %r" % (d, x, got, want))
    assert not wrong, "%d wrong, first: %s" % (len(wrong), wrong[:10])


# Rounding at every scale. Tens past 10^22 (no real is the power), decimal halves whose scaled
# real is the half (2624751916368.7554 * 1000 is ...755.5, 98439.15 * 10 is 984391.5), results
# past 308 decimals, and the finest step (323 places still rounds the least subnormal, 324 keeps
# every real). Each row: digits, x, what halves to even give.
SCALE_CASES = [
    (23, 1e23, 1e23), (291, 1e300, 1e300), (34, 9.549911032913134e48, 9.54991103291313e48),
    (22, 1e22, 1e22), (23, 5e22, 0.0), (23, 1.5e23, 2e23), (308, 1.5e308, 1e308),
    (-3, 2624751916368.7554, 2624751916368.756), (-3, 2624751916368.7564, 2624751916368.756),
    (-1, 98439.15, 98439.2), (-2, 1.005, 1.0), (-2, 1.015, 1.02),
    (-309, 2.2250738585072014e-308, 2.2e-308), (-310, 2.4e-310, 2e-310), (-330, 2.2250738585072014e-308, 2.2250738585072014e-308),
    (-323, TINY, 0.0), (-323, 3 * TINY, 1e-323), (-324, TINY, TINY), (-325, 3 * TINY, 3 * TINY),
]


@pytest.mark.parametrize("digits,x,want", SCALE_CASES + [(d, -x, -w) for d, x, w in SCALE_CASES])
def test_rounding_at_every_scale(lib, digits, x, want):
    assert bits(want_even(digits, x)) == bits(want)
    got = lib.ZOL_RoundTo(digits, x)
    assert bits(got) == bits(want), "ZOL_RoundTo(%d, %r) = %r, not %r" % (digits, x, got, want)
    away = want_away(digits, x)
    got = lib.ZOL_SimpleRoundTo(digits, x)
    assert bits(got) == bits(away), "ZOL_SimpleRoundTo(%d, %r) = %r, not %r" % (digits, x, got, away)
    if -15 <= digits <= 0:
        got = lib.ZOL_SetRealPrecision(-digits, x)
        assert bits(got) == bits(want), "ZOL_SetRealPrecision(%d, %r) = %r, not %r" % (-digits, x, got, want)


# The constants and lines of the rules at their edges, which the sweeps seldom meet. Each row:
# digits, x, what halves to even give, what halves away give; the negated row gives the negated
# results, zeros included.
ULP_29, ULP_30 = math.ulp(300000000.5), math.ulp(600000000.5)
EDGE_CASES = [
    # A price times a rate, to cents: 61.499999999999986 scaled, two units below the half. The
    # nudge of 1e-16 on the significand moves it one unit, still below; the tolerance calls it
    # a half.
    (-2, 2.05 * 0.3, 0.62, 0.61),
    # The nudge applies while the scaled real's binary exponent is at most 29: in doubles (one unit
    # below a half reaches it) and in the exact arithmetic past 22 decimals.
    (0, 300000000.5 - ULP_29, 300000000.0, 300000001.0), (0, 600000000.5 - ULP_30, 600000000.0, 600000000.0),
    (-23, 3.000000005e-15, 3e-15, 3.00000001e-15), (-23, 6.000000005e-15, 6e-15, 6e-15),
    # Past 10^22 and past 22 decimals a fraction within 1e-12 of a half is a half.
    (23, 2.500000000005e23, 3e23, 3e23), (23, 2.5000000000009e23, 2e23, 3e23), (23, 2.5000000000011e23, 3e23, 3e23),
    (-23, 2.5000000000009e-23, 2e-23, 3e-23), (-23, 2.5000000000011e-23, 3e-23, 3e-23),
    # Zeros: past 10^308 every value, past 10^22 every value below 2^53.
    (309, 1.0, 0.0, 0.0), (400, 1e308, 0.0, 0.0), (308, 1.0, 0.0, 0.0),
    (23, 1.0, 0.0, 0.0), (23, 2.0**53 - 1, 0.0, 0.0), (23, 2.0**53, 0.0, 0.0),
]


@pytest.mark.parametrize("digits,x,even,away", EDGE_CASES + [(d, -x, -e, -a) for d, x, e, a in EDGE_CASES])
def test_rounding_at_the_rules_edges(lib, digits, x, even, away):
    assert (bits(want_even(digits, x)), bits(want_away(digits, x))) == (bits(even), bits(away))
    got = lib.ZOL_RoundTo(digits, x), lib.ZOL_SimpleRoundTo(digits, x)
    assert (bits(got[0]), bits(got[1])) == (bits(even), bits(away)), "%r at %d gave %r" % (x, digits, got)


# A NaN rounds to itself, quieted: its sign and payload kept, an error code's too.
QUIET = 1 << 51


@pytest.mark.parametrize("nan", [0x7FF8000000000000, 0xFFF8000000000000, 0x7FF8000000003039, 0x7FF00000000007FA,
                                 0xFFF00000000007FA, 0x7FF0000000000001, 0x7FFFFFFFFFFFFFFF], ids=hex)
def test_nans_and_error_codes_keep_their_payload(lib, nan):
    assert bits(lib.ZOL_CVErr(2042)) == struct.pack("<Q", 0x7FF00000000007FA)
    x = struct.unpack("<d", struct.pack("<Q", nan))[0]
    for name in ("ZOL_RoundTo", "ZOL_SimpleRoundTo"):
        for digits in (-2, -30, 2, 30, 400):
            got = struct.unpack("<Q", bits(getattr(lib, name)(digits, x)))[0]
            assert got == nan | QUIET, "%s(%d, %#x) gave %#x" % (name, digits, nan, got)


def every_scale_sweep():
    """Seeded values for every digits count from -330 to 330: decimal halves and random values
    whose scaled value lies from 2^40 to 2^53 or below 2^20, and whole multiples of the step
    (N of them, N near 2^51..2^53 or small), each value the real nearest its decimal."""
    rng = random.Random(95)
    out = []
    with localcontext(EXACT):
        for digits in range(-330, 331):
            step = Decimal(1).scaleb(digits)
            for i in range(24):
                kind = i % 4
                if kind == 0:
                    n = Decimal(rng.randrange(2**40, 2**53)) + HALF
                elif kind == 1:
                    n = Decimal(rng.randrange(2**51, 2**53))
                elif kind == 2:
                    n = Decimal(rng.randrange(1, 2**20)) + Decimal(rng.random())
                else:
                    n = Decimal(rng.randrange(2**40, 2**53)) + Decimal(rng.random())
                x = float(n * step)
                if math.isfinite(x) and x != 0:
                    out.append((digits, x if i % 8 < 4 else -x))
    return out


EVERY_SCALE = every_scale_sweep()


def test_sweep_at_every_scale(lib):
    wrong = []
    calls = 0
    for digits, x in EVERY_SCALE:
        even, away = want_even(digits, x), want_away(digits, x)
        checks = [("ZOL_RoundTo", digits, even), ("ZOL_SimpleRoundTo", digits, away)]
        if -15 <= digits <= 0:
            checks.append(("ZOL_SetRealPrecision", -digits, even))
        calls += len(checks)
        wrong += misses(lib, x, checks)
    assert calls > 30000
    assert not wrong, "%d of %d wrong, first: %s" % (len(wrong), calls, wrong[:10])


def multiples_moved(lib, digits_range, seed):
    """Calls that moved the real nearest N * 10^digits, N up to 2^53 and past it: each must come
    back as it is, which needs no oracle."""
    rng = random.Random(seed)
    moved = []
    with localcontext(EXACT):
        for digits in digits_range:
            for n in [1, 5, 2**51 + 1, 2**52 - 1, 2**53 - 1, 2**53 + 1] + [rng.randrange(1, 2**55) for _ in range(6)]:
                x = float(Decimal(n).scaleb(digits))
                if x == 0 or not math.isfinite(x):
                    continue
                for name in ("ZOL_RoundTo", "ZOL_SimpleRoundTo"):
                    got = getattr(lib, name)(digits, x)
                    if bits(got) != bits(x):
                        moved.append("%s(%d, %r) = %r" % (name, digits, x, got))
    return moved


def test_multiples_of_tens_come_back(lib):
    moved = multiples_moved(lib, range(0, 309), 96)
    assert not moved, "%d moved, first: %s" % (len(moved), moved[:10])


def test_values_with_exactly_the_decimals_asked_come_back(lib):
    # Past 22 decimals the scaled value is no exact product: the decimal that reads back as x is
    # not always the one nearest the scaled real.
    moved = multiples_moved(lib, range(-330, 0), 97)
    assert not moved, "%d moved, first: %s" % (len(moved), moved[:10])


EDGE_CHILD = r"""
import ctypes, struct, sys
import pyZOL
lib = ctypes.CDLL(pyZOL.__file__)
lib.ZOL_RoundTo.restype = ctypes.c_double
lib.ZOL_RoundTo.argtypes = [ctypes.c_int, ctypes.c_double]
for line in sys.stdin:
    digits, x = line.split()
    print(struct.pack("<d", lib.ZOL_RoundTo(int(digits), float.fromhex(x))).hex(), flush=True)
"""


def test_values_at_the_spacing_edge_past_22_decimals(tmp_path):
    # For each count of decimals the first binade whose spacing is no finer than the step (its
    # values are kept) and the binade below it (rounded), run in a child with a wall: a call
    # that loops shows as the child's timeout.
    cases = []
    for d in range(23, 331):
        u = -math.floor(d * math.log2(10))  # the least u with 2^u >= 10^-d
        for unit in (u, u - 1):
            if unit < -1074:
                continue
            base = math.ldexp(1.0, unit + 52)
            for x in (base, math.nextafter(base, math.inf), math.nextafter(2 * base, 0), base * 1.37):
                cases.append((d, x))
    text = "".join("%d %s\n" % (-d, x.hex()) for d, x in cases)
    try:
        run = subprocess.run([sys.executable, "-c", EDGE_CHILD], input=text, capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired as e:
        done = len((e.stdout or b"").split())
        pytest.fail("the calls did not return: stopped after %d of %d, at %r" % (done, len(cases), cases[done]))
    assert run.returncode == 0, run.stderr
    got = [bytes.fromhex(h) for h in run.stdout.split()]
    wrong = ["%d: %r gave %r" % (d, x, struct.unpack("<d", g)[0])
             for (d, x), g in zip(cases, got) if g != bits(want_even(-d, x))]
    assert len(got) == len(cases) and not wrong, wrong[:10]


def test_stream_written_with_digits_rounds_as_the_functions_do(cxx_codec):
    wrong = []
    for digits, x in [(dg, x) for dg, x, _ in SCALE_CASES] + [(dg, x) for dg, x in EVERY_SCALE if -15 <= dg <= 0]:
        if not -15 <= digits <= 0:
            continue
        got = pyZOL.DecodeStream(cxx_codec.rewrite(pyZOL.EncodeStream(x), digits=-digits))
        want = want_even(digits, x)
        if bits(got) != bits(want):
            wrong.append("digits %d: %r came back %r, not %r" % (-digits, x, got, want))
    assert not wrong, "%d wrong, first: %s" % (len(wrong), wrong[:10])
