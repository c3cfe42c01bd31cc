#pragma once
// A file's whole content as bytes, and a file made of given bytes.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

namespace zoltest {

inline std::string FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Both times of the file set to whole seconds, so tests can repeat one.
inline void SetFileTimes(const std::string& path, time_t seconds) {
  struct timespec t[2] = {{seconds, 0}, {seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), t, 0);
}

}  // namespace zoltest
