// Replays the multipart fuzzer's corpus (tests/data/fuzz/multipart/) through
// its entry point, so both builds check every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets: each entry point gets a name of its own.
#define LLVMFuzzerTestOneInput MultipartFuzzEntry
#include "fuzz/fuzz_multipart.cpp"

TEST(MultipartFuzzCorpus, EveryInputPasses) { zoltest::ReplayCorpus("multipart", LLVMFuzzerTestOneInput, 8); }
