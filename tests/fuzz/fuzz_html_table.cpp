// Fuzz entry for HTML to tables: arbitrary bytes (the first byte picks named attributes and the
// reading of processing instructions) go through ZOL_HTMLToObjEx into a fresh state; the tables
// are released and the state's memory counter must come back to where it started.
//
// CI replays tests/data/fuzz/html_table/ through test_docs_fuzz_corpus. To fuzz by hand, build
// zol_runtime as in fuzz_html_tokens.cpp, then:
//
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_html_table.cpp
//   /tmp/build-fuzz/libzol_runtime.a -lpugixml -lboost_locale -lboost_thread -lboost_filesystem -lcrypto -lz -luuid
//   -lboost_program_options -lboost_date_time -lboost_chrono -lboost_iostreams -lspdlog -lfmt
//   -lpthread -ldl -o /tmp/fuzz_html_table mkdir -p /tmp/html_table-corpus /tmp/fuzz_html_table -max_len=4096
//   -timeout=2 -rss_limit_mb=512 /tmp/html_table-corpus tests/data/fuzz/html_table
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_cost.h"
#include "fuzz_state.h"
#include "runtime/docs/html_table.h"
#include "runtime/docs/import_budget.h"
#include "runtime/value/release.h"

namespace fuzz_html_table {

inline int Run(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzz_docs::FuzzState s;
  fuzz_docs::CostOracle cost(size, zol::docs::ImportBudget::kMarkupPerByte);
  TObject out;
  ZOL_HTMLToObjEx(s.L(), text.c_str(), &out, (data[0] & 1) != 0, (data[0] & 2) != 0);
  ZOL_FreeObjectContent(s.L(), &out);
  return 0;
}

}  // namespace fuzz_html_table

#ifndef ZOL_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_html_table::Run(data, size); }
#endif
