/*
 * Computes CRC-32 checksums with a 256-entry table built on first use. Each checksum function
 * starts the register at all ones, feeds its bytes through the table and inverts the result at the
 * end. Update works on the raw register, so a file can be summed in chunks with the same result as
 * in one piece.
 */
#include "runtime/value/stream/crc32.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace zol_crc {
namespace {
struct CrcTable {
  unsigned t[256];
  CrcTable() {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = i;
      // Eight steps, low bit first, with the reflected CRC-32 polynomial.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
      t[i] = c;
    }
  }
};
const CrcTable& table() {
  static const CrcTable tab;
  return tab;
}
}  // namespace

const unsigned* Table() { return table().t; }

unsigned Update(unsigned reg, const unsigned char* p, unsigned long long n) {
  const unsigned* t = table().t;
  for (unsigned long long i = 0; i < n; ++i) reg = (reg >> 8) ^ t[(reg ^ p[i]) & 0xFF];
  return reg;
}
}  // namespace zol_crc

int Crc32(unsigned char* buf, unsigned n, unsigned& crc) {
  crc = 0xFFFFFFFFu;
  if (buf && n) crc = zol_crc::Update(crc, buf, n);
  crc = ~crc;
  return 0;
}

unsigned Crc32(const char* path, int skip) {
  if (!path) return 0;
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  if (skip > 0 && std::fseek(f, skip, SEEK_SET) != 0) {
    std::fclose(f);
    return 0;
  }
  std::vector<unsigned char> chunk(0x80000);
  unsigned reg = 0xFFFFFFFFu;
  for (;;) {
    size_t got = std::fread(chunk.data(), 1, chunk.size(), f);
    if (got == 0) break;
    reg = zol_crc::Update(reg, chunk.data(), got);
  }
  std::fclose(f);
  return ~reg;
}

unsigned FunCrc32(const char* key, unsigned char* data, int n) {
  const unsigned* t = zol_crc::Table();
  unsigned reg = 0xFFFFFFFFu;
  // The key enters as its first byte repeated, not its bytes in turn: peers compute it this way.
  unsigned char first = key ? static_cast<unsigned char>(key[0]) : 0;
  // The extra 1 stands for the terminator: key "ab" feeds 'a' three times, and a null key feeds a
  // single zero byte.
  size_t k = (key ? std::strlen(key) : 0) + 1;
  for (size_t i = 0; i < k; ++i) reg = (reg >> 8) ^ t[(reg ^ first) & 0xFF];
  if (data && n > 0) reg = zol_crc::Update(reg, data, static_cast<unsigned>(n));
  return ~reg;
}
