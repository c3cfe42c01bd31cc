// Flattening and reshaping of nested tables.
#include "runtime/value/table_reshape.h"

#include <algorithm>

#include "runtime/value/fixedmatrix.h"
#include "runtime/value/lcore.h"
#include "runtime/value/ltable.h"
#include "runtime/value/open_containers.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/gcache.h"

namespace {

// Nesting the flattening walks through at most (each level is a C++ frame).
constexpr size_t kMaxNesting = 4096;

// Tables open in the current walk, shared by the recursive Walk frames of one thread; this is how
// a nested call notices that it has come back to a table still being walked.
thread_local zol::OpenContainers tWalk;

// A table value, read through a global-cache reference.
Hash* TableOf(TObject* v) {
  if (v->tag == ZOL_TGLOBALCACHE) {
    TObject* c = zol::GlobalCacheValue(ZOL_AsGlobalCache(v));
    // A reference with nothing cached is no table, so the walk takes the reference itself as a
    // leaf.
    if (!c) return nullptr;
    v = c;
  }
  return v->tag == ZOL_THASH ? v->value.h : nullptr;
}

// Depth-first walk that collects pointers to the values inside the nodes, not copies, so the
// tables must not change while leaves is in use. When given, seen receives every table entered, h
// included, which lets the caller check for overlap with its destination.
bool Walk(Hash* h, std::vector<TObject*>& leaves, std::vector<Hash*>* seen) {
  zol::OpenGuard guard(tWalk, h, kMaxNesting);
  if (!guard.entered()) return false;
  if (seen) seen->push_back(h);
  auto visit = [&](TObject* v) {
    if (Hash* t = TableOf(v)) return Walk(t, leaves, seen);
    leaves.push_back(v);
    return true;
  };
  for (int32_t i = 0; i < h->strCount; ++i)
    if (!visit(&h->strIndex[i]->val)) return false;
  for (int32_t i = 0; i < h->size; ++i) {
    Node* n = &h->node[i];
    // String-keyed nodes are skipped here because the loop over strIndex has visited them already.
    if ((n->key.tag == ZOL_TINT || n->key.tag == ZOL_TINT64) && !visit(&n->val)) return false;
  }
  return true;
}

// The count that one dimension entry asks for; keys receives the key table when the entry is one.
bool DimCount(TObject* d, int64_t* count, Hash** keys) {
  *keys = nullptr;
  switch (d->tag) {
    case ZOL_TINT:
      *count = d->value.i;
      return true;
    case ZOL_TREAL: {
      double x = d->value.d;
      *count = zol::TruncToInt64(x > 0 ? x + 1e-6 : x - 1e-6);
      return true;
    }
    case ZOL_TINT64:
      *count = d->value.i64;
      return true;
    case ZOL_TFMREF: {
      TObject cell;
      if (!ZOL_FMRefIsCell(d, &cell)) return false;
      if (cell.tag == ZOL_TINT)
        *count = cell.value.i;
      else if (cell.tag == ZOL_TREAL)
        *count = zol::TruncToInt64(cell.value.d);
      else
        *count = cell.value.i64;
      return true;
    }
    default:
      // A table as dimension supplies both the count and the keys to use in place of 0, 1, 2 and
      // so on.
      if (Hash* t = TableOf(d)) {
        *keys = t;
        *count = ZOL_HashGetN(t);
        return true;
      }
      return false;
  }
}

bool IsKeyTag(uint8_t t) {
  return t == ZOL_TINT || t == ZOL_TREAL || t == ZOL_TSTRING || t == ZOL_TSTRINGINDEX || t == ZOL_TINT64 ||
         t == ZOL_TWSTRING;
}

}  // namespace

bool ZOL_HashToVector(ZOL_State*, Hash* h, std::vector<TObject*>& leaves) {
  if (!h) return true;
  return Walk(h, leaves, nullptr);
}

// Splits the n items evenly over dims[0] and recurses with the remaining dimensions. With 12 items
// and dimensions 3, 4, each of three subtables takes 4 consecutive items, and the last level
// requires exactly 4. On failure the entries already written stay in dst.
int ZOL_Reshape2(ZOL_State* L, TObject** items, int64_t n, Hash* dst, TObject* dims, int32_t k) {
  if (k < 1 || !dims || !dst) return 0;
  int64_t c;
  Hash* keys;
  if (!DimCount(&dims[0], &c, &keys)) return 0;
  if (c < 1 || (k == 1 && n != c) || n % c != 0) return 0;
  int64_t per = n / c;
  for (int64_t i = 0; i < c; ++i) {
    TObject key;
    key.tag = ZOL_TINT64;
    key.value.i64 = i;
    TObject* kp = &key;
    if (keys) {
      kp = ZOL_HashGetInt64(keys, i);
      // A gap in the key table or a value that cannot serve as a key ends the call.
      if (!kp || !IsKeyTag(kp->tag)) return 0;
    } else if (i <= INT32_MAX) {
      key.tag = ZOL_TINT;
      key.value.i64 = i;
    }
    // Existing entries are not overwritten; this also catches a key table that names the same key
    // twice.
    if (ZOL_HashGet(L, dst, kp) != get_zolO_nilobj()) return 0;
    TObject* slot = ZOL_HashSet(L, dst, kp);
    if (k == 1) {
      ZOL_DupObject(L, slot, items[i], true);
      continue;
    }
    // The size is only a starting hint, capped at 1048576 so that a large count does not reserve
    // everything up front.
    Hash* sub = ZOL_ForceTable(L, slot, static_cast<int32_t>(std::min<int64_t>(per, 1 << 20)));
    if (!ZOL_Reshape2(L, items + i * per, per, sub, dims + 1, k - 1)) return 0;
  }
  return 1;
}

int ZOL_Reshape(ZOL_State* L, Hash* h, Hash* dst, TObject* dims, int32_t dimCount) {
  if (!h || !dst) return 0;
  std::vector<TObject*> leaves;
  std::vector<Hash*> walked;
  if (!Walk(h, leaves, &walked)) return 0;
  // When dst is one of the walked tables, writing into it would move the
  // leaves under the walk's feet: distribute copies instead.
  Hash* copies = nullptr;
  if (std::find(walked.begin(), walked.end(), dst) != walked.end()) {
    copies = ZOL_NewHash(L, static_cast<int32_t>(std::min<size_t>(leaves.size(), 1 << 20)));
    try {
      for (size_t i = 0; i < leaves.size(); ++i)
        ZOL_DupObject(L, ZOL_HashSetInt64(L, copies, static_cast<int64_t>(i)), leaves[i], true);
      // Pointers are taken in a second pass, once all insertions are done, because a growing table
      // can move its nodes.
      for (size_t i = 0; i < leaves.size(); ++i) leaves[i] = ZOL_HashGetInt64(copies, static_cast<int64_t>(i));
    } catch (...) {
      ZOL_GCFreeTable(L, copies);
      throw;
    }
  }
  int r = 1;
  try {
    // Without dimensions the leaves go flat under 0, 1, 2 and so on. Here existing values under
    // those keys are replaced, hence the release before each copy, whereas ZOL_Reshape2 refuses a
    // key already present.
    if (dimCount <= 0) {
      for (size_t i = 0; i < leaves.size(); ++i) {
        TObject* slot = ZOL_HashSetInt64(L, dst, static_cast<int64_t>(i));
        ZOL_FreeObjectContent(L, slot);
        ZOL_DupObject(L, slot, leaves[i], true);
      }
    } else {
      r = ZOL_Reshape2(L, leaves.data(), static_cast<int64_t>(leaves.size()), dst, dims, dimCount);
    }
  } catch (...) {
    if (copies) ZOL_GCFreeTable(L, copies);
    throw;
  }
  if (copies) ZOL_GCFreeTable(L, copies);
  return r;
}
