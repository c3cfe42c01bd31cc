/*
 * Keeps dense arrays of int32, int64 or double elements as roots, which own a buffer, and views,
 * which share the elements of a parent. One record field holds the buffer address in a root and a
 * byte offset into the parent in a view, so an element is reached by adding the offsets up to the
 * root and then index times line size for each dimension. A view of part of an array takes its
 * line sizes from an enclosing array, which lets it step over the elements it does not cover. A
 * view counts as a reference on its parent, and freeing the view gives that reference back.
 * Creation, resizing, row deletion and freeing keep the memory charge in step with the record and
 * the elements in use, without spare capacity.
 */
#include "runtime/value/fixedmatrix.h"

#include <cstring>
#include <vector>

#include "runtime/base/alloc.h"
#include "runtime/value/lcore.h"
#include "runtime/value/lstate.h"
#include "runtime/value/release.h"

namespace {

using zol::Charge;
using zol::Uncharge;

// These codes double as value tags: ZOL_FMToObjByBuf stores one as a tag, and ZOL_FMCellFromObj
// passes a tag as a source type.
inline bool ValidType(int32_t t) { return t == ZOL_FM_INT32 || t == ZOL_FM_DOUBLE || t == ZOL_FM_INT64; }
inline uint64_t ElemSize(int32_t t) { return t == ZOL_FM_INT32 ? 4 : 8; }

// Bytes of elements for the given sizes, or false on overflow. Sizes that are
// 0 make the result 0, but the product of the others must still fit so that
// every line size is representable.
bool ByteSize(int32_t dims, const uint64_t* sizes, uint64_t elem, uint64_t* out) {
  uint64_t p = elem;
  bool empty = false;
  for (int32_t d = 0; d < dims; ++d) {
    if (sizes[d] == 0) {
      empty = true;
      continue;
    }
    // Sizes 0 and 2^62 of doubles are refused although they hold no element, because the line size
    // 2^65 does not fit.
    if (__builtin_mul_overflow(p, sizes[d], &p)) return false;
  }
  *out = empty ? 0 : p;
  return true;
}

// line(d) on the array's own sizes.
// A dimension before the first spans every dimension (the sizes are never
// read from before the record's array).
uint64_t OwnLine(const TFixedMatrix* fm, int32_t d) {
  uint64_t l = ElemSize(fm->type);
  // For int32 sizes 2 x 3 x 4 the lines are 48, 16 and 4 bytes for d = 0, 1 and 2, and 96 for a
  // negative d.
  for (int32_t k = d < 0 ? 0 : d + 1; k < fm->dims; ++k) l *= fm->sizes[k];
  return l;
}

// The array whose sizes give the line sizes of fm (see the sub-array rule).
const TFixedMatrix* LineBase(const TFixedMatrix* fm) {
  // A view with as many bytes as its parent covers all of it, perhaps in another shape, so its own
  // sizes apply. Otherwise the climb ends at a root or at an array that itself covers its whole
  // parent.
  if (!fm->parent || fm->bufsize == fm->parent->bufsize) return fm;
  const TFixedMatrix* a = fm->parent;
  while (a->parent && a->bufsize != a->parent->bufsize) a = a->parent;
  return a;
}

uint64_t Line(const TFixedMatrix* fm, int32_t d) {
  if (d >= fm->dims - 1) return ElemSize(fm->type);
  const TFixedMatrix* a = LineBase(fm);
  int32_t shift = a->dims - fm->dims;
  if (a == fm || shift < 0) return OwnLine(fm, d);
  return OwnLine(a, d + shift);
}

char* FirstElement(const TFixedMatrix* fm) {
  uint64_t off = 0;
  // Only the root's buffer is an address; the ones passed on the way are offsets and add up. A
  // root without elements has buffer 0 and gives null.
  while (fm->parent) {
    off += fm->buffer;
    fm = fm->parent;
  }
  if (!fm->buffer) return nullptr;
  return reinterpret_cast<char*>(fm->buffer) + off;
}

int32_t CountArg(const TFixedMatrix* fm, int32_t n) {
  // 0 asks for all dimensions and larger counts are cut to them; the callers have turned away
  // negative ones.
  if (n == 0 || n > fm->dims) return fm->dims;
  return n;
}

int64_t ReadAsInt64(const void* src, int32_t srcType) {
  switch (srcType) {
    case ZOL_FM_INT32: {
      int32_t v;
      memcpy(&v, src, 4);
      return v;
    }
    case ZOL_FM_DOUBLE: {
      double v;
      memcpy(&v, src, 8);
      // Truncation toward zero; NaN and out-of-range reals saturate
      // instead of being undefined.
      if (v != v) return 0;
      // The literal rounds to 2^63 as a double, so >= catches exactly the reals that int64 cannot
      // hold.
      if (v >= 9223372036854775807.0) return INT64_MAX;
      if (v <= -9223372036854775808.0) return INT64_MIN;
      return static_cast<int64_t>(v);
    }
    case ZOL_TINTPTR:
    case ZOL_FM_INT64: {
      int64_t v;
      memcpy(&v, src, 8);
      return v;
    }
    // Unknown types read as 0; ZOL_FMCellFromObj passes -1 to get just that.
    default:
      return 0;
  }
}

int32_t ReadAsInt32(const void* src, int32_t srcType) {
  if (srcType == ZOL_FM_DOUBLE) {
    double v;
    memcpy(&v, src, 8);
    if (v != v) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
  }
  // Integers keep their low 32 bits while reals saturate: the int64 4294967297 gives 1, the same
  // number as a real gives INT32_MAX.
  return static_cast<int32_t>(static_cast<uint64_t>(ReadAsInt64(src, srcType)));
}

double ReadAsDouble(const void* src, int32_t srcType) {
  switch (srcType) {
    case ZOL_FM_DOUBLE: {
      double v;
      memcpy(&v, src, 8);
      return v;
    }
    case ZOL_FM_INT32:
    case ZOL_FM_INT64:
    case ZOL_TINTPTR:
      return static_cast<double>(ReadAsInt64(src, srcType));
    default:
      return 0.0;
  }
}

// Counts like an odometer with the last index fastest: sizes 2 x 3 go from {0,2} to {1,0}. The
// index named by fixed is never changed, and -1 names none.
bool Inc(uint64_t* idx, TFixedMatrix* fm, int32_t fixed, char** ptr) {
  if (!fm || fm->dims < 1) return false;
  for (int32_t d = 0; d < fm->dims; ++d)
    if (fm->sizes[d] == 0) return false;  // nothing to walk
  int32_t last = fm->dims - 1;
  if (last == fixed) --last;
  for (int32_t d = last; d >= 0; --d) {
    if (d == fixed) continue;
    if (idx[d] + 1 < fm->sizes[d]) {
      ++idx[d];
      // After a carry the next element of a view need not be adjacent, so the pointer is worked
      // out anew from all the indexes. A null *ptr is filled in the same way.
      if (ptr) {
        // One element further only when the array's own last index moved.
        if (d == fm->dims - 1 && *ptr)
          *ptr += ElemSize(fm->type);
        else
          *ptr = static_cast<char*>(ZOL_FMGetBufferByDims(fm, idx, 0));
      }
      return true;
    }
    idx[d] = 0;
  }
  // Every index that may move has wrapped to 0 by now, while *ptr still points at the last
  // element.
  return false;
}

}  // namespace

uint64_t zol::FMGrowCapacity(uint64_t cap, uint64_t need) {
  // Capacity doubles up to 0x7FFFFFF bytes and then grows by 0x8000000 at a time, but never ends
  // below need: 100 with need 150 gives 200, 0 with need 40 gives 40.
  uint64_t next = cap <= 0x7FFFFFF ? cap * 2 : cap + 0x8000000;
  return next > need ? next : need;
}

// base is the parent when isView is set; otherwise it is a buffer to take over, or null for a new
// zeroed one. On a null result base still belongs to the caller. refs starts at 0 and counts
// holders beyond the first.
TFixedMatrix* ZOL_CreateFixedMatrix(ZOL_State* L, int32_t dims, const uint64_t* sizes, int32_t type, void* base,
                                    bool isView, uint64_t offset) {
  if (dims < 1 || dims > ZOL_FM_MAXDIMS || !sizes || !ValidType(type)) return nullptr;
  uint64_t bufsize;
  if (!ByteSize(dims, sizes, ElemSize(type), &bufsize)) return nullptr;
  TFixedMatrix* parent = isView ? static_cast<TFixedMatrix*>(base) : nullptr;
  if (isView) {
    // A view must lie inside its parent's elements.
    uint64_t end;
    if (!parent || __builtin_add_overflow(offset, bufsize, &end) || end > parent->bufsize) return nullptr;
  }
  uint64_t rec = ZOL_FMRecordSize(dims);
  // A view pays for its record only, since its elements are already charged to the root.
  uint64_t charge = rec + (isView ? 0 : bufsize);
  if (L && !ZOL_CheckMoreMem(L, charge, false)) return nullptr;
  TFixedMatrix* fm = static_cast<TFixedMatrix*>(ZOL_Malloc(rec));
  if (!fm) return nullptr;
  memset(fm, 0, rec);
  fm->dims = dims;
  fm->type = type;
  fm->owner = L;
  fm->bufsize = bufsize;
  memcpy(fm->sizes, sizes, 8u * static_cast<uint64_t>(dims));
  if (isView) {
    fm->parent = parent;
    fm->buffer = offset;
    ++parent->refs;
  } else if (base) {
    if (bufsize) {
      fm->buffer = reinterpret_cast<uint64_t>(base);
      fm->capacity = bufsize;
    } else {
      ZOL_Free(base);  // handed over but holds no element: nothing would free it later
    }
  } else if (bufsize) {
    void* buf = ZOL_Malloc(bufsize);
    if (!buf) {
      ZOL_Free(fm);
      return nullptr;
    }
    memset(buf, 0, bufsize);
    fm->buffer = reinterpret_cast<uint64_t>(buf);
    fm->capacity = bufsize;
  }
  // Charged last, so the failure paths above have nothing to take back.
  Charge(L, charge);
  return fm;
}

TFixedMatrix* ZOL_CreateFixedMatrixObj(ZOL_State* L, TObject* obj, int32_t dims, const uint64_t* sizes, int32_t type) {
  if (!obj) return nullptr;
  TFixedMatrix* fm = ZOL_CreateFixedMatrix(L, dims, sizes, type, nullptr, false, 0);
  if (!fm) return nullptr;
  // The previous content of obj is overwritten without being released, so obj must not own
  // anything; on failure it is left as it was.
  obj->tag = ZOL_TFIXEDMATRIX;
  obj->value.fm = fm;
  obj->aux = 0;
  obj->own = ZOL_OWN_OWNED;
  return fm;
}

void ZOL_FreeFixedMatrix(ZOL_State* L, TFixedMatrix* fm) {
  // Iterative over the parent chain: a long chain of views must not recurse.
  while (fm) {
    // A root with one view has refs 1. Freeing the root first only lowers that to 0; freeing the
    // view later releases the view's record, moves on to the parent and frees the root too.
    if (fm->refs > 0) {
      --fm->refs;
      return;
    }
    TFixedMatrix* parent = fm->parent;
    uint64_t rec = ZOL_FMRecordSize(fm->dims);
    if (parent) {
      Uncharge(L, rec);
    } else {
      // The elements in use are given back, not the capacity, because spare room was never
      // charged.
      Uncharge(L, rec + fm->bufsize);
      if (fm->capacity) ZOL_Free(reinterpret_cast<void*>(fm->buffer));
    }
    ZOL_Free(fm);
    fm = parent;
  }
}

void ZOL_SetFM(ZOL_State* L, TObject* obj, TFixedMatrix* fm) {
  if (!obj) return;
  // The ownership mark is saved over the release and put back, so the slot keeps its own. No
  // reference is added to fm here.
  uint8_t own = obj->own;
  ZOL_FreeObjectContent(L, obj);
  obj->tag = ZOL_TFIXEDMATRIX;
  obj->value.fm = fm;
  obj->own = own;
}

TFixedMatrix* ZOL_FMReshape(ZOL_State* L, TFixedMatrix* fm, const uint64_t* newSizes, int32_t newDims) {
  if (!fm || !newSizes || newDims < 1 || newDims > ZOL_FM_MAXDIMS) return nullptr;
  uint64_t a, b;
  if (!ByteSize(newDims, newSizes, ElemSize(fm->type), &b)) return nullptr;
  if (!ByteSize(fm->dims, fm->sizes, ElemSize(fm->type), &a)) return nullptr;
  // Compare element counts, not bytes: an empty array only reshapes to an empty one.
  if (a != b) return nullptr;
  // The result is a view of the same elements, not a copy. It has as many bytes as fm, so LineBase
  // picks its own sizes: 2 x 6 reshaped to 3 x 4 gets lines of 4 elements.
  return ZOL_CreateFixedMatrix(L, newDims, newSizes, fm->type, fm, true, 0);
}

int ZOL_FMRefToFM(ZOL_State* L, const TObject* ref, TObject* out) {
  if (!ref || !out || ref->tag != ZOL_TFMREF || !ref->value.fm) return 0;
  TFixedMatrix* fm = ref->value.fm;
  uint64_t aux = static_cast<uint64_t>(ref->aux);
  int32_t depth = static_cast<int32_t>(aux & 63);
  uint64_t offset = aux >> 6;
  // Depth equal to dims names a single cell, which has no dimension left to view. In a 4 x 5 array
  // of doubles, depth 1 and offset 80 give a view of the 5 elements of row 2.
  if (depth >= fm->dims) return 0;
  TFixedMatrix* v = ZOL_CreateFixedMatrix(L, fm->dims - depth, fm->sizes + depth, fm->type, fm, true, offset);
  if (!v) return 0;
  out->tag = ZOL_TFIXEDMATRIX;
  out->value.fm = v;
  out->own = ZOL_OWN_OWNED;
  return 1;
}

int32_t ZOL_FixedMatrixCheckRefs(TFixedMatrix* fm) { return fm ? static_cast<int32_t>(fm->refs - fm->third) : 0; }

int32_t ZOL_FMGetType(TFixedMatrix* fm) { return fm ? fm->type : -1; }
int32_t ZOL_FMGetDims(TFixedMatrix* fm) { return fm ? fm->dims : 0; }
uint64_t ZOL_FMGetSize(TFixedMatrix* fm, int32_t d) { return (fm && d >= 0 && d < fm->dims) ? fm->sizes[d] : 0; }
uint64_t ZOL_FMGetBufSize(TFixedMatrix* fm) { return fm ? fm->bufsize : 0; }
int32_t ZOL_FMGetElementsize(TFixedMatrix* fm) { return fm ? static_cast<int32_t>(ElemSize(fm->type)) : 0; }
uint64_t ZOL_FMGetElements(TFixedMatrix* fm) { return fm ? fm->bufsize / ElemSize(fm->type) : 0; }
void* ZOL_FMGetBuffer(TFixedMatrix* fm) { return fm ? FirstElement(fm) : nullptr; }
void* ZOL_FMGetBufferByOffset(TFixedMatrix* fm, uint64_t offset) {
  char* p = fm ? FirstElement(fm) : nullptr;
  return p ? p + offset : nullptr;
}
uint64_t ZOL_FMGetRawLineSize(TFixedMatrix* fm, int32_t d) { return fm ? Line(fm, d) : 0; }
uint64_t ZOL_FMGetOffset(TFixedMatrix* fm, int32_t d, uint64_t i) { return fm ? Line(fm, d) * i : 0; }
bool ZOL_FMIsSequnce(TFixedMatrix* fm) {
  if (!fm) return false;
  if (!fm->parent) return true;
  // A 2 x 3 view in a 10 x 20 array of doubles spans 160 * 2 = 320 bytes but holds 48, so it has
  // gaps.
  return Line(fm, 0) * fm->sizes[0] == fm->bufsize;
}

// Indexes are not checked against the sizes. For 2 x 3 doubles {1,2} gives 1 * 24 + 2 * 8 = 40,
// and n = 1 stops at the start of row 1.
uint64_t ZOL_FMGetOffsetByDims(TFixedMatrix* fm, const uint64_t* idx, int32_t n) {
  if (!fm || !idx || n < 0) return 0;
  n = CountArg(fm, n);
  uint64_t off = 0;
  for (int32_t d = 0; d < n; ++d) off += idx[d] * Line(fm, d);
  return off;
}

uint64_t ZOL_FMGetOffsetByDimsReverse(TFixedMatrix* fm, const uint64_t* idx, int32_t n) {
  if (!fm || !idx || n < 0) return 0;
  n = CountArg(fm, n);
  uint64_t off = 0;
  // The indexes are read last to first, so {2,1} here finds the element that {1,2} finds above.
  for (int32_t d = 0; d < n; ++d) off += idx[n - 1 - d] * Line(fm, d);
  return off;
}

uint64_t ZOL_FMGetOffsetByDimsXchg(TFixedMatrix* fm, const uint64_t* idx, int32_t d1, int32_t d2, int32_t n) {
  if (!fm || !idx || n < 0) return 0;
  n = CountArg(fm, n);
  uint64_t off = 0;
  for (int32_t d = 0; d < n; ++d) {
    int32_t p = d == d1 ? d2 : (d == d2 ? d1 : d);
    // A partner outside the first n dimensions cancels the swap, and the index stays in its own
    // place.
    if (p < 0 || p >= n) p = d;
    off += idx[p] * Line(fm, d);
  }
  return off;
}

void* ZOL_FMGetBufferByDims(TFixedMatrix* fm, const uint64_t* idx, int32_t n) {
  return ZOL_FMGetBufferByOffset(fm, ZOL_FMGetOffsetByDims(fm, idx, n));
}
void* ZOL_FMGetBufferByDimsReverse(TFixedMatrix* fm, const uint64_t* idx, int32_t n) {
  return ZOL_FMGetBufferByOffset(fm, ZOL_FMGetOffsetByDimsReverse(fm, idx, n));
}
void* ZOL_FMGetBufferByDimsXchg(TFixedMatrix* fm, const uint64_t* idx, int32_t d1, int32_t d2, int32_t n) {
  return ZOL_FMGetBufferByOffset(fm, ZOL_FMGetOffsetByDimsXchg(fm, idx, d1, d2, n));
}

bool ZOL_FMInc(uint64_t* idx, TFixedMatrix* fm, char** ptr) { return Inc(idx, fm, -1, ptr); }
bool ZOL_FMIncLONG(uint64_t* idx, TFixedMatrix* fm, char** ptr) { return Inc(idx, fm, -1, ptr); }
bool ZOL_FMIncFixedDim(uint64_t* idx, TFixedMatrix* fm, int32_t fixed, char** ptr) { return Inc(idx, fm, fixed, ptr); }

// True on the last element, not after it: {1,2} for sizes 2 x 3. ZOL_FMInc would then wrap the
// indexes to zero.
bool ZOL_FMEnd(const uint64_t* idx, TFixedMatrix* fm) {
  if (!fm || fm->dims < 1) return true;
  for (int32_t d = 0; d < fm->dims; ++d)
    if (idx[d] != fm->sizes[d] - 1) return false;
  return true;
}

int32_t ZOL_FMGetInt(TFixedMatrix* fm, uint64_t offset) {
  // offset counts bytes, as ZOL_FMGetOffsetByDims returns them, and must lie within the elements.
  const void* p = ZOL_FMGetBufferByOffset(fm, offset);
  return (p && ValidType(fm->type)) ? ReadAsInt32(p, fm->type) : 0;
}
int64_t ZOL_FMGetInt64(TFixedMatrix* fm, uint64_t offset) {
  const void* p = ZOL_FMGetBufferByOffset(fm, offset);
  return (p && ValidType(fm->type)) ? ReadAsInt64(p, fm->type) : 0;
}
double ZOL_FMGetDouble(TFixedMatrix* fm, uint64_t offset) {
  const void* p = ZOL_FMGetBufferByOffset(fm, offset);
  return (p && ValidType(fm->type)) ? ReadAsDouble(p, fm->type) : 0.0;
}

// The source is read completely before dst is written, so both may be the same place. Any target
// type other than the two integer ones is written as an 8-byte double.
void ZOL_CastType(void* dst, int32_t dstType, const void* src, int32_t srcType) {
  if (!dst || !src) return;
  if (dstType == ZOL_FM_INT32) {
    int32_t v = ReadAsInt32(src, srcType);
    memcpy(dst, &v, 4);
  } else if (dstType == ZOL_FM_INT64) {
    int64_t v = ReadAsInt64(src, srcType);
    memcpy(dst, &v, 8);
  } else {
    double v = ReadAsDouble(src, srcType);
    memcpy(dst, &v, 8);
  }
}

int ZOL_FMCellFromObj(ZOL_State*, TFixedMatrix* fm, uint64_t offset, const TObject* obj) {
  if (!fm || !obj) return 0;
  void* cell = ZOL_FMGetBufferByOffset(fm, offset);
  if (!cell) return 0;
  switch (obj->tag) {
    case ZOL_TINT:
    case ZOL_TREAL:
    case ZOL_TINT64:
      ZOL_CastType(cell, fm->type, &obj->value, obj->tag);
      return 1;
    case ZOL_TFMREF: {
      // A reference to one cell gives that cell's value; anything wider gives 0.
      TObject v;
      if (ZOL_FMRefIsCell(obj, &v))
        ZOL_CastType(cell, fm->type, &v.value, v.tag);
      else
        ZOL_CastType(cell, fm->type, &obj->value, -1);
      return 1;
    }
    default:
      return 0;
  }
}

void ZOL_FMToObjByBuf(ZOL_State*, TFixedMatrix* fm, const void* cell, TObject* obj) {
  if (!fm || !cell || !obj) return;
  obj->tag = static_cast<uint8_t>(fm->type);
  // An int32 fills only four of the eight bytes, so the rest is cleared first.
  obj->value.u64 = 0;
  memcpy(&obj->value, cell, ElemSize(fm->type));
}

int ZOL_FMSetRef(TObject* obj, TFixedMatrix* fm, int32_t depth, uint64_t offset) {
  // Depth has 6 bits of aux and offset the other 58; depth 2 with offset 16 is stored as 16 * 64 +
  // 2 = 1026. The reference is not counted in fm->refs, so it does not keep the array alive.
  if (!obj || depth < 0 || depth > 63 || (offset >> 58) != 0) return 0;
  obj->tag = ZOL_TFMREF;
  obj->value.fm = fm;
  obj->aux = static_cast<int64_t>((offset << 6) | static_cast<uint64_t>(depth & 63));
  return 1;
}

uint64_t ZOL_FMGetRef(const TObject* obj, TFixedMatrix** fm, int32_t* depth, uint64_t* offset) {
  if (!obj) return 0;
  uint64_t aux = static_cast<uint64_t>(obj->aux);
  if (fm) *fm = obj->value.fm;
  if (depth) *depth = static_cast<int32_t>(aux & 63);
  if (offset) *offset = aux >> 6;
  return aux >> 6;
}

int ZOL_FMRefIsCell(const TObject* obj, TObject* out) {
  if (!obj || obj->tag != ZOL_TFMREF || !obj->value.fm) return 0;
  TFixedMatrix* fm = obj->value.fm;
  uint64_t aux = static_cast<uint64_t>(obj->aux);
  if (static_cast<int32_t>(aux & 63) != fm->dims) return 0;
  // The offset is taken as given: a cell must lie inside the elements.
  uint64_t offset = aux >> 6;
  // The subtraction comes after the first test, so it cannot wrap, and offset plus element size is
  // never formed.
  if (offset > fm->bufsize || fm->bufsize - offset < ElemSize(fm->type)) return 0;
  if (out) {
    const void* p = ZOL_FMGetBufferByOffset(fm, offset);
    if (!p) return 0;
    out->tag = static_cast<uint8_t>(fm->type);
    out->value.u64 = 0;
    memcpy(&out->value, p, ElemSize(fm->type));
  }
  return 1;
}

int ZOL_FM_Resize(ZOL_State* L, TFixedMatrix* fm, uint64_t n) {
  if (!fm || fm->parent) return 0;  // only a root owns a buffer to resize
  uint64_t old = fm->sizes[0];
  if (n == old) return 1;
  // Taken from the line size because bufsize / sizes[0] has no answer when the array has no rows
  // yet.
  uint64_t row = Line(fm, 0);
  bool empty = false;
  for (int32_t d = 1; d < fm->dims; ++d) empty = empty || fm->sizes[d] == 0;
  uint64_t need;
  if (empty) {
    need = 0;
  } else if (__builtin_mul_overflow(n, row, &need)) {
    return 0;
  }
  if (n > old) {
    uint64_t added = need - fm->bufsize;
    if (L && !ZOL_CheckMoreMem(L, added, false)) return 0;
    if (need > fm->capacity) {
      uint64_t ncap = zol::FMGrowCapacity(fm->capacity, need);
      void* nb = ZOL_Realloc2(fm->capacity ? reinterpret_cast<void*>(fm->buffer) : nullptr, ncap);
      // Leaves before sizes, bufsize or the charge have changed, so a failed growth keeps the
      // array as it was.
      if (!nb) return 0;
      fm->buffer = reinterpret_cast<uint64_t>(nb);
      fm->capacity = ncap;
    }
    // Needed even without a new buffer, because spare capacity can still hold rows cut off by an
    // earlier shrink.
    if (added) memset(reinterpret_cast<char*>(fm->buffer) + fm->bufsize, 0, added);
    fm->sizes[0] = n;
    fm->bufsize = need;
    Charge(L, added);
    return 1;
  }
  uint64_t removed = fm->bufsize - need;
  fm->sizes[0] = n;
  fm->bufsize = need;
  Uncharge(L, removed);
  // The buffer shrinks only when less than half is used: of 100 bytes, 60 keep it and 40
  // reallocate. Small changes of size thus cause no reallocation.
  if (fm->capacity / 2 > need) {
    if (need == 0) {
      ZOL_Free(reinterpret_cast<void*>(fm->buffer));
      fm->buffer = 0;
      fm->capacity = 0;
    } else {
      void* nb = ZOL_Realloc2(reinterpret_cast<void*>(fm->buffer), need);
      if (nb) {  // a failed shrink keeps the larger buffer
        fm->buffer = reinterpret_cast<uint64_t>(nb);
        fm->capacity = need;
      }
    }
  }
  return 1;
}

int ZOL_FMDeleteIndex(ZOL_State* L, TFixedMatrix* fm, uint64_t i) {
  if (!fm || fm->parent || i >= fm->sizes[0]) return 0;
  uint64_t row = fm->sizes[0] ? fm->bufsize / fm->sizes[0] : 0;
  char* buf = reinterpret_cast<char*>(fm->buffer);
  if (row && buf) {
    // With 4 rows of 24 bytes, deleting row 1 moves 96 - 48 = 48 bytes from offset 48 to 24. The
    // ranges overlap, hence memmove.
    uint64_t after = fm->bufsize - (i + 1) * row;
    memmove(buf + i * row, buf + (i + 1) * row, after);
  }
  fm->sizes[0] -= 1;
  fm->bufsize -= row;
  Uncharge(L, row);
  if (fm->capacity && fm->bufsize < fm->capacity / 2) {
    // ZOL_Realloc with 0 frees the buffer.
    void* nb = ZOL_Realloc(L, buf, fm->bufsize);
    fm->buffer = reinterpret_cast<uint64_t>(nb);
    fm->capacity = fm->bufsize;
  }
  return 1;
}

TFixedMatrix* ZOL_CreateFixedMatrixFromFixedMatrix(ZOL_State* L, TFixedMatrix* fm) {
  if (!fm) return nullptr;
  // The copy is a root with its own dense buffer, even when fm is a view.
  TFixedMatrix* copy = ZOL_CreateFixedMatrix(L, fm->dims, fm->sizes, fm->type, nullptr, false, 0);
  if (!copy || fm->bufsize == 0) return copy;
  char* dst = static_cast<char*>(ZOL_FMGetBuffer(copy));
  const char* src = static_cast<const char*>(ZOL_FMGetBuffer(fm));
  if (!src) return copy;
  if (ZOL_FMIsSequnce(fm)) {
    memcpy(dst, src, fm->bufsize);
    return copy;
  }
  uint64_t esize = ElemSize(fm->type);
  std::vector<uint64_t> idx(static_cast<size_t>(fm->dims), 0);
  char* p = static_cast<char*>(ZOL_FMGetBufferByDims(fm, idx.data(), 0));
  // bufsize is not 0, so every size is at least 1 and a first element exists. dst moves on evenly
  // while ZOL_FMInc carries p over the gaps between lines.
  do {
    memcpy(dst, p, esize);
    dst += esize;
  } while (ZOL_FMInc(idx.data(), fm, &p));
  return copy;
}
