/*
 * Reads one sheet of a workbook into a table and writes a table out as a workbook, choosing xlsx
 * or xls by the file name alone. An import decodes its sheet argument, loads the whole file, lets
 * the matching reader fill a SheetGrid and hands that grid to Data2VqTable. An export runs the
 * other way: LoadVqTable fills the grid, a writer turns it into bytes in memory, and after that
 * the directories and the file are touched. The two exported functions wrap these paths so that an
 * exception becomes false.
 */
#include "runtime/docs/excel_impexp.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/docs/docfile.h"
#include "runtime/docs/shown_name.h"
#include "runtime/docs/import_budget.h"
#include "runtime/services/directories.h"
#include "runtime/text/filetransfer.h"
#include "runtime/docs/impexp.h"
#include "runtime/docs/sheet_grid.h"
#include "runtime/docs/xls_read.h"
#include "runtime/docs/xls_write.h"
#include "runtime/docs/xlsx_read.h"
#include "runtime/docs/xlsx_write.h"
#include "runtime/docs/xlsx_xml.h"
#include "runtime/value/lobject.h"

// The three records differ only in their type code. Both functions ignore the code they are called
// with, so the file name still decides the format under each of them.
ZOLImpExpMan ExcelImpExp = {ftXLS, "xls", ZOL_ExportObjExcel, nullptr, ZOL_ImportObjExcel, nullptr};
static ZOLImpExpMan ExcelImpExp2 = {ftXLS2, "xls", ZOL_ExportObjExcel, nullptr, ZOL_ImportObjExcel, nullptr};
static ZOLImpExpMan ExcelImpExp3 = {ftXLS3, "xls", ZOL_ExportObjExcel, nullptr, ZOL_ImportObjExcel, nullptr};

int ZOL_RegisterExcelImpExp(void) {
  bool added = ZOL_RegisterImpExp(ftXLS, &ExcelImpExp);
  ZOL_RegisterImpExp(ftXLS2, &ExcelImpExp2);
  ZOL_RegisterImpExp(ftXLS3, &ExcelImpExp3);
  return added ? 1 : 0;
}

namespace zol::docs {

bool IsXlsxName(const char* fileName) {
  size_t n = std::strlen(fileName);
  // A bare ".xlsx" has no stem and fails here, and shorter names would put the pointer below
  // before the string's start. "A.XLSX" has six bytes: the compare starts at its dot and lowers
  // each capital by 32.
  if (n <= 5) return false;
  const char* s = fileName + n - 5;
  const char* want = ".xlsx";
  for (int i = 0; i < 5; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != want[i]) return false;
  }
  return true;
}

namespace {

// The sheet argument: a number carried in the pointer's bits, or the address
// of a name.
struct SheetArg {
  enum Kind { kDefault, kNumber, kName, kInvalid } kind;
  int64_t number;
  const char* name;
};

SheetArg ReadSheetArg(void* sheet) {
  int64_t n = static_cast<int64_t>(reinterpret_cast<intptr_t>(sheet));
  if (n == 0) return {SheetArg::kDefault, 0, nullptr};
  if (n >= 1 && n <= 10000) return {SheetArg::kNumber, n, nullptr};
  // What is left below zero or from 10001 to 65535 is neither a sheet number nor taken for an
  // address: 10001 is refused, 65536 is read as a pointer. The value is kept for the error line.
  if (n < 0 || n <= 65535) return {SheetArg::kInvalid, n, nullptr};
  return {SheetArg::kName, 0, static_cast<const char*>(sheet)};
}

// The line of a refused import, on standard error.
bool Refused(const char* fileName, const std::string& why) {
  std::fprintf(stderr, "*** ZOL_ImportObjExcel %s error %s! ***\n", ShownFileName(fileName), why.c_str());
  return false;
}

bool ImportExcel(ZOL_State* L, TObject* result, const char* fileName, void* sheet, bool headerRow, bool indexColumn,
                 bool singleColumn) {
  if (!result || !fileName) return false;
  SheetArg arg = ReadSheetArg(sheet);
  if (arg.kind == SheetArg::kInvalid) return Refused(fileName, "bad sheet argument " + std::to_string(arg.number));
  ReadLimits limits = DefaultReadLimits();
  bool xlsx = IsXlsxName(fileName);
  std::string bytes;
  if (!ReadWholeFile(fileName, bytes, limits.maxInflated)) {
    if (!xlsx) return Refused(fileName, "cannot read the file");
    std::printf("!!! xlsx open %s error %s\n", ShownFileName(fileName), "cannot read the file");
    std::fflush(stdout);
    return false;
  }
  // The import's cost is bounded by the file's bytes.
  ImportBudget budget(L, bytes.size());
  // The readers reach the budget through this pointer, so it has to outlive both branches; the
  // same budget is then passed on to Data2VqTable.
  limits.budget = &budget;
  SheetGrid grid;
  std::string message;
  if (xlsx) {
    XlsxSheetPick pick;
    if (arg.kind == SheetArg::kNumber) {
      pick.kind = XlsxSheetPick::kNumber;
      pick.number = arg.number;
    } else if (arg.kind == SheetArg::kName) {
      pick.kind = XlsxSheetPick::kName;
      pick.name = GbkToUtf8(arg.name);
    }
    XlsxStatus st = ReadXlsxSheet(L, bytes.data(), bytes.size(), pick, headerRow, limits, grid, message);
    switch (st) {
      case XlsxStatus::kOk:
        break;
      case XlsxStatus::kNotOpened:
        std::printf("!!! xlsx open %s error %s\n", ShownFileName(fileName), message.c_str());
        std::fflush(stdout);
        return false;
      case XlsxStatus::kNoSheet:
      case XlsxStatus::kBadSheet:
        return Refused(fileName, message);
    }
  } else {
    XlsBook book;
    if (!book.open(bytes.data(), bytes.size(), limits))
      return Refused(fileName, "not an xls workbook: " + book.error());
    size_t index = book.activeSheet();
    if (arg.kind == SheetArg::kNumber) {
      // The number is a 0-based index here, so 1 means the second sheet: a workbook with a single
      // sheet refuses it with "no sheet 1 of 1".
      if (static_cast<uint64_t>(arg.number) >= book.sheetCount())
        return Refused(fileName, "no sheet " + std::to_string(arg.number) + " of " + std::to_string(book.sheetCount()));
      index = static_cast<size_t>(arg.number);
    } else if (arg.kind == SheetArg::kName) {
      index = book.sheetNamed(arg.name);
      if (index == book.sheetCount()) index = 0;
    }
    if (!book.readSheet(L, index, grid, message)) return Refused(fileName, message);
  }
  // The grid is filled by now, so the file's bytes are dropped before the table is built and the
  // two need not be in memory together.
  bytes.clear();
  bytes.shrink_to_fit();
  Data2VqTable(L, result, grid, headerRow, indexColumn, singleColumn, &budget);
  return true;
}

bool ExportExcel(ZOL_State* L, TObject* value, const char* fileName, bool headerRow, bool indexColumn) {
  if (!value || !fileName || value->tag != ZOL_THASH) return false;
  bool xlsx = IsXlsxName(fileName);
  SheetGrid grid;
  GridBounds bounds = xlsx ? GridBounds{1048576, 16384} : GridBounds{65536, 256};
  if (!LoadVqTable(L, value, grid, headerRow, indexColumn, bounds)) return false;
  std::string bytes, message;
  bool built = xlsx ? WriteXlsx(grid, bytes, message) : WriteXls(grid, bytes, message);
  // Nothing on disk has been touched so far: a value that the grid or the writer refuses leaves an
  // existing file as it was.
  if (!built) return false;
  grid = SheetGrid();
  ZOL_ForceDirectoriesForFile(fileName);
  return DataPtrSaveToFile(fileName, bytes.data(), bytes.size());
}

}  // namespace
}  // namespace zol::docs

bool ZOL_ImportObjExcel(int /*fileType*/, ZOL_State* L, TObject* result, const char* fileName, void* sheet,
                        void* /*reserved1*/, void* /*reserved2*/, bool headerRow, bool indexColumn, bool singleColumn,
                        bool /*wideStrings*/) {
  // ImportRefused needs its own handler ahead of the general one because its reason is known and
  // can be printed; other exceptions get a line without a reason.
  try {
    return zol::docs::ImportExcel(L, result, fileName, sheet, headerRow, indexColumn, singleColumn);
  } catch (const zol::docs::ImportRefused&) {
    return zol::docs::Refused(fileName ? fileName : "", "sheet too large: it needs more than its file's size admits");
  } catch (...) {
    std::fprintf(stderr, "*** ZOL_ImportObjExcel %s error! ***\n", fileName ? zol::docs::ShownFileName(fileName) : "");
    return false;
  }
}

bool ZOL_ExportObjExcel(int /*fileType*/, ZOL_State* L, TObject* value, const char* fileName, int* /*rowOrder*/,
                        bool headerRow, bool indexColumn) {
  try {
    return zol::docs::ExportExcel(L, value, fileName, headerRow, indexColumn);
  } catch (...) {
    return false;
  }
}
