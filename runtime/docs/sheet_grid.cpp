#include "runtime/docs/sheet_grid.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/text/zolv2g.h"
#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/text/rounding.h"
#include "runtime/value/stream/stream.h"

namespace zol::docs {

const char* const xlsErrString[8] = {"", "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A!"};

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

// A key value made from a cell: numbers (Booleans, dates) as reals, which the
// table truncates toward zero and saturates to 64 bits; everything else as its
// text, interned. The caller releases it.
void CellKey(ZOL_State* L, TObject* key, const cellItem& cell, const SheetGrid& grid, bool rowKey) {
  if (cell.type == kCellBool || cell.type == kCellNumber || cell.type == kCellDate) {
    ZOL_SetReal(L, key, cell.type == kCellDate ? std::trunc(cell.number) : cell.number);
    return;
  }
  const std::string& t = grid.textOf(cell);
  size_t len = rowKey ? std::strlen(t.c_str()) : t.size();
  ZOL_SetStringIndexEx(L, key, t.data(), len);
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

void Data2VqTable(ZOL_State* L, TObject* result, const SheetGrid& grid, bool headerRow, bool indexColumn,
                  bool singleColumn) {
  int32_t hint = static_cast<int32_t>(grid.rows < (1u << 24) ? grid.rows : (1u << 24));
  Hash* h = ZOL_ForceTable(L, result, hint);
  if (grid.rows == 0 || grid.cols == 0) return;
  uint64_t first = headerRow ? 1 : 0;

  if (singleColumn) {
    int64_t next = 0;
    for (uint64_t r = first; r < grid.rows; ++r) XlsCell2VqCell(L, ZOL_HashSetInt64(L, h, next++), grid.at(r, 0), grid);
    return;
  }

  uint64_t c0 = indexColumn ? 1 : 0;
  KeyList cols{L, std::vector<TObject>(grid.cols)};
  for (uint64_t c = c0; c < grid.cols; ++c) {
    if (headerRow)
      CellKey(L, &cols.keys[c], grid.at(0, c), grid, false);
    else
      ZOL_SetReal(L, &cols.keys[c], static_cast<double>(c - c0));
  }

  int64_t next = 0;
  for (uint64_t r = first; r < grid.rows; ++r) {
    TObject* rowSlot;
    if (indexColumn) {
      TObject key;
      CellKey(L, &key, grid.at(r, 0), grid, true);
      rowSlot = ZOL_HashSet(L, h, &key);
      ZOL_FreeObjectContent(L, &key);
    } else {
      bool any = false;
      for (uint64_t c = 0; c < grid.cols && !any; ++c) any = HasValue(grid.at(r, c));
      if (!any) continue;
      rowSlot = ZOL_HashSetInt64(L, h, next++);
    }
    int32_t width = static_cast<int32_t>(grid.cols < (1u << 20) ? grid.cols : (1u << 20));
    Hash* row = ZOL_ForceTable(L, rowSlot, width);
    for (uint64_t c = c0; c < grid.cols; ++c)
      XlsCell2VqCell(L, ZOL_HashSet(L, row, &cols.keys[c]), grid.at(r, c), grid);
  }
}

}  // namespace zol::docs
