// Replays the client fuzzer's corpus (tests/data/fuzz/client/) through its
// entry point, so the sanitizer build checks every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

#include "fuzz/fuzz_client.cpp"

TEST(ClientFuzzCorpus, EveryInputRunsClean) { zoltest::ReplayCorpus("client", LLVMFuzzerTestOneInput, 6); }
