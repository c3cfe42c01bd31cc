#pragma once
// Wakes an asyncio event loop when an asynchronous operation completes, so that an await sleeps
// in the loop's selector instead of being polled on every iteration. Each running loop gets one
// WakeQueue (an eventfd the loop reads, and the ids of the awaits whose operations completed)
// and a table of the loop futures those awaits wait on. The completing thread (an "io" or
// "http pull" thread, under a request-map lock) only appends an id and writes the eventfd: it
// never takes the GIL. The loop's reader drains the ids and completes their futures.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace pyzol {

namespace py = pybind11;

class WakeQueue {
 public:
  WakeQueue();
  ~WakeQueue();
  WakeQueue(const WakeQueue&) = delete;
  WakeQueue& operator=(const WakeQueue&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Any thread, no GIL: id is ready; the loop wakes.
  void Notify(uint64_t id);
  // The ids notified since the last call; resets the eventfd.
  std::vector<uint64_t> Drain();

 private:
  int fd_;
  std::mutex mutex_;
  std::vector<uint64_t> ready_;
};

// Where one await waits: the loop future that its operation's completion (or its deadline)
// completes. Empty when there is no running asyncio loop or it cannot be woken this way (the
// caller then polls, yielding None on each iteration).
struct LoopWait {
  py::object future;
  std::shared_ptr<WakeQueue> queue;
  uint64_t id = 0;
  py::object table;  // the loop's id -> future table, to take the entry out early
};

// GIL held. A new loop future for the running loop, registered under a fresh id; null future
// without a running loop that can be woken.
LoopWait NewLoopWait();
// GIL held. Takes the wait's entry out of its loop's table (it ended another way).
void DropLoopWait(LoopWait& wait);
// GIL held. Completes future (with None) after delay seconds unless it is done by then; the
// returned timer handle may be cancelled.
py::object WakeLater(const py::object& future, double delay);

}  // namespace pyzol
