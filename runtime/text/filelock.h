#pragma once
// A named lock that excludes other processes and other objects of this
// process: an exclusive flock on the file "/tmp/<name>". The same object may
// take it again while holding it (a depth).
#include <cstdint>

class vqmutexStore {
 public:
  // Opens (creating with mode 0666) the lock file; with lockNow, waits for the
  // lock without a limit.
  vqmutexStore(const char* name, bool lockNow);
  ~vqmutexStore();
  vqmutexStore(const vqmutexStore&) = delete;
  vqmutexStore& operator=(const vqmutexStore&) = delete;

  // 0 held on return, 258 timed out, -1 failed (also without a lock file). A
  // value with the top bit set waits without a limit.
  int WaitFor(unsigned int ms);
  // 1 when the depth was lowered (and the lock given up at depth 0), else 0.
  int Release();

 private:
  int fd_ = -1;  // -1: no lock file
  char path_[512];
  uint32_t depth_ = 0;
};
