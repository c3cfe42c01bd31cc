// Spreadsheet import and export against baselines doing the same work in the same run:
//   xlsx export of 10^6 cells (a header row, then 100,000 rows of 5 numbers and 5 short texts)
//     against libxlsxwriter (the same deflate level, 6) and openpyxl write_only; file sizes;
//   xlsx import of our file against openpyxl read_only and xlrd, and against inflating and
//     parsing the sheet part with pugixml (the ceiling of any reader on these libraries);
//   xls export and import of 65,536 x 16 cells against xlwt and xlrd.
// Ratios are our time / the baseline's (below 1: ahead). Cold is the first run, best the best
// of the runs.
//
//   cmake -S . -B build-bench -G Ninja -DZOL_PYTHON=OFF -DZOL_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target bench_sheets && build-bench/bench_sheets [reps]
//
// The Python baselines run tests/tools/bench_sheets_py.py under /usr/bin/python3 (set
// ZOL_SOURCE_DIR when not started from the repository root).
#include <sys/stat.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <pugixml.hpp>
#include <string>

#include "bench_timing.h"
#include "runtime/docs/excel_impexp.h"
#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"

namespace {

using zolbench::Report;
using zolbench::Time;
using zolbench::Timing;

Timing Python(const char* mode, const std::string& path, int rows, int cols, int reps) {
  return zolbench::PythonTiming("bench_sheets_py.py", std::string(mode) + " " + path + " " + std::to_string(rows) +
                                                          " " + std::to_string(cols) + " " + std::to_string(reps));
}

long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// A header row from the column keys "c0".."cN", then rows of numbers (even columns) and short
// texts (odd columns), as bench_sheets_py.py builds them.
void BuildTable(ZOL_State* L, TObject* t, int rows, int cols) {
  Hash* h = ZOL_ForceTable(L, t, rows);
  std::vector<TObject> keys(cols);
  for (int c = 0; c < cols; ++c) ZOL_SetStringIndex(L, &keys[c], ("c" + std::to_string(c)).c_str());
  char text[16];
  for (int r = 0; r < rows; ++r) {
    Hash* row = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, r), cols);
    for (int c = 0; c < cols; ++c) {
      TObject* slot = ZOL_HashSet(L, row, &keys[c]);
      if (c % 2 == 0) {
        ZOL_SetReal(L, slot, r * 0.25 + c);
      } else {
        std::snprintf(text, sizeof text, "t%d", r % 1000);
        ZOL_SetString(L, slot, text);
      }
    }
  }
  for (TObject& k : keys) ZOL_FreeObjectContent(L, &k);
}

void XlsxWriterExport(const std::string& path, int rows, int cols) {
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  char text[16];
  for (int c = 0; c < cols; ++c) {
    std::snprintf(text, sizeof text, "c%d", c);
    worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), text, nullptr);
  }
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      if (c % 2 == 0) {
        worksheet_write_number(ws, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c), r * 0.25 + c, nullptr);
      } else {
        std::snprintf(text, sizeof text, "t%d", r % 1000);
        worksheet_write_string(ws, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c), text, nullptr);
      }
    }
  workbook_close(wb);
}

// Inflating the sheet part and parsing it: what any reader on libzip and pugixml pays at least.
void InflateAndParse(const std::string& path) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) std::abort();
  zip_stat_t st;
  zip_stat(za, "xl/worksheets/sheet1.xml", 0, &st);
  std::string xml(st.size, '\0');
  zip_file_t* f = zip_fopen(za, "xl/worksheets/sheet1.xml", 0);
  if (!f || zip_fread(f, &xml[0], st.size) != static_cast<zip_int64_t>(st.size)) std::abort();
  zip_fclose(f);
  zip_close(za);
  pugi::xml_document doc;
  if (!doc.load_buffer_inplace(&xml[0], xml.size())) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  int reps = argc > 1 ? std::atoi(argv[1]) : 3;
  ZOL_State* L = ZOL_GetGlobalL();
  const int rows = 100000, cols = 10;
  TObject table;
  BuildTable(L, &table, rows, cols);
  const std::string ours = "/tmp/bench_sheets_ours.xlsx", lxw = "/tmp/bench_sheets_lxw.xlsx",
                    opx = "/tmp/bench_sheets_openpyxl.xlsx";

  std::printf("xlsx, %d cells (%d rows x %d columns and a header row)\n", rows * cols, rows, cols);
  Timing exportOurs = Time(reps, [&] {
    if (!ZOL_ExportObjExcel(1, L, &table, ours.c_str(), nullptr, true, false)) std::abort();
  });
  Timing exportLxw = Time(reps, [&] { XlsxWriterExport(lxw, rows, cols); });
  Timing exportOpx = Python("openpyxl_write", opx, rows, cols, reps);
  Report("export", exportOurs, "libxlsxwriter", exportLxw);
  Report("export", exportOurs, "openpyxl write_only", exportOpx);
  std::printf("  file sizes: ours %ld, libxlsxwriter %ld, openpyxl %ld bytes\n", FileSize(ours), FileSize(lxw),
              FileSize(opx));

  Timing importOurs = Time(reps, [&] {
    TObject t;
    if (!ZOL_ImportObjExcel(1, L, &t, ours.c_str(), nullptr, nullptr, nullptr, true, false, false, false)) std::abort();
    ZOL_FreeObjectContent(L, &t);
  });
  Timing ceiling = Time(reps, [&] { InflateAndParse(ours); });
  Report("import", importOurs, "openpyxl read_only", Python("openpyxl_read", ours, rows, cols, reps));
  Report("import", importOurs, "xlrd", Python("xlrd_read", ours, rows, cols, reps));
  Report("import", importOurs, "inflate+pugixml (ceiling)", ceiling);
  ZOL_FreeObjectContent(L, &table);

  const int xrows = 65535, xcols = 16;
  BuildTable(L, &table, xrows, xcols);
  const std::string xlsOurs = "/tmp/bench_sheets_ours.xls", xlsXlwt = "/tmp/bench_sheets_xlwt.xls";
  std::printf("xls, %d x %d cells (a header row and %d rows)\n", xrows + 1, xcols, xrows);
  Timing xlsExport = Time(reps, [&] {
    if (!ZOL_ExportObjExcel(1, L, &table, xlsOurs.c_str(), nullptr, true, false)) std::abort();
  });
  Report("export", xlsExport, "xlwt", Python("xlwt_write", xlsXlwt, xrows, xcols, reps));
  Timing xlsImport = Time(reps, [&] {
    TObject t;
    if (!ZOL_ImportObjExcel(1, L, &t, xlsOurs.c_str(), nullptr, nullptr, nullptr, true, false, false, false))
      std::abort();
    ZOL_FreeObjectContent(L, &t);
  });
  Report("import", xlsImport, "xlrd", Python("xlrd_read_xls", xlsOurs, xrows, xcols, reps));
  std::printf("  file sizes: ours %ld, xlwt %ld bytes\n", FileSize(xlsOurs), FileSize(xlsXlwt));
  ZOL_FreeObjectContent(L, &table);
  return 0;
}
