// Replays the xls fuzzer's corpus (tests/data/fuzz/xls/) through its entry point, so the
// sanitizer build checks every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets in one unit: each entry point gets a name
// of its own, and the renaming ends with the include.
#define LLVMFuzzerTestOneInput XlsFuzzEntry
#include "fuzz/fuzz_xls.cpp"
#undef LLVMFuzzerTestOneInput

TEST(XlsFuzzCorpus, EveryInputRunsClean) { zoltest::ReplayCorpus("xls", XlsFuzzEntry); }
