/*
 * Declares the exported date functions over TDateTime, a double that counts days from 1899-12-30
 * and carries the time of day as its fraction. Data moves in two directions: the part queries and
 * decoders turn a value into calendar numbers, and the encoders and Start/End functions that take
 * a year, month, week or day turn numbers back into a value. The recode and increment functions go
 * from one value to another, and the spans and comparisons take two. Results come back by return
 * value or, where there are several or a success flag is returned, through pointers, whose
 * position among the parameters varies and must be checked per function.
 */
#pragma once
// Calendar arithmetic and queries on day-number dates: parts, starts and ends,
// spans, increments, week numbering, Julian and Unix conversions.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/text/DateUtils.h"

// --- Arithmetic and calendar queries (1 = Monday unless said) ---------------
ZOL_API TDateTime Vq_DateOf(TDateTime v);
ZOL_API TDateTime Vq_StartOfTheDay(TDateTime v);
ZOL_API TDateTime Vq_TimeOf(TDateTime v);
ZOL_API uint16_t Vq_YearOf(TDateTime v);
ZOL_API uint16_t Vq_MonthOf(TDateTime v);
ZOL_API uint16_t Vq_MonthOfTheYear(TDateTime v);
ZOL_API uint16_t Vq_DayOf(TDateTime v);
ZOL_API uint16_t Vq_DayOfTheMonth(TDateTime v);
ZOL_API uint16_t Vq_HourOf(TDateTime v);
ZOL_API uint16_t Vq_HourOfTheDay(TDateTime v);
ZOL_API uint16_t Vq_MinuteOf(TDateTime v);
ZOL_API uint16_t Vq_MinuteOfTheHour(TDateTime v);
ZOL_API uint16_t Vq_SecondOf(TDateTime v);
ZOL_API uint16_t Vq_SecondOfTheMinute(TDateTime v);
ZOL_API uint16_t Vq_MilliSecondOf(TDateTime v);
ZOL_API uint16_t Vq_MilliSecondOfTheSecond(TDateTime v);
ZOL_API uint16_t Vq_DayOfTheWeek(TDateTime v);
ZOL_API uint16_t Vq_DayOfTheYear(TDateTime v);
ZOL_API uint16_t Vq_WeekOfTheYear(TDateTime v);
ZOL_API uint16_t Vq_WeekOf(TDateTime v);
// The output pointer comes before the date here, unlike in the decoders further down. A week can
// straddle 1 January, so pair the week number with the year delivered through this pointer and not
// with the calendar year of v.
ZOL_API uint16_t Vq_WeekOfTheYear2(uint16_t* year, TDateTime v);
ZOL_API uint16_t Vq_WeekOfTheMonth(TDateTime v);
ZOL_API uint16_t Vq_WeekOfTheMonth2(uint16_t* year, uint16_t* month, TDateTime v);
ZOL_API uint16_t Vq_NthDayOfWeek(TDateTime v);
ZOL_API bool Vq_IsPM(TDateTime v);
ZOL_API bool Vq_IsAM(TDateTime v);
// Leap years follow the Gregorian rule of dateutil::IsLeap: 2024 and 2000 are leap years, 1900 and
// 2100 are not.
ZOL_API bool Vq_IsInLeapYear(TDateTime v);
ZOL_API uint16_t Vq_DaysInYear(TDateTime v);
ZOL_API uint16_t Vq_DaysInMonth(TDateTime v);
ZOL_API uint16_t Vq_WeeksInYear(TDateTime v);
ZOL_API bool Vq_IsToday(TDateTime v);

// From here on the counts can outgrow 16 bits, hence the wider results: a day has 86400 seconds,
// while uint16_t ends at 65535.
ZOL_API uint32_t Vq_MinuteOfTheDay(TDateTime v);
ZOL_API uint32_t Vq_SecondOfTheDay(TDateTime v);
ZOL_API uint32_t Vq_MilliSecondOfTheDay(TDateTime v);
ZOL_API uint32_t Vq_SecondOfTheHour(TDateTime v);
ZOL_API uint32_t Vq_MilliSecondOfTheHour(TDateTime v);
ZOL_API uint32_t Vq_MilliSecondOfTheMinute(TDateTime v);
ZOL_API uint32_t Vq_HourOfTheWeek(TDateTime v);
ZOL_API uint32_t Vq_MinuteOfTheWeek(TDateTime v);
ZOL_API uint32_t Vq_SecondOfTheWeek(TDateTime v);
ZOL_API uint32_t Vq_MilliSecondOfTheWeek(TDateTime v);
ZOL_API uint32_t Vq_HourOfTheMonth(TDateTime v);
ZOL_API uint32_t Vq_MinuteOfTheMonth(TDateTime v);
ZOL_API uint32_t Vq_SecondOfTheMonth(TDateTime v);
// A 31-day month holds 2678400000 milliseconds. That fits uint32_t but not int32_t, so storing
// this result in a signed 32-bit variable can turn it negative from day 25 on.
ZOL_API uint32_t Vq_MilliSecondOfTheMonth(TDateTime v);
ZOL_API uint32_t Vq_HourOfTheYear(TDateTime v);
ZOL_API uint32_t Vq_MinuteOfTheYear(TDateTime v);
ZOL_API uint32_t Vq_SecondOfTheYear(TDateTime v);
// A year needs 64 bits: 365 days are 31536000000 milliseconds, over seven times the range of
// uint32_t.
ZOL_API int64_t Vq_MilliSecondOfTheYear(TDateTime v);

// The parts are unsigned 16-bit numbers, so a negative int passed by a caller arrives wrapped (-1
// becomes 65535) and not as a negative value.
ZOL_API bool Vq_IsValidDate(uint16_t y, uint16_t m, uint16_t d);
ZOL_API bool Vq_IsValidTime(uint16_t h, uint16_t n, uint16_t s, uint16_t ms);
ZOL_API bool Vq_IsValidDateTime(uint16_t y, uint16_t m, uint16_t d, uint16_t h, uint16_t n, uint16_t s, uint16_t ms);
// The same day number names different dates depending on the year: day 60 is 29 February in a leap
// year and 1 March otherwise, and day 366 exists in leap years alone.
ZOL_API bool Vq_IsValidDateDay(uint16_t y, uint16_t dayOfYear);
ZOL_API bool Vq_IsValidDateWeek(uint16_t y, uint16_t week, uint16_t dow);
ZOL_API bool Vq_IsValidDateMonthWeek(uint16_t y, uint16_t m, uint16_t weekOfMonth, uint16_t dow);
ZOL_API uint16_t Vq_DaysInAMonth(uint16_t y, uint16_t m);
ZOL_API uint16_t Vq_DaysInAYear(uint16_t y);
ZOL_API uint16_t Vq_WeeksInAYear(uint16_t y);

ZOL_API TDateTime Vq_StartOfTheYear(TDateTime v);
ZOL_API TDateTime Vq_EndOfTheYear(TDateTime v);
// The parameter type admits years up to 65535, whereas dateutil::kMaxDateTime ends with the year
// 9999.
ZOL_API TDateTime Vq_StartOfAYear(uint16_t y);
ZOL_API TDateTime Vq_EndOfAYear(uint16_t y);
ZOL_API TDateTime Vq_StartOfTheMonth(TDateTime v);
ZOL_API TDateTime Vq_EndOfTheMonth(TDateTime v);
ZOL_API TDateTime Vq_StartOfAMonth(uint16_t y, uint16_t m);
ZOL_API TDateTime Vq_EndOfAMonth(uint16_t y, uint16_t m);
ZOL_API TDateTime Vq_StartOfTheWeek(TDateTime v);
ZOL_API TDateTime Vq_EndOfTheWeek(TDateTime v);
ZOL_API TDateTime Vq_StartOfAWeek(uint16_t y, uint16_t week, uint16_t dow);
ZOL_API TDateTime Vq_EndOfAWeek(uint16_t y, uint16_t week, uint16_t dow);
ZOL_API TDateTime Vq_StartOfYDay(uint16_t y, uint16_t dayOfYear);
ZOL_API TDateTime Vq_EndOfYDay(uint16_t y, uint16_t dayOfYear);
ZOL_API TDateTime Vq_StartOfADay(uint16_t y, uint16_t m, uint16_t d);
ZOL_API TDateTime Vq_EndOfADay(uint16_t y, uint16_t m, uint16_t d);
ZOL_API TDateTime Vq_EndOfTheDay(TDateTime v);

// The Try forms report success as a bool and deliver the date through out. The plain Encode forms
// return just a TDateTime, so their signature leaves no separate sign of failure; prefer a Try
// form for parts that may be invalid.
ZOL_API bool Vq_TryEncodeDateTime(uint16_t y, uint16_t m, uint16_t d, uint16_t h, uint16_t n, uint16_t s, uint16_t ms,
                                  TDateTime* out);
ZOL_API bool Vq_TryEncodeDateDay(uint16_t y, uint16_t dayOfYear, TDateTime* out);
ZOL_API TDateTime Vq_EncodeDateDay(uint16_t y, uint16_t dayOfYear);
ZOL_API void Vq_DecodeDateDay(TDateTime v, uint16_t* y, uint16_t* dayOfYear);
// Here out stands before dow, while the month-week and nth-weekday forms below take it last.
ZOL_API bool Vq_TryEncodeDateWeek(uint16_t y, uint16_t week, TDateTime* out, uint16_t dow);
ZOL_API TDateTime Vq_EncodeDateWeek(uint16_t y, uint16_t week, uint16_t dow);
ZOL_API void Vq_DecodeDateWeek(TDateTime v, uint16_t* y, uint16_t* week, uint16_t* dow);
ZOL_API bool Vq_TryEncodeDateMonthWeek(uint16_t y, uint16_t m, uint16_t week, uint16_t dow, TDateTime* out);
ZOL_API TDateTime Vq_EncodeDateMonthWeek(uint16_t y, uint16_t m, uint16_t week, uint16_t dow);
ZOL_API void Vq_DecodeDateMonthWeek(TDateTime v, uint16_t* y, uint16_t* m, uint16_t* week, uint16_t* dow);
// A fifth occurrence of a weekday is not present in every month: a 28-day February holds exactly
// four of each.
ZOL_API bool Vq_TryEncodeDayOfWeekInMonth(uint16_t y, uint16_t m, uint16_t nth, uint16_t dow, TDateTime* out);
ZOL_API TDateTime Vq_EncodeDayOfWeekInMonth(uint16_t y, uint16_t m, uint16_t nth, uint16_t dow);
ZOL_API void Vq_DecodeDayOfWeekInMonth(TDateTime v, uint16_t* y, uint16_t* m, uint16_t* nth, uint16_t* dow);
ZOL_API bool Vq_TryRecodeDateTime(TDateTime v, uint16_t y, uint16_t m, uint16_t d, uint16_t h, uint16_t n, uint16_t s,
                                  uint16_t ms, TDateTime* out);
ZOL_API TDateTime Vq_RecodeDateTime(TDateTime v, uint16_t y, uint16_t m, uint16_t d, uint16_t h, uint16_t n, uint16_t s,
                                    uint16_t ms);
// Replacing one field can produce a date that does not exist, such as 31 January moved to month 2
// or 29 February 2024 moved to 2023. Vq_TryRecodeDateTime is the form with a success flag.
ZOL_API TDateTime Vq_RecodeYear(TDateTime v, uint16_t y);
ZOL_API TDateTime Vq_RecodeMonth(TDateTime v, uint16_t m);
ZOL_API TDateTime Vq_RecodeDay(TDateTime v, uint16_t d);
ZOL_API TDateTime Vq_RecodeHour(TDateTime v, uint16_t h);
ZOL_API TDateTime Vq_RecodeMinute(TDateTime v, uint16_t n);
ZOL_API TDateTime Vq_RecodeSecond(TDateTime v, uint16_t s);
ZOL_API TDateTime Vq_RecodeMilliSecond(TDateTime v, uint16_t ms);
ZOL_API TDateTime Vq_RecodeDate(TDateTime v, uint16_t y, uint16_t m, uint16_t d);
ZOL_API TDateTime Vq_RecodeTime(TDateTime v, uint16_t h, uint16_t n, uint16_t s, uint16_t ms);

ZOL_API int64_t Vq_MilliSecondsBetween(TDateTime a, TDateTime b);
ZOL_API int64_t Vq_SecondsBetween(TDateTime a, TDateTime b);
ZOL_API int64_t Vq_MinutesBetween(TDateTime a, TDateTime b);
ZOL_API int64_t Vq_HoursBetween(TDateTime a, TDateTime b);
ZOL_API int32_t Vq_DaysBetween(TDateTime a, TDateTime b);
ZOL_API int32_t Vq_WeeksBetween(TDateTime a, TDateTime b);
ZOL_API int32_t Vq_MonthsBetween(TDateTime a, TDateTime b);
ZOL_API int32_t Vq_YearsBetween(TDateTime a, TDateTime b);
ZOL_API bool Vq_WithinPastYears(TDateTime a, TDateTime b, int32_t n);
ZOL_API bool Vq_WithinPastMonths(TDateTime a, TDateTime b, int32_t n);
ZOL_API bool Vq_WithinPastWeeks(TDateTime a, TDateTime b, int32_t n);
ZOL_API bool Vq_WithinPastDays(TDateTime a, TDateTime b, int32_t n);
ZOL_API bool Vq_WithinPastHours(TDateTime a, TDateTime b, int64_t n);
ZOL_API bool Vq_WithinPastMinutes(TDateTime a, TDateTime b, int64_t n);
ZOL_API bool Vq_WithinPastSeconds(TDateTime a, TDateTime b, int64_t n);
ZOL_API bool Vq_WithinPastMilliSeconds(TDateTime a, TDateTime b, int64_t n);
ZOL_API double SpanOfNowAndThen(TDateTime a, TDateTime b);
// The spans return double and so can carry a fraction of a unit, in contrast to the integer counts
// of the Between functions.
ZOL_API double Vq_DaySpan(TDateTime a, TDateTime b);
ZOL_API double Vq_YearSpan(TDateTime a, TDateTime b);
ZOL_API double Vq_MonthSpan(TDateTime a, TDateTime b);
ZOL_API double Vq_WeekSpan(TDateTime a, TDateTime b);
ZOL_API double Vq_HourSpan(TDateTime a, TDateTime b);
ZOL_API double Vq_MinuteSpan(TDateTime a, TDateTime b);
ZOL_API double Vq_SecondSpan(TDateTime a, TDateTime b);
ZOL_API double Vq_MilliSecondSpan(TDateTime a, TDateTime b);
ZOL_API int64_t Vq_DateTimeToMilliseconds(TDateTime v);
// A time of day stays below 86400000 milliseconds and fits int32_t; the full date and time above
// needs 64 bits.
ZOL_API int32_t Vq_TimeToMilliSeconds(TDateTime v);

ZOL_API TDateTime Vq_IncMilliSecond(TDateTime v, int64_t n);
ZOL_API TDateTime Vq_IncSecond(TDateTime v, int64_t n);
ZOL_API TDateTime Vq_IncMinute(TDateTime v, int64_t n);
ZOL_API TDateTime Vq_IncHour(TDateTime v, int64_t n);
ZOL_API TDateTime Vq_IncDay(TDateTime v, int32_t n);
ZOL_API TDateTime Vq_IncWeek(TDateTime v, int32_t n);
// Months differ in length, so a month step is no fixed number of days: 31 January plus one month
// has no day 31 to land on.
ZOL_API TDateTime Vq_IncMonth(TDateTime v, int32_t n);
ZOL_API TDateTime Vq_IncYear(TDateTime v, int32_t n);
// The three parts are passed by pointer and are both input and output, the day included. Keep
// copies if the original date is still needed.
ZOL_API void Vq_IncAMonth(uint16_t* y, uint16_t* m, uint16_t* d, int32_t n);

// Before day 0 numeric order is not time order: -1.75 is 18:00 and -1.25 is 06:00 of the same day,
// so the smaller number is the later moment. Don't replace these comparisons with < or == on the
// raw doubles.
ZOL_API int32_t Vq_CompareDate(TDateTime a, TDateTime b);
ZOL_API int32_t Vq_CompareTime(TDateTime a, TDateTime b);
ZOL_API int32_t Vq_CompareDateTime(TDateTime a, TDateTime b);
ZOL_API bool Vq_SameDate(TDateTime a, TDateTime b);
ZOL_API bool Vq_SameTime(TDateTime a, TDateTime b);
ZOL_API bool Vq_SameDateTime(TDateTime a, TDateTime b);
ZOL_API bool Vq_IsSameDay(TDateTime v, TDateTime day);

// Julian dates begin at noon, so midnight has a fraction of .5: 1899-12-30 00:00, TDateTime 0, is
// Julian date 2415018.5. The modified form subtracts 2400000.5 and begins at midnight, which makes
// the same moment 15018.
ZOL_API double Vq_DateTimeToJulianDate(TDateTime v);
ZOL_API bool Vq_TryJulianDateToDateTime(TDateTime* out, double jd);
ZOL_API TDateTime Vq_JulianDateToDateTime(double jd);
ZOL_API double Vq_DateTimeToModifiedJulianDate(TDateTime v);
ZOL_API bool Vq_TryModifiedJulianDateToDateTime(TDateTime* out, double mjd);
ZOL_API TDateTime Vq_ModifiedJulianDateToDateTime(double mjd);
// Unix time counts seconds from 1970-01-01, which is day 25569 here (dateutil::kUnixDelta), so the
// two scales differ in origin as well as in unit.
ZOL_API int64_t Vq_DateTimeToUnix(TDateTime v);
ZOL_API TDateTime Vq_UnixToDateTime(int64_t seconds);
