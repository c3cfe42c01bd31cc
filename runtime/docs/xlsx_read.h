#pragma once
// One worksheet of an xlsx workbook held in memory, read into a cell grid. The worksheet and
// shared-string parts are read as they inflate: neither they nor a tree of them is held whole.
//
// The grid holds the rows that hold values (and the header row), the empty rows
// between them counted (SheetGrid::gapBefore), each row up to its own last
// value (SheetGrid::rowStart): a far value widens its own row only, and a cell
// without a value, however styled, sizes nothing. A cell
// without a reference takes the next position. Shared, inline and formula strings and
// rich-text runs (phonetic runs left out) are text; an error cell is an empty
// text; an empty value element is no value (a shared-string cell excepted);
// a value that does not fit its type fails the read. The dates of a
// 1904-system book (known by their cells' number formats) are moved to the
// runtime's count; a part the workbook names but lacks matters only to a cell
// that needs it.
//
// A date cell (type d) is the serial its ISO 8601 text names, in the 1900 system whatever the
// book's own; one whose text is no ISO date stays a text. Parts in UTF-16 read as UTF-8 ones.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/docs/sheet_grid.h"

struct ZOL_State;

namespace zol::docs {

// kFirst takes the first worksheet, passing over chart sheets before it; kNumber and kName the
// tab they name, which must be a worksheet.
struct XlsxSheetPick {
  enum Kind { kFirst, kNumber, kName } kind = kFirst;
  int64_t number = 0;  // kNumber: the n-th sheet, from 1
  std::string name;    // kName: UTF-8
};

enum class XlsxStatus {
  kOk,
  kNotOpened,  // not a package, or no workbook in it
  kNoSheet,    // the pick names no worksheet
  kBadSheet,   // damaged or over a bound
};

// With headerRow, a first row narrower than the widest row gets numbered
// header cells for the values beyond it, as the table conversion expects.
XlsxStatus ReadXlsxSheet(ZOL_State* L, const void* data, size_t size, const XlsxSheetPick& pick, bool headerRow,
                         const ReadLimits& limits, SheetGrid& grid, std::string& message);

}  // namespace zol::docs
