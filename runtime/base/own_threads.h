#pragma once
// Signals sent to the whole process (Ctrl-C, a terminate, a hang-up, timers, user signals) are
// the host's: the kernel hands such a signal to any thread that does not block it, and a host
// like Python runs its handlers only on its main thread, waking that thread only when the signal
// lands there. An event loop asleep in its selector never learns of a Ctrl-C that an "io"
// thread took. So the threads the module starts for itself ("io", the gateway's transfers, the
// server-request handlers, the cache's reclaim, the exit thread) block them for their whole
// life, but for the time a handler runs the host's code: then it takes the mask of the host's
// thread that handed the module that work (HostSignalMask, read where the host made it), so a
// signal the host blocks stays blocked there too, and a process that code starts takes that mask.
// Faults a thread raises itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) and SIGABRT
// stay open on the module's threads: they go to that thread, for the crash handler.
#include <signal.h>

namespace zol {

// For its scope the calling thread blocks the process's signals, so a thread started meanwhile
// begins with them blocked (a new thread takes its creator's mask) and never runs a moment open.
// The mask it found is put back.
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

// The calling thread's signal mask: taken on a host's thread where it hands the module work that
// will run the host's code on the module's threads.
sigset_t HostSignalMask();

// For its scope a thread started under OwnThreadStart, running the host's code, takes host (a
// HostSignalMask); the mask it found is put back after.
class HostCodeRunning {
 public:
  explicit HostCodeRunning(const sigset_t& host);
  ~HostCodeRunning();
  HostCodeRunning(const HostCodeRunning&) = delete;
  HostCodeRunning& operator=(const HostCodeRunning&) = delete;

 private:
  sigset_t found_;
  bool set_ = false;
};

}  // namespace zol
