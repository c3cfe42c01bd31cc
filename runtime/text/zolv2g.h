#pragma once
// Code-page conversion between GBK, GB18030, UTF-8, UTF-16 and wchar_t.
#include <cstddef>
#include <string>

namespace zolv2g {

// Units before the first zero unit; 0 for null.
size_t u16cslen(const char16_t* s);

// UTF-16LE to GBK; n <= 0 measures up to the zero unit. Units without a GBK
// form are dropped; the rest is converted.
std::string Char16ToString(const char16_t* s, int n);

}  // namespace zolv2g
