// Replays the xls fuzzer's corpus (tests/data/fuzz/xls/) through its entry point, so the
// sanitizer build checks every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

#include "fuzz/fuzz_xls.cpp"

TEST(XlsFuzzCorpus, EveryInputRunsClean) { zoltest::ReplayCorpus("xls", LLVMFuzzerTestOneInput); }
