// Replays the INI engine fuzzer's corpus (tests/data/fuzz/inifile/) through its
// entry point, so both builds check every saved input.
#include <gtest/gtest.h>

#include "support/corpus.h"

// The folder's test program holds several fuzz targets in one unit: each entry point gets a name
// of its own, and the renaming ends with the include.
#define LLVMFuzzerTestOneInput InifileFuzzEntry
#include "fuzz/fuzz_inifile.cpp"
#undef LLVMFuzzerTestOneInput

TEST(IniFileFuzzCorpus, EveryInputPasses) { zoltest::ReplayCorpus("inifile", InifileFuzzEntry); }
