// Replays the string-list fuzzer's corpus (tests/data/fuzz/stringlist/) through
// its entry point, so both builds check every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets in one unit: each entry point gets a name
// of its own, and the renaming ends with the include.
#define LLVMFuzzerTestOneInput StringlistFuzzEntry
#include "fuzz/fuzz_stringlist.cpp"
#undef LLVMFuzzerTestOneInput

TEST(StringListFuzzCorpus, EveryInputKeepsTheInvariants) {
  zoltest::ReplayCorpus("stringlist", StringlistFuzzEntry, 8);
}
