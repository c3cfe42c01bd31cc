#include "runtime/base/own_threads.h"

#include <pthread.h>

#include <initializer_list>

namespace zol {

namespace {

thread_local bool own = false;

sigset_t ProcessSignals() {
  sigset_t set;
  sigfillset(&set);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&set, sig);
  return set;
}

// In a child forked on one of the module's threads that thread is the child's only one: the
// signals sent to the child must reach it.
void OpenInChild() {
  if (!own) return;
  own = false;
  const sigset_t set = ProcessSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Registered at load, before any thread of the module can exist.
const bool watching = [] { return pthread_atfork(nullptr, nullptr, &OpenInChild) == 0; }();

}  // namespace

OwnThreadStart::OwnThreadStart() {
  const sigset_t set = ProcessSignals();
  blocked_ = pthread_sigmask(SIG_BLOCK, &set, &found_) == 0;
}

OwnThreadStart::~OwnThreadStart() {
  if (blocked_) pthread_sigmask(SIG_SETMASK, &found_, nullptr);
}

void OwnThreadStarted() {
  (void)watching;
  own = true;
}

}  // namespace zol
