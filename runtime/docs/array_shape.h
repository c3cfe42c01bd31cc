#pragma once
// Shapes of tables for the document writers: whether a value is a one-level
// table (values under row keys) or a two-level one (rows of cells under column
// keys), the kinds of its keys, its row and column keys in writing order, and
// the insertion of a key at a chosen place.
//
// Key lists are ZOL_Malloc blocks of shallow TObject copies of the keys (they
// share the table's text): the caller frees the block with ZOL_Free and never
// the keys. An empty list is a null pointer with count 0.
#include <cstdint>

#include "runtime/base/export.h"

struct ZOL_State;
struct TObject;

// Shape codes. One-level: 0 mixed or empty row keys, 1 integer, 2 string.
// Two-level (row kind / column kind): 3 int/str, 4 int/int, 5 str/int,
// 6 str/str, 7 int/mixed, 8 str/mixed, 9 mixed/mixed, 10 mixed/int,
// 11 mixed/str. 12: neither a table nor a matrix.
enum : uint8_t {
  ZOL_SHAPE_MIXED = 0,
  ZOL_SHAPE_INT = 1,
  ZOL_SHAPE_STRING = 2,
  ZOL_SHAPE_NONE = 12,
};

// outerOnly: a table yields only its row kind (0, 1 or 2).
ZOL_API uint8_t ZOL_GetArrayType(ZOL_State* L, TObject* value, bool outerOnly);
ZOL_API uint8_t ZOL_GetSingleArrayType(uint8_t code);
ZOL_API bool ZOL_isSingleArray(uint8_t code);
ZOL_API bool ZOL_isDoubleArray(uint8_t code);

// mode 0: integer keys ascending, then string keys in insertion order;
// 1: integer keys only; 2: string keys only; other modes list nothing.
// table must be a table.
ZOL_API void ZOL_GetArrayIndex(ZOL_State* L, TObject* table, TObject** keys, int32_t* count, int mode);
// Row keys (a matrix: 0 to rows - 1) and, for two-level shapes, the union of
// the rows' column keys: strings in the order first met, then integers
// ascending (a matrix: its column names in order).
ZOL_API void ZOL_GetDoubleArrayIndex(ZOL_State* L, TObject* value, TObject** rows, int32_t* rowCount, TObject** cols,
                                     int32_t* colCount, uint8_t* shape, int mode);

// A table of exactly the integer keys 0 to n - 1 (n may be 0) whose values
// are numbers (numbers set), 8-bit strings (only strings set), or of the tag.
ZOL_API bool ZOL_IsNArray(TObject* value, bool numbers, bool strings, int tag);
ZOL_API bool ZOL_IsNNArray(TObject* value);
ZOL_API bool ZOL_IsNSArray(TObject* value);
ZOL_API bool ZOL_IsNTArray(TObject* value, int tag);

// Adds key to the table. A string key goes before beforeKey in the string
// order when that is a present string; a present integer key shifts the run
// of consecutive integer keys from it one up and returns the emptied slot.
// typeTag (-1: none) is applied to the new slot. Null, table unchanged, for a
// present string key, a present non-integral real key, the largest int64 key,
// other key kinds, or a table argument that is no table.
ZOL_API TObject* ZOL_InsertIndex(ZOL_State* L, TObject* table, TObject* key, TObject* beforeKey, int typeTag);
// ZOL_InsertIndex on every row of the table that is a table.
ZOL_API void ZOL_InsertField(ZOL_State* L, TObject* table, TObject* key, TObject* beforeKey, int typeTag);
