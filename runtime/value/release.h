/*
 * Releases, copies, compares and retypes the values a TObject can hold, within one state or
 * between two. Plain duplicates build new tables, while the HashRef variants may share a table or
 * fixed array by raising its count. A shared value is split off again by the ToVariable functions
 * before it is changed.
 */
#pragma once
// Release, copy and type change of values.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

// Host records of tags 7, 22, 23 and 39: a reference count, then the release
// function called with (state, record).
struct ZOL_HostRecord {
  // Raised by the copy functions for each new holder. The release paths do not lower it
  // themselves.
  int64_t refs;
  // Called once for each holder that lets go, so lowering the count is left to this function. It
  // may be null, and then nothing happens.
  void (*release)(ZOL_State* L, void* record);
};

ZOL_API void ZOL_FreeObjectContentEx(ZOL_State* L, TObject* v, bool keep);
ZOL_API void ZOL_FreeObjectContent(ZOL_State* L, TObject* v);
ZOL_API void ZOL_FreeObj(ZOL_State* L, TObject* v);
ZOL_API void ZOL_FreeZOLObject(ZOL_State* L, void* record);
ZOL_API void ZOL_DupObjectEx(ZOL_State* L, ZOL_State* Lsrc, TObject* dst, TObject* src, bool deep);
ZOL_API void ZOL_DupObject(ZOL_State* L, TObject* dst, TObject* src, bool deep);
ZOL_API void ZOL_DupHashEx(ZOL_State* L, ZOL_State* Lsrc, Hash* dst, Hash* src);
ZOL_API void ZOL_DupHash(ZOL_State* L, Hash* dst, Hash* src);
ZOL_API int ZOL_HashToVariable(ZOL_State* L, TObject* v);
ZOL_API void ZOL_SetType(ZOL_State* L, TObject* v, int tag);
ZOL_API bool zolO_equalObj(const TObject* a, const TObject* b);
ZOL_API TObject* ZOL_GetObjectRef(TObject* v);
ZOL_API void ZOL_FreeBinary(ZOL_State* L, TObject* v);
ZOL_API void ZOL_DupObjectHashRefEx(ZOL_State* L, ZOL_State* Lsrc, TObject* dst, TObject* src, bool deep);
ZOL_API void ZOL_DupObjectHashRef(ZOL_State* L, TObject* dst, TObject* src, bool deep);
ZOL_API void ZOL_DupObjectHashRefEx2(ZOL_State* L, ZOL_State* Lsrc, TObject* dst, TObject* src, bool deep);
ZOL_API void ZOL_DupObjectHashRef2(ZOL_State* L, TObject* dst, TObject* src, bool deep);
ZOL_API void ZOL_DupObjectHashRefEx3(ZOL_State* L, ZOL_State* Lsrc, TObject* dst, TObject* src, bool deep);
ZOL_API void ZOL_DupObjectHashRef3(ZOL_State* L, TObject* dst, TObject* src, bool deep);
// Modes 1 and 2 choose how far to look for dst inside src before sharing; any other mode shares
// without looking.
ZOL_API void ZOL_DupObjectHashRefExCheck(ZOL_State* L, ZOL_State* Lsrc, TObject* dst, TObject* src, bool deep,
                                         int mode);
ZOL_API bool ZOL_IsChild(const TObject* v, const void* address, bool deep);
ZOL_API bool ZOL_IsChildHash(Hash* h, const void* address);
ZOL_API bool ZOL_IsChildMatrix(TMatrix* m, const void* address);
ZOL_API int ZOL_FixedMatrixToVariable(ZOL_State* L, TObject* v);
