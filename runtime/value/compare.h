#pragma once
// Ordering of any two values: numbers across the three numeric types, texts
// by bytes or (on request) as numbers, tables by size, other values by tag.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

// -1 (a first), 0, 1, or 3 when the values are incomparable (only without
// byTag). numText: while set, two texts that both read wholly as numbers
// compare as numbers; the first pair that does not clears it.
ZOL_API int ZOL_CompObj(const TObject* a, const TObject* b, bool* numText, bool nilFirst, bool byTag);
// ZOL_CompObj(a, b, numText, true, true) == -1.
ZOL_API bool ZOL_CompObjLess(const TObject* a, const TObject* b, bool* numText);
// Two byte texts of the given lengths: -1, 0 or 1.
ZOL_API int ZOL_CompStr(const char* a, int64_t lenA, const char* b, int64_t lenB, bool* numText);
