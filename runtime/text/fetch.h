#pragma once
// Token fetch from a NUL-terminated text.

namespace zol {
// Bytes before the first delim at or after p; p moves past it (or to the NUL).
int Fetch(const char*& p, const char* delim);
}  // namespace zol
