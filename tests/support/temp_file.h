#pragma once
// A file with given bytes under /tmp, removed at the end of the scope.
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zoltest {

struct TempFile {
  std::string path;
  explicit TempFile(const std::string& content) {
    char tmpl[] = "/tmp/zoltestXXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return;
    path = tmpl;
    if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) path.clear();
    close(fd);
  }
  ~TempFile() {
    if (!path.empty()) unlink(path.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

}  // namespace zoltest
