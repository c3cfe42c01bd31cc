// Replays the date fuzzer's corpus (tests/data/fuzz/dates/) through its entry
// point, so both builds check every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

#include "fuzz/fuzz_dates.cpp"

TEST(DatesFuzzCorpus, EveryInputPasses) { zoltest::ReplayCorpus("dates", LLVMFuzzerTestOneInput); }
