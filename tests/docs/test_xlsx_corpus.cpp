// Replays the xlsx fuzzer's corpus (tests/data/fuzz/xlsx/) through its entry point, so the
// sanitizer build checks every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets in one unit: each entry point gets a name
// of its own, and the renaming ends with the include.
#define LLVMFuzzerTestOneInput XlsxFuzzEntry
#include "fuzz/fuzz_xlsx.cpp"
#undef LLVMFuzzerTestOneInput

TEST(XlsxFuzzCorpus, EveryInputRunsClean) { zoltest::ReplayCorpus("xlsx", XlsxFuzzEntry); }
