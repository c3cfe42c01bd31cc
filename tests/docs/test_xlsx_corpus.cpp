// Replays the xlsx fuzzer's corpus (tests/data/fuzz/xlsx/) through its entry point, so the
// sanitizer build checks every saved input.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_xlsx.cpp"

TEST(XlsxFuzzCorpus, EveryInputRunsClean) {
  const char* d = std::getenv("ZOL_TEST_DATA");
  const std::string dir = std::string(d ? d : "tests/data") + "/fuzz/xlsx";
  DIR* dp = opendir(dir.c_str());
  ASSERT_NE(dp, nullptr) << dir;
  std::vector<std::string> files;
  while (dirent* e = readdir(dp))
    if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
  closedir(dp);
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(f);
    EXPECT_EQ(0, LLVMFuzzerTestOneInput(bytes.data(), bytes.size()));
  }
}
