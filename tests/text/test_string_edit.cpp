// String editing: replacements against bytes.replace / re.sub and a
// character-boundary model (fixture from tests/tools/gen_edit_vectors.py), the
// documented wrap, quote, line-break and slicing cases, and the bounds the
// exported functions check.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/text/string_edit.h"
#include "runtime/base/alloc.h"
#include "support/bytes.h"
#include "support/taken.h"
#include "support/test_data.h"
#include "support/text_args.h"

namespace {

using zoltest::HexField;
using zoltest::kNull;
using zoltest::N;
using zoltest::Take;
using zoltest::Widen;

// Checks the string editing functions in their byte and UTF-16 forms: replacing, quoting,
// wrapping, reversing, slicing, stuffing and code page conversion. Replacements are driven by
// fixture rows, the rest by literal cases. Many byte cases use two-byte characters whose second
// byte is 5C, the backslash, to show which functions count bytes and which keep characters whole.
// Results come back as allocated strings, often with a length through an out parameter, and the
// tests tell an empty result from a null one.
TEST(StringEdit, ReplaceMatchesPython) {
  std::ifstream in(zoltest::DataPath("edit_vectors.txt"));
  std::string line;
  size_t seen = 0;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string tag, mode, a, b, c, r;
    ss >> tag >> mode >> a >> b >> c >> r;
    if (tag != "REPL") continue;
    ++seen;
    const std::string t = HexField(a), o = HexField(b), n = HexField(c), want = HexField(r);
    SCOPED_TRACE(line);
    // A mode other than the three named here runs the last function, so a new mode in the fixture
    // needs its own branch.
    auto fn = mode == "Str"       ? Vq_ReplaceStr
              : mode == "Text"    ? Vq_ReplaceText
              : mode == "AnsiStr" ? Vq_AnsiReplaceStr
                                  : Vq_AnsiReplaceText;
    // No result can have a negative length, so the check below passes only if the call wrote it.
    int32_t len = -7;
    EXPECT_EQ(want, Take(fn(t.c_str(), N(t), o.c_str(), N(o), n.c_str(), N(n), &len), len));
    EXPECT_EQ(N(want), len);
    if (mode == "Str" || mode == "Text") {  // no GBK pairs matter byte-wise: the W twin agrees
      auto wfn = mode == "Str" ? Vq_ReplaceStrW : Vq_ReplaceTextW;
      const std::u16string wt = Widen(t), wo = Widen(o), wn = Widen(n);
      int32_t wlen = -7;
      EXPECT_EQ(want, Take(wfn(wt.c_str(), N(t), wo.c_str(), N(o), wn.c_str(), N(n), &wlen), wlen));
    }
  }
  EXPECT_GT(seen, 0u) << "fixture missing";
}

TEST(StringEdit, DocumentedCases) {
  int32_t len = -1;
  EXPECT_EQ("", Take(Vq_DupeString("ab", 2, 0)));
  // The length argument limits the source to "ab", so three copies make 2 * 3 = 6 bytes.
  EXPECT_EQ("ababab", Take(Vq_DupeString("abc", 2, 3)));
  EXPECT_EQ("xx", Take(Vq_DupeStringW(u"x", 1, 2)));
  EXPECT_EQ("'it''s'", Take(Vq_QuotedStr("it's")));
  EXPECT_EQ("'it''s'", Take(Vq_QuotedStrW(u"it's")));
  EXPECT_EQ("\"a\"\"b\"", Take(Vq_AnsiQuotedStr("a\"b", '"')));
  EXPECT_EQ("\\a\x81\x5C\\\\\\", Take(Vq_AnsiQuotedStr("a\x81\x5C\\", '\\')));  // the trail 5C is no quote
  // Text that does not start with the quote gives null, and so does an empty quoted pair; neither
  // gives an empty string.
  EXPECT_EQ(kNull, Take(Vq_AnsiDeQuotedStr("abc", '\'')));
  EXPECT_EQ(kNull, Take(Vq_AnsiDeQuotedStr("''", '\'')));
  EXPECT_EQ("a'b", Take(Vq_AnsiDeQuotedStr("'a''b'", '\'')));
  EXPECT_EQ("a'b", Take(Vq_AnsiDeQuotedStrW(u"'a''b' tail", u'\'')));
  EXPECT_EQ("abc", Take(Vq_AnsiDeQuotedStr("'abc", '\'')));
  EXPECT_EQ("ab", Take(Vq_AnsiDeQuotedStr("'ab", '\'')));   // two characters, unclosed: kept
  EXPECT_EQ("a'", Take(Vq_AnsiDeQuotedStr("'a''", '\'')));  // likewise, a doubled quote counted once
  EXPECT_EQ("x\x81\x5C", Take(Vq_AnsiDeQuotedStr("\\x\x81\x5C\\y", '\\')));
  // The call moves the caller's pointer past the closing quote. Without an opening quote it
  // returns null and leaves the pointer alone, and with no closing quote it stops at the
  // terminator.
  const char* p = "'a''b'rest";
  char* q = AnsiExtractQuotedStr(&p, '\'');
  EXPECT_STREQ("rest", p);
  EXPECT_EQ("a'b", Take(q));
  p = "x'a'";
  EXPECT_EQ(nullptr, AnsiExtractQuotedStr(&p, '\''));
  EXPECT_STREQ("x'a'", p);
  p = "'abc";
  EXPECT_EQ("abc", Take(AnsiExtractQuotedStr(&p, '\'')));
  EXPECT_EQ('\0', *p);

  EXPECT_EQ("", Take(Vq_RightStr("abc", 3, 0, &len), len));
  EXPECT_EQ(0, len);
  // The text is three bytes but two characters. Start 2 is its very end and gives an empty string,
  // while start 3 lies past it and gives null.
  EXPECT_EQ("", Take(Vq_MidStr("a\x81\x5C", 3, 2, 5, &len), len));  // start = character count
  EXPECT_EQ(kNull, Take(Vq_MidStr("a\x81\x5C", 3, 3, 1, &len)));
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ("\x81\x5C", Take(Vq_MidStr("a\x81\x5C"
                                       "b",
                                       4, 1, 1, &len),
                             len));
  // A CR LF pair counts as one break, so it is not doubled when single CRs and LFs are widened.
  EXPECT_EQ("a\r\nb\r\nc\r\nd", Take(Vq_AdjustLineBreaks("a\rb\nc\r\nd", 1)));
  EXPECT_EQ("a\nb\nc\nd", Take(Vq_AdjustLineBreaks("a\rb\nc\r\nd", 0)));
  EXPECT_EQ("a\nb\nc\nd", Take(Vq_AdjustLineBreaksW(u"a\rb\nc\r\nd", 2)));
  EXPECT_EQ("\x81\r\n", Take(Vq_AdjustLineBreaks("\x81\r", 1)));  // 81 0D is no character
  // The blank stays at the end of the old line: "the quick " fills exactly 10 columns and the LF
  // follows it.
  EXPECT_EQ("the quick \nbrown fox", Take(Vq_WrapText("the quick brown fox", 10)));
  EXPECT_EQ("aaaa \nbbbb \ncccc", Take(Vq_WrapText("aaaa bbbb cccc", 5)));
  EXPECT_EQ("aaaa \nbbbb \ncccc", Take(Vq_WrapTextW(u"aaaa bbbb cccc", 5)));
  EXPECT_EQ("a-b-", Take(Vq_ReplaceText("aXbx", 4, "x", 1, "-", 1, &len), len));
}

// Each row holds a text, a column limit and the expected result. A word longer than the limit
// stays whole, and a quoted run moves to the next line as one piece.
TEST(StringEdit, WrapText) {
  struct Case {
    const char* text;
    int maxCol;
    const char* want;
  } cases[] = {
      {"", 5, ""},
      {"abcdefgh", 3, "abcdefgh"},  // no break character: never wrapped
      {"ab cdefghijkl", 5, "ab \ncdefghijkl"},
      {"ab\ncd ef gh", 5, "ab\ncd \nef gh"},          // an existing LF restarts the column
      {"a 'b c d e' f g", 3, "a \n'b c d e' \nf g"},  // a quoted run is not broken
      {"a \"x 'y\" z w", 4, "a \n\"x 'y\" \nz w"},
      {"x 'q' ", 2, "x \n'q' "},  // after a closing quote only blanks: no LF
      {"\xB0\xA1\xB0\xA1 \xB0\xA1\xB0\xA1 x", 5, "\xB0\xA1\xB0\xA1 \n\xB0\xA1\xB0\xA1 \nx"},
      {"\x81\x5C\x81\x5C \x81\x2D", 3, "\x81\x5C\x81\x5C \n\x81\x2D"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, Take(Vq_WrapText(c.text, c.maxCol))) << c.text;
  // The line feeds must fall after the blanks, not between the two halves of the surrogate pair.
  const char16_t pair[] = {0xD83D, 0xDE00, u' ', u'a', u'b', u' ', u'c', 0};
  char16_t* w = Vq_WrapTextW(pair, 3);
  const std::u16string want = {0xD83D, 0xDE00, u' ', u'\n', u'a', u'b', u' ', u'\n', u'c'};
  EXPECT_EQ(want, std::u16string(w));
  // The caller owns the returned buffer and releases it with ZOL_Free.
  ZOL_Free(w);
}

TEST(StringEdit, ReverseAndSlices) {
  int32_t len = 0;
  EXPECT_EQ("cba", Take(Vq_ReverseBString("abc", 3)));
  EXPECT_EQ(
      "\x5C\x81"
      "a",
      Take(Vq_ReverseBString("a\x81\x5C", 3)));
  // The same input as above, but reversed by character, so 81 5C keeps its byte order.
  EXPECT_EQ(
      "\x81\x5C"
      "a",
      Take(Vq_AnsiReverseString("a\x81\x5C", 3)));
  // 81 30 81 30 is a single four-byte GB18030 character and moves as a unit; the length is 4 + 1 +
  // 2 + 1 = 8 bytes.
  EXPECT_EQ(
      "b\xB0\xA1"
      "a\x81\x30\x81\x30",
      Take(Vq_AnsiReverseString("\x81\x30\x81\x30"
                                "a\xB0\xA1"
                                "b",
                                8)));
  EXPECT_EQ(
      "\x81"
      "a",
      Take(Vq_AnsiReverseString("a\x81\x5C", 2)));  // a cut character stays inside
  const char16_t w[] = {u'a', 0xD83D, 0xDE00, u'b', 0};
  char16_t* r = Vq_AnsiReverseStringW(w, 4);
  EXPECT_EQ((std::u16string{u'b', 0xD83D, 0xDE00, u'a'}), std::u16string(r));
  ZOL_Free(r);
  r = Vq_ReverseBStringW(w, 4);
  EXPECT_EQ((std::u16string{u'b', 0xDE00, 0xD83D, u'a'}), std::u16string(r));
  ZOL_Free(r);

  // These forms count bytes. A negative count acts as zero and one that is too large stops at the
  // end of the text.
  EXPECT_EQ("ab", Take(Vq_LeftBStr("abc", 3, 2, &len), len));
  EXPECT_EQ("", Take(Vq_LeftBStr("abc", 3, -1, &len), len));
  EXPECT_EQ("abc", Take(Vq_LeftBStr("abc", 3, 9, &len), len));
  EXPECT_EQ("bc", Take(Vq_RightBStr("abc", 3, 2, &len), len));
  EXPECT_EQ("", Take(Vq_RightBStr("abc", 3, -2, &len), len));
  EXPECT_EQ("bc", Take(Vq_MidBStr("abc", 3, 1, 5, &len), len));
  EXPECT_EQ("", Take(Vq_MidBStr("abc", 3, 1, -1, &len), len));
  len = 9;
  // A start equal to the length is refused here with null and a length of 0, unlike Vq_MidStr,
  // which gives an empty string at its character count.
  EXPECT_EQ(kNull, Take(Vq_MidBStr("abc", 3, 3, 1, &len)));
  EXPECT_EQ(0, len);
  const char g[] =
      "a\x81\x5C"
      "b";
  // Counts here are characters: two of them, a and 81 5C, make three bytes.
  EXPECT_EQ("a\x81\x5C", Take(Vq_LeftStr(g, 4, 2, &len), len));
  EXPECT_EQ(3, len);
  // A count of -1 takes the whole text from the left, but the right-hand form further down answers
  // it with null.
  EXPECT_EQ(g, Take(Vq_LeftStr(g, 4, -1, &len), len));
  EXPECT_EQ("", Take(Vq_LeftStr(g, 4, 0, &len), len));
  EXPECT_EQ(g, Take(Vq_LeftStr(g, 4, 4, &len), len));  // the text ends first
  EXPECT_EQ(
      "\x81\x5C"
      "b",
      Take(Vq_RightStr(g, 4, 2, &len), len));
  EXPECT_EQ(g, Take(Vq_RightStr(g, 4, 3, &len), len));
  EXPECT_EQ(kNull, Take(Vq_RightStr(g, 4, -1, &len)));
  EXPECT_EQ(kNull, Take(Vq_RightStr(g, -1, 1, &len)));
}

TEST(StringEdit, StuffChecksItsBounds) {
  int32_t len = 77;
  // Start 1 and count 2 remove "bc", and the insert goes in its place.
  EXPECT_EQ("aXYd", Take(Vq_StuffString("abcd", 4, 1, 2, "XY", 2, &len), len));
  EXPECT_EQ(4, len);
  EXPECT_EQ("XYabcd", Take(Vq_StuffString("abcd", 4, 0, 0, "XY", 2, &len), len));
  EXPECT_EQ("ab", Take(Vq_StuffString("abcd", 4, 2, 2, "", 0, &len), len));
  // The calls above wrote the length, so it is set again to show that the refused calls below
  // leave it alone.
  len = 77;
  EXPECT_EQ(kNull, Take(Vq_StuffString("abcd", 4, -1, 1, "X", 1, &len)));
  EXPECT_EQ(kNull, Take(Vq_StuffString("abcd", 4, 1, -1, "X", 1, &len)));
  EXPECT_EQ(kNull, Take(Vq_StuffString("abcd", 4, 3, 2, "X", 1, &len)));
  // The sum of start and count does not fit a signed 32-bit integer, so the bounds check has to
  // hold without relying on it.
  EXPECT_EQ(kNull, Take(Vq_StuffString("abcd", 4, INT_MAX, INT_MAX, "X", 1, &len)));
  EXPECT_EQ(77, len);
  EXPECT_EQ("aXd", Take(Vq_StuffStringW(u"abcd", 4, 1, 2, u"X", 1, &len), len));
  const char g[] =
      "a\x81\x5C"
      "bc";
  // Start and count are characters: the five bytes hold four, and the one at 1 is the pair 81 5C.
  EXPECT_EQ("aXbc", Take(Vq_AnsiStuffString(g, 5, 1, 1, "X", 1, &len), len));
  EXPECT_EQ(
      "a\x81\x5C"
      "X",
      Take(Vq_AnsiStuffString(g, 5, 2, 2, "X", 1, &len), len));
  len = 5;
  EXPECT_EQ(kNull, Take(Vq_AnsiStuffString(g, 5, 5, 1, "X", 1, &len)));
  // 1 + 4 = 5 would fit the five bytes but exceeds the four characters, so the call is refused.
  EXPECT_EQ(kNull, Take(Vq_AnsiStuffString(g, 5, 1, 4, "X", 1, &len)));
  EXPECT_EQ(5, len);  // untouched
  const char16_t w[] = {u'a', 0xD83D, 0xDE00, u'b', 0};
  // The surrogate pair counts as one character and is replaced whole, leaving 4 - 2 + 1 = 3 units.
  char16_t* r = Vq_AnsiStuffStringW(w, 4, 1, 1, u"X", 1, &len);
  EXPECT_EQ(u"aXb", std::u16string(r));
  EXPECT_EQ(3, len);
  ZOL_Free(r);
}

TEST(StringEdit, ResultsBeyondTheOutLengthAreNull) {
  // 2^16 * 2^15 + ... elements cannot be stated in a 32-bit length.
  const std::string big(1 << 16, 'a');
  // The product is 2^31, just one above the largest 32-bit length.
  EXPECT_EQ(nullptr, Vq_DupeString(big.c_str(), 1 << 16, 1 << 15));
  EXPECT_EQ(nullptr, Vq_DupeString("ab", 2, INT_MAX));
  EXPECT_EQ(nullptr, Vq_DupeStringW(u"ab", 2, INT_MAX));
  int32_t len = 0;
  // The insert really holds only 64 KiB, so the call must refuse on the stated lengths before it
  // reads that text.
  EXPECT_EQ(nullptr, Vq_StuffString(big.c_str(), 1 << 16, 0, 0, big.c_str(), INT_MAX, &len));
  // Replacing every byte of 64 KiB by 32 KiB grows beyond 2^31 - 1.
  const std::string rep(1 << 15, 'b');
  EXPECT_EQ(nullptr, Vq_ReplaceStr(big.c_str(), 1 << 16, "a", 1, rep.c_str(), 1 << 15, &len));
}

TEST(StringEdit, CodePageConversion) {
  char16_t* w = Vq_UnicodeEncode("\xD6\xD0\xCE\xC4", 936);  // 中文 in GBK
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(u"\u4e2d\u6587", std::u16string(w));
  char* back = Vq_UnicodeDecode(w, 936);
  EXPECT_EQ("\xD6\xD0\xCE\xC4", Take(back));
  // The buffer is the input of the decoding above, so it can be released only now.
  ZOL_Free(w);
  w = Vq_UnicodeEncode("caf\xE9", 1252);
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(u"caf\u00e9", std::u16string(w));
  ZOL_Free(w);
  EXPECT_EQ(u"\u4e2d", UnicodeEncode("\xD6\xD0", 0));  // code page 0: GB18030
  EXPECT_EQ("\xD6\xD0", UnicodeDecode(u"\u4e2d", 0));
  EXPECT_EQ(nullptr, Vq_UnicodeEncode(nullptr, 936));
}

}  // namespace
