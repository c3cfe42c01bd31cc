// Date and time parsing under the process settings (order year-month-day,
// '-', ':', '.', window 50) with the current year pinned at 2026: the scanner
// rules case by case, round trips of random date-times against Python's
// datetime (fixture from tests/tools/gen_date_roundtrip.py), and texts built
// to make a scan quadratic.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/text/DateUtils.h"
#include "runtime/text/date_format.h"
#include "runtime/text/date_parse.h"
#include "runtime/text/format_settings.h"
#include "tests/support/clock_pin.h"
#include "support/date_values.h"
#include "support/test_data.h"

namespace {

using zoltest::DT;

// Returns a copy, so a test can change separators or formats without touching GlobalFormatSet. The
// AM and PM words and the era table are set here because the expected values depend on them.
TFormatSettings Settings() {
  TFormatSettings fs = GlobalFormatSet;
  fs.TimeAMString = "AM";
  fs.TimePMString = "PM";
  fs.EraInfo.clear();
  return fs;
}

// Members are built in declaration order, so the clock is already pinned when Settings() runs.
// GoogleTest builds a new fixture for each test, so a change to fs never reaches the next one.
class DateParse : public ::testing::Test {
 protected:
  zoltest::ClockPin pin{"UTC", zoltest::ClockPin::kMid2026};
  TFormatSettings fs = Settings();
};

// Preloaded into the output before a parse; finding it afterwards shows that a failed parse left
// the output alone. Zero would not do, because it is a real value, 1899-12-30.
const double kNoValue = -123456.0;

}  // namespace

TEST_F(DateParse, Dates) {
  // These are ASSERTs because every row below relies on both values; with another separator or
  // year the rows would fail for the wrong reason.
  ASSERT_EQ(fs.DateSeparator, '-');
  ASSERT_EQ(Vq_CurrentYear(), 2026);
  // With window 50 and year 2026 the pivot is 2026 - 50 = 1976, so 76 stays 1976 while 75 becomes
  // 2075. Four written digits, as in 0024, switch the window off. A false row need not hold
  // kNoValue: "2024-01-05 10:30" stores the date and then fails on the text left over.
  struct Case {
    const char* text;
    bool ok;
    TDateTime want;
  } cases[] = {
      {"2024-01-05", true, 45296},
      {"24-1-5", true, DT(2024, 1, 5)},
      {"99-1-5", true, DT(1999, 1, 5)},
      {"70-1-5", true, DT(2070, 1, 5)},
      {"76-1-5", true, DT(1976, 1, 5)},
      {"75-1-5", true, DT(2075, 1, 5)},
      {"0024-1-5", true, DT(24, 1, 5)},
      {"1-5", true, DT(2026, 1, 5)},
      {"2024-01-05-", true, DT(2024, 1, 5)},
      {" 2024 - 01 - 05 ", true, DT(2024, 1, 5)},
      {"2024/01/05", false, kNoValue},
      {"2024-13-05", false, kNoValue},
      {"2024-02-30", false, kNoValue},
      {"2024-01-05 10:30", false, DT(2024, 1, 5)},
      {"12345-1-5", false, kNoValue},
      {"2024-", false, kNoValue},
      {"", false, kNoValue},
      {"-", false, kNoValue},
  };
  for (const Case& c : cases) {
    TDateTime v = kNoValue;
    EXPECT_EQ(Vq_TryStrToDate(c.text, &v, &fs), c.ok) << c.text;
    // Exact comparison is right here, since whole day numbers are represented exactly in a double.
    EXPECT_EQ(v, c.want) << c.text;
  }
  // Other orders, and the window switched off.
  TFormatSettings mdy = fs;
  // The order comes from ShortDateFormat and the separator from its own field, so both must change
  // together. Two numbers stand for month and day in that order, and the year comes from the
  // pinned clock.
  mdy.ShortDateFormat = "m/d/yyyy";
  mdy.DateSeparator = '/';
  TDateTime v = 0;
  EXPECT_TRUE(Vq_TryStrToDate("1/5/2024", &v, &mdy));
  EXPECT_EQ(v, DT(2024, 1, 5));
  EXPECT_TRUE(Vq_TryStrToDate("1/5", &v, &mdy));
  EXPECT_EQ(v, DT(2026, 1, 5));
  TFormatSettings dmy = mdy;
  dmy.ShortDateFormat = "dd/mm/yy";
  EXPECT_TRUE(Vq_TryStrToDate("5/1/24", &v, &dmy));
  EXPECT_EQ(v, DT(2024, 1, 5));
  EXPECT_TRUE(Vq_TryStrToDate("5/1", &v, &dmy));
  EXPECT_EQ(v, DT(2026, 1, 5));
  // Window 0 puts two-digit years in the current century with no pivot, so 99 is 2099 and not
  // 1999.
  dmy.TwoDigitYearCenturyWindow = 0;
  EXPECT_TRUE(Vq_TryStrToDate("5/1/99", &v, &dmy));
  EXPECT_EQ(v, DT(2099, 1, 5));
}

TEST_F(DateParse, DateOrder) {
  // The first year, month or day letter decides, in either case: 0 is month first, 1 day first, 2
  // year first. The era year letter e counts as a year, and an empty format gives 0.
  struct Case {
    const char* fmt;
    int want;
  } cases[] = {{"yyyy-mm-dd", 2}, {"m/d/yyyy", 0}, {"dd.mm.yyyy", 1}, {"ee/mm/dd", 2},
               {"gg E/M/D", 2},   {"", 0},         {"xyz", 2},        {"MM-DD", 0}};
  for (const Case& c : cases) EXPECT_EQ(GetDateOrder(c.fmt), c.want) << c.fmt;
}

TEST_F(DateParse, Times) {
  // With an AM or PM word the hour must be 1 to 12, so 13:00 PM and 0:10 AM fail, 12 AM is hour 0
  // and 12 PM stays 12. "10:30 x" returns false but has already stored 10:30, whereas a bad number
  // or a dangling separator stores nothing.
  struct Case {
    const char* text;
    bool ok;
    TDateTime want;
  } cases[] = {
      {"10:30", true, Vq_EncodeTime(10, 30, 0, 0)},
      {"10", true, Vq_EncodeTime(10, 0, 0, 0)},
      {"10:30:15", true, Vq_EncodeTime(10, 30, 15, 0)},
      // The fraction is milliseconds as written: .5 is 5 ms.
      {"10:30:15.5", true, Vq_EncodeTime(10, 30, 15, 5)},
      {"10:30:15.500", true, Vq_EncodeTime(10, 30, 15, 500)},
      {"10:30 PM", true, Vq_EncodeTime(22, 30, 0, 0)},
      {"PM 10:30", true, Vq_EncodeTime(22, 30, 0, 0)},
      {"pm 10:30", true, Vq_EncodeTime(22, 30, 0, 0)},
      {"12:00 AM", true, Vq_EncodeTime(0, 0, 0, 0)},
      {"12:00 PM", true, Vq_EncodeTime(12, 0, 0, 0)},
      {"1 am", true, Vq_EncodeTime(1, 0, 0, 0)},
      {"13:00 PM", false, kNoValue},
      {"0:10 AM", false, kNoValue},
      {"24:00", false, kNoValue},
      {"10:75", false, kNoValue},
      {"10:", false, kNoValue},
      {"10:30:", false, kNoValue},
      {"10:30:15.", false, kNoValue},
      {"10:30 x", false, Vq_EncodeTime(10, 30, 0, 0)},
      {"", false, kNoValue},
  };
  for (const Case& c : cases) {
    TDateTime v = kNoValue;
    EXPECT_EQ(Vq_TryStrToTime(c.text, &v, &fs), c.ok) << c.text;
    // Few times of day are exact binary fractions, so this allows the few last-place units that
    // EXPECT_DOUBLE_EQ tolerates.
    EXPECT_DOUBLE_EQ(v, c.want) << c.text;
  }
  // The locale's own words count as well as AM and PM.
  TFormatSettings zh = fs;
  // The words are GBK bytes written as escapes, so the encoding of the source file cannot change
  // them. The PM word stands before the time and turns 3:05 into 15:05.
  zh.TimeAMString = "\xC9\xCF\xCE\xE7";  // 上午
  zh.TimePMString = "\xCF\xC2\xCE\xE7";  // 下午
  TDateTime v = 0;
  EXPECT_TRUE(Vq_TryStrToTime("\xCF\xC2\xCE\xE7 3:05", &v, &zh));
  EXPECT_DOUBLE_EQ(v, Vq_EncodeTime(15, 5, 0, 0));
}

TEST_F(DateParse, DateTimes) {
  // Unlike the date parser, this one accepts words before the date and after the values. A lone
  // number after the date is not taken as a time, so "2024-01-05 1" stays at midnight. After a
  // time, a separate word such as UTC passes, but a letter joined to it or a later digit fails,
  // and every failing row leaves the output untouched.
  struct Case {
    const char* text;
    bool ok;
    TDateTime want;
  } cases[] = {
      {"Date: 2024-01-05 10:30 end", true, DT(2024, 1, 5, 10, 30)},
      {"2024-01-05 x", true, DT(2024, 1, 5)},
      {"2024-01-05 1", true, DT(2024, 1, 5)},
      {"2024-01-05", true, DT(2024, 1, 5)},
      {"10:30", true, Vq_EncodeTime(10, 30, 0, 0)},
      {"2024-01-05 10:30:15.250", true, DT(2024, 1, 5, 10, 30, 15, 250)},
      {"2024-01-05 PM 3:30", true, DT(2024, 1, 5, 15, 30)},
      {"2024-01-05 at pm 3:30", true, DT(2024, 1, 5, 15, 30)},
      {"2024-01-05 3:30 pm", true, DT(2024, 1, 5, 15, 30)},
      {"2024-01-05 25:30", false, kNoValue},
      {"1899-12-29 06:00", true, -1.25},
      // Text the time scan did not read fails the whole text instead of
      // giving a shorter time: another locale's separators, digits after it.
      {"2024-01-05 12.34.56", false, kNoValue},
      {"2024-01-05 12:34:56.7.8", false, kNoValue},
      {"2024-01-05 12:34:56,5", false, kNoValue},
      {"2024-01-05 12:34:56.7.8", false, kNoValue},
      {"2024-01-05 12:34:56x", false, kNoValue},
      {"2024-01-05 12:34 x9", false, kNoValue},
      {"2024-01-05 12:34:56 ", true, DT(2024, 1, 5, 12, 34, 56)},
      {"2024-01-05 12:34:56 UTC", true, DT(2024, 1, 5, 12, 34, 56)},
      {"x", false, kNoValue},
      {"", false, kNoValue},
  };
  for (const Case& c : cases) {
    TDateTime v = kNoValue;
    EXPECT_EQ(Vq_TryStrToDateTime(c.text, &v, &fs), c.ok) << c.text;
    EXPECT_DOUBLE_EQ(v, c.want) << c.text;
  }
}

TEST_F(DateParse, Scanners) {
  int pos = 0;
  uint16_t v = 0;
  uint8_t n = 0;
  // Blanks are skipped, then reading stops at 1234 because a fifth digit would make the value too
  // large: two blanks and four digits leave pos at 6. A failed scan still moves past the blanks,
  // as the next case shows.
  EXPECT_TRUE(ScanNumber("  12345", pos, v, n));
  EXPECT_EQ(v, 1234);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(pos, 6);
  pos = 0;
  EXPECT_FALSE(ScanNumber("   x", pos, v, n));
  EXPECT_EQ(pos, 3);
  // Leading zeros are all counted; the count saturates instead of wrapping.
  for (int zeros : {3, 255, 256, 300, 511}) {
    // With 255 zeros there are 256 digits: the count stays at 255 while pos still advances by all
    // 256.
    const std::string t = std::string(zeros, '0') + "7";
    pos = 0;
    EXPECT_TRUE(ScanNumber(t.c_str(), pos, v, n));
    EXPECT_EQ(v, 7);
    EXPECT_EQ(n, zeros + 1 > 255 ? 255 : zeros + 1) << zeros;
    EXPECT_EQ(pos, zeros + 1);
  }
  pos = 0;
  // An empty word must neither match nor move pos; otherwise a locale without an AM word would
  // find one in any text.
  EXPECT_FALSE(ScanString("  AM", pos, ""));
  EXPECT_EQ(pos, 0);
  EXPECT_FALSE(ScanString("  AM", pos, nullptr));
  EXPECT_TRUE(ScanString("  am x", pos, "AM"));
  EXPECT_EQ(pos, 4);
  pos = 0;
  EXPECT_FALSE(ScanString(" A", pos, "AM"));
  pos = 0;
  EXPECT_TRUE(ScanChar("  -", pos, '-'));
  EXPECT_EQ(pos, 3);
  // A GB18030 four-byte character has digit trail bytes; they are stepped over.
  pos = 0;
  // The literal is split because a hex escape takes in every hex digit that follows, so the 5
  // would otherwise become part of the last escape.
  ScanToNumber(
      "\x81\x30\x81\x30"
      "5",
      pos);
  EXPECT_EQ(pos, 4);
  pos = 0;
  // The two-byte character is stepped over as a unit and x as one byte, so the scan stops on the 9
  // at index 3.
  ScanToNumber("\xC4\xEAx9", pos);
  EXPECT_EQ(pos, 3);
  pos = 0;
  ScanToNumber("abc", pos);
  EXPECT_EQ(pos, 3);
}

TEST_F(DateParse, LeadingZerosMakeAWrittenLongYear) {
  // Zeros do not raise the value, so all are read: 258 digits are a long
  // year (no century window), not a two-digit one after wrapping at 256.
  struct Case {
    // An 8-bit count would wrap 258 digits to 2 and 256 digits to 0. Three digits, as in 024, are
    // already enough to switch the window off.
    std::string text;
    TDateTime want;
  } cases[] = {
      {std::string(256, '0') + "24-1-5", DT(24, 1, 5)},
      {std::string(254, '0') + "24-1-5", DT(24, 1, 5)},
      {"024-1-5", DT(24, 1, 5)},
      {"24-1-5", DT(2024, 1, 5)},
  };
  for (const Case& c : cases) {
    TDateTime v = 0;
    EXPECT_TRUE(Vq_TryStrToDate(c.text.c_str(), &v, &fs)) << c.text.size();
    EXPECT_EQ(v, c.want) << c.text.size();
  }
}

TEST_F(DateParse, EraYears) {
  TFormatSettings ja = fs;
  TEraInfo heisei, reiwa;
  heisei.EraName = "H";
  heisei.EraOffset = 1988;
  heisei.EraStart = DT(1989, 1, 8);
  heisei.EraEnd = DT(2019, 5, 1);
  reiwa.EraName = "R";
  reiwa.EraOffset = 2018;
  reiwa.EraStart = DT(2019, 5, 1);
  reiwa.EraEnd = 2147483643.0;
  ja.EraInfo = {heisei, reiwa};
  ja.ShortDateFormat = "gg ee/mm/dd";
  ja.DateSeparator = '/';
  TDateTime v = 0;
  // The year is the era's offset plus the written number: 1988 + 31 = 2019 for H, and 2018 + 6 =
  // 2024 for R below.
  EXPECT_TRUE(Vq_TryStrToDate("H 31/4/30", &v, &ja));
  EXPECT_EQ(v, DT(2019, 4, 30));
  EXPECT_TRUE(Vq_TryStrToDate(" R 6/1/2", &v, &ja));
  EXPECT_EQ(v, DT(2024, 1, 2));
  ja.ShortDateFormat = "ee/mm/dd";
  // Without gg the text names no era, yet 6 still gets the offset of R, the era that holds the
  // pinned date.
  EXPECT_TRUE(Vq_TryStrToDate("6/1/2", &v, &ja));
  EXPECT_EQ(v, DT(2024, 1, 2));
  ja.ShortDateFormat = "gg ee/mm/dd";
  EXPECT_FALSE(Vq_TryStrToDate("R", &v, &ja));
}

TEST_F(DateParse, RoundTripsAgainstPythonDatetime) {
  std::ifstream in(zoltest::DataPath("text/date_roundtrip.txt"));
  ASSERT_TRUE(in.good());
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string text;
    long long days = 0, ms = 0;
    std::getline(row, text, '\t');
    row >> days >> ms;
    const double frac = ms / 86400000.0;
    // Before day 0 the time is subtracted: day -1 with 21600000 ms gives -1.25, which is 06:00 on
    // 1899-12-29.
    const TDateTime value = days < 0 ? days - frac : days + frac;
    std::string out;
    DateTimeToString(out, "yyyy-mm-dd hh:nn:ss.zzz", value, fs);
    EXPECT_EQ(out, text) << days << " " << ms;
    TDateTime back = 0;
    ASSERT_TRUE(Vq_TryStrToDateTime(text.c_str(), &back, &fs)) << text;
    uint16_t y, m, d, h, n, s, z;
    Vq_DecodeDateTime(back, &y, &m, &d, &h, &n, &s, &z);
    char again[64];
    std::snprintf(again, sizeof again, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, n, s, z);
    // Decoding the parsed value and printing it again proves that no field was lost to rounding,
    // down to the millisecond.
    EXPECT_EQ(again, text);
    ++rows;
  }
  // An empty fixture would skip the loop and pass, so at least one row is required.
  EXPECT_GT(rows, 0);
}

TEST_F(DateParse, LongBlankRunsAndLabelsAreLinear) {
  const int kMB = 1 << 20;
  // Each text puts a long run where a scan might restart at every position. For 2^20 blanks that
  // would be about 2^40 steps, against about a million for a single pass.
  struct Case {
    std::string text;
    bool ok;
    TDateTime want;
  } cases[] = {
      {"2024-01-05" + std::string(kMB, ' ') + "10:30", true, DT(2024, 1, 5, 10, 30)},
      {"2024-01-05 x" + std::string(kMB, ' ') + "10:30", true, DT(2024, 1, 5, 10, 30)},
      {"2024-01-05 x" + std::string(kMB, ' ') + "PM 1:30", true, DT(2024, 1, 5, 13, 30)},
      {std::string(kMB, 'x') + "2024-01-05", true, DT(2024, 1, 5)},
      {"2024-01-05 " +
           [] {
             std::string s;
             for (int i = 0; i < (1 << 18); ++i) s += "a ";
             return s;
           }() +
           "9:00",
       true, DT(2024, 1, 5, 9)},
      {std::string(kMB, ' ') + "10:30", true, Vq_EncodeTime(10, 30, 0, 0)},
  };
  for (const Case& c : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    TDateTime v = kNoValue;
    EXPECT_EQ(Vq_TryStrToDateTime(c.text.c_str(), &v, &fs), c.ok);
    EXPECT_DOUBLE_EQ(v, c.want);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The limit is loose so that a slow machine still passes; the message prints the size because
    // the text itself is up to a megabyte.
    EXPECT_LT(ms, 5000.0) << c.text.size();  // quadratic work would take minutes
  }
}

TEST_F(DateParse, ScanToNumberStopsAtTheEnd) {
  // A lead byte at the end of the text must not carry pos past the terminator, so each truncated
  // character stops at the string's length. 0xFF starts no multibyte character: it is passed as
  // one byte, and the digit after it is found at index 1.
  struct Case {
    const char* text;
    int want;
  } cases[] = {{"\x81", 1},
               {"\x81\x30", 2},
               {"\x81\x30\x81", 3},
               {"\xC4", 1},
               {"\xC4\xEA", 2},
               {"\xFF"
                "5",
                1}};
  for (const Case& c : cases) {
    int pos = 0;
    ScanToNumber(c.text, pos);
    EXPECT_EQ(pos, c.want) << c.text;
  }
}
