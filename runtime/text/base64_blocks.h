#pragma once
// Base64 for C callers: results are new ZOL_Malloc texts (release with ZOL_Free).
#include <cstddef>

#include "runtime/base/export.h"

// Null for null data with a non-zero length.
ZOL_API char* ZOL_EncodeBase64(const void* data, size_t len);
// The decoded bytes as a NUL-terminated text: a zero byte in them ends it.
// len 0 measures the text up to its NUL.
ZOL_API char* ZOL_DecodeBase64(const char* text, size_t len);
