// The simple case-fold table (generated from Unicode's CaseFolding.txt) against the folds
// Python's own case data gives, over every code point.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "runtime/text/case_fold.h"
#include "support/case_fold_oracle.h"

namespace {

TEST(CaseFold, EveryCodePointFoldsAsPythonsCaseDataFoldsIt) {
  const std::map<char32_t, char32_t> folds = zoltest::PythonSimpleCaseFolds();
  // Unicode 14 folds 1,454 code points simply; a broken oracle must not pass for an empty one.
  ASSERT_GT(folds.size(), 1400u);
  size_t wrong = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    auto it = folds.find(cp);
    const char32_t want = it == folds.end() ? cp : it->second;
    if (zolv2g::CaseFold(cp) != want && ++wrong <= 20) ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(cp);
  }
  EXPECT_EQ(wrong, 0u);
}

// The edges of the table's runs, and the letters full folding maps to two or three, by hand.
TEST(CaseFold, PinnedCases) {
  struct Case {
    char32_t cp, want;
  } cases[] = {
      {U'@', U'@'},         {U'A', U'a'},         {U'Z', U'z'},          {U'[', U'['},
      {U'a', U'a'},         {0xB5, 0x3BC},        {0xDF, 0xDF},          {0x100, 0x101},
      {0x101, 0x101},       {0x12E, 0x12F},       {0x130, 0x130},        {0x131, 0x131},
      {0x149, 0x149},       {0x17F, U's'},        {0x3A3, 0x3C3},        {0x3C2, 0x3C3},
      {0x1E9E, 0xDF},       {0x1F88, 0x1F80},     {0x1FBC, 0x1FB3},      {0x1FB7, 0x1FB7},
      {0x212A, U'k'},       {0x2160, 0x2170},     {0xFF21, 0xFF41},      {0xFB01, 0xFB01},
      {0xFB17, 0xFB17},     {0xAB70, 0x13A0},     {0x13F8, 0x13F0},      {0x10400, 0x10428},
      {0x1E921, 0x1E943},   {0x1E922, 0x1E922},   {0x10FFFF, 0x10FFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<uint32_t>(zolv2g::CaseFold(c.cp)), static_cast<uint32_t>(c.want))
        << std::hex << static_cast<uint32_t>(c.cp);
}

}  // namespace
