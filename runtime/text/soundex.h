#pragma once
// Phonetic codes of words for sounds-like matching: the code text, two words
// compared by their codes, and two packings of a code into an integer with
// their decoders. The W forms take and return UTF-16 text and behave the same.
// Case is folded for ASCII letters only. Codes are new blocks (ZOL_Free).
#include <cstdint>
#include <string>

#include "runtime/base/export.h"

// The first character upper-cased, then class digits '1'..'6', padded with
// '0' to `length` characters (length <= 0: every digit, no padding).
std::string Soundex(const char* text, int32_t length);
std::u16string Soundex(const char16_t* text, int32_t length);

ZOL_API char* Vq_Soundex(const char* text, int32_t length);
ZOL_API char16_t* Vq_SoundexW(const char16_t* text, int32_t length);
ZOL_API bool Vq_SoundexSimilar(const char* a, const char* b, int32_t length);
ZOL_API bool Vq_SoundexSimilarW(const char16_t* a, const char16_t* b, int32_t length);
// Vq_SoundexSimilar with length 4.
ZOL_API bool Vq_SoundexProc(const char* a, const char* b);
ZOL_API bool Vq_SoundexProcW(const char16_t* a, const char16_t* b);
ZOL_API bool Vq_AnsiResemblesText(const char* a, const char* b);
ZOL_API bool Vq_AnsiResemblesTextW(const char16_t* a, const char16_t* b);
// Byte order of the common prefix of the two codes, then their length difference.
ZOL_API int32_t Vq_SoundexCompare(const char* a, const char* b, int32_t length);
ZOL_API int32_t Vq_SoundexCompareW(const char16_t* a, const char16_t* b, int32_t length);
// The code of length 1..8 packed as ((first - 'A') * 26 + d1) * 7 ... * 9 + length
// (wrapped to 32 bits); 0 for other lengths (taken as an unsigned byte).
ZOL_API int32_t Vq_SoundexInt(const char* text, int32_t length);
ZOL_API int32_t Vq_SoundexIntW(const char16_t* text, int32_t length);
ZOL_API char* Vq_DecodeSoundexInt(int32_t value);
ZOL_API char16_t* Vq_DecodeSoundexIntW(int32_t value);
// The length-4 code packed into 16 bits.
ZOL_API uint16_t Vq_SoundexWord(const char* text);
ZOL_API uint16_t Vq_SoundexWordW(const char16_t* text);
ZOL_API char* Vq_DecodeSoundexWord(uint16_t value);
ZOL_API char16_t* Vq_DecodeSoundexWordW(uint16_t value);
