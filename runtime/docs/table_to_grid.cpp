#include "runtime/docs/sheet_grid.h"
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
  grid.rows = rows;
  grid.cols = cols;
  grid.cells.assign(rows * cols, cellItem{});
  uint64_t r = 0;
  if (headerRow) {
    uint64_t c = 0;
    if (indexColumn) grid.at(0, c++) = cellItem{0.0, grid.addText("INDEX"), kCellInlineString};
    for (int32_t j = 0; j < k.colCount; ++j) SetCellFromObj(grid.at(0, c++), grid, &k.cols[j]->key);
    r = 1;
  }
  for (int32_t i = 0; i < k.rowCount; ++i, ++r) {
    uint64_t c = 0;
    if (indexColumn) SetCellFromObj(grid.at(r, c++), grid, &k.rows[i]->key);
    TObject* row = &k.rows[i]->val;
    if (row->tag != ZOL_THASH) continue;
    for (int32_t j = 0; j < k.colCount; ++j, ++c)
      SetCellFromObj(grid.at(r, c), grid, ZOL_HashGet(L, row->value.h, &k.cols[j]->key));
  }
  return true;
}

}  // namespace zol::docs
