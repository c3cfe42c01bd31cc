#pragma once
// Copies between fixed arrays and into flat buffers, with element-type
// conversion; duplication and retyping of whole arrays.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/fixedmatrix.h"

// fill: the one value at src (of tag srcType) converted and written count
// times; otherwise count consecutive elements converted (a source type other
// than 0 and 20 read as double).
ZOL_API void ZOL_FMCopyValue(void* dst, int32_t dstType, const void* src, int32_t srcType, uint64_t count, bool fill);
// Writes the value at src into every cell of the sub-array (d, off).
ZOL_API void ZOL_FMFillValue(TFixedMatrix* fm, uint64_t off, int32_t d, const void* src, int32_t srcType);
// Copies the sub-array (sd, srcOff) of src into (dd, dstOff) of dst. The two
// line words hold 0 on the first call and cache the line sizes. 1 or 0.
ZOL_API int ZOL_FMToFM(ZOL_State* L, TFixedMatrix* dst, TFixedMatrix* src, int32_t dd, int32_t sd, uint64_t dstOff,
                       uint64_t srcOff, uint64_t* dstLine, uint64_t* srcLine);
// All elements in index order into dst, converted to type (4 or 8 bytes each).
ZOL_API void ZOL_FMCopyBuf(TFixedMatrix* fm, int32_t type, void* dst);
// The elements as doubles: the array's own memory (*owned 0) when it is a
// contiguous double array, else a new ZOL_Malloc block (*owned 1); null on failure.
ZOL_API double* ZOL_FMToDoubleBuf(TFixedMatrix* fm, int* owned);
// Copies src's elements into dst of the same dims, sizes and type; returns dst.
ZOL_API TFixedMatrix* ZOL_DupFixedMatrix(ZOL_State* L, TFixedMatrix* dst, TFixedMatrix* src);
ZOL_API int ZOL_DupFixedMatrixSub(ZOL_State* L, TFixedMatrix* dst, TFixedMatrix* src, int32_t dd, int32_t sd,
                                  uint64_t dstOff, uint64_t srcOff, uint64_t* dstLine, uint64_t* srcLine);
// A new root array of another element type; null for the same or an invalid type.
ZOL_API TFixedMatrix* ZOL_FMRetype(ZOL_State* L, TFixedMatrix* fm, int32_t type);
