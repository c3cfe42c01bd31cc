// Element-type matching for fixed arrays.
#include "runtime/value/fm_match.h"

#include <cstring>

#include "runtime/value/open_containers.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/gcache.h"

namespace {

// Chooses the element type a fixed array needs to hold given values, creates result arrays of that
// type, and checks that a run of arguments has compatible shapes. Match does the type work by
// widening a caller-supplied type as it walks numbers, arrays, cached values and nested tables.
// The walk registers its open tables in this per-thread record, which the recursive calls share.
thread_local zol::OpenContainers tMatchWalk;
constexpr size_t kMaxNesting = 4096;

// Reads and updates *type, so the caller must set it first. Normally it widens from int32 to int64
// to double; with intResult anything beyond int32 becomes int64. Starting at int32, the values 1
// and 2.5 give double, or int64 with intResult.
int Match(TObject* obj, int32_t* type, bool intResult) {
  // The outcome is already settled, so obj is not inspected, whatever its kind.
  if (intResult && (*type == ZOL_FM_DOUBLE || *type == ZOL_FM_INT64)) {
    *type = ZOL_FM_INT64;
    return 1;
  }
  switch (obj->tag) {
    case ZOL_TINT:
    case ZOL_TNIL:
      return 1;
    case ZOL_TREAL:
      *type = intResult ? ZOL_FM_INT64 : ZOL_FM_DOUBLE;
      return 1;
    case ZOL_TINT64:
      if (intResult || (*type != ZOL_FM_DOUBLE && *type != ZOL_FM_INT64)) *type = ZOL_FM_INT64;
      return 1;
    case ZOL_TFIXEDMATRIX: {
      int32_t t = obj->value.fm ? obj->value.fm->type : ZOL_FM_INT32;
      if (intResult) {
        if (t != ZOL_FM_INT32) *type = ZOL_FM_INT64;
      } else if (*type == ZOL_FM_INT32) {
        *type = t;
      } else if (*type == ZOL_FM_INT64 && t == ZOL_FM_DOUBLE) {
        *type = ZOL_FM_DOUBLE;
      }
      return 1;
    }
    case ZOL_TGLOBALCACHE: {
      TObject* c = zol::GlobalCacheValue(ZOL_AsGlobalCache(obj));
      return c ? Match(c, type, intResult) : 0;
    }
    case ZOL_THASH: {
      Hash* h = obj->value.h;
      if (!h) return 1;
      zol::OpenGuard guard(tMatchWalk, h, kMaxNesting);
      // A table the guard does not admit fails the whole match instead of being walked.
      if (!guard.entered()) return 0;
      int32_t stopAt = intResult ? ZOL_FM_INT64 : ZOL_FM_DOUBLE;
      for (int32_t i = 0; i < h->size; ++i) {
        Node* n = &h->node[i];
        if (n->key.tag == ZOL_TNIL) continue;
        if (!Match(&n->val, type, intResult)) return 0;
        // No later value can change the widest type, so the remaining ones are not examined.
        if (*type == stopAt) break;
      }
      return 1;
    }
    default:
      return 0;
  }
}

bool InList(int32_t op, std::initializer_list<int32_t> list) {
  for (int32_t x : list)
    if (x == op) return true;
  return false;
}

}  // namespace

// On a 0 return *type may already have been widened by values seen before the failing one.
int ZOL_FMGetTableCellMatchType(TObject* obj, int32_t* type, bool intResult) {
  if (!obj || !type) return 0;
  return Match(obj, type, intResult);
}

// The result takes tmpl's dims and sizes; op decides the type. Fixed-type operations never look at
// obj, so it may be null for them, while the final branch requires it. *ok becomes 1 only once the
// array exists.
TFixedMatrix* ZOL_FMCreateMatchedFixedMatrix(ZOL_State* L, int32_t op, TFixedMatrix* tmpl, TObject* obj, int* ok) {
  if (ok) *ok = 0;
  if (!tmpl) return nullptr;
  int32_t type;
  if (op == 19 || (op >= 349 && op <= 354) || (op >= 385 && op <= 387)) {
    type = ZOL_FM_INT32;
  } else if (op == 98 || (op >= 403 && op <= 405)) {
    type = ZOL_FM_DOUBLE;
  } else if (op == 384) {
    type = tmpl->type != ZOL_FM_INT32 ? ZOL_FM_INT64 : ZOL_FM_INT32;
  } else {
    bool intResult = InList(op, {94, 99, 165, 166, 167, 215, 382, 383, 389});
    type = tmpl->type;
    if (!obj || !Match(obj, &type, intResult)) return nullptr;
  }
  TFixedMatrix* fm = ZOL_CreateFixedMatrix(L, tmpl->dims, tmpl->sizes, type, nullptr, false, 0);
  if (fm && ok) *ok = 1;
  return fm;
}

// count is an end index, not a length: first 2 and count 5 visit entries 3 and 4. Results go to
// the same positions in out, and entries before a failure stay written.
int ZOL_FMGetMaxDims(TObject* objs, int32_t first, int32_t count, TFixedMatrix** maxFm, TObject* out) {
  if (!objs || !maxFm || !out) return 0;
  for (int32_t i = first + 1; i < count; ++i) {
    TObject* v = &objs[i];
    if (v->tag == ZOL_TGLOBALCACHE) {
      TObject* c = zol::GlobalCacheValue(ZOL_AsGlobalCache(v));
      if (c) v = c;
    }
    if (v->tag == ZOL_THASH || v->tag == ZOL_TMATRIX) return 0;
    if (v->tag == ZOL_TFIXEDMATRIX && v->value.fm) {
      TFixedMatrix* fm = v->value.fm;
      if (*maxFm) {
        // Shapes must agree on their shared leading dimensions: 2x3 fits 2x3x4 but not 3x3.
        // Checking against the largest so far is enough, since every earlier shape is a prefix of
        // it.
        int32_t common = fm->dims < (*maxFm)->dims ? fm->dims : (*maxFm)->dims;
        for (int32_t k = 0; k < common; ++k)
          if (fm->sizes[k] != (*maxFm)->sizes[k]) return 0;
      }
      if (!*maxFm || fm->dims > (*maxFm)->dims) *maxFm = fm;
      ZOL_FMSetRef(&out[i], fm, 0, 0);
    } else {
      // Copied bit for bit, with no extra hold taken here on whatever the value refers to.
      memcpy(static_cast<void*>(&out[i]), v, sizeof(TObject));
    }
  }
  return 1;
}

int EncodeObject(TObject*, TObject*) { return 0; }
