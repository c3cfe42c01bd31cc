/*
 * Implements the events with one counter, count_, which SetEvent raises, ResetEvent clears and the
 * waits test, all while holding mutex_. Because the counter remembers a set, a signal sent before
 * anyone waits is not lost. ok_ is settled in the constructor; when it is false the other methods
 * leave the mutex and the condition alone.
 */
#include "runtime/base/zolevent.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace zol {

CEventImpl::CEventImpl(bool manualReset) : manual_(manualReset) {
  bool m = pthread_mutex_init(&mutex_, nullptr) == 0;
  if (!m) std::cout << "cannot create event (mutex)" << std::endl;
  bool c = pthread_cond_init(&cond_, nullptr) == 0;
  if (!c) std::cout << "cannot create event (condition)" << std::endl;
  ok_ = m && c;
}

CEventImpl::~CEventImpl() {
  if (ok_) {
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
  }
}

void CEventImpl::SetEvent() {
  if (!ok_ || pthread_mutex_lock(&mutex_) != 0) {
    puts("cannot signal event\r");
    return;
  }
  ++count_;
  // A manual-reset event lets every waiter through, so wake them all.
  int rc = manual_ ? pthread_cond_broadcast(&cond_) : pthread_cond_signal(&cond_);
  pthread_mutex_unlock(&mutex_);
  if (rc != 0) puts("cannot signal event\r");
}

void CEventImpl::ResetEvent() {
  if (!ok_ || pthread_mutex_lock(&mutex_) != 0) return;
  count_ = 0;
  pthread_mutex_unlock(&mutex_);
}

int CEventImpl::WaitImpl() { return WaitImpl(-1L); }

int CEventImpl::WaitImpl(long ms) {
  if (!ok_ || pthread_mutex_lock(&mutex_) != 0) {
    std::cout << "wait for event failed (lock)" << std::endl;
    return -1;
  }
  if (ms < 0) {
    // The loop is needed because a condition wait may return without a signal, or after another
    // waiter has taken the count.
    while (count_ == 0) {
      if (pthread_cond_wait(&cond_, &mutex_) != 0) {
        pthread_mutex_unlock(&mutex_);
        std::cout << "wait for event failed" << std::endl;
        return -1;
      }
    }
    if (!manual_) count_ = 0;
    pthread_mutex_unlock(&mutex_);
    return 0;
  }
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct timespec deadline;
  deadline.tv_sec = tv.tv_sec + ms / 1000;
  long ns = tv.tv_usec * 1000L + (ms % 1000) * 1000000L;
  // 1500 ms asked at 0.7 s past a second gives 700000000 + 500000000 = 1200000000, stored as
  // 200000000 and one more second. Both parts are below a second, so one carry is enough.
  if (ns > 999999999L) {
    ns -= 1000000000L;
    deadline.tv_sec += 1;
  }
  deadline.tv_nsec = ns;
  while (count_ == 0) {
    int rc = pthread_cond_timedwait(&cond_, &mutex_, &deadline);
    if (rc == ETIMEDOUT) {
      // The mutex is held again by now, so a set that arrived around the deadline still counts as
      // signalled.
      if (count_ != 0) break;
      pthread_mutex_unlock(&mutex_);
      return 258;
    }
    if (rc != 0) {
      pthread_mutex_unlock(&mutex_);
      std::cout << "cannot wait for event" << std::endl;
      return -1;
    }
  }
  if (!manual_) --count_;
  pthread_mutex_unlock(&mutex_);
  return 0;
}

}  // namespace zol
