#pragma once
// A recursive mutex and its scope guard.
#include <mutex>

class ZOLSimplyMutex {
 public:
  std::recursive_mutex mutex;
};

class ZOLSimplyGuard {
 public:
  // Locks; a failing lock throws std::system_error.
  explicit ZOLSimplyGuard(std::recursive_mutex* mutex) : mutex_(mutex) { mutex_->lock(); }
  ~ZOLSimplyGuard() { mutex_->unlock(); }
  ZOLSimplyGuard(const ZOLSimplyGuard&) = delete;
  ZOLSimplyGuard& operator=(const ZOLSimplyGuard&) = delete;

 private:
  std::recursive_mutex* mutex_;
};
