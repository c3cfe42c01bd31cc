/*
 * Moves scalars in and out of a raw buffer by copying their bytes, with the index scaled by the
 * element size. Nothing checks bounds, so the caller must know that base covers the element.
 */
#include "runtime/value/rawmem.h"

#include <cstddef>
#include <cstring>

namespace {
template <typename T>
T ReadAt(const void* base, int32_t index) {
  // Index 3 of a uint32_t reads bytes 12 to 15. The index is widened before the multiplication, so
  // large ones do not overflow 32 bits.
  T x;
  memcpy(&x, static_cast<const char*>(base) + (ptrdiff_t)index * (ptrdiff_t)sizeof(T), sizeof(T));
  return x;
}
template <typename T>
void WriteAt(void* base, int32_t index, T x) {
  memcpy(static_cast<char*>(base) + (ptrdiff_t)index * (ptrdiff_t)sizeof(T), &x, sizeof(T));
}
}  // namespace

uint8_t ZOL_ReadByteFromPtr(const void* base, int32_t index) { return ReadAt<uint8_t>(base, index); }
uint16_t ZOL_ReadWordFromPtr(const void* base, int32_t index) { return ReadAt<uint16_t>(base, index); }
uint32_t ZOL_ReadIntFromPtr(const void* base, int32_t index) { return ReadAt<uint32_t>(base, index); }
int64_t ZOL_ReadInt64FromPtr(const void* base, int32_t index) { return ReadAt<int64_t>(base, index); }
int64_t ZOL_ReadINTPtrFromPtr(const void* base, int32_t index) { return ReadAt<int64_t>(base, index); }
double ZOL_ReadDoubleFromPtr(const void* base, int32_t index) { return ReadAt<double>(base, index); }
// Unlike the scalar reads this copies nothing: it returns a pointer into the buffer. Records lie
// 18 bytes apart, so index 2 is at byte 36.
TObject* ZOL_ReadTObjectFromPtr(void* base, int32_t index) {
  return reinterpret_cast<TObject*>(static_cast<char*>(base) + (ptrdiff_t)index * 18);
}
void ZOL_WriteByteToPtr(void* base, int32_t index, uint8_t x) { WriteAt(base, index, x); }
void ZOL_WriteWordToPtr(void* base, int32_t index, uint16_t x) { WriteAt(base, index, x); }
void ZOL_WriteIntToPtr(void* base, int32_t index, uint32_t x) { WriteAt(base, index, x); }
void ZOL_WriteInt64ToPtr(void* base, int32_t index, int64_t x) { WriteAt(base, index, x); }
void ZOL_WriteINTPtrToPtr(void* base, int32_t index, int64_t x) { WriteAt(base, index, x); }
void ZOL_WriteDoubleToPtr(void* base, int32_t index, double x) { WriteAt(base, index, x); }
