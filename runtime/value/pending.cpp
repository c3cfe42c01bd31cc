// Least bodies of functions whose own areas are not built yet; each is
// replaced by the real one when its area arrives.
#include "runtime/value/lcore.h"
#include "runtime/value/release.h"

#include <cstring>
#include <vector>

// Global cache: no cache values exist yet, so making a value private means
// unsharing its table or fixed array and copying constant content.
int ZOL_StaticToVariable(ZOL_State* L, TObject* obj) {
  if (!obj) return 0;
  int changed = 0;
  if (obj->tag == ZOL_THASH && obj->value.h && obj->value.h->owner == L && ZOL_HashCheckRefs(obj->value.h) != 0)
    changed = ZOL_HashToVariable(L, obj);
  else if (obj->tag == ZOL_TFIXEDMATRIX)
    changed = ZOL_FixedMatrixToVariable(L, obj);
  if (obj->own == ZOL_OWN_CONST) {
    TObject src = *obj;
    src.own = ZOL_OWN_BORROWED;
    TObject copy;
    ZOL_DupObject(L, &copy, &src, true);
    *obj = copy;
    zol::SetNil(&copy);
    zol::SetNil(&src);
    changed = 1;
  }
  return changed;
}

// Global cache: no entry exists yet, so no cached value can be reached.
VqGlobalCache* ZOL_AsGlobalCache(const TObject* obj) {
  return (obj && obj->tag == ZOL_TGLOBALCACHE) ? static_cast<VqGlobalCache*>(obj->value.p) : nullptr;
}
ZOL_State* ZOL_GetLFromGlobalCache(VqGlobalCache*) { return nullptr; }
void ZOL_GlobalCacheIncRef(ZOL_State*, VqGlobalCache*) {}
TObject* ZOL_GlobalCacheDecRef(ZOL_State*, VqGlobalCache*, int) { return nullptr; }
TObject* zol::GlobalCacheValue(VqGlobalCache*) { return nullptr; }

// Fixed-array copy (its area adds the typed conversions): a new root array
// with the same dims, sizes and type and the elements copied in index order.
TFixedMatrix* ZOL_CreateFixedMatrixFromFixedMatrix(ZOL_State* L, TFixedMatrix* fm) {
  if (!fm) return nullptr;
  TFixedMatrix* copy = ZOL_CreateFixedMatrix(L, fm->dims, fm->sizes, fm->type, nullptr, false, 0);
  if (!copy || fm->bufsize == 0) return copy;
  char* dst = static_cast<char*>(ZOL_FMGetBuffer(copy));
  if (!fm->parent) {
    memcpy(dst, ZOL_FMGetBuffer(fm), fm->bufsize);
    return copy;
  }
  uint64_t esize = static_cast<uint64_t>(ZOL_FMGetElementsize(fm));
  std::vector<uint64_t> idx(static_cast<size_t>(fm->dims), 0);
  char* p = nullptr;
  p = static_cast<char*>(ZOL_FMGetBufferByDims(fm, idx.data(), 0));
  do {
    memcpy(dst, p, esize);
    dst += esize;
  } while (ZOL_FMInc(idx.data(), fm, &p));
  return copy;
}
