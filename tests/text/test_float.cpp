// Decimal conversion of doubles and the float text layouts.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "runtime/text/FloatFmt.h"
#include "runtime/text/format_settings.h"
#include "runtime/base/alloc.h"
#include "runtime/text/rounding.h"
#include "runtime/value/lobject.h"

using namespace zolfloat;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The smallest subnormal, 2^-1074, about 4.94e-324.
const double kMinSub = std::numeric_limits<double>::denorm_min();

TFormatSettings MakeSettings(char dec, char thou, const char* cur, int curFmt, int negFmt) {
  TFormatSettings fs;
  fs.DecimalSeparator = dec;
  fs.ThousandSeparator = thou;
  fs.CurrencyString = cur;
  fs.CurrencyFormat = static_cast<uint8_t>(curFmt);
  fs.NegCurrFormat = static_cast<uint8_t>(negFmt);
  return fs;
}

// The settings live in a function static, so the reference used as the default argument of Text
// stays valid for the whole run.
const TFormatSettings& Dollar() {
  static const TFormatSettings fs = MakeSettings('.', ',', "$", 0, 0);
  return fs;
}

std::string Text(double v, bool cur, int fmt, int prec, int digits, const TFormatSettings& fs = Dollar()) {
  char buf[256];
  // With the buffer prefilled with a nonzero byte, a missing terminator makes strlen run past the
  // returned length and the check below fails.
  std::memset(buf, 0x7E, sizeof buf);
  int n = FloatToTextA(buf, v, cur, fmt, prec, digits, &fs);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf));
  return std::string(buf);
}

std::string FloatStr(double v) {
  char* p = Vq_floattostr(v);
  std::string s(p);
  // The returned text is owned by the caller and must go back through ZOL_Free, so it is copied
  // first.
  ZOL_Free(p);
  return s;
}

// An expected record reads as 0.digits times ten to the exponent: 1234.5678 is "12345678" with
// exponent 4, and 1.0 is "1" with exponent 1. Infinity and NaN have no digits and are told apart
// by the exponents 2047 and 2048; NaN never reports a sign.
struct RecCase {
  double value;
  bool currency;
  int precision;
  int decimals;
  int exponent;
  bool negative;
  const char* digits;
};

TEST(FloatDecimal, RecordVectors) {
  // Decimals of 9999 leave the cut to precision; a smaller value cuts at that many places after
  // the point. So 99.996 at 2 places becomes 100.00, kept as "1" with exponent 3. Currency rows
  // are not limited by precision: 1.2345 with precision 0 keeps "12345". Their ties go to even, so
  // 1.5 and 2.5 both give "2", while the plain 0.5 goes up to "1".
  const RecCase cases[] = {
      {0.0, false, 15, 9999, 0, false, ""},
      {-0.0, false, 15, 9999, 0, true, ""},
      {kInf, false, 15, 9999, 2047, false, ""},
      {-kInf, false, 15, 9999, 2047, true, ""},
      {kNaN, false, 15, 9999, 2048, false, ""},
      {-kNaN, false, 15, 9999, 2048, false, ""},
      {1.0, false, 15, 9999, 1, false, "1"},
      {10.0, false, 15, 9999, 2, false, "1"},
      {1234.5678, false, 15, 9999, 4, false, "12345678"},
      {1.0 / 3, false, 15, 9999, 0, false, "333333333333333"},
      {2.0 / 3, false, 17, 9999, 0, false, "6666666666666666"},
      {2.0 / 3, false, 17, 17, 0, false, "66666666666666662"},
      {0.5, false, 15, 0, 1, false, "1"},
      {9.995, false, 15, 2, 2, false, "1"},
      {99.996, false, 15, 2, 3, false, "1"},
      {1e300, false, 15, 9999, 301, false, "1"},
      {1e-300, false, 15, 9999, -299, false, "1"},
      {kMinSub, false, 15, 9999, -323, false, "494065645841247"},
      {9.95e-265, false, 15, 9999, -264, false, "995"},  // exponent estimate one too high
      {9.98e-206, false, 15, 9999, -205, false, "998"},
      {2.2250738585072014e-308, false, 15, 9999, -307, false, "22250738585072"},
      {1e15 + 0.5, false, 17, 9999, 16, false, "1"},  // r = 1e16 + 5 is no double; 1e15 + 0.5 then ties to even
      {0.004, false, 15, 2, -2, false, ""},           // rounds away, exponent kept
      {0.004, false, 15, -1, 0, false, ""},           // n < 0: zero
      {-123.0, false, 15, -1, 3, true, "12"},         // round left of the point
      {7.0, false, 0, 9999, 2, false, "1"},           // precision 0, digit >= 5
      {3.0, false, 0, 9999, 1, false, ""},            // precision 0, digit < 5
      {999999.5, false, 6, 9999, 7, false, "1"},      // carry past the first digit
      // Currency amounts (four decimals, half to even when cutting them).
      {0.5, true, 0, 0, 0, false, ""},
      {1.5, true, 0, 0, 1, false, "2"},
      {2.5, true, 0, 0, 1, false, "2"},
      {-12.345, true, 0, 2, 2, true, "1234"},
      {-0.004, true, 0, 2, 0, false, ""},
      {9.9999, true, 0, 0, 2, false, "1"},
      {0.00005, true, 0, 9999, 0, false, ""},
      {0.6, true, 0, 0, 1, false, "1"},
      {1.2345, true, 0, 9999, 1, false, "12345"},
      {0.0005, true, 0, 9999, -3, false, "5"},
      {0.25, true, 0, -3, 0, false, ""},  // negative decimals count as 0
      {0.51, true, 0, 0, 1, false, "1"},
      {-922337203685477.5807, true, 0, 9999, 15, true, "9223372036854775807"},
      {kNaN, true, 0, 2, 2048, false, ""},
      {-kInf, true, 0, 2, 2047, true, ""},
      {1e30, true, 0, 9999, 15, false, "9223372036854775807"},  // saturated
  };
  for (const auto& c : cases) {
    TFloatRec rec;
    // Prefilling the record exposes a field or terminator that the conversion leaves unwritten,
    // which matters most for the rows with no digits.
    std::memset(&rec, 0x55, sizeof rec);
    FloatToDecimal(rec, c.value, c.currency, c.precision, c.decimals);
    SCOPED_TRACE(testing::Message() << c.value << " cur=" << c.currency << " prec=" << c.precision
                                    << " dec=" << c.decimals);
    EXPECT_EQ(rec.Exponent, c.exponent);
    // Negative is compared as a truth value, so its exact nonzero value is not pinned down.
    EXPECT_EQ(rec.Negative != 0, c.negative);
    EXPECT_STREQ(rec.Digits, c.digits);
  }
}

TEST(FloatDecimal, DigitsAreCanonical) {
  // No trailing zero, no leading zero, never more than 18 digits.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    // Copying raw bits reaches NaN, infinities and subnormals as well as ordinary numbers.
    std::memcpy(&v, &bits, sizeof v);
    for (int dec : {9999, 17, 3}) {
      TFloatRec rec;
      ExtToDecimal(v, dec, 17, rec);
      size_t n = std::strlen(rec.Digits);
      // This one is an ASSERT, since a longer string would mean the record has already been
      // overrun and going on is pointless.
      ASSERT_LE(n, 18u);
      // An empty digit string is legal: NaN, infinities and values that round away, such as 0.0001
      // at 3 decimals, have none.
      if (n > 0) {
        EXPECT_NE(rec.Digits[0], '0') << v;
        EXPECT_NE(rec.Digits[n - 1], '0') << v;
      }
    }
  }
}

TEST(FloatDecimal, Pow10TableMatchesPow) {
  // 10^22 is the last power of ten that a double holds exactly, because 5^22 still fits in 53
  // bits. Comparing bits rather than values demands the exact double in each entry.
  for (int s = 0; s <= 22; ++s) {
    double p = std::pow(10.0, s);
    uint64_t a, b;
    std::memcpy(&a, &kExactPow10[s], 8);
    std::memcpy(&b, &p, 8);
    EXPECT_EQ(a, b) << s;
  }
}

TEST(FloatDecimal, Rounding) {
  // ZOL_Round sends exact halves to the even neighbour, so 2.5 gives 2 but 3.5 gives 4, and the
  // sign makes no difference.
  EXPECT_EQ(ZOL_Round(2.5), 2);
  EXPECT_EQ(ZOL_Round(3.5), 4);
  EXPECT_EQ(ZOL_Round(-2.5), -2);
  EXPECT_EQ(ZOL_Round(-3.5), -4);
  EXPECT_EQ(ZOL_Round(2.4999999999999), 2);
  // ZOL_SimpleRound sends halves away from zero instead, so 2.5 and -2.5 give 3 and -3.
  EXPECT_EQ(ZOL_SimpleRound(2.5), 3);
  EXPECT_EQ(ZOL_SimpleRound(-2.5), -3);
  EXPECT_EQ(ZOL_SimpleRound(1.005 * 100), 101);  // the nudge lifts 100.49999999999999
  EXPECT_EQ(ZOL_Round(1.005 * 100), 100);
}

TEST(FloatDecimal, DigitCharValue) {
  EXPECT_EQ(DigitCharValue('0', false), 0);
  EXPECT_EQ(DigitCharValue('9', false), 9);
  EXPECT_EQ(DigitCharValue('a', false), -1);
  EXPECT_EQ(DigitCharValue('a', true), 10);
  EXPECT_EQ(DigitCharValue('F', true), 15);
  EXPECT_EQ(DigitCharValue('g', true), -1);
  // '/' is the character just before '0', so it checks the lower edge of the range.
  EXPECT_EQ(DigitCharValue('/', true), -1);
  // The low byte of 0x130 is 0x30, the code of '0'. Cutting the argument to eight bits would
  // wrongly give 0.
  EXPECT_EQ(DigitCharValue(0x130, true), -1);
}

TEST(FloatText, GeneralVectors) {
  // With 15 digits, plain notation ends once more than 15 digits stand before the point:
  // 123456789012345 stays plain and 1e15, with 16, becomes "1E15". On the small side 0.0001 is
  // still plain and 0.00001 turns into "1E-5". Negative zero keeps its sign.
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {100.0, "100"},
      {-2.5, "-2.5"},
      {0.3, "0.3"},
      {9.995, "9.995"},
      {1e15, "1E15"},
      {123456789012345.0, "123456789012345"},
      {1e16, "1E16"},
      {1.2345678901234567e19, "1.23456789012346E19"},
      {1e-4, "0.0001"},
      {1e-5, "1E-5"},
      {1e-300, "1E-300"},
      {1e300, "1E300"},
      {kMinSub, "4.94065645841247E-324"},
      {-0.0, "-0"},
      {0.0, "0"},
      {kInf, "INF"},
      {-kInf, "-INF"},
      {kNaN, "NAN"},
      {0.15, "0.15"},
      {1e-3, "0.001"},
      {-1.5e-10, "-1.5E-10"},
      {1.7976931348623145e308, "1.79769313486231E308"},  // the last double whose 15 digits stay finite
  };
  // The number text and the general layout with 15 digits must agree for these values; they part
  // only in the next table.
  for (const auto& c : cases) {
    EXPECT_EQ(FloatStr(c.first), c.second) << c.first;
    EXPECT_EQ(Text(c.first, false, ffGeneral, 15, 0), c.second) << c.first;
  }
  // Above it the 15 digits read back infinite: the number text keeps the
  // double, the general layout asked for 15 digits still gives them.
  const double top = std::numeric_limits<double>::max();
  // 1.7976931348623147 cut straight to 15 digits would end in 31. The expected 32 matches a first
  // rounding to 16 digits, which ends in 315, and a second one that takes the half up. Changing
  // that to a single step would alter this text.
  const std::pair<double, const char*> over[] = {
      {1.7976931348623147e308, "1.7976931348623147E308"},
      {top, "1.7976931348623157E308"},
      {-top, "-1.7976931348623157E308"},
  };
  for (const auto& c : over) {
    EXPECT_EQ(FloatStr(c.first), c.second) << c.first;
    EXPECT_EQ(Text(c.first, false, ffGeneral, 15, 0), c.first < 0 ? "-1.79769313486232E308" : "1.79769313486232E308");
  }
  // The settings' decimal separator, as in the 15-digit form.
  TFormatSettings comma = MakeSettings(',', '.', "$", 0, 0);
  char buf[64];
  // The call that fills buf is an argument of the string constructor, so it has finished before
  // the constructor reads the characters.
  EXPECT_EQ(std::string(buf, zolfloat::NumberText(buf, top, &comma)), "1,7976931348623157E308");
  EXPECT_EQ(std::string(buf, zolfloat::NumberText(buf, 2.5, &comma)), "2,5");
}

// What digits means depends on the layout. For fixed, number and currency it is the count of
// decimals; for exponent and general it is the least number of exponent digits, so 1e20 with 3
// gives "1E020".
struct TextCase {
  double value;
  bool currency;
  int format;
  int precision;
  int digits;
  const char* text;
};

TEST(FloatText, LayoutVectors) {
  // Rounding works on the decimal digits, not on the binary value: 0.15 is stored slightly below
  // 0.15, yet gives "0.2" at one decimal. Negative digits round left of the point, 123 at -1
  // giving "120.". Fixed falls back to scientific when the number has more places before the point
  // than precision allows, as 1e20 does. In an unknown layout 1.23456e-5 at 6 decimals is first
  // cut to 0.000012 and then printed as "1.2E-5".
  const TextCase cases[] = {
      {1234.5, false, ffFixed, 15, 2, "1234.50"},
      {-0.004, false, ffFixed, 15, 2, "-0.00"},
      {9.995, false, ffFixed, 15, 2, "10.00"},
      {0.5, false, ffFixed, 15, 0, "1"},
      {1e20, false, ffFixed, 15, 2, "1E20"},
      {0.15, false, ffFixed, 15, 1, "0.2"},  // printf says 0.1
      {123.0, false, ffFixed, 15, -1, "120."},
      {0.0123, false, ffFixed, 15, 3, "0.012"},
      {0.00001, false, ffFixed, 15, 3, "0.000"},
      {1.5, false, ffFixed, 15, 40, "1.50000000000000000"},  // 17 decimals at most
      {1234.5, false, ffNumber, 15, 2, "1,234.50"},
      {1234567.0, false, ffNumber, 15, 0, "1,234,567"},
      {-123456.789, false, ffNumber, 15, 1, "-123,456.8"},
      {100.0, false, ffNumber, 15, 0, "100"},
      {1234.5, false, ffExponent, 15, 3, "1.23450000000000E+003"},
      {1.5, false, ffExponent, 15, 3, "1.50000000000000E+000"},
      {0.0, false, ffExponent, 4, 2, "0.000E+00"},
      {-0.00125, false, ffExponent, 3, 0, "-1.25E-3"},
      {1e20, false, ffGeneral, 15, 3, "1E020"},
      {1e-20, false, ffGeneral, 15, 4, "1E-0020"},
      {1234.5, true, ffCurrency, 15, 2, "$1,234.50"},
      {-1234.5, true, ffCurrency, 15, 2, "($1,234.50)"},
      {1234.5, false, ffCurrency, 15, 2, "$1,234.50"},
      {2.5, true, ffFixed, 15, 0, "2"},
      {3.5, true, ffFixed, 15, 0, "4"},
      {1.23456, true, ffGeneral, 15, 0, "1.2346"},
      {kInf, false, ffFixed, 15, 2, "INF"},
      {-kInf, false, ffCurrency, 15, 2, "-INF"},
      // An unknown layout rounds to digits decimals first, then prints as general.
      {2.0 / 3, false, 9, 15, 2, "0.67"},
      {2.0 / 3, false, -1, 15, 1, "0.7"},
      {1.23456e-5, false, 5, 15, 6, "1.2E-5"},
      {1234.5678, false, 7, 15, -2, "1200"},
      {2.0 / 3, true, 9, 15, 2, "0.6667"},  // a currency amount keeps its four decimals
      {2.0 / 3, false, -1, 1, 2, "0.67"},   // precision clamped to 2
      {2.0 / 3, false, ffGeneral, 99, 0, "0.6666666666666666"},
      {1.0, false, ffFixed, 15, INT_MIN, "0."},
      {1.0, false, ffGeneral, 15, INT_MAX, "1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Text(c.value, c.currency, c.format, c.precision, c.digits), c.text)
        << c.value << " fmt=" << c.format << " digits=" << c.digits;
}

TEST(FloatText, CurrencyTemplates) {
  // The index is CurrencyFormat. Entry 4 repeats entry 3, since a value past the last template
  // uses the last one.
  const char* pos[] = {"$1.5", "1.5$", "$ 1.5", "1.5 $", "1.5 $"};
  for (int f = 0; f < 5; ++f)
    EXPECT_EQ(Text(1.5, true, ffCurrency, 15, 1, MakeSettings('.', ',', "$", f, 0)), pos[f]) << f;
  // The index is NegCurrFormat, with its own templates that place the minus or brackets. Here too
  // the extra entry, 16, repeats the last real one, 15.
  const char* neg[] = {"($1.5)", "-$1.5",  "$-1.5",  "$1.5-",  "(1.5$)", "-1.5$",   "1.5-$",   "1.5$-",  "-1.5 $",
                       "-$ 1.5", "1.5 $-", "$ 1.5-", "$ -1.5", "1.5- $", "($ 1.5)", "(1.5 $)", "(1.5 $)"};
  for (int f = 0; f < 17; ++f)
    EXPECT_EQ(Text(-1.5, true, ffCurrency, 15, 1, MakeSettings('.', ',', "$", 0, f)), neg[f]) << f;
  // No currency string, no separators: nothing is written for them.
  EXPECT_EQ(Text(-1234.5, false, ffCurrency, 15, 1, MakeSettings(0, 0, "", 0, 1)), "-12345");
  // The amount is positive, so CurrencyFormat 3 decides the layout and NegCurrFormat 8 plays no
  // part.
  EXPECT_EQ(Text(1234567.25, false, ffCurrency, 15, 2, MakeSettings(',', '.', "EUR", 3, 8)), "1.234.567,25 EUR");
}

TEST(FloatText, LongestTextFitsBound) {
  // 64 units plus the currency string always suffice.
  std::string cur(40, 'C');
  // Negative template 14, "($ 1.5)", adds two brackets and a space around the currency string, the
  // most that any template adds.
  TFormatSettings fs = MakeSettings('.', ',', cur.c_str(), 0, 14);
  for (double v : {-9.2233720368547758e14, -99999999999999999.0, -1.2345678901234567e-5}) {
    for (bool c : {false, true}) {
      // The vector holds exactly the promised 64 + 40 units and a terminator. The guard byte is
      // pushed before data() is taken, because growing the vector may move it.
      std::vector<char> buf(64 + cur.size() + 1, 0x7E);
      buf.push_back(0x11);  // guard
      int n = FloatToTextA(buf.data(), v, c, ffCurrency, 17, 17, &fs);
      EXPECT_LE(static_cast<size_t>(n), 64 + cur.size()) << v;
      // The guard sits at index 105, directly after the terminator's place, so writing one byte
      // too many changes it.
      EXPECT_EQ(buf.back(), 0x11);
    }
  }
}

TEST(FloatText, WideMatchesNarrow) {
  // "\xA3\xA4" is the GBK fullwidth yen sign U+FFE5.
  TFormatSettings fs = MakeSettings(',', ' ', "\xA3\xA4", 2, 12);
  for (double v : {1234.5, -1234.5, 0.0, -kInf, kNaN, 1e-7}) {
    for (int fmt = 0; fmt <= 4; ++fmt) {
      char a[128];
      char16_t w[128];
      int na = FloatToTextA(a, v, false, fmt, 15, 2, &fs);
      int nw = FloatToTextW(w, v, false, fmt, 15, 2, &fs);
      // The expected wide text is built from the narrow one: the two GBK bytes of the currency
      // sign become one unit and the other bytes widen as they are. Testing for 0xA3 is enough,
      // because nothing else in the text lies outside ASCII. So a text with the sign is one unit
      // shorter in wide form.
      std::u16string expect;
      for (int i = 0; i < na;) {
        if (static_cast<unsigned char>(a[i]) == 0xA3) {
          expect += u'\uFFE5';
          i += 2;
        } else {
          expect += static_cast<char16_t>(a[i++]);
        }
      }
      EXPECT_EQ(std::u16string(w, static_cast<size_t>(nw)), expect) << v << " fmt " << fmt;
      // The returned count leaves out the terminator, which must stand right behind the text.
      EXPECT_EQ(w[nw], 0);
    }
  }
  char16_t w[64];
  FloatToTextW(w, -1234.5, false, ffCurrency, 15, 1, &fs);
  // Template 12 puts the sign between currency and amount, and the space after the 1 is the
  // thousand separator.
  EXPECT_EQ(std::u16string(w), u"\uFFE5 -1 234,5");
}

TEST(FloatText, NullSettingsUseProcessSettings) {
  char a[64];
  FloatToTextA(a, 1234.5, false, ffNumber, 15, 1, nullptr);
  std::string expect =
      std::string("1") + GlobalFormatSet.ThousandSeparator + "234" + GlobalFormatSet.DecimalSeparator + "5";
  // A separator of 0 means none. The sum above would then hold a real NUL character inside the
  // string, so the expectation is built again without it.
  if (GlobalFormatSet.ThousandSeparator == 0) expect = std::string("1234") + GlobalFormatSet.DecimalSeparator + "5";
  EXPECT_EQ(std::string(a), expect);
  // The number text of the runtime reads back on any locale.
  EXPECT_EQ(FloatStr(2.5), "2.5");
}

// Every layout over many doubles against the independent model in
// tests/tools/float_model.py.
double RandomDouble(std::mt19937_64& rng) {
  // Cases that share a body get double weight: a quarter of the values are raw bit patterns, a
  // quarter short literals, and an eighth goes to each of the other kinds.
  switch (rng() % 8) {
    case 0:
    case 1: {  // any bit pattern: every exponent, subnormals, NaN, infinities
      uint64_t b = rng();
      double v;
      std::memcpy(&v, &b, 8);
      return v;
    }
    case 2:
    case 3: {  // short decimal literals: the halfway cases of decimal rounding
      char text[64];
      long long mant = static_cast<long long>(rng() % 100000000);
      int exp = static_cast<int>(rng() % 40) - 25;
      // The literal always ends in 5, optionally after "99". With mantissa 12 and exponent -2 it
      // is "125e-2", that is 1.25, a tie at one decimal; the form with 99 makes a rounded-up digit
      // carry through the nines.
      std::snprintf(text, sizeof text, "%s%lld%s5e%d", rng() % 2 ? "-" : "", mant, rng() % 2 ? "" : "99", exp);
      return std::strtod(text, nullptr);
    }
    case 4: {  // neighbours of powers of ten across the whole range
      // Exponents run from -330 to 309, past both ends on purpose: 10^-330 is zero and 10^309
      // infinity. Stepping down from infinity gives the largest double, and stepping up from zero
      // the smallest subnormal.
      int e = static_cast<int>(rng() % 640) - 330;
      double v = std::pow(10.0, e);
      int steps = static_cast<int>(rng() % 5) - 2;
      for (; steps > 0; --steps) v = std::nextafter(v, kInf);
      for (; steps < 0; ++steps) v = std::nextafter(v, 0.0);
      return v;
    }
    case 5: {  // binades where the exponent estimate is one too high: [2^-877, 1e-264), [2^-681, 1e-205)
      double u = static_cast<double>(rng() % 1000000) / 1000000.0;
      return rng() % 2 ? std::ldexp(1 + u * 0.0077, -877) : std::ldexp(1 + u * 0.0034, -681);
    }
    case 6:  // integers, amounts and exact halves near the 16- and 18-digit limits
      // A shift of 2 to 13 leaves at most 62 bits, and dividing by 1, 2, 4 or 8 adds exact halves,
      // quarters and eighths where the quotient is small enough to hold them.
      if (rng() % 2) return static_cast<double>(rng() >> (rng() % 12 + 2)) / static_cast<double>(1 << (rng() % 4));
      // Shifting by 0 to 63 spreads the sizes over all bit lengths. With no shift the top bit may
      // be set, which makes the value negative. One value in three is divided by 10000 to look
      // like a currency amount.
      return static_cast<double>(static_cast<int64_t>(rng() >> (rng() % 64))) / (rng() % 3 ? 1.0 : 10000.0);
    default: {  // plain values
      std::uniform_real_distribution<double> u(-1e6, 1e6);
      return u(rng);
    }
  }
}

// The model receives the exact bits, so the value does not pass through any decimal conversion on
// the way.
std::string BitsHex(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  char t[20];
  std::snprintf(t, sizeof t, "%016llx", static_cast<unsigned long long>(b));
  return t;
}

TEST(FloatText, DifferentialAgainstModel) {
  const char* src = std::getenv("ZOL_SOURCE_DIR");
  // Without ZOL_SOURCE_DIR the root is what precedes the last "/tests/" in this source's path:
  // "/src/zol/tests/text/test_float.cpp" gives "/src/zol".
  std::string root = src ? src : std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/tests/"));
  std::string model = root + "/tests/tools/float_model.py";
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";

  std::vector<TFormatSettings> sets;
  const char seps[][2] = {{'.', ','}, {',', '.'}, {'.', 0}, {',', ' '}};
  const char* curs[] = {"$", "EUR", "", "Fr."};
  // The index itself serves as NegCurrFormat, so all templates 0 to 15 occur, along with 16 and 17
  // beyond the end. Separators and currency strings rotate in fours, CurrencyFormat in fives.
  for (int i = 0; i < 18; ++i) sets.push_back(MakeSettings(seps[i % 4][0], seps[i % 4][1], curs[i % 4], i % 5, i));

  char path[] = "/tmp/zol_float_diffXXXXXX";
  // mkstemp replaces the X characters in place, so path must be a writable array; it later names
  // the file for the model and for removal.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  ASSERT_NE(f, nullptr);
  // The seed is fixed, so a mismatch shows up again on the next run of the same build.
  std::mt19937_64 rng(20261214);
  const int kCount = 100000;
  char buf[160];
  for (int i = 0; i < kCount; ++i) {
    double v = RandomDouble(rng);
    std::string h = BitsHex(v);
    std::fprintf(f, "N %s | %s\n", h.c_str(), FloatStr(v).c_str());
    for (int cur = 0; cur < 2; ++cur) {
      for (int fmt = -1; fmt <= 5; ++fmt) {
        // Currency amounts in the less interesting layouts are kept one time in three, which holds
        // the file size down; fixed and currency are written every time.
        if (cur && fmt != ffFixed && fmt != ffCurrency && rng() % 3) continue;
        const TFormatSettings& fs = sets[rng() % sets.size()];
        // Precision runs from -1 to 19 and digits from -3 to 20, so out-of-range requests and
        // their clamping are compared too.
        int prec = static_cast<int>(rng() % 21) - 1;
        int digits = static_cast<int>(rng() % 24) - 3;
        FloatToTextA(buf, v, cur, fmt, prec, digits, &fs);
        // Separators are written as byte numbers, because a space or a NUL would upset the
        // space-separated fields. An empty currency string becomes "-" for the same reason. The
        // text to check follows the bar.
        std::fprintf(f, "F %s %d %d %d %d %d %d %s %d %d | %s\n", h.c_str(), cur, fmt, prec, digits,
                     static_cast<unsigned char>(fs.DecimalSeparator), static_cast<unsigned char>(fs.ThousandSeparator),
                     fs.CurrencyString.empty() ? "-" : fs.CurrencyString.c_str(), fs.CurrencyFormat, fs.NegCurrFormat,
                     buf);
      }
    }
    // The last entry lies between -8 and 21. It is drawn on every pass, even when another entry is
    // picked.
    const int decs[] = {9999, 17, 18, static_cast<int>(rng() % 30) - 8};
    int dec = decs[rng() % 4];
    int prec = static_cast<int>(rng() % 20);
    bool cur = rng() % 4 == 0;
    TFloatRec rec;
    FloatToDecimal(rec, v, cur, prec, dec);
    // "-" stands for no digits, so the line keeps its number of fields.
    std::fprintf(f, "R %s %d %d %d %d %d %s\n", h.c_str(), cur, prec, dec, rec.Exponent, rec.Negative,
                 rec.Digits[0] ? rec.Digits : "-");
  }
  // Closing flushes the stdio buffer; the script started below would otherwise read a file cut
  // short.
  std::fclose(f);
  // Quotes keep a root containing spaces in one piece. Error output is merged in, so that a Python
  // failure shows up in the test message.
  std::string cmd = "/usr/bin/python3 '" + model + "' check " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  // pclose gives the wait status, which is 0 only if the script exited normally with code 0.
  int rc = pclose(p);
  std::remove(path);
  EXPECT_EQ(rc, 0) << out;
  // The leading space matters: without it "10 mismatches" would match as well.
  EXPECT_NE(out.find(" 0 mismatches"), std::string::npos) << out;
}

}  // namespace
