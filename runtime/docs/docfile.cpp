/*
 * Reads regular, non-empty files up to a size limit, in pieces or whole into a string. Opening
 * fixes the size and reading counts up to it, so bytes appended later are not returned and a file
 * that has shrunk gives an error. The whole-file functions open a local reader, fill the string
 * and leave it empty when the read fails.
 */
#include "runtime/docs/docfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

#include "runtime/base/huge_pages.h"

namespace zol::docs {

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileReader::Open(const std::string& path, uint64_t limit) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = done_ = 0;
  // The type is checked before opening: opening a FIFO would wait for a writer.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > limit)
    return false;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

bool FileReader::Open(int fd, uint64_t limit) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = done_ = 0;
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > limit)
    return false;
  // The duplicate is the reader's own to close, and the caller keeps fd. Both share one file
  // offset, so the rewind below and later reads move the caller's position too.
  fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (::lseek(fd_, 0, SEEK_SET) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

int64_t FileReader::Read(char* dst, size_t cap) {
  if (fd_ < 0) return -1;
  const uint64_t left = size_ - done_;
  if (left == 0) return 0;
  // With a size of 10 and 8 bytes done, a cap of 4 becomes 2, and the next call returns 0.
  if (cap > left) cap = static_cast<size_t>(left);
  size_t got = 0;
  while (got < cap) {
    const ssize_t n = ::read(fd_, dst + got, cap - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;  // shorter than it was, or unreadable
    got += static_cast<size_t>(n);
  }
  done_ += got;
  return static_cast<int64_t>(got);
}

namespace {

bool ReadAll(FileReader& f, std::string& out) {
  try {
    out.reserve(static_cast<size_t>(f.Size()));
    // Comes between reserve and resize because resize fills the buffer with zeros, which already
    // touches its pages.
    AdviseHugePages(&out[0], out.capacity());  // read in whole at once
    out.resize(static_cast<size_t>(f.Size()));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  if (f.Read(&out[0], out.size()) == static_cast<int64_t>(out.size())) return true;
  out.clear();
  return false;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& out, uint64_t limit) {
  out.clear();
  FileReader f;
  return f.Open(path, limit) && ReadAll(f, out);
}

bool ReadWholeFile(int fd, std::string& out, uint64_t limit) {
  out.clear();
  FileReader f;
  return f.Open(fd, limit) && ReadAll(f, out);
}

}  // namespace zol::docs
