/*
 * Fills 16-byte GUIDs through libuuid and prints them as text into the caller's buffer.
 */
#include "runtime/services/guid.h"

#include <uuid/uuid.h>

#include <cstdint>
#include <cstdio>

void ZOL_CreateGuid(unsigned char* guid) {
  if (guid) uuid_generate(guid);
}

char* ZOL_GuidToString(const unsigned char* g, char* buffer, size_t size) {
  if (!g || !buffer || size == 0) return buffer;
  // Bytes 33 22 11 00 print as 00112233. The cast keeps a g[3] of 0x80 or more out of the sign
  // bit.
  const uint32_t d1 = g[0] | (g[1] << 8) | (g[2] << 16) | (static_cast<uint32_t>(g[3]) << 24);
  const unsigned d2 = g[4] | (g[5] << 8), d3 = g[6] | (g[7] << 8);
  snprintf(buffer, size, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", d1, d2, d3, g[8], g[9], g[10], g[11],
           g[12], g[13], g[14], g[15]);
  return buffer;
}
