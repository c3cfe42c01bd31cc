/*
 * Keeps one flag for each process, which only ever goes from false to true, so checking it needs
 * no lock.
 */
#include "client/exit_logins.h"

#include <atomic>

#include "client/fork_child.h"

namespace zolclient {

namespace {

struct Gate {
  std::atomic<bool> closed{false};
};

Gate& ThisProcess() { return PerProcess<Gate>(); }

}  // namespace

void CloseLoginsAtExit() { ThisProcess().closed.store(true); }

bool LoginsClosed() { return ThisProcess().closed.load(); }

}  // namespace zolclient
