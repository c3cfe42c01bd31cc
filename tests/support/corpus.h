#pragma once
// Replays a fuzz target's saved inputs (tests/data/fuzz/<name>/) through its
// entry point, so the sanitizer build checks every one of them.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_data.h"

namespace zoltest {

// Every file of the corpus, in name order; at least minFiles of them.
inline void ReplayCorpus(const std::string& name, int (*entry)(const uint8_t*, size_t), size_t minFiles = 1) {
  const std::string dir = DataPath("fuzz/" + name);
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
    EXPECT_EQ(0, entry(bytes.data(), bytes.size()));
  }
}

}  // namespace zoltest
