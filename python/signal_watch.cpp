#include "python/signal_watch.h"

#include <pythread.h>

#include <climits>
#include <csignal>

#include "client/wait_step.h"
#include "python/gil_release.h"

namespace pyzol {

namespace {

thread_local SignalWatch* current = nullptr;
unsigned long main_thread_ident = 0;

}  // namespace

SignalWatch::SignalWatch(bool in_loop)
    : main_thread_(main_thread_ident != 0 && PyThread_get_thread_ident() == main_thread_ident),
      in_loop_(in_loop),
      outer_(current) {
  if (in_loop_) loop_ctrl_c_ = AsyncioCtrlCs();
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
  if (type_ || loop_interrupted_) return true;
  // Only the main thread runs handlers; once the interpreter exits nobody takes the GIL back.
  if (!main_thread_ || InterpreterExiting()) return false;
  PyGILState_STATE gil = PyGILState_Ensure();
  if (PyErr_CheckSignals() != 0)
    PyErr_Fetch(&type_, &value_, &traceback_);
  else if (in_loop_ && AsyncioCtrlCs() > loop_ctrl_c_)
    loop_interrupted_ = true;
  PyGILState_Release(gil);
  return type_ != nullptr || loop_interrupted_;
}

bool SignalWatch::Interrupted() { return current && current->Check(); }

int AsyncioCtrlCs() {
  if (main_thread_ident == 0 || PyThread_get_thread_ident() != main_thread_ident) return 0;
  // Not imported: no runner of it runs.
  PyObject* runners = PyDict_GetItemString(PyImport_GetModuleDict(), "asyncio.runners");
  if (!runners) return 0;
  try {
    // The runner's handler is its own method, bound in a functools.partial to the main task. Its
    // count is not public: a runner without one (before 3.11, or changed) counts nothing here.
    py::object handler = py::module_::import("signal").attr("getsignal")(SIGINT);
    py::object func = py::getattr(handler, "func", py::none());
    py::object runner = py::getattr(func, "__self__", py::none());
    py::object runnerType = py::getattr(py::handle(runners), "Runner", py::none());
    if (runnerType.is_none() || !py::isinstance(runner, runnerType)) return 0;
    py::object count = py::getattr(runner, "_interrupt_count", py::int_(0));
    const long n = PyLong_Check(count.ptr()) ? PyLong_AsLong(count.ptr()) : 0;
    if (n == -1 && PyErr_Occurred()) PyErr_Clear();
    return n > 0 && n < INT_MAX ? int(n) : 0;
  } catch (py::error_already_set&) {
    return 0;
  }
}

void InstallSignalWatch() {
  main_thread_ident = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  // A child made by fork() runs its signal handlers on the thread that forked, whichever it was.
  py::module_::import("os").attr("register_at_fork")(
      py::arg("after_in_child") = py::cpp_function([] { main_thread_ident = PyThread_get_thread_ident(); }));
  SetWaitStepCheck(&SignalWatch::Interrupted);
}

}  // namespace pyzol
