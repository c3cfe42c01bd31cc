/*
 * Checks the two directions of code page naming: number to charset name, with a "cp" plus number
 * text where there is none, and charset name to number, with 0 for an unknown name. The directions
 * are separate tables and not inverses: 10004 is named MACARABIC, yet looking up MACARABIC gives
 * 0. A scan over page numbers collects the named pages, and that list feeds both the count of the
 * table and a trial conversion into and out of every page it found. Pinned totals make an added or
 * lost entry visible.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "runtime/text/codepage_names.h"
#include "runtime/text/zolv2g.h"

using zolv2g::LocaleNameFromCodePage;

namespace {

// The fallback is recognised by its text alone: 12345 counts as unnamed because its name is
// exactly "cp12345".
bool IsFallback(int cp, const char* name) { return std::string(name) == "cp" + std::to_string(cp); }

// Keeps a copy of each name rather than the returned pointer, because the fallback text is
// rewritten by later calls on the same thread.
std::map<int, std::string> NamedPages() {
  std::map<int, std::string> named;
  for (int cp = 1; cp <= 70000; ++cp) {
    const char* n = LocaleNameFromCodePage(cp);
    if (!IsFallback(cp, n)) named[cp] = n;
  }
  return named;
}

}  // namespace

TEST(CodePageNames, NameOfCodePage) {
  struct Case {
    int cp;
    const char* name;
  } cases[] = {
      {0, "GB18030"},       {-5, "GB18030"},        {936, "GB2312"},        {20936, "GB2312"},
      {51936, "GB2312"},    {54936, "GB18030"},     {65001, "UTF-8"},       {950, "BIG-5"},
      {850, "850"},         {37, "IBM037"},         {1200, "UTF-16"},       {1201, "UTF-16BE"},
      {10004, "MACARABIC"}, {50220, "ISO-2022-JP"}, {50221, "ISO-2022-JP"}, {20932, "EUC-JP"},
      {51932, "EUC-JP"},    {57011, "X-ISCII-PA"},  {12345, "cp12345"},     {2147483647, "cp2147483647"},
      {65002, "cp65002"},
  };
  for (const Case& c : cases) EXPECT_STREQ(LocaleNameFromCodePage(c.cp), c.name) << c.cp;
}

TEST(CodePageNames, TableHoldsTheListedPages) {
  const std::map<int, std::string> named = NamedPages();
  EXPECT_EQ(named.size(), 150u);
  EXPECT_EQ(named.begin()->first, 37);
  EXPECT_EQ(named.rbegin()->first, 65001);
}

// The first pointer is read only after the other thread has finished, so a buffer shared between
// threads would show "cp22222" here.
TEST(CodePageNames, FallbackTextIsPerThread) {
  const char* mine = LocaleNameFromCodePage(11111);
  std::string other;
  std::thread t([&] { other = LocaleNameFromCodePage(22222); });
  t.join();
  EXPECT_STREQ(mine, "cp11111");
  EXPECT_EQ(other, "cp22222");
}

TEST(CodePageNames, AliasMapCountsAndDuplicates) {
  const std::map<std::string, int>& m = CodePageMap();
  EXPECT_EQ(m.size(), 466u);
  EXPECT_EQ(m.at("ISO-8859-6"), 708);
  EXPECT_EQ(m.at("EUC-CN"), 936);
  EXPECT_EQ(m.at("CSISO2022JP"), 50220);
  std::set<int> pages;
  for (const auto& kv : m) {
    pages.insert(kv.second);
    for (char c : kv.first) EXPECT_FALSE(c >= 'a' && c <= 'z') << kv.first;
  }
  // These pages are never the target of an alias: ISO-8859-6 leads to 708, CSISO2022JP to 50220
  // and EUC-CN to 936.
  EXPECT_EQ(pages.count(28596), 0u);
  EXPECT_EQ(pages.count(50221), 0u);
  EXPECT_EQ(pages.count(51936), 0u);
}

TEST(CodePageNames, CodePageOfName) {
  struct Case {
    const char* name;
    int cp;
  } cases[] = {
      {"gbk", 936},
      {"GBK", 936},
      {"Gbk", 936},
      {"utf-8", 65001},
      {"big5", 950},
      {"iso-8859-6", 708},
      {"euc-cn", 936},
      {"", 0},
      {"no-such-charset", 0},
      {"X-MAC-ARABIC", 10004},
      {"MACARABIC", 0},
      {"gb18030", 54936},
      {"latin1", 28591},
      {"us-ascii", 20127},
      {"ebcdic-latin9--euro", 20924},
      {"pc-multilingual-850+euro", 858},
      {"iso_8859-1:1987", 28591},
      {"csiso2022jp", 50220},
      {"utf-16le", 1200},
      {"x-cp20936", 20936},
  };
  for (const Case& c : cases) EXPECT_EQ(CodePageFromLocaleName(c.name), c.cp) << c.name;
  // Folding stops at a zero byte, as for a C string.
  EXPECT_EQ(CodePageFromLocaleName(std::string("gbk\0xx", 6)), 936);
}

// 66 of the names are not converter names on glibc: converting into them must
// fail cleanly and the others must work.
TEST(CodePageNames, ConversionToEveryNamedPageFailsCleanlyOrWorks) {
  int unopenable = 0;
  for (const auto& kv : NamedPages()) {
    iconv_t cd = iconv_open(kv.second.c_str(), "UTF-16LE");
    // iconv_open reports failure as (iconv_t)-1, not as null, and such a value must not be passed
    // to iconv_close.
    const bool opens = cd != reinterpret_cast<iconv_t>(-1);
    if (opens)
      iconv_close(cd);
    else
      ++unopenable;
    const std::string out = zolv2g::Char16ToStringEx(u"abc", 0, kv.second.c_str());
    // Only pages iconv cannot open have a pinned result, the empty string; for the others the
    // calls merely have to return.
    if (!opens) {
      EXPECT_EQ(out, "") << kv.second;
    }
    const std::u16string back = zolv2g::MultiToU16Ex("abc", 0, kv.second.c_str());
    if (!opens) {
      EXPECT_EQ(back, u"") << kv.second;
    }
  }
  EXPECT_EQ(unopenable, 66);
}

TEST(CodePageNames, FileNamesUnchanged) {
  const std::string n("a\xD6\xD0/b\\c", 7);
  EXPECT_EQ(FileNameToANSI(n), n);
  EXPECT_EQ(ANSIToFileName(n), n);
}
