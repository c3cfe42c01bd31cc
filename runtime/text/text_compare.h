#pragma once
// Comparison of narrow (GBK) and UTF-16 texts given as pointer and length in
// elements: exact, ASCII case-insensitive, by code-page collation, and the
// prefix and suffix tests. Results are negative, 0 or positive.
#include <cstdint>

#include "runtime/export.h"

struct ZOL_State;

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
