#pragma once
// Test texts as the runtime's C functions take them: N, a length as the int they
// take, and bytes widened to the UTF-16 units of the wide forms, one unit per byte.
#include <string>

namespace zoltest {

inline int N(const std::string& s) { return static_cast<int>(s.size()); }
inline int N(const std::u16string& s) { return static_cast<int>(s.size()); }

inline std::u16string Widen(const std::string& s) {
  std::u16string w;
  for (unsigned char c : s) w += static_cast<char16_t>(c);
  return w;
}

}  // namespace zoltest
