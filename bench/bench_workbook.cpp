// The workbook model and its worksheet class against openpyxl doing the same work in the same
// run:
//   load and save of a styled workbook of 10^5 cells (1,000 rows x 100 columns, ten formats)
//     that openpyxl wrote, against openpyxl load_workbook + save;
//   10^5 cells each given a font colour, a fill colour and a top border style through the
//     worksheet class, against openpyxl setting the same; the cell format count of the result.
// Ratios are our time / the baseline's (below 1: ahead). Cold is the first run, best the best
// of the runs.
//
//   cmake -S . -B build-bench -G Ninja -DZOL_PYTHON=OFF -DZOL_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target bench_workbook && build-bench/bench_workbook [reps]
//
// The baselines run tests/tools/bench_workbook_py.py under /usr/bin/python3 (set
// ZOL_SOURCE_DIR when not started from the repository root).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "runtime/docs/docfile.h"
#include "runtime/docs/workbook_class.h"
#include "runtime/docs/workbook_io.h"
#include "runtime/docs/worksheet_class.h"
#include "runtime/text/filetransfer.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/release.h"

namespace {

using zolbench::Report;
using zolbench::Time;
using zolbench::Timing;

Timing Python(const std::string& args) { return zolbench::PythonTiming("bench_workbook_py.py", args); }

void FreeSheet(ZOL_State* L, void* data, int) { TSheetPluginFree(L, data); }

}  // namespace

int main(int argc, char** argv) {
  int reps = argc > 1 ? std::atoi(argv[1]) : 3;
  const int rows = 1000, cols = 100;
  std::string src = "/tmp/bench_workbook_src.xlsx", ours = "/tmp/bench_workbook_ours.xlsx",
              theirs = "/tmp/bench_workbook_openpyxl.xlsx";
  std::string make = "make " + src + " " + std::to_string(rows) + " " + std::to_string(cols);
  std::string cmd = std::string("/usr/bin/python3 ") +
                    (std::getenv("ZOL_SOURCE_DIR") ? std::getenv("ZOL_SOURCE_DIR") : ".") +
                    "/tests/tools/bench_workbook_py.py " + make;
  if (std::system(cmd.c_str()) != 0) return 1;

  Timing roundtrip = Time(reps, [&] {
    std::string bytes, out, message;
    if (!zol::docs::ReadWholeFile(src, bytes, uint64_t(1) << 30)) std::abort();
    zol::docs::Workbook wb;
    if (!zol::docs::ReadWorkbook(bytes.data(), bytes.size(), zol::docs::DefaultReadLimits(), wb, message) ||
        !zol::docs::WriteWorkbook(wb, out, message) || !DataPtrSaveToFile(ours.c_str(), out.data(), out.size()))
      std::abort();
  });
  Report("load + save, 10^5 styled cells", roundtrip, "openpyxl",
         Python("roundtrip " + src + " " + theirs + " " + std::to_string(reps)));

  // Style writes through the worksheet class, as a host makes them.
  ZOL_State* L = ZOL_GetGlobalL();
  def_["sheet::fontcolor"] = 148;
  def_["sheet::fillforecolor"] = 153;
  def_["sheet::bordertopstyle"] = 136;
  _TAnyMan* man = ZOL_NewAnyMan("benchsheet", nullptr, FreeSheet, nullptr, nullptr, nullptr);
  std::unique_ptr<zol::docs::TXls> last;
  Timing styles = Time(reps, [&] {
    auto xls = std::make_unique<zol::docs::TXls>();
    TObject self;
    void* sheet = TSheetPluginNew();
    static_cast<zol::docs::TSheet*>(sheet)->bind(xls->book, 0);
    ZOL_SetTypeAny(L, &self, ZOL_NewAnyWithDataEx(L, man, sheet));
    TObject a[4], result;
    TObject* args[4] = {&a[0], &a[1], &a[2], &a[3]};
    ZOL_SetInt(L, &a[3], 0);
    static const int kStyles[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) {
        int k = (r + c) % 10;
        ZOL_SetInt(L, &a[0], c);
        ZOL_SetInt(L, &a[1], r);
        ZOL_SetInt(L, &a[2], (0x0000FF * (k + 1)) & 0xFFFFFF);
        TSheetPluginMethod(L, &self, "FontColor", args, 3, &result, 1);
        ZOL_SetInt(L, &a[2], (0x0000FF * (10 - k)) & 0xFFFFFF);
        TSheetPluginMethod(L, &self, "FillForeColor", args, 4, &result, 1);
        ZOL_SetInt(L, &a[2], kStyles[k]);
        TSheetPluginMethod(L, &self, "BorderTopStyle", args, 4, &result, 1);
      }
    ZOL_FreeObjectContent(L, &self);
    last = std::move(xls);
  });
  // The formats a saved copy holds.
  std::string out, message;
  zol::docs::WriteWorkbook(*last->book, out, message);
  zol::docs::Workbook back;
  zol::docs::ReadWorkbook(out.data(), out.size(), zol::docs::DefaultReadLimits(), back, message);
  size_t formats = back.styles.xfs.size();
  ZOL_FreeAnyMan(man);
  Report("font, fill, border on 10^5 cells", styles, "openpyxl",
         Python("styles " + std::to_string(rows) + " " + std::to_string(cols) + " " + std::to_string(reps)));
  std::printf("  cell formats written: %zu (ten distinct and the default)\n", formats);
  return 0;
}
