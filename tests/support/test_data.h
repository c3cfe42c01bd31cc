#pragma once
// Where the tests' data files are: $ZOL_TEST_DATA (set by the build's test
// runner), else tests/data under the working directory.
#include <cstdlib>
#include <string>

namespace zoltest {

inline std::string DataPath(const std::string& rel) {
  const char* d = std::getenv("ZOL_TEST_DATA");
  return std::string(d && *d ? d : "tests/data") + "/" + rel;
}

}  // namespace zoltest
