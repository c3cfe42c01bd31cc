// The package's "_xHHHH_" text escapes: decoding of string items and the
// protection of literal escapes on writing, against hand-written UTF-8 bytes,
// and a round trip through the XML text of a string item.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <random>
#include <string>

#include "runtime/docs/xlsx_xml.h"

namespace {

using zol::docs::AppendEscapedText;
using zol::docs::AppendItemText;
using zol::docs::AppendUnescaped;
using zol::docs::kXlsxParseFlags;

std::string Unescaped(const char* s) {
  std::string out;
  AppendUnescaped(out, s);
  return out;
}

std::string Written(const std::string& s) {
  std::string out;
  AppendEscapedText(out, s);
  return out;
}

// The text a reader gets back from a string item written with s.
std::string ReadBack(const std::string& s) {
  const std::string xml = "<si><t xml:space=\"preserve\">" + Written(s) + "</t></si>";
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_buffer(xml.data(), xml.size(), kXlsxParseFlags)) << xml;
  std::string out;
  AppendItemText(doc.child("si"), out);
  return out;
}

}  // namespace

TEST(XlsxEscapes, Decoding) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"a_x000D_b", "a\rb"},
      {"_x0041_", "A"},
      {"_x00e9_", "\xC3\xA9"},
      {"_x4E2D__x00E9_", "\xE4\xB8\xAD\xC3\xA9"},
      {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},  // a surrogate pair is one character
      {"_xd83d__xde00_!", "\xF0\x9F\x98\x80!"},
      {"_x005F_x0041_", "_x0041_"},  // decoded once, left to right
      {"__x0041__", "_A_"},
      {"_x0000_", "_x0000_"},         // no NUL in a text
      {"_xD83D_x", "_xD83D_x"},       // a lone high surrogate
      {"_xDE00_", "_xDE00_"},         // a lone low surrogate
      {"_xD83D__x0041_", "_xD83D_A"},  // a high surrogate before no low one
      // Both ends of each surrogate range, and their neighbours.
      {"_xD800__xDC00_", "\xF0\x90\x80\x80"},  // U+10000
      {"_xD800__xDFFF_", "\xF0\x90\x8F\xBF"},  // U+103FF
      {"_xDBFF__xDC00_", "\xF4\x8F\xB0\x80"},  // U+10FC00
      {"_xDBFF__xDFFF_", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"_xDBFF__xE000_", "_xDBFF_\xEE\x80\x80"},
      {"_xDBFF__xDBFF_", "_xDBFF__xDBFF_"},
      {"_xDFFF_", "_xDFFF_"},
      {"_xDC00__xDFFF_", "_xDC00__xDFFF_"},
      {"_xD7FF__xDC00_", "\xED\x9F\xBF_xDC00_"},
      {"_xE000_", "\xEE\x80\x80"},
      {"_x004_", "_x004_"},
      {"_x0041", "_x0041"},
      {"_xGGGG_", "_xGGGG_"},
      {"_X0041_", "_X0041_"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Unescaped(c.in), c.want) << c.in;
}

TEST(XlsxEscapes, WritingProtectsLiteralEscapes) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"_x0041_", "_x005F_x0041_"},
      {"_x0041_x0042_", "_x005F_x0041_x005F_x0042_"},
      {"<_x00e9_>", "&lt;_x005F_x00e9_&gt;"},
      {"a\x01", "a_x0001_"},
      {"_x0041\x01", "_x005F_x0041_x0001_"},  // the control character's escape would close it
      {"_x12_", "_x12_"},
      {"_x0041", "_x0041"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(Written(c.in), c.want) << c.in;
}

// Whatever a cell holds comes back: texts made of escape-like pieces.
TEST(XlsxEscapes, RoundTrip) {
  const char* pieces[] = {"_", "x", "_x", "0041", "005F", "D83D", "_x0041_", "\x01", "\r", "\t", "A", "\xC3\xA9", "&", "<"};
  std::mt19937 rng(40);
  for (int n = 0; n < 3000; ++n) {
    std::string s;
    const int len = static_cast<int>(rng() % 8);
    for (int k = 0; k < len; ++k) s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    EXPECT_EQ(ReadBack(s), s) << Written(s);
  }
}
