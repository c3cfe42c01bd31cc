/*
 * Keeps one interruption check for the whole process and a chain of send deadlines for each
 * thread. Scopes must end in reverse order on the thread that made them, since each destructor
 * puts back the outer one.
 */
#include "client/wait_step.h"

#include <atomic>

namespace {

std::atomic<WaitStepCheck> installed{nullptr};
thread_local SendDeadline* current_send_deadline = nullptr;

}  // namespace

void SetWaitStepCheck(WaitStepCheck check) { installed.store(check); }

bool WaitStepInterrupted() {
  const WaitStepCheck check = installed.load();
  return check && check();
}

SendDeadline::SendDeadline(int timeoutMs)
    : limited_(timeoutMs > 0),
      timeout_ms_(timeoutMs),
      end_(Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0)),
      outer_(current_send_deadline) {
  current_send_deadline = this;
}

SendDeadline::~SendDeadline() { current_send_deadline = outer_; }

bool SendDeadline::Passed() {
  const SendDeadline* d = current_send_deadline;
  return d && d->limited_ && Clock::now() >= d->end_;
}

int SendDeadline::left_ms() const {
  if (!limited_) return timeout_ms_;
  // Rounded up so that 0.3 ms left reads as 1, not as already passed.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
  return left > 0 ? int(left) : -1;
}
