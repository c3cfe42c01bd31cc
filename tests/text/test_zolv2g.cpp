#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/text/zolv2g.h"
#include "runtime/value/lobject.h"
#include "runtime/value/objtext.h"
#include "support/bytes.h"
#include "support/zhongwen.h"

using namespace zolv2g;

namespace {

using zoltest::ByteString;
using zoltest::kZhongWenGbk;
using zoltest::kZhongWenUtf8;

}  // namespace

// ---- UTF-16 string functions

TEST(U16String, LengthAndComparison) {
  EXPECT_EQ(u16cslen(nullptr), 0u);
  EXPECT_EQ(u16cslen(u""), 0u);
  EXPECT_EQ(u16cslen(u"ab\u4E2D"), 3u);

  struct Case {
    const char16_t *a, *b;
    int cmp, casecmp;
  } cases[] = {
      {u"ab", u"abc", -1, -1},      {u"ABC", u"abc", -1, 0},
      {u"_", u"a", -1, 1},  // 0x5F against 0x61, but against 0x41 once folded
      {u"abc", u"abc", 0, 0},       {u"", u"", 0, 0},
      {u"\xFFFF", u"a", 1, 1},       // units compare unsigned
      {u"\u00E4", u"\u00C4", 1, 1},  // only ASCII folds
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u16cscmp(c.a, c.b), c.cmp);
    EXPECT_EQ(u16cscmp(c.b, c.a), -c.cmp);
    EXPECT_EQ(u16cscasecmp(c.a, c.b), c.casecmp);
    EXPECT_EQ(u16cscasecmp(c.b, c.a), -c.casecmp);
  }
  EXPECT_EQ(u16csncasecmp(u"abX", u"ABY", 2), 0);
  EXPECT_EQ(u16csncasecmp(u"abX", u"ABY", 3), -1);
  EXPECT_EQ(u16csncasecmp(u"ab", u"AB", 10), 0);
  EXPECT_EQ(u16csncasecmp(u"ab", u"ABC", 10), -1);
  EXPECT_EQ(u16csncasecmp(u"a", u"b", 0), 0);
  EXPECT_EQ(u16csncasecmp(u"a", u"b", -5), 0);
}

TEST(U16String, SearchAndCharacter) {
  const char16_t* hello = u"hello";
  EXPECT_EQ(u16csstr(hello, u"ll"), hello + 2);
  EXPECT_EQ(u16csstr(hello, u""), hello);
  EXPECT_EQ(u16csstr(nullptr, u""), nullptr);
  EXPECT_EQ(u16csstr(u"he", hello), nullptr);
  EXPECT_EQ(u16csstr(u"", u"a"), nullptr);
  EXPECT_EQ(u16csstr(hello, u"lo"), hello + 3);
  EXPECT_EQ(u16csstr(hello, u"LL"), nullptr);
  EXPECT_EQ(u16cscasestr(hello, u"LL"), hello + 2);
  const char16_t* aaab = u"aaAB";
  EXPECT_EQ(u16cscasestr(aaab, u"ab"), aaab + 2);
  EXPECT_EQ(u16cscasestr(aaab, u"aa"), aaab);

  const char16_t* abc = u"abc";
  EXPECT_EQ(u16chr(abc, u'c'), abc + 2);
  EXPECT_EQ(u16chr(abc, 0), nullptr);
  EXPECT_EQ(u16chr(abc, u'z'), nullptr);
  EXPECT_EQ(u16chr(u"", u'a'), nullptr);
}

TEST(U16String, Copies) {
  char16_t dst[8];
  std::fill(std::begin(dst), std::end(dst), u'#');
  EXPECT_EQ(u16cscpy(dst, u"abc"), dst);
  EXPECT_EQ(std::u16string(dst, 5), std::u16string(u"abc\0#", 5));

  std::fill(std::begin(dst), std::end(dst), u'#');
  u16csncpy(dst, u"abc", 2);  // no terminator, no padding
  EXPECT_EQ(std::u16string(dst, 4), u"ab##");

  std::fill(std::begin(dst), std::end(dst), u'#');
  u16csncpy(dst, u"ab", 6);  // stops after the zero unit
  EXPECT_EQ(std::u16string(dst, 5), std::u16string(u"ab\0##", 5));

  // A count below 1 copies nothing at all.
  for (int n : {0, -1, -1000}) {
    std::fill(std::begin(dst), std::end(dst), u'#');
    u16csncpy(dst, u"abc", n);
    EXPECT_EQ(std::u16string(dst, 8), u"########") << n;
  }
}

TEST(U16String, NumberParsing) {
  EXPECT_EQ(u16toi(u" 42x"), 42);
  EXPECT_EQ(u16tol(u"-1234567890123"), -1234567890123L);
  EXPECT_EQ(u16toi(u"abc"), 0);
  EXPECT_EQ(u16toi(nullptr), 0);
  EXPECT_DOUBLE_EQ(u16tof(u"2.5e3"), 2500.0);

  struct Case {
    const char16_t* s;
    double v;
    int end;  // -1: null
  } cases[] = {
      {u"1.5", 1.5, -1},
      {u"1.5kg", 1.5, 3},
      {u"abc", 0, 0},
      {u"", 0, -1},
      {u"  -7", -7, -1},
      {u"3\u4E2D", 3, 1},
      {u"\u4E2D3", 0, 0},
      // A unit without a GBK form ends the number where it stands.
      {u"4\uD55C2", 4, 1},
  };
  for (const auto& c : cases) {
    char16_t* end = reinterpret_cast<char16_t*>(1);
    EXPECT_DOUBLE_EQ(u16tod(c.s, &end), c.v);
    if (c.end < 0) {
      EXPECT_EQ(end, nullptr);
    }
    else
      EXPECT_EQ(end, c.s + c.end);
  }
  EXPECT_EQ(u16toi(u"4\uD55C2"), 4);
}

TEST(U16String, NarrowCaseChangesOnlyAsciiLetters) {
  char s[] = "aZ9\xD6\xD0x_\xB0\xA1q";
  EXPECT_EQ(zolv2g::strupr(s), s);
  EXPECT_STREQ(s, "AZ9\xD6\xD0X_\xB0\xA1Q");
  EXPECT_STREQ(zolv2g::strlwr(s), "az9\xD6\xD0x_\xB0\xA1q");
}

// ---- tostring

TEST(ToString, ExactBytes) {
  EXPECT_EQ(tostring("a\0b", 3), std::string("a\0b", 3));
  EXPECT_EQ(tostring("abc", 0), "");
  EXPECT_EQ(tostring("abc", -2), "");
  EXPECT_EQ(tostring(nullptr, 4), "");
}

// ---- GBK / UTF-8 / wchar_t

TEST(CodePage, GbkUtf8Vectors) {
  EXPECT_EQ(UTF8ToMulti(nullptr, 0), "");
  EXPECT_EQ(UTF8ToMulti("", 0), "");
  EXPECT_EQ(UTF8ToMulti("abc", 0), "abc");
  EXPECT_EQ(UTF8ToMulti(kZhongWenUtf8.c_str(), 0), kZhongWenGbk);
  EXPECT_EQ(UTF8ToMulti("abcdef", 2), "ab");
  EXPECT_EQ(MultiToUTF8(kZhongWenGbk.c_str(), 0), kZhongWenUtf8);
  EXPECT_EQ(MultiToUTF8((kZhongWenGbk + "\x81").c_str(), 0), kZhongWenUtf8);
  EXPECT_EQ(MultiToUTF8(nullptr, 0), "");
  EXPECT_EQ(UTF8ToANSI(kZhongWenUtf8), kZhongWenGbk);
  EXPECT_EQ(UTF8ToANSI(""), "");
  EXPECT_EQ(ANSIToUTF8(kZhongWenGbk), kZhongWenUtf8);
  EXPECT_EQ(ANSIToUTF8(""), "");
  // Embedded NULs travel when the length is given.
  EXPECT_EQ(UTF8ToANSI(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(ANSIToUTF8(std::string("a\0\xD6\xD0", 4)), std::string("a\0\xE4\xB8\xAD", 5));

  // A character outside GBK (a Hangul syllable, an emoji) is dropped and
  // the rest kept.
  EXPECT_EQ(UTF8ToMulti("\xE4\xB8\xAD\xED\x95\x9C\xE6\x96\x87\xF0\x9F\x98\x80!", 0), kZhongWenGbk + "!");
  // GB18030 four-byte forms are not GBK: the converter rejects them byte by byte.
  EXPECT_EQ(MultiToUTF8("\x81\x30\x81\x30", 0), "00");
}

TEST(CodePage, WideConversions) {
  const wchar_t wide[] = {0x4E2D, 0x6587, 0x1F600, 'a', 0};
  EXPECT_EQ(WideToString(wide, 4, nullptr), kZhongWenGbk + "a");
  EXPECT_EQ(WideToString(wide, 0, nullptr), "");
  EXPECT_EQ(UnicodeToUTF8FromPtr(wide, 0), "");
  EXPECT_EQ(UTF8ToUnicodeFromPtr("abc", 0), L"");
  EXPECT_EQ(UnicodeToUTF8FromPtr(wide, 4), kZhongWenUtf8 +
                                               "\xF0\x9F\x98\x80"
                                               "a");
  EXPECT_EQ(UnicodeToUTF8(std::wstring(wide)), kZhongWenUtf8 +
                                                   "\xF0\x9F\x98\x80"
                                                   "a");
  EXPECT_EQ(UTF8ToUnicode(kZhongWenUtf8 + "\xF0\x9F\x98\x80"
                                          "a"),
            std::wstring(wide));
  EXPECT_EQ(UTF8ToUnicodeFromPtr("a\xFF"
                                 "b",
                                 3),
            L"ab");
  EXPECT_EQ(MultiToWString(kZhongWenGbk.c_str(), 0), std::wstring(L"\u4E2D\u6587"));
  EXPECT_EQ(MultiToWString(nullptr, 0), L"");
  // Code points that are not characters (surrogates, beyond U+10FFFF,
  // negative) are dropped on the way out of wchar_t.
  const wchar_t bad[] = {'x', 0xD800, 0x110000, static_cast<wchar_t>(-5), 'y'};
  EXPECT_EQ(UnicodeToUTF8FromPtr(bad, 5), "xy");
  EXPECT_EQ(WideToString(bad, 5), "xy");
}

// ---- UTF-16

TEST(CodePage, Utf16Vectors) {
  EXPECT_EQ(MultiToU16(kZhongWenGbk.c_str(), 0), u"\u4E2D\u6587");
  EXPECT_EQ(MultiToU16("", 0), u"");
  EXPECT_EQ(MultiToU16(nullptr, 0), u"");
  EXPECT_EQ(MultiToU16Ex("\x95\x32\x82\x36", 0, "GB18030"), u"\U00020000");
  EXPECT_EQ(MultiToU16Ex(kZhongWenGbk.c_str(), 0, nullptr), u"\u4E2D\u6587");
  EXPECT_EQ(MultiToU16Ex(kZhongWenGbk.c_str(), 0, "NO-SUCH-CHARSET"), u"");

  EXPECT_EQ(UTF8ToU16("abc", 0), u"abc");
  EXPECT_EQ(UTF8ToU16("\xF0\x9F\x98\x80", 0), u"\xD83D\xDE00");
  EXPECT_EQ(UTF8ToU16(nullptr, 0), u"");
  EXPECT_EQ(Char16ToString(u"\u4E2D\u6587", 0), kZhongWenGbk);
  EXPECT_EQ(Char16ToString(u"\u4E2D\u6587", 1), "\xD6\xD0");
  EXPECT_EQ(Char16ToString(u"", 0), "");

  EXPECT_EQ(U16ToUTF8FromPtr(u"\u4E2D\U0001F600", 0), "\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

TEST(CodePage, UnconvertibleCharactersAreDroppedNotFatal) {
  // An emoji (surrogate pair), a Hangul syllable and lone surrogates inside
  // Chinese text are dropped; everything around them survives.
  const char16_t mixed[] = {0x4E2D, 0xD83D, 0xDE00, 0x6587, 0xD55C, 'A', 0xDC00, 'B', 0xD800, 0};
  EXPECT_EQ(Char16ToString(mixed, 0), kZhongWenGbk + "AB");
  EXPECT_EQ(Char16ToStringEx(mixed, 0, nullptr), kZhongWenGbk + "AB");
  EXPECT_EQ(Char16ToStringEx(mixed, 0, "GBK"), kZhongWenGbk + "AB");
  // Targets that need more than two bytes per unit get the room they need.
  EXPECT_EQ(Char16ToStringEx(mixed, 6, "UTF-8"),
            "\xE4\xB8\xAD\xF0\x9F\x98\x80\xE6\x96\x87\xED\x95\x9C"
            "A");
  EXPECT_EQ(Char16ToStringEx(mixed, 6, "GB18030"),
            "\xD6\xD0\x94\x39\xFC\x36\xCE\xC4\x83\x36\x84\x33"
            "A");
  EXPECT_EQ(Char16ToStringEx(mixed, 0, "NO-SUCH-CHARSET"), "");
  // A stateful target returns to its initial state at the end.
  EXPECT_EQ(Char16ToStringEx(u"a\u3042", 0, "ISO-2022-JP"), "a\x1B$B$\"\x1B(B");
  // Invalid UTF-8 bytes are dropped on the way to UTF-16.
  EXPECT_EQ(UTF8ToU16("\xE4\xB8\xAD\xFF\xE6\x96\x87\xE4"
                      "A\xED\xA0\x80"
                      "B",
                      0),
            u"\u4E2D\u6587AB");
}

TEST(CodePage, LongTextsAreConvertedWhole) {
  std::u16string s;
  std::string want;
  std::string utf8;
  for (int i = 0; i < 100000; ++i) {
    if (i % 1000 == 999) {
      s += char16_t(0xD55C);  // no GBK form
      utf8 += "\xFF";         // not UTF-8
    } else {
      s += char16_t(0x4E2D);
      want += "\xD6\xD0";
      utf8 += "\xE4\xB8\xAD";
    }
  }
  EXPECT_EQ(Char16ToString(s.data(), static_cast<int>(s.size())), want);
  std::u16string only;
  for (char16_t u : s)
    if (u != 0xD55C) only += u;
  EXPECT_EQ(UTF8ToU16(utf8.c_str(), 0), only);

  std::string out;
  std::string utf8hangul = utf8;
  for (size_t p; (p = utf8hangul.find('\xFF')) != std::string::npos;) utf8hangul.replace(p, 1, "\xED\x95\x9C");
  EXPECT_TRUE(StrConvBetween(utf8hangul, out, "GBK", "UTF-8", 0));
  EXPECT_EQ(out, want);
  EXPECT_EQ(UTF8ToANSI(utf8hangul), want);
}

TEST(CodePage, SurrogateJoining) {
  struct Case {
    std::u16string in;
    std::wstring out;
  } cases[] = {
      {u"\xD83D\xDE00", std::wstring(1, wchar_t(0x1F600))},
      {u"\xDC00", std::wstring(1, wchar_t(0xDC00))},
      // A high surrogate joins only a low one: the 'A' is kept.
      {u"\xD83D"
       u"A",
       std::wstring{wchar_t(0xD83D), L'A'}},
      {u"\xD83D\xD83D\xDE00", std::wstring{wchar_t(0xD83D), wchar_t(0x1F600)}},
      {u"x\xD83D", std::wstring{L'x', wchar_t(0xD83D)}},  // high surrogate last
      {u"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u16toWString(c.in.c_str(), 0), c.out);
    std::vector<wchar_t> buf(c.in.size() + 1, 0);
    size_t k = _wcsu16_utf162wcs(c.in.c_str(), buf.data(), c.in.size());
    EXPECT_EQ(std::wstring(buf.data(), k), c.out);
  }
  // With an explicit count the unit after the range is never read.
  const char16_t pair[] = {0xD83D, 0xDE00, 0};
  EXPECT_EQ(u16toWString(pair, 1), std::wstring(1, wchar_t(0xD83D)));
  EXPECT_EQ(u16toWString(nullptr, 0), L"");
  EXPECT_EQ(U16ToUTF8FromPtr(u"\xD83D"
                             u"A",
                             0),
            "A");
}

TEST(CodePage, SurrogateSplitting) {
  const wchar_t emoji[] = {0x1F600, 0};
  EXPECT_EQ(WtoU16String(emoji, 0), u"\xD83D\xDE00");
  EXPECT_EQ(WtoU16String(L"ab", 0), u"ab");
  EXPECT_EQ(WtoU16String(L"ab", 2).size(), 2u);
  EXPECT_EQ(WtoU16String(nullptr, 0), u"");
  const wchar_t mix[] = {'a', 0x10FFFF, 0xFFFF, 0x10000};
  char16_t buf[8];
  int k = _wcsu16_wcs2utf16(mix, buf, 4);
  EXPECT_EQ(std::u16string(buf, k), u"a\xDBFF\xDFFF\xFFFF\xD800\xDC00");
  EXPECT_EQ(_wcsu16_wcs2utf16(mix, buf, 0), 0);
  // Round trip through both directions for every plane boundary.
  for (wchar_t c : {0x1, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF}) {
    std::u16string u = WtoU16String(&c, 1);
    EXPECT_EQ(u16toWString(u.data(), static_cast<int>(u.size())), std::wstring(1, c));
  }
}

TEST(CodePage, StrConvBetween) {
  std::string out = "untouched";
  EXPECT_FALSE(StrConvBetween("abc", out, "NO-SUCH-CHARSET", "UTF-8", 0));
  EXPECT_EQ(out, "untouched");

  const std::string hangul = kZhongWenUtf8.substr(0, 3) + "\xED\x95\x9C" + kZhongWenUtf8.substr(3);
  EXPECT_TRUE(StrConvBetween(hangul, out, "GBK", "UTF-8", 0));
  EXPECT_EQ(out, kZhongWenGbk);
  // Strict: fails at the Hangul syllable, keeping what came before it.
  EXPECT_FALSE(StrConvBetween(hangul, out, "GBK", "UTF-8", 2));
  EXPECT_EQ(out, "\xD6\xD0");
  EXPECT_TRUE(StrConvBetween(kZhongWenUtf8, out, "GBK", "UTF-8", 2));
  EXPECT_EQ(out, kZhongWenGbk);
  // Transliteration replaces what has no form instead of failing.
  EXPECT_TRUE(StrConvBetween("a\xE2\x82\xAC", out, "ASCII", "UTF-8", 1));
  EXPECT_EQ(out, "aEUR");
  // Invalid source bytes: dropped under mode 0, a failure otherwise.
  EXPECT_TRUE(
      StrConvBetween("a\xFF"
                     "b",
                     out, "UTF-16LE", "UTF-8", 0));
  EXPECT_EQ(out, ByteString({'a', 0, 'b', 0}));
  EXPECT_FALSE(
      StrConvBetween("a\xFF"
                     "b",
                     out, "UTF-16LE", "UTF-8", 2));
  EXPECT_EQ(out, ByteString({'a', 0}));
  // Output larger than four bytes per input byte (BOM + UTF-32).
  EXPECT_TRUE(StrConvBetween("abc", out, "UTF-32", "UTF-8", 0));
  EXPECT_EQ(out.size(), 16u);
  // Invalid UTF-16 input is skipped unit by unit, never misaligned.
  EXPECT_TRUE(StrConvBetween(ByteString({'a', 0, 0x00, 0xDC, 'b', 0}), out, "UTF-8", "UTF-16LE", 0));
  EXPECT_EQ(out, "ab");
  EXPECT_TRUE(StrConvBetween("", out, "GBK", "UTF-8", 0));
  EXPECT_EQ(out, "");
}

TEST(CodePage, MoreCharsetsThanConvertersKept) {
  // More charsets than a thread keeps open: older converters are closed and
  // reopened on demand, and each result stays right.
  const char* charsets[] = {"ISO-8859-1", "ISO-8859-2", "ISO-8859-3",  "ISO-8859-4",  "ISO-8859-5",
                            "ISO-8859-7", "ISO-8859-9", "ISO-8859-13", "ISO-8859-15", "CP1250",
                            "CP1251",     "CP1252",     "KOI8-R",      "ASCII",       "GBK",
                            "GB18030",    "BIG5",       "CP437",       "CP850",       "MACINTOSH"};
  for (int round = 0; round < 3; ++round) {
    for (const char* cs : charsets) {
      EXPECT_EQ(Char16ToStringEx(u"Az9", 0, cs), "Az9") << cs;
      EXPECT_EQ(MultiToU16Ex("Az9", 0, cs), u"Az9") << cs;
    }
  }
  EXPECT_EQ(Char16ToStringEx(u"\u00E9", 0, "ISO-8859-1"), "\xE9");
  EXPECT_EQ(Char16ToStringEx(u"\u00E9", 0, "CP437"), "\x82");
}

TEST(CodePage, ThreadsKeepTheirOwnConverters) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        if (MultiToUTF8(kZhongWenGbk.c_str(), 0) != kZhongWenUtf8) ++failures[t];
        if (UTF8ToMulti(kZhongWenUtf8.c_str(), 0) != kZhongWenGbk) ++failures[t];
        if (Char16ToString(u"\u4E2D\u6587", 0) != kZhongWenGbk) ++failures[t];
        // Many charsets in one thread: the cache evicts and reopens.
        std::string cs = (i % 20 < 10) ? "GBK" : "GB18030";
        if (MultiToU16Ex(kZhongWenGbk.c_str(), 0, cs.c_str()) != u"\u4E2D\u6587") ++failures[t];
        std::string junk = "X-NONE-" + std::to_string(i % 30);
        std::string out;
        if (StrConvBetween("a", out, junk, "UTF-8", 0)) ++failures[t];
        if (Char16ToStringEx(u"a", 0, (i % 2) ? "ISO-8859-1" : "UTF-16BE") != ((i % 2) ? "a" : ByteString({0, 'a'})))
          ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

// ---- Text of a value record

namespace {

// A borrowed value: the test keeps the memory.
TObject Borrowed(uint8_t tag, void* p, int64_t aux) {
  TObject o;
  o.tag = tag;
  o.value.p = p;
  o.aux = aux;
  o.own = ZOL_OWN_BORROWED;
  return o;
}

}  // namespace

TEST(ValueText, NarrowWideAndBinaryValues) {
  char gbk[] =
      "\xD6\xD0\xCE\xC4"
      "a";
  TObject s = Borrowed(ZOL_TSTRING, gbk, 6);
  EXPECT_EQ(ObjToString(&s), kZhongWenGbk + "a");
  EXPECT_EQ(MultiObjToU16String(&s), u"\u4E2D\u6587a");
  EXPECT_EQ(MultiObjToWString(&s), L"\u4E2D\u6587a");
  EXPECT_EQ(ObjToWString(&s), L"\u4E2D\u6587a");
  EXPECT_EQ(ObjToFileString(&s), kZhongWenUtf8 + "a");
  TObject measured = Borrowed(ZOL_TSTRING, gbk, 0);  // unknown length: up to the NUL
  EXPECT_EQ(ObjToString(&measured), kZhongWenGbk + "a");
  TObject part = Borrowed(ZOL_TSTRING, gbk, 3);  // aux counts the terminator
  EXPECT_EQ(ObjToString(&part), "\xD6\xD0");
  TObject nulls = Borrowed(ZOL_TSTRING, nullptr, 0);
  EXPECT_EQ(ObjToString(&nulls), "");

  char16_t units[] = {0x4E2D, 0xD83D, 0xDE00, 'b', 0};
  TObject w = Borrowed(ZOL_TWSTRING, units, 5);
  EXPECT_EQ(WideObjToString(&w),
            "\xD6\xD0"
            "b");  // the emoji has no GBK form
  EXPECT_EQ(ObjToString(&w),
            "\xD6\xD0"
            "b");
  EXPECT_EQ(ObjToWString(&w), (std::wstring{wchar_t(0x4E2D), wchar_t(0x1F600), L'b'}));
  EXPECT_EQ(ObjToFileString(&w),
            "\xE4\xB8\xAD\xF0\x9F\x98\x80"
            "b");
  TObject wm = Borrowed(ZOL_TWSTRING, units, 0);
  EXPECT_EQ(ObjToString(&wm),
            "\xD6\xD0"
            "b");
  TObject wshort = Borrowed(ZOL_TWSTRING, units, 2);
  EXPECT_EQ(ObjToWString(&wshort), std::wstring(1, wchar_t(0x4E2D)));

  // A binary keeps every aux byte, zeros included; read as GBK for wide text.
  char bin[] = {'x', 0, '\xD6', '\xD0'};
  TObject b = Borrowed(ZOL_TBINARY, bin, 4);
  EXPECT_EQ(ObjToString(&b), std::string(bin, 4));
  EXPECT_EQ(ObjToWString(&b), std::wstring(L"x\0\u4E2D", 3));

  TObject nil;
  EXPECT_EQ(ObjToString(&nil), "");
  EXPECT_EQ(ObjToWString(&nil), L"");
  EXPECT_EQ(ObjToFileString(&nil), "");
  TObject i = Borrowed(ZOL_TINT, nullptr, 0);
  i.value.i = 42;
  EXPECT_EQ(ObjToString(&i), "");
  EXPECT_EQ(ObjToString(nullptr), "");
}

TEST(ValueText, InternedStrings) {
  const std::string text = "k\xD6\xD0";
  std::vector<char> block(offsetof(TInternString, text) + text.size() + 1, 0);
  auto* ts = reinterpret_cast<TInternString*>(block.data());
  ts->len = static_cast<int64_t>(text.size());
  std::memcpy(ts->text, text.c_str(), text.size() + 1);
  TObject o = Borrowed(ZOL_TSTRINGINDEX, ts, 0);
  EXPECT_EQ(ObjToString(&o), text);
  EXPECT_EQ(ObjToWString(&o), L"k\u4E2D");
  EXPECT_EQ(ObjToFileString(&o), "k\xE4\xB8\xAD");
}

TEST(CodePage, ConvertsWhileThreadObjectsAreTornDown) {
  // An object made before the thread's first conversion is destroyed after
  // the thread's converters; converting from its destructor still works.
  struct ConvertsOnExit {
    std::string* out = nullptr;
    ~ConvertsOnExit() {
      if (out) *out = MultiToUTF8(kZhongWenGbk.c_str(), 0) + UTF8ToMulti(kZhongWenUtf8.c_str(), 0);
    }
  };
  std::string result;
  std::thread([&result] {
    thread_local ConvertsOnExit late;
    late.out = &result;
    EXPECT_EQ(MultiToUTF8(kZhongWenGbk.c_str(), 0), kZhongWenUtf8);
  }).join();
  EXPECT_EQ(result, kZhongWenUtf8 + kZhongWenGbk);
}

TEST(U16String, NumbersReadTheSameUnderAHostLocale) {
  // A host program may switch the process locale to one with a decimal
  // comma; number texts are still read with the C library's "C" rules.
  const char* locpath = std::getenv("ZOL_LOCPATH");
  if (!locpath) GTEST_SKIP() << "ZOL_LOCPATH not set";
  const char* saved = std::getenv("LOCPATH");
  const std::string savedPath = saved ? saved : "";
  const std::string before = setlocale(LC_NUMERIC, nullptr);
  setenv("LOCPATH", locpath, 1);
  const bool loaded = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  if (saved)
    setenv("LOCPATH", savedPath.c_str(), 1);
  else
    unsetenv("LOCPATH");
  if (!loaded) GTEST_SKIP() << "de_DE.UTF-8 not compiled";
  const double viaC = std::strtod("1.5", nullptr);
  const char16_t* kg = u"1.5kg";
  char16_t* end = nullptr;
  const double v = u16tod(kg, &end);
  const double f = u16tof(u"2.25");
  const double comma = u16tof(u"3,5");
  setlocale(LC_NUMERIC, before.c_str());
  ASSERT_EQ(viaC, 1.0) << "the locale did not take effect";
  EXPECT_EQ(v, 1.5);
  EXPECT_EQ(end, kg + 3);
  EXPECT_EQ(f, 2.25);
  EXPECT_EQ(comma, 3.0);
}
