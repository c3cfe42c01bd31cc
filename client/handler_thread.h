#pragma once
// The thread that runs the handlers of the requests servers send on their own (echoes and
// client requests), one at a time in arrival order, for every client of the process. The
// transports hand them over and go on reading: no lock of a connection or gateway session is
// held while a handler runs, so a handler may log out, log in and run requests of its own client
// (whose replies are read by the transport threads it does not hold up).
//
// A job belongs to an owner (its client). Forget drops the owner's queued jobs and waits for one
// that is running on another thread; a job may forget its own owner (it is not waited for).
#include <chrono>
#include <functional>

namespace zolclient {

// Queues job for owner; the thread starts with the first job.
void PostHandler(const void* owner, std::function<void()> job);
// No job of owner runs once this returns (except the calling job itself).
void ForgetHandlers(const void* owner);
// Whether the calling thread is the handler thread.
bool OnHandlerThread();
// At exit: no job starts any more (queued ones are dropped) and the one running is given up to
// limit to end. While this waits, DrainingHere() is true on the handler thread.
void DrainHandlers(std::chrono::milliseconds limit);
bool DrainingHere();

}  // namespace zolclient
