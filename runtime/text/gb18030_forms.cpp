/*
 * Converts narrow GBK text that may also hold GB18030 four-byte forms, or two-byte codes GBK
 * lacks, to UTF-16 and UTF-8. NarrowToU16 and NarrowToUtf8 share one walk, WalkForms, which hands
 * them, in text order, stretches for the ordinary GBK converters and single code points to encode
 * directly. Four-byte forms pass through Gb18030FormChar, which turns the bytes into a linear
 * number and finds the code point in the run table or, for the supplementary planes, by a fixed
 * offset. A form without a character adds nothing to the output.
 */
#include "runtime/text/gb18030_forms.h"

#include <algorithm>
#include <iterator>

#include <boost/locale/utf.hpp>

#include "runtime/text/gb18030_two_byte.h"
#include "runtime/text/zolv2g.h"

namespace zolv2g {
namespace {

namespace butf = boost::locale::utf;

// The forms of the BMP range in runs of consecutive code points: the linear
// number of a run's first form and its code point (tests/tools/gen_gb18030_ranges.py).
struct FormRun {
  // Runs must ascend by this number, as Gb18030FormChar finds them by binary search.
  uint32_t linear;
  uint32_t cp;
};
constexpr FormRun kBmpRuns[] = {
    {0, 0x0080},     {36, 0x00A5},    {38, 0x00A9},    {45, 0x00B2},    {50, 0x00B8},    {81, 0x00D8},
    {89, 0x00E2},    {95, 0x00EB},    {96, 0x00EE},    {100, 0x00F4},   {103, 0x00F8},   {104, 0x00FB},
    {105, 0x00FD},   {109, 0x0102},   {126, 0x0114},   {133, 0x011C},   {148, 0x012C},   {172, 0x0145},
    {175, 0x0149},   {179, 0x014E},   {208, 0x016C},   {306, 0x01CF},   {307, 0x01D1},   {308, 0x01D3},
    {309, 0x01D5},   {310, 0x01D7},   {311, 0x01D9},   {312, 0x01DB},   {313, 0x01DD},   {341, 0x01FA},
    {428, 0x0252},   {443, 0x0262},   {544, 0x02C8},   {545, 0x02CC},   {558, 0x02DA},   {741, 0x03A2},
    {742, 0x03AA},   {749, 0x03C2},   {750, 0x03CA},   {805, 0x0402},   {819, 0x0450},   {820, 0x0452},
    {7922, 0x2011},  {7924, 0x2017},  {7925, 0x201A},  {7927, 0x201E},  {7934, 0x2027},  {7943, 0x2031},
    {7944, 0x2034},  {7945, 0x2036},  {7950, 0x203C},  {8062, 0x20AD},  {8148, 0x2104},  {8149, 0x2106},
    {8152, 0x210A},  {8164, 0x2117},  {8174, 0x2122},  {8236, 0x216C},  {8240, 0x217A},  {8262, 0x2194},
    {8264, 0x219A},  {8374, 0x2209},  {8380, 0x2210},  {8381, 0x2212},  {8384, 0x2216},  {8388, 0x221B},
    {8390, 0x2221},  {8392, 0x2224},  {8393, 0x2226},  {8394, 0x222C},  {8396, 0x222F},  {8401, 0x2238},
    {8406, 0x223E},  {8416, 0x2249},  {8419, 0x224D},  {8424, 0x2253},  {8437, 0x2262},  {8439, 0x2268},
    {8445, 0x2270},  {8482, 0x2296},  {8485, 0x229A},  {8496, 0x22A6},  {8521, 0x22C0},  {8603, 0x2313},
    {8936, 0x246A},  {8946, 0x249C},  {9046, 0x254C},  {9050, 0x2574},  {9063, 0x2590},  {9066, 0x2596},
    {9076, 0x25A2},  {9092, 0x25B4},  {9100, 0x25BE},  {9108, 0x25C8},  {9111, 0x25CC},  {9113, 0x25D0},
    {9131, 0x25E6},  {9162, 0x2607},  {9164, 0x260A},  {9218, 0x2641},  {9219, 0x2643},  {11329, 0x2E82},
    {11331, 0x2E85}, {11334, 0x2E89}, {11336, 0x2E8D}, {11346, 0x2E98}, {11361, 0x2EA8}, {11363, 0x2EAB},
    {11366, 0x2EAF}, {11370, 0x2EB4}, {11372, 0x2EB8}, {11375, 0x2EBC}, {11389, 0x2ECB}, {11682, 0x2FFC},
    {11686, 0x3004}, {11687, 0x3018}, {11692, 0x301F}, {11694, 0x302A}, {11714, 0x303F}, {11716, 0x3094},
    {11723, 0x309F}, {11725, 0x30F7}, {11730, 0x30FF}, {11736, 0x312A}, {11982, 0x322A}, {11989, 0x3232},
    {12102, 0x32A4}, {12336, 0x3390}, {12348, 0x339F}, {12350, 0x33A2}, {12384, 0x33C5}, {12393, 0x33CF},
    {12395, 0x33D3}, {12397, 0x33D6}, {12510, 0x3448}, {12553, 0x3474}, {12851, 0x359F}, {12962, 0x360F},
    {12973, 0x361B}, {13738, 0x3919}, {13823, 0x396F}, {13919, 0x39D1}, {13933, 0x39E0}, {14080, 0x3A74},
    {14298, 0x3B4F}, {14585, 0x3C6F}, {14698, 0x3CE1}, {15583, 0x4057}, {15847, 0x4160}, {16318, 0x4338},
    {16434, 0x43AD}, {16438, 0x43B2}, {16481, 0x43DE}, {16729, 0x44D7}, {17102, 0x464D}, {17122, 0x4662},
    {17315, 0x4724}, {17320, 0x472A}, {17402, 0x477D}, {17418, 0x478E}, {17859, 0x4948}, {17909, 0x497B},
    {17911, 0x497E}, {17915, 0x4984}, {17916, 0x4987}, {17936, 0x499C}, {17939, 0x49A0}, {17961, 0x49B8},
    {18664, 0x4C78}, {18703, 0x4CA4}, {18814, 0x4D1A}, {18962, 0x4DAF}, {19043, 0x9FA6}, {33469, 0xE76C},
    {33470, 0xE7C8}, {33471, 0xE7E7}, {33484, 0xE815}, {33485, 0xE819}, {33490, 0xE81F}, {33497, 0xE827},
    {33501, 0xE82D}, {33505, 0xE833}, {33513, 0xE83C}, {33520, 0xE844}, {33536, 0xE856}, {33550, 0xE865},
    {37845, 0xF92D}, {37921, 0xF97A}, {37948, 0xF996}, {38029, 0xF9E8}, {38038, 0xF9F2}, {38064, 0xFA10},
    {38065, 0xFA12}, {38066, 0xFA15}, {38069, 0xFA19}, {38075, 0xFA22}, {38076, 0xFA25}, {38078, 0xFA2A},
    {39108, 0xFE32}, {39109, 0xFE45}, {39113, 0xFE53}, {39114, 0xFE58}, {39115, 0xFE67}, {39116, 0xFE6C},
    {39265, 0xFF5F}, {39394, 0xFFE6},
};
constexpr uint32_t kLastBmpForm = 39419;              // 84 31 A4 39, U+FFFF
constexpr uint32_t kFirstSupplementaryForm = 189000;  // 90 30 81 30, U+10000

bool IsFormLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsFormDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Walks narrow text a character at a time as the runtime's walkers do: gbk(from, to) for each
// stretch the GBK conversions convert, form(cp) for each four-byte form (cp 0 for one without a
// character or cut short) and for each two-byte code GBK lacks. A text without either is one
// stretch.
template <class Gbk, class Form>
void WalkForms(const char* s, size_t n, Gbk gbk, Form form) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  size_t from = 0, i = 0;
  while (i < n) {
    if (!IsFormLead(p[i]) || i + 1 == n) {
      // A lead byte at the very end stays in the current stretch and is left to the GBK converter.
      ++i;
      continue;
    }
    const unsigned char trail = p[i + 1];
    if (!IsFormDigit(trail)) {
      // The GBK converter would drop such a code's lead alone and read its trail as the start of
      // the next character.
      if (const uint32_t cp = Gb18030TwoByteChar(p[i], trail)) {
        if (from < i) gbk(from, i);
        form(cp);
        from = i += 2;
        continue;
      }
      // A two-byte code is stepped over whole, or its trail, which may be 0x81 or more, would be
      // taken for a lead. After any other second byte only the lead is passed and that byte is
      // looked at again.
      i += trail >= 0x40 && trail != 0x7F && trail != 0xFF ? 2 : 1;
      continue;
    }
    // The stretch before the form has to go out first to keep the text order.
    if (from < i) gbk(from, i);
    // A form cut short, by the end or by a wrong third or fourth byte, gives cp 0 and uses up only
    // the lead and the digit; the walk resumes at the third byte.
    const bool whole = i + 3 < n && IsFormLead(p[i + 2]) && IsFormDigit(p[i + 3]);
    form(whole ? Gb18030FormChar(p + i) : 0);
    i += whole ? 4 : 2;
    from = i;
  }
  if (from < n) gbk(from, n);
}

}  // namespace

uint32_t Gb18030FormChar(const unsigned char* p) {
  // The bytes count as digits of base 126, 10, 126 and 10: 84 31 A4 39 gives ((3 * 10 + 1) * 126 +
  // 35) * 10 + 9 = 39419. The caller must have checked the byte ranges, since a smaller byte would
  // wrap around.
  const uint32_t linear = (((p[0] - 0x81u) * 10 + (p[1] - 0x30u)) * 126 + (p[2] - 0x81u)) * 10 + (p[3] - 0x30u);
  if (linear <= kLastBmpForm) {
    // upper_bound finds the first run beyond linear, so the one before it holds the number; the
    // run at 0 ensures that there is one. For 37 that is {36, 0x00A5}, giving U+00A6.
    const FormRun* run = std::upper_bound(std::begin(kBmpRuns), std::end(kBmpRuns), linear,
                                          [](uint32_t v, const FormRun& r) { return v < r.linear; }) -
                         1;
    return run->cp + (linear - run->linear);
  }
  // The limit keeps results at or below U+10FFFF. Numbers between the two ranges, 39420 to 188999,
  // fall through to 0.
  if (linear >= kFirstSupplementaryForm && linear - kFirstSupplementaryForm <= 0xFFFFF)
    return 0x10000 + (linear - kFirstSupplementaryForm);
  return 0;
}

std::u16string NarrowToU16(const char* s, size_t n) {
  std::u16string out;
  WalkForms(
      s, n, [&](size_t from, size_t to) { out += GbkBytesToU16(s + from, to - from, "GBK"); },
      [&](uint32_t cp) {
        // A code point from U+10000 up becomes a surrogate pair.
        if (cp) butf::utf_traits<char16_t>::encode(cp, std::back_inserter(out));
      });
  return out;
}

std::string NarrowToUtf8(const std::string& s) {
  std::string out;
  WalkForms(
      s.data(), s.size(),
      [&](size_t from, size_t to) {
        // One stretch covering the whole text means that no form was met and out is still empty,
        // so assigning loses nothing and s is converted without copying a piece.
        if (from == 0 && to == s.size())
          out = ANSIToUTF8(s);
        else
          out += ANSIToUTF8(s.substr(from, to - from));
      },
      [&](uint32_t cp) {
        if (cp) butf::utf_traits<char>::encode(cp, std::back_inserter(out));
      });
  return out;
}

}  // namespace zolv2g
