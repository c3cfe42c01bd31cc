#pragma once
// A one-shot signal from the thread that hands a reply over to the one thread
// that waits for it. The hand-over wakes exactly that waiter with one system
// call, and the waiter wakes to no lock: a future's wait wakes under the
// future's own lock, which the completing thread still holds, so that each
// reply would cost the waiter two wake-ups.
//
// One waiter per signal; notify may come from any thread, once or more.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "client/result.h"

class ReplySignal {
 public:
  void notify();
  // True once notified; waits at most limit for it (not at all for a zero or
  // negative limit). Interrupted sleeps are resumed until the limit.
  bool wait_for(std::chrono::milliseconds limit);
  bool notified() const { return state_.load(std::memory_order_acquire) == kNotified; }

  // A request callback that notifies the signal; it keeps the signal alive, so
  // it may run after the waiter has gone (a reply on a replaced connection).
  static ResultCallback Callback(const std::shared_ptr<ReplySignal>& signal);

 private:
  enum : uint32_t { kIdle = 0, kNotified = 1, kSleeping = 2 };
  std::atomic<uint32_t> state_{kIdle};
};
