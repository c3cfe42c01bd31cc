/*
 * Passes one event between threads through a single atomic word that doubles as the futex the
 * waiter sleeps on. The word ends at notified and never leaves it, so a late wait returns at once.
 */
#include "client/reply_signal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace {

// The kernel reads the word as a plain 32-bit integer.
uint32_t* Word(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

}  // namespace

void ReplySignal::notify() {
  if (state_.exchange(kNotified, std::memory_order_acq_rel) == kSleeping)
    syscall(SYS_futex, Word(state_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool ReplySignal::wait_for(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  uint32_t s = state_.load(std::memory_order_acquire);
  while (s != kNotified) {
    // A failed exchange reloads s, so a notify that got in first ends the loop.
    if (s == kIdle && !state_.compare_exchange_weak(s, kSleeping, std::memory_order_acq_rel)) continue;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
    if (left <= 0) return notified();
    timespec ts{time_t(left / 1000000000), long(left % 1000000000)};
    // The kernel sleeps only while the word still equals kSleeping, so a notify just before this
    // call is not lost.
    syscall(SYS_futex, Word(state_), FUTEX_WAIT_PRIVATE, kSleeping, &ts, nullptr, 0);
    s = state_.load(std::memory_order_acquire);
  }
  return true;
}

ResultCallback ReplySignal::Callback(const std::shared_ptr<ReplySignal>& signal) {
  return [signal](VqClientConnection*, Result*) { signal->notify(); };
}
