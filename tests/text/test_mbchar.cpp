// Character model: element/character conversions against Python's own
// character boundaries (gbk and utf-16-le codecs, fixture from
// tests/tools/gen_gbk_text_vectors.py), run under LC_CTYPE C and C.UTF-8 (where
// GBK pairs that look like UTF-8 once swallowed a trail '\'), and the
// documented edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/text/format_settings.h"
#include "runtime/text/mbchar.h"
#include "support/bytes.h"
#include "support/test_data.h"

namespace {

using zoltest::HexField;
using zoltest::HexUnits;

std::vector<int> Starts(const std::string& list) {
  std::vector<int> v;
  if (list == "-") return v;
  std::stringstream ss(list);
  std::string x;
  while (std::getline(ss, x, ',')) v.push_back(std::stoi(x));
  return v;
}

struct Walk {
  bool wide;
  std::string text;
  std::u16string units;
  std::vector<int> starts;
};

std::vector<Walk> LoadWalks() {
  std::ifstream in(zoltest::DataPath("gbk_text_vectors.txt"));
  std::vector<Walk> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string tag, a, b;
    ss >> tag >> a >> b;
    if (tag == "WALK") out.push_back({false, HexField(a), {}, Starts(b)});
    if (tag == "WALKW") out.push_back({true, {}, HexUnits(a), Starts(b)});
  }
  return out;
}

// Every conversion at every index, from the boundaries Python reports.
template <typename Char>
void CheckWalk(const Char* t, int len, const std::vector<int>& starts) {
  const int chars = static_cast<int>(starts.size());
  auto charAt = [&](int i) {  // index of the character holding element i
    int c = 0;
    while (c + 1 < chars && starts[c + 1] <= i) ++c;
    return c;
  };
  auto startsBefore = [&](int n) {
    int c = 0;
    for (int s : starts) c += s < n;
    return c;
  };
  for (int i = 0; i <= len; ++i) {
    SCOPED_TRACE(i);
    const int want = i == len ? chars : charAt(i);
    if constexpr (sizeof(Char) == 1) {
      EXPECT_EQ(want, Vq_ElementToCharIndex(t, len, i));
      EXPECT_EQ(startsBefore(i), Vq_ElementToCharLen(t, len, i));
    } else {
      EXPECT_EQ(want, Vq_ElementToCharIndexW(t, len, i));
      EXPECT_EQ(startsBefore(i), Vq_ElementToCharLenW(t, len, i));
    }
    if (i < len) {
      const bool isStart = std::find(starts.begin(), starts.end(), i) != starts.end();
      const int c = charAt(i);
      const int clen = (c + 1 < chars ? starts[c + 1] : len) - starts[c];
      const int type = clen == 1 ? 0 : isStart ? 1 : 2;
      if constexpr (sizeof(Char) == 1) {
        EXPECT_EQ(type, Vq_ByteType(t, i));
        if (isStart) {
          EXPECT_EQ(clen, Vq_CharLength(t, len, i));
          EXPECT_EQ(i + clen, ZOL_NextCharIndex(t, len, i));
        }
      } else {
        // Surrogates are typed by range; paired ones agree with Python.
        if (clen == 2) {
          EXPECT_EQ(type, Vq_ByteTypeW(t, i));
        }
        if (isStart) {
          EXPECT_EQ(clen, Vq_CharLengthW(t, len, i));
          EXPECT_EQ(i + clen, ZOL_NextCharIndexW(t, len, i));
        }
      }
    }
  }
  for (int c = 0; c <= chars + 1; ++c) {
    SCOPED_TRACE(c);
    const int want = c == 0 ? 0 : c < chars ? starts[c] : c == chars ? len : -1;
    const int wantLen = c < chars ? starts[c] : len;
    if constexpr (sizeof(Char) == 1) {
      if (len > 0 || c == 0) {
        EXPECT_EQ(c > len ? -1 : want, Vq_CharToElementIndex(t, len, c));
      }
      EXPECT_EQ(c > len ? len : wantLen, Vq_CharToElementLen(t, len, c));
    } else {
      if (len > 0 || c == 0) {
        EXPECT_EQ(c > len ? -1 : want, Vq_CharToElementIndexW(t, len, c));
      }
    }
  }
}

void CheckAllWalks() {
  const auto walks = LoadWalks();
  ASSERT_FALSE(walks.empty()) << "fixture missing";
  for (const Walk& w : walks) {
    if (w.wide) {
      SCOPED_TRACE(w.units.size());
      CheckWalk(w.units.c_str(), static_cast<int>(w.units.size()), w.starts);
    } else {
      SCOPED_TRACE(w.text);
      CheckWalk(w.text.c_str(), static_cast<int>(w.text.size()), w.starts);
    }
  }
}

TEST(MbChar, WalksMatchPythonUnderCLocale) {
  const std::string old = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C"));
  CheckAllWalks();
  std::setlocale(LC_CTYPE, old.c_str());
}

TEST(MbChar, WalksMatchPythonUnderUtf8Locale) {
  const std::string old = std::setlocale(LC_CTYPE, nullptr);
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  // E4 B8 81 is UTF-8 for one character, but GBK reads E4 B8 and 81 5C.
  const char t[] = "\xE4\xB8\x81\x5C";
  EXPECT_EQ(2, Vq_StrCharLength(t));
  EXPECT_EQ(2, Vq_ByteType(t, 3));
  EXPECT_EQ(1, Vq_ElementToCharIndex(t, 4, 3));
  CheckAllWalks();
  std::setlocale(LC_CTYPE, old.c_str());
}

TEST(MbChar, EdgeCases) {
  const char t[] = "a\x81\x5C";  // 'a' then the fixture character 81 5C
  EXPECT_EQ(1, Vq_CharLength(t, 3, 3));
  EXPECT_EQ(1, Vq_CharLength(t, 3, -1));
  EXPECT_EQ(4, ZOL_NextCharIndex(t, 3, 3));
  EXPECT_EQ(0, ZOL_NextCharIndex(t, 3, -1));
  EXPECT_EQ(3, ZOL_NextCharIndex(t, 3, 1));
  EXPECT_EQ(1, Vq_ElementToCharIndex(t, 3, 2));  // the trail's character
  EXPECT_EQ(-1, Vq_ElementToCharIndex(t, 3, 4));
  EXPECT_EQ(-1, Vq_ElementToCharIndex(t, 3, -1));
  EXPECT_EQ(2, Vq_ByteType(t, 2));
  EXPECT_EQ(1, Vq_ByteType(t, 1));
  EXPECT_EQ(0, Vq_ByteType(t, 3));
  EXPECT_EQ(0, Vq_ByteType(nullptr, 0));
  EXPECT_EQ(2, Vq_ElementToCharLen(t, 3, 2));     // the character at n - 1 counts
  EXPECT_EQ(-1, Vq_CharToElementIndex(t, 3, 3));  // the text ends first
  EXPECT_EQ(-1, Vq_CharToElementIndex(t, 0, 1));
  EXPECT_EQ(0, Vq_CharToElementLen(t, 3, 0));
  EXPECT_EQ(-4, Vq_CharToElementLen(t, -4, 2));  // a negative length comes back

  // A lead byte cut off by the length is one byte: nothing beyond is read.
  EXPECT_EQ(1, Vq_CharLength(t, 2, 1));
  EXPECT_EQ(2, Vq_CharToElementLen(t, 2, 5));
  // GB18030 four-byte forms walk as two two-byte steps.
  const char four[] = "\x81\x30\x81\x30";
  EXPECT_EQ(2, Vq_StrCharLength(four));
  EXPECT_EQ(2, Vq_ElementToCharLen(four, 4, 4));
  EXPECT_EQ(1, Vq_StrCharLength("\xFF\x40"));
  EXPECT_EQ(1, Vq_StrCharLength("\x81\x7F"));

  const char16_t hi[] = {0xD800, u'a', 0xDC00, 0xD801, 0xDC01, 0};
  EXPECT_EQ(1, Vq_ByteTypeW(hi, 0));  // lone high surrogate
  EXPECT_EQ(2, Vq_ByteTypeW(hi, 2));  // lone low surrogate
  EXPECT_EQ(0, Vq_ByteTypeW(hi, 1));
  EXPECT_EQ(0, Vq_ByteTypeW(hi, 5));
  EXPECT_EQ(1, Vq_CharLengthW(hi, 5, 0));
  EXPECT_EQ(2, Vq_CharLengthW(hi, 5, 3));
  EXPECT_EQ(1, Vq_CharLengthW(hi, 4, 3));  // the pair is cut by the length
  EXPECT_EQ(4, Vq_ElementToCharLenW(hi, 5, 5));
  EXPECT_EQ(3, Vq_CharToElementLenW(hi, 5, 3));  // units, surrogates not looked at
  EXPECT_EQ(5, Vq_CharToElementIndexW(hi, 5, 4));

  // StrNextChar: narrow steps past the NUL, wide stays on it.
  const char* z = t + 3;
  EXPECT_EQ(z + 1, StrNextChar(z));
  EXPECT_EQ(t + 3, StrNextChar(t + 1));
  EXPECT_EQ(hi + 5, StrNextChar(hi + 5));
  EXPECT_EQ(hi + 5, StrNextChar(hi + 3));
  EXPECT_EQ(hi + 1, StrNextChar(hi));
  EXPECT_EQ(hi + 2, stringchr(hi, 0xDC00));
  EXPECT_EQ(nullptr, stringchr(hi, u'z'));
  EXPECT_EQ(2, ByteTypeTest(t, 2));
  EXPECT_EQ(0, ByteTypeTest(t, 3));
  EXPECT_EQ(3, NextCharIndex(t, 1));
  EXPECT_EQ(5, NextCharIndex(hi, 3));
  EXPECT_TRUE(IsLeadChar(static_cast<unsigned char>(0x81)));
  EXPECT_FALSE(IsLeadChar(static_cast<unsigned char>(0xFF)));
  EXPECT_TRUE(IsLeadChar(static_cast<char16_t>(0xDC00)));
  EXPECT_TRUE(isletter('q'));
  EXPECT_FALSE(isletter('['));
}

TEST(MbChar, SwitchOffMakesEveryByteACharacter) {
  const char t[] = "a\x81\x5C\xB0\xA1";
  SysLocale.FarEast = false;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(0, Vq_ByteType(t, i));
    EXPECT_EQ(i, Vq_ElementToCharIndex(t, 5, i));
    EXPECT_EQ(i, Vq_CharToElementIndex(t, 5, i));
    EXPECT_EQ(i, Vq_ElementToCharLen(t, 5, i));
    EXPECT_EQ(i, Vq_CharToElementLen(t, 5, i));
    EXPECT_EQ(0, StrByteType(t, i));
  }
  EXPECT_EQ(5, Vq_CharToElementLen(t, 5, 9));  // cut to the length
  SysLocale.FarEast = true;
  EXPECT_EQ(2, StrByteType(t, 2));
}

}  // namespace
