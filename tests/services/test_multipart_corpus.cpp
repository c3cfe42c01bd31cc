// Replays the multipart fuzzer's corpus (tests/data/fuzz/multipart/) through
// its entry point, so both builds check every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets in one unit: each entry point gets a name
// of its own, and the renaming ends with the include.
#define LLVMFuzzerTestOneInput MultipartFuzzEntry
#include "fuzz/fuzz_multipart.cpp"
#undef LLVMFuzzerTestOneInput

TEST(MultipartFuzzCorpus, EveryInputPasses) { zoltest::ReplayCorpus("multipart", MultipartFuzzEntry, 8); }
