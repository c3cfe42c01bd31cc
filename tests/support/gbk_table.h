#pragma once
// Python's gbk codec over every two-byte GBK code, as tests/tools/gen_gbk_table.py
// wrote it to tests/data/gbk_table.bin: the oracle for the GBK conversions and
// for the names whose trail byte is the byte of '\'.
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_data.h"

namespace zoltest {

// The code point of every code, lead byte 0x81..0xFE (rows) by trail byte
// 0x40..0xFE (columns), 0 where the codec rejects the code; empty when the
// file is missing or damaged.
inline std::vector<uint32_t> PythonGbkTable() {
  std::ifstream f(DataPath("gbk_table.bin"), std::ios::binary);
  std::string z((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t count = 126 * 191;
  std::vector<unsigned char> raw(count * 2);
  uLongf rawlen = raw.size();
  std::vector<uint32_t> cps;
  if (z.empty() || uncompress(raw.data(), &rawlen, reinterpret_cast<const Bytef*>(z.data()), z.size()) != Z_OK ||
      rawlen != raw.size())
    return cps;
  uint16_t cp = 0;
  for (size_t i = 0; i < count; ++i) {
    cp = static_cast<uint16_t>(cp + (raw[2 * i] | (raw[2 * i + 1] << 8)));
    cps.push_back(cp);
  }
  return cps;
}

// Every GBK character whose trail byte is 0x5C, the byte of '\' (錦 E5 5C,
// 誠 D5 5C, ...), as its two bytes, in lead-byte order.
inline std::vector<std::string> GbkTrailBackslashChars() {
  const std::vector<uint32_t> table = PythonGbkTable();
  std::vector<std::string> out;
  if (table.empty()) return out;
  for (int lead = 0x81; lead <= 0xFE; ++lead)
    if (table[size_t(lead - 0x81) * 191 + (0x5C - 0x40)] != 0) out.push_back({char(lead), '\x5C'});
  return out;
}

}  // namespace zoltest
