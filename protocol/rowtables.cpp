// Row tables of server lists.
#include "protocol/rowtables.h"

#include <climits>
#include <cstdint>

#include "protocol/codec.h"
#include "runtime/base/alloc.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"

namespace {

// Checks the tag before the hash pointer, because value.h has meaning only under ZOL_THASH.
bool IsTable(const TObject* v) { return v && v->tag == ZOL_THASH && v->value.h; }

// A runtime error inside the value layer travels as an int.
template <typename F>
int Guarded(F&& fn) {
  // Turns a thrown int into 0, the failure result of the functions here. Exceptions of other types
  // pass through.
  try {
    return fn();
  } catch (int) {
    return 0;
  }
}

TObject* NewTable() {
  ZOL_State* L = ZOL_GetGlobalL();
  TObject* v = ZOL_NewObject();
  if (!v) return nullptr;
  try {
    ZOL_ForceTable(L, v, 4);
  } catch (int) {
    // The object exists but could not become a table, so it is released here and the caller sees
    // only null.
    ZOL_FreeObj(L, v);
    return nullptr;
  }
  return v;
}

// One cell of a row, through the generic helper on a temporary value.
void PutString(ZOL_State* L, TObject* table, int index, const char* key, const char* text) {
  TObject tmp;
  try {
    // A null text is stored as an empty string, so the cell still has the string tag that ReadRow
    // demands.
    ZOL_SetString(L, &tmp, text ? text : "");
    SetListTableData(L, table, index, key, &tmp, true);
  } catch (int) {
  }
  // Runs after success and after a caught error alike, so the temporary's content is released on
  // both paths. A failed store is not reported; the cell is just not set.
  ZOL_FreeObjectContent(L, &tmp);
}

void PutInt(ZOL_State* L, TObject* table, int index, const char* key, int value) {
  TObject tmp;
  ZOL_SetInt(L, &tmp, value);
  // The result is dropped, so a failed store goes unreported, as in PutString.
  Guarded([&] { return SetListTableData(L, table, index, key, &tmp, true); });
}

// The cells a Get reads: each must have its tag; texts are handed out only when
// every cell is right, and all together.
struct Cell {
  const char* key;
  uint8_t tag;
  // Filled by ReadRow with a pointer obtained from the table; the Cell does not own it.
  TObject* value = nullptr;
};

template <size_t N>
bool ReadRow(TObject* table, int index, Cell (&cells)[N]) {
  ZOL_State* L = ZOL_GetGlobalL();
  for (Cell& c : cells) {
    if (!GetListTableData(L, table, index, c.key, &c.value)) return false;
    // A missing key arrives as the global nil object with a success result, so it is this tag test
    // that rejects an incomplete row.
    if (!c.value || c.value->tag != c.tag) return false;
    if (c.tag == ZOL_TSTRING && !c.value->value.s) return false;
  }
  return true;
}

// Hands out the texts of string cells to outs (copies or borrowed); on a failed
// copy releases those already made and nulls their outputs.
template <size_t N>
bool HandOut(Cell (&cells)[N], char** const (&outs)[N], bool copy) {
  // cells and outs run in parallel and share N. An output for a non-string cell may be null,
  // because the tag test skips it before it is used.
  for (size_t i = 0; i < N; ++i) {
    if (cells[i].tag != ZOL_TSTRING) continue;
    // Without copy the caller gets the table's own string and must not free it or use it after the
    // cell is gone.
    char* text = copy ? zolNewStr(cells[i].value->value.s) : cells[i].value->value.s;
    if (!text) {
      // Reached only when copying, since ReadRow has already refused null strings. If the second
      // of two copies fails, the first is freed and its output nulled, while the second output
      // stays as it was.
      for (size_t k = 0; k < i; ++k) {
        if (cells[k].tag != ZOL_TSTRING) continue;
        ZOL_Free(*outs[k]);
        *outs[k] = nullptr;
      }
      return false;
    }
    *outs[i] = text;
  }
  return true;
}

int CountRows(TObject* table, int* count) {
  if (!IsTable(table) || !count) return 0;
  int64_t mn = 0, mx = 0;
  const int64_t n = ZOL_HashGetIntIndex64(table->value.h, &mn, &mx, ZOL_THASH);
  *count = n > INT_MAX ? INT_MAX : static_cast<int>(n);
  // Succeeds when the table is empty or its indexes run from 0 without a gap. Three rows with
  // bounds 0 and 3 fail because 3 is not 2, yet *count has already been set to 3.
  return n == 0 || (mn == 0 && mx == n - 1) ? 1 : 0;
}

}  // namespace

// Writes one cell, row first and then key. Errors thrown by the value layer are not caught here,
// so callers need their own guard, as PutString and PutInt have.
int SetListHashData(ZOL_State* L, Hash* h, int index, const char* key, TObject* value, bool deep) {
  if (!h || !key || !value) return 0;
  TObject* row = ZOL_HashSetInt(L, h, index);
  if (!row) return 0;
  ZOL_ForceTable(L, row, 4);
  TObject* slot = ZOL_HashSetItemSZString(L, row, key);
  // A 0 from here on comes after the row has already been made a table; that step is not undone.
  if (!slot) return 0;
  ZOL_DupObject(L, slot, value, deep);
  return 1;
}

int SetListTableData(ZOL_State* L, TObject* table, int index, const char* key, TObject* value, bool deep) {
  // Tested before ZOL_ForceTable, so a call with a null argument leaves the table as it was.
  if (!table || !key || !value) return 0;
  return SetListHashData(L, ZOL_ForceTable(L, table, 4), index, key, value, deep);
}

int GetListHashData(ZOL_State* L, Hash* h, int index, const char* key, TObject** value) {
  if (!h || !key || !value) return 0;
  TObject* row = ZOL_HashGetInt(h, index);
  // A missing row returns 0 and leaves *value alone, while a missing cell in an existing row
  // returns 1 with the nil object. Callers must look at the tag to tell a real value from nil.
  if (!IsTable(row)) return 0;
  TObject* v = ZOL_HashGetSZString(L, row->value.h, key);
  *value = v ? v : ZOL_GetGlobalNilObj();
  return 1;
}

int GetListTableData(ZOL_State* L, TObject* table, int index, const char* key, TObject** value) {
  if (!IsTable(table)) return 0;
  return GetListHashData(L, table->value.h, index, key, value);
}

int GetSizeOfIntTable(Hash* h, int* min, int* max, int type) {
  int64_t mn = INT64_MAX, mx = INT64_MIN;
  const int64_t n = h ? ZOL_HashGetIntIndex64(h, &mn, &mx, type) : 0;
  // Indexes are 64-bit but the outputs are int, so values saturate: 5000000000 becomes 2147483647.
  auto clamp = [](int64_t v) { return static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v); };
  // With no entries min is INT_MAX and max is INT_MIN, so min > max marks the empty case.
  if (min) *min = n ? clamp(mn) : INT_MAX;
  if (max) *max = n ? clamp(mx) : INT_MIN;
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// The creators differ in name only; the columns come into being with the Add calls. The result is
// null on failure, which the Add functions accept and ignore.
TObject* ReportIDsObjCreate() { return NewTable(); }
TObject* BasicsObjCreate() { return NewTable(); }
TObject* StocksObjCreate() { return NewTable(); }
TObject* StockIDsObjCreate() { return NewTable(); }
TObject* FuncTypeObjCreate() { return NewTable(); }

// Cells are stored one by one, so if one store fails the others still go in and ReportIDsObjGet
// then refuses the row.
void ReportIDsObjAdd(TObject* table, int index, const char* id, const char* name) {
  if (!table) return;
  ZOL_State* L = ZOL_GetGlobalL();
  PutString(L, table, index, "id", id);
  PutString(L, table, index, "name", name);
}

void BasicsObjAdd(TObject* table, int index, int id, const char* name, const char* comment, const char* info,
                  int datatype, int basictype) {
  if (!table) return;
  ZOL_State* L = ZOL_GetGlobalL();
  // The key and type of each cell are fixed here; code that reads the row must use the same names
  // and tags.
  PutInt(L, table, index, "id", id);
  PutString(L, table, index, "name", name);
  PutString(L, table, index, "comment", comment);
  PutString(L, table, index, "info", info);
  PutInt(L, table, index, "datatype", datatype);
  PutInt(L, table, index, "basictype", basictype);
}

void StocksObjAdd(TObject* table, int index, const char* id, const char* name, int act) {
  if (!table) return;
  ZOL_State* L = ZOL_GetGlobalL();
  PutString(L, table, index, "id", id);
  PutString(L, table, index, "name", name);
  // Stored as an int, the tag StocksObjGet requires for "act".
  PutInt(L, table, index, "act", act);
}

void StockIDsObjAdd(TObject* table, int index, const char* id) {
  if (!table) return;
  PutString(ZOL_GetGlobalL(), table, index, "id", id);
}

void FuncTypeObjAdd(TObject* table, int index, int id, int type, const char* caption) {
  if (!table) return;
  ZOL_State* L = ZOL_GetGlobalL();
  PutInt(L, table, index, "id", id);
  PutInt(L, table, index, "type", type);
  PutString(L, table, index, "caption", caption);
}

int ReportIDsObjGet(TObject* table, int index, char** id, char** name, bool copy) {
  if (!id || !name) return 0;
  Cell cells[] = {{"id", ZOL_TSTRING}, {"name", ZOL_TSTRING}};
  char** const outs[] = {id, name};
  // The lookup runs inside Guarded, so an error thrown while reading also comes back as 0.
  return Guarded([&] { return ReadRow(table, index, cells) && HandOut(cells, outs, copy) ? 1 : 0; });
}

int StocksObjGet(TObject* table, int index, char** id, char** name, int* act, bool copy) {
  if (!id || !name || !act) return 0;
  Cell cells[] = {{"id", ZOL_TSTRING}, {"name", ZOL_TSTRING}, {"act", ZOL_TINT}};
  // The null entry keeps outs aligned with cells; "act" is an int and is delivered separately
  // below.
  char** const outs[] = {id, name, nullptr};
  return Guarded([&] {
    // HandOut comes before the write to *act, so a failed read or copy leaves act unchanged.
    if (!ReadRow(table, index, cells) || !HandOut(cells, outs, copy)) return 0;
    *act = cells[2].value->value.i;
    return 1;
  });
}

int StockIDsObjGet(TObject* table, int index, char** id, bool copy) {
  if (!id) return 0;
  Cell cells[] = {{"id", ZOL_TSTRING}};
  char** const outs[] = {id};
  return Guarded([&] { return ReadRow(table, index, cells) && HandOut(cells, outs, copy) ? 1 : 0; });
}

int FuncTypeObjGet(TObject* table, int index, int* id, int* type, char** caption, bool copy) {
  if (!id || !type || !caption) return 0;
  Cell cells[] = {{"id", ZOL_TINT}, {"type", ZOL_TINT}, {"caption", ZOL_TSTRING}};
  // Only caption is a text; the two int cells hold null places so that index 2 matches in both
  // arrays.
  char** const outs[] = {nullptr, nullptr, caption};
  return Guarded([&] {
    // Both ints are written only after the caption has been handed out, so on failure they keep
    // their old values.
    if (!ReadRow(table, index, cells) || !HandOut(cells, outs, copy)) return 0;
    *id = cells[0].value->value.i;
    *type = cells[1].value->value.i;
    return 1;
  });
}

// The count functions share CountRows: the result tells whether the indexes are gapless, and the
// number of rows goes to *count.
int ReportIDsObjCount(TObject* table, int* count) { return CountRows(table, count); }
int StocksObjCount(TObject* table, int* count) { return CountRows(table, count); }
int FuncTypeObjCount(TObject* table, int* count) { return CountRows(table, count); }
int StockIDsObjCount(TObject* table, int* count) { return CountRows(table, count); }

void StockIDsObjSetGroup(TObject* table, const char* group) {
  if (!table) return;
  ZOL_State* L = ZOL_GetGlobalL();
  Guarded([&] {
    ZOL_ForceTable(L, table, 4);
    // The group is stored under a string key of the table itself, beside the integer-indexed rows
    // and not inside one.
    ZOL_SetString(L, ZOL_HashSetItemSZString(L, table, "group"), group ? group : "");
    return 1;
  });
}

void FuncObjSetBody(TObject* value, const char* body) {
  // Unlike StockIDsObjSetGroup, this leaves a value that is not a table untouched instead of
  // turning it into one.
  if (!IsTable(value)) return;
  ZOL_State* L = ZOL_GetGlobalL();
  Guarded([&] {
    ZOL_SetString(L, ZOL_HashSetItemSZString(L, value, "body"), body ? body : "");
    return 1;
  });
}
