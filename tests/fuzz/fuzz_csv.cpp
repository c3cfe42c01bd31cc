// Fuzz entry for CSV import: the first byte picks the flags (index column,
// header row, single column), the rest is the text. What reads must be a table
// that the writer takes back; the state's memory counter balances afterwards.
//
// CI replays tests/data/fuzz/csv/ through test_docs_fuzz_corpus. To fuzz by hand (clang with
// libFuzzer), from the repository root:
//
//   CC=clang CXX=clang++ cmake -S . -B /tmp/build-fuzz -G Ninja -DZOL_PYTHON=OFF -DZOL_TESTS=OFF
//   -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined
//   -fno-sanitize-recover=undefined" cmake --build /tmp/build-fuzz --target zol_runtime clang++ -std=c++17 -g -O1
//   -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_csv.cpp /tmp/build-fuzz/libzol_runtime.a -lboost_locale
//   -lboost_thread -lboost_filesystem -lboost_program_options -lcrypto -lz -lzip -lpugixml -luuid -lpthread -ldl -o
//   /tmp/fuzz_csv mkdir -p /tmp/csv-corpus /tmp/fuzz_csv -rss_limit_mb=512 -timeout=2 /tmp/csv-corpus
//   tests/data/fuzz/csv
//
// New findings go into tests/data/fuzz/csv/ so that CI replays them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_state.h"
#include "runtime/docs/csv.h"
#include "runtime/services/stream_classes.h"
#include "runtime/value/release.h"

namespace fuzz_csv {

inline int Run(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  fuzz_docs::FuzzState s;
  TObject out;
  ZOL_SetString(s.L(), &out, "previous");
  if (!ImportFromCSV(s.L(), &out, reinterpret_cast<const char*>(data) + 1, size - 1, flags & 1, flags & 2, flags & 4) ||
      out.tag != ZOL_THASH)
    std::abort();
  {
    TMemoryStream m;
    if (!ExportToCSV(s.L(), &out, &m, nullptr, flags & 8, flags & 16)) std::abort();
  }
  ZOL_FreeObjectContent(s.L(), &out);
  return 0;
}

}  // namespace fuzz_csv

#ifndef ZOL_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_csv::Run(data, size); }
#endif
