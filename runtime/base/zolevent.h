#pragma once
// Auto-reset event: a pending-signal count under a mutex and a condition.
#include <pthread.h>

namespace zol {

class TSimplyEvent {
 public:
  TSimplyEvent();
  ~TSimplyEvent();
  TSimplyEvent(const TSimplyEvent&) = delete;
  TSimplyEvent& operator=(const TSimplyEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // ms < 0 waits without limit (and consumes every pending signal); otherwise
  // at most ms milliseconds (consuming one). 0 signalled, 258 timed out, -1 failed.
  int waitfor(int ms);

 private:
  long count_ = 0;
  bool ok_ = false;
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
};

}  // namespace zol
