#pragma once
// Releases the GIL for a scope, for waits and network calls. A thread that comes back while the
// interpreter is finalising cannot take the GIL again: CPython ends such a thread inside the
// call that takes it, by an unwind that no noexcept destructor may pass. This guard lets that
// unwind through, and a thread that sees the finalisation first stops for good instead, since
// the process is ending.
#include <pybind11/pybind11.h>
#include <unistd.h>

namespace pyzol {

class ReleasedGil {
 public:
  ReleasedGil() : state_(PyEval_SaveThread()) {}
  ~ReleasedGil() noexcept(false) {
    while (_Py_IsFinalizing()) pause();
    PyEval_RestoreThread(state_);
  }
  ReleasedGil(const ReleasedGil&) = delete;
  ReleasedGil& operator=(const ReleasedGil&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace pyzol
