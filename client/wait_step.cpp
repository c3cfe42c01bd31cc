#include "client/wait_step.h"

#include <atomic>

namespace {

std::atomic<WaitStepCheck> installed{nullptr};

}  // namespace

void SetWaitStepCheck(WaitStepCheck check) { installed.store(check); }

bool WaitStepInterrupted() {
  const WaitStepCheck check = installed.load();
  return check && check();
}
