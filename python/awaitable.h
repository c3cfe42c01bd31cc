#pragma once
// The object Python's event loop awaits for an asynchronous operation. Each
// step of the loop calls __next__, which never blocks: it hands over the
// outcome once the operation is done, the time-out outcome once the deadline
// has passed, or yields None, which asyncio takes as "run me again on the
// next iteration".
#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>

#include <boost/shared_ptr.hpp>

#include "python/async_op.h"

namespace pyzol {

namespace py = pybind11;

class Awaitable {
 public:
  // Built from Python: nothing to await.
  Awaitable() = default;
  explicit Awaitable(boost::shared_ptr<AsyncOp> op) : op_(std::move(op)) {}

  // From now plus ms (negative: already past); handler gives the outcome then,
  // replacing any earlier one.
  void set_deadline(int ms, std::function<py::object()> handler);

  // One polling step: None while pending; raises StopIteration carrying the
  // outcome; RuntimeError when there is nothing (more) to await.
  py::object next();

 private:
  boost::shared_ptr<AsyncOp> op_;  // empty once the outcome was handed over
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
