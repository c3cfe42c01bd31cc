// Copies of fixed-array elements.
#include "runtime/value/fm_copy.h"

#include <cstring>
#include <vector>

#include "runtime/base/alloc.h"

namespace {

// Copies and fills fixed-array elements, converting between 32-bit integers, 64-bit integers and
// doubles. The array-level routines recurse one dimension at a time, carrying byte offsets, and
// hand the last dimension to ZOL_FMCopyValue as a run of adjacent elements. A root's elements form
// one block, so it can be copied whole when no conversion is needed; a view's rows may lie apart
// in its parent's buffer, so it is walked line by line. The duplication routines convert nothing
// and need equal element types.
inline uint64_t ElemSize(int32_t t) { return t == ZOL_FM_INT32 ? 4 : 8; }
inline bool ValidType(int32_t t) { return t == ZOL_FM_INT32 || t == ZOL_FM_DOUBLE || t == ZOL_FM_INT64; }

template <typename D, typename S>
void Run(D* d, const S* s, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) d[i] = static_cast<D>(s[i]);
}

// Double to integer truncated toward zero without undefined conversions.
template <typename I>
void RunFromDouble(I* d, const double* s, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    double x = s[i];
    I v;
    ZOL_CastType(&v, sizeof(I) == 4 ? ZOL_FM_INT32 : ZOL_FM_INT64, &x, ZOL_FM_DOUBLE);
    d[i] = v;
  }
}

// Row-major walk line by line: f(pointer to a last-dimension line).
template <typename F>
void ForEachLine(TFixedMatrix* fm, F f) {
  // An empty array has no line to visit, and a last size of 0 would make last - 1 below wrap
  // around.
  if (fm->bufsize == 0) return;
  std::vector<uint64_t> idx(static_cast<size_t>(fm->dims), 0);
  char* p = static_cast<char*>(ZOL_FMGetBuffer(fm));
  uint64_t last = fm->sizes[fm->dims - 1];
  do {
    f(p, last);
    // Parking the last index on its final position makes the next ZOL_FMInc carry into the outer
    // dimensions, so the walk advances by a line instead of an element.
    idx[fm->dims - 1] = last - 1;
  } while (ZOL_FMInc(idx.data(), fm, &p));
}

}  // namespace

void ZOL_FMCopyValue(void* dst, int32_t dstType, const void* src, int32_t srcType, uint64_t count, bool fill) {
  if (!dst || !src || count == 0) return;
  if (fill) {
    char one[8];
    // Converted once into an 8-byte scratch cell, large enough for every element type, then
    // stamped count times as raw bytes.
    ZOL_CastType(one, dstType, src, srcType);
    uint64_t es = ElemSize(dstType);
    char* d = static_cast<char*>(dst);
    for (uint64_t i = 0; i < count; ++i) memcpy(d + i * es, one, es);
    return;
  }
  // Unknown type codes become double on both sides, so equal layouts are recognised below and
  // ElemSize agrees with the pointer casts.
  int32_t st = (srcType == ZOL_FM_INT32 || srcType == ZOL_FM_INT64) ? srcType : ZOL_FM_DOUBLE;
  int32_t dt = (dstType == ZOL_FM_INT32 || dstType == ZOL_FM_INT64) ? dstType : ZOL_FM_DOUBLE;
  if (st == dt) {
    memcpy(dst, src, count * ElemSize(st));
    return;
  }
  switch (dt) {
    case ZOL_FM_INT32:
      if (st == ZOL_FM_INT64) {
        // Low 32 bits.
        const int64_t* s = static_cast<const int64_t*>(src);
        int32_t* d = static_cast<int32_t*>(dst);
        // Going through uint32_t reduces the value modulo 2^32: 4294967301 (2^32 + 5) is stored as
        // 5, and -1 stays -1.
        for (uint64_t i = 0; i < count; ++i) d[i] = static_cast<int32_t>(static_cast<uint32_t>(s[i]));
      } else {
        RunFromDouble(static_cast<int32_t*>(dst), static_cast<const double*>(src), count);
      }
      break;
    case ZOL_FM_INT64:
      if (st == ZOL_FM_INT32)
        Run(static_cast<int64_t*>(dst), static_cast<const int32_t*>(src), count);
      else
        RunFromDouble(static_cast<int64_t*>(dst), static_cast<const double*>(src), count);
      break;
    default:
      if (st == ZOL_FM_INT32)
        Run(static_cast<double*>(dst), static_cast<const int32_t*>(src), count);
      else
        Run(static_cast<double*>(dst), static_cast<const int64_t*>(src), count);
      break;
  }
}

// Recurses until the last dimension, where the whole line is filled in one call; a d at or past
// dims addresses a single cell. For a 2x3 int32 root the line size at d = 0 is 12, so the rows are
// filled at off and off + 12.
void ZOL_FMFillValue(TFixedMatrix* fm, uint64_t off, int32_t d, const void* src, int32_t srcType) {
  if (!fm || !src || fm->bufsize == 0) return;
  if (d >= fm->dims) {
    ZOL_CastType(ZOL_FMGetBufferByOffset(fm, off), fm->type, src, srcType);
    return;
  }
  if (d == fm->dims - 1) {
    ZOL_FMCopyValue(ZOL_FMGetBufferByOffset(fm, off), fm->type, src, srcType, fm->sizes[d], true);
    return;
  }
  uint64_t line = ZOL_FMGetRawLineSize(fm, d);
  for (uint64_t i = 0; i < fm->sizes[d]; ++i) ZOL_FMFillValue(fm, off + i * line, d + 1, src, srcType);
}

// Recurses over both arrays in step. A source position at or past its last dimension is a single
// cell, which is spread over the whole destination part; otherwise both parts must have the same
// number of remaining dimensions. Copying 2x3 into 4x5 writes three elements in each of the first
// two rows and leaves the rest of dst unchanged.
int ZOL_FMToFM(ZOL_State* L, TFixedMatrix* dst, TFixedMatrix* src, int32_t dd, int32_t sd, uint64_t dstOff,
               uint64_t srcOff, uint64_t* dstLine, uint64_t* srcLine) {
  if (!dst || !src || dd < 0 || sd < 0 || dd > dst->dims) return 0;
  bool srcCell = sd >= src->dims;
  if (!srcCell && dst->dims - dd != src->dims - sd) return 0;
  uint64_t dl = 0, sl = 0;
  if (!dstLine) dstLine = &dl;
  if (!srcLine) srcLine = &sl;
  if (!*dstLine) *dstLine = ZOL_FMGetRawLineSize(dst, dd);
  if (!*srcLine) *srcLine = ZOL_FMGetRawLineSize(src, sd);
  if (!*dstLine || !*srcLine) return 0;
  // With no elements on either side the copy succeeds without touching a buffer.
  if (dst->bufsize == 0) return 1;
  if (!srcCell && src->bufsize == 0) return 1;
  // The source is a cell here too, since the dimension check above rejected a longer source part.
  if (dd == dst->dims) {
    ZOL_CastType(ZOL_FMGetBufferByOffset(dst, dstOff), dst->type, ZOL_FMGetBufferByOffset(src, srcOff), src->type);
    return 1;
  }
  if (dd == dst->dims - 1) {
    void* d = ZOL_FMGetBufferByOffset(dst, dstOff);
    const void* s = ZOL_FMGetBufferByOffset(src, srcOff);
    if (srcCell) {
      ZOL_FMCopyValue(d, dst->type, s, src->type, dst->sizes[dd], true);
      return 1;
    }
    // A last dimension that is too long fails, unlike outer dimensions, where surplus source
    // slices are dropped: 5x3 into 4x5 copies four rows, but 2x6 into 4x5 returns 0. All lines
    // share this size, so the failure comes at the first line, before anything is written.
    if (src->sizes[sd] > dst->sizes[dd]) return 0;
    ZOL_FMCopyValue(d, dst->type, s, src->type, src->sizes[sd], false);
    return 1;
  }
  uint64_t n = srcCell ? dst->sizes[dd] : std::min(dst->sizes[dd], src->sizes[sd]);
  for (uint64_t i = 0; i < n; ++i) {
    // Line sizes differ per dimension, so the next level gets fresh zeros and looks up its own;
    // passing this level's values down would give wrong strides.
    uint64_t dl2 = 0, sl2 = 0;
    if (!ZOL_FMToFM(L, dst, src, dd + 1, srcCell ? sd : sd + 1, dstOff + i * *dstLine,
                    srcCell ? srcOff : srcOff + i * *srcLine, &dl2, &sl2))
      return 0;
  }
  return 1;
}

// Output is packed without gaps, so dst needs room for the element count times the size of type. A
// root of the same type is one memcpy; a view or a type change goes line by line.
void ZOL_FMCopyBuf(TFixedMatrix* fm, int32_t type, void* dst) {
  if (!fm || !dst || fm->bufsize == 0) return;
  if (!fm->parent && fm->type == type) {
    memcpy(dst, ZOL_FMGetBuffer(fm), fm->bufsize);
    return;
  }
  char* out = static_cast<char*>(dst);
  uint64_t es = ElemSize(type);
  ForEachLine(fm, [&](char* p, uint64_t n) {
    ZOL_FMCopyValue(out, type, p, fm->type, n, false);
    out += n * es;
  });
}

double* ZOL_FMToDoubleBuf(TFixedMatrix* fm, int* owned) {
  if (owned) *owned = 0;
  if (!fm) return nullptr;
  // The returned pointer is the array's live memory, so writes through it change the array.
  if (fm->type == ZOL_FM_DOUBLE && ZOL_FMIsSequnce(fm)) return static_cast<double*>(ZOL_FMGetBuffer(fm));
  uint64_t n = ZOL_FMGetElements(fm);
  // At least 8 bytes are requested, so an empty array does not ask for a zero-sized block, whose
  // null result would look like a failure.
  double* block = static_cast<double*>(ZOL_Malloc(n ? n * 8 : 8));
  if (!block) return nullptr;
  ZOL_FMCopyBuf(fm, ZOL_FM_DOUBLE, block);
  if (owned) *owned = 1;
  return block;
}

// Makes no checks itself: the loops follow src's sizes, so dst must be at least as large in every
// dimension and have the same element type.
int ZOL_DupFixedMatrixSub(ZOL_State* L, TFixedMatrix* dst, TFixedMatrix* src, int32_t dd, int32_t sd, uint64_t dstOff,
                          uint64_t srcOff, uint64_t* dstLine, uint64_t* srcLine) {
  uint64_t dl = 0, sl = 0;
  if (!dstLine) dstLine = &dl;
  if (!srcLine) srcLine = &sl;
  if (!*dstLine) *dstLine = ZOL_FMGetRawLineSize(dst, dd);
  if (!*srcLine) *srcLine = ZOL_FMGetRawLineSize(src, sd);
  uint64_t es = ElemSize(src->type);
  if (dd == dst->dims - 1) {
    char* d = static_cast<char*>(ZOL_FMGetBufferByOffset(dst, dstOff));
    const char* s = static_cast<const char*>(ZOL_FMGetBufferByOffset(src, srcOff));
    uint64_t n = src->sizes[sd];
    // One memcpy is right only if elements are adjacent on both sides; otherwise each side is
    // stepped by its own stride.
    if (*dstLine == es && *srcLine == es) {
      memcpy(d, s, n * es);
    } else {
      for (uint64_t i = 0; i < n; ++i) memcpy(d + i * *dstLine, s + i * *srcLine, es);
    }
    return 1;
  }
  for (uint64_t i = 0; i < src->sizes[sd]; ++i) {
    uint64_t dl2 = 0, sl2 = 0;
    ZOL_DupFixedMatrixSub(L, dst, src, dd + 1, sd + 1, dstOff + i * *dstLine, srcOff + i * *srcLine, &dl2, &sl2);
  }
  return 1;
}

TFixedMatrix* ZOL_DupFixedMatrix(ZOL_State* L, TFixedMatrix* dst, TFixedMatrix* src) {
  // On a mismatch or an empty source, dst comes back unchanged, so the return value does not tell
  // whether anything was copied.
  if (!dst || !src || src->bufsize == 0 || dst->bufsize != src->bufsize || dst->type != src->type ||
      dst->dims != src->dims)
    return dst;
  if (!src->parent) {
    memcpy(ZOL_FMGetBuffer(dst), ZOL_FMGetBuffer(src), src->bufsize);
    return dst;
  }
  ZOL_DupFixedMatrixSub(L, dst, src, 0, 0, 0, 0, nullptr, nullptr);
  return dst;
}

// The result is a packed root even when fm is a view, because ZOL_FMCopyBuf gathers the lines in
// index order. Null also stands for a failed allocation, not just a rejected type.
TFixedMatrix* ZOL_FMRetype(ZOL_State* L, TFixedMatrix* fm, int32_t type) {
  if (!fm || type == fm->type || !ValidType(type)) return nullptr;
  TFixedMatrix* out = ZOL_CreateFixedMatrix(L, fm->dims, fm->sizes, type, nullptr, false, 0);
  if (!out) return nullptr;
  ZOL_FMCopyBuf(fm, type, ZOL_FMGetBuffer(out));
  return out;
}
