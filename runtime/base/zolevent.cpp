#include "runtime/base/zolevent.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace zol {

TSimplyEvent::TSimplyEvent() {
  bool m = pthread_mutex_init(&mutex_, nullptr) == 0;
  if (!m) std::cout << "cannot create event (mutex)" << std::endl;
  bool c = pthread_cond_init(&cond_, nullptr) == 0;
  if (!c) std::cout << "cannot create event (condition)" << std::endl;
  ok_ = m && c;
}

TSimplyEvent::~TSimplyEvent() {
  if (ok_) {
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
  }
}

void TSimplyEvent::SetEvent() {
  if (!ok_ || pthread_mutex_lock(&mutex_) != 0) {
    puts("cannot signal event\r");
    return;
  }
  ++count_;
  int rc = pthread_cond_signal(&cond_);
  pthread_mutex_unlock(&mutex_);
  if (rc != 0) puts("cannot signal event\r");
}

void TSimplyEvent::ResetEvent() {
  if (!ok_ || pthread_mutex_lock(&mutex_) != 0) return;
  count_ = 0;
  pthread_mutex_unlock(&mutex_);
}

int TSimplyEvent::waitfor(int ms) {
  if (!ok_ || pthread_mutex_lock(&mutex_) != 0) {
    std::cout << "wait for event failed (lock)" << std::endl;
    return -1;
  }
  if (ms < 0) {
    while (count_ == 0) {
      if (pthread_cond_wait(&cond_, &mutex_) != 0) {
        pthread_mutex_unlock(&mutex_);
        std::cout << "wait for event failed" << std::endl;
        return -1;
      }
    }
    count_ = 0;
    pthread_mutex_unlock(&mutex_);
    return 0;
  }
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct timespec deadline;
  deadline.tv_sec = tv.tv_sec + ms / 1000;
  long ns = tv.tv_usec * 1000L + (long)(ms % 1000) * 1000000L;
  if (ns > 999999999L) {
    ns -= 1000000000L;
    deadline.tv_sec += 1;
  }
  deadline.tv_nsec = ns;
  while (count_ == 0) {
    int rc = pthread_cond_timedwait(&cond_, &mutex_, &deadline);
    if (rc == ETIMEDOUT) {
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
  --count_;
  pthread_mutex_unlock(&mutex_);
  return 0;
}

}  // namespace zol
