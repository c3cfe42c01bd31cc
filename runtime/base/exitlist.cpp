/*
 * Holds a mutex-guarded list of callbacks and a separate atomic flag that is read without the
 * lock.
 */
#include "runtime/base/exitlist.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {
std::mutex& ListMutex() {
  static std::mutex m;
  return m;
}
std::vector<void (*)(void)>& ExitingList() {
  // Never deleted, so the list outlives static destructors.
  static auto* list = new std::vector<void (*)(void)>;
  return *list;
}
std::atomic<bool> gExiting{false};
}  // namespace

void ZOL_AddExiting(void (*fn)(void)) {
  if (!fn) return;
  std::lock_guard<std::mutex> lock(ListMutex());
  ExitingList().push_back(fn);
}

void ZOL_SetExiting(void) {
  gExiting.store(true);
  std::vector<void (*)(void)> actions;
  {
    // Run outside the lock: an action may register another.
    std::lock_guard<std::mutex> lock(ListMutex());
    // An action added during the run misses this pass; a second call runs the whole list again.
    actions = ExitingList();
  }
  for (auto fn : actions) fn();
}

bool ZOL_GetExiting(void) { return gExiting.load(); }
