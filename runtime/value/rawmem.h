#pragma once
// Reads and writes of scalars and value records at an element index of a raw
// buffer; the address need not be aligned.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

ZOL_API uint8_t ZOL_ReadByteFromPtr(const void* base, int32_t index);
ZOL_API uint16_t ZOL_ReadWordFromPtr(const void* base, int32_t index);
ZOL_API uint32_t ZOL_ReadIntFromPtr(const void* base, int32_t index);
ZOL_API int64_t ZOL_ReadInt64FromPtr(const void* base, int32_t index);
ZOL_API int64_t ZOL_ReadINTPtrFromPtr(const void* base, int32_t index);
ZOL_API double ZOL_ReadDoubleFromPtr(const void* base, int32_t index);
ZOL_API TObject* ZOL_ReadTObjectFromPtr(void* base, int32_t index);
ZOL_API void ZOL_WriteByteToPtr(void* base, int32_t index, uint8_t x);
ZOL_API void ZOL_WriteWordToPtr(void* base, int32_t index, uint16_t x);
ZOL_API void ZOL_WriteIntToPtr(void* base, int32_t index, uint32_t x);
ZOL_API void ZOL_WriteInt64ToPtr(void* base, int32_t index, int64_t x);
ZOL_API void ZOL_WriteINTPtrToPtr(void* base, int32_t index, int64_t x);
ZOL_API void ZOL_WriteDoubleToPtr(void* base, int32_t index, double x);
