#include "python/gil_release.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include "client/fork_child.h"
#include "client/io_service.h"

namespace pyzol {

namespace {

// The exit this process has begun. A child forked at any moment (during the exit's wait too)
// starts without it: the exit, and the thread running it, are its parent's.
struct ExitState {
  std::atomic<bool> begun{false};
  std::atomic<std::thread::id> thread{};
};

ExitState& Exit() { return zolclient::PerProcess<ExitState>(); }

}  // namespace

void MarkInterpreterExit() {
  ExitState& e = Exit();
  e.thread.store(std::this_thread::get_id());
  e.begun.store(true);
}

bool InterpreterExiting() { return Exit().begun.load(); }

void StayOutAfterExit() {
  // The exit hook joins the "io" threads, with the GIL released, before finalising goes on: one
  // of them that comes back takes the GIL and finishes.
  ExitState& e = Exit();
  if (e.begun.load() && std::this_thread::get_id() != e.thread.load() && !IOS().on_io_thread())
    for (;;) pause();
}

ReleasedGil::~ReleasedGil() noexcept(false) {
  StayOutAfterExit();
  PyEval_RestoreThread(state_);
}

}  // namespace pyzol
