#pragma once
// The client's waits (connect, login, a gateway login's pulls and pushes) step in short
// pieces; at each step they ask whether the thread's caller wants them to give up (the Python
// module checks for signals there, so that Ctrl-C ends a wait). A wait that gives up ends as its
// time-out does, except that a login's last error says it was interrupted
// (Client::kLoginInterrupted). The layer above installs the check at start-up; without one no
// wait gives up early.
#include <chrono>

// True asks the waiting thread to give up. A login's waits call it holding the client's login
// lock: the check must not wait for anything that itself waits for a login (the Python module's
// takes the GIL, which no thread holds while it waits for a login).
using WaitStepCheck = bool (*)();
void SetWaitStepCheck(WaitStepCheck check);
// Runs the installed check on this thread; false without one.
bool WaitStepInterrupted();

// While alive, a request sent on this thread must be on its way within timeoutMs of the scope's
// start (its time-out, counted from the request's start): a transport whose send may block gives
// up on it then. A timeout of 0 or less sets no limit; scopes nest, the innermost one counts.
class SendDeadline {
 public:
  explicit SendDeadline(int timeoutMs);
  ~SendDeadline();
  SendDeadline(const SendDeadline&) = delete;
  SendDeadline& operator=(const SendDeadline&) = delete;

  // Whether the innermost limit of this thread has passed; false without one.
  static bool Passed();
  // What is left of timeoutMs, rounded up to whole milliseconds, or -1 once it has passed (the
  // waits' form for "no time at all"); timeoutMs itself when it is 0 or less.
  int left_ms() const;

 private:
  using Clock = std::chrono::steady_clock;
  bool limited_;
  int timeout_ms_;
  Clock::time_point end_;
  SendDeadline* outer_;
};
