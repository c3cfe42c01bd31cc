#include "client/handler_thread.h"

#include <cxxabi.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/fork_child.h"
#include "net/netlog.h"
#include "runtime/base/own_threads.h"
#include "runtime/services/threadname.h"

namespace zolclient {

namespace {

struct HandlerJob {
  size_t bytes;
  sigset_t host;  // the signal mask it runs with
  std::function<void()> run;
};

// One owner's jobs; in the table while it has jobs or one running.
struct OwnerQueue {
  std::deque<HandlerJob> queue;
  size_t bytes = 0;  // held by the queued jobs
  bool running = false;
  bool ready = false;  // in the ready list
  std::thread::id thread;
  std::function<void()> then;  // runs on the thread once the running job ends
};

using OwnerPtr = std::shared_ptr<OwnerQueue>;

struct Handlers {
  std::mutex mutex;
  std::condition_variable work;  // an owner became ready
  std::unordered_map<const void*, OwnerPtr> owners;
  std::deque<std::pair<const void*, OwnerPtr>> ready;  // owners with jobs and none running
  size_t workers = 0;
  size_t idle = 0;
  bool stopped = false;  // at exit: nothing more runs
  // The jobs back from their host code and not ended, and whether the C exit parked the jobs.
  size_t back = 0;
  bool parked = false;
  // The jobs in their last stretch, and whether the C exit's road closed the gate to it.
  size_t stepping = 0;
  bool closed = false;
  std::condition_variable settled;  // back or stepping went down
};

// Never destroyed: its threads are never joined. In a forked child the pool starts empty: the
// parent's workers are not there, and the jobs they ran or had queued stay with the parent's table.
Handlers& Table() { return zolclient::PerProcess<Handlers>(); }

// On a job's thread, while the job runs: the table it was taken from, and whether its host code
// has returned (it counts in back).
thread_local Handlers* jobTable = nullptr;
thread_local bool jobBack = false;
thread_local bool jobStepping = false;

// Under the lock: the job no longer counts as back in the module.
void Unback(Handlers& h) {
  if (!jobBack) return;
  jobBack = false;
  --h.back;
  h.settled.notify_all();
}

// Under the lock: the job's last stretch is over.
void Unstep(Handlers& h) {
  if (!jobStepping) return;
  jobStepping = false;
  --h.stepping;
  h.settled.notify_all();
}

void RunJob(HandlerJob& job) {
  zol::HostCodeRunning host(job.host);
  bool failed = false;
  std::string why;
  try {
    job.run();
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is being ended (an interpreter that finalises ends it so)
  } catch (const std::exception& e) {
    failed = true;
    why = std::string(": ") + e.what();
  } catch (...) {
    failed = true;
  }
  // Its end is its last stretch; past the C exit's road it holds what it holds for good.
  if (!EnterStep()) ParkForGood();
  if (failed) zolnet::Log(spdlog::level::warn, "server request handler failed{}", why);
  job.run = nullptr;  // what it holds goes before the owner may
}

// Under the lock: the owner leaves the table once it has nothing queued or running.
void Settle(Handlers& h, const void* owner, const OwnerPtr& q) {
  if (!q->queue.empty() && !q->running && !q->ready && !h.stopped) {
    q->ready = true;
    h.ready.emplace_back(owner, q);
    h.work.notify_one();
    return;
  }
  if (q->queue.empty() && !q->running) {
    auto it = h.owners.find(owner);
    if (it != h.owners.end() && it->second == q) h.owners.erase(it);
  }
}

// A worker of the pool: it serves one owner's job at a time and stays for the next (a thread
// keeps a value-runtime state of its own, so workers are not made and dropped per job).
void Work() {
  SetThisThreadName("handler");
  const uint64_t generation = ForkGeneration();
  Handlers& h = Table();
  std::unique_lock<std::mutex> lock(h.mutex);
  for (;;) {
    ++h.idle;
    h.work.wait(lock, [&h] { return !h.ready.empty() && !h.stopped; });
    --h.idle;
    const void* owner = h.ready.front().first;
    OwnerPtr q = std::move(h.ready.front().second);
    h.ready.pop_front();
    q->ready = false;
    if (q->queue.empty() || q->running) {
      Settle(h, owner, q);
      continue;
    }
    HandlerJob job = std::move(q->queue.front());
    q->queue.pop_front();
    q->bytes -= job.bytes;
    q->running = true;
    q->thread = std::this_thread::get_id();
    lock.unlock();
    jobTable = &h;
    RunJob(job);
    // The job forked, and this is the child: the thread is the child's only one, and h is the
    // parent's pool (its lock may be held by a worker that is not here). It goes back to no pool:
    // it ends, and the child with it, as a process ends with its last thread.
    if (ForkGeneration() != generation) return;
    lock.lock();
    jobTable = nullptr;
    Unback(h);
    // What waits for the job (its owner's destruction, which may wait for the host's GIL) is no
    // part of its last stretch: the C exit's road does not wait for that.
    Unstep(h);
    // Parked at the C exit: what the job left to do afterwards is the module's code.
    if (h.parked) continue;
    std::function<void()> then;
    then.swap(q->then);
    if (then) {
      lock.unlock();
      HandlerJob after{0, job.host, std::move(then)};
      RunJob(after);
      lock.lock();
    }
    q->running = false;
    Settle(h, owner, q);
  }
}

}  // namespace

bool PostHandler(const void* owner, size_t bytes, const sigset_t& host, std::function<void()> job) {
  Handlers& h = Table();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (h.stopped) return false;
  OwnerPtr& q = h.owners[owner];
  if (!q) q = std::make_shared<OwnerQueue>();
  if (!q->queue.empty() && (bytes > kHandlerQueueBytes || q->bytes > kHandlerQueueBytes - bytes)) return false;
  q->queue.push_back(HandlerJob{bytes, host, std::move(job)});
  q->bytes += bytes;
  Settle(h, owner, q);
  // Every worker busy (a handler may block for good): one more serves the owners that wait.
  if (h.ready.size() > h.idle) {
    try {
      zol::OwnThreadStart own;
      std::thread(&Work).detach();
      ++h.workers;
    } catch (const std::system_error&) {
      zolnet::Log(spdlog::level::warn, "no thread for server request handlers");
    }
  }
  return true;
}

bool PostHandler(const void* owner, size_t bytes, std::function<void()> job) {
  return PostHandler(owner, bytes, zol::HostSignalMask(), std::move(job));
}

bool ForgetHandlers(const void* owner, std::function<void()> then) {
  Handlers& h = Table();
  std::deque<HandlerJob> dropped;  // released after the lock: a job may hold the last of something
  std::lock_guard<std::mutex> lock(h.mutex);
  auto it = h.owners.find(owner);
  if (it == h.owners.end()) return false;
  OwnerPtr q = it->second;
  dropped.swap(q->queue);
  q->bytes = 0;
  if (!q->running || q->thread == std::this_thread::get_id()) {
    Settle(h, owner, q);
    return false;
  }
  if (then) {
    if (q->then) {
      q->then = [first = std::move(q->then), second = std::move(then)] {
        first();
        second();
      };
    } else {
      q->then = std::move(then);
    }
  }
  return true;
}

bool HandlerRunning(const void* owner) {
  Handlers& h = Table();
  std::lock_guard<std::mutex> lock(h.mutex);
  auto it = h.owners.find(owner);
  return it != h.owners.end() && it->second->running && it->second->thread != std::this_thread::get_id();
}

void OutToHost() {
  Handlers* h = jobTable;
  if (!h || h != &Table()) return;
  std::lock_guard<std::mutex> lock(h->mutex);
  Unback(*h);
}

bool BackFromHost() {
  Handlers* h = jobTable;
  if (!h || h != &Table()) return true;
  std::lock_guard<std::mutex> lock(h->mutex);
  if (h->parked) return false;
  if (!jobBack) {
    jobBack = true;
    ++h->back;
  }
  return true;
}

bool EnterStep() {
  Handlers* h = jobTable;
  if (!h || h != &Table() || jobStepping) return true;
  std::lock_guard<std::mutex> lock(h->mutex);
  if (h->closed) return false;
  jobStepping = true;
  ++h->stepping;
  return true;
}

void ParkForGood() {
  for (;;) pause();
}

void ParkHandlersAtExit(std::chrono::steady_clock::time_point deadline) {
  Handlers& h = Table();
  std::unique_lock<std::mutex> lock(h.mutex);
  h.parked = true;
  h.settled.wait_until(lock, deadline, [&h] { return h.back == 0; });
  h.closed = true;
  h.settled.wait(lock, [&h] { return h.stepping == 0; });
}

void StopHandlers() {
  Handlers& h = Table();
  std::vector<std::deque<HandlerJob>> dropped;  // released after the lock
  std::lock_guard<std::mutex> lock(h.mutex);
  h.stopped = true;
  for (auto& entry : h.owners) {
    dropped.emplace_back();
    dropped.back().swap(entry.second->queue);
    entry.second->bytes = 0;
  }
  h.ready.clear();
}

}  // namespace zolclient
