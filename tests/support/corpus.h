// Replays a fuzz target's saved inputs (tests/data/fuzz/<name>/) through its entry point, so
// both test builds check every input the fuzzer kept.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zoltest {

// Every file of the corpus, in name order, must make run answer 0; the corpus holds at least
// minFiles files, so a lost seed folder fails instead of passing empty.
inline void ReplayCorpus(const std::string& name, int (*run)(const uint8_t*, size_t),
                         size_t minFiles = 1) {
  const char* d = std::getenv("ZOL_TEST_DATA");
  const std::string dir = std::string(d ? d : "tests/data") + "/fuzz/" + name;
  DIR* dp = opendir(dir.c_str());
  ASSERT_NE(dp, nullptr) << dir;
  std::vector<std::string> files;
  while (dirent* e = readdir(dp))
    if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
  closedir(dp);
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), minFiles) << dir;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(f);
    EXPECT_EQ(0, run(bytes.data(), bytes.size()));
  }
}

}  // namespace zoltest
