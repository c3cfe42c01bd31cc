#pragma once
// Byte helpers of the tests: hand-written hex texts and random buffers.
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zoltest {

// Hex text to bytes; blanks between digits are ignored.
inline std::vector<uint8_t> HexBytes(const std::string& hex) {
  std::string h;
  for (char c : hex)
    if (!std::isspace(static_cast<unsigned char>(c))) h += c;
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::vector<uint8_t> RandomBytes(size_t n, std::mt19937& g) {
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(g());
  return b;
}

}  // namespace zoltest
