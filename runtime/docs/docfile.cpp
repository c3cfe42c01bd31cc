#include "runtime/docs/docfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zol::docs {

bool ReadWholeFile(const std::string& path, std::string& out, uint64_t limit) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<uint64_t>(st.st_size) <= limit;
  if (ok) {
    size_t want = static_cast<size_t>(st.st_size);
    out.resize(want);
    size_t got = 0;
    while (got < want) {
      ssize_t n = ::read(fd, &out[got], want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ok = got == want;
  }
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool closed = ::close(fd) == 0;
  return done == size && closed;
}

void MakeParentDirs(const std::string& path) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos || cut == 0) return;
  std::string dir = path.substr(0, cut);
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return;
  // Every prefix ending before a '/', then the directory itself.
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      std::string part = dir.substr(0, i);
      if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return;
    }
  }
}

}  // namespace zol::docs
