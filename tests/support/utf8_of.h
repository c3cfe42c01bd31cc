#pragma once
// UTF-8 written here from its definition: the tests' own encoding of code
// points, independent of the runtime's converters.
#include <cstdint>
#include <string>
#include <vector>

namespace zoltest {

inline std::string Utf8Of(uint32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

inline std::string Utf8Of(const std::vector<uint32_t>& cps) {
  std::string out;
  for (uint32_t c : cps) out += Utf8Of(c);
  return out;
}

}  // namespace zoltest
