#pragma once
// Value records on the heap and the shared nil record.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

ZOL_API TObject* ZOL_NewObject(void);
ZOL_API TObject* ZOL_NewObjects(int64_t n);
ZOL_API void ZOL_FreeObjectsContent(ZOL_State* L, TObject* objs, int64_t n);
ZOL_API void ZOL_FreeObjs(ZOL_State* L, TObject* objs, int64_t n);
ZOL_API void ZOL_FreeObjects(TObject* objs, int64_t n);
ZOL_API void ZOL_FreeObject(TObject* obj);
ZOL_API TObject* get_zolO_nilobj(void);
ZOL_API TObject* ZOL_GetGlobalNilObj(void);
