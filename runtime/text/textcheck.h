#pragma once
// Tests that tell how a page of bytes is encoded, and the HZ decoder: the
// HTML reader decides with them how to read a page.
#include <cstddef>
#include <string>

#include "runtime/base/export.h"

// The text with its HZ blocks "~{...~}" decoded: the inner bytes get the high
// bit set, inner bytes that already have it are dropped. Decoding ends at the
// first "~}" that comes before the next "~{" (or when either is missing);
// "~~" and "~" before a line break are left as they are.
std::string UnHZCode(const std::string& text);
// The same as a new ZOL_Malloc text; null gives null.
ZOL_API char* Vq_UnHZCode(const char* text);

// Share of the high bytes that sit in well-formed two- and three-byte UTF-8
// sequences, or four-byte ones within Unicode's range (F0 90..F4 8F): good /
// total, 1.0 when no high byte was counted. Bytes from n on read as 0.
double ErrorCountUTF8(const char* text, size_t n, size_t* good, size_t* total);
// At least one good sequence and more than 95% of the high bytes good.
ZOL_API bool Vq_IsUTF8(const char* text);
// 0 not valid UTF-8 (also null or empty), 1 valid with bytes above 127,
// 2 pure ASCII.
ZOL_API int ZOL_StrCheckType(const char* text);
