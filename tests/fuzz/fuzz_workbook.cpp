// Fuzz entry for the workbook model's package reader (ReadWorkbook) on bytes in memory: every
// input is read as a package, and again as the worksheet, styles and comments parts of a valid
// package of our writer (so that mutations reach each part's reader past the checksums), within
// an import budget of its bytes and a cost oracle as the workbook class reads it. What
// loads is read back through the worksheet's rectangle into a table and written again; the
// state's memory counter must be balanced after each input.
//
// CI replays tests/data/fuzz/workbook/ through test_workbook_corpus. To fuzz by hand (clang with
// libFuzzer), from the repository root:
//
//   CC=clang CXX=clang++ cmake -S . -B /tmp/build-fuzz -G Ninja -DZOL_PYTHON=OFF -DZOL_TESTS=OFF
//   -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined
//   -fno-sanitize-recover=undefined" cmake --build /tmp/build-fuzz --target zol_runtime clang++ -std=c++17 -g -O1
//   -fsanitize=fuzzer,address,undefined -I. -Itests/fuzz tests/fuzz/fuzz_workbook.cpp /tmp/build-fuzz/libzol_runtime.a
//   -lboost_locale -lboost_thread -lboost_filesystem -lboost_program_options -lcrypto -lz -lzip -lpugixml -luuid
//   -lpthread -ldl -o /tmp/fuzz_workbook mkdir -p /tmp/workbook-corpus /tmp/fuzz_workbook -rss_limit_mb=512 -timeout=2
//   /tmp/workbook-corpus tests/data/fuzz/workbook
//
// New findings go into tests/data/fuzz/workbook/ so that CI replays them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_cost.h"
#include "fuzz_package.h"
#include "fuzz_state.h"
#include "runtime/docs/import_budget.h"
#include "runtime/docs/sheet_grid.h"
#include "runtime/docs/workbook_io.h"
#include "runtime/docs/worksheet_class.h"
#include "runtime/value/lobject.h"
#include "runtime/value/release.h"

namespace fuzz_workbook {

// A package of our writer with a styled cell, a formula, a comment and a link.
inline const std::string& Base() {
  static const std::string base = [] {
    using namespace zol::docs;
    Workbook wb;
    Worksheet& ws = *wb.sheets[0];
    XCell& a1 = ws.cell(1, 1);
    a1.type = xcInlineString;
    a1.text = "s0";
    XFormat f;
    XFont font;
    font.name = "Arial";
    font.bold = true;
    f.font = wb.styles.addFont(font);
    a1.xf = wb.styles.addFormat(f);
    XCell& b2 = ws.cell(2, 2);
    b2.type = xcNumber;
    b2.formula = "A1+1";
    ws.comments[CellKey(1, 1)] = XComment{"c", "a"};
    ws.links[CellKey(2, 2)] = "http://x/";
    ws.merges.push_back(XRange{1, 3, 2, 4});
    std::string pkg, message;
    WriteWorkbook(wb, pkg, message);
    return pkg;
  }();
  return base;
}

inline int Run(const uint8_t* data, size_t size) {
  fuzz_docs::FuzzState state;
  ZOL_State* L = state.L();
  // Bounds small enough for the fuzzer's memory limit.
  const zol::docs::ReadLimits limits{uint64_t(4) << 20, uint64_t(1) << 16};
  static const char* const kParts[] = {nullptr, "xl/worksheets/sheet1.xml", "xl/styles.xml", "xl/comments1.xml"};
  for (const char* part : kParts) {
    std::string wrapped;
    if (part) wrapped = fuzz_docs::ReplacePart(Base(), part, data, size);
    const void* bytes = part ? static_cast<const void*>(wrapped.data()) : data;
    size_t n = part ? wrapped.size() : size;
    zol::docs::Workbook wb;
    std::string message;
    bool loaded;
    {
      // Read as the workbook class reads a file or a stream: within a budget of its bytes, and
      // its cost within the rule.
      fuzz_docs::CostOracle cost(n, zol::docs::ImportBudget::kWorkbookPerByte);
      zol::docs::ImportBudget budget(nullptr, n, zol::docs::ImportBudget::kWorkbookPerByte);
      zol::docs::ReadLimits charged = limits;
      charged.budget = &budget;
      loaded = zol::docs::ReadWorkbook(bytes, n, charged, wb, message);
    }
    if (!loaded) continue;
    if (wb.sheets.empty() || wb.active >= wb.sheets.size()) std::abort();
    for (const auto& ws : wb.sheets) {
      for (const auto& kv : ws->cells)
        if (kv.second.xf >= wb.styles.xfs.size()) std::abort();
      uint32_t c1 = ws->lowestCol(), c2 = ws->highestCol(), r1 = ws->lowestRow(), r2 = ws->highestRow();
      if (zol::docs::GridFits(L, r2 - r1 + 1, c2 - c1 + 1, limits.maxCells)) {
        zol::docs::SheetGrid grid;
        zol::docs::SheetValues(wb, *ws, grid, c1, r1, c2, r2);
        TObject t;
        zol::docs::Data2VqTable(L, &t, grid, false, false, false);
        ZOL_FreeObjectContent(L, &t);
      }
    }
    std::string again;
    zol::docs::WriteWorkbook(wb, again, message);
  }
  return 0;
}

}  // namespace fuzz_workbook

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_workbook::Run(data, size); }
