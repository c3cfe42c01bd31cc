#pragma once
// Element types able to hold a tree of numbers, arrays created to match, and
// the largest array among operands.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/fixedmatrix.h"

// 1 when every number in obj fits the running element type *type (updated in
// place), 0 when obj holds a value of another kind or a table holds itself.
ZOL_API int ZOL_FMGetTableCellMatchType(TObject* obj, int32_t* type, bool intResult);
// A zero-filled root array shaped like tmpl, its type chosen by the operation
// code op; *ok = 0 and null when the type match fails.
ZOL_API TFixedMatrix* ZOL_FMCreateMatchedFixedMatrix(ZOL_State* L, int32_t op, TFixedMatrix* tmpl, TObject* obj,
                                                     int* ok);
// Scans objs[first + 1] to objs[count - 1]: arrays must agree on their common
// leading sizes; *maxFm becomes the one with most dimensions; out[i] gets a
// reference to an array or a copy of any other value. 0 for a table or matrix.
ZOL_API int ZOL_FMGetMaxDims(TObject* objs, int32_t first, int32_t count, TFixedMatrix** maxFm, TObject* out);
// Does nothing; 0.
ZOL_API int EncodeObject(TObject* obj, TObject* out);
