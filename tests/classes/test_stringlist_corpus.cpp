// Replays the string-list fuzzer's corpus (tests/data/fuzz/stringlist/) through
// its entry point, so both builds check every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets: each entry point gets a name of its own.
#define LLVMFuzzerTestOneInput StringlistFuzzEntry
#include "fuzz/fuzz_stringlist.cpp"

TEST(StringListFuzzCorpus, EveryInputKeepsTheInvariants) {
  zoltest::ReplayCorpus("stringlist", LLVMFuzzerTestOneInput, 8);
}
