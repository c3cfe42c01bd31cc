// Replays the workbook fuzzer's corpus (tests/data/fuzz/workbook/) through its entry point, so
// the sanitizer build checks every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets: each entry point gets a name of its own.
#define LLVMFuzzerTestOneInput WorkbookFuzzEntry
#include "fuzz/fuzz_workbook.cpp"

TEST(WorkbookFuzzCorpus, EveryInputRunsClean) { zoltest::ReplayCorpus("workbook", LLVMFuzzerTestOneInput); }
