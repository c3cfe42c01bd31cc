/*
 * Checks calendar arithmetic on TDateTime, a double that counts days from 1899-12-30 and holds the
 * time of day in its fraction. Tests build inputs with D and DT, call one or more Vq_ functions,
 * and compare the result with a hand-worked value or with what a second function gives for the
 * same input. Results are compared as doubles or, through F, as decoded calendar fields. Below
 * zero the fraction still counts forward from midnight, so -1.25 is 1899-12-29 06:00; many cases
 * exist because plain addition or flooring goes wrong there. The tests share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>

#include "runtime/text/DateUtils.h"
#include "runtime/text/DateUtils_calc.h"
#include "support/date_values.h"

namespace {

using zoltest::D;
using zoltest::DT;

// Comparing decoded fields gives equality to the millisecond, where two doubles for the same
// moment may differ in their last bits.
struct Fields {
  int y, m, d, h, n, s, ms;
  bool operator==(const Fields& o) const {
    return y == o.y && m == o.m && d == o.d && h == o.h && n == o.n && s == o.s && ms == o.ms;
  }
};
// Lets gtest print both sides of a failed F(a) == F(b) check as a date; without it the failure
// would show raw bytes.
std::ostream& operator<<(std::ostream& os, const Fields& f) {
  return os << f.y << "-" << f.m << "-" << f.d << " " << f.h << ":" << f.n << ":" << f.s << "." << f.ms;
}
// Inherits the rounding of Vq_DecodeDateTime: a value a tenth of a millisecond before midnight
// comes back as 00:00 of the next day.
Fields F(TDateTime v) {
  uint16_t y, m, d, h, n, s, ms;
  Vq_DecodeDateTime(v, &y, &m, &d, &h, &n, &s, &ms);
  return {y, m, d, h, n, s, ms};
}

}  // namespace

TEST(DateCalc, PartsOfAValue) {
  const TDateTime v = DT(2024, 2, 29, 13, 45, 30, 250);
  EXPECT_EQ(Vq_DateOf(v), D(2024, 2, 29));
  EXPECT_EQ(Vq_StartOfTheDay(v), D(2024, 2, 29));
  // Taking the date off a value near 45351 leaves a fraction with fewer good bits than one encoded
  // directly. Doubles there are about 7e-12 apart, so the two can't be expected to match exactly;
  // 1e-9 of a day is under a tenth of a millisecond.
  EXPECT_NEAR(Vq_TimeOf(v), Vq_EncodeTime(13, 45, 30, 250), 1e-9);
  // The time of a negative value keeps the sign: -1.25 gives -0.25, not 0.25 and not the 0.75 that
  // flooring would leave.
  EXPECT_DOUBLE_EQ(Vq_TimeOf(-1.25), -0.25);
  EXPECT_EQ(Vq_YearOf(v), 2024);
  EXPECT_EQ(Vq_MonthOf(v), 2);
  EXPECT_EQ(Vq_MonthOfTheYear(v), 2);
  EXPECT_EQ(Vq_DayOf(v), 29);
  EXPECT_EQ(Vq_DayOfTheMonth(v), 29);
  EXPECT_EQ(Vq_HourOf(v), 13);
  EXPECT_EQ(Vq_MinuteOf(v), 45);
  EXPECT_EQ(Vq_SecondOf(v), 30);
  EXPECT_EQ(Vq_MilliSecondOf(v), 250);
  EXPECT_EQ(Vq_DayOfTheWeek(v), 4);  // Thursday
  // 31 days of January plus 29 make 60.
  EXPECT_EQ(Vq_DayOfTheYear(v), 60);
  // Occurrences count in sevens from the 1st: (29 - 1) / 7 + 1 = 5, the fifth Thursday.
  EXPECT_EQ(Vq_NthDayOfWeek(v), 5);
  EXPECT_TRUE(Vq_IsPM(v));
  EXPECT_FALSE(Vq_IsAM(v));
  EXPECT_TRUE(Vq_IsInLeapYear(v));
  EXPECT_EQ(Vq_DaysInYear(v), 366);
  EXPECT_EQ(Vq_DaysInMonth(v), 29);
  EXPECT_EQ(Vq_WeeksInYear(v), 52);
  uint16_t y = 0, m = 0;
  // Sunday 3 January 2021 closes the week whose Thursday is 31 December 2020, so the week is
  // numbered in 2020 and the year comes back through the pointer.
  EXPECT_EQ(Vq_WeekOfTheYear2(&y, D(2021, 1, 3)), 53);
  EXPECT_EQ(y, 2020);
  EXPECT_EQ(Vq_WeekOf(D(2021, 1, 4)), 1);
  EXPECT_EQ(Vq_WeekOfTheMonth2(&y, &m, D(2024, 12, 31)), 1);  // Thursday 2 January 2025
  EXPECT_EQ(y, 2025);
  EXPECT_EQ(m, 1);
  // The week of Sunday 31 March has its Thursday on the 28th, the fourth Thursday of the month
  // after the 7th, 14th and 21st.
  EXPECT_EQ(Vq_WeekOfTheMonth(D(2024, 3, 31)), 4);
}

TEST(DateCalc, Ranks) {
  const TDateTime v = DT(2024, 1, 3, 5, 6, 7, 8);  // Wednesday, day 3 of the year
  // Ranks count from zero: 5 * 60 + 6 = 306 minutes have passed since midnight.
  EXPECT_EQ(Vq_MinuteOfTheDay(v), 306u);
  EXPECT_EQ(Vq_SecondOfTheDay(v), 306u * 60 + 7);
  EXPECT_EQ(Vq_MilliSecondOfTheDay(v), (306u * 60 + 7) * 1000 + 8);
  EXPECT_EQ(Vq_SecondOfTheHour(v), 367u);
  EXPECT_EQ(Vq_MilliSecondOfTheHour(v), 367008u);
  EXPECT_EQ(Vq_MilliSecondOfTheMinute(v), 7008u);
  // Weeks start on Monday, so a Wednesday has two whole days before it.
  EXPECT_EQ(Vq_HourOfTheWeek(v), 5u + 2 * 24);
  EXPECT_EQ(Vq_MinuteOfTheWeek(v), (5u + 48) * 60 + 6);
  EXPECT_EQ(Vq_SecondOfTheWeek(v), ((5u + 48) * 60 + 6) * 60 + 7);
  EXPECT_EQ(Vq_MilliSecondOfTheWeek(v), (((5u + 48) * 60 + 6) * 60 + 7) * 1000 + 8);
  // Day 3 also has two whole days before it in the month and in the year, so these ranks equal the
  // weekly ones: 2 * 24 + 5 = 53.
  EXPECT_EQ(Vq_HourOfTheMonth(v), 53u);
  EXPECT_EQ(Vq_MinuteOfTheMonth(v), 53u * 60 + 6);
  EXPECT_EQ(Vq_SecondOfTheMonth(v), (53u * 60 + 6) * 60 + 7);
  EXPECT_EQ(Vq_MilliSecondOfTheMonth(v), ((53u * 60 + 6) * 60 + 7) * 1000 + 8);
  EXPECT_EQ(Vq_HourOfTheYear(v), 53u);
  EXPECT_EQ(Vq_MinuteOfTheYear(v), 53u * 60 + 6);
  EXPECT_EQ(Vq_SecondOfTheYear(v), (53u * 60 + 6) * 60 + 7);
  // The last millisecond of a leap year overflows no 32-bit count.
  EXPECT_EQ(Vq_MilliSecondOfTheYear(DT(2024, 12, 31, 23, 59, 59, 999)), 366LL * 86400000 - 1);
}

TEST(DateCalc, ValidityAndLengths) {
  // 24:00:00.000 passes as the end of a day, and one millisecond more does not.
  EXPECT_TRUE(Vq_IsValidTime(24, 0, 0, 0));
  EXPECT_FALSE(Vq_IsValidTime(24, 0, 0, 1));
  EXPECT_FALSE(Vq_IsValidTime(23, 60, 0, 0));
  EXPECT_TRUE(Vq_IsValidTime(23, 59, 59, 999));
  TDateTime out;
  // Encoding is stricter than the validity check: 24:00 passes Vq_IsValidTime above, yet it can't
  // be encoded.
  EXPECT_FALSE(Vq_TryEncodeTime(24, 0, 0, 0, &out));
  EXPECT_TRUE(Vq_IsValidDate(2024, 2, 29));
  EXPECT_FALSE(Vq_IsValidDate(2023, 2, 29));
  // Years 0 and 10000 lie just outside the accepted range on either side.
  EXPECT_FALSE(Vq_IsValidDate(0, 1, 1));
  EXPECT_FALSE(Vq_IsValidDate(10000, 1, 1));
  EXPECT_TRUE(Vq_IsValidDateTime(2024, 2, 29, 24, 0, 0, 0));
  EXPECT_TRUE(Vq_IsValidDateDay(2024, 366));
  EXPECT_FALSE(Vq_IsValidDateDay(2023, 366));
  // 2020 has a week 53 because it is a leap year that began on a Wednesday; 2021 began on a Friday
  // and has 52. Weekdays run from 1 for Monday to 7 for Sunday, so 8 fails.
  EXPECT_TRUE(Vq_IsValidDateWeek(2020, 53, 7));
  EXPECT_FALSE(Vq_IsValidDateWeek(2021, 53, 1));
  EXPECT_FALSE(Vq_IsValidDateWeek(2021, 1, 8));
  // Week 5 passes although December 2024 has four Thursdays (5, 12, 19, 26). A true result
  // therefore doesn't prove that the month has that many weeks.
  EXPECT_TRUE(Vq_IsValidDateMonthWeek(2024, 12, 5, 7));
  EXPECT_FALSE(Vq_IsValidDateMonthWeek(2024, 12, 6, 1));
  EXPECT_EQ(Vq_DaysInAMonth(2024, 2), 29);
  // A century year is a leap year when 400 divides it, which separates 1900 from 2000.
  EXPECT_EQ(Vq_DaysInAMonth(1900, 2), 28);
  EXPECT_EQ(Vq_DaysInAMonth(2000, 2), 29);
  // A month outside 1..12 has length 0, so callers can tell it from a real month.
  EXPECT_EQ(Vq_DaysInAMonth(2024, 0), 0);
  EXPECT_EQ(Vq_DaysInAMonth(2024, 13), 0);
  EXPECT_EQ(Vq_DaysInAYear(1900), 365);
  // A year has 53 weeks when 1 January is a Thursday, as in 2015, or a Wednesday in a leap year,
  // as in 2020.
  EXPECT_EQ(Vq_WeeksInAYear(2020), 53);
  EXPECT_EQ(Vq_WeeksInAYear(2015), 53);
  EXPECT_EQ(Vq_WeeksInAYear(2021), 52);
}

TEST(DateCalc, IsoWeekVectors) {
  // y is the year that owns the week, which can differ from the calendar year: Monday 2019-12-30
  // belongs to week 1 of 2020, because its Thursday is 2 January.
  struct Case {
    TDateTime v;
    int y, w, d;
  } cases[] = {
      {D(2021, 1, 3), 2020, 53, 7},  {D(2019, 12, 30), 2020, 1, 1}, {D(2024, 12, 30), 2025, 1, 1},
      {D(2008, 12, 29), 2009, 1, 1}, {D(2010, 1, 3), 2009, 53, 7},
  };
  for (const Case& c : cases) {
    uint16_t y, w, d;
    Vq_DecodeDateWeek(c.v, &y, &w, &d);
    EXPECT_EQ(y, c.y) << c.v;
    EXPECT_EQ(w, c.w) << c.v;
    EXPECT_EQ(d, c.d) << c.v;
  }
  // A time of day does not move a date before 1899-12-30 into another week.
  for (TDateTime day = D(1899, 1, 1); day < 0; day += 1) {
    uint16_t y0, w0, d0, y1, w1, d1;
    Vq_DecodeDateWeek(day, &y0, &w0, &d0);
    // Composing must subtract the time from a negative day. Day -5 at 18:00 is -5.75; adding would
    // give -4.25, which is a moment on day -4.
    Vq_DecodeDateWeek(Vq_ComposeDateTime(day, 0.75), &y1, &w1, &d1);
    ASSERT_EQ(w0, w1) << day;
    ASSERT_EQ(y0, y1) << day;
    ASSERT_EQ(d0, d1) << day;
  }
  // Noon on Monday 25 December 1899 is -5.5. Flooring that would land on Sunday the 24th, in week
  // 51.
  EXPECT_EQ(Vq_WeekOfTheYear(DT(1899, 12, 25, 12)), 52);
  EXPECT_EQ(Vq_EncodeDateWeek(2020, 53, 7), D(2021, 1, 3));
  // 2021 has no week 53. The plain form reports this as 0.0, while the Try form below returns
  // false and leaves the 5.0 in its output alone.
  EXPECT_EQ(Vq_EncodeDateWeek(2021, 53, 1), 0.0);
  TDateTime out = 5.0;
  EXPECT_FALSE(Vq_TryEncodeDateWeek(2021, 53, &out, 1));
  EXPECT_EQ(out, 5.0);
  EXPECT_EQ(Vq_StartOfAWeek(2024, 1, 1), D(2024, 1, 1));
  EXPECT_EQ(Vq_EndOfAWeek(2024, 1, 7), D(2024, 1, 7) + EndOfDay);
}

TEST(DateCalc, WeeksOfTheMonth) {
  // y and m name the month that owns the week, not the month of the date itself.
  struct Case {
    TDateTime v;
    int y, m, w, d;
  } cases[] = {
      {D(2024, 3, 1), 2024, 2, 5, 5},  // Friday 1 March: its week's Thursday is 29 February
      {D(2024, 3, 4), 2024, 3, 1, 1},   {D(2024, 3, 31), 2024, 3, 4, 7},  // week of 25..31 March, Thursday 28 March
      {D(2024, 12, 30), 2025, 1, 1, 1},                                   // Monday 30 December, Thursday 2 January
      {D(2024, 1, 1), 2024, 1, 1, 1},
  };
  for (const Case& c : cases) {
    uint16_t y, m, w, d;
    Vq_DecodeDateMonthWeek(c.v, &y, &m, &w, &d);
    EXPECT_EQ(y, c.y) << c.v;
    EXPECT_EQ(m, c.m) << c.v;
    EXPECT_EQ(w, c.w) << c.v;
    EXPECT_EQ(d, c.d) << c.v;
    // Encoding must undo decoding even where the owning month is not the date's own: week 5, day 5
    // of February 2024 has to give 1 March.
    EXPECT_EQ(Vq_EncodeDateMonthWeek(c.y, c.m, c.w, c.d), c.v) << c.v;
  }
  EXPECT_EQ(Vq_EncodeDateMonthWeek(2024, 3, 6, 1), 0.0);
}

TEST(DateCalc, WeekOfMonthRoundTripsEveryDay) {
  // The range is longer than the 28 years after which weekdays and leap years repeat here, so
  // common and leap years starting on each weekday are covered.
  for (TDateTime v = D(1999, 1, 1); v <= D(2031, 12, 31); v += 1) {
    uint16_t y, m, w, d;
    Vq_DecodeDateMonthWeek(v, &y, &m, &w, &d);
    // ASSERT stops at the first bad day; EXPECT could report thousands of them.
    ASSERT_EQ(Vq_EncodeDateMonthWeek(y, m, w, d), v) << v;
    // The week belongs to the month that holds its Thursday.
    const TDateTime thursday = v - d + 4;
    ASSERT_EQ(Vq_MonthOf(thursday), m) << v;
    ASSERT_EQ(Vq_YearOf(thursday), y) << v;
  }
}

TEST(DateCalc, NthWeekdayOfMonth) {
  // Second Sunday of May 2024 is the 12th; fifth Friday of February 2024 does not exist.
  EXPECT_EQ(Vq_EncodeDayOfWeekInMonth(2024, 5, 2, 7), D(2024, 5, 12));
  // The Thursdays of February 2024 are 1, 8, 15, 22 and 29. A fifth Friday would be 1 March,
  // outside the month, so it gives 0.0.
  EXPECT_EQ(Vq_EncodeDayOfWeekInMonth(2024, 2, 5, 4), D(2024, 2, 29));
  EXPECT_EQ(Vq_EncodeDayOfWeekInMonth(2024, 2, 5, 5), 0.0);
  TDateTime out = 1.0;
  EXPECT_FALSE(Vq_TryEncodeDayOfWeekInMonth(2024, 2, 5, 5, &out));
  EXPECT_EQ(out, 1.0);
  // Whatever the occurrence asked for, a date found is that occurrence of
  // that weekday; a huge count must not wrap round onto a day of the month.
  for (uint32_t nth = 0; nth <= 65535; ++nth) {
    // Weekdays 0, 8 and 9 are tried as well. They must give 0.0, since a returned date could not
    // pass the weekday check below.
    for (uint16_t dow = 0; dow <= 9; ++dow) {
      // nth counts in 32 bits because a uint16_t would wrap at 65535 and the loop would not end.
      // An example of the danger tested: for nth 9364 the offset 7 * 9363 = 65541 would wrap to 5
      // in 16 bits, a plausible day of May.
      const TDateTime r = Vq_EncodeDayOfWeekInMonth(2024, 5, static_cast<uint16_t>(nth), dow);
      // 0.0 stands for "no such date" and can't be mistaken for a day in May 2024.
      if (r == 0.0) continue;
      ASSERT_EQ(Vq_DayOfTheWeek(r), dow) << nth;
      ASSERT_EQ((Vq_DayOf(r) - 1) / 7 + 1, static_cast<int>(nth)) << nth;
    }
  }
  uint16_t y, m, n, d;
  Vq_DecodeDayOfWeekInMonth(D(2024, 5, 12), &y, &m, &n, &d);
  EXPECT_EQ(y, 2024);
  EXPECT_EQ(m, 5);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(d, 7);
}

TEST(DateCalc, StartAndEnd) {
  // A Wednesday, so its week runs from Monday the 13th to Sunday the 19th.
  const TDateTime v = DT(2024, 5, 15, 10);
  EXPECT_EQ(Vq_StartOfTheYear(v), D(2024, 1, 1));
  EXPECT_EQ(Vq_EndOfTheYear(v), D(2024, 12, 31) + EndOfDay);
  EXPECT_EQ(Vq_StartOfAYear(2024), D(2024, 1, 1));
  EXPECT_EQ(Vq_EndOfAYear(2024), D(2024, 12, 31) + EndOfDay);
  EXPECT_EQ(Vq_StartOfTheMonth(v), D(2024, 5, 1));
  EXPECT_EQ(Vq_EndOfTheMonth(v), D(2024, 5, 31) + EndOfDay);
  EXPECT_EQ(Vq_StartOfAMonth(2024, 2), D(2024, 2, 1));
  EXPECT_EQ(Vq_EndOfAMonth(2024, 2), D(2024, 2, 29) + EndOfDay);
  EXPECT_EQ(Vq_StartOfTheWeek(v), D(2024, 5, 13));
  EXPECT_EQ(Vq_EndOfTheWeek(v), D(2024, 5, 19) + EndOfDay);
  EXPECT_EQ(Vq_StartOfYDay(2024, 60), D(2024, 2, 29));
  EXPECT_EQ(Vq_EndOfYDay(2024, 60), D(2024, 2, 29) + EndOfDay);
  // The two functions treat a day past the month's end differently. The start form runs on into
  // the next month, so 32 January is 1 February, while the end form below finds no date and
  // returns EndOfDay alone.
  EXPECT_EQ(Vq_StartOfADay(2024, 1, 32), D(2024, 2, 1));
  EXPECT_EQ(Vq_EndOfADay(2024, 1, 32), EndOfDay);
  EXPECT_EQ(Vq_EndOfADay(2024, 1, 31), D(2024, 1, 31) + EndOfDay);
  EXPECT_EQ(Vq_EndOfTheDay(v), D(2024, 5, 15) + EndOfDay);
  // Month 13 gives no date either, and EndOfDay is still added to the 0.0, so a failure of these
  // end forms is not 0.0.
  EXPECT_EQ(Vq_EndOfAMonth(2024, 13), EndOfDay);
  EXPECT_EQ(Vq_EncodeDateDay(2023, 366), 0.0);
  uint16_t y, doy;
  Vq_DecodeDateDay(D(2024, 12, 31), &y, &doy);
  EXPECT_EQ(y, 2024);
  EXPECT_EQ(doy, 366);
}

TEST(DateCalc, Recode) {
  const TDateTime v = DT(2024, 2, 15, 10, 30);
  // A day the month lacks is refused, not clamped to the 29th as adding months would do.
  EXPECT_EQ(Vq_RecodeDay(v, 30), 0.0);
  EXPECT_EQ(Vq_RecodeDay(v, 29), DT(2024, 2, 29, 10, 30));
  EXPECT_EQ(Vq_RecodeYear(v, 2023), DT(2023, 2, 15, 10, 30));
  EXPECT_EQ(Vq_RecodeMonth(v, 12), DT(2024, 12, 15, 10, 30));
  EXPECT_EQ(Vq_RecodeHour(v, 23), DT(2024, 2, 15, 23, 30));
  EXPECT_EQ(Vq_RecodeMinute(v, 0), DT(2024, 2, 15, 10, 0));
  EXPECT_EQ(Vq_RecodeSecond(v, 59), DT(2024, 2, 15, 10, 30, 59));
  EXPECT_EQ(Vq_RecodeMilliSecond(v, 999), DT(2024, 2, 15, 10, 30, 0, 999));
  EXPECT_EQ(Vq_RecodeDate(v, 2000, 1, 1), DT(2000, 1, 1, 10, 30));
  EXPECT_EQ(Vq_RecodeTime(v, 1, 2, 3, 4), DT(2024, 2, 15, 1, 2, 3, 4));
  // A field passed as 32767 keeps its current value, so passing it for all seven gives v back.
  EXPECT_EQ(Vq_RecodeDateTime(v, 32767, 32767, 32767, 32767, 32767, 32767, 32767), v);
  // Only the time invalid: the Try form fails but its output holds the date.
  TDateTime out = 0;
  EXPECT_FALSE(Vq_TryRecodeDateTime(v, 32767, 32767, 32767, 25, 32767, 32767, 32767, &out));
  EXPECT_EQ(out, D(2024, 2, 15));
  // The plain form drops the date that the Try form leaves in its output and returns 0.0.
  EXPECT_EQ(Vq_RecodeHour(v, 25), 0.0);
  // A negative date subtracts its time.
  EXPECT_EQ(Vq_RecodeHour(-1.25, 18), -1.75);
}

TEST(DateCalc, Differences) {
  // Twelve hours are less than one whole day, and the order of the arguments does not matter.
  EXPECT_EQ(Vq_DaysBetween(D(2024, 1, 2), DT(2024, 1, 1, 12)), 0);
  // 1 January to 1 March 2024 is 60 days. Months are counted at an average 30.4375 days, and 60 /
  // 30.4375 = 1.97 truncates to 1, not the 2 a calendar would suggest.
  EXPECT_EQ(Vq_MonthsBetween(D(2024, 3, 1), D(2024, 1, 1)), 1);
  EXPECT_EQ(Vq_MilliSecondsBetween(DT(2024, 1, 1, 0, 0, 1, 500), D(2024, 1, 1)), 1500);
  EXPECT_EQ(Vq_MilliSecondsBetween(D(2024, 1, 1), DT(2024, 1, 1, 0, 0, 1, 500)), 1500);
  EXPECT_EQ(Vq_SecondsBetween(DT(2024, 1, 1, 0, 0, 1, 999), D(2024, 1, 1)), 1);
  EXPECT_EQ(Vq_MinutesBetween(DT(2024, 1, 1, 2), D(2024, 1, 1)), 120);
  EXPECT_EQ(Vq_HoursBetween(DT(2024, 1, 1, 2, 59), D(2024, 1, 1)), 2);
  EXPECT_EQ(Vq_WeeksBetween(D(2024, 1, 15), D(2024, 1, 1)), 2);
  // 1461 days / 365.25 is exactly 4. One day fewer, on the next line, gives 3.997 and truncates to
  // 3.
  EXPECT_EQ(Vq_YearsBetween(D(2024, 1, 1), D(2020, 1, 1)), 4);
  EXPECT_EQ(Vq_YearsBetween(D(2023, 12, 31), D(2020, 1, 1)), 3);
  // The limit is inclusive and compares whole units: exactly 2 days are within 2.
  EXPECT_TRUE(Vq_WithinPastDays(D(2024, 1, 3), D(2024, 1, 1), 2));
  EXPECT_FALSE(Vq_WithinPastDays(D(2024, 1, 4), D(2024, 1, 1), 2));
  EXPECT_TRUE(Vq_WithinPastYears(D(2024, 1, 1), D(2020, 1, 1), 4));
  EXPECT_TRUE(Vq_WithinPastMonths(D(2024, 3, 1), D(2024, 1, 1), 1));
  // 13 days are 1.86 weeks, which truncate to 1 and so still count as within one week.
  EXPECT_TRUE(Vq_WithinPastWeeks(D(2024, 1, 14), D(2024, 1, 1), 1));
  EXPECT_TRUE(Vq_WithinPastHours(DT(2024, 1, 1, 5), D(2024, 1, 1), 5));
  EXPECT_TRUE(Vq_WithinPastMinutes(DT(2024, 1, 1, 0, 5), D(2024, 1, 1), 5));
  EXPECT_FALSE(Vq_WithinPastSeconds(DT(2024, 1, 1, 0, 0, 6), D(2024, 1, 1), 5));
  EXPECT_TRUE(Vq_WithinPastMilliSeconds(DT(2024, 1, 1, 0, 0, 0, 5), D(2024, 1, 1), 5));
  // The span functions return fractions where the Between functions truncate.
  EXPECT_DOUBLE_EQ(Vq_DaySpan(2.5, 1.0), 1.5);
  EXPECT_DOUBLE_EQ(SpanOfNowAndThen(1.0, 2.5), 1.5);
  EXPECT_DOUBLE_EQ(Vq_YearSpan(365.25, 0), 1.0);
  // 30.4375 is 365.25 / 12, so month and year spans agree.
  EXPECT_DOUBLE_EQ(Vq_MonthSpan(30.4375, 0), 1.0);
  EXPECT_DOUBLE_EQ(Vq_WeekSpan(14, 0), 2.0);
  EXPECT_DOUBLE_EQ(Vq_HourSpan(0.5, 0), 12.0);
  EXPECT_DOUBLE_EQ(Vq_MinuteSpan(0.5, 0), 720.0);
  EXPECT_DOUBLE_EQ(Vq_SecondSpan(0.5, 0), 43200.0);
  EXPECT_DOUBLE_EQ(Vq_MilliSecondSpan(0.5, 0), 43200000.0);
  // 1899-12-29 06:00 to 1899-12-30 00:00 is 18 hours.
  EXPECT_EQ(Vq_HoursBetween(-1.25, 0.0), 18);
  // Subtracting the raw values would give 1.25; on a straight time line -1.25 lies at -0.75.
  EXPECT_DOUBLE_EQ(Vq_DaySpan(-1.25, 0.0), 0.75);
  // 1.5 is one day and 12 hours after day 0, so day 0 itself counts as 693594 days.
  EXPECT_EQ(Vq_DateTimeToMilliseconds(1.5), 693595LL * 86400000 + 43200000);
  EXPECT_EQ(Vq_TimeToMilliSeconds(DT(2024, 1, 1, 1, 0, 0, 1)), 3600001);
  // The sign is dropped here, unlike in Vq_TimeOf: 0.25 of a day is 21600000 ms.
  EXPECT_EQ(Vq_TimeToMilliSeconds(-1.25), 21600000);
}

TEST(DateCalc, IncrementsAcrossBoundaries) {
  // The calls run while the table is built; the loop below only compares. Month steps clamp the
  // day to the target month, so 31 January plus 13 months is 28 February 2025. Steps on negative
  // values must go forward in time: -1.25 plus an hour is 07:00 on the same day, where plain
  // addition would give 05:00.
  struct Case {
    const char* what;
    TDateTime got, expect;
  } cases[] = {
      {"month end +1", Vq_IncMonth(DT(2024, 1, 31, 10), 1), DT(2024, 2, 29, 10)},
      {"month end -1", Vq_IncMonth(DT(2024, 1, 31, 10), -1), DT(2023, 12, 31, 10)},
      {"month end +13", Vq_IncMonth(DT(2024, 1, 31, 10), 13), DT(2025, 2, 28, 10)},
      {"month -12", Vq_IncMonth(D(2024, 3, 15), -12), D(2023, 3, 15)},
      {"month -25", Vq_IncMonth(D(2024, 1, 15), -25), D(2021, 12, 15)},
      {"leap year +1", Vq_IncYear(D(2024, 2, 29), 1), D(2025, 2, 28)},
      {"leap year -4", Vq_IncYear(D(2024, 2, 29), -4), D(2020, 2, 29)},
      {"day over DST", Vq_IncDay(DT(2024, 3, 10, 23), 1), DT(2024, 3, 11, 23)},
      {"day over year", Vq_IncDay(D(2023, 12, 31), 1), D(2024, 1, 1)},
      {"day -366", Vq_IncDay(D(2024, 12, 31), -366), D(2023, 12, 31)},
      {"week", Vq_IncWeek(D(2024, 2, 26), 1), D(2024, 3, 4)},
      {"hour wrap", Vq_IncHour(DT(2024, 12, 31, 23), 1), D(2025, 1, 1)},
      {"minute back", Vq_IncMinute(D(2024, 3, 1), -1), DT(2024, 2, 29, 23, 59)},
      {"second", Vq_IncSecond(DT(2024, 1, 1, 0, 0, 59), 1), DT(2024, 1, 1, 0, 1, 0)},
      {"ms", Vq_IncMilliSecond(DT(2024, 1, 1, 0, 0, 0, 999), 1), DT(2024, 1, 1, 0, 0, 1, 0)},
      // Dates before 1899-12-30 that carry a time (values below 0).
      {"zero ms on -1.25", Vq_IncMilliSecond(-1.25, 0), -1.25},
      {"hour on -1.25", Vq_IncHour(-1.25, 1), DT(1899, 12, 29, 7)},
      {"hour back on -1.25", Vq_IncHour(-1.25, -7), DT(1899, 12, 28, 23)},
      {"-1.25 to day 0", Vq_IncHour(-1.25, 18), 0.0},
      {"-1.25 to day 0 +1h", Vq_IncHour(-1.25, 19), Vq_EncodeTime(1, 0, 0, 0)},
      {"day 0 back 1h", Vq_IncHour(0.0, -1), DT(1899, 12, 29, 23)},
      {"day on old date", Vq_IncDay(DT(1800, 6, 1, 12), 1), DT(1800, 6, 2, 12)},
      {"second on old date", Vq_IncSecond(DT(1600, 1, 1, 23, 59, 59), 1), D(1600, 1, 2)},
      {"month on old date", Vq_IncMonth(DT(1800, 1, 31, 6), 1), DT(1800, 2, 28, 6)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(F(c.got), F(c.expect)) << c.what;
    // Fields alone would hide a drift below a millisecond, so the doubles must agree to within a
    // few units in the last place too.
    EXPECT_DOUBLE_EQ(c.got, c.expect) << c.what;
  }
}

// 25000 days are 2,160,000,000 seconds, past INT32_MAX, while each half of 12500 days stays below
// it. One step and two halves would disagree if seconds were counted in 32 bits.
TEST(DateCalc, IncrementCountsDoNotWrap) {
  // Counts whose products overflow 32 bits are formed in 64 bits.
  EXPECT_EQ(F(Vq_IncDay(D(2000, 1, 1), 25000)), F(Vq_IncDay(Vq_IncDay(D(2000, 1, 1), 12500), 12500)));
  EXPECT_DOUBLE_EQ(Vq_IncWeek(0.0, 400000), 2800000.0);
  // Adding days is not limited to the calendar, so a result far beyond year 9999 is returned as it
  // is. Year and month steps give no date there.
  EXPECT_DOUBLE_EQ(Vq_IncDay(0.0, INT32_MAX), static_cast<double>(INT32_MAX));
  // 65536 years is out of the calendar, not a no-op through a 16-bit wrap.
  EXPECT_EQ(Vq_IncYear(D(2024, 5, 1), 65536), 0.0);
  // The same 65536 years expressed as 786432 months.
  EXPECT_EQ(Vq_IncMonth(D(2024, 5, 1), 12 * 65536), 0.0);
  EXPECT_EQ(Vq_IncYear(D(2024, 5, 1), INT32_MAX), 0.0);
  EXPECT_EQ(Vq_IncMonth(D(2024, 5, 1), INT32_MIN), 0.0);
  (void)Vq_IncMilliSecond(1e6, INT64_MAX);
  (void)Vq_IncSecond(-1e6, INT64_MIN);
}

// Adding years is adding twelve times as many months, whatever the count or value.
TEST(DateCalc, IncYearIsIncMonthByTwelve) {
  // The 06:00 makes the time visible as 0.25 when the date part is lost.
  const TDateTime withTime = DT(2024, 5, 1, 6);
  struct Case {
    TDateTime v;
    int32_t years;
  } cases[] = {
      {withTime, 0},     {withTime, 1},  {withTime, -3},  {withTime, 65536},        {withTime, 7975},
      {withTime, -2023}, {3000000.5, 0}, {3000000.5, -1}, {DT(1850, 2, 28, 18), 0}, {DT(1850, 2, 28, 18), 2},
  };
  for (const Case& c : cases) {
    // years * 12 is formed in 32 bits here, so this table holds counts whose product fits. Larger
    // counts are checked without the product below.
    EXPECT_EQ(Vq_IncYear(c.v, c.years), Vq_IncMonth(c.v, c.years * 12)) << c.v << " " << c.years;
  }
  // Out of the calendar: no date, the time of day stays, as for months.
  for (int32_t n : {INT32_MAX, INT32_MIN, 200000000}) {
    // 200000000 years are 2,400,000,000 months, which would wrap in 32 bits.
    EXPECT_EQ(Vq_IncYear(withTime, n), 0.25) << n;
    EXPECT_EQ(Vq_IncMonth(withTime, n), 0.25) << n;
  }
  // A value above the calendar is taken as 9999-12-31 with its own time, even when nothing is
  // added.
  EXPECT_EQ(Vq_IncYear(3000000.5, 0), D(9999, 12, 31) + 0.5);
}

// A value within half a millisecond before midnight decodes as the next day;
// its week, day of the year and week start follow that day.
TEST(DateCalc, JustBeforeMidnightBelongsToTheNextDay) {
  // A tenth of a millisecond is well inside the half that rounds up, yet far larger than the
  // spacing of doubles at these dates, about 0.0006 ms, so the subtraction is not lost.
  const double tenthMs = 0.1 / 86400000.0;
  // The range includes seven turns of the year, where picking the wrong day changes the year, the
  // week and the day of the year at once.
  for (TDateTime day = D(2019, 12, 1); day <= D(2026, 1, 31); day += 1) {
    const TDateTime v = day - tenthMs;
    ASSERT_EQ(F(v), F(day)) << day;
    uint16_t y0, w0, d0, y1, w1, d1;
    Vq_DecodeDateWeek(day, &y0, &w0, &d0);
    Vq_DecodeDateWeek(v, &y1, &w1, &d1);
    ASSERT_EQ(y1, y0) << day;
    ASSERT_EQ(w1, w0) << day;
    ASSERT_EQ(d1, d0) << day;
    // On 1 January, flooring v would give 365 or 366 where 1 is expected.
    ASSERT_EQ(Vq_DayOfTheYear(v), Vq_DayOfTheYear(day)) << day;
    ASSERT_EQ(Vq_StartOfTheWeek(v), Vq_StartOfTheWeek(day)) << day;
    ASSERT_EQ(Vq_HourOfTheYear(v), Vq_HourOfTheYear(day)) << day;
  }
  // Above the calendar a value decodes as 9999-12-31, its day of the year too.
  EXPECT_EQ(Vq_DayOfTheYear(3000000.0), 365);
  EXPECT_EQ(Vq_WeekOfTheYear(3000000.0), Vq_WeekOfTheYear(D(9999, 12, 31)));
}

TEST(DateCalc, IncAMonthFields) {
  // y, m, d and n are the inputs; ey, em and ed are the fields expected after adding n months.
  struct Case {
    uint16_t y, m, d;
    int32_t n;
    uint16_t ey, em, ed;
  } cases[] = {
      {2024, 1, 31, 1, 2024, 2, 29},    {2024, 1, 31, -1, 2023, 12, 31}, {2024, 12, 15, 1, 2025, 1, 15},
      {2024, 1, 15, -13, 2022, 12, 15}, {2024, 3, 31, 0, 2024, 3, 31},   {2024, 5, 31, 25, 2026, 6, 30},
  };
  for (const Case& c : cases) {
    // Vq_IncAMonth changes its arguments in place, so each case works on copies.
    uint16_t y = c.y, m = c.m, d = c.d;
    Vq_IncAMonth(&y, &m, &d, c.n);
    EXPECT_EQ(y, c.ey) << c.n;
    EXPECT_EQ(m, c.em) << c.n;
    EXPECT_EQ(d, c.ed) << c.n;
  }
  // Month 13 is no valid start, and month and day must come back as they went in, not clamped.
  uint16_t y = 2024, m = 13, d = 40;
  Vq_IncAMonth(&y, &m, &d, 1);
  EXPECT_EQ(m, 13);
  EXPECT_EQ(d, 40);
  // A count of years beyond 16 bits must not wrap back onto a calendar year.
  for (int32_t n : {12 * 65536, 12 * 65536 + 1, INT32_MAX, INT32_MIN, -12 * 2025}) {
    y = 2024, m = 5, d = 1;
    Vq_IncAMonth(&y, &m, &d, n);
    // The year is stored in 16 bits, so 2024 + 65536 would come back as 2024 and look valid. The
    // result has to be something Vq_IsValidDate refuses.
    EXPECT_FALSE(Vq_IsValidDate(y, m, d)) << n << ": " << y << "-" << m << "-" << d;
  }
}

TEST(DateCalc, Comparisons) {
  EXPECT_EQ(Vq_CompareDate(1.2, 1.7), 0);
  EXPECT_EQ(Vq_CompareDate(1.2, 2.1), -1);
  EXPECT_EQ(Vq_CompareDate(3.2, 2.1), 1);
  EXPECT_EQ(Vq_CompareDateTime(1.2, 1.7), -1);
  EXPECT_EQ(Vq_CompareDateTime(1.7, 1.2), 1);
  EXPECT_EQ(Vq_CompareDateTime(1.5, 1.5), 0);
  // A later time of day must not outweigh an earlier date.
  EXPECT_EQ(Vq_CompareDateTime(1.9, 2.1), -1);
  // The dates differ by six days, but both times are 06:00.
  EXPECT_EQ(Vq_CompareTime(1.25, 7.25), 0);
  EXPECT_EQ(Vq_CompareTime(1.25, 7.5), -1);
  EXPECT_TRUE(Vq_SameTime(1.25, 9.25));
  EXPECT_TRUE(Vq_SameDate(5.1, 5.9));
  // NaN is not the same day even as itself.
  EXPECT_FALSE(Vq_SameDate(NAN, NAN));
  // Values a tenth of a millisecond apart count as the same moment; a full millisecond on the next
  // line does not.
  EXPECT_TRUE(Vq_SameDateTime(1.5, 1.5 + 0.1 / 86400000.0));
  EXPECT_FALSE(Vq_SameDateTime(1.5, 1.5 + 1.0 / 86400000.0));
  EXPECT_TRUE(Vq_IsSameDay(5.99, 5.2));
  EXPECT_FALSE(Vq_IsSameDay(6.0, 5.2));
  // Both are 1899-12-29. Flooring would put -1.25 on day -2 and separate them.
  EXPECT_TRUE(Vq_IsSameDay(-1.25, -1.0));
  EXPECT_TRUE(Vq_IsSameDay(-1.99, -1.5));
  EXPECT_FALSE(Vq_IsSameDay(-2.25, -1.0));
  // Values between -1 and 0 belong to day 0, so -0.25 is 06:00 on 1899-12-30.
  EXPECT_TRUE(Vq_IsSameDay(-0.25, 0.0));
}

TEST(DateCalc, JulianAndUnix) {
  // Julian days begin at noon, so midnight falls on a half: 2415018.5 for day 0 plus 36526 days.
  EXPECT_DOUBLE_EQ(Vq_DateTimeToJulianDate(D(2000, 1, 1)), 2451544.5);
  EXPECT_DOUBLE_EQ(Vq_DateTimeToJulianDate(0.0), 2415018.5);
  EXPECT_EQ(F(Vq_JulianDateToDateTime(2451545.0)), F(DT(2000, 1, 1, 12)));
  EXPECT_EQ(F(Vq_JulianDateToDateTime(2451544.75)), F(DT(2000, 1, 1, 6)));
  EXPECT_DOUBLE_EQ(Vq_DateTimeToModifiedJulianDate(D(1858, 11, 17)), 0.0);
  EXPECT_EQ(F(Vq_ModifiedJulianDateToDateTime(0.0)), F(D(1858, 11, 17)));
  TDateTime out = 9.0;
  EXPECT_TRUE(Vq_TryModifiedJulianDateToDateTime(&out, 51544.5));
  EXPECT_EQ(F(out), F(DT(2000, 1, 1, 12)));
  // Reset so that the check after the three failing calls proves they left the output alone.
  out = 9.0;
  EXPECT_FALSE(Vq_TryJulianDateToDateTime(&out, 1e300));
  EXPECT_FALSE(Vq_TryJulianDateToDateTime(&out, NAN));
  EXPECT_FALSE(Vq_TryJulianDateToDateTime(&out, 0.0));  // 4713 BC is out of the calendar
  EXPECT_EQ(out, 9.0);
  // The form without an output reports a date outside the calendar as 0.0.
  EXPECT_EQ(Vq_JulianDateToDateTime(-5e9), 0.0);
  // Julian date of a moment before 1899-12-30 with a time round-trips.
  const TDateTime old = DT(1850, 3, 1, 18);
  EXPECT_EQ(F(Vq_JulianDateToDateTime(Vq_DateTimeToJulianDate(old))), F(old));
  // 25569 is 1970-01-01, so half a day earlier is -43200 seconds.
  EXPECT_EQ(Vq_DateTimeToUnix(25568.5), -43200);
  // 0.00001 of a day is 0.864 seconds, which is dropped, not rounded up to 1.
  EXPECT_EQ(Vq_DateTimeToUnix(25569.00001), 0);
  // The value is read as UTC with no zone applied: 19792 days * 86400 + 55845 seconds =
  // 1710084645.
  EXPECT_EQ(Vq_DateTimeToUnix(DT(2024, 3, 10, 15, 30, 45)), 1710084645);
  EXPECT_EQ(Vq_UnixToDateTime(1710084645), DT(2024, 3, 10, 15, 30, 45));
  EXPECT_EQ(F(Vq_UnixToDateTime(-1)), F(DT(1969, 12, 31, 23, 59, 59)));
}
