#pragma once
// The object Python's event loop awaits for an asynchronous operation. Each
// step of the loop calls __next__ (or send), which never blocks: it hands over
// the outcome once the operation is done, the time-out outcome once the
// deadline has passed, or else yields. Under a running asyncio loop it yields
// a loop future that the operation's completion (through the loop's wake
// queue) or the deadline completes, so an idle await costs no CPU; elsewhere
// it yields None, which asyncio takes as "run me again on the next iteration".
//
// It is a coroutine as asyncio sees one (send, throw and close beside
// __await__), so asyncio.create_task takes it as it is. An exception thrown
// into it (a cancelled task, a wait_for time-out, Ctrl-C under asyncio.run)
// or a close gives up on the operation as task_cancel would, then goes on.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>

#include <boost/shared_ptr.hpp>

#include "python/async_op.h"
#include "python/loop_wakeup.h"

namespace pyzol {

namespace py = pybind11;

class Awaitable {
 public:
  // Built from Python: nothing to await.
  Awaitable() = default;
  explicit Awaitable(boost::shared_ptr<AsyncOp> op) : op_(std::move(op)) {}
  // Released by Python (GIL held) with its operation still running: the operation is told.
  ~Awaitable();
  Awaitable(const Awaitable&) = delete;
  Awaitable& operator=(const Awaitable&) = delete;

  // From now plus ms (negative: already past); handler gives the outcome then,
  // replacing any earlier one.
  void set_deadline(int ms, std::function<py::object()> handler);

  // One step: None or a loop future while pending; raises StopIteration
  // carrying the outcome; RuntimeError when there is nothing (more) to await.
  py::object next();
  // The exception (type, value and traceback as Python's generators take
  // them) thrown into the await: the operation is given up, the exception raised.
  py::object throw_in(py::object type, py::object value, py::object traceback);
  // The await ends without an outcome: the operation is given up.
  void close();

 private:
  // Takes the loop's registration and timer back (GIL held).
  void EndLoopWait();
  // Gives up on the operation, if any is still awaited.
  void Abandon();

  boost::shared_ptr<AsyncOp> op_;  // empty once the outcome was handed over
  LoopWait loop_wait_;
  py::object timer_;  // the deadline's loop timer, while one is set
  std::function<py::object()> on_timeout_;
  int64_t deadline_ns_ = 0;
  bool has_deadline_ = false;
};

// Class Awaitable.
void BindAwaitable(py::module_& m);
// The submodule async_util and the class AsyncClient, from Python sources run
// once the Client class exists; a failure is only printed.
void DefineAsyncPython(py::module_& m);

}  // namespace pyzol
