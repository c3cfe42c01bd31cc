#pragma once
// Rounding of reals (banker's and half away from zero), precision cuts and
// the special reals: NaN, infinities and error codes carried in a NaN.
#include <cstdint>

#include "runtime/base/export.h"

// Rounding to a count of decimals or to tens: a value that already has no more decimals than
// asked (some decimal of that many places reads back as it, a multiple of 10^digits for tens)
// comes back bit for bit, and every finite value gives a finite result. Up to 22 decimals and up
// to 10^22, where the step is a real, the rule applies to the scaled real (x * 10^decimals,
// x / 10^digits) and the result is its quotient or product: a decimal half such as 98439.15 is
// stored as its nearest real, and once scaled that real is the half the tolerance sees. Past them
// no real is the step, so the rule applies to the exact scaled value and the result is the real
// nearest the rounded decimal. Halves go within 1e-12 to even (ZOL_Round's rule), or away from
// zero after ZOL_SimpleRound's nudge.
ZOL_API double ZOL_Round(double x);
// digits < 0 keeps -digits decimals; digits >= 0 rounds to a multiple of 10^digits, 0 past 10^308.
// 0, NaN and the infinities come back as they are (a NaN quieted).
ZOL_API double ZOL_RoundTo(int digits, double x);
ZOL_API double ZOL_SimpleRound(double x);
// As ZOL_RoundTo, halves away from zero; a zero result carries x's sign.
ZOL_API double ZOL_SimpleRoundTo(int digits, double x);
// x rounded to digits (0 to 15) decimals, halves to even; x itself for any other digits count,
// and for 0, NaN and the infinities.
ZOL_API double ZOL_SetRealPrecision(int digits, double x);
ZOL_API bool ZOL_IsNan(double x);
ZOL_API bool ZOL_IsInf(double x);
ZOL_API double ZOL_CVErr(uint64_t code);
ZOL_API uint64_t ZOL_CVErrGet(double x);
ZOL_API bool IsZero(double a, double eps);
