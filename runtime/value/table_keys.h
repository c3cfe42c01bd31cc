#pragma once
// Keys and field names of tables: string keys in insertion order, then
// integer keys ascending; the comparators that order integer keys.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/dynarray.h"
#include "runtime/value/lobject.h"

// Key lists are ZOL_Malloc arrays of node pointers (each points at the key
// record; the value follows it). The caller frees them with ZOL_Free; *out
// is null when there is no key.
// The keys of a table value (nothing is written when v is not a table).
ZOL_API void ZOL_GetIndexes(ZOL_State* L, TObject* v, Node*** out, int32_t* count, bool includeIntegers);
ZOL_API void ZOL_HashGetIndexes(ZOL_State* L, Hash* h, Node*** out, int32_t* count, bool includeIntegers);
// Field names of a table of rows, collected as keys of fields (made a table
// when it is not one); the list points into fields' nodes. Returns the count.
ZOL_API int32_t ZOL_HashGetFields(ZOL_State* L, Hash* h, TObject* fields, Node*** out, int32_t* count,
                                  bool includeIntegers, bool allRows);
ZOL_API int32_t ZOL_GetFields(ZOL_State* L, TObject* v, TObject* fields, Node*** out, int32_t* count,
                              bool includeIntegers, bool allRows);
// 0 when v is not a table, else 1. Integer keys (32-bit ones only, or both
// kinds for the 64-bit form) ascending; texts and lengths of the string keys
// in insertion order. Every array output is optional and, when given,
// receives a new ZOL_Malloc block (null when empty) for the caller to free.
ZOL_API int ZOL_HashGetSubItems(ZOL_State* L, TObject* v, int32_t** ints, char*** texts, int32_t** lengths,
                                int32_t* intCount, int32_t* strCount);
ZOL_API int ZOL_HashGetSubItems64(ZOL_State* L, TObject* v, int64_t** ints, char*** texts, int32_t** lengths,
                                  int32_t* intCount, int32_t* strCount);

// qsort comparators. sort_int takes two pointers to key-record pointers
// (TObject* or Node* elements); compareint and compareint64 take the numbers.
ZOL_API int sort_int(const void* a, const void* b);
ZOL_API int compareint(const void* a, const void* b);
ZOL_API int compareint64(const void* a, const void* b);

// Workers, also called by the exporters. keysTarget, when given, receives the
// listed keys as keys of its own (made a table when it is not one).
void GetHashKeys(ZOL_State* L, Hash* h, DynArray<Node*>& keys, TObject* keysTarget, bool includeIntegers);
void GetHashFields(ZOL_State* L, Hash* h, DynArray<Node*>& fieldList, TObject* fields, bool includeIntegers,
                   bool allRows);
// The keys of h (integers included) and its rows' field names in one call.
void GetIndexFields(ZOL_State* L, Hash* h, DynArray<Node*>& keys, DynArray<Node*>& fieldList, TObject* keysTarget,
                    TObject* fields, bool allRows);
