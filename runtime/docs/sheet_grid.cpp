#include "runtime/docs/sheet_grid.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/base/huge_pages.h"
#include "runtime/docs/import_budget.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/lcore.h"
#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/text/rounding.h"
#include "runtime/value/stream/stream.h"

namespace zol::docs {

const char* const xlsErrString[8] = {"", "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A!"};

void SheetGrid::shape(uint64_t rowCount, uint64_t colCount) {
  rows = rowCount;
  cols = colCount;
  const size_t n = size_t(rowCount * colCount);
  gapBefore.clear();
  cells.clear();
  cells.reserve(n);
  AdviseHugePages(cells.data(), cells.capacity() * sizeof(cellItem));  // written whole below
  cells.assign(n, cellItem{});
}

uint32_t SheetGrid::addText(std::string s) {
  if (s.empty()) return 0;
  texts.push_back(std::move(s));
  return static_cast<uint32_t>(texts.size() - 1);
}

ReadLimits DefaultReadLimits() {
  int64_t limit = ZOL_GetMaxStreamSize();
  return ReadLimits{limit > 0 ? static_cast<uint64_t>(limit) : 0, kMaxGridCells};
}

bool GridFits(ZOL_State* L, uint64_t rows, uint64_t cols, uint64_t maxCells) {
  if (rows == 0 || cols == 0) return true;
  if (cols > maxCells / rows) return false;
  uint64_t cells = rows * cols;
  return ZOL_CheckMoreMem(L, cells * (sizeof(cellItem) + ZOL_CHARGE_NODE), true) != 0;
}

bool GridFits(ZOL_State* L, uint64_t rows, uint64_t cols, const ReadLimits& limits) {
  if (!GridFits(L, rows, cols, limits.maxCells)) return false;
  if (!limits.budget) return true;
  uint64_t bytes = rows * cols * sizeof(cellItem);
  if (bytes > limits.budget->Room()) return false;
  limits.budget->Spend(bytes);
  return true;
}

XlsErr CellToError(const char* text, size_t len) {
  if (!text) return xeNone;
  for (int i = 1; i < 8; ++i)
    if (std::strlen(xlsErrString[i]) == len && std::memcmp(xlsErrString[i], text, len) == 0)
      return static_cast<XlsErr>(i);
  if (len == 4 && std::memcmp(text, "#N/A", 4) == 0) return xeNA;
  return xeNone;
}

XlsErr RealToErr(double d) {
  if (std::isinf(d)) return xeDiv0;
  if (!std::isnan(d)) return xeNone;
  int32_t c32 = static_cast<int32_t>(ZOL_CVErrGet(d));
  return (c32 >= 1 && c32 <= 7) ? static_cast<XlsErr>(c32) : xeNum;
}

void ErrToObj(ZOL_State* L, TObject* target, XlsErr err) {
  switch (err) {
    case xeDiv0:
      ZOL_SetReal(L, target, std::numeric_limits<double>::infinity());
      break;
    case xeNum: {
      // The NaN that 0.0/0.0 gives on this platform: sign bit set, quiet.
      uint64_t bits = 0xFFF8000000000000ull;
      double nan;
      std::memcpy(&nan, &bits, sizeof nan);
      ZOL_SetReal(L, target, nan);
      break;
    }
    default:
      ZOL_SetReal(L, target, ZOL_CVErr(static_cast<uint64_t>(err)));
  }
}

void XlsCell2VqCell(ZOL_State* L, TObject* target, const cellItem& cell, const SheetGrid& grid) {
  switch (cell.type) {
    case kCellEmpty:
      ZOL_FreeObjectContent(L, target);
      break;
    case kCellBool:
      ZOL_SetInt(L, target, cell.number > 0.0 ? 1 : 0);
      break;
    case kCellDate:
    case kCellNumber:
      ZOL_SetReal(L, target, cell.number);
      break;
    case kCellError: {
      const std::string& t = grid.textOf(cell);
      ErrToObj(L, target, CellToError(t.data(), t.size()));
      break;
    }
    case kCellInlineString:
    case kCellSharedString:
    case kCellFormulaString: {
      const std::string& t = grid.textOf(cell);
      ZOL_SetStringEx(L, target, t.data(), t.size());
      break;
    }
    default:
      break;
  }
}

void SetCellFromObj(cellItem& cell, SheetGrid& grid, const TObject* value) {
  switch (value->tag) {
    case ZOL_TINT:
      cell = cellItem{static_cast<double>(value->value.i), 0, kCellNumber};
      break;
    case ZOL_TINT64:
      cell = cellItem{static_cast<double>(value->value.i64), 0, kCellNumber};
      break;
    case ZOL_TREAL: {
      double d = value->value.d;
      XlsErr err = RealToErr(d);
      if (err != xeNone)
        cell = cellItem{0.0, grid.addText(xlsErrString[err]), kCellError};
      else
        cell = cellItem{d, 0, kCellNumber};
      break;
    }
    case ZOL_TSTRING:
    case ZOL_TSTRINGINDEX: {
      const char* s = ZOL_AsString(value);
      int64_t n = ZOL_StringLen(value);
      cell = cellItem{0.0, grid.addText(s && n > 0 ? std::string(s, static_cast<size_t>(n)) : std::string()),
                      kCellInlineString};
      break;
    }
    case ZOL_TWSTRING: {
      const char16_t* w = reinterpret_cast<const char16_t*>(ZOL_AsWString(value));
      int64_t n = ZOL_WStringLen(value);
      cell = cellItem{0.0, grid.addText(n > 0 ? zolv2g::Char16ToString(w, static_cast<int>(n)) : std::string()),
                      kCellInlineString};
      break;
    }
    case ZOL_TNIL:
      cell = cellItem{};
      break;
    default:
      break;
  }
}

namespace {

// A key value made from a cell, in the normal form of table keys: numbers (Booleans, dates) as
// the integers the table makes of them (truncated toward zero, saturated to 64 bits);
// everything else as its text, interned. The caller releases it. Interning the file's texts
// spends its chain steps.
void CellKey(ZOL_State* L, TObject* key, const cellItem& cell, const SheetGrid& grid, bool rowKey,
             ImportBudget* budget) {
  zol::SetNil(key);
  if (cell.type == kCellBool || cell.type == kCellNumber || cell.type == kCellDate) {
    int64_t v = zol::TruncToInt64(cell.type == kCellDate ? std::trunc(cell.number) : cell.number);
    key->tag = v >= INT32_MIN && v <= INT32_MAX ? ZOL_TINT : ZOL_TINT64;
    key->value.i64 = v;
    return;
  }
  if (!L) return;  // no state to intern in: a nil key
  const std::string& t = grid.textOf(cell);
  size_t len = rowKey ? std::strlen(t.c_str()) : t.size();
  uint64_t steps = 0;
  TInternString* ts = zol::SNewLstrCounted(L, t.data(), len, &steps);
  if (budget) budget->SpendSteps(steps);
  key->tag = ZOL_TSTRINGINDEX;
  key->value.ts = ts;
}

// The slot of a key in normal form, its chain steps spent.
TObject* KeySlot(ZOL_State* L, Hash* h, const TObject* key, ImportBudget* budget) {
  if (!budget) return ZOL_HashSet(L, h, key);
  uint64_t steps = 0;
  TObject* slot = zol::HashSetCounted(L, h, key, &steps);
  budget->SpendSteps(steps);
  return slot;
}

// A cell's value in its slot; a text copy must fit in the budget before it is made.
void PutCell(ZOL_State* L, TObject* target, const cellItem& cell, const SheetGrid& grid, ImportBudget* budget) {
  if (budget) {
    if (IsTextKind(cell.type)) budget->Need(grid.textOf(cell).size() + 1);
    budget->Spend(ImportBudget::kValueCost);
  }
  XlsCell2VqCell(L, target, cell, grid);
}

// Releases a run of key values on every way out.
struct KeyList {
  ZOL_State* L;
  std::vector<TObject> keys;
  ~KeyList() {
    for (TObject& k : keys) ZOL_FreeObjectContent(L, &k);
  }
};

bool HasValue(const cellItem& c) { return c.type >= kCellBool && c.type <= kCellFormulaString; }

}  // namespace

namespace {

void BuildTable(ZOL_State* L, TObject* result, const SheetGrid& grid, bool headerRow, bool indexColumn,
                bool singleColumn, ImportBudget* budget) {
  uint64_t first = headerRow ? 1 : 0;
  // The table is sized for the rows it will hold: a sheet of a few cells far apart makes a row
  // for each cell, not for each empty row between them.
  uint64_t made = grid.rows > first ? grid.rows - first : 0;
  if (singleColumn) {
    for (uint64_t r = first; r < grid.rows; ++r) made += grid.gap(r);
  } else if (!indexColumn && grid.cols > 0) {
    made = 0;
    for (uint64_t r = first; r < grid.rows; ++r)
      for (uint64_t c = 0; c < grid.cols; ++c)
        if (HasValue(grid.at(r, c))) {
          ++made;
          break;
        }
  }
  int32_t hint = static_cast<int32_t>(made < (1u << 24) ? made : (1u << 24));
  Hash* h = ZOL_ForceTable(L, result, hint);
  if (grid.rows == 0 || grid.cols == 0) return;

  // The empty sheet rows a grid leaves out read as the empty rows of a grid that holds them.
  const cellItem empty{};
  if (singleColumn) {
    int64_t next = 0;
    for (uint64_t r = first; r < grid.rows; ++r) {
      for (uint64_t g = grid.gap(r); g > 0; --g) PutCell(L, ZOL_HashSetInt64(L, h, next++), empty, grid, budget);
      PutCell(L, ZOL_HashSetInt64(L, h, next++), grid.at(r, 0), grid, budget);
    }
    return;
  }

  uint64_t c0 = indexColumn ? 1 : 0;
  KeyList cols{L, std::vector<TObject>(grid.cols)};
  for (TObject& k : cols.keys) zol::SetNil(&k);
  for (uint64_t c = c0; c < grid.cols; ++c) {
    if (headerRow) {
      CellKey(L, &cols.keys[c], grid.at(0, c), grid, false, budget);
    } else {
      int64_t v = static_cast<int64_t>(c - c0);
      cols.keys[c].tag = v <= INT32_MAX ? ZOL_TINT : ZOL_TINT64;
      cols.keys[c].value.i64 = v;
    }
  }

  // One row of the sheet: cell(c) gives its cells.
  int64_t next = 0;
  auto putRow = [&](auto cell) {
    TObject* rowSlot;
    if (indexColumn) {
      TObject key;
      CellKey(L, &key, cell(0), grid, true, budget);
      try {
        rowSlot = KeySlot(L, h, &key, budget);
      } catch (...) {
        ZOL_FreeObjectContent(L, &key);
        throw;
      }
      ZOL_FreeObjectContent(L, &key);
    } else {
      bool any = false;
      for (uint64_t c = 0; c < grid.cols && !any; ++c) any = HasValue(cell(c));
      if (!any) return;
      rowSlot = ZOL_HashSetInt64(L, h, next++);
    }
    int32_t width = static_cast<int32_t>(grid.cols < (1u << 20) ? grid.cols : (1u << 20));
    Hash* row = ZOL_ForceTable(L, rowSlot, width);
    for (uint64_t c = c0; c < grid.cols; ++c) PutCell(L, KeySlot(L, row, &cols.keys[c], budget), cell(c), grid, budget);
  };
  for (uint64_t r = first; r < grid.rows; ++r) {
    // Empty rows make no row without an index, and one empty row fills the empty key's row as
    // any run of them does.
    if (indexColumn && grid.gap(r) > 0) putRow([&](uint64_t) -> const cellItem& { return empty; });
    putRow([&](uint64_t c) -> const cellItem& { return grid.at(r, c); });
  }
}

}  // namespace

void Data2VqTable(ZOL_State* L, TObject* result, const SheetGrid& grid, bool headerRow, bool indexColumn,
                  bool singleColumn, ImportBudget* budget) {
  try {
    BuildTable(L, result, grid, headerRow, indexColumn, singleColumn, budget);
  } catch (...) {
    // Nothing half-built is left to the caller.
    ZOL_FreeObjectContent(L, result);
    throw;
  }
}

}  // namespace zol::docs
