// Pictures: the cases of the picture rules by hand, settings with '.' and ','.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <limits>
#include <string>

#include "runtime/text/float_picture.h"
#include "runtime/text/format_settings.h"

namespace {

// The other fields still come from the process settings; fixing both separators keeps the expected
// texts independent of the locale.
TFormatSettings Dot() {
  TFormatSettings fs = GlobalFormatSet;
  fs.DecimalSeparator = '.';
  fs.ThousandSeparator = ',';
  return fs;
}

std::string Pic(double v, const std::string& pic, bool currency = false) {
  const TFormatSettings fs = Dot();
  // The picture goes in as pointer and length, so its end is given by size() and not by a
  // terminator.
  return zolfloat::FloatToTextFmt(v, currency, pic.data(), pic.size(), &fs);
}

}  // namespace

// With one section a negative number gets a minus in front of the whole text, literals included:
// -42 with "abc" gives "-abc". A second section takes over negatives and brings its own marks, as
// in "(1,234.50)"; a third takes over zero.
TEST(FloatPicture, Cases) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    // '0' demands a digit and '#' drops a needless one, so 5 gives "005" with "000" and 0.4 gives
    // nothing with "#". One comma turns on grouping for the whole number. A second point is
    // ignored: "0.0.0" acts as two decimals, giving "12345.68".
    const char* pic;
    // E+ writes the exponent's sign always, E- only when it is negative, and at most four exponent
    // digits are used: seven zeros still give "E+0003". An E without a sign is plain text. From
    // 1e17 on, a picture without an exponent gives way to the general form, while 9.9e16 is still
    // written out.
    const char* want;
  } cases[] = {
      {1234.5, "#,##0.00", "1,234.50"},
      {-1234.5, "#,##0.00", "-1,234.50"},
      {-1234.5, "#,##0.00;(#,##0.00)", "(1,234.50)"},
      {0, "#,##0.00;(#,##0.00);zero", "zero"},
      {0.5, "0.##", "0.5"},
      {1.0, "0.##", "1"},
      {0.5, "#.#", ".5"},
      {12.345, "0.00", "12.35"},
      {99.95, "0.0", "100.0"},
      {1234.5678, "#.##", "1234.57"},
      {0.001, "0.00", "0.00"},
      {-0.001, "0.00", "-0.00"},
      {0.001, "0.##", "0"},
      {5, "000", "005"},
      {5, "#", "5"},
      {0.4, "#", ""},
      {1234567, "#,##0", "1,234,567"},
      {123456789, "#,#", "123,456,789"},
      {1234.5, "0.00E+00", "1.23E+03"},
      {0.000123, "0.00E-00", "1.23E-04"},
      {0, "0.00E+00", "0.00E-01"},
      {1e20, "0.00E+00", "1.00E+20"},
      {1236, "0.00E+00", "1.24E+03"},
      {1234.5, "0.00e-0", "1.23e3"},
      {1234.5, "0.00E+0000000", "1.23E+0003"},
      {1e20, "0.00", "1E20"},
      {std::nan(""), "0.00", "NAN"},
      {inf, "0.00E+00", "INF"},
      {-inf, "0.00", "-INF"},
      {5, "", "5"},
      {-5, ";0", "-5"},
      {-5, "0;;", "-5"},
      {123, "'$'0.00", "$123.00"},
      {123, "\"x\"0", "x123"},
      {42, "abc", "abc"},
      {-42, "abc", "-abc"},
      {1.5, "0.0%", "1.5%"},
      {1.5, "0.0E", "1.5E"},
      {1.5, "0.0''", "1.5"},
      {7, "0'abc", "7ab"},
      {7, "0;'x", "7"},
      {9.9e16, "0", "99000000000000000"},
      {1e17, "0", "1E17"},
      {12345.678, "0", "12346"},
      {12345.678, "0.0.0", "12345.68"},
  };
  for (const Case& c : cases) EXPECT_EQ(Pic(c.v, c.pic), c.want) << c.v << " " << c.pic;
}

TEST(FloatPicture, CEntriesAndWideForm) {
  const TFormatSettings fs = Dot();
  // The room needed is twice the picture's length plus 64; "#,##0.00" has 8 characters.
  char buf[2 * 8 + 64];
  EXPECT_EQ(FloatToTextFmtA(buf, 1234.5, false, "#,##0.00", &fs), 8);
  EXPECT_STREQ(buf, "1,234.50");
  char16_t wbuf[2 * 8 + 64];
  EXPECT_EQ(FloatToTextFmtW(wbuf, -1234.5, false, u"#,##0.00", &fs), 9);
  EXPECT_EQ(std::u16string(wbuf), u"-1,234.50");
  // An empty result is a success of length 0, and the terminator is still written.
  EXPECT_EQ(FloatToTextFmtA(buf, 0.4, false, "#", &fs), 0);
  EXPECT_EQ(buf[0], 0);
  // The longest outputs stay within the documented room.
  for (const char* pic : {"0", "#,#", "0.00E+00", "#,##0.00;(#,##0.00)", "E+E+E+E+", "0,0,0,0"}) {
    for (double v : {-1.7976931348623157e308, -9.99e16, 1e17 - 1, 4.9e-324, 123456789.123}) {
      const std::string s = Pic(v, pic);
      // The bound is checked on the string form, where a text that is too long fails the test
      // instead of overrunning a buffer.
      EXPECT_LE(s.size(), 2 * std::string(pic).size() + 64) << pic << " " << v;
    }
  }
}

// Random pictures over many doubles against the model of the picture rules in
// tests/tools/float_model.py.
TEST(FloatPicture, DifferentialAgainstModel) {
  const char* src = std::getenv("ZOL_SOURCE_DIR");
  const std::string root = src ? src : std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/tests/"));
  const std::string model = root + "/tests/tools/float_model.py";
  // Skipping comes before the temporary file is made, so nothing is left behind.
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  char path[] = "/tmp/zol_picture_diffXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  ASSERT_NE(f, nullptr);
  std::mt19937_64 rng(1214);
  // "0" and "#" are listed twice to come up more often, and single quote marks are included so
  // that unclosed literals occur.
  static const char* const kPieces[] = {"0",      "0", "#",  "#", ".", ",", ";", "E+", "e-", "E",    "00",   "'x'",
                                        "\"ab\"", "'", "\"", "%", " ", "$", "-", "(",  ")",  "0.00", "#,##0"};
  const char seps[][2] = {{'.', ','}, {',', '.'}, {'.', 0}, {',', ' '}};
  for (int i = 0; i < 20000; ++i) {
    std::string pic;
    // Zero to eight pieces; zero gives the empty picture.
    const int n = static_cast<int>(rng() % 9);
    for (int k = 0; k < n; ++k) pic += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
    double v;
    switch (rng() % 4) {
      case 0: {
        const uint64_t b = rng();
        std::memcpy(&v, &b, 8);
        break;
      }
      case 1:
        // An integer times a power of two from -30 to 9 is exact, so true binary ties appear: 5
        // times 2^-1 is 2.5.
        v = std::ldexp(static_cast<double>(static_cast<int64_t>(rng() % 2000000) - 1000000),
                       static_cast<int>(rng() % 40) - 30);
        break;
      case 2:
        // The random shift varies the bit length from 0 to 64. When the integer is 0, the factor
        // -1 yields negative zero.
        v = static_cast<double>(static_cast<int64_t>(rng() >> (rng() % 64))) * (rng() % 2 ? 1 : -1);
        break;
      default:
        // Thousandths between -50 and 49.999, which often end in 5 and so test rounding at two
        // decimals.
        v = (static_cast<double>(rng() % 100000) - 50000) / 1000.0;
        break;
    }
    const bool cur = rng() % 5 == 0;
    TFormatSettings fs = Dot();
    fs.DecimalSeparator = seps[i % 4][0];
    fs.ThousandSeparator = seps[i % 4][1];
    const std::string out = zolfloat::FloatToTextFmt(v, cur, pic.data(), pic.size(), &fs);
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    std::string hex;
    char t[4];
    // Pictures contain spaces and quotes that would break up the line, so they travel as hex. The
    // unsigned type keeps a byte from 0x80 up at two hex digits, which is all that t has room for.
    for (unsigned char c : pic) {
      std::snprintf(t, sizeof t, "%02x", c);
      hex += t;
    }
    std::fprintf(f, "P %016llx %d %d %d %s | %s\n", static_cast<unsigned long long>(bits), cur,
                 static_cast<unsigned char>(fs.DecimalSeparator), static_cast<unsigned char>(fs.ThousandSeparator),
                 hex.empty() ? "-" : hex.c_str(), out.c_str());
  }
  // The model opens the file by name, so the buffered lines must be on disk first.
  std::fclose(f);
  const std::string cmd = "/usr/bin/python3 '" + model + "' check " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  // The pipe is read to its end before closing, so the script cannot block or fail on unread
  // output.
  const int rc = pclose(p);
  std::remove(path);
  EXPECT_EQ(rc, 0) << out;
  // This also catches a script that exits with 0 without having reported a count.
  EXPECT_NE(out.find(" 0 mismatches"), std::string::npos) << out;
}
