// The UTF-16/UTF-8 transcoders: Python's codecs on valid text
// (tests/tools/gen_utf_vectors.py), Boost.Locale's utf_to_utf with skip on
// random and broken input, and the size and argument rules.
#include <gtest/gtest.h>

#include <boost/locale/encoding_utf.hpp>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "runtime/text/utf_transcode.h"
#include "support/bytes.h"
#include "support/test_data.h"

namespace {

using boost::locale::conv::utf_to_utf;

using zoltest::HexField;

// Joins byte pairs with the low byte first, whatever the host's order: 2D 4E gives 0x4E2D. An odd
// last byte is ignored.
std::u16string LeUnits(const std::string& le) {
  std::u16string u;
  for (size_t i = 0; i + 1 < le.size(); i += 2)
    u += static_cast<char16_t>(static_cast<unsigned char>(le[i]) | static_cast<unsigned char>(le[i + 1]) << 8);
  return u;
}

// Converts with a destination of exactly the given size; sentinels show what was touched.
std::string ToUtf8(const std::u16string& u, int dstSize, int* rc) {
  // The buffer is eight bytes longer than the converter is told, so a write beyond dstSize shows
  // up in the returned string, and the pointer is valid even for size 0.
  std::string dst(static_cast<size_t>(dstSize) + 8, '\x5A');
  *rc = Vq_unicodetoutf8(&dst[0], dstSize, u.data(), static_cast<int>(u.size()));
  return dst;
}

// Sizes and results on this side count UTF-16 units, not bytes.
std::u16string ToUtf16(const std::string& b, int dstUnits, int* rc) {
  std::u16string dst(static_cast<size_t>(dstUnits) + 8, u'\x5A5A');
  *rc = Vq_utf8tounicode(&dst[0], dstUnits, b.data(), static_cast<int>(b.size()));
  return dst;
}

// Converts with every interesting destination size: too small by one, exact, roomy.
void CheckU16(const std::u16string& in, const std::string& want) {
  // The converters return the length plus one and demand that much room, yet never write the extra
  // element. So a size equal to the text's length already fails.
  const int len = static_cast<int>(want.size());
  // A unit needs at most three bytes of UTF-8, and a surrogate pair needs four for two units, so
  // the last size always has room to spare.
  for (int size : {len, len + 1, len + 1 + 3 * static_cast<int>(in.size())}) {
    int rc = 0;
    const std::string dst = ToUtf8(in, size, &rc);
    if (size < len + 1) {
      EXPECT_EQ(rc, -1);
      // Failure is all or nothing: not even the part that would have fitted is written.
      EXPECT_EQ(dst, std::string(dst.size(), '\x5A'));
    } else {
      ASSERT_EQ(rc, len + 1);
      EXPECT_EQ(dst.substr(0, len), want);
      EXPECT_EQ(dst.substr(len), std::string(dst.size() - len, '\x5A'));
    }
  }
}

// The mirror of CheckU16. A byte yields at most one unit, so the input's size is margin enough.
void CheckU8(const std::string& in, const std::u16string& want) {
  const int len = static_cast<int>(want.size());
  for (int size : {len, len + 1, len + 1 + static_cast<int>(in.size())}) {
    int rc = 0;
    const std::u16string dst = ToUtf16(in, size, &rc);
    if (size < len + 1) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(dst, std::u16string(dst.size(), u'\x5A5A'));
    } else {
      ASSERT_EQ(rc, len + 1);
      EXPECT_EQ(dst.substr(0, len), want);
      EXPECT_EQ(dst.substr(len), std::u16string(dst.size() - len, u'\x5A5A'));
    }
  }
}

TEST(UtfTranscode, NamedCases) {
  int rc = 0;
  EXPECT_EQ(Vq_utf8tounicode(nullptr, 0, "", 0), -1);
  char16_t one[2] = {u'Q', u'Q'};
  // A source length of 0 means no input and is not measured; the result 1 is only the extra
  // element, which stays unwritten.
  EXPECT_EQ(Vq_utf8tounicode(one, 1, "abc", 0), 1);
  EXPECT_EQ(one[0], u'Q');
  std::u16string d = ToUtf16("abc", 3, &rc);
  EXPECT_EQ(rc, -1);
  d = ToUtf16("abc", 4, &rc);
  EXPECT_EQ(rc, 4);
  EXPECT_EQ(d.substr(0, 4), std::u16string(u"abc\x5A5A"));
  // In order: an overlong zero, an encoded surrogate, a value above 10FFFF, an overlong slash, a
  // cut-off sequence and a stray trail byte. Each is skipped whole, so room for one unit is
  // enough.
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE0\x80\xAF", "\xF0\x9F\x98", "\x80"}) {
    d = ToUtf16(bad, 1, &rc);
    EXPECT_EQ(rc, 1) << bad;
    EXPECT_EQ(d[0], u'\x5A5A');
  }
  // The pair is U+1F600, four bytes in UTF-8; the fifth byte still holds the sentinel.
  std::string s = ToUtf8(u"\xD83D\xDE00", 5, &rc);
  EXPECT_EQ(rc, 5);
  EXPECT_EQ(s.substr(0, 5), "\xF0\x9F\x98\x80\x5A");
  // The unit after a lone high surrogate is consumed with it, so the A is lost and nothing is
  // written.
  s = ToUtf8(
      u"\xD83D"
      u"A",
      1, &rc);
  EXPECT_EQ(rc, 1);
  s = ToUtf8(u"\xDE00x\xD83D", 8, &rc);
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(s[0], 'x');
  // A non-trail byte is consumed with the sequence it breaks.
  CheckU8(
      "\xE4\xB8"
      "A"
      "b",
      u"b");
  // The second C3 goes with the sequence it breaks, which leaves A9 as a stray trail byte, so no
  // output remains.
  CheckU8(
      "\xC3"
      "\xC3\xA9",
      u"");
}

TEST(UtfTranscode, RejectsBadArguments) {
  char buf[8] = {};
  char16_t wbuf[8] = {};
  EXPECT_EQ(Vq_unicodetoutf8(buf, 8, nullptr, 3), -1);
  EXPECT_EQ(Vq_unicodetoutf8(buf, 8, u"ab", -1), -1);
  EXPECT_EQ(Vq_utf8tounicode(wbuf, 8, nullptr, 3), -1);
  EXPECT_EQ(Vq_utf8tounicode(wbuf, 8, "ab", -2), -1);
  EXPECT_EQ(Vq_utf8tounicode(nullptr, 8, "ab", 2), -1);
  // A null source is accepted if its length is 0.
  EXPECT_EQ(Vq_unicodetoutf8(buf, 8, nullptr, 0), 1);
}

TEST(UtfTranscode, MatchesPythonCodecsOnValidText) {
  std::ifstream in(zoltest::DataPath("utf_vectors.txt"));
  ASSERT_TRUE(in);
  std::string tag, a, b;
  int seen = 0;
  while (in >> tag >> a >> b) {
    const std::u16string u = LeUnits(HexField(a));
    const std::string u8 = HexField(b);
    CheckU16(u, u8);
    CheckU8(u8, u);
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

TEST(UtfTranscode, MatchesUtfToUtfSkipOnRandomInput) {
  std::mt19937 g(122);
  // Units on both sides of each change in encoded length and of the surrogate ranges, plus zero,
  // which must be converted like any other unit.
  const char16_t unitPool[] = {u'a',      u'\x7F',   u'\x80',   u'\x7FF',  u'\x800',  u'\xD7FF', u'\xD800',
                               u'\xDBFF', u'\xDC00', u'\xDFFF', u'\xE000', u'\xFFFF', u'\x4E2D', 0};
  // Lead bytes at the ends of their ranges, with the second bytes that divide valid from invalid:
  // 9F and A0 after E0 or ED, 8F and 90 after F0 or F4.
  const unsigned char bytePool[] = {'a',  0,    0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                                    0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x9F, 0xA0, 0x8F, 0x90};
  for (int round = 0; round < 3000; ++round) {
    const size_t n = g() % 24;
    std::u16string u;
    std::string b;
    for (size_t i = 0; i < n; ++i) {
      // Half the units come from the pool, so broken pairs are frequent, and half from the whole
      // range.
      u += (g() & 1) ? unitPool[g() % (sizeof unitPool / sizeof unitPool[0])] : static_cast<char16_t>(g());
      b += static_cast<char>((g() & 1) ? bytePool[g() % sizeof bytePool] : static_cast<unsigned char>(g()));
    }
    const std::string want8 = utf_to_utf<char>(u.data(), u.data() + u.size(), boost::locale::conv::skip);
    const std::u16string want16 = utf_to_utf<char16_t>(b.data(), b.data() + b.size(), boost::locale::conv::skip);
    CheckU16(u, want8);
    CheckU8(b, want16);
  }
  // Long runs take the ASCII fast paths with breaks at every alignment.
  for (int round = 0; round < 200; ++round) {
    // Runs of 16 to 79 plain letters with one element replaced at a random place.
    std::u16string u(g() % 64 + 16, u'k');
    std::string b(g() % 64 + 16, 'k');
    u[g() % u.size()] = static_cast<char16_t>(g());
    b[g() % b.size()] = static_cast<char>(g());
    CheckU16(u, utf_to_utf<char>(u.data(), u.data() + u.size(), boost::locale::conv::skip));
    CheckU8(b, utf_to_utf<char16_t>(b.data(), b.data() + b.size(), boost::locale::conv::skip));
  }
}

}  // namespace
