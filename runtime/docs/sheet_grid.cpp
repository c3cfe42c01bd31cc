#include "runtime/docs/sheet_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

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

namespace {
const cellItem kEmptyCell{};

// n empty cells in place of the grid's, fresh pages advised huge.
void EmptyCells(std::vector<cellItem>& cells, size_t n) {
  cells.clear();
  cells.reserve(n);
  AdviseHugePages(cells.data(), cells.capacity() * sizeof(cellItem));  // written whole below
  cells.assign(n, cellItem{});
}
}  // namespace

const cellItem& SheetGrid::cell(uint64_t r, uint64_t c) const { return c < width(r) ? at(r, c) : kEmptyCell; }

void SheetGrid::shape(uint64_t rowCount, uint64_t colCount) {
  rows = rowCount;
  cols = colCount;
  gapBefore.clear();
  rowStart.clear();
  EmptyCells(cells, size_t(rowCount * colCount));
}

void SheetGrid::shapeRows(std::vector<uint32_t> widths) {
  rows = widths.size();
  cols = 0;
  gapBefore.clear();
  uint64_t at = 0;
  for (uint32_t& w : widths) {
    const uint32_t width = w;
    w = static_cast<uint32_t>(at);
    at += width;
    if (width > cols) cols = width;
  }
  widths.push_back(static_cast<uint32_t>(at));
  rowStart = std::move(widths);
  EmptyCells(cells, size_t(at));
}

bool SheetGrid::wellFormed() const {
  if (!gapBefore.empty() && gapBefore.size() != rows) return false;
  if (rowStart.empty()) {
    if (cells.size() != rows * cols) return false;
  } else {
    if (rowStart.size() != rows + 1 || rowStart[0] != 0 || rowStart[rows] != cells.size()) return false;
    uint64_t widest = 0;
    for (uint64_t r = 0; r < rows; ++r) {
      if (rowStart[r + 1] < rowStart[r]) return false;
      widest = std::max<uint64_t>(widest, rowStart[r + 1] - rowStart[r]);
    }
    if (widest != cols) return false;
  }
  for (const cellItem& c : cells)
    if (c.text >= texts.size()) return false;
  return true;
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

bool CellsFit(ZOL_State* L, uint64_t cells, uint64_t rows, const ReadLimits& limits) {
  // (Offsets of 32 bits.)
  if (cells > limits.maxCells || cells > UINT32_MAX || rows > limits.maxCells) return false;
  if (cells > 0 && !ZOL_CheckMoreMem(L, cells * (sizeof(cellItem) + ZOL_CHARGE_NODE), true)) return false;
  if (!limits.budget) return true;
  uint64_t bytes = cells * sizeof(cellItem) + (rows + 1) * sizeof(uint32_t);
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

bool HasValue(const cellItem& c) { return c.type >= kCellBool && c.type <= kCellFormulaString; }

bool RowHasValue(const SheetGrid& grid, uint64_t r) {
  for (uint64_t c = 0, w = grid.width(r); c < w; ++c)
    if (HasValue(grid.at(r, c))) return true;
  return false;
}

int32_t SizeHint(uint64_t n, uint64_t cap) { return static_cast<int32_t>(n < cap ? n : cap); }

// The column keys of a header row, each once: a key that several columns share is one entry of
// a row, where its first column puts it, holding the value of its last column (as when every
// column is written in turn, a later one overwriting). A row then costs its keys, not the
// width of the sheet: a header row with a value far to the right has empty cells before it,
// which all give the key "".
struct HeaderKeys {
  ZOL_State* L;
  std::vector<TObject> keys;
  std::vector<uint64_t> columns;  // the last column of each key
  TObject seen;                   // key -> its place in keys, a scratch table
  explicit HeaderKeys(ZOL_State* state) : L(state) { zol::SetNil(&seen); }
  ~HeaderKeys() {
    for (TObject& k : keys) ZOL_FreeObjectContent(L, &k);
    ZOL_FreeObjectContent(L, &seen);
  }
  void build(const SheetGrid& grid, uint64_t c0, ImportBudget* budget) {
    Hash* index = ZOL_ForceTable(L, &seen, SizeHint(grid.width(0), 1u << 20));
    for (uint64_t c = c0; c < grid.cols; ++c) {
      if (budget) {
        budget->Grow(keys);
        budget->Grow(columns);
      }
      TObject key;
      CellKey(L, &key, grid.cell(0, c), grid, false, budget);
      if (key.tag == ZOL_TNIL) {  // no state to intern in: every such column its own nil key
        keys.push_back(key);
        columns.push_back(c);
        continue;
      }
      TObject* place;
      try {
        place = KeySlot(L, index, &key, budget);
      } catch (...) {
        ZOL_FreeObjectContent(L, &key);
        throw;
      }
      if (place->tag != ZOL_TNIL) {
        columns[size_t(ZOL_AsInt64(place))] = c;
        ZOL_FreeObjectContent(L, &key);
        continue;
      }
      ZOL_SetInt64(L, place, static_cast<int64_t>(keys.size()));
      keys.push_back(key);
      columns.push_back(c);
    }
  }
};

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
    for (uint64_t r = first; r < grid.rows; ++r) made += RowHasValue(grid, r) ? 1 : 0;
  }
  Hash* h = ZOL_ForceTable(L, result, SizeHint(made, 1u << 24));
  if (grid.rows == 0 || grid.cols == 0) return;

  // The empty sheet rows a grid leaves out read as the empty rows of a grid that holds them.
  const cellItem empty{};
  if (singleColumn) {
    int64_t next = 0;
    for (uint64_t r = first; r < grid.rows; ++r) {
      for (uint64_t g = grid.gap(r); g > 0; --g) PutCell(L, ZOL_HashSetInt64(L, h, next++), empty, grid, budget);
      PutCell(L, ZOL_HashSetInt64(L, h, next++), grid.cell(r, 0), grid, budget);
    }
    return;
  }

  // With a header row every row holds every column's key. Without one a row holds the integer
  // keys of its own cells: a row of a reader's grid ends at its last value, so that one far value
  // widens its own row only.
  uint64_t c0 = indexColumn ? 1 : 0;
  HeaderKeys header(L);
  if (headerRow) header.build(grid, c0, budget);

  // One row of the sheet: cell(c) gives its cells, width how many it holds.
  int64_t next = 0;
  auto putRow = [&](auto cell, uint64_t width) {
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
      for (uint64_t c = 0; c < width && !any; ++c) any = HasValue(cell(c));
      if (!any) return;
      rowSlot = ZOL_HashSetInt64(L, h, next++);
    }
    if (headerRow) {
      Hash* row = ZOL_ForceTable(L, rowSlot, SizeHint(header.keys.size(), 1u << 20));
      for (size_t k = 0; k < header.keys.size(); ++k)
        PutCell(L, KeySlot(L, row, &header.keys[k], budget), cell(header.columns[k]), grid, budget);
      return;
    }
    uint64_t end = width > c0 ? width : c0;
    // A row of a key seen before fills the same table: the later row's values win, its missing
    // cells as nil over what the earlier rows left.
    if (rowSlot->tag == ZOL_THASH && rowSlot->value.h) {
      uint64_t held = static_cast<uint64_t>(ZOL_HashRawGetN(rowSlot->value.h));
      if (c0 + held > end) end = c0 + held;
    }
    Hash* row = ZOL_ForceTable(L, rowSlot, SizeHint(end - c0, 1u << 20));
    for (uint64_t c = c0; c < end; ++c) PutCell(L, ZOL_HashSetInt64(L, row, int64_t(c - c0)), cell(c), grid, budget);
  };
  // A row left out is as wide as a row of its grid that holds nothing.
  const uint64_t gapWidth = grid.rowStart.empty() ? grid.cols : 0;
  for (uint64_t r = first; r < grid.rows; ++r) {
    // Empty rows make no row without an index, and one empty row fills the empty key's row as
    // any run of them does.
    if (indexColumn && grid.gap(r) > 0) putRow([&](uint64_t) -> const cellItem& { return empty; }, gapWidth);
    putRow([&](uint64_t c) -> const cellItem& { return grid.cell(r, c); }, grid.width(r));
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
