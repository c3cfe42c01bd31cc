// Internet date texts: the writers against email.utils.formatdate, the reader
// against email.utils.parsedate_tz and datetime.fromisoformat (fixture from
// tests/tools/gen_internet_dates.py), zone texts, the IMAP form by hand, and
// texts built to trip the AM/PM and number rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/text/DateUtils.h"
#include "runtime/text/internet_date.h"
#include "runtime/base/alloc.h"
#include "tests/support/clock_pin.h"
#include "support/date_values.h"
#include "support/taken.h"
#include "support/test_data.h"

namespace {

using zoltest::DT;

using zoltest::Take;
using zoltest::TakeW;

// TDateTime counts days as a double, so zone arithmetic can leave a tiny error; rounding to whole
// milliseconds (86400000 a day, 0.5 becoming 43200000) absorbs it.
long long Ms(TDateTime v) { return std::llround(v * 86400000.0); }

TDateTime FromMs(long long ms) { return static_cast<double>(ms) / 86400000.0; }

// A one-digit day, so that the padding of each form shows: 06 for HTTP, a blank and 6 for IMAP, a
// bare 6 for the internet form.
const TDateTime k1994 = DT(1994, 11, 6, 8, 49, 37);

}  // namespace

TEST(InternetDate, Writers) {
  // Vq_DateTimeToInternetStr appends the local offset, so the zone has to be fixed or the expected
  // text would depend on the machine.
  zoltest::ClockPin pin("UTC", zoltest::ClockPin::kMid2026);
  EXPECT_EQ(Take(Vq_DateTimeGMTToHttpStr(k1994)), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(Take(Vq_DateTimeGMTToCookieStr(k1994)), "Sun, 06-Nov-1994 08:49:37 GMT");
  EXPECT_EQ(Take(Vq_DateTimeGMTToImapStr(k1994)), " 6-Nov-1994 08:49:37 +0000");
  EXPECT_EQ(Take(Vq_DateTimeGMTToImapStr(DT(2024, 12, 25, 23, 5, 1))), "25-Dec-2024 23:05:01 +0000");
  EXPECT_EQ(TakeW(Vq_DateTimeGMTToHttpStrW(k1994)), u"Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(TakeW(Vq_DateTimeGMTToCookieStrW(k1994)), u"Sun, 06-Nov-1994 08:49:37 GMT");
  // The flag only picks the spelling of a zero offset, GMT or +0000.
  EXPECT_EQ(Take(Vq_DateTimeToInternetStr(k1994, true)), "Sun, 6 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(Take(Vq_DateTimeToInternetStr(k1994, false)), "Sun, 6 Nov 1994 08:49:37 +0000");
  EXPECT_EQ(TakeW(Vq_DateTimeToInternetStrW(k1994, true)), u"Sun, 6 Nov 1994 08:49:37 GMT");
  // 24-hour time whatever the settings' time format.
  EXPECT_EQ(Take(Vq_DateTimeGMTToHttpStr(DT(2024, 1, 5, 23, 0, 9))), "Fri, 05 Jan 2024 23:00:09 GMT");
}

TEST(InternetDate, WritersInOtherZones) {
  struct Case {
    // POSIX TZ strings count the offset westwards: CST-8 lies 8 hours east of Greenwich and so is
    // written +0800.
    const char* tz;
    const char* want;
  } cases[] = {{"CST-8", "Sun, 6 Nov 1994 08:49:37 +0800"},
               {"EST5", "Sun, 6 Nov 1994 08:49:37 -0500"},
               {"IST-5:30", "Sun, 6 Nov 1994 08:49:37 +0530"},
               {"NST3:30", "Sun, 6 Nov 1994 08:49:37 -0330"}};
  for (const Case& c : cases) {
    zoltest::ClockPin pin(c.tz, zoltest::ClockPin::kMid2026);
    // The clock digits are the same in each zone: the writer takes its argument as local time and
    // appends the offset without shifting. The flag is true, yet no row expects GMT, as none of
    // the offsets is zero.
    EXPECT_EQ(Take(Vq_DateTimeToInternetStr(k1994, true)), c.want) << c.tz;
  }
  EXPECT_EQ(UTCOffsetToStr(0, true), "GMT");
  EXPECT_EQ(UTCOffsetToStr(0, false), "+0000");
  // Offsets are fractions of a day, here -3.5 / 24, about -0.1458.
  EXPECT_EQ(UTCOffsetToStr(-Vq_EncodeTime(3, 30, 0, 0), true), "-0330");
}

TEST(InternetDate, OutsideTheCalendar) {
  const double nan = std::nan("");
  // No month name (the decoder gives month 0) and no crash.
  EXPECT_NE(Take(Vq_DateTimeGMTToHttpStr(nan)).find(", 00  0000 "), std::string::npos);
  // Day 0 is padded with a blank, the month between the dashes is empty, and the year is a bare 0
  // where the HTTP form writes 0000.
  EXPECT_NE(Take(Vq_DateTimeGMTToImapStr(nan)).find(" 0--0 "), std::string::npos);
  EXPECT_FALSE(Take(Vq_DateTimeGMTToCookieStr(1e300)).empty());
  EXPECT_FALSE(Take(Vq_DateTimeGMTToImapStr(-1e300)).empty());
}

TEST(InternetDate, ZoneTexts) {
  const TDateTime h8 = Vq_EncodeTime(8, 0, 0, 0);
  struct Case {
    const char* text;
    // The zone's distance from UTC as a fraction of a day, positive to the east: 8 hours are 8/24.
    // A text that can't be read gives 0, the same as GMT, so the value alone doesn't show a
    // failure.
    TDateTime want;
  } cases[] = {
      {"+0800", h8},
      {"+08:00", h8},
      {"+08", h8},
      {"CST", Vq_EncodeTime(10, 30, 0, 0)},  // first row of the name wins
      {"cst", Vq_EncodeTime(10, 30, 0, 0)},
      {"EST", Vq_EncodeTime(11, 0, 0, 0)},
      {"PST", -Vq_EncodeTime(8, 0, 0, 0)},
      {"-0330", -Vq_EncodeTime(3, 30, 0, 0)},
      {"  -05:00  rest", -Vq_EncodeTime(5, 0, 0, 0)},
      {"GMT", 0},
      {"Z", 0},
      {"CHADT", Vq_EncodeTime(13, 45, 0, 0)},
      {"XYZ", 0},
      {"+8", 0},
      {"+08000", 0},
      {"+2500", 0},
      {"+ab:cd", 0},
      {"", 0},
      {"   ", 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(GmtOffsetStrToDateTime(c.text), c.want) << c.text;
  EXPECT_STREQ(TimeZoneToGmtOffsetStr("nowhere"), "-0000");
  EXPECT_STREQ(TimeZoneToGmtOffsetStr("ChST"), "+1000");
  EXPECT_STREQ(TimeZoneToGmtOffsetStr("ist"), "+0100");
}

TEST(InternetDate, NamesAndNumbers) {
  // The whole length has to match a known name: Sept is found, while Ja and January give 0. Case
  // is folded for ASCII letters but not for accented bytes, so f\xC9vr is found and f\xE9v is not.
  struct M {
    const char* text;
    int want;
  } months[] = {{"jan", 1}, {"JUNE", 6}, {"Sept", 9}, {"MRZ", 3},    {"okt", 10},    {"DBRE", 12},
                {"AB", 4},  {"MAI", 5},  {"MAJ", 5},  {"F\xC9V", 2}, {"f\xC9vr", 2}, {"AO\xDBT", 8},
                {"AVG", 9}, {"JUI", 7},  {"", 0},     {"Ja", 0},     {"January", 0}, {"f\xE9v", 0}};
  for (const M& m : months) EXPECT_EQ(StrToMonth(m.text, static_cast<int>(std::strlen(m.text))), m.want) << m.text;
  EXPECT_EQ(StrToMonth(nullptr, 3), 0);
  EXPECT_EQ(StrToDay("sun", 3), 1);
  EXPECT_EQ(StrToDay("SAT", 3), 7);
  EXPECT_EQ(StrToDay("Sunday", 6), 0);
  struct N {
    const char* text;
    // def answers for malformed text; an empty or blank text gives 0 instead. Ten digits are
    // refused even where the value would fit, as with 1234567890, so an accepted number is at most
    // 999999999 and can't overflow a 32-bit int.
    int def, want;
  } nums[] = {{"", 7, 0},           {"   ", 7, 0},
              {"  42", 7, 42},      {"4 2", 7, 7},
              {"x", 7, 7},          {"123456789", 7, 123456789},
              {"1234567890", 7, 7}, {"99999999999999999999", -1, -1},
              {"-5", 7, 7},         {"007", 7, 7}};
  for (const N& n : nums)
    EXPECT_EQ(strtointldef(n.text, static_cast<int>(std::strlen(n.text)), n.def), n.want) << n.text;
  EXPECT_EQ(TwoToInt("49x"), 49);
  // An empty text counts as numeric, so a caller that needs a digit must test the length as well.
  EXPECT_TRUE(IsNumeric("", 0));
  EXPECT_TRUE(IsNumeric("0123", 4));
  EXPECT_FALSE(IsNumeric("01a3", 4));
  EXPECT_TRUE(TextIsSame("Gmt", "GMT"));
  EXPECT_FALSE(TextIsSame("GMT", "GMT+"));
}

TEST(InternetDate, ReaderCases) {
  // In UTC the conversion to local time adds nothing, so each expected value is the UTC time of
  // its text.
  zoltest::ClockPin pin("UTC", zoltest::ClockPin::kMid2026);
  struct Case {
    const char* text;
    // The text's offset is taken off to reach UTC: 01:30 CST, with CST at +10:30, is 15:00 the day
    // before. Year 49 means 2049, 50 means 1950, and 124 counts from 1900. A text that gives no
    // date yields 0.0.
    TDateTime want;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
      {"Sun,06 Nov 1994 08:49:37 GMT", k1994},
      {"06 Nov 1994 08:49:37", k1994},
      {"Nov 06 1994 08:49:37 GMT", k1994},
      {"Sun Nov 6 08:49:37 1994", 0.0},  // the time stands where the year belongs
      {"06 Nov 49 00:00:00 GMT", DT(2049, 11, 6)},
      {"06 Nov 50 00:00:00 GMT", DT(1950, 11, 6)},
      {"06 Nov 124 00:00:00 GMT", DT(2024, 11, 6)},
      {"06 Nov 2024 12:30:00 AM", DT(2024, 11, 6, 0, 30)},
      {"06 Nov 2024 12:30:00 PM", DT(2024, 11, 6, 12, 30)},
      {"06 Nov 2024 1:30:00 PM", DT(2024, 11, 6, 13, 30)},
      {"06 Nov 2024 1:30:00PM", DT(2024, 11, 6, 13, 30)},
      // Zone names holding the letters AM or PM are zones, not halves.
      {"06 Nov 2024 01:30:00 AMT", DT(2024, 11, 6, 5, 30)},
      {"06 Nov 2024 01:30:00 AMST", DT(2024, 11, 6, 4, 30)},
      {"06 Nov 2024 01:30:00 PMDT", DT(2024, 11, 6, 3, 30)},
      {"06 Nov 2024 01:30:00 GAMT", DT(2024, 11, 6, 10, 30)},
      {"06 Nov 2024 01:30:00 +0800", DT(2024, 11, 5, 17, 30)},
      {"06 Nov 2024 01:30:00 CST", DT(2024, 11, 5, 15, 0)},
      {"06 Nov 2024 01.30.00 GMT", DT(2024, 11, 6, 1, 30)},
      {"06 Janv 2024 01:30:00", DT(2024, 1, 6, 1, 30)},
      {"06 Nov 2024 01:30:00 nowhere", DT(2024, 11, 6, 1, 30)},
      {"2024-01-02T03:04:05Z", DT(2024, 1, 2, 3, 4, 5)},
      {"2024-01-02T03:04:05.250+08:00", DT(2024, 1, 1, 19, 4, 5, 250)},
      {"2024-01-02T03:04:05", DT(2024, 1, 2, 3, 4, 5)},
      {"2024-01-02T03:04", DT(2024, 1, 2, 3, 4)},
      {"2024-01-02T03:04:05.5", DT(2024, 1, 2, 3, 4, 5, 500)},
      {"2024-01-02T03:04:05.123456", DT(2024, 1, 2, 3, 4, 5, 123)},
      {"2024-01-02", DT(2024, 1, 2)},
      {"2024-01", DT(2024, 1, 1)},
      {"2024", DT(2024, 1, 1)},
      {"  2024-01-02T03:04:05Z  ", DT(2024, 1, 2, 3, 4, 5)},
      {"", 0.0},
      {"   \t ", 0.0},
      {"hello", 0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(Ms(Vq_GMTToLocalDateTime(c.text)), Ms(c.want)) << c.text;
  EXPECT_EQ(Vq_GMTToLocalDateTime(nullptr), 0.0);
  EXPECT_EQ(Ms(Vq_GMTToLocalDateTimeW(u"Sun, 06 Nov 1994 08:49:37 GMT")), Ms(k1994));

  std::string work;
  const char* p = "2024-01-02";
  TDateTime v = -1;
  EXPECT_TRUE(RawStrInternetToDateTime(work, p, v));
  EXPECT_EQ(v, DT(2024, 1, 2));
  EXPECT_EQ(*p, '\0');
  p = "Sun, 06 Nov 1994 08:49:37  +0100 tail";
  // The zone is not applied here: v keeps the written clock time despite +0100, and p moves past
  // both blanks to the zone for the caller to read.
  EXPECT_TRUE(RawStrInternetToDateTime(work, p, v));
  EXPECT_EQ(Ms(v), Ms(k1994));
  EXPECT_STREQ(p, "+0100 tail");
  p = "   ";
  // Failure overwrites v, which still held the 1994 date, with 0.0.
  EXPECT_FALSE(RawStrInternetToDateTime(work, p, v));
  EXPECT_EQ(v, 0.0);
}

TEST(InternetDate, ReaderConvertsToLocalTime) {
  zoltest::ClockPin pin("CST-8", zoltest::ClockPin::kMid2026);
  EXPECT_EQ(Ms(Vq_GMTToLocalDateTime("Sun, 06 Nov 1994 08:49:37 GMT")), Ms(DT(1994, 11, 6, 16, 49, 37)));
  // The text's own +08:00 and the pinned zone cancel out: 03:04:05.250 goes to 19:04:05.250 UTC
  // the day before and back.
  EXPECT_EQ(Ms(Vq_GMTToLocalDateTime("2024-01-02T03:04:05.250+08:00")), Ms(DT(2024, 1, 2, 3, 4, 5, 250)));
  // Nothing read: no offset passed off as a date.
  EXPECT_EQ(Vq_GMTToLocalDateTime("hello"), 0.0);
  EXPECT_EQ(Vq_GMTToLocalDateTime(" "), 0.0);
}

TEST(InternetDate, AgainstPythonEmailUtilsAndIsoformat) {
  zoltest::ClockPin pin("UTC", zoltest::ClockPin::kMid2026);
  std::ifstream in(zoltest::DataPath("text/internet_dates.txt"));
  ASSERT_TRUE(in.good());
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string kind, a, b;
    // Fields are split at tabs, since the dates themselves hold blanks.
    std::getline(row, kind, '\t');
    std::getline(row, a, '\t');
    std::getline(row, b, '\t');
    if (kind == "W") {
      // W rows hold milliseconds and the HTTP text expected for them; in the other rows the text
      // comes first and the milliseconds are expected.
      const TDateTime v = FromMs(std::stoll(a));
      EXPECT_EQ(Take(Vq_DateTimeGMTToHttpStr(v)), b);
      // The cookie form is the HTTP form with dashes between day, month and year.
      std::string cookie = b;
      // Fixed columns of the HTTP form: day at 5, month at 8, year at 12, time at 17, with blanks
      // at 7 and 11.
      cookie[7] = '-';
      cookie[11] = '-';
      EXPECT_EQ(Take(Vq_DateTimeGMTToCookieStr(v)), cookie);
      // By hand: the IMAP form pads the day with a blank.
      const std::string imap = (b[5] == '0' ? std::string(" ") + b[6] : b.substr(5, 2)) + "-" + b.substr(8, 3) + "-" +
                               b.substr(12, 4) + " " + b.substr(17, 8) + " +0000";
      EXPECT_EQ(Take(Vq_DateTimeGMTToImapStr(v)), imap);
      // HTTP text carries whole seconds, so this round trip holds only for rows whose milliseconds
      // are a multiple of 1000.
      EXPECT_EQ(Ms(Vq_GMTToLocalDateTime(b.c_str())), Ms(v)) << b;
    } else {
      EXPECT_EQ(Ms(Vq_GMTToLocalDateTime(a.c_str())), std::stoll(b)) << a;
    }
    ++rows;
  }
  EXPECT_GT(rows, 0);
}

TEST(InternetDate, HostileTextsAreLinear) {
  zoltest::ClockPin pin("UTC", zoltest::ClockPin::kMid2026);
  const int kMB = 1 << 20;
  const std::string texts[] = {
      "06 Nov 2024 " + std::string(kMB, ' ') + "01:30:00 GMT",
      std::string(kMB, 'A') + "M",
      "06 Nov 2024 1:30 " +
          [] {
            // 2^18 copies of four characters make 1 MiB of words that begin like an AM mark but
            // are none.
            std::string s;
            for (int i = 0; i < (1 << 18); ++i) s += "AMx ";
            return s;
          }(),
      "2024-01-02T03:04:05." + std::string(kMB, '9'),
      std::string(kMB, '-') + " " + std::string(kMB, '.'),
      "Sun," + std::string(kMB, '9'),
  };
  for (const std::string& t : texts) {
    const auto t0 = std::chrono::steady_clock::now();
    (void)Vq_GMTToLocalDateTime(t.c_str());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 5000.0) << t.substr(0, 40);  // quadratic work would take minutes
  }
}
