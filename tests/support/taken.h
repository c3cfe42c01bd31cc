#pragma once
// What the runtime hands over in blocks of its own allocator (texts, streams):
// read into a std:: value and freed at once, so no test leaks it.
#include <cstdint>
#include <string>

#include "runtime/base/alloc.h"
#include "runtime/value/stream/stream.h"

namespace zoltest {

// What a null text reads as: no text a test expects equals it.
constexpr char kNull[] = "<null>";

// len < 0: up to the NUL. len is read inside the call, so it may be the length the same
// call's argument writes (Take(Vq_MidStr(..., &len), len)).
inline std::string Take(char* p, const int32_t& len = -1) {
  if (!p) return kNull;
  std::string s = len < 0 ? std::string(p) : std::string(p, static_cast<size_t>(len));
  ZOL_Free(p);
  return s;
}

// A wide text with each unit narrowed to a byte (the tests' wide texts are single-byte).
inline std::string Take(char16_t* p, const int32_t& len = -1) {
  if (!p) return kNull;
  std::string s;
  for (int32_t i = 0; len < 0 ? p[i] != 0 : i < len; ++i) s += static_cast<char>(p[i]);
  ZOL_Free(p);
  return s;
}

inline std::u16string TakeW(char16_t* p) {
  std::u16string s = p ? std::u16string(p) : std::u16string(kNull, kNull + sizeof kNull - 1);
  ZOL_Free(p);
  return s;
}

// The bytes of a stream the runtime built (an encoder's result).
inline std::string TakeStream(TStream* s) {
  std::string b(reinterpret_cast<const char*>(s->data), size_t(s->size));
  ZOL_DelStrm(s);
  return b;
}

}  // namespace zoltest
