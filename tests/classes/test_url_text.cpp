// Form decoding against urllib's unquote_plus (tests/tools/gen_httpdecode_vectors.py),
// the runtime's own "%%" and malformed escapes, quote stripping, and header
// field splitting.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/base/alloc.h"
#include "runtime/classes/stringlist.h"
#include "runtime/classes/url_text.h"
#include "support/test_data.h"

namespace {

// Two hex digits make one byte, so "6120" gives "a ". An empty string gives an empty result, an
// odd last digit is dropped by the loop bound, and std::stoi throws when a pair does not start
// with a hex digit.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST(HTTPDecode, MatchesUnquotePlus) {
  std::ifstream in(zoltest::DataPath("url/httpdecode.txt"));
  ASSERT_TRUE(in.good());
  int n = 0;
  // Each vector is the input in hex, one space, and the expected text in hex. Hex keeps spaces,
  // line breaks and NUL bytes out of the line format; either side may be empty, since substr at
  // the end of the line yields an empty string.
  for (std::string line; std::getline(in, line); ++n) {
    const size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos);
    const std::string input = FromHex(line.substr(0, space));
    EXPECT_EQ(HTTPDecode(input), FromHex(line.substr(space + 1))) << line;
  }
  // Without a floor on the count, an empty or cut-off vector file would run the loop few or no
  // times and still pass.
  EXPECT_GT(n, 300);
}

TEST(HTTPDecode, OwnFormsAndBadEscapes) {
  EXPECT_EQ(HTTPDecode("a+b%41%%c"), "a bA%c");
  EXPECT_EQ(HTTPDecode("%%"), "%");
  // Each pair of percent signs becomes one, and the output is not scanned again: four signs give
  // two, and the 41 after them stays as text instead of turning into "A".
  EXPECT_EQ(HTTPDecode("%%%%41"), "%%41");
  // The length is given because the input holds a real NUL: six bytes in, and four out once %00
  // has become one byte.
  EXPECT_EQ(HTTPDecode(std::string("%00x\0y", 6)), std::string("\0x\0y", 4));
  // The forms with a plus, a space or a minus sign are those a strtol-style number parser would
  // accept; both characters after the percent must be hex digits. In "%%%" the first two signs
  // pair up and the third is left without digits.
  const char* bad[] = {"%", "a%", "%4", "ab%4", "%4g", "%g4", "%+1", "% 1", "%-1", "%%%", "%\xff\xff", "x%zz"};
  for (const char* b : bad) {
    try {
      HTTPDecode(b);
      ADD_FAILURE() << b << " decoded";
    } catch (int e) {
      EXPECT_EQ(e, 256) << b;
    }
  }
}

TEST(DoStripQuotes, RemovesQuoteCharactersOnly) {
  // The quote character that comes first in the text decides which kind goes, and each occurrence
  // of that kind is removed, paired or not: a"b"c"d becomes abcd. The other kind stays, as the
  // apostrophe in "a'b" does.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"name=\"value\"", "name=value"},
      {"it's", "its"},
      {"\"a'b\"", "a'b"},
      {"'a\"b'", "a\"b"},
      {"\"\"", ""},
      {"plain", "plain"},
      {"\"open", "open"},
      {"a\"b\"c\"d", "abcd"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DoStripQuotes(c.in, true), c.out) << c.in;
  EXPECT_EQ(DoStripQuotes("it's", false), "it's");
}

TEST(CharInSet, BothSets) {
  // A null set matches nothing even with a count of 3, and neither does a negative count, as the
  // -1 case below shows.
  EXPECT_EQ(CharInSet('a', nullptr, 3, nullptr, 3), 0);
  EXPECT_EQ(CharInSet('a', "xa", 2, nullptr, 0), 1);
  EXPECT_EQ(CharInSet('a', "xa", 1, nullptr, 0), 0) << "only the first count bytes";
  EXPECT_EQ(CharInSet('a', "xa", 0, "a", 1), 1);
  EXPECT_EQ(CharInSet('a', "a", -1, "a", 0), 0);
  // The count sets the end of a set, not a terminator, so NUL can itself be a member.
  EXPECT_EQ(CharInSet('\0', "a\0", 2, nullptr, 0), 1);
}

// Runs the splitter and copies its list into a vector, which gtest can compare and print. Lengths
// come from strlen, so a NUL cannot be tested as a separator here.
std::vector<std::string> Split(const char* seps, const char* ws, const char* content, bool decode, bool strip) {
  TStringList list(nullptr);
  ZOL_ExtractHeaderFields(seps, static_cast<int>(strlen(seps)), ws, static_cast<int>(strlen(ws)), content, &list,
                          decode, strip);
  std::vector<std::string> out;
  for (int64_t i = 0; i < list.Count(); ++i) out.push_back(list.Strings(i));
  return out;
}

TEST(ExtractHeaderFields, Table) {
  using V = std::vector<std::string>;
  // The first two rows differ only in whether the double quote is among the separators: with it,
  // "x;y" stays one field; without it, the semicolon splits inside the quotes. An unterminated
  // quote runs to the end, comma included. CR LF ends a field but a lone LF does not, and empty
  // fields are dropped.
  struct Case {
    const char* seps;
    const char* ws;
    const char* content;
    bool decode, strip;
    V fields;
  } cases[] = {
      {";,\"", " ", "a=1; b=\"x;y\", c", false, true, {"a=1", "b=x;y", "c"}},
      {";,", " ", "a=1; b=\"x;y\", c", false, true, {"a=1", "b=x", "y", "c"}},
      {";,\"", " ", "a=1; b=\"x;y\", c", false, false, {"a=1", "b=\"x;y\"", "c"}},
      {";,\"", " ", "\"quoted, all\" , next", false, false, {"quoted, all", "next"}},
      {",", " ", "a b%41+c, d", true, false, {"a bA c", "d"}},
      {",", " ", "a\r\nb,c\nd", false, false, {"a", "b", "c\nd"}},
      {",", " ", "\r\n  \r\n  x", false, false, {"x"}},
      {",", " ", ",,, ,", false, false, {}},
      {",", "", " a , b ", false, false, {" a ", " b "}},
      {",\"", " ", "x=\"unterminated, rest", false, false, {"x=\"unterminated, rest"}},
      {",", " ", "", false, false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.seps, c.ws, c.content, c.decode, c.strip), c.fields) << c.content;
  TStringList list(nullptr);
  ZOL_ExtractHeaderFields(",", 1, " ", 1, nullptr, &list, false, false);
  EXPECT_EQ(list.Count(), 0);
  try {
    // The valid field in front does not soften the failure: the int thrown for the second field
    // leaves the splitter.
    Split(",", " ", "ok, bad%zz", true, false);
    ADD_FAILURE() << "a malformed escape passes";
  } catch (int e) {
    EXPECT_EQ(e, 256);
  }
}

}  // namespace

namespace {

// The result is copied before its buffer is released, and null is given a visible text so that it
// cannot pass for an empty URL.
std::string GetURL(const char* base, const char* url) {
  char* s = ZOL_GetURL(base, url);
  std::string out = s ? s : "<null>";
  ZOL_Free(s);
  return out;
}

TEST(GetURL, ResolvesAgainstTheBase) {
  // A relative name replaces what follows the last slash of the base path, so /a/b/c.html with
  // d.html gives /a/b/d.html. The base's query and fragment are dropped, while user, password and
  // port are kept.
  struct Case {
    const char* base;
    const char* url;
    const char* expected;
  } cases[] = {
      {"http://h/a/b/c.html", "d.html", "http://h/a/b/d.html"},
      {"http://h/a/b/c.html", "/x.html", "http://h/x.html"},
      {"http://h/a/b/c.html", "http://o/p?q#f", "http://o/p?q#f"},
      {"http://h/a/b/c.html", "e/f.html?x=1#top", "http://h/a/b/e/f.html?x=1#top"},
      {"http://u:pw@h:8080/a/c.html?old=1#old", "d.html", "http://u:pw@h:8080/a/d.html"},
      {"http://h/a/b/c.html", "../d.html", "http://h/a/b/../d.html"},  // segments stay
      {"https://h/a/", "", "https://h/a/"},
      {"", "d.html", ""},  // a base without host gives nothing to build on
  };
  for (const auto& c : cases) EXPECT_EQ(GetURL(c.base, c.url), c.expected) << c.base << " + " << c.url;
  EXPECT_EQ(GetURL(nullptr, nullptr), "");
}

}  // namespace
