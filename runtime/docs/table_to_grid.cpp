#include "runtime/docs/sheet_grid.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/value/lobject.h"
#include "runtime/base/alloc.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/table_keys.h"

namespace zol::docs {
namespace {

// Key lists and the scratch table of field names, released on every way out.
struct KeyLists {
  ZOL_State* L;
  Node** rows = nullptr;
  int32_t rowCount = 0;
  TObject fields{};
  Node** cols = nullptr;
  int32_t colCount = 0;
  ~KeyLists() {
    ZOL_Free(rows);
    ZOL_Free(cols);
    ZOL_FreeObjectContent(L, &fields);
  }
};

// Cells from values, each distinct text held once in the grid: a column that repeats a few
// texts costs the grid those few rather than a string per cell (the writers share texts by
// content in any case). The keys point into the table's own texts, which outlive the load.
class CellFiller {
 public:
  explicit CellFiller(SheetGrid& grid) : grid_(grid) {}
  void set(cellItem& cell, const TObject* v) {
    if (v->tag != ZOL_TSTRING && v->tag != ZOL_TSTRINGINDEX) {
      SetCellFromObj(cell, grid_, v);
      return;
    }
    const char* s = ZOL_AsString(v);
    int64_t n = ZOL_StringLen(v);
    uint32_t text = 0;
    if (s && n > 0) {
      auto [it, fresh] = ids_.try_emplace(std::string_view(s, static_cast<size_t>(n)), 0);
      if (fresh) it->second = grid_.addText(std::string(it->first));
      text = it->second;
    }
    cell = cellItem{0.0, text, kCellInlineString};
  }

 private:
  SheetGrid& grid_;
  std::unordered_map<std::string_view, uint32_t> ids_;
};

}  // namespace

bool LoadVqTable(ZOL_State* L, TObject* value, SheetGrid& grid, bool headerRow, bool indexColumn,
                 const GridBounds& bounds) {
  grid = SheetGrid();
  if (!value || value->tag != ZOL_THASH) return false;
  KeyLists k{L};
  ZOL_GetIndexes(L, value, &k.rows, &k.rowCount, true);
  // Column keys from every row, so no row loses a column the first lacks.
  ZOL_GetFields(L, value, &k.fields, &k.cols, &k.colCount, true, true);
  if (k.rowCount > 0) {
    bool anyTable = false;
    for (int32_t i = 0; i < k.rowCount && !anyTable; ++i) anyTable = k.rows[i]->val.tag == ZOL_THASH;
    if (!anyTable) return false;
  }
  uint64_t rows = static_cast<uint64_t>(k.rowCount) + (headerRow ? 1 : 0);
  uint64_t cols = static_cast<uint64_t>(k.colCount) + (indexColumn ? 1 : 0);
  if (rows == 0 || rows > bounds.maxRows || cols > bounds.maxCols || !GridFits(L, rows, cols)) return false;
  grid.shape(rows, cols);
  CellFiller fill(grid);
  uint64_t r = 0;
  if (headerRow) {
    uint64_t c = 0;
    if (indexColumn) grid.at(0, c++) = cellItem{0.0, grid.addText("INDEX"), kCellInlineString};
    for (int32_t j = 0; j < k.colCount; ++j) fill.set(grid.at(0, c++), &k.cols[j]->key);
    r = 1;
  }
  for (int32_t i = 0; i < k.rowCount; ++i, ++r) {
    uint64_t c = 0;
    if (indexColumn) fill.set(grid.at(r, c++), &k.rows[i]->key);
    TObject* row = &k.rows[i]->val;
    if (row->tag != ZOL_THASH) continue;
    for (int32_t j = 0; j < k.colCount; ++j, ++c)
      fill.set(grid.at(r, c), ZOL_HashGet(L, row->value.h, &k.cols[j]->key));
  }
  return true;
}

}  // namespace zol::docs
