// Fuzz entry for the xlsx reader (ReadXlsxSheet) on bytes in memory: every input is read as a
// package, and again as the worksheet part of a valid package (so that mutations reach the
// sheet reader past the checksums), with and without the header flag, into a fresh state; what
// reads becomes a table (cells within the grid, texts within its list).
//
// CI replays tests/data/fuzz/xlsx/ through test_xlsx_corpus. To fuzz by hand (clang with
// libFuzzer), from the repository root:
//
//   CC=clang CXX=clang++ cmake -S . -B /tmp/build-fuzz -G Ninja -DZOL_PYTHON=OFF -DZOL_TESTS=OFF
//   -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined
//   -fno-sanitize-recover=undefined" cmake --build /tmp/build-fuzz --target zol_runtime clang++ -std=c++17 -g -O1
//   -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_xlsx.cpp /tmp/build-fuzz/libzol_runtime.a -lboost_locale
//   -lboost_thread -lboost_filesystem -lboost_program_options -lcrypto -lz -lzip -lpugixml -luuid -lpthread -ldl -o
//   /tmp/fuzz_xlsx mkdir -p /tmp/xlsx-corpus /tmp/fuzz_xlsx -rss_limit_mb=512 -timeout=2 /tmp/xlsx-corpus
//   tests/data/fuzz/xlsx
//
// New findings go into tests/data/fuzz/xlsx/ so that CI replays them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/docs/import_budget.h"
#include "runtime/docs/sheet_grid.h"
#include "runtime/docs/xlsx_read.h"
#include "runtime/docs/xlsx_write.h"
#include "runtime/value/lobject.h"
#include "runtime/base/alloc.h"
#include "runtime/value/lstate.h"
#include "runtime/value/release.h"
#include "fuzz_cost.h"
#include "fuzz_package.h"

namespace fuzz_xlsx {

// A package whose worksheet part holds the given bytes: a two-cell workbook of our writer
// (with its shared strings) with that part replaced.
inline std::string WithSheet(const uint8_t* data, size_t size) {
  static const std::string base = [] {
    zol::docs::SheetGrid g;
    g.rows = 1;
    g.cols = 2;
    g.cells.assign(2, zol::docs::cellItem{});
    g.cells[0] = zol::docs::cellItem{0.0, g.addText("s0"), zol::docs::kCellInlineString};
    g.cells[1] = zol::docs::cellItem{0.0, g.addText("s1"), zol::docs::kCellInlineString};
    std::string pkg, message;
    zol::docs::WriteXlsx(g, pkg, message, 1);
    return pkg;
  }();
  return fuzz_docs::ReplacePart(base, "xl/worksheets/sheet1.xml", data, size);
}

inline int Run(const uint8_t* data, size_t size) {
  ZOL_State state;
  std::memset(static_cast<void*>(&state), 0, sizeof state);
  ZOL_SInit(&state);
  ZOL_State* L = &state;
  // Bounds small enough for the fuzzer's memory limit.
  zol::docs::ReadLimits limits{uint64_t(4) << 20, uint64_t(1) << 18};
  std::string wrapped = WithSheet(data, size);
  for (int run = 0; run < 4; ++run) {
    bool header = run % 2 == 1;
    const void* bytes = run < 2 ? static_cast<const void*>(data) : wrapped.data();
    size_t n = run < 2 ? size : wrapped.size();
    // Each read as an import: within its budget, and its cost within the rule.
    fuzz_docs::CostOracle cost(n, zol::docs::ImportBudget::kPerByte);
    zol::docs::ImportBudget budget(L, n);
    limits.budget = &budget;
    zol::docs::SheetGrid grid;
    std::string message;
    zol::docs::XlsxSheetPick pick;
    TObject t;
    ZOL_SetInt(L, &t, 0);
    try {
      if (zol::docs::ReadXlsxSheet(L, bytes, n, pick, header, limits, grid, message) == zol::docs::XlsxStatus::kOk) {
        if (!grid.wellFormed()) std::abort();
        zol::docs::Data2VqTable(L, &t, grid, header, header, false, &budget);
      }
    } catch (const zol::docs::ImportRefused&) {
      if (t.tag == ZOL_THASH) std::abort();  // nothing half-built
    }
    ZOL_FreeObjectContent(L, &t);
  }
  // The interned keys go with the state (the unit tests check the memory counter's balance).
  for (int32_t i = 0; i < L->strt.size; ++i) {
    TInternString* s = L->strt.buckets[i];
    while (s) {
      TInternString* next = s->next;
      ZOL_Free(s);
      s = next;
    }
    L->strt.buckets[i] = nullptr;
  }
  ZOL_SFreeAll(L);
  return 0;
}

}  // namespace fuzz_xlsx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_xlsx::Run(data, size); }
