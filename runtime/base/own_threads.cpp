#include "runtime/base/own_threads.h"

#include <pthread.h>

#include <initializer_list>

namespace zol {

namespace {

sigset_t ProcessSignals() {
  sigset_t set;
  sigfillset(&set);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&set, sig);
  return set;
}

}  // namespace

OwnThreadStart::OwnThreadStart() {
  const sigset_t set = ProcessSignals();
  blocked_ = pthread_sigmask(SIG_BLOCK, &set, &found_) == 0;
}

OwnThreadStart::~OwnThreadStart() {
  if (blocked_) pthread_sigmask(SIG_SETMASK, &found_, nullptr);
}

HostCodeRunning::HostCodeRunning() {
  const sigset_t set = ProcessSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

HostCodeRunning::~HostCodeRunning() {
  const sigset_t set = ProcessSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace zol
