// Replays the session fuzzer's corpus (tests/data/fuzz/sessions/) through its
// entry point, so both builds check every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

#include "fuzz/fuzz_sessions.cpp"

TEST(SessionsFuzzCorpus, EveryInputKeepsTheInvariants) { zoltest::ReplayCorpus("sessions", LLVMFuzzerTestOneInput, 7); }
