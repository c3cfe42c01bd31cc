// Fuzz entry for dBase files: the bytes become a file, which TDBF opens and
// ReadDBF and ReadDBFColInfo read; a table that reads is written again with
// WriteDBF (refusal allowed) and read back. The state's memory counter
// balances afterwards.
//
// CI replays tests/data/fuzz/dbf/ through test_docs_fuzz_corpus. To fuzz by hand (clang with
// libFuzzer), from the repository root:
//
//   CC=clang CXX=clang++ cmake -S . -B /tmp/build-fuzz -G Ninja -DZOL_PYTHON=OFF -DZOL_TESTS=OFF
//   -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined
//   -fno-sanitize-recover=undefined" cmake --build /tmp/build-fuzz --target zol_runtime clang++ -std=c++17 -g -O1
//   -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_dbf.cpp /tmp/build-fuzz/libzol_runtime.a -lboost_locale
//   -lboost_thread -lboost_filesystem -lboost_program_options -lcrypto -lz -lzip -lpugixml -luuid -lpthread -ldl -o
//   /tmp/fuzz_dbf mkdir -p /tmp/dbf-corpus /tmp/fuzz_dbf -rss_limit_mb=512 -timeout=2 /tmp/dbf-corpus
//   tests/data/fuzz/dbf
//
// New findings go into tests/data/fuzz/dbf/ so that CI replays them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_cost.h"
#include "fuzz_state.h"
#include "runtime/docs/dbf_file.h"
#include "runtime/docs/dbf_table.h"
#include "runtime/docs/import_budget.h"
#include "runtime/value/release.h"

namespace fuzz_dbf {

inline std::string TempName(const char* tag) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_dbf_" + tag + "_" + std::to_string(getpid()) + ".dbf";
}

inline int Run(const uint8_t* data, size_t size) {
  const std::string in = TempName("in"), out = TempName("out");
  FILE* f = std::fopen(in.c_str(), "wb");
  if (!f) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  if (!written) return 0;
  {
    TDBF dbf;
    dbf.Open(in.c_str(), 6);
    if (dbf.Error() == 0) {
      for (uint32_t n = 1; n <= dbf.RecordsInFile() && n <= 64; ++n) {
        dbf.ReadRecord(n);
        char buf[300];
        for (int i = 0; i < dbf.FieldCount(); ++i) dbf.GetField(i, buf, sizeof buf);
      }
    }
  }
  fuzz_docs::FuzzState s;
  fuzz_docs::CostOracle cost(size, zol::docs::ImportBudget::kPerByte);
  TObject table, info, back;
  if (ReadDBF(s.L(), in.c_str(), &table) && table.tag == ZOL_THASH) {
    if (WriteDBF(s.L(), out.c_str(), &table) && !ReadDBF(s.L(), out.c_str(), &back)) std::abort();
  }
  ReadDBFColInfo(s.L(), in.c_str(), &info);
  for (TObject* o : {&table, &info, &back}) ZOL_FreeObjectContent(s.L(), o);
  unlink(in.c_str());
  unlink(out.c_str());
  return 0;
}

}  // namespace fuzz_dbf

#ifndef ZOL_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_dbf::Run(data, size); }
#endif
