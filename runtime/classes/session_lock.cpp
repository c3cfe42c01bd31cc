/*
 * Takes and drops a whole-file fcntl write lock nested inside a recursive mutex, so depth_ and fd_
 * change only while the mutex is held.
 */
#include "runtime/classes/session_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace {
bool SetLock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  // A length of 0 covers the file to its end however far it grows.
  fl.l_len = 0;
  while (fcntl(fd, F_SETLKW, &fl) == -1)
    if (errno != EINTR) return false;
  return true;
}
}  // namespace

void TSessionFileLock::Lock(const std::string& path) {
  mutex_.lock();
  if (depth_++ > 0) return;
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ >= 0 && !SetLock(fd_, F_WRLCK)) {
    close(fd_);
    fd_ = -1;
  }
}

void TSessionFileLock::Unlock() {
  if (--depth_ == 0 && fd_ >= 0) {
    // Closing the only descriptor of the file drops the lock as well.
    SetLock(fd_, F_UNLCK);
    close(fd_);
    fd_ = -1;
  }
  mutex_.unlock();
}
