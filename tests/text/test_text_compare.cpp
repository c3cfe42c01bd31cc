// Comparisons of narrow and UTF-16 texts: the documented orderings, and the
// case-insensitive compare against an ASCII-folding model over random bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "runtime/text/text_compare.h"

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(TextCompare, DocumentedOrderings) {
  EXPECT_LT(Vq_charcmp('a', 'B'), 0);
  EXPECT_EQ(-32, Vq_charcmp('[', '{'));
  EXPECT_EQ(0, Vq_charcmp('q', 'Q'));
  EXPECT_EQ('@' - '`', Vq_charcmp('@', '`'));  // 0x40 / 0x60 are no letters
  EXPECT_EQ(-1, Vq_textcmp("abc", 3, "ABCD", 4));
  EXPECT_EQ(1, Vq_textcmp("b", 1, "apple", 5));
  EXPECT_EQ(-1, Vq_textcmp("", 0, "x", 1));  // nothing compared
  // Narrow bytes are signed: a GBK lead byte orders below ASCII.
  EXPECT_LT(Vq_textcmp("\xB0\xA1", 2, "A", 1), 0);
  EXPECT_GT(Vq_wtextcmp(u"\u00B0", 1, u"A", 1), 0);
  const char16_t a[] = {0x0100}, b[] = {0x00FF};
  EXPECT_LT(Vq_wcscmp(a, 1, b, 1), 0);  // memory order: low byte first
  EXPECT_LT(Vq_strcmp("ab", 2, "abc", 3), 0);
  EXPECT_GT(Vq_strcmp("b", 1, "abc", 3), 0);
  EXPECT_EQ(0, Vq_strcmp("abX", 2, "abY", 2));
  EXPECT_TRUE(Vq_sametext("HeLLo", 5, "hello", 5));
  EXPECT_FALSE(Vq_sametext("hello", 5, "hello!", 6));
  EXPECT_TRUE(Vq_wsametext(u"TRUE", 4, u"true", 4));
  EXPECT_FALSE(Vq_wsametext(u"tr\u00DCe", 4, u"true", 4));
  EXPECT_EQ(0, Vq_strcmp(nullptr, 0, nullptr, 0));
}

TEST(TextCompare, CaseInsensitiveMatchesModel) {
  std::mt19937 g(16);
  const char alphabet[] = "aAbBzZ@[`{\x80\xB0\xFF";
  for (int it = 0; it < 3000; ++it) {
    std::string a, b;
    for (int i = static_cast<int>(g() % 6); i > 0; --i) a += alphabet[g() % (sizeof alphabet - 1)];
    for (int i = static_cast<int>(g() % 6); i > 0; --i) b += alphabet[g() % (sizeof alphabet - 1)];
    // Model: a pair of ASCII letters compares upper-cased, bytes as signed chars.
    int want = 0;
    size_t m = std::min(a.size(), b.size());
    for (size_t i = 0; i < m && want == 0; ++i) {
      int x = static_cast<signed char>(a[i]), y = static_cast<signed char>(b[i]);
      auto letter = [](int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
      if (letter(x) && letter(y)) {  // only a pair of letters is folded
        x &= ~0x20;
        y &= ~0x20;
      }
      want = x - y;
    }
    if (want == 0) want = static_cast<int>(a.size()) - static_cast<int>(b.size());
    int n = static_cast<int>(a.size()), k = static_cast<int>(b.size());
    EXPECT_EQ(Sign(want), Sign(Vq_textcmp(a.c_str(), n, b.c_str(), k))) << a << "|" << b;
    EXPECT_EQ(want == 0 && n == k, Vq_sametext(a.c_str(), n, b.c_str(), k));
    int bytes = std::memcmp(a.data(), b.data(), m);
    EXPECT_EQ(Sign(bytes ? bytes : n - k), Sign(Vq_strcmp(a.c_str(), n, b.c_str(), k)));
  }
}

}  // namespace
