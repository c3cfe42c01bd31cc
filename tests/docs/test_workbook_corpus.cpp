// Replays the workbook fuzzer's corpus (tests/data/fuzz/workbook/) through its entry point, so
// the sanitizer build checks every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets in one unit: each entry point gets a name
// of its own, and the renaming ends with the include.
#define LLVMFuzzerTestOneInput WorkbookFuzzEntry
#include "fuzz/fuzz_workbook.cpp"
#undef LLVMFuzzerTestOneInput

TEST(WorkbookFuzzCorpus, EveryInputRunsClean) { zoltest::ReplayCorpus("workbook", WorkbookFuzzEntry); }
