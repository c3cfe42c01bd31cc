// Replays the text fuzzer's corpus (tests/data/fuzz/text/) through its entry
// point, so the sanitizer build checks every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

#include "fuzz/fuzz_text.cpp"

TEST(TextFuzzCorpus, EveryInputRunsClean) { zoltest::ReplayCorpus("text", LLVMFuzzerTestOneInput); }
