// Equality of fixed-array parts.
#include "runtime/value/fm_equal.h"

#include <cstring>

#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/gcache.h"

namespace {
// Compares part of a fixed array, given by a dimension and a byte offset, with a number, a table
// or another array part. ZOL_FMEQU dispatches on the value's tag, and the array and table routines
// recurse dimension by dimension until ZOL_FMComp compares single numbers. Shape must agree as
// well as values, and unsupported kinds compare as unequal.
inline bool NumType(int32_t t) { return t == ZOL_FM_INT32 || t == ZOL_FM_DOUBLE || t == ZOL_FM_INT64; }

int64_t ReadInt(int32_t t, const void* p) {
  if (t == ZOL_FM_INT32) {
    int32_t x;
    memcpy(&x, p, 4);
    return x;
  }
  int64_t x;
  memcpy(&x, p, 8);
  return x;
}
double ReadDouble(int32_t t, const void* p) {
  if (t == ZOL_FM_DOUBLE) {
    double x;
    memcpy(&x, p, 8);
    return x;
  }
  return static_cast<double>(ReadInt(t, p));
}
}  // namespace

// Two integers are compared exactly as 64-bit values. If either side is a double, both become
// doubles, so an int64 of 2^53 + 1 equals the double 2^53 after rounding.
int ZOL_FMComp(int32_t typeA, const void* a, int32_t typeB, const void* b) {
  if (!NumType(typeA) || !NumType(typeB) || !a || !b) return 0;
  if (typeA != ZOL_FM_DOUBLE && typeB != ZOL_FM_DOUBLE) return ReadInt(typeA, a) == ReadInt(typeB, b);
  return ReadDouble(typeA, a) == ReadDouble(typeB, b);
}

int ZOL_FMEQUFM(TFixedMatrix* a, int32_t da, uint64_t offA, TFixedMatrix* b, int32_t db, uint64_t offB) {
  if (!a || !b) return 0;
  bool cellA = da >= a->dims, cellB = db >= b->dims;
  if (cellA && cellB)
    return ZOL_FMComp(a->type, ZOL_FMGetBufferByOffset(a, offA), b->type, ZOL_FMGetBufferByOffset(b, offB));
  if (cellA || cellB || a->dims - da != b->dims - db) return 0;
  uint64_t n = a->sizes[da];
  if (n != b->sizes[db]) return 0;
  // Zero-length parts are equal whatever their inner sizes, so 0x3 matches 0x5.
  if (n == 0) return 1;
  // Here an inner dimension may be zero: 2x0 against 2x3 is unequal, while two empty arrays match.
  if (a->bufsize == 0 || b->bufsize == 0) return a->bufsize == b->bufsize;
  uint64_t la = ZOL_FMGetRawLineSize(a, da), lb = ZOL_FMGetRawLineSize(b, db);
  if (da == a->dims - 1) {
    const char* pa = static_cast<const char*>(ZOL_FMGetBufferByOffset(a, offA));
    const char* pb = static_cast<const char*>(ZOL_FMGetBufferByOffset(b, offB));
    // Equal types are compared as bytes, so doubles match by bit pattern here.
    if (a->type == b->type) return memcmp(pa, pb, n * la) == 0;
    for (uint64_t i = 0; i < n; ++i)
      if (!ZOL_FMComp(a->type, pa + i * la, b->type, pb + i * lb)) return 0;
    return 1;
  }
  for (uint64_t i = 0; i < n; ++i)
    if (!ZOL_FMEQUFM(a, da + 1, offA + i * la, b, db + 1, offB + i * lb)) return 0;
  return 1;
}

int ZOL_FMEQUHash(TFixedMatrix* fm, int32_t d, uint64_t off, Hash* hash) {
  if (!fm || !hash || d < 0 || d >= fm->dims || hash->strCount) return 0;
  int64_t mn, mx;
  int64_t n = ZOL_HashGetBounds64(hash, &mn, &mx);
  uint64_t size = fm->sizes[d];
  // As many keys as elements, with lowest 0 and highest size - 1, means the keys are exactly 0 to
  // size - 1, so the lookups below find a value. For size 3, keys 0, 1, 5 fail on the highest. An
  // empty table fails at n < 1, before size - 1 could matter.
  if (n < 1 || static_cast<uint64_t>(n) != size || mn != 0 || static_cast<uint64_t>(mx) != size - 1) return 0;
  uint64_t line = ZOL_FMGetRawLineSize(fm, d);
  for (uint64_t i = 0; i < size; ++i) {
    TObject* v = ZOL_HashGetInt64(hash, static_cast<int64_t>(i));
    uint64_t o = off + i * line;
    if (v->tag == ZOL_TFMREF) {
      TFixedMatrix* rf;
      int32_t depth;
      uint64_t roff;
      ZOL_FMGetRef(v, &rf, &depth, &roff);
      if (!ZOL_FMEQUFM(fm, d + 1, o, rf, depth, roff)) return 0;
    } else if (d < fm->dims - 1) {
      // The dimension grows with each nested table, so recursion is bounded by dims even if a
      // table contains itself.
      if (!ZOL_FMEQU(fm, d + 1, o, v)) return 0;
    } else {
      // The value's tag serves directly as the type code; a tag that is not numeric makes
      // ZOL_FMComp return 0.
      if (!ZOL_FMComp(fm->type, ZOL_FMGetBufferByOffset(fm, o), v->tag, &v->value)) return 0;
    }
  }
  return 1;
}

int ZOL_FMEQU(TFixedMatrix* fm, int32_t d, uint64_t off, TObject* obj) {
  if (!fm || !obj) return 0;
  switch (obj->tag) {
    case ZOL_TINT:
    case ZOL_TREAL:
    case ZOL_TINT64:
      if (d < fm->dims) return 0;
      return ZOL_FMComp(fm->type, ZOL_FMGetBufferByOffset(fm, off), obj->tag, &obj->value);
    case ZOL_THASH:
      return ZOL_FMEQUHash(fm, d, off, obj->value.h);
    case ZOL_TGLOBALCACHE: {
      TObject* c = zol::GlobalCacheValue(ZOL_AsGlobalCache(obj));
      // One level of cache reference is followed; a cached value that is itself a cache reference
      // counts as unequal.
      return c && c->tag != ZOL_TGLOBALCACHE ? ZOL_FMEQU(fm, d, off, c) : 0;
    }
    case ZOL_TFIXEDMATRIX:
      return ZOL_FMEQUFM(fm, d, off, obj->value.fm, 0, 0);
    default:
      return 0;
  }
}
