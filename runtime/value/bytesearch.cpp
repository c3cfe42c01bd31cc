// Searches of explicit length.
#include "runtime/value/bytesearch.h"

#include <string.h>

#include <algorithm>

const char* ZOL_strstrex(const char* text, int64_t len, const char* pattern, int64_t patternLen) {
  // Tested before the pointers, so an empty pattern may be null, and a null text then simply comes
  // back as null.
  if (patternLen <= 0) return text;
  if (!text || !pattern || len < patternLen) return nullptr;
  return static_cast<const char*>(memmem(text, static_cast<size_t>(len), pattern, static_cast<size_t>(patternLen)));
}

const char16_t* ZOL_wstrstrex(const char16_t* text, int64_t len, const char16_t* pattern, int64_t patternLen) {
  if (patternLen <= 0) return text;
  // patternLen is at least 1 here, so len < patternLen also turns away a negative len before it is
  // used as a size.
  if (!text || !pattern || len < patternLen) return nullptr;
  const char16_t* end = text + len;
  const char16_t* hit = std::search(text, end, pattern, pattern + patternLen);
  // A non-empty pattern cannot match at end, so end can only mean that nothing was found.
  return hit == end ? nullptr : hit;
}

const char* ZOL_strchex(const char* text, int64_t len, char c) {
  if (!text || len < 1) return nullptr;
  return static_cast<const char*>(memchr(text, static_cast<unsigned char>(c), static_cast<size_t>(len)));
}

const char16_t* ZOL_wstrchex(const char16_t* text, int64_t len, char16_t c) {
  if (!text || len < 1) return nullptr;
  const char16_t* end = text + len;
  const char16_t* hit = std::find(text, end, c);
  return hit == end ? nullptr : hit;
}
