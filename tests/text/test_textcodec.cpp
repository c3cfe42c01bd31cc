/*
 * Checks the hex, escape, URL, Base64 and trimming helpers against three kinds of expectation:
 * literal cases, outside judges, and round trips over random bytes. The judges are the C library's
 * iconv for GBK pairs and a fixture of records, which LoadVectors turns into raw bytes and one
 * test sends to the right function by its kind. Narrow text is GBK throughout, and the URL
 * functions differ in whether they convert it: the same character leaves as %E4%B8%AD from those
 * that go through UTF-8 and as %D6%D0 from those that keep the bytes. The tests share only
 * constants, so they may run in any order.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/text/textcodec.h"
#include "runtime/text/zolv2g.h"
#include "support/bytes.h"
#include "support/test_data.h"
#include "support/text_args.h"
#include "support/zhongwen.h"

namespace {

using zoltest::HexField;
using zoltest::kZhongWenGbk;
using zoltest::N;

// One fixture record. For B64, FORM and QUERY a is the raw text and b its encoded form; for UNQ a
// is the encoded text and b the decoded one. Both may hold zero bytes, so they are passed on with
// their sizes.
struct Vector {
  std::string kind, a, b;
};

// Fields are split at white space, three to a record, so a missing field would shift every record
// after it. A file that can't be opened gives an empty list, which the caller's size check must
// catch.
std::vector<Vector> LoadVectors() {
  std::ifstream in(zoltest::DataPath("textcodec_vectors.txt"));
  std::vector<Vector> v;
  std::string kind, a, b;
  while (in >> kind >> a >> b) v.push_back({kind, HexField(a), HexField(b)});
  return v;
}

const std::string kZhongGbk = "\xD6\xD0";  // 中

}  // namespace

TEST(TextCodec, HexDigits) {
  for (char c : std::string("0123456789abcdefABCDEF")) EXPECT_TRUE(IsHexChar(c)) << c;
  // The neighbours of the valid ranges: '/' and ':' enclose the digits, '@' and '`' stand just
  // before the letters, G and g just after F and f. The byte 0x80 is negative where char is
  // signed.
  for (char c : std::string("gG/:@`\x80 ")) EXPECT_FALSE(IsHexChar(c)) << c;
  EXPECT_EQ(HexOrd('7'), 7);
  EXPECT_EQ(HexOrd('a'), 10);
  EXPECT_EQ(HexOrd('F'), 15);
  // The letter formula simply runs on: 'G' - 'A' + 10 is 16. Callers have to test with IsHexChar
  // first.
  EXPECT_EQ(HexOrd('G'), 16);  // unchecked
  EXPECT_EQ(OrdHex(0), '0');
  EXPECT_EQ(OrdHex(9), '9');
  EXPECT_EQ(OrdHex(10), 'A');
  EXPECT_EQ(OrdHex(15), 'F');
  // As an unsigned number -1 is above 9, so it takes the letter branch: 'A' + (-1) - 10 is 'A' -
  // 11.
  EXPECT_EQ(OrdHex(-1), static_cast<char>('A' - 11));  // unsigned comparison
  EXPECT_EQ(DecodeHexPair('4', '1'), 0x41);
  EXPECT_EQ(DecodeHexPair('f', 'F'), 0xFF);
  // The two flags add '+' and '%' to the set given as a string, so an empty string with a flag
  // still matches one character.
  EXPECT_TRUE(CharInSpecSet('+', "", true, false));
  EXPECT_FALSE(CharInSpecSet('+', "", false, false));
  EXPECT_TRUE(CharInSpecSet('%', "", false, true));
  EXPECT_TRUE(CharInSpecSet('#', QueryUnsafeChars, false, false));
  // Zero belongs to the set, as it does for a strchr that reaches the terminator.
  EXPECT_TRUE(CharInSpecSet('\0', "abc", false, false));
  EXPECT_FALSE(CharInSpecSet('x', "abc", false, false));
}

// A backslash at the very end is dropped, an unknown escape loses only its backslash, and \x
// without two hex digits is treated as unknown, so \xZ1 leaves xZ1. The lead byte cases need the
// decoder to step by whole characters, or a trail byte 5C would be taken for an escape.
TEST(TextCodec, DecodeEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\\tb", "a\tb"},
      {"abc\\", "abc"},
      {"\\q", "q"},
      {"\\\"\\'\\\\\\n\\r", "\"'\\\n\r"},
      {"x\\0y", std::string("x\0y", 3)},
      {"\x95\\n", "\x95\\n"},                 // trail byte 0x5C is part of the character
      {kZhongGbk + "\\n", kZhongGbk + "\n"},  // 中 then an escape
      {kZhongWenGbk + "\\t" + kZhongGbk + "\\\\", kZhongWenGbk + "\t" + kZhongGbk + "\\"},
      {"\\a\\b\\v\\f\\x1b\\x7F", "\a\b\v\f\x1b\x7f"},
      {"\\xZ1", "xZ1"},
      {"\\x1", "x1"},
      {"\\" + kZhongGbk, kZhongGbk},
      {"\x81\x30\x81\x30\\n", "\x81\x30\x81\x30\n"},  // four-byte GB18030 character
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeESC(c.in.c_str()), c.out) << c.in;
  EXPECT_EQ(DecodeESC(nullptr), "");
}

// Texts as the runtime's escape writer writes them decode back to their bytes.
TEST(TextCodec, DecodeInvertsTheEscapeWriter) {
  struct Case {
    std::string raw, written;
  } cases[] = {
      {kZhongWenGbk + "\n", kZhongWenGbk + "\\n"},
      {std::string("\x95\x5C", 2) + "\"", std::string("\x95\x5C", 2) + "\\\""},
      {std::string("a\0b\x1b\x07", 5), "a\\0b\\x1b\\a"},
      {"'q'\t", "\\'q\\'\\t"},
      {"\xA1\x22", "\xA1\\\""},  // a lead byte before a quote stands alone
      {"\xA7\n", "\xA7\\n"},     // 0xA7 0x5C is no GBK character: the escape holds
      {"\xFE\t", "\xFE\\t"},     // nor is 0xFE 0x5C
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeESC(c.written.c_str()), c.raw) << c.written;
}

// A lead byte followed by a backslash is one character exactly when the GBK
// converter of the C library accepts the pair; otherwise the backslash escapes.
TEST(TextCodec, LeadByteBeforeBackslashFollowsTheGbkConverter) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  // iconv_open reports failure as -1 cast to the handle type, not as null.
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    char in[2] = {static_cast<char>(lead), '\\'};
    char out[8];
    char* ip = in;
    char* op = out;
    size_t il = 2, ol = sizeof out;
    // The call with null buffers puts the converter back into its initial state, so a rejected
    // pair can't affect the next lead byte.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool isChar = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0;
    const std::string lb(1, static_cast<char>(lead));
    // For 0x95 the pair is a character and the three bytes come back unchanged; for 0xA7 it is
    // not, so the result is A7 0A.
    const std::string expect = isChar ? lb + "\\n" : lb + "\n";
    EXPECT_EQ(DecodeESC((lb + "\\n").c_str()), expect) << std::hex << lead;
  }
  iconv_close(cd);
}

TEST(TextCodec, UrlEncoders) {
  // A length of 0 means measure up to the terminator; the later call with 2 takes just "ab".
  EXPECT_EQ(UrlEncodeQuery(kZhongGbk.c_str(), 0, nullptr), "%E4%B8%AD");
  // The query encoder leaves '%' alone, so text that is already escaped is not escaped twice. The
  // form encoder does escape it and makes a%2541 of the same input.
  EXPECT_EQ(UrlEncodeQuery("a%41", 0, nullptr), "a%41");
  EXPECT_EQ(UrlEncodeQuery("50%", 0, nullptr), "50%");
  EXPECT_EQ(UrlEncodeQuery("a b<#", 0, nullptr), "a%20b%3C%23");
  EXPECT_EQ(UrlEncodeQuery("a/b", 0, "/"), "a%2Fb");
  EXPECT_EQ(UrlEncodeQuery(nullptr, 0, nullptr), "");
  EXPECT_EQ(UrlEncodeQuery("abc", 2, nullptr), "ab");
  // With the last argument true a space becomes '+', so a literal plus has to become %2B to stay
  // distinct.
  EXPECT_EQ(UrlEncodeForm("a b+c", 0, nullptr, true), "a+b%2Bc");
  EXPECT_EQ(UrlEncodeForm("a%41", 0, nullptr, true), "a%2541");
  EXPECT_EQ(UrlEncodeForm(kZhongGbk.c_str(), 0, nullptr, false), "%D6%D0");
  EXPECT_EQ(UrlEncodeAuth("u@h:p", 0, nullptr), "u%40h%3Ap");
  EXPECT_EQ(UrlEncodeCommon(std::string("a\0b", 3).data(), 3, "", nullptr, 0, false), "a%00b");
}

// The result always starts with a slash, which is added only if the input has none, and slashes
// between segments stay as they are. The second argument names further characters to escape, as
// '=' does in the last case.
TEST(TextCodec, UrlEncodePath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a/b", "/a/b"}, {"/a/b", "/a/b"},        {"a/", "/a/"}, {"/", "/"}, {"", "/"}, {"a b/c#d", "/a%20b/c%23d"},
      {"//x", "//x"},  {"a+b?/", "/a%2Bb%3F/"},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlEncodePath(c.in, nullptr), c.out) << c.in;
  EXPECT_EQ(UrlEncodePath(nullptr, nullptr), "/");
  EXPECT_EQ(UrlEncodePath((kZhongGbk + "/x").c_str(), nullptr), "/%E4%B8%AD/x");
  EXPECT_EQ(UrlEncodePath("a=b", "="), "/a%3Db");
}

TEST(TextCodec, UrlDoEncodeAndDecoders) {
  EXPECT_EQ(URLDoEncode("a b&c", 0), "a+b%26c");
  EXPECT_EQ(URLDoEncode("~", 0), "%7E");
  EXPECT_EQ(URLDoEncode("!$'()*-._@", 0), "!$'()*-._@");
  EXPECT_EQ(URLDoEncode(kZhongGbk.c_str(), 0), "%E4%B8%AD");
  // Here 0 is a real length and gives an empty text, unlike in the encoders and in URLDoDecode,
  // where it means measure.
  EXPECT_EQ(URLDecode("%41", 0), "");
  // URLDecode keeps an unfinished escape as it stands, while URLDoDecode below drops it.
  EXPECT_EQ(URLDecode("%41%4", 5), "A%4");
  EXPECT_EQ(URLDecode("%e4%b8%ad+", 10), kZhongGbk + "+");
  EXPECT_EQ(URLFormDecode("a+b", 3, true), "a b");
  EXPECT_EQ(URLFormDecode("%D6%D0", 6, false), kZhongGbk);
  EXPECT_EQ(URLDecode(nullptr, 4), "");
  EXPECT_EQ(URLDoDecode("%%", 0), "%");
  EXPECT_EQ(URLDoDecode("%4", 0), "");
  EXPECT_EQ(URLDoDecode("abc%", 0), "");
  // Bytes written as escapes come out as they are, still UTF-8, whereas raw UTF-8 in the input, as
  // on the next line, comes out as GBK.
  EXPECT_EQ(URLDoDecode("a+%41%e4%b8%ad", 0), "a A\xe4\xb8\xad");
  EXPECT_EQ(URLDoDecode("\xe4\xb8\xad+", 0), kZhongGbk + " ");
}

TEST(TextCodec, AgainstPythonUrllibAndBase64) {
  const std::vector<Vector> vs = LoadVectors();
  // Also stops the test when the fixture is missing, since the loop would then check nothing.
  ASSERT_GT(vs.size(), 400u);
  for (const Vector& v : vs) {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(v.a.data());
    if (v.kind == "B64") {
      EXPECT_EQ(Vq_EncodeBase64(a, v.a.size()), v.b);
      EXPECT_EQ(Vq_DecodeBase64(reinterpret_cast<const unsigned char*>(v.b.data()), v.b.size()), v.a);
    } else if (v.kind == "FORM") {
      EXPECT_EQ(UrlEncodeForm(v.a.data(), N(v.a), nullptr, false), v.b);
      EXPECT_EQ(URLFormDecode(v.b.data(), N(v.b), false), v.a);
    } else if (v.kind == "QUERY") {
      // UrlEncodeQuery would convert from GBK to UTF-8 first, so the arbitrary bytes go straight
      // to the common encoder, as Python quotes them.
      EXPECT_EQ(UrlEncodeCommon(v.a.data(), N(v.a), QueryUnsafeChars, nullptr, 0, false), v.b);
      EXPECT_EQ(URLDecodeCommon(v.b.data(), N(v.b), 0, false), v.a);
    } else if (v.kind == "UNQ") {
      EXPECT_EQ(URLFormDecode(v.a.data(), N(v.a), false), v.b);
    }
  }
}

// One byte 0x61 splits into 011000 and 010000, which are 24 and 16, or Y and Q, and two '=' fill
// the group. The decoder passes over white space and misplaced '=', but an unpadded group of three
// yields nothing.
TEST(TextCodec, Base64Edges) {
  auto enc = [](const std::string& s) {
    return Vq_EncodeBase64(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  auto dec = [](const std::string& s) {
    return Vq_DecodeBase64(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  EXPECT_EQ(enc("abc"), "YWJj");
  EXPECT_EQ(enc("ab"), "YWI=");
  EXPECT_EQ(enc("a"), "YQ==");
  EXPECT_EQ(enc(""), "");
  EXPECT_EQ(dec("YWJj"), "abc");
  EXPECT_EQ(dec("YW Jj"), "abc");
  EXPECT_EQ(dec("YW\r\nJj"), "abc");
  EXPECT_EQ(dec("YWI="), "ab");
  EXPECT_EQ(dec("YQ=="), "a");
  EXPECT_EQ(dec("YWJ"), "");
  EXPECT_EQ(dec("=YWJj"), "abc");
  EXPECT_EQ(dec("Y=WJj"), "abc");
  EXPECT_EQ(Vq_DecodeBase64(nullptr, 5), "");
  EXPECT_EQ(Vq_EncodeBase64(nullptr, 5), "");
}

// The two flags of Trim choose the left and the right end. The short-named functions change their
// argument in place, and the _copy forms return a new string.
TEST(TextCodec, TrimsAndCopies) {
  EXPECT_EQ(Trim("  a b \t\n", true, false), "a b \t\n");
  EXPECT_EQ(Trim("  a b \t\n", false, true), "  a b");
  EXPECT_EQ(Trim("  a b \t\n", true, true), "a b");
  EXPECT_EQ(Trim(nullptr, true, true), "");
  std::string s = " \t\v\f\r\n ";
  trim(s);
  EXPECT_EQ(s, "");
  s = "  x  ";
  ltrim(s);
  EXPECT_EQ(s, "x  ");
  s = "  x  ";
  rtrim(s);
  EXPECT_EQ(s, "  x");
  EXPECT_EQ(ltrim_copy(" y "), "y ");
  EXPECT_EQ(rtrim_copy(" y "), " y");
  EXPECT_EQ(trim_copy(" y "), "y");
  // A GBK byte is no white space.
  EXPECT_EQ(trim_copy("\xA1\xA0"), "\xA1\xA0");
  EXPECT_EQ(tostring("a\0b", 3), std::string("a\0b", 3));
  // A length of 0 gives an empty text here and is not a request to measure.
  EXPECT_EQ(tostring("abc", 0), "");
  EXPECT_EQ(touprstring("aBc\xD6\xD0z", 6), "ABC\xD6\xD0Z");
  EXPECT_EQ(tolwrstring("AbC", 3), "abc");
  EXPECT_EQ(touprstring(std::string("ab\0cd", 5)), std::string("AB\0cd", 5));  // stops at the zero
  EXPECT_EQ(tolwrstring(std::string("XY")), "xy");
  EXPECT_EQ(touprstring(nullptr, 0), "");
}

// Arbitrary bytes through every decoder: no fault, and the encoders invert.
TEST(TextCodec, ArbitraryBytes) {
  std::mt19937 rng(77);
  for (int round = 0; round < 3000; ++round) {
    std::string s(rng() % 64, '\0');
    // About a quarter of the bytes come from the characters that start or join escapes, since
    // purely random bytes would seldom reach those branches.
    for (char& c : s) c = static_cast<char>(rng() % 4 == 0 ? "%\\+=x"[rng() % 5] : rng());
    const int n = N(s);
    // DecodeESC gets no length and stops at the first zero, so its output is measured against this
    // shorter text.
    const std::string z = s.c_str();  // up to the first zero byte
    EXPECT_LE(DecodeESC(s.c_str()).size(), z.size());
    EXPECT_LE(URLDecodeCommon(s.data(), n, 1, false).size(), s.size());
    (void)URLDecode(s.data(), n);
    (void)URLDoDecode(s.data(), n);
    (void)UrlEncodeQuery(s.data(), n, "x");
    (void)UrlEncodePath(s.c_str(), nullptr);
    (void)URLDoEncode(s.data(), n);
    const auto* u = reinterpret_cast<const unsigned char*>(s.data());
    EXPECT_LE(Vq_DecodeBase64(u, s.size()).size(), s.size());
    const std::string b64 = Vq_EncodeBase64(u, s.size());
    EXPECT_EQ(Vq_DecodeBase64(reinterpret_cast<const unsigned char*>(b64.data()), b64.size()), s);
    // The encoder reads a length of 0 as a request to measure, so the round trip is made only with
    // an explicit length.
    if (n > 0) {
      const std::string form = UrlEncodeForm(s.data(), n, nullptr, false);
      EXPECT_EQ(URLFormDecode(form.data(), N(form), false), s);
    }
  }
}
