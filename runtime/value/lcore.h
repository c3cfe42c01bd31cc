#pragma once
// Internal helpers shared by the value-core files.
#include <cmath>
#include <cstdint>

#include "runtime/value/lobject.h"

namespace zol {
extern TObject nilobject;

inline void Charge(ZOL_State* L, uint64_t n) {
  if (L) L->memory += n;
}
inline void Uncharge(ZOL_State* L, uint64_t n) {
  if (L) L->memory -= n;
}
// Owned nil in all 18 bytes.
inline void SetNil(TObject* o) {
  o->tag = ZOL_TNIL;
  o->value.i64 = 0;
  o->aux = 0;
  o->own = ZOL_OWN_OWNED;
}
// A real as a 64-bit integer truncated toward zero, with no undefined
// conversion: NaN is 0 and values beyond the 64-bit range saturate. Table
// keys, real-to-integer reads and every count taken from a real use it.
inline int64_t TruncToInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}
inline bool IsNumberTag(uint8_t t) { return t == ZOL_TINT || t == ZOL_TREAL || t == ZOL_TINT64; }
// Tags a setter may overwrite without releasing anything.
inline bool IsPlainTag(uint8_t t) {
  return t == ZOL_TINT || t == ZOL_TREAL || t == ZOL_TNIL || t == ZOL_TINTPTR || t == ZOL_TINT64;
}
}  // namespace zol
