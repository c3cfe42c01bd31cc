#pragma once
// The worksheet script class: one worksheet of a TXls workbook, bound by the
// hosting program, under the calling protocol and name map of the workbook
// class (prefix "sheet::"). Cells are addressed by column and row, both from
// 1. Texts cross the boundary as GBK; the workbook keeps UTF-8.
#include <cstdint>
#include <memory>

#include "runtime/docs/sheet_grid.h"
#include "runtime/docs/workbook_model.h"
#include "runtime/base/export.h"

struct ZOL_State;
struct TObject;

ZOL_API void* TSheetPluginNew(void);
ZOL_API void TSheetPluginFree(ZOL_State* L, void* sheet);
ZOL_API int TSheetPluginMethod(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs,
                               TObject* result, int isSet);

namespace zol::docs {

class TSheet {
 public:
  // Binds the sheet at that position of the workbook; false when there is
  // none. The sheet is held weakly: once the workbook or the sheet is gone,
  // the object acts as one without a worksheet.
  bool bind(const std::shared_ptr<Workbook>& book, size_t index);

  // Both, or nulls when unbound or gone.
  bool lock(std::shared_ptr<Workbook>& book, std::shared_ptr<Worksheet>& sheet) const;

 private:
  std::weak_ptr<Workbook> book_;
  std::weak_ptr<Worksheet> sheet_;
};

// Cell type codes: 1 empty, 2 Boolean, 3 error, 4 text, 5 number or date, 6
// to 9 the same with a formula (a formula string cell is always 7).
int32_t CellTypeCode(const XCell& c);

// The value of a cell: texts as GBK, dates as date doubles, errors as the
// runtime's error values.
void CellToObj(ZOL_State* L, const Workbook& wb, const XCell& cell, TObject* target);
// A value into a cell; kinds a cell cannot show leave it as it is. A value
// written replaces the cell's formula.
void ObjToCell(XCell& cell, const TObject* value);

// The rectangle's cells, row by row, appended to the grid as the table
// conversion expects them.
void SheetValues(const Workbook& wb, const Worksheet& ws, SheetGrid& grid, uint32_t c1, uint32_t r1, uint32_t c2,
                 uint32_t r2);

}  // namespace zol::docs
