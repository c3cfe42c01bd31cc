// Replays the gateway fuzzer's corpus (tests/data/fuzz/gateway/) through its
// entry point: pulls cut anywhere, several frames per pull, refused lengths,
// each checked against the reference cutter.
#include <gtest/gtest.h>

#include "support/corpus.h"

#include "fuzz/fuzz_gateway.cpp"

TEST(GatewayFuzzCorpus, EveryInputRunsClean) { zoltest::ReplayCorpus("gateway", LLVMFuzzerTestOneInput, 8); }
