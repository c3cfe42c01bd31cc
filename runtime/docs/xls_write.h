#pragma once
// A one-sheet BIFF8 workbook ("sheet1") in a compound file, showing a cell
// grid: numbers (as RK where exact, else NUMBER), the text kinds through the
// shared string table; empty, Boolean, date and error cells are not written.
// Every record holds exactly what its length says, in the format's order:
// the globals, then the sheet's BOF, DIMENSIONS (the cells' bounds), the
// cells row by row, WINDOW2 and EOF.
#include <string>

#include "runtime/docs/sheet_grid.h"

namespace zol::docs {

// False with a message for a grid beyond 65,536 x 256 or a text over 32,767
// characters; out then holds nothing.
bool WriteXls(const SheetGrid& grid, std::string& out, std::string& message);

}  // namespace zol::docs
