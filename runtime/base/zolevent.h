#pragma once
// Win32-style events: a pending-signal count under a mutex and a condition.
// A manual-reset event stays signalled through its waits until reset, and
// setting it wakes every waiter; an automatic-reset event is consumed by its
// waits (an untimed wait takes every pending signal, a timed one takes one)
// and setting it wakes one waiter. Waits answer 0 signalled, 258 timed out,
// -1 failed; failures are reported on standard output.
#include <pthread.h>

namespace zol {

class CEventImpl {
 public:
  explicit CEventImpl(bool manualReset);
  ~CEventImpl();
  CEventImpl(const CEventImpl&) = delete;
  CEventImpl& operator=(const CEventImpl&) = delete;

  int WaitImpl();
  // ms < 0 waits without limit.
  int WaitImpl(long ms);
  void SetEvent();
  void ResetEvent();

 private:
  bool manual_;
  int count_ = 0;
  bool ok_ = false;
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
};

class CMyEvent : public CEventImpl {
 public:
  explicit CMyEvent(bool manualReset) : CEventImpl(manualReset) {}
};

class TSimplyEvent : public CEventImpl {
 public:
  TSimplyEvent() : CEventImpl(false) {}
  int waitfor(int ms) { return WaitImpl(static_cast<long>(ms)); }
};

}  // namespace zol
