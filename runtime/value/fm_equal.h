#pragma once
// Equality of fixed-array parts with numbers, tables and other arrays.
// Every function returns 1 for equal and 0 otherwise.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/fixedmatrix.h"

// Two numbers of types 0, 1, 20 given by address (any other type: 0).
ZOL_API int ZOL_FMComp(int32_t typeA, const void* a, int32_t typeB, const void* b);
// The sub-array (da, offA) of a against (db, offB) of b.
ZOL_API int ZOL_FMEQUFM(TFixedMatrix* a, int32_t da, uint64_t offA, TFixedMatrix* b, int32_t db, uint64_t offB);
// The sub-array (d, off) against a number, a table, a cache reference or an array.
ZOL_API int ZOL_FMEQU(TFixedMatrix* fm, int32_t d, uint64_t off, TObject* obj);
ZOL_API int ZOL_FMEQUHash(TFixedMatrix* fm, int32_t d, uint64_t off, Hash* hash);
