#include "python/gil_release.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include "client/io_service.h"

namespace pyzol {

namespace {

std::atomic<bool> exiting{false};
std::thread::id exit_thread;

}  // namespace

void MarkInterpreterExit() {
  exit_thread = std::this_thread::get_id();
  exiting.store(true);
}

bool InterpreterExiting() { return exiting.load(); }

void StayOutAfterExit() {
  // The exit hook joins the "io" threads, with the GIL released, before finalising goes on: one
  // of them that comes back takes the GIL and finishes.
  if (exiting.load() && std::this_thread::get_id() != exit_thread && !IOS().on_io_thread())
    for (;;) pause();
}

ReleasedGil::~ReleasedGil() noexcept(false) {
  StayOutAfterExit();
  PyEval_RestoreThread(state_);
}

}  // namespace pyzol
