#pragma once
// The cell grid between worksheets and ZOL tables: readers fill it from a
// sheet and Data2VqTable turns it into a table; LoadVqTable turns a table into
// a grid and the writers put it on a sheet.
#include <cstdint>
#include <string>
#include <vector>

struct ZOL_State;
struct TObject;

namespace zol::docs {

class ImportBudget;

// Cell kinds; 4, 6 and 7 are the text kinds.
enum CellKind : int32_t {
  kCellEmpty = 0,
  kCellBool = 1,
  kCellDate = 2,  // number holds the date double
  kCellError = 3,
  kCellInlineString = 4,
  kCellNumber = 5,
  kCellSharedString = 6,
  kCellFormulaString = 7,
};

inline bool IsTextKind(int32_t kind) {
  return kind == kCellInlineString || kind == kCellSharedString || kind == kCellFormulaString;
}

// One cell: 16 bytes, the text held once in the grid's text list, so shared
// strings are converted and stored once however many cells use them.
struct cellItem {
  double number = 0.0;  // number, Boolean 1.0/0.0, date double
  uint32_t text = 0;    // index into SheetGrid::texts; 0 is the empty text
  int32_t type = kCellEmpty;
};
static_assert(sizeof(cellItem) == 16, "grid cells stay small");

// Spreadsheet error codes; xlsErrString holds their texts, "" at 0.
enum XlsErr { xeNone, xeNull, xeDiv0, xeValue, xeRef, xeName, xeNum, xeNA };
extern const char* const xlsErrString[8];

// Grids hold at most this many positions, whatever the format allows.
constexpr uint64_t kMaxGridCells = uint64_t(1) << 26;

struct SheetGrid {
  uint64_t rows = 0;
  uint64_t cols = 0;
  std::vector<cellItem> cells;     // row-major, rows x cols
  std::vector<std::string> texts;  // GBK; texts[0] is ""
  // A reader's grid holds only the sheet rows that hold values (and the header row): the number
  // of empty sheet rows before each grid row, so that a sheet far apart in both directions costs
  // its values and not its area. Empty when every sheet row is a grid row.
  std::vector<uint32_t> gapBefore;

  // A reader's grid holds each row up to its own last value only, so that one far value sizes
  // its own row and not every row: row r's cells are cells[rowStart[r]] to cells[rowStart[r + 1]]
  // (rows + 1 offsets), cols the widest row. Empty when every row holds cols cells.
  std::vector<uint32_t> rowStart;

  SheetGrid() : texts(1) {}
  // c below width(r).
  cellItem& at(uint64_t r, uint64_t c) { return cells[begin(r) + c]; }
  const cellItem& at(uint64_t r, uint64_t c) const { return cells[begin(r) + c]; }
  // Any position: empty beyond the row's width.
  const cellItem& cell(uint64_t r, uint64_t c) const;
  // The cells row r holds: cols, or fewer in a grid of rows of their own widths.
  uint64_t width(uint64_t r) const { return rowStart.empty() ? cols : rowStart[r + 1] - rowStart[r]; }
  const std::string& textOf(const cellItem& cell) const { return texts[cell.text]; }
  uint32_t addText(std::string s);
  // rows x cols empty cells in place of the grid's (the caller has checked GridFits).
  void shape(uint64_t rowCount, uint64_t colCount);
  // A row of each width, empty cells, in place of the grid's (the caller has checked CellsFit
  // for their sum). The list becomes rowStart: a capacity of one more than its rows spares a copy.
  void shapeRows(std::vector<uint32_t> widths);
  // The empty sheet rows before grid row r.
  uint64_t gap(uint64_t r) const { return r < gapBefore.size() ? gapBefore[r] : 0; }
  // Whether the rows cover the cells exactly, none wider than cols and texts all in the list.
  bool wellFormed() const;

 private:
  uint64_t begin(uint64_t r) const { return rowStart.empty() ? r * cols : rowStart[r]; }
};

// Bounds a reader of outside input keeps to.
struct ReadLimits {
  uint64_t maxInflated;  // all inflated or assembled bytes together
  uint64_t maxCells;     // grid positions
  // The import's budget, or null: what the reader makes is spent on it, and beyond it the read
  // fails as for a damaged file.
  ImportBudget* budget = nullptr;
};
// The stream size limit and kMaxGridCells.
ReadLimits DefaultReadLimits();

// Whether a grid of rows x cols may be allocated for the state: within
// kMaxGridCells, and the cells with their table nodes pass ZOL_CheckMoreMem.
bool GridFits(ZOL_State* L, uint64_t rows, uint64_t cols, uint64_t maxCells = kMaxGridCells);
// GridFits, and the grid's cells spent on the budget when there is one; false when they do not
// fit in it.
bool GridFits(ZOL_State* L, uint64_t rows, uint64_t cols, const ReadLimits& limits);
// The same for a grid of cells positions in rows of their own widths: the cells, and the 4 bytes
// of a row's place in them.
bool CellsFit(ZOL_State* L, uint64_t cells, uint64_t rows, const ReadLimits& limits);

// "#NULL!" .. "#N/A!" (and "#N/A") give 1 .. 7; anything else 0.
XlsErr CellToError(const char* text, size_t len);
// The error a real that is not a plain number stands for: infinity #DIV/0!,
// a NaN carrying a code from 1 to 7 that code, any other NaN #NUM!; xeNone
// for a finite real.
XlsErr RealToErr(double d);
// The ZOL value of a spreadsheet error: #DIV/0! infinity, #NUM! NaN, others ZOL_CVErr(code).
void ErrToObj(ZOL_State* L, TObject* target, XlsErr err);
// Stores the cell's value in the target (nil for an empty cell).
void XlsCell2VqCell(ZOL_State* L, TObject* target, const cellItem& cell, const SheetGrid& grid);
// Fills a cell from a value; kinds it cannot show leave the cell as it is.
void SetCellFromObj(cellItem& cell, SheetGrid& grid, const TObject* value);

// The table of a grid; result becomes a table (emptied first by the caller). With headerRow
// every row holds every column's key (once, however many columns share it); without, a row holds
// the cells its grid row holds, so that a reader's row ends at its last value. With a budget the
// table's values, text copies and key chain steps are spent on it; when it is spent, result is
// released and ImportRefused propagates.
void Data2VqTable(ZOL_State* L, TObject* result, const SheetGrid& grid, bool headerRow, bool indexColumn,
                  bool singleColumn, ImportBudget* budget = nullptr);

// Bounds of the format a grid is written to.
struct GridBounds {
  uint64_t maxRows;
  uint64_t maxCols;
};
// The grid of a table: false for a value that is not a table, for rows none
// of which is a table, for a grid of 0 rows, and for one beyond the bounds.
bool LoadVqTable(ZOL_State* L, TObject* value, SheetGrid& grid, bool headerRow, bool indexColumn,
                 const GridBounds& bounds);

}  // namespace zol::docs
