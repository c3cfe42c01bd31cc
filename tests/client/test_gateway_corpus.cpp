// Replays the gateway fuzzer's corpus (tests/data/fuzz/gateway/) through its
// entry point: pulls cut anywhere, several frames per pull, refused lengths,
// each checked against the reference cutter.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets in one unit: each entry point gets a name
// of its own, and the renaming ends with the include.
#define LLVMFuzzerTestOneInput GatewayFuzzEntry
#include "fuzz/fuzz_gateway.cpp"
#undef LLVMFuzzerTestOneInput

TEST(GatewayFuzzCorpus, EveryInputRunsClean) { zoltest::ReplayCorpus("gateway", GatewayFuzzEntry, 8); }
