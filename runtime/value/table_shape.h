#pragma once
// Shape tests of tables and the compatibility of two type tags.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

// n when v is a table of exactly the integer keys 0 to n - 1 (no string key), else 0.
ZOL_API int64_t ZOL_IsSequenceArray(ZOL_State* L, TObject* v);
// 1 when h holds exactly the integer keys 0 to n - 1 (n >= 1) and, unless
// tag is -1, every value has that tag.
ZOL_API int ZOL_ArrayCompleteCheck(Hash* h, int tag);
// Whether any value of the table is a table.
ZOL_API bool ZOL_HashIsMultiDim(Hash* h);
ZOL_API bool ZOL_IsMultiDim(TObject* v);
bool IsMultiDim(Hash* h);
// 1 when values of these tags compare by content: equal tags, two narrow
// texts (2, 6) or two numbers (0, 1, 20).
ZOL_API int ZOL_TypeMatch(int a, int b);
