/*
 * Classifies and measures characters by walking a text from its first element, because a GBK trail
 * byte can have the same value as an ASCII letter or a lead byte and cannot be told apart on its
 * own. Static helpers hold the walks; the exported functions check null texts and ranges, then
 * call them or run a similar loop. When the multibyte switch is off, most narrow functions skip
 * the walk and count bytes as characters. UTF-16 functions ignore that switch. Each position query
 * costs time proportional to the index.
 */
#include "runtime/text/mbchar.h"

#include <cstring>

#include "runtime/text/zolv2g.h"

namespace {

// Walks the narrow text from its start to element i; the NUL ends the walk.
int NarrowTypeAt(const char* text, int64_t length, int64_t i) {
  // pos stays on a character start, so the first character ending beyond i contains it. For bytes
  // 81 40 41 and i = 1, the first step has n = 2, and 1 is not its start, so the result is trail.
  int64_t pos = 0;
  while (pos < length) {
    const int n = StrCharLengthIn(text, length, pos);
    if (pos + n > i) return n == 1 ? mbSingleByte : (pos == i ? mbLeadByte : mbTrailByte);
    pos += n;
  }
  return mbSingleByte;
}

// Judges the unit by its range alone, so an unpaired surrogate is still reported as lead or trail.
int WideType(char16_t u) {
  if (u >= 0xD800 && u <= 0xDBFF) return mbLeadByte;
  if (u >= 0xDC00 && u <= 0xDFFF) return mbTrailByte;
  return mbSingleByte;
}

// index + 1 with 32-bit wrap-around instead of overflow.
int32_t Plus(int32_t index, int32_t n) {
  return static_cast<int32_t>(static_cast<uint32_t>(index) + static_cast<uint32_t>(n));
}

// The specialisations pick the measuring function, so the two conversion templates below serve
// both encodings with one loop.
template <typename Char>
int CharLenIn(const Char* text, int64_t length, int64_t i);
template <>
int CharLenIn<char>(const char* text, int64_t length, int64_t i) {
  return StrCharLengthIn(text, length, i);
}
template <>
int CharLenIn<char16_t>(const char16_t* text, int64_t length, int64_t i) {
  return U16CharLengthIn(text, length, i);
}

// For bytes 81 40 41 81 40, index 3 gives 2 characters; index 4 lies inside the third character
// and gives 2 as well.
template <typename Char>
int32_t ElementToCharIndexT(const Char* text, int32_t length, int32_t index) {
  if (index < 0 || index > length) return -1;
  if (index == 0) return 0;
  int32_t pos = 0, count = 0;
  while (pos < index) {
    const int n = CharLenIn(text, length, pos);
    if (pos + n > index) break;  // the index lies inside this character
    pos += n;
    ++count;
  }
  return count;
}

// charIndex may be within length and still exceed the number of characters: two pairs in 4 bytes
// with charIndex 3 reach the end at count 2 and give -1.
template <typename Char>
int32_t CharToElementIndexT(const Char* text, int32_t length, int32_t charIndex) {
  if (charIndex < 0 || charIndex > length) return -1;
  if (charIndex == 0) return 0;
  if (length < 1) return -1;
  int32_t pos = 0, count = 0;
  while (pos < length) {
    pos += CharLenIn(text, length, pos);
    if (++count == charIndex) return pos;
  }
  return -1;
}

}  // namespace

size_t StrLen(const char* s) { return s ? std::strlen(s) : 0; }
size_t StrLen(const char16_t* s) {
  size_t n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

int ByteTypeTest(const char* text, int index) {
  if (!text || index < 0) return mbSingleByte;
  // Walk to the index, stopping at the NUL.
  int64_t pos = 0;
  // Reading one byte past a lead byte is at worst reading the NUL, which is no valid trail, so a
  // step cannot jump over the terminator.
  while (text[pos]) {
    const int n = StrCharLength(text + pos);
    if (pos + n > index) return n == 1 ? mbSingleByte : (pos == index ? mbLeadByte : mbTrailByte);
    pos += n;
  }
  return mbSingleByte;
}

int ByteTypeTest(const char16_t* text, int index) {
  if (!text || index < 0 || static_cast<size_t>(index) >= StrLen(text)) return mbSingleByte;
  return WideType(text[index]);
}

int StrByteType(const char* text, int index) {
  // The switch is tested only here; ByteTypeTest itself walks pairs regardless of it.
  if (!MultibyteSwitch() || !text || index < 0) return mbSingleByte;
  return ByteTypeTest(text, index);
}

int StrByteType(const char16_t* text, int index) { return ByteTypeTest(text, index); }

int NextCharIndex(const char* text, int index) { return Plus(index, StrCharLength(text + index)); }

int NextCharIndex(const char16_t* text, int index) {
  const char16_t* p = text + index;
  // p[1] is read only after a high surrogate, so at the terminator nothing beyond it is touched.
  bool pair = p[0] >= 0xD800 && p[0] <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF;
  return Plus(index, pair ? 2 : 1);
}

const char* StrNextChar(const char* p) { return p + StrCharLength(p); }

const char16_t* StrNextChar(const char16_t* p) {
  if (*p == 0) return p;
  if (p[0] >= 0xD800 && p[0] <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) return p + 2;
  return p + 1;
}

const char16_t* stringchr(const char16_t* text, char16_t unit) { return zolv2g::u16chr(text, unit); }

void FoldAsciiLetters(std::string& text, bool upper) {
  const char from = upper ? 'a' : 'A', to = upper ? 'A' : 'a';
  const int64_t n = static_cast<int64_t>(text.size());
  // The step is measured after the possible change, which is harmless because a changed letter is
  // ASCII before and after, with length 1. Lowering bytes 81 41 41 changes only the last one,
  // since the first 41 is skipped as a trail.
  for (int64_t i = 0; i < n; i += StrCharLengthIn(text.data(), n, i))
    if (text[i] >= from && text[i] <= from + 25) text[i] = static_cast<char>(text[i] - from + to);
}

int ByteTypeIn(const char* text, int64_t length, int64_t i) {
  if (!MultibyteSwitch() || !text || i < 0 || i >= length) return mbSingleByte;
  return NarrowTypeAt(text, length, i);
}

int32_t Vq_StrCharLength(const char* p) { return p ? StrCharLength(p) : 1; }

int32_t Vq_CharLength(const char* text, int32_t length, int32_t index) {
  // Returning 1 outside the text makes ZOL_NextCharIndex advance even from a bad index.
  if (!text || index < 0 || index >= length) return 1;
  return StrCharLengthIn(text, length, index);
}

int32_t Vq_CharLengthW(const char16_t* text, int32_t length, int32_t index) {
  if (!text || index < 0 || index >= length) return 1;
  return U16CharLengthIn(text, length, index);
}

int32_t ZOL_NextCharIndex(const char* text, int32_t length, int32_t index) {
  return Plus(index, Vq_CharLength(text, length, index));
}

int32_t ZOL_NextCharIndexW(const char16_t* text, int32_t length, int32_t index) {
  return Plus(index, Vq_CharLengthW(text, length, index));
}

int32_t Vq_ByteType(const char* text, int32_t index) {
  if (!text || index < 0) return mbSingleByte;
  const size_t len = std::strlen(text);
  if (static_cast<size_t>(index) >= len || !MultibyteSwitch()) return mbSingleByte;
  return NarrowTypeAt(text, static_cast<int64_t>(len), index);
}

int32_t Vq_ByteTypeW(const char16_t* text, int32_t index) { return ByteTypeTest(text, index); }

int32_t Vq_ElementToCharIndex(const char* text, int32_t length, int32_t index) {
  // The range is checked before the shortcuts, so a bad index gives -1 even with a null text or
  // the switch off.
  if (index < 0 || index > length) return -1;
  if (!MultibyteSwitch() || index == 0 || !text) return index;
  return ElementToCharIndexT(text, length, index);
}

int32_t Vq_ElementToCharIndexW(const char16_t* text, int32_t length, int32_t index) {
  if (!text) return index < 0 || index > length ? -1 : index;
  return ElementToCharIndexT(text, length, index);
}

int32_t Vq_CharToElementIndex(const char* text, int32_t length, int32_t charIndex) {
  if (charIndex < 0 || charIndex > length) return -1;
  if (charIndex == 0) return 0;
  if (length < 1) return -1;
  if (!MultibyteSwitch() || !text) return charIndex;
  return CharToElementIndexT(text, length, charIndex);
}

int32_t Vq_CharToElementIndexW(const char16_t* text, int32_t length, int32_t charIndex) {
  if (!text) return charIndex < 0 || charIndex > length || (charIndex > 0 && length < 1) ? -1 : charIndex;
  return CharToElementIndexT(text, length, charIndex);
}

int32_t Vq_CharToElementLen(const char* text, int32_t length, int32_t count) {
  if (count < 1) return 0;
  // No character is shorter than one byte, so length bytes hold at most length characters and the
  // clamp loses nothing.
  if (count > length) {
    count = length;
    if (length == 0) return 0;
  }
  if (!MultibyteSwitch()) return count;
  // A negative length is handed back unchanged, as the clamp above already does when the switch is
  // off.
  if (length < 0) return length;
  if (!text) return count;
  int32_t pos = 0, n = 0;
  while (n < count && pos < length) {
    pos += StrCharLengthIn(text, length, pos);
    ++n;
  }
  return pos < length ? pos : length;
}

int32_t Vq_CharToElementLenW(const char16_t*, int32_t length, int32_t count) {
  if (count < 1) return 0;
  return length < count ? length : count;
}

int32_t Vq_ElementToCharLen(const char* text, int32_t length, int32_t count) {
  const int32_t n = length < count ? length : count;
  if (n <= 0) return 0;
  if (!MultibyteSwitch() || !text) return n;
  // A character starting at n - 1 takes its trail from within the text.
  int32_t pos = 0, chars = 0;
  // A character cut by the limit still counts: bytes 41 81 40 with count 2 give 2, whereas
  // Vq_ElementToCharIndex gives 1 for index 2.
  while (pos < n) {
    pos += StrCharLengthIn(text, length, pos);
    ++chars;
  }
  return chars;
}

// A surrogate pair counts as one character here, while Vq_CharToElementLenW counts units, so the
// two are not inverses on text with pairs.
int32_t Vq_ElementToCharLenW(const char16_t* text, int32_t length, int32_t count) {
  const int32_t n = length < count ? length : count;
  if (n <= 0) return 0;
  if (!text) return n;
  int32_t pos = 0, chars = 0;
  while (pos < n) {
    pos += U16CharLengthIn(text, length, pos);
    ++chars;
  }
  return chars;
}
