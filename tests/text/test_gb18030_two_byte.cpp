// Narrow text to UTF-16 and UTF-8 for documents (NarrowToU16, NarrowToUtf8)
// over every GB18030 two-byte code against Python's gb18030 codec
// (tests/data/gb18030_table.bin): a code GBK has keeps the GBK conversions'
// character, a code GBK lacks becomes gb18030's, and neither changes the
// characters around it.
#include <gtest/gtest.h>

#include <boost/locale/encoding_utf.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/text/gb18030_forms.h"
#include "runtime/text/gb18030_two_byte.h"
#include "runtime/text/zolv2g.h"
#include "support/bytes.h"
#include "support/gbk_table.h"

namespace {

using zolv2g::NarrowToU16;
using zolv2g::NarrowToUtf8;

std::string Utf8(const std::u16string& s) { return boost::locale::conv::utf_to_utf<char>(s); }

std::u16string U16(const std::string& s) { return NarrowToU16(s.data(), s.size()); }

struct Code {
  std::string bytes;
  char16_t gbk;      // Python's gbk codec; 0 where it rejects the code
  char16_t gb18030;  // Python's gb18030 codec
};

std::vector<Code> EveryTwoByteCode() {
  const std::vector<uint32_t> gbk = zoltest::PythonGbkTable(), gb = zoltest::PythonGb18030Table();
  std::vector<Code> out;
  if (gbk.size() != 126u * 191u || gb.size() != gbk.size()) return out;
  size_t i = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead)
    for (int trail = 0x40; trail <= 0xFE; ++trail, ++i)
      if (trail != 0x7F)
        out.push_back({{static_cast<char>(lead), static_cast<char>(trail)},
                       static_cast<char16_t>(gbk[i]),
                       static_cast<char16_t>(gb[i])});
  return out;
}

TEST(Gb18030TwoByte, EveryCodeBetweenAsciiAndBeforeAGbkCharacter) {
  const std::vector<Code> codes = EveryTwoByteCode();
  ASSERT_EQ(codes.size(), 126u * 190u) << "tests/data/gbk_table.bin or gb18030_table.bin missing or damaged";
  const std::string zhong = "\xD6\xD0";
  size_t lacking = 0;
  for (const Code& c : codes) {
    ASSERT_NE(c.gb18030, 0) << zoltest::BytesToHex(c.bytes);
    const unsigned char lead = static_cast<unsigned char>(c.bytes[0]), trail = static_cast<unsigned char>(c.bytes[1]);
    if (c.gbk) {
      // A code GBK has: the GBK conversion's character, which gb18030 reads alike.
      ASSERT_EQ(c.gbk, c.gb18030) << zoltest::BytesToHex(c.bytes);
      ASSERT_EQ(zolv2g::MultiToU16(c.bytes.data(), 2), std::u16string(1, c.gbk)) << zoltest::BytesToHex(c.bytes);
      ASSERT_EQ(zolv2g::Gb18030TwoByteChar(lead, trail), 0u) << zoltest::BytesToHex(c.bytes);
    } else {
      ++lacking;
      ASSERT_EQ(zolv2g::Gb18030TwoByteChar(lead, trail), c.gb18030) << zoltest::BytesToHex(c.bytes);
    }
    const std::u16string between = u"a" + std::u16string(1, c.gb18030) + u"b";
    const std::u16string before = std::u16string(1, c.gb18030) + u"\u4E2D";
    ASSERT_EQ(U16("a" + c.bytes + "b"), between) << zoltest::BytesToHex(c.bytes);
    ASSERT_EQ(U16(c.bytes + zhong), before) << zoltest::BytesToHex(c.bytes);
    ASSERT_EQ(NarrowToUtf8("a" + c.bytes + "b"), Utf8(between)) << zoltest::BytesToHex(c.bytes);
    ASSERT_EQ(NarrowToUtf8(c.bytes + zhong), Utf8(before)) << zoltest::BytesToHex(c.bytes);
  }
  EXPECT_GT(lacking, 2000u);
}

TEST(Gb18030TwoByte, LeadBeforeNoTrailConvertsAsGbkDoes) {
  // The edges of the trail range (0x3F, 0x7F, 0xFF) and the bytes below it other than digits
  // (a digit opens a four-byte form) make no two-byte code: converted as the GBK conversions
  // convert them.
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x01; trail <= 0xFF; ++trail) {
      if ((trail >= '0' && trail <= '9') || (trail >= 0x40 && trail <= 0xFE && trail != 0x7F)) continue;
      const std::string s = {'a', static_cast<char>(lead), static_cast<char>(trail), 'b'};
      ASSERT_EQ(zolv2g::Gb18030TwoByteChar(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)), 0u);
      ASSERT_EQ(U16(s), zolv2g::MultiToU16(s.data(), 4)) << zoltest::BytesToHex(s);
      ASSERT_EQ(NarrowToUtf8(s), MultiToUTF8(s.data(), 4)) << zoltest::BytesToHex(s);
    }
  }
  // A lead alone at the end is dropped, as before.
  EXPECT_EQ(U16("x\xA2"), u"x");
  EXPECT_EQ(U16("\xA2\xE3\xA2"), u"\u20AC");
}

TEST(Gb18030TwoByte, NamedTexts) {
  struct Case {
    const char* narrow;
    const char16_t* want;  // Python's gb18030 codec
  } cases[] = {
      {"price \xA2\xE3"
       "5",
       u"price \u20AC5"},
      {"\xA2\xE3\xA1\xA4\xA1\xAA", u"\u20AC\u00B7\u2014"},
      {"\xFE\x59", u"\uE81E"},
      {"\xA6\xD9x", u"\uE78Dx"},
      {"\xA8\xBC\xD6\xD0", u"\uE7C7\u4E2D"},
      // The ends of the user-defined areas and of the run FE50..FEA0; FE4F before it GBK has.
      {"\xAA\xA1\xAF\xFE\xF8\xA1\xFE\xFE\xA1\x40\xA7\xA0", u"\uE000\uE233\uE234\uE4C5\uE4C6\uE765"},
      {"\xFE\x50\xFE\xA0\xFE\x4F", u"\u2E81\uE864\uFA29"},
      // Beside four-byte forms.
      {"\x81\x30\x89\x38\xA2\xE3\x95\x32\x82\x36", u"\u00DF\u20AC\U00020000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(U16(c.narrow), c.want) << zoltest::BytesToHex(c.narrow);
    EXPECT_EQ(NarrowToUtf8(c.narrow), Utf8(c.want)) << zoltest::BytesToHex(c.narrow);
  }
}

}  // namespace
