#pragma once
// In-place sorts of tables (by value or by a field of their rows), fixed
// arrays (one dimension by element, two by a column) and matrices (rows by
// a column). Tables and matrices sort stably; descending is the reverse of
// the ascending order, so ties come out reversed.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

// obj holds a table or a fixed array; key is null (by value), a number (an
// integer field) or a text (a named field). 1 on success, 0 on failure
// ("sortarray locked" for a locked table).
ZOL_API int ZOL_QuickSortArrayEx(ZOL_State* L, TObject* obj, TObject* key, bool numText, bool ascending);
ZOL_API int ZOL_QuickSortArray(ZOL_State* L, TObject* obj, bool numText, bool ascending);
// Tables as above, fixed arrays by ZOL_QuickSortFMEx, matrices by the rows'
// cells in the column key ("sorttable locked" for a locked matrix).
ZOL_API int ZOL_QuickSortTableByField(ZOL_State* L, TObject* obj, TObject* key, bool numText, bool ascending);
// Without key a one-dimensional array by element; with a numeric key c a
// two-dimensional array by its rows' element c. Not stable.
ZOL_API int ZOL_QuickSortFMEx(ZOL_State* L, TObject* obj, TObject* key, bool ascending);

// qsort comparators of the fixed-array sort: rows (or elements) compared by
// the column and direction that the running sort set for this thread.
ZOL_API int compfixedmatrixdouble(const void* a, const void* b);
ZOL_API int compfixedmatrix(const void* a, const void* b);
ZOL_API int compfixedmatrix64(const void* a, const void* b);
