#pragma once
// Tables: integer and string keys, the insertion-ordered string index, holders
// and locks.
#include <cstddef>
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

ZOL_API Hash* ZOL_NewHashEx(ZOL_State* L, int32_t size, int32_t indexCapacity);
ZOL_API Hash* ZOL_NewHash(ZOL_State* L, int32_t size);
ZOL_API void ZOL_FreeHash(ZOL_State* L, Hash* h);
ZOL_API void ZOL_GCFreeTable(ZOL_State* L, Hash* h);
ZOL_API Hash* ZOL_ForceTable(ZOL_State* L, TObject* obj, int32_t size);
ZOL_API Hash* ZOL_NewHashFromHash(ZOL_State* L, Hash* src);
ZOL_API int32_t ZOL_DupNewHashFromHash(ZOL_State* L, Hash* copy, Hash* original);
ZOL_API void ZOL_SwapHash(ZOL_State* L, Hash* a, Hash* b);

ZOL_API TObject* ZOL_HashSet(ZOL_State* L, Hash* h, const TObject* key);
namespace zol {
// ZOL_HashSet for a key already in normal form (an integer of tag 0 or 20, or a string interned
// in the table's state) that adds to *steps the chain nodes it walked past, also while a rehash
// places the old keys again: the cost a reader of outside keys must answer for.
TObject* HashSetCounted(ZOL_State* L, Hash* h, const TObject* key, uint64_t* steps);
}  // namespace zol
ZOL_API TObject* ZOL_HashSetInt(ZOL_State* L, Hash* h, int32_t key);
ZOL_API TObject* ZOL_HashSetInt64(ZOL_State* L, Hash* h, int64_t key);
ZOL_API TObject* ZOL_HashSetIntPtr(ZOL_State* L, Hash* h, intptr_t key);
ZOL_API TObject* ZOL_HashSetSZString(ZOL_State* L, Hash* h, const char* key);
ZOL_API TObject* ZOL_HashSetSZStringEx(ZOL_State* L, Hash* h, const char* key, size_t len);
// units <= 0: measured up to the zero unit.
ZOL_API TObject* ZOL_HashSetWStringEx(ZOL_State* L, Hash* h, const char16_t* key, int units);

ZOL_API TObject* ZOL_HashGet(ZOL_State* L, Hash* h, const TObject* key);
ZOL_API TObject* ZOL_HashGetInt(Hash* h, int32_t key);
ZOL_API TObject* ZOL_HashGetInt64(Hash* h, int64_t key);
ZOL_API TObject* ZOL_HashGetIntPtr(Hash* h, intptr_t key);
ZOL_API TObject* ZOL_HashGetString(Hash* h, TInternString* key);
ZOL_API TObject* ZOL_HashGetSZString(ZOL_State* L, Hash* h, const char* key);
ZOL_API TObject* ZOL_HashGetSZStringEx(ZOL_State* L, Hash* h, const char* key, size_t len);
ZOL_API TObject* ZOL_HashGetWStringEx(ZOL_State* L, Hash* h, const char16_t* key, int units);

ZOL_API Node* ZOL_HashNodeGet(Hash* h, const TObject* key);
ZOL_API Node* ZOL_HashNodeGetInt(Hash* h, int32_t key);
ZOL_API Node* ZOL_HashNodeGetInt64(Hash* h, int64_t key);
ZOL_API Node* ZOL_HashNodeGetString(Hash* h, TInternString* key);
ZOL_API Node* ZOL_HashNodeGetSZString(Hash* h, const char* key);
ZOL_API Node* ZOL_HashNodeGetSZStringEx(Hash* h, const char* key, size_t len);
ZOL_API int ZOL_HashSetNode(void);

ZOL_API int ZOL_DeleteIndex(ZOL_State* L, Hash* h, const TObject* key, int32_t* outPos);
ZOL_API int ZOL_DeleteNode(ZOL_State* L, Hash* h, Node* node, int32_t* outPos, int32_t hint);
ZOL_API int ZOL_RemoveStringIndex(ZOL_State* L, Hash* h, Node* node, int32_t* outPos, int32_t hint);
ZOL_API void ZOL_AfterDeleteIndex(Hash* h, Node* node);
ZOL_API Node* ZOL_GetPrevNode(Hash* h, Node* node);

ZOL_API Node* ZOL_HashGetFirstNode(Hash* h);
ZOL_API Node* ZOL_HashGetNextNode(Hash* h, Node* node);
ZOL_API TObject* ZOL_NodeGetKey(Node* node);
ZOL_API TObject* ZOL_NodeFromKey(Node* node);
ZOL_API TObject* ZOL_NodeGetValue(Node* node);
ZOL_API Node* ZOL_NodeFromValue(TObject* value);

ZOL_API int64_t ZOL_HashRawGetN(Hash* h);
ZOL_API int64_t ZOL_HashRawGetNS(Hash* h);
ZOL_API int32_t ZOL_HashGetStringIndexCount(Hash* h);
ZOL_API int64_t ZOL_HashGetN64(Hash* h);
ZOL_API int32_t ZOL_HashGetN(Hash* h);
ZOL_API int64_t ZOL_HashGetBounds64(Hash* h, int64_t* outMin, int64_t* outMax);
ZOL_API int32_t ZOL_HashGetBounds(Hash* h, int32_t* outMin, int32_t* outMax);
// valueTag -1: every integer key; else only keys whose value has that tag.
ZOL_API int64_t ZOL_HashGetIntIndex64(Hash* h, int64_t* outMin, int64_t* outMax, int valueTag);
ZOL_API int32_t ZOL_HashGetIntIndex(Hash* h, int32_t* outMin, int32_t* outMax, int unused);

ZOL_API uint64_t ZOL_HashAddRef(Hash* h);
ZOL_API uint64_t ZOL_HashDecRef(Hash* h);
ZOL_API uint64_t ZOL_HashLock(Hash* h);
ZOL_API uint64_t ZOL_HashUnLock(Hash* h);
ZOL_API uint64_t ZOL_HashRefs(Hash* h);
ZOL_API uint64_t ZOL_HashLocked(Hash* h);
ZOL_API uint64_t ZOL_HashAddRefs(Hash* h, bool guarded);
ZOL_API uint64_t ZOL_HashDecRefs(Hash* h, bool guarded);
ZOL_API int32_t ZOL_HashCheckRefs(Hash* h);
