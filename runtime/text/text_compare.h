#pragma once
// Comparison of narrow (GBK) and UTF-16 texts given as pointer and length in
// elements: exact, ASCII case-insensitive, by code-page collation, and the
// prefix and suffix tests. Results are negative, 0 or positive.
#include <cstdint>

#include "runtime/base/export.h"

// memcmp over the common length, then aLen - bLen.
ZOL_API int32_t Vq_strcmp(const char* a, int32_t aLen, const char* b, int32_t bLen);
// memcmp over 2 * the common length (memory byte order), then aLen - bLen.
ZOL_API int32_t Vq_wcscmp(const char16_t* a, int32_t aLen, const char16_t* b, int32_t bLen);
// 0 when equal; two ASCII letters compare by their upper-case forms; else c1 - c2.
ZOL_API int32_t Vq_charcmp(int32_t c1, int32_t c2);
// Vq_charcmp element by element (narrow bytes as signed 8-bit values, so
// 0x80..0xFF order below ASCII), then aLen - bLen.
ZOL_API int32_t Vq_textcmp(const char* a, int32_t aLen, const char* b, int32_t bLen);
ZOL_API int32_t Vq_wtextcmp(const char16_t* a, int32_t aLen, const char16_t* b, int32_t bLen);
ZOL_API bool Vq_sametext(const char* a, int32_t aLen, const char* b, int32_t bLen);
ZOL_API bool Vq_wsametext(const char16_t* a, int32_t aLen, const char16_t* b, int32_t bLen);

// Collating compare for a code page. The code pages' charset names are no
// locale names the C library can make, so the comparison is byte-wise:
// strcasecmp / strcmp for two NUL-terminated texts (both lengths negative),
// else over the common length (a negative length is measured), then aLen - bLen.
ZOL_API int32_t ZOL_StrComp_CP(int32_t codePage, const char* a, int32_t aLen, const char* b, int32_t bLen,
                               bool caseSensitive);

// Prefix and suffix tests, argument order sub, subLen, text, textLen; all
// false when textLen < subLen. The Ansi suffix tests also reject a tail that
// starts on the trail byte of a double-byte character; the W forms do not
// look at surrogates, and their plain names are the same operations.
ZOL_API bool Vq_AnsiStartsStr(const char* sub, int32_t subLen, const char* text, int32_t textLen);
ZOL_API bool Vq_StartsStr(const char* sub, int32_t subLen, const char* text, int32_t textLen);
ZOL_API bool Vq_AnsiStartsText(const char* sub, int32_t subLen, const char* text, int32_t textLen);
ZOL_API bool Vq_StartsText(const char* sub, int32_t subLen, const char* text, int32_t textLen);
ZOL_API bool Vq_AnsiEndsStr(const char* sub, int32_t subLen, const char* text, int32_t textLen);
ZOL_API bool Vq_AnsiEndsText(const char* sub, int32_t subLen, const char* text, int32_t textLen);
ZOL_API bool Vq_EndsStr(const char* sub, int32_t subLen, const char* text, int32_t textLen);
ZOL_API bool Vq_EndsText(const char* sub, int32_t subLen, const char* text, int32_t textLen);
ZOL_API bool Vq_AnsiStartsStrW(const char16_t* sub, int32_t subLen, const char16_t* text, int32_t textLen);
ZOL_API bool Vq_StartsStrW(const char16_t* sub, int32_t subLen, const char16_t* text, int32_t textLen);
ZOL_API bool Vq_AnsiStartsTextW(const char16_t* sub, int32_t subLen, const char16_t* text, int32_t textLen);
ZOL_API bool Vq_StartsTextW(const char16_t* sub, int32_t subLen, const char16_t* text, int32_t textLen);
ZOL_API bool Vq_AnsiEndsStrW(const char16_t* sub, int32_t subLen, const char16_t* text, int32_t textLen);
ZOL_API bool Vq_EndsStrW(const char16_t* sub, int32_t subLen, const char16_t* text, int32_t textLen);
ZOL_API bool Vq_AnsiEndsTextW(const char16_t* sub, int32_t subLen, const char16_t* text, int32_t textLen);
ZOL_API bool Vq_EndsTextW(const char16_t* sub, int32_t subLen, const char16_t* text, int32_t textLen);
