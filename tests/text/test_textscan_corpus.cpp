// Replays the text-scanner fuzzer's corpus (tests/data/fuzz/textscan/) through
// its differential entry point, so both builds check every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

#include "fuzz/fuzz_textscan.cpp"

TEST(TextScanFuzzCorpus, EveryInputAgreesWithItsOracle) {
  zoltest::ReplayCorpus("textscan", LLVMFuzzerTestOneInput, 10);
}
