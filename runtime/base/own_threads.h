#pragma once
// Signals sent to the whole process (Ctrl-C, a terminate, a hang-up, timers, user signals) are
// the host's: the kernel hands such a signal to any thread that does not block it, and a host
// like Python runs its handlers only on its main thread, waking that thread only when the signal
// lands there. An event loop asleep in its selector never learns of a Ctrl-C that an "io"
// thread took. So every thread the module starts for itself blocks them for its whole life.
// Faults a thread raises itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) and SIGABRT
// stay open: they go to that thread, for the crash handler.
//
// A thread takes its creator's mask, so the block is set around the start (the new thread never
// runs a moment open); the thread then names itself as the module's (OwnThreadStarted) so that a
// child forked on it, where it is the only thread, opens them again.
#include <signal.h>

namespace zol {

// For its scope the calling thread blocks the process's signals, and a thread started
// meanwhile begins with them blocked. The mask it found is put back.
class OwnThreadStart {
 public:
  OwnThreadStart();
  ~OwnThreadStart();
  OwnThreadStart(const OwnThreadStart&) = delete;
  OwnThreadStart& operator=(const OwnThreadStart&) = delete;

 private:
  sigset_t found_;
  bool blocked_ = false;
};

// First thing on a thread started under OwnThreadStart.
void OwnThreadStarted();

}  // namespace zol
