// Integer writers against Python's format() and str() (fixture of
// tests/tools/gen_number_vectors.py) and the documented edge cases.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/text/int_format.h"
#include "support/test_data.h"

namespace {

std::string Narrow(const std::u16string& w) {
  std::string s;
  for (char16_t c : w) s += static_cast<char>(c);
  return s;
}

// One call checks the narrow and the wide writer against each other and hands back the narrow
// text, so callers state a single expected value. A request for 64 or more digits would overrun
// the buffers, which also hold the NUL.
std::string Hex32(uint32_t v, int digits) {
  char buf[64];
  char16_t wbuf[64];
  Vq_IntToHex(v, buf, digits);
  Vq_IntToHexW(v, wbuf, digits);
  EXPECT_EQ(std::string(buf), Narrow(wbuf));
  return buf;
}

std::string Hex64(uint64_t v, int digits) {
  char buf[64];
  char16_t wbuf[64];
  Vq_Int64ToHex(v, buf, digits);
  Vq_Int64ToHexW(v, wbuf, digits);
  EXPECT_EQ(std::string(buf), Narrow(wbuf));
  // The template has to agree with the named functions for both character types, so each Hex64
  // call covers four ways to the same text.
  EXPECT_EQ(std::string(buf), IntToHex<char>(v, digits));
  EXPECT_EQ(std::string(buf), Narrow(IntToHex<char16_t>(v, digits)));
  return buf;
}

std::string Dec64(int64_t v) {
  // INT64_MIN is the longest value: a minus sign, 19 digits and the NUL fill all 21 elements.
  char buf[21];
  char16_t wbuf[21];
  Vq_Int64ToStr(v, buf);
  Vq_Int64ToStrW(v, wbuf);
  EXPECT_EQ(std::string(buf), Narrow(wbuf));
  return buf;
}

std::string Bin(uint64_t v, size_t size = 64) {
  char buf[80];
  inttobin<uint64_t>(v, buf, size);
  return buf;
}

std::string Oct(uint64_t v, size_t size = 64) {
  char buf[80];
  inttooct<uint64_t>(v, buf, size);
  return buf;
}

TEST(IntFormat, MatchesPythonFormat) {
  std::ifstream in(zoltest::DataPath("number_vectors.txt"));
  std::string line;
  size_t seen = 0;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    // Declared inside the loop so that a field absent from a row stays empty, which is the right
    // expected text for a zero written with 0 digits.
    std::string tag, a, b, c;
    ss >> tag >> a >> b >> c;
    if (tag == "W32") {
      EXPECT_EQ(c, Hex32(static_cast<uint32_t>(std::stoull(a)), std::stoi(b))) << line;
    } else if (tag == "W64") {
      EXPECT_EQ(c, Hex64(std::stoull(a), std::stoi(b))) << line;
    } else if (tag == "BIN") {
      EXPECT_EQ(b, Bin(std::stoull(a))) << line;
    } else if (tag == "OCT") {
      EXPECT_EQ(b, Oct(std::stoull(a))) << line;
    } else if (tag == "DEC") {
      EXPECT_EQ(b, Dec64(std::stoll(a))) << line;
      // The cast wraps modulo 2^64, so a negative row also tests large unsigned values: -1 becomes
      // 18446744073709551615.
      const uint64_t u = static_cast<uint64_t>(std::stoll(a));
      char buf[21];
      Vq_UInt64ToStr(u, buf);
      EXPECT_EQ(std::to_string(u), buf);
    } else {
      continue;
    }
    ++seen;
  }
  // A file that can't be opened ends the loop at once with nothing compared; the count turns that
  // into a failure.
  EXPECT_GT(seen, 0u) << "fixture missing";
}

TEST(IntFormat, EdgeCases) {
  char buf[32];
  char16_t wbuf[32];
  struct I32 {
    int32_t v;
    const char* text;
  } i32[] = {{0, "0"}, {-1, "-1"}, {INT32_MIN, "-2147483648"}, {INT32_MAX, "2147483647"}, {-10, "-10"}};
  for (const auto& c : i32) {
    Vq_IntToStr(c.v, buf);
    EXPECT_STREQ(c.text, buf);
    Vq_IntToStrW(c.v, wbuf);
    EXPECT_EQ(c.text, Narrow(wbuf));
  }
  EXPECT_EQ("-9223372036854775808", Dec64(INT64_MIN));
  Vq_UInt64ToStr(UINT64_MAX, buf);
  EXPECT_STREQ("18446744073709551615", buf);
  Vq_UIntToStr(UINT32_MAX, buf);
  EXPECT_STREQ("4294967295", buf);
  Vq_UIntToStrW(0, wbuf);
  EXPECT_EQ("0", Narrow(wbuf));
  Vq_UInt64ToStrW(UINT64_MAX, wbuf);
  EXPECT_EQ("18446744073709551615", Narrow(wbuf));

  // digits is a minimum width: 255 at 4 gives 00FF, while 305419896 at 2 still gives all eight
  // digits. Zero has no digits of its own, so a width of 0 or less gives an empty text.
  struct Hex {
    uint32_t v;
    int digits;
    const char* text;
  } hex[] = {{255, 4, "00FF"},
             {255, 0, "FF"},
             {0, 0, ""},
             {0, -3, ""},
             {0, 1, "0"},
             {305419896, 2, "12345678"},
             {1, 10, "0000000001"},
             {0xABCDEF01u, 8, "ABCDEF01"}};
  for (const auto& c : hex) EXPECT_EQ(c.text, Hex32(c.v, c.digits)) << c.v << " " << c.digits;
  EXPECT_EQ("00000000000000000001", Hex64(1, 20));
  EXPECT_EQ("00000000000000FF", IntToHex<char>(255, 16));
  EXPECT_EQ("", Hex64(0, 0));

  EXPECT_EQ("101", Bin(5));
  EXPECT_EQ("0", Bin(0));
  EXPECT_EQ("10", Oct(8));
  EXPECT_EQ(std::string(64, '1'), Bin(UINT64_MAX));
  EXPECT_EQ("1777777777777777777777", Oct(UINT64_MAX));
  char b32[40];
  inttobin<uint32_t>(UINT32_MAX, b32, 32);
  EXPECT_EQ(std::string(32, '1'), b32);
  inttooct<uint32_t>(8u, b32, 32);
  EXPECT_STREQ("10", b32);
}

TEST(IntFormat, ShortBinaryBufferKeepsItsBounds) {
  // Room for size + 1 characters only: the low digits are kept, nothing is
  // written before the buffer.
  char buf[8];
  std::memset(buf, 'z', sizeof buf);
  // The digits take buf[1] to buf[4] and the NUL buf[5], so buf[0] and buf[6] must keep their 'z'.
  // 0xFF has eight one bits, of which the low four are written.
  inttobin<uint64_t>(0xFFull, buf + 1, 4);
  EXPECT_EQ('z', buf[0]);
  EXPECT_STREQ("1111", buf + 1);
  EXPECT_EQ('z', buf[6]);
  inttooct<uint64_t>(0777ull, buf + 1, 2);
  EXPECT_STREQ("77", buf + 1);
  // With size 0 only the NUL is written, though 5 needs three digits.
  inttobin<uint64_t>(5, buf + 1, 0);
  EXPECT_STREQ("", buf + 1);
}

}  // namespace
