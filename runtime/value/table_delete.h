#pragma once
// Deleting an element (with renumbering on request) from a table, a matrix
// or a fixed array, and a field from a table of rows or a matrix.
#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

// 1 when something was deleted, else 0 (also for a null v). With shift and a
// numeric key, the integer keys above it move down by one.
ZOL_API int ZOL_DeleteIndex2(ZOL_State* L, TObject* v, TObject* key, bool shift);
// Deletes a field from every row of a table of rows, or a column of a matrix.
ZOL_API int ZOL_DeleteField(ZOL_State* L, TObject* v, TObject* field, bool shift);
