// Replays the text fuzzer's corpus (tests/data/fuzz/text/) through its entry
// point, so the sanitizer build checks every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets in one unit: each entry point gets a name
// of its own, and the renaming ends with the include.
#define LLVMFuzzerTestOneInput TextFuzzEntry
#include "fuzz/fuzz_text.cpp"
#undef LLVMFuzzerTestOneInput

TEST(TextFuzzCorpus, EveryInputRunsClean) { zoltest::ReplayCorpus("text", TextFuzzEntry); }
