#pragma once
// Releases the GIL for a scope, for waits and network calls. Once the exit hook has run, a
// thread coming back never asks for the GIL again and waits for the process to end: CPython
// ends a thread that asks while the interpreter finalises by an unwind that no noexcept frame
// may meet. Only the thread that ran the exit hook (and goes on to finalise) and the "io" threads
// (which the hook joins before finalising goes on) take it back.
// The destructor is noexcept(false) so that such an unwind, should a thread be caught between
// the check and the take, still passes.
// The exit is the process's that began it: a child forked at any moment (during the exit's
// wait too) has begun none, and its threads take the GIL as any process's until its own exit.
#include <pybind11/pybind11.h>

namespace pyzol {

// Called by the exit hook, on the thread that runs it, before it releases the GIL.
void MarkInterpreterExit();
// True once the exit hook has run: from then on no other thread takes the GIL.
bool InterpreterExiting();
// Called before a thread takes the GIL: once the exit hook has run, a thread that may not take
// it any more (see above) waits here for the process to end.
void StayOutAfterExit();

class ReleasedGil {
 public:
  ReleasedGil() : state_(PyEval_SaveThread()) {}
  ~ReleasedGil() noexcept(false);
  ReleasedGil(const ReleasedGil&) = delete;
  ReleasedGil& operator=(const ReleasedGil&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace pyzol
