// Date arithmetic and calendar queries over day-number doubles.
#include <cmath>

#include "runtime/text/DateUtils.h"
#include "runtime/text/DateUtils_calc.h"
#include "runtime/text/DateUtils_internal.h"

using namespace dateutil;

namespace {

// Indexed by Vq_DayOfWeek minus 1, where Sunday comes first. The result counts from Monday = 1 to
// Sunday = 7, the numbering the week arithmetic below relies on.
const uint16_t CDayMap[7] = {7, 1, 2, 3, 4, 5, 6};

struct Fields {
  uint16_t y, m, d, h, n, s, ms;
};

// Reads date and time in one decode, so the fields agree with each other when a value just short
// of midnight rounds into the next day.
Fields DecodeAll(TDateTime v) {
  Fields f;
  Vq_DecodeDateTime(v, &f.y, &f.m, &f.d, &f.h, &f.n, &f.s, &f.ms);
  return f;
}

bool IsLeapYear(uint16_t y) { return IsLeap(y); }

// Whole days of a difference, bounded so that hostile values (inf, 1e300)
// cannot overflow the small sums done with them.
int64_t DayCount(double x) {
  const int64_t d = Trunc64(x);
  constexpr int64_t kLimit = int64_t(1) << 40;
  return d > kLimit ? kLimit : (d < -kLimit ? -kLimit : d);
}

// The day number of the date a value decodes to (0 below the calendar). Not
// trunc(v): within half a millisecond before midnight a value decodes as the
// next day, and before 1899-12-30 a time of day lowers the value.
int64_t CalendarDay(TDateTime v) {
  uint16_t y, m, d;
  Vq_DecodeDate(v, &y, &m, &d);
  return static_cast<int64_t>(Vq_EncodeDate(y, m, d));
}

// ISO week decoding, one level of look-back into the previous year.
void DecodeWeek(TDateTime v, uint16_t* year, uint16_t* week, int depth) {
  uint16_t y, m, d;
  Vq_DecodeDate(v, &y, &m, &d);
  const TDateTime s = Vq_EncodeDate(y, 1, 1);
  // Day of the year, counted from 1, taken from re-encoded whole dates so that the time of day
  // cannot disturb it.
  const int64_t doy = static_cast<int64_t>(Vq_EncodeDate(y, m, d)) - static_cast<int64_t>(s) + 1;
  const int j = Vq_DayOfTheWeek(s);
  // Position counted from the Monday of week 1, so 1..7 is week 1. A year starting Monday to
  // Thursday has January 1 inside week 1; one starting Friday to Sunday begins week 1 on the next
  // Monday. For 2021-01-01, a Friday, this is 1 + 5 - 8 = -2, so the day belongs to the previous
  // year.
  const int64_t c = (j >= 5) ? doy + j - 8 : doy + j - 1;
  if (c <= 0) {
    // The retry uses December 31 of the previous year, which lies far beyond that year's first
    // week, so one step is enough. For 2021-01-01 it lands on 2020-12-31: 366 + 3 - 1 = 368,
    // giving week 53 of 2020. The depth argument bounds the recursion.
    if (depth == 0) {
      DecodeWeek(s - 1, year, week, 1);
    } else {
      *year = y;
      *week = 0;
    }
    return;
  }
  int64_t w = (c + 6) / 7;
  *year = y;
  if (w > 52) {
    const bool leap = IsLeapYear(y);
    // A 53rd week is real when January 1 is a Thursday, or a Wednesday in a leap year. The other
    // weekdays that can reach this point are listed here, and their last days belong to week 1 of
    // the next year. 2018 began on a Monday, so 2018-12-31 counts as 53 at first and becomes week
    // 1 of 2019.
    const bool no53 = leap ? (j == 1 || j == 2 || j == 7) : (j == 1 || j == 2 || j == 3);
    if (no53) {
      *year = static_cast<uint16_t>(y + 1);
      w = 1;
    }
  }
  *week = static_cast<uint16_t>(w);
}

// The same rule as DecodeWeek applied to months: a week belongs to the month that holds its
// Thursday, so the year and month returned may differ from those of the date itself.
void DecodeMonthWeek(TDateTime v, uint16_t* year, uint16_t* month, uint16_t* week, int depth) {
  uint16_t y, m, d;
  Vq_DecodeDate(v, &y, &m, &d);
  const TDateTime s = Vq_EncodeDate(y, m, 1);
  const int j = Vq_DayOfTheWeek(s);
  const int64_t c = (j >= 5) ? d + j - 8 : d + j - 1;
  if (c <= 0) {
    if (depth == 0) {
      // Days before the month's first Monday-based week take the week number of the last day of
      // the previous month.
      DecodeMonthWeek(s - 1, year, month, week, 1);
    } else {
      *year = y;
      *month = m;
      *week = 0;
    }
    return;
  }
  int64_t w = (c + 6) / 7;
  const uint16_t last = Vq_DaysInAMonth(y, m);
  const int k = Vq_DayOfTheWeek(Vq_EncodeDate(y, m, last));
  // When the month ends on Monday, Tuesday or Wednesday, its last k days form a week whose
  // Thursday is in the next month. December 2019 ends on a Tuesday, so k is 2: the 30th and 31st
  // become week 1 of January 2020, while the 29th stays in December.
  if (k >= 1 && k <= 3 && last - d < k) {
    w = 1;
    if (m == 12) {
      m = 1;
      ++y;
    } else {
      ++m;
    }
  }
  *year = y;
  *month = m;
  *week = static_cast<uint16_t>(w);
}

// The moment of a value on a linear day scale: before 1899-12-30 the fraction
// is the time forward from the day's start, so -1.25 is -0.75. Identity for
// values >= 0, which keeps every difference of such values as it was.
inline double Moment(TDateTime v) { return v >= 0 ? v : 2 * std::trunc(v) - v; }

// The marker 32767 lies above each field's valid range, so it cannot be mistaken for a real year,
// month, day or time part.
inline uint16_t Keep(uint16_t arg, uint16_t own) { return arg == RecodeLeaveFieldAsIs ? own : arg; }

// The last millisecond of a day, composed by the model's sign rule: before
// 1899-12-30 the fraction counts forward from the day's start too.
TDateTime EndOf(TDateTime day) { return Vq_ComposeDateTime(day, EndOfDay); }

}  // namespace

// --- Parts of a value ----------------------------------------------------------
TDateTime Vq_DateOf(TDateTime v) { return std::trunc(v); }
// Truncation toward zero is right on both sides of day 0: -1.25 is 06:00 on day -1, and its day
// starts at -1, not at -2.
TDateTime Vq_StartOfTheDay(TDateTime v) { return std::trunc(v); }
// The result keeps the sign of the value, so -1.25 gives -0.25. Code that needs a length of time
// must take the absolute value, as Vq_TimeToMilliSeconds does.
TDateTime Vq_TimeOf(TDateTime v) { return v >= 0 ? v - std::floor(v) : v - std::ceil(v); }

uint16_t Vq_YearOf(TDateTime v) { return DecodeAll(v).y; }
uint16_t Vq_MonthOf(TDateTime v) { return DecodeAll(v).m; }
uint16_t Vq_MonthOfTheYear(TDateTime v) { return Vq_MonthOf(v); }
uint16_t Vq_DayOf(TDateTime v) { return DecodeAll(v).d; }
uint16_t Vq_DayOfTheMonth(TDateTime v) { return Vq_DayOf(v); }
uint16_t Vq_HourOf(TDateTime v) { return DecodeAll(v).h; }
uint16_t Vq_HourOfTheDay(TDateTime v) { return Vq_HourOf(v); }
uint16_t Vq_MinuteOf(TDateTime v) { return DecodeAll(v).n; }
uint16_t Vq_MinuteOfTheHour(TDateTime v) { return Vq_MinuteOf(v); }
uint16_t Vq_SecondOf(TDateTime v) { return DecodeAll(v).s; }
uint16_t Vq_SecondOfTheMinute(TDateTime v) { return Vq_SecondOf(v); }
uint16_t Vq_MilliSecondOf(TDateTime v) { return DecodeAll(v).ms; }
uint16_t Vq_MilliSecondOfTheSecond(TDateTime v) { return Vq_MilliSecondOf(v); }

uint16_t Vq_DayOfTheWeek(TDateTime v) { return CDayMap[Vq_DayOfWeek(v) - 1]; }

uint16_t Vq_DayOfTheYear(TDateTime v) {
  // Uses the decoded calendar day rather than the truncated value, so the day matches the year
  // that Vq_StartOfTheYear picks near midnight. For 2000-03-01 the result is 31 + 29 + 1 = 61.
  return static_cast<uint16_t>(CalendarDay(v) - DayCount(Vq_StartOfTheYear(v)) + 1);
}

uint16_t Vq_WeekOfTheYear(TDateTime v) {
  uint16_t y, w, d;
  Vq_DecodeDateWeek(v, &y, &w, &d);
  return w;
}
uint16_t Vq_WeekOf(TDateTime v) { return Vq_WeekOfTheYear(v); }

// The year handed back is the one that owns the week, not always the calendar year: 2021-01-01
// returns week 53 with year 2020. A null year pointer is allowed.
uint16_t Vq_WeekOfTheYear2(uint16_t* year, TDateTime v) {
  uint16_t y, w, d;
  Vq_DecodeDateWeek(v, &y, &w, &d);
  if (year) *year = y;
  return w;
}

uint16_t Vq_WeekOfTheMonth(TDateTime v) {
  uint16_t y, m, w, d;
  Vq_DecodeDateMonthWeek(v, &y, &m, &w, &d);
  return w;
}

uint16_t Vq_WeekOfTheMonth2(uint16_t* year, uint16_t* month, TDateTime v) {
  uint16_t y, m, w, d;
  Vq_DecodeDateMonthWeek(v, &y, &m, &w, &d);
  if (year) *year = y;
  if (month) *month = m;
  return w;
}

// Days 1..7 hold the first occurrence of each weekday, 8..14 the second and so on, so day 15 gives
// 14 / 7 + 1 = 3.
uint16_t Vq_NthDayOfWeek(TDateTime v) { return static_cast<uint16_t>((Vq_DayOf(v) - 1) / 7 + 1); }

bool Vq_IsPM(TDateTime v) { return Vq_HourOf(v) >= 12; }
bool Vq_IsAM(TDateTime v) { return Vq_HourOf(v) < 12; }
bool Vq_IsInLeapYear(TDateTime v) { return IsLeapYear(Vq_YearOf(v)); }
uint16_t Vq_DaysInYear(TDateTime v) { return Vq_DaysInAYear(Vq_YearOf(v)); }
uint16_t Vq_DaysInMonth(TDateTime v) {
  uint16_t y, m, d;
  Vq_DecodeDate(v, &y, &m, &d);
  return Vq_DaysInAMonth(y, m);
}
// Takes the calendar year of the value, not the year that owns its week: 2018-12-31 reports the
// length of 2018 although its week is week 1 of 2019.
uint16_t Vq_WeeksInYear(TDateTime v) { return Vq_WeeksInAYear(Vq_YearOf(v)); }
bool Vq_IsToday(TDateTime v) { return Vq_IsSameDay(v, Vq_Date()); }

// --- Ranks -------------------------------------------------------------------
namespace {
// The fields are widened to 32 bits so the rank formulas below run in unsigned 32-bit arithmetic.
struct Clock {
  uint32_t h, n, s, ms;
};

Clock ClockOf(TDateTime v) {
  uint16_t h, n, s, ms;
  Vq_DecodeTime(v, &h, &n, &s, &ms);
  return {h, n, s, ms};
}

// Ranks within a period that began `days` whole days before the value's day.
uint32_t HourIn(uint32_t days, const Clock& c) { return c.h + days * 24u; }
uint32_t MinuteIn(uint32_t days, const Clock& c) { return HourIn(days, c) * 60u + c.n; }
uint32_t SecondIn(uint32_t days, const Clock& c) { return MinuteIn(days, c) * 60u + c.s; }
// Fits 32 unsigned bits for periods up to a month: 31 days are 2678400000 ms, more than a signed
// 32-bit value can hold. A year does not fit, so Vq_MilliSecondOfTheYear does its last step in 64
// bits.
uint32_t MilliSecondIn(uint32_t days, const Clock& c) { return SecondIn(days, c) * 1000u + c.ms; }

// Whole days since Monday, so Monday itself gives 0. The month and year versions likewise turn a
// rank counted from 1 into a count of elapsed days.
uint32_t DaysIntoWeek(TDateTime v) { return Vq_DayOfTheWeek(v) - 1u; }
uint32_t DaysIntoMonth(TDateTime v) { return Vq_DayOf(v) - 1u; }
uint32_t DaysIntoYear(TDateTime v) { return Vq_DayOfTheYear(v) - 1u; }
}  // namespace

uint32_t Vq_MinuteOfTheDay(TDateTime v) { return MinuteIn(0, ClockOf(v)); }
uint32_t Vq_SecondOfTheDay(TDateTime v) { return SecondIn(0, ClockOf(v)); }
uint32_t Vq_MilliSecondOfTheDay(TDateTime v) { return MilliSecondIn(0, ClockOf(v)); }
uint32_t Vq_SecondOfTheHour(TDateTime v) {
  const Clock c = ClockOf(v);
  return c.n * 60u + c.s;
}
uint32_t Vq_MilliSecondOfTheHour(TDateTime v) {
  const Clock c = ClockOf(v);
  return (c.n * 60u + c.s) * 1000u + c.ms;
}
uint32_t Vq_MilliSecondOfTheMinute(TDateTime v) {
  const Clock c = ClockOf(v);
  return c.s * 1000u + c.ms;
}

uint32_t Vq_HourOfTheWeek(TDateTime v) { return HourIn(DaysIntoWeek(v), ClockOf(v)); }
uint32_t Vq_MinuteOfTheWeek(TDateTime v) { return MinuteIn(DaysIntoWeek(v), ClockOf(v)); }
uint32_t Vq_SecondOfTheWeek(TDateTime v) { return SecondIn(DaysIntoWeek(v), ClockOf(v)); }
uint32_t Vq_MilliSecondOfTheWeek(TDateTime v) { return MilliSecondIn(DaysIntoWeek(v), ClockOf(v)); }
uint32_t Vq_HourOfTheMonth(TDateTime v) { return HourIn(DaysIntoMonth(v), ClockOf(v)); }
uint32_t Vq_MinuteOfTheMonth(TDateTime v) { return MinuteIn(DaysIntoMonth(v), ClockOf(v)); }
uint32_t Vq_SecondOfTheMonth(TDateTime v) { return SecondIn(DaysIntoMonth(v), ClockOf(v)); }
uint32_t Vq_MilliSecondOfTheMonth(TDateTime v) { return MilliSecondIn(DaysIntoMonth(v), ClockOf(v)); }
uint32_t Vq_HourOfTheYear(TDateTime v) { return HourIn(DaysIntoYear(v), ClockOf(v)); }
uint32_t Vq_MinuteOfTheYear(TDateTime v) { return MinuteIn(DaysIntoYear(v), ClockOf(v)); }
uint32_t Vq_SecondOfTheYear(TDateTime v) { return SecondIn(DaysIntoYear(v), ClockOf(v)); }
int64_t Vq_MilliSecondOfTheYear(TDateTime v) {
  const Clock c = ClockOf(v);
  // Seconds in a year stay below 31622400 and fit 32 bits. The widening has to come before the
  // multiplication by 1000, or the product would wrap.
  return static_cast<int64_t>(SecondIn(DaysIntoYear(v), c)) * 1000 + c.ms;
}

// --- Validity and lengths --------------------------------------------------------
bool Vq_IsValidDate(uint16_t y, uint16_t m, uint16_t d) {
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= Vq_DaysInAMonth(y, m);
}

bool Vq_IsValidTime(uint16_t h, uint16_t n, uint16_t s, uint16_t ms) {
  // Hour 24 is accepted when the remaining fields are zero, so a day's end can be written as
  // 24:00:00.000; 24:00:00.001 is rejected.
  if (h == 24 && n == 0 && s == 0 && ms == 0) return true;
  return h < 24 && n < 60 && s < 60 && ms <= 999;
}

bool Vq_IsValidDateTime(uint16_t y, uint16_t m, uint16_t d, uint16_t h, uint16_t n, uint16_t s, uint16_t ms) {
  return Vq_IsValidDate(y, m, d) && Vq_IsValidTime(h, n, s, ms);
}

bool Vq_IsValidDateDay(uint16_t y, uint16_t dayOfYear) {
  return y >= 1 && y <= 9999 && dayOfYear >= 1 && dayOfYear <= Vq_DaysInAYear(y);
}

// Week 53 passes just for years that have one, because the upper bound comes from Vq_WeeksInAYear.
bool Vq_IsValidDateWeek(uint16_t y, uint16_t week, uint16_t dow) {
  return y >= 1 && y <= 9999 && week >= 1 && week <= Vq_WeeksInAYear(y) && dow >= 1 && dow <= 7;
}

bool Vq_IsValidDateMonthWeek(uint16_t y, uint16_t m, uint16_t weekOfMonth, uint16_t dow) {
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && weekOfMonth >= 1 && weekOfMonth <= 5 && dow >= 1 && dow <= 7;
}

uint16_t Vq_DaysInAMonth(uint16_t y, uint16_t m) {
  // This check keeps the table index in bounds. The length 0 for an impossible month admits no day
  // number from 1 up.
  if (m < 1 || m > 12) return 0;
  return MonthDays[IsLeapYear(y)][m - 1];
}

uint16_t Vq_DaysInAYear(uint16_t y) { return IsLeapYear(y) ? 366 : 365; }

uint16_t Vq_WeeksInAYear(uint16_t y) {
  // Weekday of January 1 without the 1..9999 limit of the encoder.
  const int64_t day = DaysFromCivil(y, 1, 1) + kUnixDelta;
  // The remainder in C++ takes the sign of the dividend, so 7 is added and the remainder taken
  // again to keep the index within 0..6 for early years.
  const int j = CDayMap[((day + kDateDelta) % 7 + 7) % 7];
  // The Thursday rule again: 2020 is a leap year that began on a Wednesday, so it has 53 weeks,
  // while 2019 began on a Tuesday and has 52.
  return (j == 4 || (j == 3 && IsLeapYear(y))) ? 53 : 52;
}

// --- Start and end of periods --------------------------------------------------
TDateTime Vq_StartOfTheYear(TDateTime v) { return Vq_EncodeDate(Vq_YearOf(v), 1, 1); }
TDateTime Vq_EndOfTheYear(TDateTime v) { return EndOf(Vq_EncodeDate(Vq_YearOf(v), 12, 31)); }
TDateTime Vq_StartOfAYear(uint16_t y) { return Vq_EncodeDate(y, 1, 1); }
TDateTime Vq_EndOfAYear(uint16_t y) { return EndOf(Vq_EncodeDate(y, 12, 31)); }

// Goes through the decoder rather than truncation, so a value that rounds into the first day of
// the next month gets that month's start.
TDateTime Vq_StartOfTheMonth(TDateTime v) {
  uint16_t y, m, d;
  Vq_DecodeDate(v, &y, &m, &d);
  return Vq_EncodeDate(y, m, 1);
}
TDateTime Vq_EndOfTheMonth(TDateTime v) {
  uint16_t y, m, d;
  Vq_DecodeDate(v, &y, &m, &d);
  return EndOf(Vq_EncodeDate(y, m, Vq_DaysInAMonth(y, m)));
}
TDateTime Vq_StartOfAMonth(uint16_t y, uint16_t m) { return Vq_EncodeDate(y, m, 1); }
TDateTime Vq_EndOfAMonth(uint16_t y, uint16_t m) { return EndOf(Vq_EncodeDate(y, m, Vq_DaysInAMonth(y, m))); }

// Steps back to Monday: a Thursday has weekday 4, so 3 days are subtracted. The time of day is
// dropped by CalendarDay.
TDateTime Vq_StartOfTheWeek(TDateTime v) { return static_cast<double>(CalendarDay(v)) - (Vq_DayOfTheWeek(v) - 1); }
TDateTime Vq_EndOfTheWeek(TDateTime v) { return EndOf(Vq_StartOfTheWeek(v) + 6); }
TDateTime Vq_StartOfAWeek(uint16_t y, uint16_t week, uint16_t dow) { return Vq_EncodeDateWeek(y, week, dow); }
TDateTime Vq_EndOfAWeek(uint16_t y, uint16_t week, uint16_t dow) { return EndOf(Vq_EncodeDateWeek(y, week, dow)); }
TDateTime Vq_StartOfYDay(uint16_t y, uint16_t dayOfYear) { return Vq_EncodeDateDay(y, dayOfYear); }
TDateTime Vq_EndOfYDay(uint16_t y, uint16_t dayOfYear) { return EndOf(Vq_EncodeDateDay(y, dayOfYear)); }
// The day is added to the month's start without a range check, so day 32 of January lands on
// February 1. Vq_EndOfADay passes its day to the encoder instead.
TDateTime Vq_StartOfADay(uint16_t y, uint16_t m, uint16_t d) { return Vq_StartOfAMonth(y, m) + d - 1; }
TDateTime Vq_EndOfADay(uint16_t y, uint16_t m, uint16_t d) { return EndOf(Vq_EncodeDate(y, m, d)); }
TDateTime Vq_EndOfTheDay(TDateTime v) { return EndOf(std::trunc(v)); }

// --- Other calendar coordinates -----------------------------------------------
bool Vq_TryEncodeDateTime(uint16_t y, uint16_t m, uint16_t d, uint16_t h, uint16_t n, uint16_t s, uint16_t ms,
                          TDateTime* out) {
  TDateTime date, time;
  if (!Vq_TryEncodeDate(y, m, d, &date)) return false;
  // The date is stored before the time is checked. If the time is then rejected, the caller gets
  // false with the bare date already in out, so out must not be read as a result without testing
  // the return value.
  if (out) *out = date;
  if (!Vq_TryEncodeTime(h, n, s, ms, &time)) return false;
  if (out) *out = Vq_ComposeDateTime(date, time);
  return true;
}

bool Vq_TryEncodeDateDay(uint16_t y, uint16_t dayOfYear, TDateTime* out) {
  if (!Vq_IsValidDateDay(y, dayOfYear)) return false;
  // The day of the year counts from 1, hence the minus 1: day 60 of 2023 is January 1 plus 59
  // days, March 1.
  if (out) *out = Vq_StartOfAYear(y) + dayOfYear - 1;
  return true;
}

// A rejected input gives 0.0, which is also the valid date 1899-12-30. Callers that must tell the
// two apart need the Try form; the other Encode wrappers below behave the same way.
TDateTime Vq_EncodeDateDay(uint16_t y, uint16_t dayOfYear) {
  TDateTime r = 0.0;
  Vq_TryEncodeDateDay(y, dayOfYear, &r);
  return r;
}

void Vq_DecodeDateDay(TDateTime v, uint16_t* y, uint16_t* dayOfYear) {
  if (y) *y = Vq_YearOf(v);
  if (dayOfYear) *dayOfYear = Vq_DayOfTheYear(v);
}

bool Vq_TryEncodeDateWeek(uint16_t y, uint16_t week, TDateTime* out, uint16_t dow) {
  if (!Vq_IsValidDateWeek(y, week, dow)) return false;
  const TDateTime s = Vq_EncodeDate(y, 1, 1);
  const int j = Vq_DayOfTheWeek(s);
  // The inverse of DecodeWeek. Subtracting j moves to the Sunday before the week of January 1, and
  // dow and whole weeks are added from there. If January 1 falls on Friday to Sunday, week 1 is
  // one week later. For week 1, Monday, of 2021: s + 1 - 5 + 7 = s + 3, January 4.
  double r = s + dow + (week - 1) * 7 - j;
  if (j >= 5) r += 7;
  if (out) *out = r;
  return true;
}

TDateTime Vq_EncodeDateWeek(uint16_t y, uint16_t week, uint16_t dow) {
  TDateTime r = 0.0;
  Vq_TryEncodeDateWeek(y, week, &r, dow);
  return r;
}

void Vq_DecodeDateWeek(TDateTime v, uint16_t* y, uint16_t* week, uint16_t* dow) {
  uint16_t yy = 0, ww = 0;
  DecodeWeek(v, &yy, &ww, 0);
  if (y) *y = yy;
  if (week) *week = ww;
  if (dow) *dow = Vq_DayOfTheWeek(v);
}

bool Vq_TryEncodeDateMonthWeek(uint16_t y, uint16_t m, uint16_t week, uint16_t dow, TDateTime* out) {
  if (!Vq_IsValidDateMonthWeek(y, m, week, dow)) return false;
  const TDateTime s = Vq_EncodeDate(y, m, 1);
  const int j = Vq_DayOfTheWeek(s);
  // The same placement as in Vq_TryEncodeDateWeek, measured from the first of the month. June 2024
  // begins on a Saturday (6), so Monday of week 1 is s + 1 - 6 + 7 = s + 2, June 3.
  double r = s + dow + (week - 1) * 7 - j;
  if (j >= 5) r += 7;
  if (out) *out = r;
  return true;
}

TDateTime Vq_EncodeDateMonthWeek(uint16_t y, uint16_t m, uint16_t week, uint16_t dow) {
  TDateTime r = 0.0;
  Vq_TryEncodeDateMonthWeek(y, m, week, dow, &r);
  return r;
}

void Vq_DecodeDateMonthWeek(TDateTime v, uint16_t* y, uint16_t* m, uint16_t* week, uint16_t* dow) {
  uint16_t yy = 0, mm = 0, ww = 0;
  DecodeMonthWeek(v, &yy, &mm, &ww, 0);
  if (y) *y = yy;
  if (m) *m = mm;
  if (week) *week = ww;
  if (dow) *dow = Vq_DayOfTheWeek(v);
}

bool Vq_TryEncodeDayOfWeekInMonth(uint16_t y, uint16_t m, uint16_t nth, uint16_t dow, TDateTime* out) {
  TDateTime first;
  if (dow < 1 || dow > 7 || !Vq_TryEncodeDate(y, m, 1, &first)) return false;
  const int j = Vq_DayOfTheWeek(first);
  // The first occurrence falls in the month's first seven days; the second form is for weekdays
  // earlier in the week than the first of the month. With a month starting on Thursday (4), the
  // second Tuesday (2) is 7 + 8 + 2 - 4 = 13. An nth of 0 gives a day below 1 and is rejected by
  // the range check.
  const int64_t day = (j <= dow) ? (nth - 1) * 7LL + 1 + dow - j : (nth - 1) * 7LL + 8 + dow - j;
  // Not cut to 16 bits: a huge occurrence count must not wrap onto a real day.
  if (day < 1 || day > 31) return false;
  // The encoder has the last word on days 29 to 31, which may not exist in this month, such as a
  // fifth Monday.
  return Vq_TryEncodeDate(y, m, static_cast<uint16_t>(day), out);
}

TDateTime Vq_EncodeDayOfWeekInMonth(uint16_t y, uint16_t m, uint16_t nth, uint16_t dow) {
  TDateTime r = 0.0;
  Vq_TryEncodeDayOfWeekInMonth(y, m, nth, dow, &r);
  return r;
}

void Vq_DecodeDayOfWeekInMonth(TDateTime v, uint16_t* y, uint16_t* m, uint16_t* nth, uint16_t* dow) {
  uint16_t yy, mm, dd;
  Vq_DecodeDate(v, &yy, &mm, &dd);
  if (y) *y = yy;
  if (m) *m = mm;
  if (nth) *nth = static_cast<uint16_t>((dd - 1) / 7 + 1);
  if (dow) *dow = Vq_DayOfTheWeek(v);
}

bool Vq_TryRecodeDateTime(TDateTime v, uint16_t y, uint16_t m, uint16_t d, uint16_t h, uint16_t n, uint16_t s,
                          uint16_t ms, TDateTime* out) {
  // Kept fields come from the decoded value and are combined with the new ones before encoding.
  // The day is not shortened to fit: setting month 2 on January 31 asks for February 31.
  // Vq_IncMonth is the function that shortens it.
  const Fields f = DecodeAll(v);
  return Vq_TryEncodeDateTime(Keep(y, f.y), Keep(m, f.m), Keep(d, f.d), Keep(h, f.h), Keep(n, f.n), Keep(s, f.s),
                              Keep(ms, f.ms), out);
}

TDateTime Vq_RecodeDateTime(TDateTime v, uint16_t y, uint16_t m, uint16_t d, uint16_t h, uint16_t n, uint16_t s,
                            uint16_t ms) {
  TDateTime r = 0.0;
  // The result must be tested, because Vq_TryEncodeDateTime may already have stored the bare date
  // in r when the time part is rejected.
  if (!Vq_TryRecodeDateTime(v, y, m, d, h, n, s, ms, &r)) return 0.0;
  return r;
}

static constexpr uint16_t K = RecodeLeaveFieldAsIs;
TDateTime Vq_RecodeYear(TDateTime v, uint16_t y) { return Vq_RecodeDateTime(v, y, K, K, K, K, K, K); }
TDateTime Vq_RecodeMonth(TDateTime v, uint16_t m) { return Vq_RecodeDateTime(v, K, m, K, K, K, K, K); }
TDateTime Vq_RecodeDay(TDateTime v, uint16_t d) { return Vq_RecodeDateTime(v, K, K, d, K, K, K, K); }
TDateTime Vq_RecodeHour(TDateTime v, uint16_t h) { return Vq_RecodeDateTime(v, K, K, K, h, K, K, K); }
TDateTime Vq_RecodeMinute(TDateTime v, uint16_t n) { return Vq_RecodeDateTime(v, K, K, K, K, n, K, K); }
TDateTime Vq_RecodeSecond(TDateTime v, uint16_t s) { return Vq_RecodeDateTime(v, K, K, K, K, K, s, K); }
TDateTime Vq_RecodeMilliSecond(TDateTime v, uint16_t ms) { return Vq_RecodeDateTime(v, K, K, K, K, K, K, ms); }
TDateTime Vq_RecodeDate(TDateTime v, uint16_t y, uint16_t m, uint16_t d) {
  return Vq_RecodeDateTime(v, y, m, d, K, K, K, K);
}
TDateTime Vq_RecodeTime(TDateTime v, uint16_t h, uint16_t n, uint16_t s, uint16_t ms) {
  return Vq_RecodeDateTime(v, K, K, K, h, n, s, ms);
}

// --- Differences and spans -----------------------------------------------------
int64_t Vq_MilliSecondsBetween(TDateTime a, TDateTime b) {
  // Moment puts both values on one linear scale, so differences across 1899-12-30 come out right.
  // Rounding to whole milliseconds absorbs floating-point error; without it an exact hour could
  // come out as 3599999 ms and count as no hour in the functions below.
  return Trunc64(RoundEven(std::fabs(Moment(a) - Moment(b)) * 86400000.0));
}
int64_t Vq_SecondsBetween(TDateTime a, TDateTime b) { return Vq_MilliSecondsBetween(a, b) / 1000; }
int64_t Vq_MinutesBetween(TDateTime a, TDateTime b) { return Vq_MilliSecondsBetween(a, b) / 60000; }
int64_t Vq_HoursBetween(TDateTime a, TDateTime b) { return Vq_MilliSecondsBetween(a, b) / 3600000; }

// Day and week counts taken from a 64-bit millisecond count can exceed 32 bits, so they stop at
// the limits instead of wrapping.
static int32_t Clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int32_t Vq_DaysBetween(TDateTime a, TDateTime b) { return Clamp32(Vq_MilliSecondsBetween(a, b) / kMSecsPerDay); }
int32_t Vq_WeeksBetween(TDateTime a, TDateTime b) { return Clamp32(Vq_MilliSecondsBetween(a, b) / 604800000); }
int32_t Vq_MonthsBetween(TDateTime a, TDateTime b) {
  // Divides by an average month of 30.4375 days and drops the remainder; the calendar is not
  // consulted. February 1 to March 1 of a common year is 28 days and gives 0, while 31 days give
  // 1.
  return Clamp32(Trunc64(static_cast<double>(Vq_MilliSecondsBetween(a, b)) / RoundEven(2629800000.0)));
}
int32_t Vq_YearsBetween(TDateTime a, TDateTime b) {
  // An average year of 365.25 days: 2021-01-01 to 2022-01-01 is 365 days and counts as 0 years.
  return Clamp32(Trunc64(static_cast<double>(Vq_MilliSecondsBetween(a, b)) / RoundEven(31557600000.0)));
}

// The order of a and b does not matter here or in the functions below, so a later moment qualifies
// as well as a past one. Partial units are dropped first: 8 days and 23 hours is still within 8
// days.
bool Vq_WithinPastYears(TDateTime a, TDateTime b, int32_t n) { return Vq_YearsBetween(a, b) <= n; }
bool Vq_WithinPastMonths(TDateTime a, TDateTime b, int32_t n) { return Vq_MonthsBetween(a, b) <= n; }
bool Vq_WithinPastWeeks(TDateTime a, TDateTime b, int32_t n) { return Vq_WeeksBetween(a, b) <= n; }
bool Vq_WithinPastDays(TDateTime a, TDateTime b, int32_t n) { return Vq_DaysBetween(a, b) <= n; }
bool Vq_WithinPastHours(TDateTime a, TDateTime b, int64_t n) { return Vq_HoursBetween(a, b) <= n; }
bool Vq_WithinPastMinutes(TDateTime a, TDateTime b, int64_t n) { return Vq_MinutesBetween(a, b) <= n; }
bool Vq_WithinPastSeconds(TDateTime a, TDateTime b, int64_t n) { return Vq_SecondsBetween(a, b) <= n; }
bool Vq_WithinPastMilliSeconds(TDateTime a, TDateTime b, int64_t n) { return Vq_MilliSecondsBetween(a, b) <= n; }

double SpanOfNowAndThen(TDateTime a, TDateTime b) { return std::fabs(Moment(a) - Moment(b)); }
// Spans keep the fraction, unlike the Between functions, and are not rounded to milliseconds.
// Month and year spans use the same average lengths.
double Vq_DaySpan(TDateTime a, TDateTime b) { return std::fabs(Moment(a) - Moment(b)); }
double Vq_YearSpan(TDateTime a, TDateTime b) { return Vq_DaySpan(a, b) / 365.25; }
double Vq_MonthSpan(TDateTime a, TDateTime b) { return Vq_DaySpan(a, b) / 30.4375; }
double Vq_WeekSpan(TDateTime a, TDateTime b) { return Vq_DaySpan(a, b) / 7; }
double Vq_HourSpan(TDateTime a, TDateTime b) { return Vq_DaySpan(a, b) * 24; }
double Vq_MinuteSpan(TDateTime a, TDateTime b) { return Vq_DaySpan(a, b) * 1440; }
double Vq_SecondSpan(TDateTime a, TDateTime b) { return Vq_DaySpan(a, b) * 86400; }
double Vq_MilliSecondSpan(TDateTime a, TDateTime b) { return Vq_DaySpan(a, b) * 86400000; }

int64_t Vq_DateTimeToMilliseconds(TDateTime v) { return TimeStampToMSecs(UnpackTimeStamp(Vq_DateTimeToTimeStamp2(v))); }

int32_t Vq_TimeToMilliSeconds(TDateTime v) {
  // The absolute value undoes the negative fraction of dates before 1899-12-30. Rounding may give
  // 86400000 for a time less than half a millisecond before midnight, so the result can equal a
  // full day.
  return static_cast<int32_t>(Trunc64(RoundEven(std::fabs(Vq_TimeOf(v)) * 86400000.0)));
}

// --- Increments --------------------------------------------------------------
// Linear signed millisecond count, so dates before 1899-12-30 that carry a
// time move by the right amount.
TDateTime Vq_IncMilliSecond(TDateTime v, int64_t n) { return FromLinearMSecs(SatAdd(LinearMSecs(v), n)); }
TDateTime Vq_IncSecond(TDateTime v, int64_t n) { return Vq_IncMilliSecond(v, SatMul(n, 1000)); }
TDateTime Vq_IncMinute(TDateTime v, int64_t n) { return Vq_IncMilliSecond(v, SatMul(n, 60000)); }
// The count is 64-bit, so a plain product with 3600000 could overflow; SatMul does the conversion
// before the shared millisecond path is entered.
TDateTime Vq_IncHour(TDateTime v, int64_t n) { return Vq_IncMilliSecond(v, SatMul(n, 3600000)); }
// A day is a fixed 86400000 ms here, with no time zone or daylight saving rule involved.
TDateTime Vq_IncDay(TDateTime v, int32_t n) { return Vq_IncMilliSecond(v, SatMul(n, kMSecsPerDay)); }
TDateTime Vq_IncWeek(TDateTime v, int32_t n) { return Vq_IncMilliSecond(v, SatMul(n, 7 * kMSecsPerDay)); }

void Vq_IncAMonth(uint16_t* y, uint16_t* m, uint16_t* d, int32_t n) {
  // A null pointer or a month outside 1..12 leaves the fields untouched.
  if (!y || !m || !d) return;
  if (*m < 1 || *m > 12) return;
  int64_t yy = *y + static_cast<int64_t>(n / 12);
  // Division and remainder both truncate toward zero, so mm ends up within -11..23 and one
  // correction by 12 is enough. January 2024 with n = -14 gives year 2023 and month -1, which
  // becomes November 2022.
  int32_t mm = *m + n % 12;
  if (mm < 1) {
    mm += 12;
    --yy;
  } else if (mm > 12) {
    mm -= 12;
    ++yy;
  }
  // A year the 16-bit field cannot hold would wrap back onto a real one; year 0
  // is no calendar year, so the result reads as invalid.
  *y = (yy < 0 || yy > 65535) ? 0 : static_cast<uint16_t>(yy);
  *m = static_cast<uint16_t>(mm);
  // The length is looked up after the new year and month are stored, so leap years count: January
  // 31 plus one month gives February 29 in 2024 and 28 in 2023.
  const uint16_t len = Vq_DaysInAMonth(*y, *m);
  if (*d > len) *d = len;
}

namespace {
// In 64 bits: a count of many years must not wrap back into the calendar.
TDateTime IncMonths(TDateTime v, int64_t n) {
  uint16_t y, m, d;
  Vq_DecodeDate(v, &y, &m, &d);
  TDateTime r = 0.0;
  if (m >= 1 && m <= 12) {
    // Months are counted on one line from year 0, with January as 0. 2023-11-30 plus 3 gives 2023
    // * 12 + 10 + 3 = 24289, which is year 2024, month 2; the day is then cut from 30 to 29.
    const int64_t total = static_cast<int64_t>(y) * 12 + (m - 1) + n;
    // Rounds down for negative totals too, so nm stays within 1..12: a total of -1 is month 12 of
    // year -1. Plain division would give year 0 and month 0.
    const int64_t ny = total >= 0 ? total / 12 : (total - 11) / 12;
    const int64_t nm = total - ny * 12 + 1;
    if (ny >= 1 && ny <= 9999) {
      const uint16_t len = MonthDays[IsLeap(ny)][nm - 1];
      r = Vq_EncodeDate(static_cast<uint16_t>(ny), static_cast<uint16_t>(nm), d > len ? len : d);
    }
  }
  // Vq_IncMonth changes the date but carries over the time of day. A target year outside 1..9999
  // skips the encoding, so the time is then joined to day 0.
  Vq_ReplaceTime(&r, v);
  return r;
}
}  // namespace

TDateTime Vq_IncMonth(TDateTime v, int32_t n) { return IncMonths(v, n); }
// Widened before multiplying, since a 32-bit count times 12 could overflow. February 29 plus one
// year becomes February 28.
TDateTime Vq_IncYear(TDateTime v, int32_t n) { return IncMonths(v, static_cast<int64_t>(n) * 12); }

// --- Comparisons ---------------------------------------------------------------
bool Vq_SameDate(TDateTime a, TDateTime b) {
  // NaN is unequal to itself, so a NaN on either side matches no date.
  if (a != a || b != b) return false;
  return std::trunc(a) == std::trunc(b);
}

bool Vq_IsSameDay(TDateTime v, TDateTime day) {
  // On the linear scale, so 1899-12-29 06:00 (-1.25) lies in day -1.
  const double d = std::trunc(day);
  const double m = Moment(v);
  return d <= m && m < d + 1;
}

bool Vq_SameTime(TDateTime a, TDateTime b) { return Vq_TimeToMilliSeconds(a) == Vq_TimeToMilliSeconds(b); }

int32_t Vq_CompareTime(TDateTime a, TDateTime b) {
  const int32_t x = Vq_TimeToMilliSeconds(a), y = Vq_TimeToMilliSeconds(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Compares at timestamp resolution, so differences too small to change the millisecond are
// ignored.
bool Vq_SameDateTime(TDateTime a, TDateTime b) { return Vq_DateTimeToTimeStamp2(a) == Vq_DateTimeToTimeStamp2(b); }

int32_t Vq_CompareDate(TDateTime a, TDateTime b) {
  if (std::trunc(a) == std::trunc(b)) return 0;
  // Once the whole parts differ, plain ordering of the doubles is right on both sides of day 0.
  // NaN reaches this line and returns 1.
  return b > a ? -1 : 1;
}

int32_t Vq_CompareDateTime(TDateTime a, TDateTime b) {
  // Values of the same day are ordered by time of day, because before 1899-12-30 a later time is a
  // smaller number: -1.5 is noon and -1.25 is 06:00 of the same day.
  if (Vq_SameDate(a, b)) return Vq_CompareTime(a, b);
  // Two values on either side of midnight have different whole parts but may share a timestamp,
  // and then they count as equal.
  if (Vq_SameDateTime(a, b)) return 0;
  return b > a ? -1 : 1;
}

// --- Julian and Unix time ----------------------------------------------------------
double Vq_DateTimeToJulianDate(TDateTime v) {
  uint16_t y16, m16, d16;
  Vq_DecodeDate(v, &y16, &m16, &d16);
  const int64_t y = y16, m = m16, d = d16;
  // This is -1 for January and February and 0 for the other months, so the year is counted from
  // March and a leap day falls at its end. It relies on integer division truncating toward zero.
  const int64_t a = (m - 14) / 12;
  const int64_t jdn =
      (1461 * (y + 4800 + a)) / 4 + (367 * (m - 2 - 12 * a)) / 12 - (3 * ((y + 4900 + a) / 100)) / 4 + d - 32075;
  // Julian days start at noon, so midnight is half a day earlier: 2000-01-01 has day number
  // 2451545 and gives 2451544.5. The absolute fraction is added because time runs forward from
  // midnight before 1899-12-30 too.
  return static_cast<double>(jdn) - 0.5 + std::fabs(v - std::trunc(v));
}

bool Vq_TryJulianDateToDateTime(TDateTime* out, double jd) {
  // Far outside years 1..9999; also keeps the integer steps below in range.
  if (!(std::fabs(jd) < 1e10)) return false;
  // The offset selects the calendar day after the noon at which this Julian day began; the 12
  // hours taken off below bring it back. For 2451544.5 this yields 2000-01-01, then 1999-12-31
  // 12:00, and the half day of fraction leads to 2000-01-01 00:00.
  int64_t L = static_cast<int64_t>(std::trunc(jd)) + 68570;
  const int64_t N = 4 * L / 146097;
  L -= (146097 * N + 3) / 4;
  const int64_t I = 4000 * (L + 1) / 1461001;
  L = L - 1461 * I / 4 + 31;
  const int64_t J = 80 * L / 2447;
  const int64_t day = L - 2447 * J / 80;
  const int64_t Kk = J / 11;
  // J counts months from March = 1, so 11 and 12 are January and February. Kk is 1 for those two
  // and moves them into the next calendar year.
  const int64_t month = J + 2 - 12 * Kk;
  const int64_t year = 100 * (N - 49) + I + Kk;
  // Must come before the casts to 16 bits, which could otherwise turn a far year into a valid one.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  TDateTime r;
  if (!Vq_TryEncodeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day), &r))
    return false;
  r = Vq_IncHour(r, -12);
  r = Vq_IncMilliSecond(r, Vq_MilliSecondOfTheDay(std::fabs(jd - std::trunc(jd))));
  if (out) *out = r;
  return true;
}

TDateTime Vq_JulianDateToDateTime(double jd) {
  TDateTime r;
  return Vq_TryJulianDateToDateTime(&r, jd) ? r : 0.0;
}

// Removes the half day along with the offset, so whole numbers fall on midnight: 2000-01-01 gives
// 51544.
double Vq_DateTimeToModifiedJulianDate(TDateTime v) { return Vq_DateTimeToJulianDate(v) - 2400000.5; }

bool Vq_TryModifiedJulianDateToDateTime(TDateTime* out, double mjd) {
  return Vq_TryJulianDateToDateTime(out, mjd + 2400000.5);
}

TDateTime Vq_ModifiedJulianDateToDateTime(double mjd) { return Vq_JulianDateToDateTime(mjd + 2400000.5); }

int64_t Vq_DateTimeToUnix(TDateTime v) {
  // 25569 is the day number of 1970-01-01. Vq_SecondsBetween has no sign, so the next line
  // restores it; partial seconds are dropped toward zero, and half a second before the epoch gives
  // 0.
  const int64_t s = Vq_SecondsBetween(25569.0, v);
  return v < 25569.0 ? -s : s;
}

// No UTC offset is applied in either direction: 86400 seconds give 25570, midnight of 1970-01-02.
TDateTime Vq_UnixToDateTime(int64_t seconds) { return Vq_IncSecond(25569.0, seconds); }
