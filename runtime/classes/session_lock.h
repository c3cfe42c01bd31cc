#pragma once
// The lock between processes over the session-manager file: an fcntl write
// lock on a file beside it, held while the depth count is above 0. Within a
// process a recursive mutex serialises the threads and lets the holder lock
// again (manager operations call session updates that lock too). The lock
// goes with the process, so a crashed holder never blocks the others.
#include <mutex>
#include <string>

class TSessionFileLock {
 public:
  TSessionFileLock() = default;
  TSessionFileLock(const TSessionFileLock&) = delete;
  TSessionFileLock& operator=(const TSessionFileLock&) = delete;

  // path: the lock file, made when missing. Waits for other processes; when
  // the file cannot be opened or locked the process still holds its mutex.
  void Lock(const std::string& path);
  void Unlock();

 private:
  std::recursive_mutex mutex_;
  int depth_ = 0;
  int fd_ = -1;
};

// Holds the lock for a scope when on.
class TSessionFileGuard {
 public:
  TSessionFileGuard(TSessionFileLock& lock, bool on, const std::string& path) : lock_(on ? &lock : nullptr) {
    if (lock_) lock_->Lock(path);
  }
  ~TSessionFileGuard() {
    if (lock_) lock_->Unlock();
  }
  TSessionFileGuard(const TSessionFileGuard&) = delete;
  TSessionFileGuard& operator=(const TSessionFileGuard&) = delete;

 private:
  TSessionFileLock* lock_;
};
