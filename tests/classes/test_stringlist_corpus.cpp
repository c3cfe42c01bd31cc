// Replays the string-list fuzzer's corpus (tests/data/fuzz/stringlist/) through
// its entry point, so both builds check every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

#include "fuzz/fuzz_stringlist.cpp"

TEST(StringListFuzzCorpus, EveryInputKeepsTheInvariants) {
  zoltest::ReplayCorpus("stringlist", LLVMFuzzerTestOneInput, 8);
}
