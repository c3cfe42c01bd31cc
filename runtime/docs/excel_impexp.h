#pragma once
// The spreadsheet manager: one sheet of an xls or xlsx workbook read into a
// table, a table written as a one-sheet workbook. A name ending in ".xlsx"
// (any letter case) is an xlsx workbook, every other name an xls workbook.
//
// No exception leaves these functions: a failure is false (an import prints
// its line first).
#include "runtime/base/export.h"

struct ZOL_State;
struct TObject;
struct ZOLImpExpMan;

// The record of code 1; ZOL_RegisterExcelImpExp also serves codes 6 and 7
// (the client's code for ".xls") with records of the same functions when
// those codes are free.
extern ZOLImpExpMan ExcelImpExp;

// 1 when code 1's record was added, 0 when code 1 was taken.
ZOL_API int ZOL_RegisterExcelImpExp(void);

// sheet: 0 the default sheet (xlsx the first, xls the active one); 1 to
// 10,000 a sheet number (xlsx: the n-th sheet; xls: the 0-based index);
// 65,536 and above the address of a GBK sheet name (xls: an unknown name
// reads sheet 0). Below 0 or from 10,001 to 65,535: false. A name is the
// sheet's own characters (a GB18030 four-byte form stands for its character).
// Texts come back as GBK: a character GBK lacks ("\u00DF", those above U+FFFF)
// is dropped from them, where CSV, dBase and INI files keep a narrow text's
// bytes as they are.
ZOL_API bool ZOL_ImportObjExcel(int fileType, ZOL_State* L, TObject* result, const char* fileName, void* sheet,
                                void* reserved1, void* reserved2, bool headerRow, bool indexColumn, bool singleColumn,
                                bool wideStrings);
// False, and no file, for a value that is not a table, rows none of which is
// a table, no grid rows, or more than the format holds. The workbook is built
// whole first, then written over the file in place: a write that fails
// part-way (a full disk) says false and leaves the part written where the
// old file was.
ZOL_API bool ZOL_ExportObjExcel(int fileType, ZOL_State* L, TObject* value, const char* fileName, int* rowOrder,
                                bool headerRow, bool indexColumn);

namespace zol::docs {
// The suffix test: the last five bytes of a name longer than five bytes.
bool IsXlsxName(const char* fileName);
}  // namespace zol::docs
