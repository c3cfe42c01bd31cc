#pragma once
// Python's gbk and gb18030 codecs over every two-byte code, as
// tests/tools/gen_gbk_table.py wrote them to tests/data/gbk_table.bin and
// gb18030_table.bin: the oracles for the GBK conversions, for the names whose
// trail byte is the byte of '\', and for the conversions that take GB18030's
// two-byte codes GBK lacks.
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
inline std::vector<uint32_t> PythonCodeTable(const std::string& file) {
  std::ifstream f(DataPath(file), std::ios::binary);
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
inline std::vector<uint32_t> PythonGbkTable() { return PythonCodeTable("gbk_table.bin"); }
inline std::vector<uint32_t> PythonGb18030Table() { return PythonCodeTable("gb18030_table.bin"); }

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
