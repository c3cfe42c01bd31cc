// The file-lock mutex. Lock files live in world-writable /tmp: they are opened
// without following a planted symbolic link, and closed on exec so that a
// child program never inherits the lock.
#include "runtime/text/filelock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

vqmutexStore::vqmutexStore(const char* name, bool lockNow) {
  std::snprintf(path_, sizeof path_, "/tmp/%s", name ? name : "");
  fd_ = open(path_, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (lockNow) WaitFor(0xFFFFFFFFu);
}

vqmutexStore::~vqmutexStore() {
  if (fd_ == -1) return;
  if (depth_ > 0) flock(fd_, LOCK_UN);
  close(fd_);
}

int vqmutexStore::WaitFor(unsigned int ms) {
  if (depth_ > 0) {
    ++depth_;
    return 0;
  }
  if (fd_ == -1) return -1;
  if (ms & 0x80000000u) {
    int rc;
    while ((rc = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return -1;
    depth_ = 1;
    return 0;
  }
  // Measured on the monotonic clock: a wall clock set back must not stretch the wait.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      depth_ = 1;
      return 0;
    }
    if (errno != EWOULDBLOCK) return -1;
    timespec req{0, 100000}, rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > static_cast<long long>(ms)) return 258;
  }
}

int vqmutexStore::Release() {
  if (fd_ == -1 || depth_ == 0) return 0;
  if (--depth_ > 0) return 1;
  return flock(fd_, LOCK_UN) == 0 ? 1 : 0;
}
