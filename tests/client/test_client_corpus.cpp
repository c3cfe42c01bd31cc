// Replays the client fuzzer's corpus (tests/data/fuzz/client/) through its
// entry point, so the sanitizer build checks every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets: each entry point gets a name of its own.
#define LLVMFuzzerTestOneInput ClientFuzzEntry
#include "fuzz/fuzz_client.cpp"

TEST(ClientFuzzCorpus, EveryInputRunsClean) { zoltest::ReplayCorpus("client", LLVMFuzzerTestOneInput, 6); }
