// Replays the date fuzzer's corpus (tests/data/fuzz/dates/) through its entry
// point, so both builds check every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets in one unit: each entry point gets a name
// of its own, and the renaming ends with the include.
#define LLVMFuzzerTestOneInput DatesFuzzEntry
#include "fuzz/fuzz_dates.cpp"
#undef LLVMFuzzerTestOneInput

TEST(DatesFuzzCorpus, EveryInputPasses) { zoltest::ReplayCorpus("dates", DatesFuzzEntry); }
