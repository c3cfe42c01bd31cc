// Replays the stream fuzzer's corpus (tests/data/fuzz/stream/) through its entry point, so the
// sanitizer build checks every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets: each entry point gets a name of its own.
#define LLVMFuzzerTestOneInput StreamFuzzEntry
#include "fuzz/fuzz_stream.cpp"

TEST(StreamFuzzCorpus, EveryInputRunsClean) { zoltest::ReplayCorpus("stream", LLVMFuzzerTestOneInput, 10); }
