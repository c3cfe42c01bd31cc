#pragma once
// Helpers shared by the date units; not part of the C API.
#include <cmath>
#include <cstdint>

#include "runtime/text/DateUtils.h"

namespace dateutil {

constexpr int64_t kMSecsPerDay = 86400000;
constexpr int32_t kDateDelta = 693594;  // days from 0001-01-01 (day 1) to 1899-12-30
constexpr int32_t kUnixDelta = 25569;   // 1970-01-01
constexpr double kHalfMSec = 1.0 / 172800000.0;
constexpr double kMaxDateTime = 2958465.99999999;
constexpr double kMinDateTime = -693594.0;

// Round half to even (the default IEEE mode).
inline double RoundEven(double x) { return std::nearbyint(x); }

// trunc() to int64 without undefined behaviour: NaN gives 0, out of range saturates.
inline int64_t Trunc64(double x) {
  if (!(x == x)) return 0;
  if (x >= 9.2233720368547748e18) return INT64_MAX;
  if (x <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(x);
}

inline bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
inline int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

inline void CivilFromDays(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}

// Millisecond count of a value: round(v * ms per day), half to even.
inline int64_t MSecsOf(TDateTime v) { return Trunc64(RoundEven(v * 86400000.0)); }

// Linear signed milliseconds from 1899-12-30 00:00. A negative value's day is
// its integral part toward zero and its time the absolute fraction, so -1.25
// (1899-12-29 06:00) is -18 hours.
inline int64_t LinearMSecs(TDateTime v) {
  const int64_t ms = MSecsOf(v);
  const int64_t day = ms / kMSecsPerDay;
  int64_t t = ms % kMSecsPerDay;
  if (t < 0) t = -t;
  return day * kMSecsPerDay + t;
}

inline TDateTime FromLinearMSecs(int64_t lin) {
  int64_t day = lin / kMSecsPerDay;
  int64_t t = lin % kMSecsPerDay;
  if (t < 0) {
    t += kMSecsPerDay;
    --day;
  }
  const double base = static_cast<double>(day) * 86400000.0;
  if (day >= 0) return (base + static_cast<double>(t)) / 86400000.0;
  return (base - static_cast<double>(t)) / 86400000.0;
}

inline int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

inline int64_t SatMul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? INT64_MIN : INT64_MAX;
  return r;
}

// Day of a millisecond count: its integral part toward zero.
inline int64_t DayOfMSecs(int64_t ms) { return ms / kMSecsPerDay; }

}  // namespace dateutil
