#pragma once
// What one character is in narrow GBK/GB18030 text and in UTF-16 text, how an
// element (byte or 16-bit unit) is classified, and how positions and lengths
// convert between elements and characters. Positions are 0-based element
// indices in signed 32 bits; -1 is "not found" or "invalid".
//
// A narrow character is measured by its bytes alone, never by the process
// locale: 2 bytes when the GB18030 two-byte test holds (a lead byte 0x81..0xFE
// followed by 0x40..0xFE except 0x7F, or by a digit: a four-byte form walks as
// two two-byte steps), else 1. Under a UTF-8 locale GBK pairs can look like
// UTF-8 and the locale would swallow a trail '\'. With SysLocale.FarEast clear
// the narrow walkers treat every byte as one character.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/base/export.h"
#include "runtime/text/format_settings.h"
#include "runtime/text/gb18030.h"

// Byte type: 0 single (also when the question does not apply), 1 lead, 2 trail.
enum { mbSingleByte = 0, mbLeadByte = 1, mbTrailByte = 2 };

inline bool MultibyteSwitch() { return SysLocale.FarEast; }

// Byte length of the character at p (1 at the NUL).
inline int StrCharLength(const char* p) {
  const unsigned char c = static_cast<unsigned char>(p[0]);
  if (c < 0x81 || c == 0xFF) return 1;
  return ZOL_IsGB18030Char(c, static_cast<unsigned char>(p[1])) ? 2 : 1;
}

// The same inside a text of `length` bytes: no byte at or beyond it is read.
inline int StrCharLengthIn(const char* text, int64_t length, int64_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x81 || c == 0xFF || i + 1 >= length) return 1;
  return ZOL_IsGB18030Char(c, static_cast<unsigned char>(text[i + 1])) ? 2 : 1;
}

// Units of the UTF-16 character at i of a text of `length` units.
inline int U16CharLengthIn(const char16_t* text, int64_t length, int64_t i) {
  return text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF ? 2
                                                                                                                    : 1;
}

size_t StrLen(const char* s);
size_t StrLen(const char16_t* s);
inline bool IsLeadChar(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
inline bool IsLeadChar(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }  // any surrogate
inline bool isletter(int c) { return (c & ~0x20) >= 'A' && (c & ~0x20) <= 'Z'; }

// Byte type of the element at index, found by walking from the start; 0 for a
// null text, the NUL or an index outside the text. No multibyte switch.
int ByteTypeTest(const char* text, int index);
int ByteTypeTest(const char16_t* text, int index);
// As ByteTypeTest, and 0 unless the multibyte switch is on (narrow); the wide
// form classifies by surrogate range and gives 0 outside 0..length-1.
int StrByteType(const char* text, int index);
int StrByteType(const char16_t* text, int index);
// index + the length of the character there; no range check.
int NextCharIndex(const char* text, int index);
int NextCharIndex(const char16_t* text, int index);
// Narrow: steps StrCharLength bytes (one past the NUL at the NUL); wide: stays
// at the terminating zero, steps two units over a surrogate pair, else one.
const char* StrNextChar(const char* p);
const char16_t* StrNextChar(const char16_t* p);
// First occurrence of the unit, or null.
const char16_t* stringchr(const char16_t* text, char16_t unit);

// Byte type of element i of a narrow text of `length` bytes (walked from the
// start), honouring the multibyte switch; 0 outside the text.
int ByteTypeIn(const char* text, int64_t length, int64_t i);

// Turns the ASCII letters that are characters of their own to upper (or
// lower) case, walking by StrCharLengthIn: a byte that belongs to a two-byte
// unit after a lead byte is never changed, so two characters never become one
// text. A lead byte with no such byte after it stands alone; every ASCII
// letter is a valid trail byte, so a letter right after a lead byte is always
// part of its character. No multibyte switch: names compare alike everywhere.
void FoldAsciiLetters(std::string& text, bool upper);

ZOL_API int32_t Vq_StrCharLength(const char* p);
// 1 outside 0..length-1, else the length of the character at index.
ZOL_API int32_t Vq_CharLength(const char* text, int32_t length, int32_t index);
ZOL_API int32_t Vq_CharLengthW(const char16_t* text, int32_t length, int32_t index);
// index + 1 outside 0..length-1, else index + the character's length.
ZOL_API int32_t ZOL_NextCharIndex(const char* text, int32_t length, int32_t index);
ZOL_API int32_t ZOL_NextCharIndexW(const char16_t* text, int32_t length, int32_t index);
// 0 for a null text or an index outside 0..strlen-1; else the byte type.
ZOL_API int32_t Vq_ByteType(const char* text, int32_t index);
ZOL_API int32_t Vq_ByteTypeW(const char16_t* text, int32_t index);
// Characters that start before the element index (an index inside a
// character gives that character's index); -1 for an index outside 0..length.
ZOL_API int32_t Vq_ElementToCharIndex(const char* text, int32_t length, int32_t index);
ZOL_API int32_t Vq_ElementToCharIndexW(const char16_t* text, int32_t length, int32_t index);
// Element position after charIndex characters; -1 when the text ends first or
// charIndex lies outside 0..length.
ZOL_API int32_t Vq_CharToElementIndex(const char* text, int32_t length, int32_t charIndex);
ZOL_API int32_t Vq_CharToElementIndexW(const char16_t* text, int32_t length, int32_t charIndex);
// Elements taken by the first count characters, capped at the length. The
// wide form gives min(length, count) without looking at surrogates.
ZOL_API int32_t Vq_CharToElementLen(const char* text, int32_t length, int32_t count);
ZOL_API int32_t Vq_CharToElementLenW(const char16_t* text, int32_t length, int32_t count);
// Characters that begin within the first min(length, count) elements.
ZOL_API int32_t Vq_ElementToCharLen(const char* text, int32_t length, int32_t count);
ZOL_API int32_t Vq_ElementToCharLenW(const char16_t* text, int32_t length, int32_t count);
