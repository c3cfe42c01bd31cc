// Search and delimiter scans: first matches against a Python model over GBK
// and UTF-16 texts (bytes.find plus Python's character boundaries, fixture
// from tests/tools/gen_gbk_text_vectors.py), prefix and suffix tests, the
// documented edge cases, and hostile runs of lead bytes that must stay linear.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/text/format_settings.h"
#include "runtime/text/text_compare.h"
#include "runtime/text/text_search.h"
#include "runtime/value/lobject.h"
#include "runtime/value/state_compare.h"
#include "support/bytes.h"
#include "support/test_data.h"
#include "support/text_args.h"

namespace {

using zoltest::HexField;
using zoltest::HexUnits;
using zoltest::N;

// Gives a hit as an offset from the start of the text, with null as -1, which is how Python's find
// reports a miss. For UTF-16 the offset counts units, not bytes.
template <typename Char>
long Off(const Char* hit, const Char* base) {
  return hit ? static_cast<long>(hit - base) : -1;
}

// A FIND line holds a tag, text and pattern in hex, then five offsets: plain, on character
// boundaries, case-insensitive, both together, and Vq_AnsiStrPos. FINDW has the first four for
// UTF-16. The Contains functions have no column of their own; they must be true exactly where the
// matching search has an offset of 0 or more.
TEST(TextSearch, MatchesPythonModel) {
  std::ifstream in(zoltest::DataPath("gbk_text_vectors.txt"));
  std::string line;
  size_t seen = 0;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string tag, a, b;
    long want[5] = {0, 0, 0, 0, 0};
    ss >> tag >> a >> b;
    if (tag == "FIND") {
      ++seen;
      for (long& w : want) ss >> w;
      const std::string t = HexField(a), s = HexField(b);
      SCOPED_TRACE(line);
      const char* tp = t.c_str();
      EXPECT_EQ(want[0], Off(Vq_StrStr(tp, N(t), s.c_str(), N(s), false), tp));
      EXPECT_EQ(want[1], Off(Vq_StrStr(tp, N(t), s.c_str(), N(s), true), tp));
      EXPECT_EQ(want[2], Off(StrStr(tp, N(t), s.c_str(), N(s), true, false), tp));
      EXPECT_EQ(want[3], Off(Vq_TextText(tp, N(t), s.c_str(), N(s)), tp));
      // With -1 the lengths are measured up to the terminator, so this agrees with the line above
      // only while fixture texts hold no zero byte.
      EXPECT_EQ(want[3], Off(Vq_TextText(tp, -1, s.c_str(), -1), tp));
      EXPECT_EQ(want[4], Off(Vq_AnsiStrPos(tp, s.c_str()), tp));
      EXPECT_EQ(want[0] >= 0, Vq_ContainsStr(tp, N(t), s.c_str(), N(s)));
      EXPECT_EQ(want[1] >= 0, Vq_AnsiContainsStr(tp, N(t), s.c_str(), N(s)));
      EXPECT_EQ(want[2] >= 0, Vq_ContainsText(tp, N(t), s.c_str(), N(s)));
      EXPECT_EQ(want[3] >= 0, Vq_AnsiContainsText(tp, N(t), s.c_str(), N(s)));
    } else if (tag == "FINDW") {
      ++seen;
      for (int i = 0; i < 4; ++i) ss >> want[i];
      const std::u16string t = HexUnits(a), s = HexUnits(b);
      SCOPED_TRACE(line);
      const char16_t* tp = t.c_str();
      EXPECT_EQ(want[0], Off(Vq_StrStrW(tp, N(t), s.c_str(), N(s), false), tp));
      EXPECT_EQ(want[1], Off(Vq_StrStrW(tp, N(t), s.c_str(), N(s), true), tp));
      EXPECT_EQ(want[2], Off(StrStr(tp, N(t), s.c_str(), N(s), true, false), tp));
      EXPECT_EQ(want[3], Off(Vq_TextTextW(tp, N(t), s.c_str(), N(s)), tp));
      EXPECT_EQ(want[0] >= 0, Vq_ContainsStrW(tp, N(t), s.c_str(), N(s)));
      EXPECT_EQ(want[1] >= 0, Vq_AnsiContainsStrW(tp, -1, s.c_str(), -1));
      EXPECT_EQ(want[2] >= 0, Vq_ContainsTextW(tp, N(t), s.c_str(), N(s)));
      EXPECT_EQ(want[3] >= 0, Vq_AnsiContainsTextW(tp, N(t), s.c_str(), N(s)));
    }
  }
  // If the fixture can't be opened the loop body never runs, and without this count the test would
  // pass having compared nothing.
  EXPECT_GT(seen, 0u) << "fixture missing";
}

TEST(TextSearch, EdgeCases) {
  // 'x' 81 5C 'y': the trail 5C is no backslash.
  const char t[] = "x\x81\x5Cy\\";
  // With boundaries on, the walk goes x, 81 5C, y and meets the first real backslash at offset 4;
  // with them off, the trail byte at offset 2 already matches.
  EXPECT_EQ(t + 4, Vq_StrStr(t, -1, "\\", -1, true));
  EXPECT_EQ(t + 2, Vq_StrStr(t, -1, "\\", -1, false));
  EXPECT_EQ(t + 2, Vq_StrStr(t, 5, "\\y", 2, false));
  // The bytes 5C 79 occur only at offset 2, inside a character, and the backslash at 4 has no y
  // after it.
  EXPECT_EQ(nullptr, Vq_StrStr(t, 5, "\\y", 2, true));
  EXPECT_EQ(t + 4, Vq_AnsiStrPos(t, "\\"));
  // Vq_AnsiPos counts characters from 0, not bytes: x is 0, 81 5C is 1, y is 2, so the backslash
  // at byte 4 is character 3.
  EXPECT_EQ(3, Vq_AnsiPos("\\", t));
  EXPECT_EQ(-1, Vq_AnsiPos("q", t));
  // A match may not end on a lead byte: "x" 81 is the start of x, 81 5C.
  EXPECT_EQ(nullptr, Vq_TextText(t, 5, "X\x81", 2));
  EXPECT_EQ(t, Vq_TextText(t, 5, "X\x81\x5C", 3));
  // An empty pattern counts as not found, whereas Python's find would answer 0.
  EXPECT_EQ(nullptr, Vq_StrStr(t, 5, "", 0, true));
  EXPECT_EQ(nullptr, Vq_StrStr(t, 0, "x", 1, true));
  EXPECT_EQ(nullptr, Vq_StrStr(nullptr, 3, "x", 1, true));
  EXPECT_EQ(nullptr, Vq_TextText("ab", 2, "abc", 3));
  // Case folding is ASCII only: E9 / C9 are no letters here.
  EXPECT_EQ(nullptr, Vq_TextText("\xC9", 1, "\xE9", 1));

  EXPECT_EQ(t + 4, AnsiStrScan(t, '\\'));
  // Like strchr, a scan for zero finds the terminator, here at offset 5.
  EXPECT_EQ(t + 5, AnsiStrScan(t, '\0'));
  EXPECT_EQ(nullptr, AnsiStrScan(t, 'z'));
  // D800 DC5C is one surrogate pair, so DC5C must not be found on its own, and the backslash after
  // it is at unit 3, not 2.
  const char16_t w[] = {u'a', 0xD800, 0xDC5C, u'\\', 0};
  EXPECT_EQ(w + 3, AnsiStrScan(w, u'\\'));
  EXPECT_EQ(nullptr, AnsiStrScan(w, static_cast<char16_t>(0xDC5C)));
  EXPECT_EQ(w + 4, AnsiStrScan(w, u'\0'));

  EXPECT_FALSE(Vq_IsDelimiter("\\", t, 2));
  EXPECT_TRUE(Vq_IsDelimiter("\\", t, 4));
  // Offset 5 is the terminator. It is no delimiter, although a strchr over the set would find a
  // zero there; a negative index is refused as well.
  EXPECT_FALSE(Vq_IsDelimiter("\\", t, 5));
  EXPECT_FALSE(Vq_IsDelimiter("x", t, -1));
  EXPECT_TRUE(Vq_IsDelimiter("yx", t, 0));
  EXPECT_FALSE(Vq_IsDelimiterW(u"\\", w, 1));
  EXPECT_TRUE(Vq_IsDelimiterW(u"\\", w, 3));
  EXPECT_EQ(4, Vq_LastDelimiter("\\/", t));
  EXPECT_EQ(-1, Vq_LastDelimiter("\\", "a\x81\x5C"));
  // The last 5C is a trail byte, so the answer falls back to the real backslash at 0.
  EXPECT_EQ(0, Vq_LastDelimiter("\\", "\\\x81\x5C"));
  EXPECT_EQ(-1, Vq_LastDelimiter("", t));
  EXPECT_EQ(3, Vq_LastDelimiterW(u"\\", w));
  // Each of the three units is in the set, so a scan taking units singly would answer 2. Neither
  // the low surrogate nor the x before it counts, though they form no pair.
  const char16_t lowLast[] = {u'/', u'x', 0xDC5C, 0};
  EXPECT_EQ(0, Vq_LastDelimiterW(u"/x\xDC5C", lowLast));  // a low surrogate passes over the unit before it
}

// The prefix or suffix comes first and the text second. The Ansi forms also demand that a suffix
// starts on a character boundary, which the plain forms ignore.
TEST(TextSearch, PrefixSuffixAndCodePageCompare) {
  const char t[] = "ab\x81\x5C";  // ends in the fixture character
  EXPECT_TRUE(Vq_EndsStr("\\", 1, t, 4));
  EXPECT_FALSE(Vq_AnsiEndsStr("\\", 1, t, 4));  // the tail starts on a trail byte
  EXPECT_TRUE(Vq_AnsiEndsStr("\x81\x5C", 2, t, 4));
  EXPECT_TRUE(Vq_AnsiEndsStr("", 0, t, 4));
  EXPECT_FALSE(Vq_AnsiEndsText("\\", 1, t, 4));
  EXPECT_TRUE(Vq_AnsiEndsText("B\x81\x5C", 3, t, 4));
  EXPECT_TRUE(Vq_EndsText("B\x81\x5C", 3, t, 4));
  EXPECT_FALSE(Vq_EndsStr("abcde", 5, t, 4));
  EXPECT_TRUE(Vq_AnsiStartsStr("ab", 2, t, 4));
  EXPECT_TRUE(Vq_StartsStr("", 0, t, 4));
  EXPECT_FALSE(Vq_StartsStr("aB", 2, t, 4));
  EXPECT_TRUE(Vq_StartsText("aB", 2, t, 4));
  EXPECT_TRUE(Vq_AnsiStartsText("AB", 2, t, 4));
  EXPECT_FALSE(Vq_AnsiStartsText("ABC", 3, "ab", 2));
  EXPECT_TRUE(Vq_EndsTextW(u"LO", 2, u"hello", 5));
  EXPECT_TRUE(Vq_AnsiEndsStrW(u"lo", 2, u"hello", 5));
  EXPECT_FALSE(Vq_EndsStrW(u"LO", 2, u"hello", 5));
  EXPECT_TRUE(Vq_StartsTextW(u"HE", 2, u"hello", 5));
  EXPECT_TRUE(Vq_AnsiStartsStrW(u"he", 2, u"hello", 5));
  EXPECT_TRUE(Vq_StartsStrW(u"he", 2, u"hello", 5));
  EXPECT_TRUE(Vq_AnsiStartsTextW(u"hE", 2, u"hello", 5));
  EXPECT_TRUE(Vq_AnsiEndsTextW(u"LO", 2, u"hello", 5));

  // The last argument is true for a case-sensitive compare. When one text is the start of the
  // other, the result is the difference in length, so 3 against 5 gives -2.
  EXPECT_EQ(0, ZOL_StrComp_CP(936, "Abc", -1, "aBC", -1, false));
  EXPECT_EQ(-2, ZOL_StrComp_CP(936, "abc", 3, "abcde", 5, true));
  EXPECT_LT(ZOL_StrComp_CP(0, "abc", -1, "abd", -1, true), 0);
  EXPECT_GT(ZOL_StrComp_CP(0, "b", 1, "abc", -1, false), 0);
  EXPECT_EQ(0, ZOL_StrComp_CP(0, "ab\0x", 4, "ab\0y", 4, true));  // a NUL ends the copy compared
  EXPECT_EQ(-2, ZOL_StrComp_L(nullptr, "ABC", 3, "abcde", 5, false));
}

// Kept outside the test because the hook is a plain function with no access to the test's locals.
int g_codePageAsks = 0;
uint64_t CountingCodePageHook(ZOL_State*, int op, uint64_t, uint64_t) {
  if (op == ZOL_HOOK_CODEPAGE) ++g_codePageAsks;
  return op == ZOL_HOOK_CODEPAGE ? 936 : 0;
}

TEST(TextSearch, StateCompareAsksTheHostForItsCodePage) {
  ZOL_State state;
  // Zeroing leaves the hook null, which the first compare below relies on to stand for a state
  // without a host.
  std::memset(static_cast<void*>(&state), 0, sizeof state);
  EXPECT_EQ(0, ZOL_StrComp_L(&state, "abc", -1, "ABC", -1, false));  // no host: code page 0
  state.hook = CountingCodePageHook;
  // Case counts here, so 'a' (0x61) sorts above 'A' (0x41). One compare must ask for the code page
  // once; the earlier one ran before the hook was set and adds nothing.
  EXPECT_GT(ZOL_StrComp_L(&state, "abc", -1, "ABC", -1, true), 0);
  EXPECT_EQ(1, g_codePageAsks);
}

TEST(TextSearch, LeadByteRunsStayLinear) {
  // 1 MB of lead bytes, searched for long runs of the same bytes: a search that
  // restarts at every candidate would take minutes.
  const std::string run(1 << 20, '\x81');
  // The final x never occurs in the run, so a restarting search would match 200000 bytes at each
  // of about 850000 offsets before failing, some 1.7e11 steps.
  const std::string sub = std::string(200000, '\x81') + "x";
  // Half a million two-byte characters whose trail is 5C: each is a false candidate for a
  // backslash, and none may match.
  const std::string path = [] {
    std::string p;
    for (int i = 0; i < (1 << 19); ++i) p += "\x81\x5C";
    return p;
  }();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(nullptr, Vq_TextText(run.c_str(), -1, sub.c_str(), -1));
  EXPECT_EQ(nullptr, Vq_StrStr(run.c_str(), -1, sub.c_str(), -1, false));
  EXPECT_EQ(nullptr, Vq_AnsiStrPos(run.c_str(), sub.c_str()));
  EXPECT_EQ(nullptr, Vq_StrStr(path.c_str(), -1, "\\", 1, true));
  // An even number of 81 bytes forms whole two-byte characters, so the match at offset 0 ends on a
  // boundary; an odd number would end on a lead byte.
  EXPECT_EQ(run.c_str(), Vq_TextText(run.c_str(), -1, run.c_str(), 1 << 18));
  EXPECT_EQ(-1, Vq_LastDelimiter("\\", path.c_str()));
  EXPECT_FALSE(Vq_AnsiEndsStr("\\", 1, path.c_str(), static_cast<int>(path.size())));
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(s, 20.0);  // a generous bound even for the sanitizer build; linear work takes milliseconds
}

}  // namespace
