#include "python/signal_watch.h"

#include <pythread.h>

#include "client/wait_step.h"
#include "python/gil_release.h"

namespace pyzol {

namespace {

thread_local SignalWatch* current = nullptr;
unsigned long main_thread_ident = 0;

}  // namespace

SignalWatch::SignalWatch()
    : main_thread_(main_thread_ident != 0 && PyThread_get_thread_ident() == main_thread_ident), outer_(current) {
  current = this;
}

SignalWatch::~SignalWatch() {
  current = outer_;
  // Not rethrown (an exception of the call itself is on its way): dropped with the GIL held.
  Py_XDECREF(type_);
  Py_XDECREF(value_);
  Py_XDECREF(traceback_);
}

void SignalWatch::Rethrow() {
  if (!type_) return;
  PyErr_Restore(type_, value_, traceback_);
  type_ = value_ = traceback_ = nullptr;
  throw py::error_already_set();
}

bool SignalWatch::Check() {
  if (type_) return true;
  // Only the main thread runs handlers; once the interpreter exits nobody takes the GIL back.
  if (!main_thread_ || InterpreterExiting()) return false;
  PyGILState_STATE gil = PyGILState_Ensure();
  if (PyErr_CheckSignals() != 0) PyErr_Fetch(&type_, &value_, &traceback_);
  PyGILState_Release(gil);
  return type_ != nullptr;
}

bool SignalWatch::Interrupted() { return current && current->Check(); }

void InstallSignalWatch() {
  main_thread_ident = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  // A child made by fork() runs its signal handlers on the thread that forked, whichever it was.
  py::module_::import("os").attr("register_at_fork")(
      py::arg("after_in_child") = py::cpp_function([] { main_thread_ident = PyThread_get_thread_ident(); }));
  SetWaitStepCheck(&SignalWatch::Interrupted);
}

}  // namespace pyzol
