// Replays the frame fuzzer's corpus (tests/data/fuzz/frame/) through its
// entry point, so the sanitizer build checks every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets in one unit: each entry point gets a name
// of its own, and the renaming ends with the include.
#define LLVMFuzzerTestOneInput FrameFuzzEntry
#include "fuzz/fuzz_frame.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FrameFuzzCorpus, EveryInputRunsClean) { zoltest::ReplayCorpus("frame", FrameFuzzEntry); }
