/*
 * Hashes a buffer with OpenSSL's one-shot digest call and spells the bytes as hex.
 */
#include "runtime/text/md5.h"

#include <openssl/evp.h>

#include <cstring>

void ZOL_Md5(const void* data, size_t len, char* out) {
  if (!out) return;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdlen = 0;
  static const char hex[] = "0123456789ABCDEF";
  // Clearing out first means each later early return leaves an empty string.
  memset(out, 0, 33);
  if (!data && len) return;
  if (EVP_Digest(data ? data : "", len, md, &mdlen, EVP_md5(), nullptr) != 1 || mdlen != 16) return;
  for (unsigned i = 0; i < 16; ++i) {
    out[2 * i] = hex[md[i] >> 4];
    out[2 * i + 1] = hex[md[i] & 15];
  }
  out[32] = 0;
}
