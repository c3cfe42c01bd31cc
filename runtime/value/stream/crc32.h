#pragma once
// IEEE 802.3 CRC-32 (the zlib/PNG checksum) over memory, files and a key plus data.
#include "runtime/base/export.h"

// crc = CRC-32 of buf[0..n); returns 0.
int Crc32(unsigned char* buf, unsigned n, unsigned& crc);
// CRC-32 of a file's bytes from offset skip on (skip <= 0: whole file); 0 when it cannot be opened.
unsigned Crc32(const char* path, int skip);

// Keyed checksum: the key's first byte fed strlen(key) + 1 times, then the n data bytes (n <= 0: none).
ZOL_API unsigned FunCrc32(const char* key, unsigned char* data, int n);

namespace zol_crc {
// Feeds n bytes into a running (non-inverted) register.
unsigned Update(unsigned reg, const unsigned char* p, unsigned long long n);
const unsigned* Table();
}  // namespace zol_crc
