#include "python/gil_release.h"

#include <unistd.h>

#include <atomic>
#include <thread>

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

ReleasedGil::~ReleasedGil() noexcept(false) {
  if (exiting.load() && std::this_thread::get_id() != exit_thread)
    for (;;) pause();
  PyEval_RestoreThread(state_);
}

}  // namespace pyzol
