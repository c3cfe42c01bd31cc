#pragma once
// UTF-16 paths of the W functions: converted to UTF-8 for the system calls.
#include <string>

namespace zol {

// The UTF-8 form of a NUL-terminated UTF-16 path ("" for null).
std::string WidePath(const char16_t* path);

}  // namespace zol
