#include "runtime/text/rounding.h"

#include <cfloat>
#include <cmath>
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
  if (digits >= 0) {
    double p = Pow10(digits);
    return ZOL_Round(x / p) * p;
  }
  double p = Pow10(-digits);
  return ZOL_Round(x * p) / p;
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
  double r;
  if (digits >= 0) {
    double p = Pow10(digits);
    r = ZOL_SimpleRound(x / p) * p;
  } else {
    double p = Pow10(-digits);
    r = ZOL_SimpleRound(x * p) / p;
  }
  if (r == 0) r = std::copysign(0.0, x);
  return r;
}

double ZOL_SetRealPrecision(int digits, double x) {
  if (x == 0 || std::isnan(x) || std::isinf(x) || digits < 0 || digits > 15) return x;
  // A whole number has no decimals to round; scaling one would overflow past 1e293 and could
  // move it by an ulp below. Every double from 2^52 on is whole, so x * p stays finite.
  if (x == std::trunc(x)) return x;
  if (digits == 0) return ZOL_Round(x);
  double p = kPow10[digits];
  return ZOL_Round(x * p) / p;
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
