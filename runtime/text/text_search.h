#pragma once
// Substring search, delimiter scans and the character-aware scans of narrow
// (GBK) and UTF-16 text. Character-aware ("Ansi") forms never report a match
// that starts inside a character; search and scans walk once, in linear time.
#include <cstdint>

#include "runtime/base/export.h"

// Search engine behind the exported forms. Lengths in elements; a negative
// length measures the text up to its terminator. caseless folds ASCII letters
// only. charAware: candidates start on character boundaries and a match whose
// last element is the lead of a multi-element character is rejected.
const char* StrStr(const char* text, int32_t textLen, const char* sub, int32_t subLen, bool caseless, bool charAware);
const char16_t* StrStr(const char16_t* text, int32_t textLen, const char16_t* sub, int32_t subLen, bool caseless,
                       bool charAware);

// First occurrence of ch that is no part of a multi-element character, or
// null; asked for the NUL it returns the terminator.
const char* AnsiStrScan(const char* text, char ch);
const char16_t* AnsiStrScan(const char16_t* text, char16_t ch);

// Case-sensitive search; ansi selects the character-aware form.
ZOL_API const char* Vq_StrStr(const char* text, int32_t textLen, const char* sub, int32_t subLen, bool ansi);
ZOL_API const char16_t* Vq_StrStrW(const char16_t* text, int32_t textLen, const char16_t* sub, int32_t subLen,
                                   bool ansi);
// Case-insensitive, character-aware search.
ZOL_API const char* Vq_TextText(const char* text, int32_t textLen, const char* sub, int32_t subLen);
ZOL_API const char16_t* Vq_TextTextW(const char16_t* text, int32_t textLen, const char16_t* sub, int32_t subLen);
ZOL_API bool Vq_AnsiContainsStr(const char* text, int32_t textLen, const char* sub, int32_t subLen);
ZOL_API bool Vq_AnsiContainsStrW(const char16_t* text, int32_t textLen, const char16_t* sub, int32_t subLen);
ZOL_API bool Vq_ContainsStr(const char* text, int32_t textLen, const char* sub, int32_t subLen);
ZOL_API bool Vq_ContainsStrW(const char16_t* text, int32_t textLen, const char16_t* sub, int32_t subLen);
ZOL_API bool Vq_AnsiContainsText(const char* text, int32_t textLen, const char* sub, int32_t subLen);
ZOL_API bool Vq_AnsiContainsTextW(const char16_t* text, int32_t textLen, const char16_t* sub, int32_t subLen);
ZOL_API bool Vq_ContainsText(const char* text, int32_t textLen, const char* sub, int32_t subLen);
ZOL_API bool Vq_ContainsTextW(const char16_t* text, int32_t textLen, const char16_t* sub, int32_t subLen);

// First occurrence of sub in text that starts on a character boundary, or null.
ZOL_API const char* Vq_AnsiStrPos(const char* text, const char* sub);
// Character index of that occurrence, or -1.
ZOL_API int32_t Vq_AnsiPos(const char* sub, const char* text);

// Whether the element at index occurs among the delimiters; false outside the
// text and for any part of a multi-element character.
ZOL_API bool Vq_IsDelimiter(const char* delimiters, const char* text, int32_t index);
ZOL_API bool Vq_IsDelimiterW(const char16_t* delimiters, const char16_t* text, int32_t index);
// Index of the last element among the delimiters that is no trail of a
// multi-element character; -1 when none.
ZOL_API int32_t Vq_LastDelimiter(const char* delimiters, const char* text);
ZOL_API int32_t Vq_LastDelimiterW(const char16_t* delimiters, const char16_t* text);
