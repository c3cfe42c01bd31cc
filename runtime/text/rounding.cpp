#include "runtime/text/rounding.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
inline bool Near(double a) { return std::fabs(a) <= 1e-12; }

// Exact powers of ten (every one up to 1e22 is a double).
const double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
double Pow10(int n) { return n >= 0 && n <= 22 ? kPow10[n] : std::pow(10.0, n); }

double Frac(double x) { return x >= 0 ? x - std::floor(x) : x - std::ceil(x); }

double RoundHalfAway(double x) {
  if (x >= -1e15 && x <= 1e15) return x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5);
  double frac = Frac(x);
  return x > 0 ? std::floor(x) + std::floor(frac + 0.5) : std::ceil(x) + std::ceil(frac - 0.5);
}

using Whole = double (*)(double);

// Past this many decimals the step is finer than the spacing of every real (the least is 2^-1074).
constexpr int kFinestStep = 324;
const double kTwo52 = 4503599627370496.0;

// Whether x's own spacing (one unit in its last place) is no finer than 10^-decimals: then a
// decimal of that many places reads back as x and there is nothing to round. Below this edge
// |x| * 10^decimals < 2^53, so the scaled value is finite and keeps its fraction.
bool SpacingNoFinerThan(double x, int decimals) {
  if (decimals >= kFinestStep) return true;
  int e = 0;
  std::frexp(x, &e);
  const int unit = std::max(e - 53, -1074);  // x's spacing is 2^unit
  if (decimals <= 22) return std::ldexp(kPow10[decimals], unit) >= 1.0;
  return unit + decimals * 3.321928094887362 >= 0;  // log2(10): the sum is never a whole number
}

// x * 10^decimals, in two steps past the range of the powers.
double Scale(double x, int decimals) {
  return decimals <= 308 ? x * Pow10(decimals) : x * 1e22 * Pow10(decimals - 22);
}
double Unscale(double n, int decimals) {
  return decimals <= 308 ? n / Pow10(decimals) : n / Pow10(decimals - 22) / 1e22;
}

// Whether some decimal of that many places reads back as x (x below the edge above). The
// decimal nearest x is the one to try: if any reads as x, that one does.
bool HasNoMoreDecimals(double x, int decimals) {
  if (decimals <= 22) {
    const double p = kPow10[decimals];
    const double hi = x * p;
    const double lo = std::fma(x, p, -hi);  // hi + lo is x * 10^decimals exactly
    double n = std::nearbyint(hi);
    const double rest = (hi - n) + lo;
    if (rest > 0.5) n += 1;
    if (rest < -0.5) n -= 1;
    return n / p == x;  // n and p exact: one rounding, as a reader of the decimal does
  }
  // An inexact power puts the nearest decimal within two of the scaled value; the reader of
  // the text rounds each candidate correctly.
  const double n = std::nearbyint(Scale(x, decimals));
  char text[64];
  for (double c = n - 2; c <= n + 2; ++c) {
    std::snprintf(text, sizeof text, "%.0fe-%d", c, decimals);
    if (std::strtod(text, nullptr) == x) return true;
  }
  return false;
}

// x rounded to decimals places (0 or more) by the whole-number rule given.
double RoundDecimals(Whole whole, int decimals, double x) {
  if (SpacingNoFinerThan(x, decimals) || HasNoMoreDecimals(x, decimals)) return x;
  return Unscale(whole(Scale(x, decimals)), decimals);
}

// The multiple of p nearest x, each step exact but the last subtraction, which rounds once;
// a tie goes away from zero or to the even multiple.
double NearestMultiple(double x, double p, bool away) {
  double rem = std::fmod(x, p);
  const double a = std::fabs(rem);
  if (a > p / 2 || (a == p / 2 && (away || std::fabs(std::fmod(x, 2 * p)) >= p))) rem -= std::copysign(p, rem);
  return x - rem;
}

// x rounded to a multiple of 10^digits (0 or more) by the whole-number rule given.
double RoundTens(Whole whole, bool away, int digits, double x) {
  const double p = Pow10(digits);
  if (!std::isfinite(p)) return std::copysign(0.0, x);  // every real is nearer 0 than 10^309
  const double nearest = NearestMultiple(x, p, away);
  if (nearest == x) return x;  // already a multiple, as far as a real can tell
  // Below 2^52 the quotient keeps its fraction; past it, or where the product overflows, the
  // multiple is taken exactly, and one past the largest real gives way to the one toward zero.
  const double q = x / p;
  if (std::fabs(q) < kTwo52) {
    const double r = whole(q) * p;
    if (std::isfinite(r)) return r;
  }
  return std::isfinite(nearest) ? nearest : x - std::fmod(x, p);
}

double RoundAt(Whole whole, bool away, int digits, double x) {
  if (std::isnan(x)) return whole(x);
  if (digits >= 0) return RoundTens(whole, away, digits, x);
  return RoundDecimals(whole, digits < -kFinestStep ? kFinestStep : -digits, x);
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
  return RoundAt(ZOL_Round, false, digits, x);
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
  const double r = RoundAt(ZOL_SimpleRound, true, digits, x);
  return r == 0 ? std::copysign(0.0, x) : r;
}

double ZOL_SetRealPrecision(int digits, double x) {
  if (x == 0 || std::isnan(x) || std::isinf(x) || digits < 0 || digits > 15) return x;
  return RoundDecimals(ZOL_Round, digits, x);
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
