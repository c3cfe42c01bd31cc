#pragma once
// Fixed n-dimensional arrays (tag 27) and references into them (tag 28).
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

enum : int32_t {
  ZOL_FM_INT32 = 0,
  ZOL_FM_DOUBLE = 1,
  ZOL_FM_INT64 = 20,
};
enum { ZOL_FM_MAXDIMS = 64 };

struct TFixedMatrix {
  uint64_t refs;   // extra holders; 0 means one holder
  uint64_t locks;  // non-zero: no index of the first dimension may be removed
  uint64_t third;  // subtracted from refs by ZOL_FixedMatrixCheckRefs
  int32_t dims;
  int32_t type;
  uint64_t buffer;  // root: element buffer pointer; view: byte offset in the parent
  ZOL_State* owner;
  TFixedMatrix* parent;
  uint64_t bufsize;
  uint64_t capacity;  // bytes allocated for a root's buffer; 0 for a view
  uint64_t sizes[];   // dims sizes, outermost first
};
static_assert(sizeof(TFixedMatrix) == 72, "fixed part of the record");

// Bytes charged for the record itself.
inline uint64_t ZOL_FMRecordSize(int32_t dims) { return sizeof(TFixedMatrix) + 8u * static_cast<uint64_t>(dims); }

ZOL_API TFixedMatrix* ZOL_CreateFixedMatrix(ZOL_State* L, int32_t dims, const uint64_t* sizes, int32_t type, void* base,
                                            bool isView, uint64_t offset);
ZOL_API TFixedMatrix* ZOL_CreateFixedMatrixObj(ZOL_State* L, TObject* obj, int32_t dims, const uint64_t* sizes,
                                               int32_t type);
ZOL_API void ZOL_FreeFixedMatrix(ZOL_State* L, TFixedMatrix* fm);
ZOL_API void ZOL_SetFM(ZOL_State* L, TObject* obj, TFixedMatrix* fm);
ZOL_API TFixedMatrix* ZOL_FMReshape(ZOL_State* L, TFixedMatrix* fm, const uint64_t* newSizes, int32_t newDims);
ZOL_API int ZOL_FMRefToFM(ZOL_State* L, const TObject* ref, TObject* out);
ZOL_API int32_t ZOL_FixedMatrixCheckRefs(TFixedMatrix* fm);

ZOL_API int32_t ZOL_FMGetType(TFixedMatrix* fm);
ZOL_API int32_t ZOL_FMGetDims(TFixedMatrix* fm);
ZOL_API uint64_t ZOL_FMGetSize(TFixedMatrix* fm, int32_t d);
ZOL_API uint64_t ZOL_FMGetBufSize(TFixedMatrix* fm);
ZOL_API int32_t ZOL_FMGetElementsize(TFixedMatrix* fm);
ZOL_API uint64_t ZOL_FMGetElements(TFixedMatrix* fm);
ZOL_API void* ZOL_FMGetBuffer(TFixedMatrix* fm);
ZOL_API void* ZOL_FMGetBufferByOffset(TFixedMatrix* fm, uint64_t offset);
ZOL_API uint64_t ZOL_FMGetRawLineSize(TFixedMatrix* fm, int32_t d);
ZOL_API uint64_t ZOL_FMGetOffset(TFixedMatrix* fm, int32_t d, uint64_t i);
ZOL_API bool ZOL_FMIsSequnce(TFixedMatrix* fm);

ZOL_API uint64_t ZOL_FMGetOffsetByDims(TFixedMatrix* fm, const uint64_t* idx, int32_t n);
ZOL_API uint64_t ZOL_FMGetOffsetByDimsReverse(TFixedMatrix* fm, const uint64_t* idx, int32_t n);
ZOL_API uint64_t ZOL_FMGetOffsetByDimsXchg(TFixedMatrix* fm, const uint64_t* idx, int32_t d1, int32_t d2, int32_t n);
ZOL_API void* ZOL_FMGetBufferByDims(TFixedMatrix* fm, const uint64_t* idx, int32_t n);
ZOL_API void* ZOL_FMGetBufferByDimsReverse(TFixedMatrix* fm, const uint64_t* idx, int32_t n);
ZOL_API void* ZOL_FMGetBufferByDimsXchg(TFixedMatrix* fm, const uint64_t* idx, int32_t d1, int32_t d2, int32_t n);

ZOL_API bool ZOL_FMInc(uint64_t* idx, TFixedMatrix* fm, char** ptr);
ZOL_API bool ZOL_FMIncLONG(uint64_t* idx, TFixedMatrix* fm, char** ptr);
ZOL_API bool ZOL_FMIncFixedDim(uint64_t* idx, TFixedMatrix* fm, int32_t fixed, char** ptr);
ZOL_API bool ZOL_FMEnd(const uint64_t* idx, TFixedMatrix* fm);

ZOL_API int32_t ZOL_FMGetInt(TFixedMatrix* fm, uint64_t offset);
ZOL_API int64_t ZOL_FMGetInt64(TFixedMatrix* fm, uint64_t offset);
ZOL_API double ZOL_FMGetDouble(TFixedMatrix* fm, uint64_t offset);
ZOL_API void ZOL_CastType(void* dst, int32_t dstType, const void* src, int32_t srcType);
ZOL_API int ZOL_FMCellFromObj(ZOL_State* L, TFixedMatrix* fm, uint64_t offset, const TObject* obj);
ZOL_API void ZOL_FMToObjByBuf(ZOL_State* L, TFixedMatrix* fm, const void* cell, TObject* obj);

// Returns 0 and leaves obj untouched when (offset, depth) cannot be encoded:
// depth above 63 or an offset of 2^58 bytes or more.
ZOL_API int ZOL_FMSetRef(TObject* obj, TFixedMatrix* fm, int32_t depth, uint64_t offset);
ZOL_API uint64_t ZOL_FMGetRef(const TObject* obj, TFixedMatrix** fm, int32_t* depth, uint64_t* offset);
ZOL_API int ZOL_FMRefIsCell(const TObject* obj, TObject* out);

ZOL_API int ZOL_FM_Resize(ZOL_State* L, TFixedMatrix* fm, uint64_t n);
ZOL_API int ZOL_FMDeleteIndex(ZOL_State* L, TFixedMatrix* fm, uint64_t i);

// Whole-array copy, used by the copies and the private-copy step: a new root
// array with fm's dims, sizes and type and its elements in index order.
ZOL_API TFixedMatrix* ZOL_CreateFixedMatrixFromFixedMatrix(ZOL_State* L, TFixedMatrix* fm);

namespace zol {
// Buffer capacity when a first dimension grows past capacity: doubling while
// the buffer is small, then 128 MiB steps, never below need.
uint64_t FMGrowCapacity(uint64_t capacity, uint64_t need);
}  // namespace zol
