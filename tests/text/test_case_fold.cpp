// The case-fold table against Python's str.casefold() over every code point.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "runtime/text/case_fold.h"
#include "support/case_fold_oracle.h"

namespace {

TEST(CaseFold, EveryCodePointFoldsAsPythonFoldsIt) {
  const std::map<char32_t, std::u32string> folds = zoltest::PythonCaseFolds();
  // Unicode 14 folds 1,530 code points; a broken oracle must not pass for an empty one.
  ASSERT_GT(folds.size(), 1500u);
  size_t wrong = 0;
  char32_t out[zolv2g::kMaxCaseFold];
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    auto it = folds.find(cp);
    const std::u32string want = it == folds.end() ? std::u32string(1, cp) : it->second;
    const std::u32string got(out, zolv2g::CaseFold(cp, out));
    if (got != want && ++wrong <= 20) ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(cp);
  }
  EXPECT_EQ(wrong, 0u);
}

// The edges of the table's runs and lists, by hand.
TEST(CaseFold, PinnedCases) {
  struct Case {
    char32_t cp;
    std::u32string want;
  } cases[] = {
      {U'@', U"@"},       {U'A', U"a"},           {U'Z', U"z"},           {U'[', U"["},
      {U'a', U"a"},       {0xB5, U"\u03BC"},      {0xDF, U"ss"},          {0x100, U"\u0101"},
      {0x101, U"\u0101"}, {0x12E, U"\u012F"},     {0x130, U"i\u0307"},    {0x3A3, U"\u03C3"},
      {0x3C2, U"\u03C3"}, {0x1E9E, U"ss"},        {0x1FB7, U"\u03B1\u0342\u03B9"}, {0x212A, U"k"},
      {0x2160, U"\u2170"}, {0xFF21, U"\uFF41"},   {0xFB17, U"\u0574\u056D"}, {0xAB70, U"\u13A0"},
      {0x10400, U"\U00010428"}, {0x1E921, U"\U0001E943"}, {0x1E922, U"\U0001E922"}, {0x10FFFF, U"\U0010FFFF"},
  };
  char32_t out[zolv2g::kMaxCaseFold];
  for (const Case& c : cases)
    EXPECT_EQ(std::u32string(out, zolv2g::CaseFold(c.cp, out)), c.want) << std::hex << static_cast<uint32_t>(c.cp);
}

}  // namespace
