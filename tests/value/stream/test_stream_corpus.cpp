// Replays the stream fuzzer's corpus (tests/data/fuzz/stream/) through its entry point, so the
// sanitizer build checks every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets in one unit: each entry point gets a name
// of its own, and the renaming ends with the include.
#define LLVMFuzzerTestOneInput StreamFuzzEntry
#include "fuzz/fuzz_stream.cpp"
#undef LLVMFuzzerTestOneInput

TEST(StreamFuzzCorpus, EveryInputRunsClean) { zoltest::ReplayCorpus("stream", StreamFuzzEntry, 10); }
