// Number parsers: the fixture of tests/tools/gen_number_vectors.py (Python's
// int(), float(), float.fromhex() and decimal as oracles), the documented edge
// cases, the length limit of TryStrToInt, and hostile texts that must return
// at once without allocating.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/text/format_settings.h"
#include "runtime/text/number_parse.h"
#include "support/bytes.h"
#include "support/test_data.h"
#include "support/text_args.h"

// The replacement pair below frees with free() what it took with malloc().
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Heap allocations made through operator new while counting is on.
size_t g_newCalls = 0;
// Set only around the calls under test, so allocations by the test's own strings and by GoogleTest
// stay out of the count.
bool g_counting = false;

}  // namespace

// Replaces the global allocator for the whole test program, so an allocation inside a parser is
// seen too; the standard operator new[] comes through here as well. Direct malloc calls are not
// counted.
void* operator new(size_t n) {
  if (g_counting) ++g_newCalls;
  // malloc(0) may return null, whereas operator new must return a non-null pointer or throw;
  // asking for one byte avoids a false bad_alloc.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using zoltest::HexField;
using zoltest::Widen;

// Comparing bits is stricter than comparing doubles: 0.0 and -0.0 differ, and a NaN matches
// another with the same sign and payload.
uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

struct Line {
  std::string tag;
  // Fields are split at white space; a text under test is stored as hex, which HexField decodes,
  // so its blanks survive the split.
  std::vector<std::string> f;
};

std::vector<Line> Load() {
  std::ifstream in(zoltest::DataPath("number_vectors.txt"));
  std::vector<Line> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    Line l;
    ss >> l.tag;
    std::string x;
    while (ss >> x) l.f.push_back(x);
    out.push_back(l);
  }
  return out;
}

const std::vector<Line>& Vectors() {
  // Read once, on the first call, and shared by the tests. A missing file gives an empty list,
  // which each fixture test reports through its seen count.
  static const std::vector<Line> v = Load();
  return v;
}

TEST(NumberParse, IntegersMatchPython) {
  size_t seen = 0;
  for (const Line& l : Vectors()) {
    if (l.tag != "I32" && l.tag != "I64") continue;
    ++seen;
    const std::string t = HexField(l.f[0]);
    const std::u16string w = Widen(t);
    const bool ok = l.f[1] == "1";
    // Read before ok is looked at, so a rejected row needs a number in this field too; stoll
    // throws without one.
    const long long want = std::stoll(l.f[2]);
    SCOPED_TRACE(l.tag + " [" + t + "]");
    if (l.tag == "I32") {
      int32_t v = 7, wv = 7;
      EXPECT_EQ(ok, Vq_trystrtoint(t.c_str(), &v));
      EXPECT_EQ(ok, Vq_trywstrtoint(w.c_str(), &wv));
      if (ok) {
        EXPECT_EQ(want, v);
        EXPECT_EQ(want, wv);
      }
      EXPECT_EQ(ok ? want : -99, Vq_strtointdef(t.c_str(), -99));
      EXPECT_EQ(ok ? want : -99, Vq_wstrtointdef(w.c_str(), -99));
    } else {
      int64_t v = 7, wv = 7;
      EXPECT_EQ(ok, Vq_trystrtoint64(t.c_str(), &v));
      EXPECT_EQ(ok, Vq_trywstrtoint64(w.c_str(), &wv));
      if (ok) {
        EXPECT_EQ(want, v);
        EXPECT_EQ(want, wv);
      }
      EXPECT_EQ(ok ? want : -99, Vq_strtoint64def(t.c_str(), -99));
      EXPECT_EQ(ok ? want : -99, Vq_wstrtoint64def(w.c_str(), -99));
    }
  }
  EXPECT_GT(seen, 0u) << "fixture missing";
}

TEST(NumberParse, FloatsMatchPython) {
  size_t seen = 0;
  for (const Line& l : Vectors()) {
    if (l.tag != "FLT") continue;
    ++seen;
    const std::string t = HexField(l.f[0]);
    const std::u16string w = Widen(t);
    const bool ok = l.f[1] == "1";
    SCOPED_TRACE("[" + t + "]");
    double v = 0, wv = 0;
    EXPECT_EQ(ok, Vq_trystrtofloat(t.c_str(), &v));
    EXPECT_EQ(ok, Vq_trywstrtofloat(w.c_str(), &wv));
    if (ok) {
      // The fixture holds the double's 64-bit pattern in hex, so even a last-bit rounding error
      // shows.
      const uint64_t want = std::stoull(l.f[2], nullptr, 16);
      EXPECT_EQ(want, Bits(v));
      EXPECT_EQ(want, Bits(wv));
      EXPECT_EQ(want, Bits(Vq_strtofloatdef(t.c_str(), 3.0)));
      EXPECT_EQ(want, Bits(Vq_wstrtofloat(w.c_str())));
    } else {
      EXPECT_EQ(3.0, Vq_strtofloatdef(t.c_str(), 3.0));
      EXPECT_EQ(3.0, Vq_wstrtofloatdef(w.c_str(), 3.0));
      // Without a default, failure is the positive quiet NaN; it is compared by its bits because a
      // NaN never equals itself.
      EXPECT_EQ(0x7FF8000000000000ull, Bits(Vq_strtofloat(t.c_str())));
    }
  }
  EXPECT_GT(seen, 0u) << "fixture missing";
}

TEST(NumberParse, CurrencyMatchesDecimal) {
  size_t seen = 0;
  for (const Line& l : Vectors()) {
    if (l.tag != "CUR") continue;
    ++seen;
    const std::string t = HexField(l.f[0]);
    const std::u16string w = Widen(t);
    const bool ok = l.f[1] == "1";
    SCOPED_TRACE("[" + t + "]");
    // 99 marks an untouched result: the currency parser writes only on success, unlike the integer
    // and float parsers, which can leave a partial value.
    double v = 99, wv = 99;
    EXPECT_EQ(ok, Vq_TextToCurrencyA(t.c_str(), &v, nullptr));
    EXPECT_EQ(ok, Vq_TextToCurrencyW(w.c_str(), &wv, nullptr));
    if (ok) {
      const uint64_t want = std::stoull(l.f[2], nullptr, 16);
      EXPECT_EQ(want, Bits(v));
      EXPECT_EQ(want, Bits(wv));
    } else {
      EXPECT_EQ(99.0, v);  // left unchanged
      EXPECT_EQ(99.0, wv);
    }
  }
  EXPECT_GT(seen, 0u) << "fixture missing";
}

TEST(NumberParse, IntegerEdgeCases) {
  struct Case {
    const char* text;
    bool ok;
    // Magnitudes are read as 32 unsigned bits, so positive texts up to 4294967295 pass and wrap:
    // 2147483648 becomes INT32_MIN and $FFFFFFFF becomes -1. With a minus sign the limit is
    // 2147483648. A bare prefix such as $ or 0x reads as 0, but a bare sign fails.
    int32_t value;
  } cases[] = {
      {" 12", true, 12},
      {"+5", true, 5},
      {"$FF", true, 255},
      {"-0x1F", true, -31},
      {"x10", true, 16},
      {"12 ", false, 0},
      {"1e3", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"$", true, 0},
      {"x", true, 0},
      {"0x", true, 0},
      {"2147483648", true, INT32_MIN},
      {"$FFFFFFFF", true, -1},
      {"4294967296", false, 0},
      {"-4294967296", false, 0},
      {"-2147483648", true, INT32_MIN},  // the last negative value that fits
      {"-2147483649", false, 0},         // the first that does not
      {"-4294967295", false, 0},
      {"-$80000000", true, INT32_MIN},
      {"-$80000001", false, 0},
      {"-$FFFFFFFF", false, 0},
      {"\xA0"
       "1",
       false, 0},  // a GBK lead byte is no white space
  };
  for (const auto& c : cases) {
    int32_t v = 5;
    EXPECT_EQ(c.ok, Vq_trystrtoint(c.text, &v)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.value, v) << c.text;
    }
  }
  int32_t v = 0;
  EXPECT_FALSE(Vq_trystrtoint("12x4", &v));
  EXPECT_EQ(12, v);  // the unsigned value read before the bad digit
  EXPECT_FALSE(Vq_trystrtoint(nullptr, &v));
  EXPECT_EQ(-7, Vq_strtointdef(nullptr, -7));
}

TEST(NumberParse, LengthLimit) {
  struct Case {
    const char* text;
    // The number of characters that have to be parsed in full, or -1 to read to the NUL. 0x1F at 3
    // reads 0x1, while the two blanks that start the third text hold no digit and fail at 2.
    int length;
    bool ok;
    int64_t value;
  } cases[] = {
      {"123abc", 3, true, 123},  // the count ends the parse
      {"12", 5, false, 0},       // the text ends first
      {"12", -1, true, 12},
      {"0x1F", 1, true, 0},  // a limit between '0' and 'x' keeps a decimal '0'
      {"0x1F", 3, true, 1},
      {"  7", 2, false, 0},
      {"  7", 3, true, 7},
      {"-$10", 4, true, -16},
      {"99999999999999999999", 19, true, -8446744073709551617ll},  // 19 nines fit 64 unsigned bits
  };
  for (const auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(c.ok, TryStrToInt(c.text, v, c.length)) << c.text << " " << c.length;
    if (c.ok) {
      EXPECT_EQ(c.value, v) << c.text;
    }
    const std::u16string w = Widen(c.text);
    int64_t wv = 0;
    EXPECT_EQ(c.ok, TryStrToInt(w.c_str(), wv, c.length)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.value, wv) << c.text;
    }
  }
  int32_t v32 = 0;
  EXPECT_TRUE(TryStrToInt("4294967295", v32, -1));
  EXPECT_EQ(-1, v32);
  EXPECT_FALSE(TryStrToInt("4294967296", v32, -1));
  int64_t v64 = 0;
  EXPECT_TRUE(Vq_trystrtoint64("-9223372036854775808", &v64));
  EXPECT_EQ(INT64_MIN, v64);
  EXPECT_FALSE(Vq_trystrtoint64("-9223372036854775809", &v64));
  EXPECT_FALSE(Vq_trywstrtoint64(u"-9223372036854775809", &v64));
  EXPECT_FALSE(Vq_trywstrtoint(u"-2147483649", &v32));
  // The magnitude is 2^63 + 1, one more than INT64_MIN allows, so the default comes back.
  EXPECT_EQ(7, Vq_strtoint64def("-0x8000000000000001", 7));
}

TEST(NumberParse, Booleans) {
  struct Case {
    const char* text;
    // The words true and false match in any case, and a number counts as true unless it is zero.
    // Other text gives def, which is why yes stands here with both defaults; true with a blank
    // behind it is such a text.
    bool def;
    bool want;
  } cases[] = {
      {"TRUE", false, true}, {"False", true, false}, {"2", false, true},  {"0", true, false},      {"yes", true, true},
      {"yes", false, false}, {"", true, true},       {"-1", false, true}, {"true ", false, false}, {"0x0", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, Vq_strtobooldef(c.text, c.def)) << c.text;
    EXPECT_EQ(c.want, Vq_wstrtobooldef(Widen(c.text).c_str(), c.def)) << c.text;
  }
  EXPECT_TRUE(Vq_strtobool("1"));
  EXPECT_FALSE(Vq_strtobool("maybe"));
  EXPECT_TRUE(Vq_wstrtobool(u"tRuE"));
  EXPECT_TRUE(Vq_strtobooldef(nullptr, true));
}

TEST(NumberParse, FloatSpecialsAndLocale) {
  double v = 0;
  EXPECT_TRUE(Vq_trystrtofloat("-nan", &v));
  EXPECT_EQ(0x7FF8000000000000ull, Bits(v));  // strtod's sign is not kept
  EXPECT_TRUE(Vq_trystrtofloat("nan(123)", &v));
  EXPECT_EQ(0x7FF8000000000000ull, Bits(v));
  EXPECT_TRUE(Vq_trystrtofloat("#dIv/0!", &v));
  EXPECT_TRUE(std::isnan(v));
  EXPECT_FALSE(Vq_trystrtofloat("#DIV/0!x", &v));
  EXPECT_FALSE(Vq_trystrtofloat("1.5 ", &v));
  EXPECT_EQ(1.5, v);  // strtod's partial value is kept
  // A host that switched to a decimal-comma locale still reads '.'.
  locale_t de = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
  // newlocale returns null where the German locale is not installed; the check is then left out
  // rather than failed.
  if (de) {
    locale_t old = uselocale(de);
    EXPECT_TRUE(Vq_trystrtofloat("1.25", &v));
    EXPECT_EQ(1.25, v);
    EXPECT_FALSE(Vq_trystrtofloat("1,25", &v));
    // The old locale goes back first: freeing a locale still in use is undefined behaviour.
    uselocale(old);
    freelocale(de);
  }
}

TEST(NumberParse, CurrencyEdgeCasesAndSeparator) {
  struct Case {
    const char* text;
    bool ok;
    // Values are rounded to four decimals, ties to even: 0.00015 is 1.5 units and gives 0.0002,
    // while 0.00005 is 0.5 units and gives 0. In those units the range is that of int64_t, so
    // 922337203685477.5808, or 2^63 units, fails and its negative passes.
    double value;
  } cases[] = {
      {"1234.5678", true, 1234.5678},
      {"1.23456", true, 1.2346},
      {"0.00015", true, 0.0002},
      {"0.00005", true, 0},
      {" -12.5 ", true, -12.5},
      {"12E2", true, 1200},
      {"1e", true, 1},
      {"1e+", true, 1},
      {"1ex", false, 0},
      {"1,234.5", false, 0},
      {"+", false, 0},
      {".", false, 0},
      {"922337203685477.5808", false, 0},
      {"-922337203685477.5808", true, -922337203685477.5808},
      {"00000000000000000000000000000000001.5", true, 1.5},
      {"0.0000000000000000000000000000000000000123e40", true, 123},
      {"1e999999999", false, 0},
      {"1e-999999999", true, 0},
      {"1e99999999999999999999999999", false, 0},  // beyond 32 bits: saturated, not wrapped
      {"1e4294967297", false, 0},
      {"-1e-4294967297", true, 0},
      {"5e-5", true, 0},
      {"5.00001e-4", true, 0.0005},
  };
  for (const auto& c : cases) {
    double v = -1;
    EXPECT_EQ(c.ok, Vq_TextToCurrencyA(c.text, &v, nullptr)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.value, v) << c.text;
    }
  }
  TFormatSettings comma;
  // The separator replaces the point rather than joining it, so 1.25 fails below.
  comma.DecimalSeparator = ',';
  double v = 0;
  EXPECT_TRUE(Vq_TextToCurrencyA("1,25", &v, &comma));
  EXPECT_EQ(1.25, v);
  EXPECT_FALSE(Vq_TextToCurrencyA("1.25", &v, &comma));
  EXPECT_TRUE(Vq_TextToCurrencyW(u" -3,5e1 ", &v, &comma));
  EXPECT_EQ(-35.0, v);
}

TEST(NumberParse, HexField) {
  struct Case {
    const char* text;
    // Exactly n hex digits have to be there: 12 at 4 ends too soon, 0a9x at 3 stops before the x,
    // and n = 0 succeeds with 0 whatever the text. 1aF is 1 * 256 + 10 * 16 + 15 = 431.
    int n;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"1aF", 3, true, 431},   {"1aG", 3, false, 0},
      {"12", 4, false, 0},     {"zz", 0, true, 0},
      {"", 2, false, 0},       {"FFFFFFFFF", 9, true, 0xFFFFFFFFu},
      {"0a9x", 3, true, 0xA9}, {"7fffffff", 8, true, 0x7FFFFFFF},
      {"-1", 2, false, 0},
  };
  for (const auto& c : cases) {
    uint32_t v = 77;
    EXPECT_EQ(c.ok, Vq_HexToInt(c.text, c.n, &v)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.value, v) << c.text;
    }
  }
}

TEST(NumberParse, HostileTextsReturnAtOnceWithoutAllocating) {
  const std::string million(1000000, '7');
  const std::string ffRun(1 << 20, '\xFF');
  const std::string expo = "1e" + std::string(100000, '9');
  // Leading zeros don't count towards the size of the number, so this run of a million and one
  // digits must give 1.
  const std::string zeros = std::string(1000000, '0') + "1";
  std::vector<std::string> texts = {"1e999999999", million, ffRun, expo, zeros, "0." + zeros + "e999999"};
  for (const std::string& t : texts) {
    g_newCalls = 0;
    // From here until counting goes off, only locals and the parsers run; c_str() and size() don't
    // allocate.
    g_counting = true;
    double d = 0;
    int64_t i = 0;
    uint32_t h = 0;
    bool c = Vq_TextToCurrencyA(t.c_str(), &d, nullptr);
    Vq_trystrtoint64(t.c_str(), &i);
    Vq_trystrtofloat(t.c_str(), &d);
    Vq_HexToInt(t.c_str(), static_cast<int>(t.size()), &h);
    Vq_strtobooldef(t.c_str(), false);
    // Switched off before the check, because substr and a failure message may allocate.
    g_counting = false;
    EXPECT_EQ(0u, g_newCalls) << t.substr(0, 20);
    (void)c;
  }
  double d = 0;
  EXPECT_FALSE(Vq_TextToCurrencyA(million.c_str(), &d, nullptr));
  EXPECT_TRUE(Vq_TextToCurrencyA(zeros.c_str(), &d, nullptr));
  EXPECT_EQ(1.0, d);
  int64_t i = 0;
  EXPECT_FALSE(Vq_trystrtoint64(million.c_str(), &i));
  EXPECT_TRUE(Vq_trystrtoint64(zeros.c_str(), &i));
  EXPECT_EQ(1, i);
}

}  // namespace
