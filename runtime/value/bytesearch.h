#pragma once
// Searches in byte and 16-bit texts of explicit length (zero units included).
#include <cstdint>

#include "runtime/base/export.h"

// First occurrence of the pattern in the text's first len bytes; a pattern of
// length 0 matches at the start; null when absent or the text is shorter.
ZOL_API const char* ZOL_strstrex(const char* text, int64_t len, const char* pattern, int64_t patternLen);
ZOL_API const char16_t* ZOL_wstrstrex(const char16_t* text, int64_t len, const char16_t* pattern, int64_t patternLen);
// First c within len units; null when absent or len < 1.
ZOL_API const char* ZOL_strchex(const char* text, int64_t len, char c);
ZOL_API const char16_t* ZOL_wstrchex(const char16_t* text, int64_t len, char16_t c);
