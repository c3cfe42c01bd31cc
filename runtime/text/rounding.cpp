#include "runtime/text/rounding.h"

#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
namespace mp = boost::multiprecision;

inline bool Near(double a) { return std::fabs(a) <= 1e-12; }

// Exact powers of ten (every one up to 1e22 is a double).
const double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

double Frac(double x) { return x >= 0 ? x - std::floor(x) : x - std::ceil(x); }

double RoundHalfAway(double x) {
  if (x >= -1e15 && x <= 1e15) return x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5);
  double frac = Frac(x);
  return x > 0 ? std::floor(x) + std::floor(frac + 0.5) : std::ceil(x) + std::ceil(frac - 0.5);
}

// The two whole-number rules: halves within the tolerance to the even neighbour (ZOL_Round), or
// halves away from zero after the nudge (ZOL_SimpleRound).
enum class Halves { kEven, kAway };
constexpr double kTolerance = 1e-12;

// Past this many decimals the step is finer than the spacing of every real (the least is 2^-1074).
constexpr int kFinestStep = 324;

// Whether x's own spacing (one unit in its last place) is no finer than 10^-decimals: then a
// decimal of that many places reads back as x and there is nothing to round. Below this edge
// |x| * 10^decimals < 2^53.
bool SpacingNoFinerThan(double x, int decimals) {
  if (decimals >= kFinestStep) return true;
  int e = 0;
  const double f = std::frexp(x, &e);
  // x's spacing is 2^unit; below a power of two the gap is half as wide (the normal ones).
  const int unit = std::max(e - 53, -1074) - (std::fabs(f) == 0.5 && e - 53 > -1074 ? 1 : 0);
  if (decimals <= 22) return std::ldexp(kPow10[decimals], unit) >= 1.0;
  return unit + decimals * 3.321928094887362 >= 0;  // log2(10): the sum is never a whole number
}

// Whether a decimal of decimals (at most 22) places reads back as a (a > 0, a * 10^decimals below
// 2^53). The two either side of the scaled real are tried: below a power of two the gap is half
// the one above, so the nearer one is not always the one that reads back. One under the real's
// floor is more than half a unit from the exact product, too far to read back below a.
bool DecimalReadsBack(double a, int decimals) {
  const double p = kPow10[decimals];
  const double below = std::floor(a * p);
  return below / p == a || (below + 1) / p == a;  // each quotient rounded once, as a reader does
}

// Whether a multiple of p (10^0 to 10^22) reads back as a (a > 0). a - rem is the multiple below
// rounded once; a + (p - rem) the one above, exact wherever that one can read back as a.
bool MultipleReadsBack(double a, double p) {
  const double rem = std::fmod(a, p);  // exact
  return a - rem == a || a + (p - rem) == a;
}

// The nudge of the half-away rule: one unit in the last place of the real nearest the scaled
// value, when that real's binary exponent is -29 to 29 (what ZOL_SimpleRound adds); else none.
int NudgeExponent(double nearest, bool* nudged) {
  int e = 0;
  std::frexp(nearest, &e);
  *nudged = e >= -29 && e <= 29;
  return e - 53;
}

// Exact arithmetic for steps that are no real: past 10^22 and past 22 decimals. Wide enough for
// every value met: 2^53 * 10^323 over 2^1126 and 2^1024 * 2^82 over 10^308 * 2^82, each shifted
// by the tolerance's 92 bits.
using Big = mp::number<mp::cpp_int_backend<1600, 1600, mp::unsigned_magnitude, mp::unchecked, void>>;

Big Pow10Big(int n) { return mp::pow(Big(10), static_cast<unsigned>(n)); }

// The real nearest num / den (num, den > 0), halves to even; infinite past the largest real.
double Nearest(const Big& num, const Big& den) {
  // A quotient of 55 or 56 bits, its remainder folded into the lowest bit: one correct rounding.
  const int shift = 55 - (static_cast<int>(mp::msb(num)) - static_cast<int>(mp::msb(den)));
  Big q, r;
  if (shift >= 0)
    mp::divide_qr(Big(num << shift), den, q, r);
  else
    mp::divide_qr(num, Big(den << -shift), q, r);
  const uint64_t bits = q.convert_to<uint64_t>() | (r != 0 ? 1 : 0);
  return std::ldexp(static_cast<double>(bits), -shift);
}

// A positive real times 10^scale, held exactly as num / den.
struct Scaled {
  Big num, den;
  Scaled(double a, int scale) : num(0), den(1) {
    int e = 0;
    const double f = std::frexp(a, &e);
    num = static_cast<uint64_t>(std::ldexp(f, 53));  // a = num * 2^(e - 53)
    if (e >= 53)
      num <<= e - 53;
    else
      den <<= 53 - e;
    if (scale >= 0)
      num *= Pow10Big(scale);
    else
      den *= Pow10Big(-scale);
  }
};

// The whole number the rule gives for the exact value s, and the whole part below it.
Big Whole(Halves rule, const Scaled& s, Big* floor) {
  Big t, r;
  mp::divide_qr(s.num, s.den, t, r);
  *floor = t;
  const Big twice = r << 1;
  if (rule == Halves::kEven) {
    // |r/den - 1/2| <= tolerance, with the tolerance as tol * 2^-bits exactly.
    int e = 0;
    const Big tol = static_cast<uint64_t>(std::ldexp(std::frexp(kTolerance, &e), 53));
    const int bits = 53 - e;
    const Big off = twice > s.den ? Big(twice - s.den) : Big(s.den - twice);
    if ((off << (bits - 1)) <= tol * s.den) return mp::bit_test(t, 0) ? Big(t + 1) : t;
    return twice > s.den ? Big(t + 1) : t;
  }
  bool nudged = false;
  const int unit = NudgeExponent(Nearest(s.num, s.den), &nudged);
  if (!nudged) return twice >= s.den ? Big(t + 1) : t;
  // num/den + 2^unit, unit below 0: over den * 2^-unit.
  const Big den = s.den << -unit;
  Big q;
  mp::divide_qr(Big((s.num << -unit) + s.den), den, q, r);
  return (r << 1) >= den ? Big(q + 1) : q;
}

// The real nearest n * 10^-decimals (decimals past 22).
double FromDecimal(const Big& n, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%llue-%d", n.convert_to<unsigned long long>(), decimals);
  return std::strtod(text, nullptr);
}

// a rounded to decimals (past 22) places exactly (a below 2^53 * 10^-decimals).
double ExactDecimals(Halves rule, int decimals, double a) {
  Big floor;
  const double r = FromDecimal(Whole(rule, Scaled(a, decimals), &floor), decimals);
  // Below a power of two the gap is half the one above: a decimal the rule did not pick may
  // still read back as a, and then there is nothing to round.
  if (r != a && (FromDecimal(floor, decimals) == a || FromDecimal(floor + 1, decimals) == a)) return a;
  return r;
}

// The whole-number functions the two rules name.
double WholeOf(Halves rule, double x) { return rule == Halves::kEven ? ZOL_Round(x) : ZOL_SimpleRound(x); }

// Whether the scaled real s lies too far from every whole number for a multiple of the step to
// read back as x: such a multiple is within x's spacing, 2^-52 |x| (x normal), of x, so s within
// 2^-52 |s| plus its own rounding of one. A subnormal x is no step's multiple (s is then below 1).
bool FarFromWhole(double s) { return std::fabs(s - std::nearbyint(s)) > 0x1p-50 * std::fabs(s); }

// x rounded to decimals places (0 or more) by the rule. Up to 22 the scaled real is rounded;
// the quotient is the result.
double RoundDecimals(Halves rule, int decimals, double x) {
  if (decimals > 22) {
    if (SpacingNoFinerThan(x, decimals)) return x;
    return std::copysign(ExactDecimals(rule, decimals, std::fabs(x)), x);
  }
  const double p = kPow10[decimals], s = x * p;
  // Most values are far from a decimal of that many places; the read-back is tried on the rest.
  if (!FarFromWhole(s) && (SpacingNoFinerThan(x, decimals) || DecimalReadsBack(std::fabs(x), decimals))) return x;
  return WholeOf(rule, s) / p;  // |x| * p below 2^53 past the read-back: finite, its fraction kept
}

// a rounded to a multiple of 10^digits (past 22) exactly; past the largest real, the multiple
// toward zero.
double ExactTens(Halves rule, int digits, double a) {
  const Scaled s(a, -digits);
  Big floor;
  const Big n = Whole(rule, s, &floor);
  if (n == 0) return 0;
  const Big p = Pow10Big(digits);
  const double r = Nearest(n * p, Big(1));
  return std::isfinite(r) || floor == 0 ? r : Nearest(floor * p, Big(1));
}

// x rounded to a multiple of 10^digits (0 or more) by the rule. Up to 10^22 the quotient's real
// is rounded; the product is the result.
double RoundTens(Halves rule, int digits, double x) {
  if (digits > 308) return std::copysign(0.0, x);  // every real is nearer 0 than 10^309
  const double a = std::fabs(x);
  if (digits > 22) {
    // Past 10^22 a value below 2^53 is far below half a step: it goes to zero by either rule.
    if (a < 0x1p53) return std::copysign(0.0, x);
    return std::copysign(ExactTens(rule, digits, a), x);
  }
  const double p = kPow10[digits], q = x / p;
  if (!FarFromWhole(q) && MultipleReadsBack(a, p)) return x;
  // Not a multiple's real: |x| below 2^53 * p, so the product stays finite.
  return WholeOf(rule, q) * p;
}

double RoundAt(Halves rule, int digits, double x) {
  if (std::isnan(x)) return WholeOf(rule, x);
  if (digits >= 0) return RoundTens(rule, digits, x);
  return RoundDecimals(rule, digits < -kFinestStep ? kFinestStep : -digits, x);
}
}  // namespace

double ZOL_Round(double x) {
  if (x == 0 || std::isinf(x)) return x;
  double f = std::floor(x);
  double frac = Frac(x);
  if (Near(frac - 0.5)) return Near(f / 2 - std::floor(f / 2)) ? f : f + 1;
  if (Near(frac + 0.5)) {
    double c = std::ceil(x);
    return Near(c / 2 - std::ceil(c / 2)) ? c : c - 1;
  }
  return RoundHalfAway(x);
}

double ZOL_RoundTo(int digits, double x) {
  if (x == 0 || std::isinf(x)) return x;
  return RoundAt(Halves::kEven, digits, x);
}

double ZOL_SimpleRound(double x) {
  if (x == 0 || std::isinf(x)) return x;
  int e = 0;
  double m = std::frexp(x, &e);
  if (e >= -29 && e <= 29) {
    m += m > 0 ? 1e-16 : -1e-16;
    x = std::ldexp(m, e);
  }
  return RoundHalfAway(x);
}

double ZOL_SimpleRoundTo(int digits, double x) {
  if (x == 0 || std::isinf(x)) return x;
  const double r = RoundAt(Halves::kAway, digits, x);
  return r == 0 ? std::copysign(0.0, x) : r;
}

double ZOL_SetRealPrecision(int digits, double x) {
  if (x == 0 || std::isnan(x) || std::isinf(x) || digits < 0 || digits > 15) return x;
  return RoundDecimals(Halves::kEven, digits, x);
}

bool ZOL_IsNan(double x) { return x != x; }
bool ZOL_IsInf(double x) { return std::fabs(x) > DBL_MAX; }

double ZOL_CVErr(uint64_t code) {
  uint64_t bits = 0x7FF0000000000000ull | (code & 0x000FFFFFFFFFFFFFull);
  double d;
  memcpy(&d, &bits, 8);
  return d;
}

uint64_t ZOL_CVErrGet(double x) {
  uint64_t bits;
  memcpy(&bits, &x, 8);
  return bits & 0x000FFFFFFFFFFFFFull;
}

bool IsZero(double a, double eps) {
  if (eps == 0) eps = 1e-12;
  return eps >= std::fabs(a);
}
