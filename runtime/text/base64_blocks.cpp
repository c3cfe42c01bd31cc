// Heap-returning wrappers of the Base64 codec.
#include "runtime/text/base64_blocks.h"

#include <cstring>
#include <string>

#include "runtime/text/textcodec.h"
#include "runtime/base/alloc.h"

char* ZOL_EncodeBase64(const void* data, size_t len) {
  // Null data with length zero passes on to the codec as an empty input; only null with a length
  // is refused.
  if (!data && len) return nullptr;
  const std::string s = Vq_EncodeBase64(static_cast<const unsigned char*>(data), len);
  return ZOL_StrdupEx(s.data(), s.size());
}

char* ZOL_DecodeBase64(const char* text, size_t len) {
  if (!text) return nullptr;
  // Zero means "measure", so an empty slice of a longer text cannot be asked for.
  if (len == 0) len = std::strlen(text);
  const std::string s = Vq_DecodeBase64(reinterpret_cast<const unsigned char*>(text), len);
  return ZOL_Strdup(s.c_str());
}
