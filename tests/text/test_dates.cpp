/*
 * Checks the date model, in which a TDateTime counts days from 1899-12-30 and its fraction is the
 * time of day, against fixed vectors and a calendar file. Fixture() loads that file once, and the
 * sweeps share it, taking the start of each year and of its first ISO week from it and working out
 * the days between. Many cases rest on the sign rule: below zero the fraction is subtracted but
 * still counts forward from the day's start. The clock tests feed a chosen instant through
 * g_fakeSec and g_fakeUsec, and their ZoneGuard puts back the zone and the now source when the
 * test ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/text/DateUtils.h"
#include "runtime/text/DateUtils_calc.h"
#include "support/date_values.h"
#include "support/test_data.h"

namespace {

struct YMD {
  int y, m, d;
};

using zoltest::D;
using zoltest::DT;

// The fields are 16-bit because Dec passes their addresses straight to the decoder's output
// parameters.
struct Decoded {
  uint16_t y, m, d, h, n, s, ms;
  bool operator==(const Decoded& o) const {
    return y == o.y && m == o.m && d == o.d && h == o.h && n == o.n && s == o.s && ms == o.ms;
  }
};

// It stands in the same namespace as Decoded, where GoogleTest's lookup finds it, so a failed
// comparison prints a date instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Decoded& x) {
  return os << x.y << "-" << x.m << "-" << x.d << " " << x.h << ":" << x.n << ":" << x.s << "." << x.ms;
}

// r starts uninitialised, so comparing it relies on the decoder writing all seven fields, which it
// does with zeros for a value below year 1.
Decoded Dec(TDateTime v) {
  Decoded r;
  Vq_DecodeDateTime(v, &r.y, &r.m, &r.d, &r.h, &r.n, &r.s, &r.ms);
  return r;
}

struct CalendarFixture {
  // Day numbers by year: 1 January, and the Monday that starts ISO week 1. The keys run from 1 to
  // 10000, one past the last tested year, because the sweeps read year y + 1 to find where y ends.
  std::map<int, int64_t> jan1, w1mon;
  struct Sample {
    int y, m, d, h, n, s, ms;
    double value;
    int64_t unix;
  };
  std::vector<Sample> samples;
};

const CalendarFixture& Fixture() {
  // The local static is filled on first use and deliberately stays allocated, so no destructor
  // runs at exit. If the file does not open, the maps stay empty and the size checks in the tests
  // report it.
  static CalendarFixture* f = [] {
    auto* fx = new CalendarFixture;
    std::ifstream in(zoltest::DataPath("dates_calendar.txt"));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string kind;
      ls >> kind;
      if (kind == "Y") {
        int y;
        int64_t j, w;
        ls >> y >> j >> w;
        fx->jan1[y] = j;
        fx->w1mon[y] = w;
      } else if (kind == "S") {
        CalendarFixture::Sample s;
        std::string value;
        ls >> s.y >> s.m >> s.d >> s.h >> s.n >> s.s >> s.ms >> value >> s.unix;
        // The tests compare this number with ==, so the file must carry enough digits to give back
        // the same double.
        s.value = std::strtod(value.c_str(), nullptr);
        fx->samples.push_back(s);
      }
    }
    return fx;
  }();
  return *f;
}

// Fixed instant for the clock seam.
int64_t g_fakeSec = 0;
int64_t g_fakeUsec = 0;
// Reads the globals on each call, so a test can move the clock by assigning to them without
// registering the source again.
void FakeNow(struct timeval* tv) {
  tv->tv_sec = static_cast<time_t>(g_fakeSec);
  tv->tv_usec = static_cast<suseconds_t>(g_fakeUsec);
}

class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    const char* old = std::getenv("TZ");
    // Keeps an unset TZ apart from an empty one, since the two can mean different zones; the
    // destructor then either restores the text or removes the variable.
    had_ = old != nullptr;
    // The text is copied because the setenv below may invalidate the pointer that getenv returned.
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    // The C library keeps the zone it last read, so tzset must follow each change to TZ.
    tzset();
  }
  ~ZoneGuard() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    vqclock::SetNowSource(nullptr);
  }

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace

// ---- Date model ------------------------------------------------------------

TEST(DateModel, EncodeDateVectors) {
  // A refused date gives 0.0, the same as the valid 1899-12-30, so this form cannot tell the two
  // apart; the Try form below can. 1900-02-29 is refused because 1900 is not a leap year.
  struct Case {
    int y, m, d;
    double expect;
  } cases[] = {
      {1899, 12, 30, 0.0}, {1970, 1, 1, 25569.0}, {2000, 2, 29, 36585.0}, {1900, 2, 29, 0.0},
      {0, 1, 1, 0.0},      {10000, 1, 1, 0.0},    {1, 1, 1, -693593.0},   {9999, 12, 31, 2958465.0},
      {2024, 13, 1, 0.0},  {2024, 4, 31, 0.0},    {2024, 1, 0, 0.0},      {1900, 1, 1, 2.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Vq_EncodeDate(c.y, c.m, c.d), c.expect) << c.y << "-" << c.m << "-" << c.d;
  }
  // 123.0 marks the output, showing that a refused date leaves it unchanged.
  TDateTime out = 123.0;
  EXPECT_FALSE(Vq_TryEncodeDate(2023, 2, 29, &out));
  EXPECT_EQ(out, 123.0);
  EXPECT_TRUE(Vq_TryEncodeDate(2024, 2, 29, &out));
  EXPECT_EQ(out, 45351.0);
}

TEST(DateModel, EncodeTime) {
  TDateTime out = 7.0;
  EXPECT_TRUE(Vq_TryEncodeTime(12, 0, 0, 0, &out));
  EXPECT_EQ(out, 0.5);
  // Each call puts one part at the first value out of range, 24, 60, 60 and 1000, so each limit is
  // tested alone; the output must still hold 0.5 afterwards.
  EXPECT_FALSE(Vq_TryEncodeTime(24, 0, 0, 0, &out));
  EXPECT_FALSE(Vq_TryEncodeTime(0, 60, 0, 0, &out));
  EXPECT_FALSE(Vq_TryEncodeTime(0, 0, 60, 0, &out));
  EXPECT_FALSE(Vq_TryEncodeTime(0, 0, 0, 1000, &out));
  EXPECT_EQ(out, 0.5);
  // No range check in the plain form.
  EXPECT_EQ(Vq_EncodeTime(36, 0, 0, 0), 1.5);
  EXPECT_EQ(EndOfDay, Vq_EncodeTime(23, 59, 59, 999));
}

TEST(DateModel, EncodeDateTimeRules) {
  // A bad time costs only the time: hour 25 leaves midnight of the day. A bad date makes the whole
  // result 0, even with a valid hour.
  EXPECT_EQ(DT(2024, 1, 5, 25), D(2024, 1, 5));
  EXPECT_EQ(DT(2024, 2, 30, 10), 0.0);
  EXPECT_EQ(DT(2024, 1, 5, 6), D(2024, 1, 5) + 0.25);
  // Before 1899-12-30 the time is subtracted: -1.25 is 1899-12-29 06:00.
  EXPECT_EQ(DT(1899, 12, 29, 6), -1.25);
  EXPECT_EQ(Vq_ComposeDateTime(-3.0, 0.75), -3.75);
  // The date's own fraction is dropped and the sign of the time ignored: 3.9 and -0.25 give 3 +
  // 0.25. In the line above, the negative date makes it -3 - 0.75.
  EXPECT_EQ(Vq_ComposeDateTime(3.9, -0.25), 3.25);
}

TEST(DateModel, DecodeVectors) {
  // Values below year 1 decode to all zeros, while values past the end are held at 9999-12-31. The
  // last row lies 0.1 ms short of midnight; rounding to whole milliseconds must carry into the
  // date, giving 6 January at 00:00 and not 5 January at hour 24.
  struct Case {
    double v;
    Decoded expect;
  } cases[] = {
      {-693594.0, {0, 0, 0, 0, 0, 0, 0}},
      {-693593.5, {1, 1, 1, 12, 0, 0, 0}},
      {3000000.0, {9999, 12, 31, 0, 0, 0, 0}},
      {-1.25, {1899, 12, 29, 6, 0, 0, 0}},
      {0.0, {1899, 12, 30, 0, 0, 0, 0}},
      {25569.5, {1970, 1, 1, 12, 0, 0, 0}},
      {45296.0 + 1.0 - 0.1 / 86400000.0, {2024, 1, 6, 0, 0, 0, 0}},  // 0.1 ms before midnight
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dec(c.v), c.expect) << c.v;
  }
  uint16_t dow = 99, y, m, d;
  Vq_DecodeDateFully(-693594.0, &y, &m, &d, &dow);
  EXPECT_EQ(dow, 99);  // not written below the range
  Vq_DecodeDateFully(3000000.0, &y, &m, &d, &dow);
  // The weekday is taken from the clamped date, not from 3000000 itself, and Sunday counts as 1.
  EXPECT_EQ(dow, 6);  // 9999-12-31 is a Friday
}

TEST(DateModel, DecodeNeverFaultsOnHostileValues) {
  // NaN fails every ordered comparison, so range checks written the usual way can let it through,
  // and converting an out-of-range double to an integer is undefined in C++. 9.3e18 lies just
  // above the largest 64-bit integer. The calls cast to void only have to return.
  const double vals[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, 9.3e18, -9.3e18};
  for (double v : vals) {
    Decoded r = Dec(v);
    EXPECT_LE(r.h, 23);
    EXPECT_LE(r.ms, 999);
    (void)Vq_DayOfWeek(v);
    (void)Vq_DateTimeToTimeStamp2(v);
    (void)Vq_IncMilliSecond(v, 1);
    (void)Vq_IncMonth(v, 1);
    (void)Vq_MilliSecondsBetween(v, 0);
    (void)Vq_DateTimeToJulianDate(v);
    (void)Vq_JulianDateToDateTime(v);
    (void)Vq_WeekOfTheYear(v);
    (void)Vq_WeekOfTheMonth(v);
    (void)Vq_DTimeToCTime64(v);
  }
}

TEST(DateModel, DayOfWeek) {
  // Vq_DayOfWeek counts from Sunday as 1 to Saturday as 7, while Vq_DayOfTheWeek counts from
  // Monday as 1. For -1.25 the day is -1, a Friday; rounding down to -2 would give Thursday.
  EXPECT_EQ(Vq_DayOfWeek(0.0), 7);  // Saturday
  EXPECT_EQ(Vq_DayOfWeek(2.0), 2);  // Monday 1900-01-01
  EXPECT_EQ(Vq_DayOfWeek(D(2024, 12, 14)), 7);
  // 1899-12-29 06:00 is a Friday: the value's own day, not the day before.
  EXPECT_EQ(Vq_DayOfWeek(-1.25), 6);
  EXPECT_EQ(Vq_DayOfTheWeek(-1.25), 5);
  EXPECT_EQ(Vq_DayOfTheWeek(D(2024, 12, 16)), 1);  // Monday
}

TEST(DateModel, TimeStamps) {
  // The packed form holds milliseconds since midnight in the high 32 bits and the day in the low
  // 32. Stamp days start at 1 for 0001-01-01, so value 1 becomes 693594 + 1.
  const uint64_t p = Vq_DateTimeToTimeStamp2(1.5);
  const TTimeStamp ts = UnpackTimeStamp(p);
  EXPECT_EQ(ts.Date, 693595);
  EXPECT_EQ(ts.Time, 43200000);
  EXPECT_EQ(p, (uint64_t(43200000) << 32) | 693595u);
  EXPECT_EQ(Vq_DateTimeToTimeStamp(1.5), 43200000);
  EXPECT_EQ(TimeStampToMSecs(ts), 693595LL * 86400000 + 43200000);
  EXPECT_EQ(TimeStampToDateTime(ts), 1.5);
  const TTimeStamp m = MSecsToTimeStamp(693595LL * 86400000 + 43200000);
  EXPECT_EQ(m.Date, 693595);
  EXPECT_EQ(m.Time, 43200000);
  // Negative values with a time keep their own day, so the stamp reads back.
  for (double v : {-1.25, -693593.75, -5.5}) {
    EXPECT_EQ(TimeStampToDateTime(UnpackTimeStamp(Vq_DateTimeToTimeStamp2(v))), v) << v;
  }
  // -0.25 is day 0 at 06:00, the same moment as 0.25.
  EXPECT_EQ(TimeStampToDateTime(UnpackTimeStamp(Vq_DateTimeToTimeStamp2(-0.25))), 0.25);
  // The pk_date copy rounds half away from zero: 0.5 ms.
  const double halfMs = 0.5 / 86400000.0 + 3 * 1.0;  // 3 days + 0.5 ms
  uint16_t h, n, s, ms;
  pk_date::DecodeTime(halfMs, &h, &n, &s, &ms);
  EXPECT_EQ(ms, 1);
  Vq_DecodeTime(halfMs, &h, &n, &s, &ms);
  // Both 0 and 1 pass here; the rounding of a half is fixed only for the pk_date copy above.
  EXPECT_LE(ms, 1);
}

TEST(DateModel, IntDay) {
  EXPECT_EQ(Vq_IntDayToDate(20240230), 0.0);
  EXPECT_EQ(Vq_DateToIntDay(Vq_IntDayToDate(20240105)), 20240105);
  EXPECT_EQ(Vq_IntDayToDate(19700101), 25569.0);
  // Years the calendar cannot hold are refused, not wrapped to 16 bits:
  // 655370101 would wrap to year 1 (65537 mod 65536).
  EXPECT_EQ(Vq_IntDayToDate(655370101), 0.0);
  EXPECT_EQ(Vq_IntDayToDate(100000101), 0.0);
  // 101 splits into year 0, month 1, day 1 and is refused; 10101 below is year 1 and the smallest
  // date accepted. INT32_MIN is included because it cannot be negated in 32 bits.
  EXPECT_EQ(Vq_IntDayToDate(101), 0.0);
  EXPECT_EQ(Vq_IntDayToDate(-20240105), 0.0);
  EXPECT_EQ(Vq_IntDayToDate(INT32_MIN), 0.0);
  EXPECT_EQ(Vq_IntDayToDate(10101), -693593.0);
  EXPECT_EQ(Vq_DateToIntDay(-693594.0), 0);
  EXPECT_EQ(Vq_DateToIntDay(5e6), 99991231);
}

TEST(DateModel, ReplaceParts) {
  TDateTime v = D(2024, 1, 5) + 0.25;
  // Each replacement keeps the other half: the time changes on the same day, then the new date's
  // own 0.1 is dropped and 0.75 kept. For -3.2 the day is -3, so noon gives -3.5.
  Vq_ReplaceTime(&v, 0.75);
  EXPECT_EQ(v, D(2024, 1, 5) + 0.75);
  Vq_ReplaceDate(&v, D(2020, 2, 29) + 0.1);
  EXPECT_EQ(v, D(2020, 2, 29) + 0.75);
  TDateTime n = -3.2;
  Vq_ReplaceTime(&n, 0.5);
  EXPECT_EQ(n, -3.5);
}

// Every day of years 1..9999 against Python's datetime: January 1 of each year
// and the ISO week-1 Monday come from the fixture, the days in between must
// follow one by one.
TEST(DateModel, ExhaustiveDayRoundTrip) {
  const CalendarFixture& fx = Fixture();
  ASSERT_EQ(fx.jan1.size(), 10000u);
  int64_t failures = 0;
  // The failure limit stops the sweep early, so one wrong rule does not print millions of
  // messages.
  for (int y = 1; y <= 9999 && failures < 10; ++y) {
    const int64_t first = fx.jan1.at(y), next = fx.jan1.at(y + 1);
    ASSERT_EQ(Vq_EncodeDate(y, 1, 1), static_cast<double>(first)) << y;
    ASSERT_EQ(Vq_DaysInAYear(y), next - first) << y;
    int m = 1, d = 1;
    for (int64_t day = first; day < next; ++day) {
      uint16_t yy, mm, dd;
      Vq_DecodeDate(static_cast<double>(day), &yy, &mm, &dd);
      if (yy != y || mm != m || dd != d || Vq_EncodeDate(y, m, d) != static_cast<double>(day)) {
        ADD_FAILURE() << "day " << day << " decoded " << yy << "-" << mm << "-" << dd << " expected " << y << "-" << m
                      << "-" << d;
        ++failures;
      }
      // m and d are stepped separately from the decoder, so a decoding slip shows on the first
      // wrong day instead of being copied into the expectation.
      if (++d > Vq_DaysInAMonth(y, m)) {
        d = 1;
        ++m;
      }
    }
    // Rolling over after 31 December leaves m at 13; another value means the month lengths do not
    // add up to the year.
    EXPECT_EQ(m, 13) << y;
  }
}

// Every End function lands on the last millisecond of its own day, before
// 1899-12-30 as after it (where the day number is negative and the fraction
// counts forward from the day's start). Calendar from Python's datetime.
TEST(DateModel, EndsAreTheLastMillisecondOfTheirDayInEveryYear) {
  const CalendarFixture& fx = Fixture();
  ASSERT_EQ(fx.jan1.size(), 10000u);
  struct End {
    int y, m, d;
  };
  // The value of a day at 06:00 under the model's sign rule.
  auto morning = [](int64_t day) { return day < 0 ? day - 0.25 : day + 0.25; };
  auto check = [](const char* what, TDateTime r, int64_t day, End e) {
    uint16_t y, m, d, h, n, s, ms;
    Vq_DecodeDateTime(r, &y, &m, &d, &h, &n, &s, &ms);
    // The integer part is checked as well as the fields. The end of day -1 must be close to
    // -1.99999999; a value just below zero would belong to day 0.
    if (std::trunc(r) != static_cast<double>(day) || y != e.y || m != e.m || d != e.d || h != 23 || n != 59 ||
        s != 59 || ms != 999) {
      ADD_FAILURE() << what << " of " << e.y << "-" << e.m << "-" << e.d << " gave " << r << " = " << y << "-" << m
                    << "-" << d << " " << h << ":" << n << ":" << s << "." << ms;
      return false;
    }
    return true;
  };
  int failures = 0;
  for (int y = 1; y <= 9999 && failures < 20; ++y) {
    const int64_t jan1 = fx.jan1.at(y);
    // The leap year is found from the fixture's year length, so the expected month lengths do not
    // depend on the functions under test.
    const bool leap = fx.jan1.at(y + 1) - jan1 == 366;
    const int lengths[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t first = jan1;
    bool ok = true;
    for (int m = 1; m <= 12; ++m) {
      const int len = lengths[m - 1];
      const int64_t last = first + len - 1, mid = first + len / 2;
      // &= on a bool does not short-circuit, so the remaining checks of the month still run after
      // one has failed.
      ok &= check("EndOfAMonth", Vq_EndOfAMonth(y, m), last, {y, m, len});
      ok &= check("EndOfTheMonth", Vq_EndOfTheMonth(morning(mid)), last, {y, m, len});
      // mid is len / 2 days after the first, so its day number is one more: in a 31-day month that
      // is 15 days on, the 16th.
      ok &= check("EndOfTheDay", Vq_EndOfTheDay(morning(mid)), mid, {y, m, len / 2 + 1});
      ok &= check("EndOfADay", Vq_EndOfADay(y, m, 1), first, {y, m, 1});
      first += len;
    }
    ok &= check("EndOfAYear", Vq_EndOfAYear(y), first - 1, {y, 12, 31});
    ok &= check("EndOfTheYear", Vq_EndOfTheYear(morning(jan1)), first - 1, {y, 12, 31});
    ok &= check("EndOfYDay", Vq_EndOfYDay(y, 32), jan1 + 31, {y, 2, 1});
    // The Sunday ending ISO week 1, and the one ending the week of 4 January.
    const int64_t w1sun = fx.w1mon.at(y) + 6;
    uint16_t sy, sm, sd;
    Vq_DecodeDate(static_cast<double>(w1sun), &sy, &sm, &sd);
    ok &= check("EndOfAWeek", Vq_EndOfAWeek(y, 1, 7), w1sun, {sy, sm, sd});
    // 4 January is always in ISO week 1, so jan1 + 3 lies in the right week even when 1 January
    // still belongs to the previous ISO year.
    ok &= check("EndOfTheWeek", Vq_EndOfTheWeek(morning(jan1 + 3)), w1sun, {sy, sm, sd});
    if (!ok) ++failures;
  }
}

TEST(DateModel, IsoWeekSweep) {
  const CalendarFixture& fx = Fixture();
  int failures = 0;
  for (int y = 1; y <= 9999 && failures < 10; ++y) {
    const int64_t first = fx.jan1.at(y), next = fx.jan1.at(y + 1);
    // Both dates are Mondays, so the difference divides evenly, giving 52 or 53 weeks.
    const int weeks = static_cast<int>((fx.w1mon.at(y + 1) - fx.w1mon.at(y)) / 7);
    if (Vq_WeeksInAYear(y) != weeks) {
      ADD_FAILURE() << "weeks in " << y;
      ++failures;
    }
    for (int64_t day = first; day < next; ++day) {
      // Days before this year's first Monday belong to the previous ISO year, and days from next
      // year's on to the following one. Year 0 is never looked up, because 0001-01-01 is itself a
      // Monday.
      int isoYear = y;
      if (day >= fx.w1mon.at(y + 1))
        isoYear = y + 1;
      else if (day < fx.w1mon.at(y))
        isoYear = y - 1;
      const int64_t off = day - fx.w1mon.at(isoYear);
      // Offset 8 from the first Monday gives week 8 / 7 + 1 = 2 and day 8 % 7 + 1 = 2, the Tuesday
      // of week 2.
      const int week = static_cast<int>(off / 7 + 1), dow = static_cast<int>(off % 7 + 1);
      uint16_t gy, gw, gd;
      Vq_DecodeDateWeek(static_cast<double>(day), &gy, &gw, &gd);
      const double back = Vq_EncodeDateWeek(isoYear, week, dow);
      if (gy != isoYear || gw != week || gd != dow || back != static_cast<double>(day)) {
        ADD_FAILURE() << "day " << day << " got " << gy << "-W" << gw << "-" << gd << " expected " << isoYear << "-W"
                      << week << "-" << dow << " back " << back;
        ++failures;
      }
    }
  }
}

TEST(DateModel, RandomMomentsAgainstDatetime) {
  const CalendarFixture& fx = Fixture();
  ASSERT_GT(fx.samples.size(), 500u);
  for (const auto& s : fx.samples) {
    const double v = DT(s.y, s.m, s.d, s.h, s.n, s.s, s.ms);
    ASSERT_EQ(v, s.value) << s.y << "-" << s.m << "-" << s.d;
    // The casts are needed because braces reject narrowing from int to uint16_t.
    const Decoded expect{uint16_t(s.y), uint16_t(s.m), uint16_t(s.d), uint16_t(s.h),
                         uint16_t(s.n), uint16_t(s.s), uint16_t(s.ms)};
    ASSERT_EQ(Dec(v), expect) << v;
    // Whole seconds since 1970, cut toward the epoch.
    const double whole = DT(s.y, s.m, s.d, s.h, s.n, s.s, 0);
    ASSERT_EQ(Vq_DateTimeToUnix(whole), s.unix) << v;
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    ASSERT_EQ(Dec(Vq_UnixToDateTime(s.unix)), (Decoded{expect.y, expect.m, expect.d, expect.h, expect.n, expect.s, 0}))
        << s.unix;
    // The Unix form holds whole seconds only, so the sample's milliseconds are added back before
    // all seven fields are compared.
    ASSERT_EQ(Dec(Vq_IncMilliSecond(Vq_UnixToDateTime(s.unix), s.ms)), expect) << v;
  }
}

// ---- Clock and time_t --------------------------------------------------------

TEST(DateClock, NowUnderPinnedZones) {
  ZoneGuard zone("Asia/Shanghai");
  // 2024-03-10 15:30:45.678 UTC = 23:30:45.678 in Shanghai.
  g_fakeSec = 1710084645;
  // The microseconds are cut, not rounded: 678901 must give 678 ms, where rounding would give 679.
  g_fakeUsec = 678901;
  vqclock::SetNowSource(FakeNow);
  EXPECT_EQ(Dec(Vq_Now()), (Decoded{2024, 3, 10, 23, 30, 45, 678}));
  EXPECT_EQ(Vq_Date(), D(2024, 3, 10));
  EXPECT_EQ(Vq_Today(), D(2024, 3, 10));
  EXPECT_EQ(Vq_Yesterday(), D(2024, 3, 9));
  EXPECT_EQ(Vq_Tomorrow(), D(2024, 3, 11));
  EXPECT_EQ(Vq_Time(), Vq_EncodeTime(23, 30, 45, 678));
  EXPECT_EQ(Vq_CurrentYear(), 2024);
  EXPECT_DOUBLE_EQ(Vq_OffsetFromUTC(), 8.0 / 24);
  EXPECT_TRUE(Vq_IsToday(D(2024, 3, 10) + 0.9));
  EXPECT_FALSE(Vq_IsToday(D(2024, 3, 11)));
  // time_t conversions use the offset in force now.
  EXPECT_EQ(Vq_CTimeToDTime64(1710084645), DT(2024, 3, 10, 23, 30, 45));
  EXPECT_EQ(Vq_DTimeToCTime64(DT(2024, 3, 10, 23, 30, 45)), 1710084645);
  EXPECT_EQ(Vq_DTimeToCTime(DT(2024, 3, 10, 23, 30, 45)), 1710084645);
  EXPECT_EQ(Vq_CTimeToDTime(1710084645), DT(2024, 3, 10, 23, 30, 45));
  EXPECT_EQ(Vq_FileDateToDateTime(1710084645), DT(2024, 3, 10, 23, 30, 45));
  // The 999 ms are dropped, so the result is the same second as without them.
  EXPECT_EQ(Vq_DateTimeToFileDate(DT(2024, 3, 10, 23, 30, 45, 999)), 1710084645);
}

TEST(DateClock, NewYorkDaylightSaving) {
  ZoneGuard zone("America/New_York");
  g_fakeSec = 1720000000;  // 2024-07-03 09:46:40 UTC, EDT
  g_fakeUsec = 0;
  vqclock::SetNowSource(FakeNow);
  EXPECT_DOUBLE_EQ(Vq_OffsetFromUTC(), -4.0 / 24);
  EXPECT_EQ(Dec(Vq_Now()), (Decoded{2024, 7, 3, 5, 46, 40, 0}));
  g_fakeSec = 1704067200;  // 2024-01-01 00:00 UTC, EST
  EXPECT_DOUBLE_EQ(Vq_OffsetFromUTC(), -5.0 / 24);
  // Midnight UTC is 19:00 on 31 December in New York, so the local year is still 2023.
  EXPECT_EQ(Vq_CurrentYear(), 2023);
  // Local file dates follow the zone of the instant itself.
  EXPECT_EQ(Vq_FileDateToDateTime(1720000000), DT(2024, 7, 3, 5, 46, 40));
  EXPECT_EQ(Vq_DateTimeToFileDate(DT(2024, 7, 3, 5, 46, 40)), 1720000000);
  // Calendar arithmetic ignores the zone: the night clocks move on 2024-03-10.
  EXPECT_EQ(Vq_IncDay(DT(2024, 3, 10, 23), 1), DT(2024, 3, 11, 23));
  // New York clocks jump from 02:00 to 03:00 that night, so 02:30 does not exist there; adding an
  // hour gives it all the same.
  EXPECT_EQ(Vq_IncHour(DT(2024, 3, 10, 1, 30), 1), DT(2024, 3, 10, 2, 30));
}

TEST(DateModel, PkDateCopy) {
  uint16_t y, m, d, h, n, s, ms;
  const int day = pk_date::DecodeDTime(DT(2024, 3, 10, 15, 30, 45, 500), &y, &m, &d, &h, &n, &s, &ms);
  EXPECT_EQ(day, static_cast<int>(D(2024, 3, 10)));
  EXPECT_EQ(Decoded({y, m, d, h, n, s, ms}), (Decoded{2024, 3, 10, 15, 30, 45, 500}));
  EXPECT_EQ(pk_date::EncodeDTime(2024, 3, 10, 15, 30, 45, 500), DT(2024, 3, 10, 15, 30, 45, 500));
  EXPECT_EQ(pk_date::EncodeDDate(2024, 2, 30), 0.0);
  // The first index is 1 for a leap year and the second is the month counted from 0; slot 12 is a
  // zero after December.
  EXPECT_EQ(pk_date::MonthDays[1][1], 29);
  EXPECT_EQ(pk_date::MonthDays[0][12], 0);
  TDateTimeStruct st;
  pk_date::DecodeDTimeToStruct(-1.25, &st);
  EXPECT_EQ(st.Day, 29);
  EXPECT_EQ(st.Hour, 6);
  // Day -1 must survive the struct both ways: 29 at hour 6 goes back to -1.25, not -0.75.
  EXPECT_EQ(pk_date::EncodeDTimeFromStruct(&st), -1.25);
  TDateStruct ds{2000, 2, 29};
  EXPECT_EQ(Vq_EncodeDDateFromStruct(&ds), 36585.0);
  EXPECT_EQ(Vq_EncodeDTimeFromStruct(nullptr), 0.0);
  // Half a millisecond rounds away from zero in this copy only.
  const double v = 3 + 0.5 / 86400000.0;
  EXPECT_EQ(pk_date::DateTimeToTimeStamp(v), 1);
  // The sign does not affect the time of day, so -v gives the same 1 ms as v.
  EXPECT_EQ(pk_date::DateTimeToTimeStamp(-v), 1);
}
