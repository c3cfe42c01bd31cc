// The value formatter: the conversion, width, precision and index rules case
// by case (settings with '.' and ','), integer conversions against Python's
// %-formatting (fixture from tests/tools/gen_formatbuf_ints.py), buffer
// limits and hostile formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/value/format_buf.h"
#include "runtime/text/format_settings.h"
#include "runtime/value/lobject.h"
#include "tests/support/value_fixture.h"
#include "support/test_data.h"

namespace {

using zoltest::RawReal;
using zoltest::RawValue;

using zoltest::RawInt;
using zoltest::RawInt64;
// The value borrows the text, which must outlive it; the literals used here do. The length
// includes the terminating zero, so "abc" is passed with 4.
TObject Str(const char* s) {
  return RawValue(ZOL_TSTRING, reinterpret_cast<intptr_t>(s), static_cast<int64_t>(std::strlen(s) + 1),
                  ZOL_OWN_BORROWED);
}
// Carries 0 in the place where Str passes a length.
TObject WStr(const char16_t* s) { return RawValue(ZOL_TWSTRING, reinterpret_cast<intptr_t>(s), 0, ZOL_OWN_BORROWED); }

// Starts from the global settings and overrides the fields the expected texts depend on, so they
// do not vary with the global values. NegCurrFormat 0 gives the parentheses in "($1,234.50)".
TFormatSettings Dot() {
  TFormatSettings fs = GlobalFormatSet;
  fs.DecimalSeparator = '.';
  fs.ThousandSeparator = ',';
  fs.CurrencyString = "$";
  fs.CurrencyFormat = 0;
  fs.NegCurrFormat = 0;
  fs.CurrencyDecimals = 2;
  return fs;
}

// Result text, or "#<code>" for a negative result.
std::string Fmt(const std::string& fmt, const std::vector<TObject>& args, int bufLen = 512) {
  const TFormatSettings fs = Dot();
  // One byte more than the formatter is told about, filled with a byte that none of the expected
  // texts contain.
  std::vector<char> buf(bufLen + 1, '\x7f');
  const int n = FormatBufA(buf.data(), bufLen, fmt.data(), static_cast<int>(fmt.size()), args.data(),
                           static_cast<int>(args.size()), &fs);
  if (n < 0) return "#" + std::to_string(n);
  // The text is taken by the returned length and not up to a zero, so a wrong count shows up as a
  // wrong text.
  return std::string(buf.data(), n);
}

}  // namespace

TEST(FormatBuf, Cases) {
  struct Case {
    const char* fmt;
    std::vector<TObject> args;
    // Either the text or "#-1", the form Fmt gives to the error code -1.
    const char* want;
  };
  // Precision counts digits without the sign, so -42 with .5 is "-00042". An index moves the
  // position for what follows: after "%1:s" a plain "%s" takes argument 2. A star takes its number
  // from the arguments, and a negative width aligns left. A precision above the limit is ignored,
  // as .17 for %d or .33 for %b on an int32. The bytes C4 EA are one character, and a precision
  // that would split it drops it whole.
  const Case cases[] = {
      {"%d", {RawInt(42)}, "42"},
      {"%5d", {RawInt(42)}, "   42"},
      {"%-5d|", {RawInt(42)}, "42   |"},
      {"%.5d", {RawInt(-42)}, "-00042"},
      {"%8.5d", {RawInt(-42)}, "  -00042"},
      {"%x", {RawInt(-1)}, "FFFFFFFF"},
      {"%X", {RawInt64(-1)}, "FFFFFFFFFFFFFFFF"},
      {"%u", {RawInt(-1)}, "4294967295"},
      {"%d", {RawReal(2.9999999)}, "3"},
      {"%b", {RawInt(5)}, "101"},
      {"%o", {RawInt(8)}, "10"},
      {"%.2f", {RawReal(3.14159)}, "3.14"},
      {"%f", {RawInt(2)}, "2.00"},
      {"%e", {RawReal(1234.5)}, "1.23450000000000E+003"},
      {"%g", {RawReal(0.5)}, "0.5"},
      {"%g", {RawReal(1e20)}, "1E020"},
      {"%n", {RawReal(1234567.891)}, "1,234,567.89"},
      {"%m", {RawReal(-1234.5)}, "($1,234.50)"},
      {"%s", {Str("abc")}, "abc"},
      {"%.2s", {Str("abc")}, "ab"},
      {"%5s", {Str("abc")}, "  abc"},
      {"%-5s|", {Str("abc")}, "abc  |"},
      {"%s", {WStr(u"x\u5E74y")}, "x\xC4\xEAy"},
      {"%s", {RawInt(1)}, "#-1"},
      {"%1:s %0:s", {Str("a"), Str("b")}, "b a"},
      {"%1:s %s", {Str("a"), Str("b"), Str("c")}, "b c"},
      {"%:s", {Str("a")}, "a"},
      {"%*d", {RawInt(5), RawInt(42)}, "   42"},
      {"%*d", {RawInt(-5), RawInt(42)}, "42   "},
      {"%.*f", {RawInt(1), RawReal(2.25)}, "2.3"},
      {"%*d", {Str("x"), RawInt(42)}, "#-1"},
      {"%*d", {RawInt(5)}, "#-1"},
      {"%d", {}, "#-1"},
      {"%d", {Str("12")}, "#-1"},
      {"%k", {RawInt(1)}, ""},
      {"%k", {}, "#-1"},
      {"abc%", {}, "abc"},
      {"%5", {RawInt(1)}, ""},
      {"50%!", {RawInt(1)}, "50"},
      {"%%", {}, "%"},
      {"%.", {RawInt(1)}, ""},
      {"%p", {RawValue(7, 0x1234)}, "0000000000001234"},
      {"%p", {RawValue(23, 0, 0xABC)}, "0000000000000ABC"},
      {"%p", {RawInt(1)}, "#-1"},
      {"%.17d", {RawInt(5)}, "5"},
      {"%.16d", {RawInt(5)}, "0000000000000005"},
      {"%.32b", {RawInt(5)}, "00000000000000000000000000000101"},
      {"%.33b", {RawInt(5)}, "101"},
      {"%.33b", {RawInt64(5)}, "000000000000000000000000000000101"},
      {"%99999999999d", {RawInt(1)}, "#-1"},
      {"%10485761d", {RawInt(1)}, "#-1"},
      {"%*d", {RawInt(10485761), RawInt(1)}, "#-1"},
      {"%.99999999999d", {RawInt(1)}, "#-1"},
      {"%99999999999:d", {RawInt(1)}, "#-1"},
      {"%.3s", {Str("a\xC4\xEA")}, "a\xC4\xEA"},
      {"%.2s", {Str("a\xC4\xEA")}, "a"},
      {"%.1s", {Str("\xC4\xEA")}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Fmt(c.fmt, c.args), c.want) << c.fmt;
}

TEST(FormatBuf, BufferLimitsAndNulls) {
  const TFormatSettings fs = Dot();
  char buf[8];
  std::memset(buf, 'Z', sizeof buf);
  // The text does not fit, so the result is -2, but the first three characters are written. The Z
  // behind them shows that nothing goes past the given length, not even a terminator.
  EXPECT_EQ(FormatBufA(buf, 3, "abcd", 4, nullptr, 0, &fs), -2);
  EXPECT_EQ(std::string(buf, 4), "abcZ");
  std::memset(buf, 'Z', sizeof buf);
  // An exact fit succeeds without a terminator; with one more byte, as in the next call, a zero
  // follows the text.
  EXPECT_EQ(FormatBufA(buf, 4, "abcd", 4, nullptr, 0, &fs), 4);
  EXPECT_EQ(std::string(buf, 5), "abcdZ");
  EXPECT_EQ(FormatBufA(buf, 5, "abcd", 4, nullptr, 0, &fs), 4);
  EXPECT_STREQ(buf, "abcd");
  const TObject a[] = {Str("hello")};
  std::memset(buf, 'Z', sizeof buf);
  // The padding counts too: "hello" at width 9 needs 9 characters, and the cut comes after the
  // first 3.
  EXPECT_EQ(FormatBufA(buf, 3, "%-9s", 4, a, 1, &fs), -2);
  EXPECT_EQ(std::string(buf, 4), "helZ");
  EXPECT_EQ(FormatBufA(nullptr, 3, "x", 1, nullptr, 0, &fs), 0);
  EXPECT_EQ(FormatBufA(buf, 3, nullptr, 1, nullptr, 0, &fs), 0);
  buf[0] = 'Z';
  // An empty format still writes the terminator, unlike the two null cases above, which return 0
  // as well.
  EXPECT_EQ(FormatBufA(buf, 3, "x", 0, nullptr, 0, &fs), 0);
  EXPECT_EQ(buf[0], 0);
  // Only fmtLen characters are read: no terminator needed.
  const char unterminated[3] = {'%', '5', 'd'};
  const TObject n[] = {RawInt(7)};
  // With length 2 the format ends after "%5", before the conversion letter, and gives no output;
  // with length 3 the d is read and 7 is padded to width 5.
  EXPECT_EQ(FormatBufA(buf, 8, unterminated, 2, n, 1, &fs), 0);
  EXPECT_EQ(FormatBufA(buf, 8, unterminated, 3, n, 1, &fs), 5);
  EXPECT_EQ(std::string(buf, 5), "    7");
}

TEST(FormatBuf, WideForm) {
  const TFormatSettings fs = Dot();
  char16_t buf[64];
  const TObject args[] = {RawInt(-42), Str("a\xC4\xEA"), RawReal(1234.5), WStr(u"w")};
  const std::u16string fmt = u"[%6.3d|%s|%n|%s]";
  // The stated length is the largest int although the buffer holds 64, so writing must stop with
  // the 22 characters of the result.
  const int n = FormatBufW(buf, 2147483647, fmt.data(), static_cast<int>(fmt.size()), args, 4, &fs);
  ASSERT_GT(n, 0);
  // The narrow argument is converted on the way: its bytes C4 EA arrive as the single character
  // U+5E74.
  EXPECT_EQ(std::u16string(buf, n), u"[  -042|a\u5E74|1,234.50|w]");
}

TEST(FormatBuf, IntegersAgainstPythonPercentFormatting) {
  std::ifstream in(zoltest::DataPath("text/formatbuf_ints.txt"));
  ASSERT_TRUE(in.good());
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string fmt, tag, value, want;
    // The fields are split at tabs and not at blanks, because the expected text may begin or end
    // with padding that must be kept.
    std::getline(row, fmt, '\t');
    std::getline(row, tag, '\t');
    std::getline(row, value, '\t');
    std::getline(row, want, '\t');
    const long long v = std::stoll(value);
    // Tag 0 stands for a 32-bit argument and any other tag for a 64-bit one; the width matters for
    // negative values, as -1 in hex has 8 or 16 digits.
    const TObject arg = tag == "0" ? RawInt(static_cast<int32_t>(v)) : RawInt64(v);
    EXPECT_EQ(Fmt(fmt, {arg}), want) << fmt << " " << tag << " " << v;
    ++rows;
  }
  // Keeps an empty fixture from passing unnoticed.
  EXPECT_GT(rows, 0);
}
