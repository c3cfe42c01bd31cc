// Replays the text-scanner fuzzer's corpus (tests/data/fuzz/textscan/) through
// its differential entry point, so both builds check every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets in one unit: each entry point gets a name
// of its own, and the renaming ends with the include.
#define LLVMFuzzerTestOneInput TextscanFuzzEntry
#include "fuzz/fuzz_textscan.cpp"
#undef LLVMFuzzerTestOneInput

TEST(TextScanFuzzCorpus, EveryInputAgreesWithItsOracle) { zoltest::ReplayCorpus("textscan", TextscanFuzzEntry, 10); }
