// Replays the session fuzzer's corpus (tests/data/fuzz/sessions/) through its
// entry point, so both builds check every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets in one unit: each entry point gets a name
// of its own, and the renaming ends with the include.
#define LLVMFuzzerTestOneInput SessionsFuzzEntry
#include "fuzz/fuzz_sessions.cpp"
#undef LLVMFuzzerTestOneInput

TEST(SessionsFuzzCorpus, EveryInputKeepsTheInvariants) { zoltest::ReplayCorpus("sessions", SessionsFuzzEntry, 7); }
