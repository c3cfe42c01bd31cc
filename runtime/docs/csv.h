#pragma once
// CSV text to tables and back. Fields are separated by commas and records by
// CR, LF or CRLF; a double quote anywhere in a field opens a quoted section
// (two quotes inside give one); text is GBK, or UTF-8 or UTF-16 (either byte
// order) after its byte-order mark, converted to GBK as it is read (the mark
// dropped; in UTF-16 a surrogate without its pair and an odd last byte too).
//
// Import typing: a quoted cell is always text. An unquoted one is, in this
// order, "NIL" nil, "#DIV/0!"/"NAN" NaN, "INF"/"-INF" infinities, a decimal
// integer (tag 0, or 20 beyond 32 bits), a decimal real, else text. Hex forms
// ("$12", "x10", "0x1F") stay text: CSV files of other programs mean them as
// text. Keys are integers (decimal, unquoted) or interned strings.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/base/export.h"

struct ZOL_State;
struct TObject;
class TAbsStream;

struct CSVCell {
  std::string text;  // GBK bytes
  bool quoted = false;
};
typedef std::vector<std::vector<CSVCell>> CSVCellList;

// Rows of cells of a NUL-terminated text; null gives no rows. An empty line
// is a row of one empty cell; a final line end adds no row.
void DeQuotedCSVStr(const char* text, CSVCellList& rows);
// The field as written: quoted (inner quotes doubled) when it holds CR, LF,
// a double quote or a comma, else unchanged.
std::string QuotedCSVStr(const std::string& field);
// One cell by the key rule (asKey) or the value rule; a row or column outside
// the list is a missing cell (empty text).
void CellToObj(const CSVCellList& rows, size_t row, size_t col, ZOL_State* L, TObject* out, bool asKey);

// result becomes the table (its previous content released). False, with result
// nil and a line in the runtime log, when the import would cost beyond its
// budget: 512 bytes of memory (as charged to the state, with 16 per cell and
// 128 per chain step of colliding keys) per byte read (for UTF-16, per byte of
// the GBK text it makes), plus 32 MiB. Else true;
// allocation failures raise the runtime's integer exceptions.
ZOL_API bool ImportFromCSV(ZOL_State* L, TObject* result, const char* text, uint64_t size, bool indexColumn,
                           bool headerRow, bool singleColumn);
// The same table from a text read in pieces of about piece bytes: read(dst,
// cap) places up to cap bytes and answers their count, 0 at the end, -1 on a
// failure, which gives false and leaves result nil (as the budget does). Records are split as the
// bytes come, so a file needs no whole copy in memory.
constexpr size_t kCSVPiece = size_t(1) << 20;  // what a file import reads at a time
bool ImportCSVPieces(ZOL_State* L, TObject* result, const std::function<int64_t(char*, size_t)>& read, size_t piece,
                     bool indexColumn, bool headerRow, bool singleColumn);
// Writes a table or matrix: optional header ("INDEX" above the row keys;
// "SINGLEARRAY" for one-level tables), rows in key order (integers ascending,
// then strings in insertion order) or in rowOrder's order, CRLF after each
// row. rowOrder, when given, holds one row position per row; an entry outside
// the rows gives false before anything is written. Every failure (a short
// write, an exception) is false; the stream keeps what was written.
ZOL_API bool ExportToCSV(ZOL_State* L, TObject* value, TAbsStream* stream, int* rowOrder, bool indexColumn,
                         bool headerRow);
// ExportToCSV to a stream that open() makes once rowOrder has passed: a
// refused export never opens it, so the file it would create or truncate
// stays as it was; an accepted one opens it even when it writes nothing.
// open may throw or answer null: false.
bool ExportToCSVOpening(ZOL_State* L, TObject* value, const std::function<TAbsStream*()>& open, int* rowOrder,
                        bool indexColumn, bool headerRow);
