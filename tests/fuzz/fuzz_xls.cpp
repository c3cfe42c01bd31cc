// Fuzz entry for the xls reader (XlsBook: compound file, BIFF8/BIFF5 records) on bytes in memory: every input is opened
// and its first sheets read into a fresh state, what reads becomes a table (cells within the grid, texts within its
// list).
//
// CI replays tests/data/fuzz/xls/ through test_xls_corpus. To fuzz by hand (clang with
// libFuzzer), from the repository root:
//
//   CC=clang CXX=clang++ cmake -S . -B /tmp/build-fuzz -G Ninja -DZOL_PYTHON=OFF -DZOL_TESTS=OFF
//   -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined
//   -fno-sanitize-recover=undefined" cmake --build /tmp/build-fuzz --target zol_runtime clang++ -std=c++17 -g -O1
//   -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_xls.cpp /tmp/build-fuzz/libzol_runtime.a -lboost_locale
//   -lboost_thread -lboost_filesystem -lboost_program_options -lcrypto -lz -lzip -lpugixml -luuid -lpthread -ldl -o
//   /tmp/fuzz_xls mkdir -p /tmp/xls-corpus /tmp/fuzz_xls -rss_limit_mb=512 -timeout=2 /tmp/xls-corpus
//   tests/data/fuzz/xls
//
// New findings go into tests/data/fuzz/xls/ so that CI replays them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_cost.h"
#include "runtime/docs/import_budget.h"
#include "runtime/docs/sheet_grid.h"
#include "runtime/docs/xls_read.h"
#include "runtime/value/lobject.h"
#include "runtime/base/alloc.h"
#include "runtime/value/lstate.h"
#include "runtime/value/release.h"

namespace fuzz_xls {

inline int Run(const uint8_t* data, size_t size) {
  ZOL_State state;
  std::memset(static_cast<void*>(&state), 0, sizeof state);
  ZOL_SInit(&state);
  ZOL_State* L = &state;
  // Bounds small enough for the fuzzer's memory limit.
  zol::docs::ReadLimits limits{uint64_t(4) << 20, uint64_t(1) << 18};
  // The book read as an import: within its budget, and its cost within the rule.
  fuzz_docs::CostOracle cost(size, zol::docs::ImportBudget::kPerByte);
  zol::docs::ImportBudget budget(L, size);
  limits.budget = &budget;
  zol::docs::XlsBook book;
  if (book.open(data, size, limits)) try {
    if (book.activeSheet() >= book.sheetCount()) std::abort();
    for (size_t i = 0; i < book.sheetCount() && i < 4; ++i) {
      zol::docs::SheetGrid grid;
      std::string message;
      if (!book.readSheet(L, i, grid, message)) continue;
      if (!grid.wellFormed()) std::abort();
      TObject t;
      ZOL_SetInt(L, &t, 0);
      try {
        zol::docs::Data2VqTable(L, &t, grid, i % 2 == 1, i % 2 == 1, false, &budget);
      } catch (const zol::docs::ImportRefused&) {
        if (t.tag == ZOL_THASH) std::abort();  // nothing half-built
        throw;
      }
      ZOL_FreeObjectContent(L, &t);
    }
  } catch (const zol::docs::ImportRefused&) {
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

}  // namespace fuzz_xls

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_xls::Run(data, size); }
