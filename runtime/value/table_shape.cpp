// Shape tests of tables and tag compatibility.
#include "runtime/value/table_shape.h"
#include "runtime/value/ltable.h"

namespace {
inline bool IsNumberTag(int t) { return t == ZOL_TINT || t == ZOL_TREAL || t == ZOL_TINT64; }
inline bool IsNarrowText(int t) { return t == ZOL_TSTRING || t == ZOL_TSTRINGINDEX; }
}  // namespace

// Returns the length when the keys are exactly 0 to n - 1, else 0. Distinct integers with minimum
// 0 and maximum n - 1 leave no gap: keys 0, 1, 3 have n = 3 but maximum 3, so they fail.
int64_t ZOL_IsSequenceArray(ZOL_State*, TObject* v) {
  if (!v || v->tag != ZOL_THASH || !v->value.h) return 0;
  Hash* h = v->value.h;
  if (h->strCount || h->used == 0) return 0;
  int64_t mn, mx;
  int64_t n = ZOL_HashGetBounds64(h, &mn, &mx);
  if (n < 1 || mn != 0 || mx != n - 1) return 0;
  return n;
}

int ZOL_ArrayCompleteCheck(Hash* h, int tag) {
  if (!h || h->strCount) return 0;
  int64_t mn, mx;
  int64_t n = ZOL_HashGetBounds64(h, &mn, &mx);
  if (n < 1 || mn != 0 || mx != n - 1) return 0;
  // A tag of -1 accepts any values; otherwise each value must carry exactly that tag, so an int
  // among reals fails.
  if (tag != -1) {
    for (int32_t i = 0; i < h->size; ++i) {
      const Node& nd = h->node[i];
      if (nd.key.tag != ZOL_TNIL && nd.val.tag != tag) return 0;
    }
  }
  return 1;
}

// One nested table under any kind of key is enough.
bool IsMultiDim(Hash* h) {
  if (!h) return false;
  for (int32_t i = 0; i < h->size; ++i)
    if (h->node[i].key.tag != ZOL_TNIL && h->node[i].val.tag == ZOL_THASH) return true;
  return false;
}

bool ZOL_HashIsMultiDim(Hash* h) { return IsMultiDim(h); }

bool ZOL_IsMultiDim(TObject* v) { return v && v->tag == ZOL_THASH && IsMultiDim(v->value.h); }

int ZOL_TypeMatch(int a, int b) {
  if (a == b) return 1;
  // Past this point a is at most 20, and differing tags match only when both are narrow text or
  // both are numbers.
  if (a > 20) return 0;
  if (IsNarrowText(a) && IsNarrowText(b)) return 1;
  if (IsNumberTag(a) && IsNumberTag(b)) return 1;
  return 0;
}
