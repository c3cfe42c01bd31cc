#pragma once
// The threads that run the handlers of the requests servers send on their own (echoes and client
// requests). Each owner (a client) has a queue of its own, served one job at a time in arrival
// order by a pool of "handler" threads: a worker takes an owner's next job only while no other runs
// one of that owner's, and a new worker starts whenever every worker is busy, so a handler that
// blocks holds up only its own client. Workers stay for later jobs (each thread keeps a value
// runtime state of its own). The transports hand a frame over and go on reading: no lock of a
// connection or gateway session is held while a handler runs, so a handler may log out, log in
// and run requests of its own client.
//
// The jobs waiting in one owner's queue hold at most kHandlerQueueBytes (what each job says it
// holds); a job beyond that is refused (the caller drops it with a log line), except when nothing
// waits, so one request of any size is always taken.
//
// Forgetting an owner drops its queued jobs and never waits for the one running: a job may outlive
// what its owner lets go, and whatever must wait for it (the owner's destruction) is handed to its
// thread to run once it ends.
//
// A child made by fork() starts with an empty pool (fork_child.h): the parent's workers and jobs
// are not there. A job that forks goes on in the child on its thread, the child's only one; when
// it ends there, the thread ends instead of going back to the parent's pool, and the child with
// it (exit status 0: the layer that runs the job may end the child its own way first).
//
// A job's thread may be ended inside the job by a forced unwind (abi::__forced_unwind: a finalising
// interpreter ends so a thread that asks for the GIL): every catch on a job's way lets it pass, and
// no noexcept frame may be on that way.
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <functional>

namespace zolclient {

constexpr size_t kHandlerQueueBytes = size_t(64) << 20;

// Queues job for owner, to run with the signal mask host (runtime/base/own_threads.h: the mask of
// the host's thread that made the owner); false (job dropped) when the owner's queue is full or
// the process is exiting.
bool PostHandler(const void* owner, size_t bytes, const sigset_t& host, std::function<void()> job);
// The same, from the host's own thread: the job runs with the calling thread's mask.
bool PostHandler(const void* owner, size_t bytes, std::function<void()> job);
// Drops owner's queued jobs without waiting. When a job of owner is running on another thread,
// then() runs on that thread once the job ends (with that job's mask), and the result is true;
// otherwise then is left alone and the result is false.
bool ForgetHandlers(const void* owner, std::function<void()> then = nullptr);
// Whether a job of owner is running on a thread other than the calling one.
bool HandlerRunning(const void* owner);
// At exit: no job starts any more and the queued ones are dropped. A running job is not waited
// for: it is abandoned as a Python daemon thread is (it may never end by itself), and the
// interpreter's finalisation ends its thread when it asks for the GIL again.
void StopHandlers();

// A job's calls out to the host's own code (a Python function): OutToHost before, BackFromHost
// after. From the host's return to the job's end the job runs the module's code (its answer is
// converted, built and queued). Elsewhere than on a job's thread all of these do nothing (true).
//
// At the C runtime's exit, once its road has run, the C runtime destroys the module's statics and
// may then hold the process in exit handlers the program registered before the module made them,
// while a job still runs. So the road parks the jobs (ParkHandlersAtExit), whatever their timing:
// - from the park on, a job whose host code returns never comes back into the module: BackFromHost
//   is false, and the caller lets go of what the host needs (the GIL) and parks for good
//   (ParkForGood), as a running job is abandoned at any exit, its request unanswered;
// - the road then waits, up to its deadline, for the jobs back from their host code to end, and
//   closes the gate: a job's last stretch into what the module shares (handing its answer on or
//   telling it dropped, its end: what it holds released) is entered through EnterStep, false once
//   the gate is closed (the caller parks for good; an answer it had was counted in the exit's
//   line: exit_ledger.h), and lasts until the job has ended. The road waits for those under way
//   with no deadline: they are short and never wait for a peer or the host.
// What a job still runs between the deadline and its next step (its answer's conversion, which
// calls the host, and its building) reaches only what lives for the whole process: the value
// runtime's states and registries, the interpreter, and the logger and its sinks, all made once
// and never destroyed. A job that ends goes back to a pool where nothing starts.
void OutToHost();
bool BackFromHost();
bool EnterStep();
[[noreturn]] void ParkForGood();
void ParkHandlersAtExit(std::chrono::steady_clock::time_point deadline);

}  // namespace zolclient
