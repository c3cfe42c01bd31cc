/*
 * Swaps the calling thread's signal mask for a scope; each destructor restores the saved mask only
 * if the swap succeeded.
 */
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
  // SIG_BLOCK adds to the mask, so signals already blocked stay blocked.
  blocked_ = pthread_sigmask(SIG_BLOCK, &set, &found_) == 0;
}

OwnThreadStart::~OwnThreadStart() {
  if (blocked_) pthread_sigmask(SIG_SETMASK, &found_, nullptr);
}

sigset_t HostSignalMask() {
  sigset_t mask;
  sigemptyset(&mask);
  // With a null set the call changes nothing and only reads the mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return mask;
}

HostCodeRunning::HostCodeRunning(const sigset_t& host) {
  set_ = pthread_sigmask(SIG_SETMASK, &host, &found_) == 0;
}

HostCodeRunning::~HostCodeRunning() {
  if (set_) pthread_sigmask(SIG_SETMASK, &found_, nullptr);
}

}  // namespace zol
