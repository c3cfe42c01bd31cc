// Replays the xlsx fuzzer's corpus (tests/data/fuzz/xlsx/) through its entry point, so the
// sanitizer build checks every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

#include "fuzz/fuzz_xlsx.cpp"

TEST(XlsxFuzzCorpus, EveryInputRunsClean) { zoltest::ReplayCorpus("xlsx", LLVMFuzzerTestOneInput); }
