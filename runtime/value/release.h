#pragma once
// Release, copy and type change of values beyond what lobject.h declares, and
// the functions of areas built later that release and copy call.
#include <cstdint>

#include "runtime/export.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/lobject.h"
#include "runtime/value/matrix.h"

// Host records of tags 7, 22, 23 and 39: a reference count, then the release
// function called with (state, record).
struct ZOL_HostRecord {
    int64_t refs;
    void (*release)(ZOL_State* L, void* record);
};

ZOL_API void ZOL_FreeBinary(ZOL_State* L, TObject* v);
ZOL_API void ZOL_DupObjectHashRefEx(ZOL_State* L, ZOL_State* Lsrc, TObject* dst, TObject* src, bool deep);
ZOL_API void ZOL_DupObjectHashRef(ZOL_State* L, TObject* dst, TObject* src, bool deep);
ZOL_API void ZOL_DupObjectHashRefEx2(ZOL_State* L, ZOL_State* Lsrc, TObject* dst, TObject* src, bool deep);
ZOL_API void ZOL_DupObjectHashRef2(ZOL_State* L, TObject* dst, TObject* src, bool deep);
ZOL_API void ZOL_DupObjectHashRefEx3(ZOL_State* L, ZOL_State* Lsrc, TObject* dst, TObject* src, bool deep);
ZOL_API void ZOL_DupObjectHashRef3(ZOL_State* L, TObject* dst, TObject* src, bool deep);
ZOL_API void ZOL_DupObjectHashRefExCheck(ZOL_State* L, ZOL_State* Lsrc, TObject* dst, TObject* src, bool deep,
                                         int mode);
ZOL_API bool ZOL_IsChild(const TObject* v, const void* address, bool deep);
ZOL_API bool ZOL_IsChildHash(Hash* h, const void* address);
ZOL_API bool ZOL_IsChildMatrix(TMatrix* m, const void* address);
ZOL_API int ZOL_FixedMatrixToVariable(ZOL_State* L, TObject* v);

// ---- global value cache (built with its own area; least bodies until then) ----
struct VqGlobalCache;
ZOL_API VqGlobalCache* ZOL_AsGlobalCache(const TObject* obj);
ZOL_API ZOL_State* ZOL_GetLFromGlobalCache(VqGlobalCache* cache);
ZOL_API void ZOL_GlobalCacheIncRef(ZOL_State* L, VqGlobalCache* cache);
ZOL_API TObject* ZOL_GlobalCacheDecRef(ZOL_State* L, VqGlobalCache* cache, int takeValue);
namespace zol {
// The value an entry caches (null when there is none).
TObject* GlobalCacheValue(VqGlobalCache* cache);
}  // namespace zol
