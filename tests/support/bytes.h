#pragma once
// Byte helpers of the tests: hex texts both ways, bytes spelled out and random buffers.
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace zoltest {

// Hex text to bytes; blanks between digits are ignored.
inline std::vector<uint8_t> HexToBytes(const std::string& hex) {
  std::string h;
  for (char c : hex)
    if (!std::isspace(static_cast<unsigned char>(c))) h += c;
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return out;
}

// A hex field of a vector file as bytes; "-" stands for no bytes.
inline std::string HexField(const std::string& hex) {
  if (hex == "-") return std::string();
  const std::vector<uint8_t> b = HexToBytes(hex);
  return std::string(b.begin(), b.end());
}

// A hex field of UTF-16 units, four digits each; "-" stands for none.
inline std::u16string HexUnits(const std::string& hex) {
  std::u16string u;
  if (hex == "-") return u;
  for (size_t i = 0; i + 3 < hex.size(); i += 4) u += static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16));
  return u;
}

// Bytes given by their values, as a string.
inline std::string ByteString(std::initializer_list<int> values) {
  std::string s;
  for (int x : values) s += static_cast<char>(x);
  return s;
}

// The 4 bytes of v, little-endian.
inline std::string Le32(uint32_t v) {
  return ByteString({int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24)});
}

// Bytes to lower-case hex text without blanks.
inline std::string BytesToHex(const void* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* b = static_cast<const unsigned char*>(p);
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}
inline std::string BytesToHex(const std::vector<uint8_t>& v) { return BytesToHex(v.data(), v.size()); }
inline std::string BytesToHex(const std::string& s) { return BytesToHex(s.data(), s.size()); }

// The 8 bytes of a real as stored (little-endian), as hex.
inline std::string RealToHex(double d) { return BytesToHex(&d, sizeof d); }

// Hex text without blanks, lower case: the form BytesToHex gives.
inline std::string NormHex(const std::string& hex) {
  std::string out;
  for (char c : hex)
    if (!std::isspace(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

inline std::vector<uint8_t> RandomBytes(size_t n, std::mt19937& g) {
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(g());
  return b;
}

}  // namespace zoltest
