// Least bodies of functions whose own areas are not built yet; each is
// replaced by the real one when its area arrives.
#include "runtime/value/lcore.h"
#include "runtime/value/release.h"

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
