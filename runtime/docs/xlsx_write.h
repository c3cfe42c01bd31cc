#pragma once
// A one-sheet xlsx workbook ("Sheet1") showing a cell grid: numbers as
// numbers, the text kinds as shared strings; empty, Boolean, date and error
// cells are not written. The sheet part is deflated as it is written, row by
// row, never whole in memory.
#include <string>
#include <vector>

#include "runtime/docs/sheet_grid.h"

namespace zol::docs {

// Texts longer than a cell holds (32,767 UTF-16 units) or a packaging failure
// give false with a message; out then holds nothing.
bool WriteXlsx(const SheetGrid& grid, std::string& out, std::string& message, int deflateLevel = 6);

// A package of whole parts, deflated into memory.
struct PackagePart {
  std::string name;
  std::string bytes;
};
bool WritePackage(const std::vector<PackagePart>& parts, std::string& out, std::string& message, int deflateLevel = 6);

}  // namespace zol::docs
