#pragma once
// Containers a recursive walk has entered and not yet left, one list per kind
// of walk and thread. A table or matrix met again while it is still open
// contains itself: walking into it would never end. The list also bounds the
// nesting depth, so outside data cannot run the stack out.
#include <cstddef>
#include <vector>

namespace zol {

struct OpenContainers {
  std::vector<const void*> open;
};

// Enters a container for the guard's scope. entered() is false when the
// container is already open or the walk is maxDepth deep; nothing is entered
// then and the caller fails its walk.
class OpenGuard {
 public:
  OpenGuard(OpenContainers& list, const void* container, size_t maxDepth) : list_(list) {
    if (list.open.size() >= maxDepth) return;
    if (container) {
      for (const void* q : list.open)
        if (q == container) return;
    }
    list.open.push_back(container);
    entered_ = true;
  }
  ~OpenGuard() {
    if (entered_) list_.open.pop_back();
  }
  OpenGuard(const OpenGuard&) = delete;
  OpenGuard& operator=(const OpenGuard&) = delete;
  bool entered() const { return entered_; }

 private:
  OpenContainers& list_;
  bool entered_ = false;
};

}  // namespace zol
