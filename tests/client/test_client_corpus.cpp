// Replays the client fuzzer's corpus (tests/data/fuzz/client/) through its
// entry point, so the sanitizer build checks every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets in one unit: each entry point gets a name
// of its own, and the renaming ends with the include.
#define LLVMFuzzerTestOneInput ClientFuzzEntry
#include "fuzz/fuzz_client.cpp"
#undef LLVMFuzzerTestOneInput

TEST(ClientFuzzCorpus, EveryInputRunsClean) { zoltest::ReplayCorpus("client", ClientFuzzEntry, 6); }
