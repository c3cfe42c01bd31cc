#pragma once
// MD5 digest as hex text.
#include <cstddef>

#include "runtime/base/export.h"

// 32 upper-case hex digits and a NUL into out (33 bytes).
ZOL_API void ZOL_Md5(const void* data, size_t len, char* out);
