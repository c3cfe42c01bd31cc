#pragma once
// Flattening nested tables into their leaves and distributing leaves into
// nested tables of given dimensions.
#include <cstdint>
#include <vector>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

// Appends the leaves of h: string keys in insertion order, then integer keys
// in node order; a table (or a cache reference to one) is walked instead of
// appended. False, with the leaves so far appended, when a table holds
// itself or nests deeper than the walk allows.
bool ZOL_HashToVector(ZOL_State* L, Hash* h, std::vector<TObject*>& leaves);

// Deep copies of h's leaves laid out in dst by dims (count values: int,
// real, int64, a fixed-array cell, or a table of keys). 1 or 0.
ZOL_API int ZOL_Reshape(ZOL_State* L, Hash* h, Hash* dst, TObject* dims, int32_t dimCount);
ZOL_API int ZOL_Reshape2(ZOL_State* L, TObject** items, int64_t n, Hash* dst, TObject* dims, int32_t dimCount);
