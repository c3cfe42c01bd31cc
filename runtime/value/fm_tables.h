#pragma once
// Conversions between fixed arrays and tables of tables.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/fixedmatrix.h"

// Fills *fm from a table of tables, creating it first when *fm is null (its
// sizes from the complete arrays down the first entries, at most 64 levels).
// On a failure after creation the array stays in *fm for the caller. 1 or 0.
ZOL_API int ZOL_HashToFixedmatrix(ZOL_State* L, TFixedMatrix** fm, Hash* hash, int32_t d, uint64_t off, int32_t type);
// Fills the sub-array (d, off) from a table; *line caches line(d) (0 at first).
ZOL_API int ZOL_FMFromHash(ZOL_State* L, TFixedMatrix* fm, int32_t d, uint64_t off, Hash* hash, uint64_t* line);
ZOL_API int ZOL_FMFromHashSub(ZOL_State* L, TFixedMatrix* fm, int32_t d, uint64_t off, Hash* hash, uint64_t* line,
                              uint64_t start, uint64_t subStart);
// Writes the sub-array (d, off) into hash under integer keys 0, 1, ...; 1.
ZOL_API int ZOL_FixedmatrixToHash(ZOL_State* L, TFixedMatrix* fm, Hash* hash, int32_t d, uint64_t off);
// Appending forms: a cell into obj, or the sub-array's entries after obj's
// largest integer key (obj becomes a table when it is not one).
ZOL_API void ZOL_FMToObj(ZOL_State* L, TFixedMatrix* fm, int32_t d, uint64_t off, TObject* obj);
ZOL_API void ZOL_FMToHash(ZOL_State* L, TFixedMatrix* fm, int32_t d, uint64_t off, Hash* hash, int64_t start);
