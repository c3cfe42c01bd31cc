#include "runtime/base/export_cxx.h"
#include "runtime/value/records.h"

#include <cstddef>
#include <cstdint>

#include "runtime/base/alloc.h"
#include "runtime/value/lcore.h"
#include "runtime/value/release.h"

namespace zol {
// The shared nil object: constant-initialised, so it exists before any
// static initialiser of another file runs.
TObject nilobject;
}  // namespace zol

// Hosts keep values in local records: the destructor is exported with the C API
// (python/exports.map).
ZOL_CXX_API TObject::~TObject() {
  if (own != ZOL_OWN_OWNED || aux == 0) return;
  if (tag == ZOL_TSTRING || tag == ZOL_TWSTRING || (tag == ZOL_TBINARY && value.p)) ZOL_Free(value.p);
}

TObject* get_zolO_nilobj(void) { return &zol::nilobject; }
TObject* ZOL_GetGlobalNilObj(void) { return &zol::nilobject; }

TObject* ZOL_NewObject(void) {
  TObject* o = static_cast<TObject*>(ZOL_Malloc(sizeof(TObject)));
  if (o) zol::SetNil(o);  // all 18 bytes defined
  return o;
}

TObject* ZOL_NewObjects(int64_t n) {
  if (n <= 0 || (uint64_t)n > SIZE_MAX / sizeof(TObject)) return nullptr;
  TObject* o = static_cast<TObject*>(ZOL_Malloc((size_t)n * sizeof(TObject)));
  if (o)
    for (int64_t i = 0; i < n; ++i) zol::SetNil(&o[i]);
  return o;
}

void ZOL_FreeObjectsContent(ZOL_State* L, TObject* objs, int64_t n) {
  if (!objs) return;
  for (int64_t i = 0; i < n; ++i) ZOL_FreeObjectContent(L, &objs[i]);
}

void ZOL_FreeObjs(ZOL_State* L, TObject* objs, int64_t n) {
  if (!objs) return;
  ZOL_FreeObjectsContent(L, objs, n);
  ZOL_Free(objs);
}

namespace {
void FreeOwnedBuffer(TObject* o) {
  if (o->own != ZOL_OWN_OWNED || o->aux == 0) return;
  if (o->tag == ZOL_TSTRING || o->tag == ZOL_TWSTRING || (o->tag == ZOL_TBINARY && o->value.p)) {
    ZOL_Free(o->value.p);
    o->value.p = nullptr;
  }
}
}  // namespace

void ZOL_FreeObjects(TObject* objs, int64_t n) {
  if (!objs) return;
  for (int64_t i = 0; i < n; ++i) FreeOwnedBuffer(&objs[i]);
  ZOL_Free(objs);
}

void ZOL_FreeObject(TObject* obj) {
  if (!obj) return;
  FreeOwnedBuffer(obj);
  ZOL_Free(obj);
}
