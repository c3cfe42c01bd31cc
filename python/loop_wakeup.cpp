#include "python/loop_wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace pyzol {

WakeQueue::WakeQueue() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeQueue::~WakeQueue() {
  if (fd_ >= 0) close(fd_);
}

void WakeQueue::Notify(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool first = ready_.empty();
  ready_.push_back(id);
  if (!first) return;  // the loop is woken already and has not drained yet
  const uint64_t one = 1;
  ssize_t n;
  do {
    n = write(fd_, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

std::vector<uint64_t> WakeQueue::Drain() {
  std::vector<uint64_t> out;
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t count;
  ssize_t n;
  do {
    n = read(fd_, &count, sizeof count);
  } while (n < 0 && errno == EINTR);
  out.swap(ready_);
  return out;
}

namespace {

// Completes a loop future with None unless it is done (cancelled, or woken already).
void Wake(const py::object& future) {
  if (!future.attr("done")().cast<bool>()) future.attr("set_result")(py::none());
}

// Module-lifetime objects, made once with the GIL held and never released (they would be
// released after the interpreter is gone).
struct Shared {
  PyObject* loops = nullptr;  // weakref.WeakKeyDictionary: loop -> (capsule of the queue, table)
  PyObject* wake = nullptr;   // Wake as a Python function
  uint64_t next_id = 0;
};

Shared& Get() {
  static Shared shared;
  if (!shared.loops) {
    shared.loops = py::module_::import("weakref").attr("WeakKeyDictionary")().release().ptr();
    shared.wake = py::cpp_function([](py::object f) { Wake(f); }).release().ptr();
  }
  return shared;
}

// The running asyncio loop, or None. Without asyncio imported no loop of it can run.
py::object RunningLoop() {
  PyObject* events = PyDict_GetItemString(PyImport_GetModuleDict(), "asyncio.events");
  if (!events) return py::none();
  return py::reinterpret_borrow<py::object>(events).attr("_get_running_loop")();
}

}  // namespace

LoopWait NewLoopWait() {
  LoopWait wait;
  py::object loop = RunningLoop();
  if (loop.is_none()) return wait;
  Shared& shared = Get();
  py::object loops = py::reinterpret_borrow<py::object>(shared.loops);
  std::shared_ptr<WakeQueue> queue;
  py::object table;
  try {
    py::object entry = loops.attr("get")(loop);
    if (entry.is_none()) {
      queue = std::make_shared<WakeQueue>();
      if (!queue->ok()) return wait;
      table = py::dict();
      auto* held = new std::shared_ptr<WakeQueue>(queue);
      py::capsule capsule(held, [](void* p) { delete static_cast<std::shared_ptr<WakeQueue>*>(p); });
      py::dict t = table;
      loop.attr("add_reader")(queue->fd(), py::cpp_function([queue, t]() {
                                for (uint64_t id : queue->Drain()) {
                                  py::object future = t.attr("pop")(py::int_(id), py::none());
                                  if (!future.is_none()) Wake(future);
                                }
                              }));
      loops[loop] = py::make_tuple(capsule, table);
    } else {
      queue = *static_cast<std::shared_ptr<WakeQueue>*>(py::capsule(entry[py::int_(0)]).get_pointer());
      table = entry[py::int_(1)];
    }
  } catch (py::error_already_set&) {
    // A loop that takes no weak reference or no reader (not a selector loop): polled instead.
    return wait;
  }
  wait.future = loop.attr("create_future")();
  wait.id = ++shared.next_id;
  table[py::int_(wait.id)] = wait.future;
  wait.queue = std::move(queue);
  wait.table = std::move(table);
  return wait;
}

void DropLoopWait(LoopWait& wait) {
  if (wait.table) wait.table.attr("pop")(py::int_(wait.id), py::none());
  wait = LoopWait();
}

py::object WakeLater(const py::object& future, double delay) {
  return future.attr("get_loop")().attr("call_later")(delay < 0 ? 0.0 : delay, py::handle(Get().wake), future);
}

}  // namespace pyzol
