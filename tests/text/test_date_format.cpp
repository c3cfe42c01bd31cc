// Date-time formatting: the token language under the process settings, names
// and eras of compiled locales against the C library's strftime (fixture from
// tests/tools/gen_date_names.py), self-naming settings formats, dates outside
// the calendar and formats that are long or hostile.
#include <gtest/gtest.h>
#include <locale.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "runtime/text/DateUtils.h"
#include "runtime/text/date_format.h"
#include "runtime/text/format_settings.h"
#include "runtime/text/zolv2g.h"
#include "runtime/base/alloc.h"
#include "support/bytes.h"
#include "support/date_values.h"
#include "support/taken.h"
#include "support/test_data.h"

namespace {

using zoltest::DT;

// DateTimeToString appends to its target, so each call starts from an empty string.
std::string Fmt(const char* f, TDateTime v, const TFormatSettings& fs = GlobalFormatSet) {
  std::string out;
  DateTimeToString(out, f, v, fs);
  return out;
}

using zoltest::Take;
using zoltest::TakeW;

// Starts from the process settings and overrides only names, AM/PM texts, the long date format and
// eras. The short date and the time formats therefore still come from GlobalFormatSet, which is
// why "c" gives 2024-01-05 13:05:09. With no eras, "g" writes nothing and "e" writes the plain
// year.
TFormatSettings English() {
  TFormatSettings fs = GlobalFormatSet;
  fs.EraInfo.clear();
  fs.LongDateFormat = "dddd, mmmm d, yyyy";
  fs.TimeAMString = "AM";
  fs.TimePMString = "PM";
  for (int i = 0; i < 12; ++i) {
    fs.ShortMonthNames[i] = DefShortMonthNames[i];
    fs.LongMonthNames[i] = DefLongMonthNames[i];
  }
  for (int i = 0; i < 7; ++i) {
    fs.ShortDayNames[i] = DefShortDayNames[i];
    fs.LongDayNames[i] = DefLongDayNames[i];
  }
  return fs;
}

}  // namespace

// Day 45296 is 2024-01-05 and the fraction .5 is noon. The combined writer leaves the time out
// when the fraction is zero, and null settings give the same result as the process settings.
TEST(DateFormat, ProcessSettingsWriters) {
  EXPECT_EQ(Take(Vq_DateToStr(45296.5, nullptr)), "2024-01-05");
  EXPECT_EQ(Take(Vq_TimeToStr(45296.5, nullptr)), "12:00:00");
  EXPECT_EQ(Take(Vq_DateTimeToStr(45296.5, nullptr)), "2024-01-05 12:00:00");
  EXPECT_EQ(Take(Vq_DateTimeToStr(45296.0, &GlobalFormatSet)), "2024-01-05");
  EXPECT_EQ(TakeW(Vq_DateToStrW(45296.5, nullptr)), u"2024-01-05");
  EXPECT_EQ(TakeW(Vq_TimeToStrW(45296.5, nullptr)), u"12:00:00");
  EXPECT_EQ(TakeW(Vq_DateTimeToStrW(45296.5, nullptr)), u"2024-01-05 12:00:00");
  // GBK literal text passes through both conversions.
  EXPECT_EQ(TakeW(Vq_DateTimeToStringW(u"yyyy\u5E74m\u6708", nullptr, 45296.5)), u"2024\u5E741\u6708");
  EXPECT_EQ(TakeW(Vq_DateTimeToStringTempW("yyyy\xC4\xEA", nullptr, 45296.5)), u"2024\u5E74");
  EXPECT_EQ(Take(Vq_DateTimeToString(nullptr, nullptr, 45296.5)), "");
}

// The token m depends on what precedes it: after an hour token, m and mm are minutes, but mmm is
// still the month name, so "hh:mmm" gives 13:Jan. A literal GBK character in between ends that
// link, so m writes the month 1 there and not the minute 5. An unquoted AM/PM token further on
// switches earlier hours to the 12-hour clock, which turns 13 into 01, while 0:30 stays 00 and
// 12:30 stays 12.
TEST(DateFormat, Tokens) {
  const TFormatSettings fs = English();
  const TDateTime t1305 = DT(2024, 1, 5, 13, 5, 9, 7);  // a Friday
  struct Case {
    const char* fmt;
    TDateTime v;
    const char* want;
  } cases[] = {
      {"hh:mm", t1305, "13:05"},
      {"mm/dd", t1305, "01-05"},
      {"hh:mmm", t1305, "13:Jan"},
      {"h am/pm", t1305, "1 pm"},
      {"h AM/PM", t1305, "1 PM"},
      {"h Am/pM", t1305, "1 pM"},
      {"h a/p", t1305, "1 p"},
      {"h A/P", DT(2024, 1, 5, 9), "9 A"},
      {"hh ampm", DT(2024, 1, 5, 0, 30), "00 AM"},
      {"hh ampm", DT(2024, 1, 5, 12, 30), "12 PM"},
      {"hh:nn", t1305, "13:05"},
      {"hh:nn aaaa", t1305, "13:05 Friday"},
      {"hh:nn aaa", t1305, "13:05 Fri"},
      {"dddd ddd dd d", t1305, "Friday Fri 05 5"},
      {"mmmm mmm mm m", DT(2024, 3, 5), "March Mar 03 3"},
      {"yy", DT(2005, 6, 1), "05"},
      {"yyyy", DT(5, 6, 1), "0005"},
      {"zzz", t1305, "007"},
      {"z", t1305, "7"},
      {"ss s nn n", t1305, "09 9 05 5"},
      {"'at' hh", t1305, "at 13"},
      {"\"at\" hh", t1305, "at 13"},
      {"hh 'open", t1305, "13 open"},
      {"YYYY-MM-DD HH:NN:SS.ZZZ", t1305, "2024-01-05 13:05:09.007"},
      {"h\xC4\xEAm", t1305,
       "13\xC4\xEA"
       "1"},  // a GBK character between h and m
      {"h m", t1305, "13 5"},
      {"'am/pm' hh", t1305, "am/pm 13"},
      {"hh 'x' ampm", t1305, "01 x PM"},
      {"c", t1305, "2024-01-05 13:05:09"},
      {"c", DT(2024, 1, 5), "2024-01-05"},
      {"ddddd|dddddd|t|tt", t1305, "2024-01-05|Friday, January 5, 2024|13:05|13:05:09"},
      {"e ee eeee g", DT(2024, 1, 5), "2024 2024 2024 "},
      {"e ee eeee", DT(5, 1, 5), "5 05 0005"},
      {"x\x02y", t1305, "x\x02y"},  // folding letters only: 0x02 is no quote
      {"", t1305, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Fmt(c.fmt, c.v, fs), c.want) << c.fmt;
  // Text already in the target must survive, since nested expansion and callers both build on
  // appending.
  std::string out = "keep ";
  DateTimeToString(out, "yyyy", t1305, fs);
  EXPECT_EQ(out, "keep 2024");
}

// An AM/PM token counts only outside quotes, and an unclosed quote hides everything up to the end
// of the text. The run "aaaa" is a weekday token and must not be taken for a/p.
TEST(DateFormat, AmPmSearchAndIndex) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {{"'am/pm' hh", false}, {"hh ampm", true}, {"hh AM/PM", true},   {"a/p", true},
               {"hh \"ampm", false},  {"aaaa", false},   {"hh 'x' a/P", true}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(FindAMPM(c.text), c.want) << c.text;
  EXPECT_FALSE(FindAMPM(nullptr));
  struct Idx {
    const char* text;
    int want;
  } idx[] = {{"\"", 0},    {"'", 1},     {"/", 2},    {":", 3},       {"aaaa", 4},    {"AAA", 5},    {"a/p", 6},
             {"am/pm", 7}, {"ampm", 8},  {"c", 9},    {"dddddd", 10}, {"dddddx", 11}, {"ddddx", 12}, {"dd", 14},
             {"d", 15},    {"eeee", 16}, {"eee", 17}, {"e", 18},      {"gg", 19},     {"g", 20},     {"hh", 21},
             {"h", 22},    {"mmmm", 23}, {"mmm", 24}, {"mm", 25},     {"m", 26},      {"nn", 27},    {"n", 28},
             {"ss", 29},   {"s", 30},    {"tt", 31},  {"t", 32},      {"yyyy", 33},   {"yyy", 34},   {"y", -1},
             {"zzz", 35},  {"zz", 36},   {"b", -1},   {"\x02", -1},   {"", -1},       {"am", -1}};
  // The index is that of the longest token the text starts with: "dddddx" matches five d's and
  // gives 11, "ddddx" matches four and gives 12. Letter case is ignored, and -1 means that no
  // token fits, as for a single y or a bare "am".
  for (const Idx& c : idx) EXPECT_EQ(GetFormatsIndex(c.text), c.want) << c.text;
}

// Padding applies to widths 2 to 4; widths 0, 1 and 5 write the plain number. Longer numbers are
// not cut, and a minus sign counts as a character and is padded in front, so -5 at width 3 becomes
// "0-5".
TEST(DateFormat, AppendNumPadding) {
  struct Case {
    int n, digits;
    const char* want;
  } cases[] = {{5, 0, "5"}, {5, 1, "5"},         {5, 2, "05"}, {5, 3, "005"}, {5, 4, "0005"},
               {5, 5, "5"}, {12345, 4, "12345"}, {0, 2, "00"}, {-5, 3, "0-5"}};
  for (const Case& c : cases) {
    std::string out;
    AppendNum(out, c.n, c.digits);
    EXPECT_EQ(out, c.want) << c.n << "/" << c.digits;
  }
}

TEST(DateFormat, OutsideTheCalendarWritesNoNames) {
  const TFormatSettings fs = English();
  // NaN, infinities and huge values have no fixed decoded fields here, so the expected text is
  // built from whatever the decoder returns for them.
  for (double v : {std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300, std::numeric_limits<double>::infinity()}) {
    uint16_t y, m, d;
    Vq_DecodeDate(v, &y, &m, &d);
    const std::string s = Fmt("mmmm|mmm|dddd|ddd|aaaa|yyyy-mm-dd", v, fs);
    // The fields as decoded, with empty names where there is no month or day.
    std::string want = std::string(m >= 1 && m <= 12 ? fs.LongMonthNames[m - 1] : "") + "|" +
                       (m >= 1 && m <= 12 ? fs.ShortMonthNames[m - 1] : "") + "|";
    // The weekday runs from 1 to 7 and indexes the names from 0; outside that range the name must
    // be empty and not read past the array. "aaaa" writes the same long name as "dddd", hence ln
    // twice.
    uint16_t w = 0, h = 0, n = 0, sec = 0, ms = 0;
    Vq_DecodeDateTimeFully(v, &y, &m, &d, &w, &h, &n, &sec, &ms);
    const std::string ln = w >= 1 && w <= 7 ? fs.LongDayNames[w - 1] : "";
    want += ln + "|" + (w >= 1 && w <= 7 ? fs.ShortDayNames[w - 1] : "") + "|" + ln + "|";
    // Three 16-bit fields take at most five digits each, so with two dashes and the terminator 18
    // bytes are enough.
    char ymd[32];
    std::snprintf(ymd, sizeof ymd, "%04d-%02d-%02d", y, m, d);
    EXPECT_EQ(s, want + ymd) << v;
    if (m == 0) {
      EXPECT_STREQ(Vq_MonthStr(v), "");
    }
  }
  uint16_t y, m, d;
  Vq_DecodeDate(std::numeric_limits<double>::quiet_NaN(), &y, &m, &d);
  EXPECT_EQ(m, 0);
  EXPECT_STREQ(Vq_MonthStr(std::numeric_limits<double>::quiet_NaN()), "");
}

TEST(DateFormat, EnglishNameFunctions) {
  for (int m = 1; m <= 12; ++m) EXPECT_STREQ(Vq_MonthStr(DT(2024, m, 3)), DefShortMonthNames[m - 1]);
  // 2024-01-07 is a Sunday.
  for (int i = 0; i < 7; ++i) {
    // The day names start with Sunday at index 0, so January 7 + i must give entry i.
    EXPECT_STREQ(Vq_DayOfWeekStr(DT(2024, 1, 7 + i)), DefShortDayNames[i]);
    EXPECT_STREQ(Vq_LongDayOfWeekStr(DT(2024, 1, 7 + i)), DefLongDayNames[i]);
  }
}

TEST(DateFormat, SelfNamingFormatsEnd) {
  // Each format here names itself, directly or through another token, so only the depth limit ends
  // the expansion.
  TFormatSettings fs = English();
  fs.ShortDateFormat = "c|yyyy";
  fs.LongTimeFormat = "tt";
  fs.ShortTimeFormat = "t";
  fs.LongDateFormat = "dddddd dddddd";
  const TDateTime v = DT(2024, 1, 5);
  // Three levels of expansion, then expansion tokens write nothing.
  EXPECT_EQ(Fmt("ddddd", v, fs), "|2024|2024|2024");
  // "c" opens the short date format three times. The innermost c writes nothing, and each level
  // adds its own "|2024" on the way out.
  EXPECT_EQ(Fmt("c", v, fs), "|2024|2024|2024");
  // The long date format doubles at each level: the third level writes one blank, the second 1+1+1
  // = 3, the first 3+1+3 = 7. Both time formats consist of themselves alone and end up empty.
  EXPECT_EQ(Fmt("tt|t|dddddd", v, fs), "||" + std::string(7, ' '));
  // Doubling at every level stays bounded: 2^3 copies.
  fs.ShortDateFormat = "ddddd-ddddd";
  // Eight empty copies are joined by seven dashes.
  EXPECT_EQ(Fmt("ddddd", v, fs), "-------");
}

TEST(DateFormat, LongAndHostileFormatsAreLinear) {
  const TFormatSettings fs = English();
  const TDateTime v = DT(2024, 1, 5, 13, 5);
  // Hour tokens with an AM/PM token only at the far end.
  std::string f;
  // Whether an hour is written as 13 or 1 depends on the token at the very end, so a fresh search
  // from each of the 200000 hour tokens would be quadratic.
  for (int i = 0; i < 200000; ++i) f += "h ";
  f += "ampm";
  const auto t0 = std::chrono::steady_clock::now();
  const std::string s = Fmt(f.c_str(), v, fs);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // Each "h " becomes "1 ", two characters, and the final token adds "PM".
  EXPECT_EQ(s.size(), 200000u * 2 + 2);
  EXPECT_EQ(s.substr(0, 4), "1 1 ");
  EXPECT_LT(ms, 5000.0);  // quadratic work would take minutes
  // Unterminated quote and a format of many quotes.
  std::string q(1 << 20, '\'');
  // The quotes pair up into empty literals, so a megabyte of them writes nothing.
  EXPECT_EQ(Fmt(q.c_str(), v, fs), "");
}

namespace {

// Loads the settings of a locale compiled under the directory in ZOL_LOCPATH. When the variable is
// unset or the locale cannot be opened, ok stays false and fs is not filled, so callers check ok
// first.
struct LocaleSettings {
  bool ok = false;
  TFormatSettings fs;
  explicit LocaleSettings(const std::string& name) {
    const char* dir = std::getenv("ZOL_LOCPATH");
    if (!dir) return;
    // glibc looks up locale data through LOCPATH, so it has to be set before newlocale; it stays
    // set for the rest of the process.
    setenv("LOCPATH", dir, 1);
    locale_t loc = newlocale(LC_ALL_MASK, name.c_str(), nullptr);
    if (!loc) return;
    GetFormatSettings(loc, fs);
    freelocale(loc);
    ok = true;
  }
};

}  // namespace

// Each fixture row holds four tab-separated fields: locale, format, date and the expected bytes in
// hex. Hex keeps expected text in any encoding from disturbing the row format.
TEST(DateFormat, LocaleNamesAndErasMatchStrftime) {
  std::ifstream in(zoltest::DataPath("text/date_names.txt"));
  ASSERT_TRUE(in.good());
  std::string line, current;
  LocaleSettings* ls = nullptr;
  int checked = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string loc, fmt, ymd, hex;
    std::getline(row, loc, '\t');
    std::getline(row, fmt, '\t');
    std::getline(row, ymd, '\t');
    std::getline(row, hex, '\t');
    // Settings are reloaded only when the locale changes from one row to the next, so rows grouped
    // by locale load it once.
    if (loc != current) {
      delete ls;
      ls = new LocaleSettings(loc);
      current = loc;
      ASSERT_TRUE(ls->ok) << loc << " not compiled (ZOL_LOCPATH)";
    }
    int y, m, d;
    ASSERT_EQ(std::sscanf(ymd.c_str(), "%d-%d-%d", &y, &m, &d), 3);
    EXPECT_EQ(Fmt(fmt.c_str(), DT(y, m, d, 12), ls->fs), zoltest::HexField(hex)) << loc << " " << fmt << " " << ymd;
    ++checked;
  }
  delete ls;
  // A fixture without rows would otherwise pass without comparing anything.
  EXPECT_GT(checked, 0);
}

TEST(DateFormat, LocaleWhoseDateFormatNamesItself) {
  // The classical-Chinese locale's date format starts with the token c once
  // translated; writing a date with its settings must end.
  LocaleSettings ls("lzh_TW.UTF-8");
  ASSERT_TRUE(ls.ok) << "lzh_TW.UTF-8 not compiled (ZOL_LOCPATH)";
  const TDateTime v = DT(2024, 1, 5, 13, 5);
  // These tokens take their text from the settings, so each one can enter the self-naming format.
  // The size limit only shows that expansion stays small; the exact text is not pinned.
  for (const char* f : {"c", "ddddd", "dddddd", "t", "tt"}) {
    const std::string s = Fmt(f, v, ls.fs);
    EXPECT_LT(s.size(), 4096u) << f;
  }
  char* p = Vq_DateTimeToStr(v, &ls.fs);
  ASSERT_NE(p, nullptr);
  // The returned text belongs to the caller and is released with ZOL_Free.
  ZOL_Free(p);
}
