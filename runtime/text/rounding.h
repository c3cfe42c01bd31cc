#pragma once
// Rounding of reals (banker's and half away from zero), precision cuts and
// the special reals: NaN, infinities and error codes carried in a NaN.
#include <cstdint>

#include "runtime/base/export.h"

ZOL_API double ZOL_Round(double x);
ZOL_API double ZOL_RoundTo(int digits, double x);
ZOL_API double ZOL_SimpleRound(double x);
ZOL_API double ZOL_SimpleRoundTo(int digits, double x);
// x rounded to digits (0 to 15) decimals; x itself when it has no fraction, for any other
// digits count, and for 0, NaN and the infinities.
ZOL_API double ZOL_SetRealPrecision(int digits, double x);
ZOL_API bool ZOL_IsNan(double x);
ZOL_API bool ZOL_IsInf(double x);
ZOL_API double ZOL_CVErr(uint64_t code);
ZOL_API uint64_t ZOL_CVErrGet(double x);
ZOL_API bool IsZero(double a, double eps);
