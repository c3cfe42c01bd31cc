// The GBK conversions against two independent references: the library route
// (Boost.Locale between/utf_to_utf with skip, one converter per call) whose
// results they must reproduce exactly, and Python's gbk codec.
#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/locale/encoding.hpp>
#include <boost/locale/encoding_utf.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "runtime/text/textcodec.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/zoltext.h"
#include "support/bytes.h"
#include "support/gbk_table.h"
#include "support/test_data.h"
#include "support/text_args.h"
#include "support/utf8_of.h"

namespace bc = boost::locale::conv;

namespace {

// ---- The library route, step by step.

std::string RefBetween(const std::string& s, const char* to, const char* from) {
  // Either exception becomes an empty string, so a failed reference conversion shows up as a
  // mismatch in the comparison instead of ending the test.
  try {
    return bc::between(s, to, from, bc::skip);
  } catch (const bc::conversion_error&) {
    return std::string();
  } catch (const bc::invalid_charset_error&) {
    return std::string();
  }
}

// The text goes from GBK to UTF-8, to wide characters and back to UTF-8. Each step skips what it
// cannot convert, so the expected result is whatever survives all three.
std::string RefMultiToUTF8(const std::string& gbk) {
  std::wstring w = bc::utf_to_utf<wchar_t>(RefBetween(gbk, "UTF-8", "GBK"), bc::skip);
  return w.empty() ? std::string() : bc::utf_to_utf<char>(w, bc::skip);
}

// Two filters in a row: going to UTF-8 drops wide values that are not characters, such as
// surrogates, and going to GBK drops characters that have no GBK code.
std::string RefWideToString(const std::wstring& w) {
  return RefBetween(bc::utf_to_utf<char>(w, bc::skip), "GBK", "UTF-8");
}

// The detour through wide characters removes damaged UTF-8 before the GBK step sees it.
std::string RefUTF8ToMulti(const std::string& utf8) {
  std::wstring w = bc::utf_to_utf<wchar_t>(utf8, bc::skip);
  return w.empty() ? std::string() : RefWideToString(w);
}

// The charset is a parameter because the same path serves as reference for both GBK and GB18030.
std::u16string RefMultiToU16(const std::string& s, const char* charset) {
  return bc::utf_to_utf<char16_t>(RefBetween(s, "UTF-8", charset), bc::skip);
}

std::wstring RefMultiToWString(const std::string& gbk) {
  return bc::utf_to_utf<wchar_t>(RefBetween(gbk, "UTF-8", "GBK"), bc::skip);
}

using zoltest::Utf8Of;

using zoltest::N;

// Random texts that lean towards the troublesome: GBK lead and trail bytes,
// UTF-8 lead and continuation bytes, cut sequences, NULs.
std::string RandomBytes(std::mt19937& rng) {
  std::string s;
  // A length of 0 is possible, so empty input is among the random cases.
  int len = std::uniform_int_distribution<int>(0, 24)(rng);
  for (int i = 0; i < len; ++i) {
    int kind = std::uniform_int_distribution<int>(0, 5)(rng);
    int b;
    switch (kind) {
      case 0:
        b = std::uniform_int_distribution<int>(0x20, 0x7E)(rng);
        break;
      case 1:
        b = std::uniform_int_distribution<int>(0x81, 0xFE)(rng);
        break;
      case 2:
        b = std::uniform_int_distribution<int>(0x80, 0xBF)(rng);
        break;
      case 3:
        b = std::uniform_int_distribution<int>(0xC0, 0xFF)(rng);
        break;
      case 4:
        // Digits are the second and fourth bytes of GB18030 four-byte codes. Drawing them on
        // purpose lets such codes form next to the high bytes of the other cases.
        b = std::uniform_int_distribution<int>(0x30, 0x39)(rng);
        break;
      default:
        b = std::uniform_int_distribution<int>(0, 255)(rng);
        break;
    }
    s += static_cast<char>(b);
  }
  return s;
}

// Mostly valid UTF-8 of characters in and out of GBK, with some damage.
std::string RandomUtf8(std::mt19937& rng) {
  // The pool mixes characters that GBK holds, such as 0x4E2D, with some it lacks, such as the
  // Hangul 0xD55C, and with values above 0xFFFF that take four UTF-8 bytes and two UTF-16 units.
  static const uint32_t pool[] = {'a',     '0',     0x00E9, 0x20AC, 0x4E2D, 0x6587, 0x3000, 0xD55C,
                                  0x1F600, 0x20000, 0xE000, 0xFFFD, 0x0410, 0x00B7, 0x2014, 0x10FFFF};
  std::string s;
  int len = std::uniform_int_distribution<int>(0, 12)(rng);
  for (int i = 0; i < len; ++i) {
    int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    if (kind < 6) {
      s += Utf8Of(pool[std::uniform_int_distribution<size_t>(0, std::size(pool) - 1)(rng)]);
    } else if (kind < 8) {
      // The range runs across 0xD800 to 0xDFFF, so now and then a surrogate is encoded, which is
      // not valid UTF-8.
      s += Utf8Of(std::uniform_int_distribution<uint32_t>(0x80, 0xFFFF)(rng));
    } else if (kind == 8) {
      std::string c = Utf8Of(pool[std::uniform_int_distribution<size_t>(0, std::size(pool) - 1)(rng)]);
      // The kept length runs from 0 to the full size. For 0x4E2D, encoded as E4 B8 AD, a length of
      // 2 leaves E4 B8 with its last byte missing.
      s += c.substr(0, std::uniform_int_distribution<size_t>(0, c.size())(rng));  // cut short
    } else {
      s += static_cast<char>(std::uniform_int_distribution<int>(0x80, 0xFF)(rng));
    }
  }
  return s;
}

std::wstring RandomWide(std::mt19937& rng) {
  // Besides ordinary characters the pool holds both ends of the surrogate range, the first value
  // past Unicode (0x110000), a negative value and an embedded NUL. The larger ones survive the
  // cast only where wchar_t has 32 bits.
  static const int32_t pool[] = {'a', 0x4E2D, 0xD55C, 0x1F600, 0xD800, 0xDFFF, 0x110000, -1, 0x20AC, 0};
  std::wstring w;
  int len = std::uniform_int_distribution<int>(0, 10)(rng);
  for (int i = 0; i < len; ++i) {
    if (std::uniform_int_distribution<int>(0, 1)(rng))
      w += static_cast<wchar_t>(pool[std::uniform_int_distribution<size_t>(0, std::size(pool) - 1)(rng)]);
    else
      w += static_cast<wchar_t>(std::uniform_int_distribution<int32_t>(0x80, 0x2FFFF)(rng));
  }
  return w;
}

}  // namespace

TEST(CodePageOracle, WholeGbkTableMatchesLibraryRoute) {
  // Every one- and two-byte code, alone and between ASCII neighbours, so
  // that how much an invalid code swallows is compared too.
  for (int code = 0; code <= 0xFFFF; ++code) {
    // Two-byte codes start at lead 0x81. With a lower first byte the pair would just be two
    // separate single bytes, which the codes up to 0xFF cover already.
    if (code > 0xFF && (code >> 8) < 0x81) continue;
    std::string g;
    if (code > 0xFF) g += static_cast<char>(code >> 8);
    g += static_cast<char>(code & 0xFF);
    // Neighbours change how a code is read: a lone 0x81 is incomplete, but in front of "B" (0x42)
    // it becomes the pair 81 42. The third form ends the text with a lead byte that has no trail.
    for (const std::string& s : {g, "A" + g + "B", g + "\x81"}) {
      ASSERT_EQ(MultiToUTF8(s.data(), N(s)), RefMultiToUTF8(s)) << zoltest::BytesToHex(s);
      ASSERT_EQ(zolv2g::MultiToU16(s.data(), N(s)), RefMultiToU16(s, "GBK")) << zoltest::BytesToHex(s);
    }
    ASSERT_EQ(MultiToWString(g.data(), N(g)), RefMultiToWString(g)) << zoltest::BytesToHex(g);
  }
}

TEST(CodePageOracle, EveryBmpCharacterMatchesLibraryRoute) {
  for (uint32_t cp = 1; cp <= 0xFFFF; ++cp) {
    std::string u = Utf8Of(cp);  // surrogates give invalid UTF-8 on purpose
    std::string s = "x" + u + "y";
    ASSERT_EQ(UTF8ToMulti(s.data(), N(s)), RefUTF8ToMulti(s)) << std::hex << cp;
    // The same character goes in as a wide string too, so surrogates reach the converter directly
    // and not as broken UTF-8.
    std::wstring w = {L'x', static_cast<wchar_t>(cp), L'y'};
    ASSERT_EQ(WideToString(w.data(), 3), RefWideToString(w)) << std::hex << cp;
  }
}

TEST(CodePageOracle, RandomInputsMatchLibraryRoute) {
  // The fixed seed gives the same inputs on each run with the same standard library, so a failure
  // can be repeated.
  std::mt19937 rng(20261214);
  for (int i = 0; i < 40000; ++i) {
    std::string b = RandomBytes(rng);
    ASSERT_EQ(MultiToUTF8(b.data(), N(b)), RefMultiToUTF8(b)) << zoltest::BytesToHex(b);
    ASSERT_EQ(ANSIToUTF8(b), RefMultiToUTF8(b)) << zoltest::BytesToHex(b);
    ASSERT_EQ(zolv2g::MultiToU16(b.data(), N(b)), RefMultiToU16(b, "GBK")) << zoltest::BytesToHex(b);
    // GB18030 has four-byte codes that GBK lacks, so the same bytes can give different text here
    // than on the line above.
    ASSERT_EQ(zolv2g::MultiToU16Ex(b.data(), N(b), "GB18030"), RefMultiToU16(b, "GB18030")) << zoltest::BytesToHex(b);
    ASSERT_EQ(MultiToWString(b.data(), N(b)), RefMultiToWString(b)) << zoltest::BytesToHex(b);
    // These bytes were made to look like GBK, so as UTF-8 they are mostly damaged; this tests what
    // gets skipped. The RandomUtf8 text further down tests mostly sound input.
    ASSERT_EQ(UTF8ToMulti(b.data(), N(b)), RefUTF8ToMulti(b)) << zoltest::BytesToHex(b);
    ASSERT_EQ(UTF8ToUnicodeFromPtr(b.data(), N(b)), bc::utf_to_utf<wchar_t>(b, bc::skip)) << zoltest::BytesToHex(b);

    std::string u = RandomUtf8(rng);
    ASSERT_EQ(UTF8ToMulti(u.data(), N(u)), RefUTF8ToMulti(u)) << zoltest::BytesToHex(u);
    ASSERT_EQ(UTF8ToANSI(u), RefUTF8ToMulti(u)) << zoltest::BytesToHex(u);

    std::wstring w = RandomWide(rng);
    ASSERT_EQ(WideToString(w.data(), static_cast<int>(w.size())), RefWideToString(w));
    ASSERT_EQ(UnicodeToUTF8(w), bc::utf_to_utf<char>(w, bc::skip));
  }
  // Long texts cross the library route's small buffer many times.
  for (int i = 0; i < 20; ++i) {
    // Pieces of at most 24 bytes are added until 5000 is reached, so b ends between 5000 and 5023
    // bytes. Characters therefore fall at irregular offsets.
    std::string b, u;
    while (b.size() < 5000) b += RandomBytes(rng);
    while (u.size() < 5000) u += RandomUtf8(rng);
    ASSERT_EQ(MultiToUTF8(b.data(), N(b)), RefMultiToUTF8(b));
    ASSERT_EQ(UTF8ToMulti(u.data(), N(u)), RefUTF8ToMulti(u));
  }
}

TEST(CodePageOracle, GbkTableMatchesPythonCodec) {
  std::vector<uint32_t> py = zoltest::PythonGbkTable();
  // The table has one entry for each pair of a lead 0x81..0xFE (126) and a trail 0x40..0xFE (191),
  // stored lead by lead, with 0 where the codec rejects the pair. The loops below must run in that
  // order for i to stay in step.
  ASSERT_EQ(py.size(), 126u * 191u) << "tests/data/gbk_table.bin missing or damaged";
  size_t i = 0, valid = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail, ++i) {
      const char g[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      std::string got = MultiToUTF8(g, 2);
      if (py[i] == 0) {
        // Rejected: the lead byte goes, the trail byte stands alone.
        std::string alone = trail < 0x80    ? std::string(1, static_cast<char>(trail))
                            : trail == 0x80 ? std::string("\xE2\x82\xAC")
                                            : std::string();
        // For example, lead 0x81 with trail 0x7F is no GBK pair, so only "\x7F" remains. A trail
        // above 0x80 is itself a lead byte without a trail and leaves nothing.
        ASSERT_EQ(got, alone) << std::hex << lead << ' ' << trail;
        continue;
      }
      ++valid;
      ASSERT_EQ(got, Utf8Of(py[i])) << std::hex << lead << ' ' << trail;
      std::string u = Utf8Of(py[i]);
      // The way back must give the same two bytes, so a character with two GBK codes would fail
      // here for one of them.
      ASSERT_EQ(UTF8ToMulti(u.data(), N(u)), std::string(g, 2)) << std::hex << py[i];
      // A single UTF-16 unit is enough only because the table's characters lie at or below 0xFFFF.
      const char16_t unit[1] = {static_cast<char16_t>(py[i])};
      ASSERT_EQ(zolv2g::Char16ToString(unit, 1), std::string(g, 2)) << std::hex << py[i];
      ASSERT_EQ(zolv2g::MultiToU16(g, 2), std::u16string(unit, 1));
    }
  }
  // The lower bound matters because a converter and a table that both rejected nearly everything
  // would pass the loop above.
  EXPECT_GT(valid, 21000u);
  // Single bytes: ASCII is itself; 0x80 is the euro sign in the C library's
  // GBK (code page 936), where Python's gbk codec rejects it; 0x81..0xFF
  // alone are incomplete.
  for (int b = 1; b < 0x80; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(MultiToUTF8(&c, 1), std::string(1, c));
    EXPECT_EQ(UTF8ToMulti(&c, 1), std::string(1, c));
  }
  // The length argument 0 does not mean empty text here: the expected result is the whole literal,
  // read up to its NUL.
  EXPECT_EQ(MultiToUTF8("\x80", 0), "\xE2\x82\xAC");
  EXPECT_EQ(UTF8ToMulti("\xE2\x82\xAC", 0), "\x80");
  for (int b = 0x81; b <= 0xFF; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(MultiToUTF8(&c, 1), "") << b;
  }
}

TEST(CodePageOracle, EscapeWriterKeepsExactlyTheGbkBackslashCharacters) {
  // A lead byte and a backslash are one character, copied raw, exactly where
  // Python's gbk codec decodes the pair; elsewhere the lead is escaped so
  // the backslash cannot be read as its trail.
  std::vector<uint32_t> py = zoltest::PythonGbkTable();
  ASSERT_EQ(py.size(), 126u * 191u) << "tests/data/gbk_table.bin missing or damaged";
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    // Entries for one lead start at (lead - 0x81) * 191, and the backslash is 0x5C - 0x40 = 28
    // places in. Lead 0x82 gives 191 + 28 = 219.
    const uint32_t cp = py[static_cast<size_t>(lead - 0x81) * 191 + (0x5C - 0x40)];
    // The third byte is the letter n, not a newline. If the pair were split, backslash and n would
    // read as a newline escape, which makes a wrong split visible.
    const std::string in = {static_cast<char>(lead), '\\', 'n'};
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", lead);
    // For a pair the codec decodes, want equals the input. If lead 0xA1 has no such pair, want is
    // the text \xa1 followed by two backslashes and n.
    const std::string want = cp ? in.substr(0, 2) + "n" : std::string(hex) + "\\\\n";
    EXPECT_EQ(zol::EncodeESCBytes(reinterpret_cast<const unsigned char*>(in.data()), in.size()), want)
        << std::hex << lead;
    // Decoding must return the original three bytes in both cases, so the decoder has to agree
    // with the writer on which leads own the backslash.
    EXPECT_EQ(DecodeESC(want.c_str()), in) << std::hex << lead;
  }
}
