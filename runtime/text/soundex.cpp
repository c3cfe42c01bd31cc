/*
 * Turns a word into a letter followed by digits for the sound classes of its consonants, so that
 * words that sound alike get equal codes. Code does this for both character widths; the
 * comparisons and the two packers call it first and then work on its result alone. The unpackers
 * reverse the packing arithmetic without needing the word. The exported functions choose the
 * width, and those that return text copy it into a new block through Dup.
 */
#include "runtime/text/soundex.h"

#include "runtime/text/mbchar.h"
#include "runtime/base/alloc.h"

namespace {

// Class of each character 'A'..'z'; upper and lower case alike, the six
// characters between 'Z' and 'a' are 0; H and W (-1) keep the running class.
const int32_t CSoundexTable[58] = {
    0, 1, 2, 3, 0, 1, 2, -1, 0, 2, 2, 4, 5, 5, 0, 1, 2, 6, 2, 3, 0, 1, -1, 2, 0, 2,  // A..Z
    0, 0, 0, 0, 0, 0,                                                                // [ \ ] ^ _ `
    0, 1, 2, 3, 0, 1, 2, -1, 0, 2, 2, 4, 5, 5, 0, 1, 2, 6, 2, 3, 0, 1, -1, 2, 0, 2,  // a..z
};

template <typename Char>
int Unit(Char c) {
  return static_cast<int>(c);  // narrow bytes as the signed char they are
}

template <typename Char>
bool InTable(Char c) {
  return Unit(c) >= 'A' && Unit(c) <= 'z';
}

template <typename Char>
std::basic_string<Char> Code(const Char* text, int32_t n) {
  using Str = std::basic_string<Char>;
  const int64_t len = text ? static_cast<int64_t>(StrLen(text)) : 0;
  // Null and empty texts share one code: n zeros for n from 1 to 1024, otherwise an empty string.
  if (len == 0) return n > 0 && n <= 1024 ? Str(static_cast<size_t>(n), Char('0')) : Str();
  // Limits the padding: a length more than 1024 above the text's own gives an empty code.
  if (len + 1024 < n) return Str();
  Str code(1, isletter(Unit(text[0])) && text[0] >= 'a' ? static_cast<Char>(text[0] - 32) : text[0]);
  // Starting from the first character's own class drops a follower of the same class: in "Pfister"
  // the f (1) after P (1) adds nothing, and the code is "P236".
  int32_t running = InTable(text[0]) ? CSoundexTable[Unit(text[0]) - 'A'] : 0;
  for (int64_t i = 1; i < len && (n <= 0 || static_cast<int64_t>(code.size()) < n); ++i) {
    if (!InTable(text[i])) {
      running = 0;
      continue;
    }
    const int32_t k = CSoundexTable[Unit(text[i]) - 'A'];
    // A class is written only when it differs from the running one. A vowel (0) resets that, so
    // "Tymczak" gives "T522" with the k coded again after the a; H (-1) does not, so in "Ashcraft"
    // s and c count once: "A261".
    if (k >= 1 && k != running) {
      code += static_cast<Char>('0' + k);
      running = k;
    } else if (k != -1) {
      running = k;
    }
  }
  if (n > 0 && static_cast<int64_t>(code.size()) < n) code.append(static_cast<size_t>(n) - code.size(), Char('0'));
  return code;
}

char* Dup(const std::string& s) { return ZOL_StrdupEx(s.data(), s.size()); }
char16_t* Dup(const std::u16string& s) { return ZOL_WStrdupEx(s.data(), s.size()); }

template <typename Char>
int32_t Compare(const Char* a, const Char* b, int32_t n) {
  const auto x = Code(a, n), y = Code(b, n);
  const size_t m = x.size() < y.size() ? x.size() : y.size();
  for (size_t i = 0; i < m; ++i) {
    // Byte order: narrow bytes unsigned, as memcmp has them.
    const int32_t p = sizeof(Char) == 1 ? static_cast<unsigned char>(x[i]) : static_cast<int32_t>(x[i]);
    const int32_t q = sizeof(Char) == 1 ? static_cast<unsigned char>(y[i]) : static_cast<int32_t>(y[i]);
    if (p != q) return p - q;
  }
  // Differs from 0 mainly for length <= 0, where the codes are not padded to one size.
  return static_cast<int32_t>(x.size()) - static_cast<int32_t>(y.size());
}

template <typename Char>
int32_t PackInt(const Char* text, int32_t length) {
  // Only the low byte counts: 260 packs as length 4, and 256 as 0, which is refused.
  const int32_t n = static_cast<uint8_t>(length);
  if (n < 1 || n > 8) return 0;
  const auto code = Code(text, n);
  if (code.empty()) return 0;
  // 64-bit arithmetic, then the 32-bit pattern: any first byte packs without
  // signed overflow.
  int64_t v = Unit(code[0]) - 'A';
  // The second character has base 26 and the later ones base 7, enough for classes 0 to 6. "A261"
  // runs 2, 20, 141, and with the length 141 * 9 + 4 = 1273.
  if (n >= 2) v = v * 26 + (code[1] - '0');
  for (int32_t i = 2; i < n; ++i) v = v * 7 + (code[static_cast<size_t>(i)] - '0');
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v * 9 + n)));
}

template <typename Char>
void AppendDecimal(std::basic_string<Char>& s, int64_t v) {
  if (v >= 10) s += static_cast<Char>('0' + v / 10);
  s += static_cast<Char>('0' + v % 10);
}

template <typename Char>
std::basic_string<Char> UnpackInt(int32_t x) {
  const int32_t n = x % 9;
  int64_t q = x / 9;
  std::basic_string<Char> s;
  if (n == 1) {
    s += static_cast<Char>('A' + q);
    return s;
  }
  std::basic_string<Char> digits;
  // Digits come off lowest first, hence the insertion at the front. For 1273 the length is 4 and q
  // is 141: 1, then 6, leaving 2 for "A2".
  for (int32_t i = 0; i < n - 2; ++i) {
    digits.insert(digits.begin(), static_cast<Char>('0' + q % 7));
    q /= 7;
  }
  s += static_cast<Char>('A' + q / 26);
  // A packed code has at most 6 here, but another integer can leave up to 25, written as two
  // digits.
  if (n >= 2) AppendDecimal(s, q % 26);
  return s + digits;
}

template <typename Char>
uint16_t PackWord(const Char* text) {
  // With length 4 the code has exactly four characters, "0000" for an empty text, so the fixed
  // indexes below exist.
  const auto c = Code(text, 4);
  const int32_t v = ((Unit(c[0]) - 'A') * 26 + (c[1] - '0')) * 49 + (c[2] - '0') * 7 + (c[3] - '0');
  return static_cast<uint16_t>(static_cast<uint32_t>(v));
}

template <typename Char>
std::basic_string<Char> UnpackWord(uint16_t w) {
  // 1274 is 26 * 49, the weight of the letter. For "A261" the word is 2 * 49 + 6 * 7 + 1 = 141,
  // which divides back into 0, 2, 6 and 1.
  std::basic_string<Char> s(1, static_cast<Char>('A' + w / 1274));
  AppendDecimal(s, (w / 49) % 26);
  s += static_cast<Char>('0' + (w / 7) % 7);
  s += static_cast<Char>('0' + w % 7);
  return s;
}

}  // namespace

std::string Soundex(const char* text, int32_t length) { return Code(text, length); }
std::u16string Soundex(const char16_t* text, int32_t length) { return Code(text, length); }

char* Vq_Soundex(const char* text, int32_t length) { return Dup(Code(text, length)); }
char16_t* Vq_SoundexW(const char16_t* text, int32_t length) { return Dup(Code(text, length)); }
// Two null or empty texts have the same code and so count as similar.
bool Vq_SoundexSimilar(const char* a, const char* b, int32_t length) { return Code(a, length) == Code(b, length); }
bool Vq_SoundexSimilarW(const char16_t* a, const char16_t* b, int32_t length) {
  return Code(a, length) == Code(b, length);
}
bool Vq_SoundexProc(const char* a, const char* b) { return Vq_SoundexSimilar(a, b, 4); }
bool Vq_SoundexProcW(const char16_t* a, const char16_t* b) { return Vq_SoundexSimilarW(a, b, 4); }
bool Vq_AnsiResemblesText(const char* a, const char* b) { return Vq_SoundexSimilar(a, b, 4); }
bool Vq_AnsiResemblesTextW(const char16_t* a, const char16_t* b) { return Vq_SoundexSimilarW(a, b, 4); }
int32_t Vq_SoundexCompare(const char* a, const char* b, int32_t length) { return Compare(a, b, length); }
int32_t Vq_SoundexCompareW(const char16_t* a, const char16_t* b, int32_t length) { return Compare(a, b, length); }
int32_t Vq_SoundexInt(const char* text, int32_t length) { return PackInt(text, length); }
int32_t Vq_SoundexIntW(const char16_t* text, int32_t length) { return PackInt(text, length); }
char* Vq_DecodeSoundexInt(int32_t value) { return Dup(UnpackInt<char>(value)); }
char16_t* Vq_DecodeSoundexIntW(int32_t value) { return Dup(UnpackInt<char16_t>(value)); }
uint16_t Vq_SoundexWord(const char* text) { return PackWord(text); }
uint16_t Vq_SoundexWordW(const char16_t* text) { return PackWord(text); }
char* Vq_DecodeSoundexWord(uint16_t value) { return Dup(UnpackWord<char>(value)); }
char16_t* Vq_DecodeSoundexWordW(uint16_t value) { return Dup(UnpackWord<char16_t>(value)); }
