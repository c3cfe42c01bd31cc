// Fixed arrays to and from tables.
#include "runtime/value/fm_tables.h"

#include <algorithm>
#include <vector>

#include "runtime/value/fm_copy.h"
#include "runtime/value/ltable.h"
#include "runtime/value/open_containers.h"
#include "runtime/value/release.h"
#include "runtime/value/table_keys.h"
#include "runtime/value/table_shape.h"

namespace {

// The tables open on the current descent of this thread. SizeWalk enters each one through an
// OpenGuard, so meeting a table again while it is still open ends the walk instead of recursing
// without end.
thread_local zol::OpenContainers tSizeWalk;

// Sizes from the first entries down; false for a level that is no complete
// array, a table that holds itself, or more than 64 levels.
bool SizeWalk(Hash* h, std::vector<uint64_t>& sizes) {
  zol::OpenGuard guard(tSizeWalk, h, ZOL_FM_MAXDIMS);
  if (!guard.entered()) return false;
  if (!ZOL_ArrayCompleteCheck(h, -1)) return false;
  // One size is added per level, and only entry 0 is followed down: {{1,2,3},{4,5,6}} gives 2,
  // then 3. The other entries are not measured here; Fill finds out whether they suit these sizes.
  sizes.push_back(static_cast<uint64_t>(ZOL_HashGetBounds64(h, nullptr, nullptr)));
  TObject* first = ZOL_HashGetInt(h, 0);
  if (first->tag == ZOL_THASH && first->value.h) return SizeWalk(first->value.h, sizes);
  return true;
}

inline bool IsNumberTag(uint8_t t) { return t == ZOL_TINT || t == ZOL_TREAL || t == ZOL_TINT64; }

// Recursive fill of dimension d, whose sub-array begins at byte offset off. An entry of another
// kind than the level needs stops it with 0, and the cells written up to then keep their new
// values.
int Fill(ZOL_State* L, TFixedMatrix* fm, Hash* hash, int32_t d, uint64_t off) {
  if (d >= fm->dims) return 0;
  uint64_t line = ZOL_FMGetRawLineSize(fm, d);
  for (uint64_t i = 0; i < fm->sizes[d]; ++i) {
    TObject* v = ZOL_HashGetInt64(hash, static_cast<int64_t>(i));
    // Offsets are in bytes. In a 2 x 3 array of doubles the lines are 24 and 8, so cell (1, 2)
    // lies at 24 + 16 = 40.
    uint64_t o = off + i * line;
    if (d == fm->dims - 1) {
      if (!IsNumberTag(v->tag)) return 0;
      void* cell = ZOL_FMGetBufferByOffset(fm, o);
      switch (fm->type) {
        case ZOL_FM_DOUBLE: {
          double x = ZOL_AsDouble(v);
          memcpy(cell, &x, 8);
          break;
        }
        case ZOL_FM_INT32: {
          int32_t x = ZOL_AsInt(v);
          memcpy(cell, &x, 4);
          break;
        }
        case ZOL_FM_INT64: {
          int64_t x = ZOL_AsInt64(v);
          memcpy(cell, &x, 8);
          break;
        }
        default:
          return 0;
      }
    } else {
      // Above the last dimension only a table will do. A plain number is refused here, whereas
      // ZOL_FMFromHashSub accepts one for a whole sub-array.
      if (v->tag != ZOL_THASH || !v->value.h) return 0;
      if (!Fill(L, fm, v->value.h, d + 1, o)) return 0;
    }
  }
  return 1;
}

}  // namespace

int ZOL_HashToFixedmatrix(ZOL_State* L, TFixedMatrix** fm, Hash* hash, int32_t d, uint64_t off, int32_t type) {
  if (!fm || !hash) return 0;
  if (!*fm) {
    std::vector<uint64_t> sizes;
    if (!SizeWalk(hash, sizes) || sizes.empty()) return 0;
    *fm = ZOL_CreateFixedMatrix(L, static_cast<int32_t>(sizes.size()), sizes.data(), type, nullptr, false, 0);
    if (!*fm) return 0;
  }
  // An array with a size of 0 has no cells, so it counts as filled before Fill looks at the table.
  if ((*fm)->bufsize == 0) return 1;
  return Fill(L, *fm, hash, d, off);
}

// Places the entries by their position in the key list, not by the key itself: entry k goes to
// index start + k of dimension d. Nested tables are placed from subStart at every deeper level.
// Since d grows with each call and tables are refused at the last dimension, the recursion ends
// even for a table that holds itself.
int ZOL_FMFromHashSub(ZOL_State* L, TFixedMatrix* fm, int32_t d, uint64_t off, Hash* hash, uint64_t* line,
                      uint64_t start, uint64_t subStart) {
  if (!fm || !hash || d < 0 || d >= fm->dims) return 0;
  uint64_t ll = 0;
  if (!line) line = &ll;
  // 0 means not computed yet; a caller that passes the same variable again for the same d saves
  // the computation.
  if (!*line) *line = ZOL_FMGetRawLineSize(fm, d);
  DynArray<Node*> keys;
  GetHashKeys(L, hash, keys, nullptr, true);
  uint64_t count = keys.count();
  // start is compared first so that the subtraction cannot wrap. With a size of 5 and start 2,
  // three entries fit and four are refused before anything is written.
  if (start > fm->sizes[d] || fm->sizes[d] - start < count) return 0;
  if (fm->bufsize == 0) return 1;
  for (uint64_t k = 0; k < count; ++k) {
    TObject* v = &keys[k]->val;
    uint64_t o = off + (start + k) * *line;
    bool numOrNil = IsNumberTag(v->tag) || v->tag == ZOL_TNIL;
    if (d == fm->dims - 1) {
      if (!numOrNil) return 0;
      ZOL_CastType(ZOL_FMGetBufferByOffset(fm, o), fm->type, &v->value, v->tag);
    } else if (numOrNil) {
      ZOL_FMFillValue(fm, o, d + 1, &v->value, v->tag);
    } else if (v->tag == ZOL_TFIXEDMATRIX) {
      uint64_t dl = 0, sl = 0;
      if (!ZOL_FMToFM(L, fm, v->value.fm, d + 1, 0, o, 0, &dl, &sl)) return 0;
    } else if (v->tag == ZOL_THASH && v->value.h) {
      uint64_t sub = 0;
      if (!ZOL_FMFromHashSub(L, fm, d + 1, o, v->value.h, &sub, subStart, subStart)) return 0;
    } else {
      return 0;
    }
  }
  return 1;
}

int ZOL_FMFromHash(ZOL_State* L, TFixedMatrix* fm, int32_t d, uint64_t off, Hash* hash, uint64_t* line) {
  return ZOL_FMFromHashSub(L, fm, d, off, hash, line, 0, 0);
}

int ZOL_FixedmatrixToHash(ZOL_State* L, TFixedMatrix* fm, Hash* hash, int32_t d, uint64_t off) {
  if (!fm || !hash || d < 0 || d >= fm->dims || fm->bufsize == 0) return 1;
  uint64_t line = ZOL_FMGetRawLineSize(fm, d);
  // The keys written here are int32_t, which bounds the number of entries taken from one
  // dimension.
  uint64_t n = std::min<uint64_t>(fm->sizes[d], static_cast<uint64_t>(INT32_MAX));
  for (uint64_t i = 0; i < n; ++i) {
    TObject* slot = ZOL_HashSetInt(L, hash, static_cast<int32_t>(i));
    uint64_t o = off + i * line;
    if (d == fm->dims - 1) {
      switch (fm->type) {
        case ZOL_FM_DOUBLE:
          ZOL_SetReal(L, slot, ZOL_FMGetDouble(fm, o));
          break;
        case ZOL_FM_INT32:
          ZOL_SetInt(L, slot, ZOL_FMGetInt(fm, o));
          break;
        case ZOL_FM_INT64:
          ZOL_SetInt64(L, slot, ZOL_FMGetInt64(fm, o));
          break;
        default:
          break;
      }
    } else {
      // The size is only passed on as an int32_t, so it is capped at 2^30 to keep the cast from
      // turning negative.
      uint64_t next = std::min<uint64_t>(fm->sizes[d + 1], 1u << 30);
      Hash* sub = ZOL_ForceTable(L, slot, static_cast<int32_t>(next));
      ZOL_FixedmatrixToHash(L, fm, sub, d + 1, o);
    }
  }
  return 1;
}

void ZOL_FMToHash(ZOL_State* L, TFixedMatrix* fm, int32_t d, uint64_t off, Hash* hash, int64_t start) {
  if (!fm || !hash || d < 0 || d >= fm->dims || fm->bufsize == 0) return;
  uint64_t line = ZOL_FMGetRawLineSize(fm, d);
  for (uint64_t i = 0; i < fm->sizes[d]; ++i) {
    // Keys run on from start in 64 bits, so a dimension is not cut to the int32_t range as in
    // ZOL_FixedmatrixToHash.
    TObject* slot = ZOL_HashSetInt64(L, hash, start + static_cast<int64_t>(i));
    uint64_t o = off + i * line;
    if (d == fm->dims - 1) {
      // What the slot held is released before the cell's value overwrites it.
      ZOL_FreeObjectContent(L, slot);
      slot->aux = 0;
      slot->own = ZOL_OWN_OWNED;
      ZOL_FMToObjByBuf(L, fm, ZOL_FMGetBufferByOffset(fm, o), slot);
    } else {
      // ZOL_FMToObj calls back into this function with d + 1, so a slot that already holds a table
      // is extended, not replaced.
      ZOL_FMToObj(L, fm, d + 1, o, slot);
    }
  }
}

void ZOL_FMToObj(ZOL_State* L, TFixedMatrix* fm, int32_t d, uint64_t off, TObject* obj) {
  if (!fm || !obj) return;
  // Past the last dimension off addresses a single cell, and obj becomes a plain value.
  if (d >= fm->dims) {
    ZOL_FreeObjectContent(L, obj);
    obj->aux = 0;
    obj->own = ZOL_OWN_OWNED;
    ZOL_FMToObjByBuf(L, fm, ZOL_FMGetBufferByOffset(fm, off), obj);
    return;
  }
  int64_t start = 0;
  Hash* h;
  if (obj->tag == ZOL_THASH && obj->value.h) {
    h = obj->value.h;
    // Read before any entry is added, so the new entries follow those the table already has.
    start = ZOL_HashGetN64(h);
  } else {
    h = ZOL_ForceTable(L, obj, static_cast<int32_t>(std::min<uint64_t>(fm->sizes[d], 1u << 30)));
  }
  ZOL_FMToHash(L, fm, d, off, h, start);
}
