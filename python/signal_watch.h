#pragma once
// Lets a blocking call of the module end on Ctrl-C. While a SignalWatch is alive on a thread,
// every step of that thread's waits (the module's own and the client's connect and login) takes
// the GIL briefly and runs the pending signal handlers; when one raises (KeyboardInterrupt for
// Ctrl-C), the wait gives up as its time-out would (cancelling its request), and Rethrow raises
// that exception in the caller. Python runs signal handlers only on its main thread, so waits
// on other threads never take the GIL for it.
//
// Under asyncio.run (3.11 on) Ctrl-C raises nothing at first: the runner's handler counts it and
// cancels the run's main task, which then ends the run with KeyboardInterrupt. That count is
// how an entry point waiting on the loop's thread, or an await given up, learns of it.
#include <pybind11/pybind11.h>

namespace pyzol {

namespace py = pybind11;

class SignalWatch {
 public:
  // GIL held. Watches the waits of this thread until destroyed (innermost watch wins). A watch
  // in_loop (an entry point that waits on an event loop's thread) also gives up on a Ctrl-C the
  // running asyncio.run counts meanwhile; that one leaves Rethrow nothing to raise, the run
  // raises it once the call is back in its loop.
  explicit SignalWatch(bool in_loop = false);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // GIL held: raises the exception a signal handler raised during a wait (py::error_already_set).
  void Rethrow();

  // GIL released: true when the current watch of this thread has seen a handler raise (the
  // handlers run now), or one in_loop a Ctrl-C counted. False without a watch.
  static bool Interrupted();

 private:
  bool Check();

  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
  bool main_thread_;
  bool in_loop_;
  int loop_ctrl_c_ = 0;  // the run's count of Ctrl-Cs when the watch began
  bool loop_interrupted_ = false;
  SignalWatch* outer_;
};

// GIL held. How many Ctrl-Cs the asyncio runner that runs on this (the main) thread has counted
// so far; 0 without one.
int AsyncioCtrlCs();

// Installs the client's wait-step check (module start-up; GIL held).
void InstallSignalWatch();

}  // namespace pyzol
