#pragma once
// Lets a blocking call of the module end on Ctrl-C. While a SignalWatch is alive on a thread,
// every step of that thread's waits (the module's own and the client's connect and login) takes
// the GIL briefly and runs the pending signal handlers; when one raises (KeyboardInterrupt for
// Ctrl-C), the wait gives up as its time-out would (cancelling its request), and Rethrow raises
// that exception in the caller. Python runs signal handlers only on its main thread, so waits
// on other threads never take the GIL for it.
#include <pybind11/pybind11.h>

namespace pyzol {

namespace py = pybind11;

class SignalWatch {
 public:
  // GIL held. Watches the waits of this thread until destroyed (innermost watch wins).
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // GIL held: raises the exception a signal handler raised during a wait (py::error_already_set).
  void Rethrow();

  // GIL released: true when the current watch of this thread has seen a handler raise (the
  // handlers run now). False without a watch.
  static bool Interrupted();

 private:
  bool Check();

  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
  bool main_thread_;
  SignalWatch* outer_;
};

// Installs the client's wait-step check (module start-up; GIL held).
void InstallSignalWatch();

}  // namespace pyzol
