#include "client/handler_thread.h"

#include <cxxabi.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "net/netlog.h"
#include "runtime/services/threadname.h"

namespace zolclient {

namespace {

struct HandlerJob {
  const void* owner;
  std::function<void()> run;
};

struct HandlerQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<HandlerJob> queue;
  const void* running = nullptr;  // owner of the job being run
  std::thread::id thread;
  bool started = false;
  bool stopped = false;   // at exit: nothing more runs
  bool draining = false;  // the exit waits for the running job
};

HandlerQueue& Queue() {
  static HandlerQueue* h = new HandlerQueue;  // never destroyed: the thread is never joined
  return *h;
}

void RunHandlers() {
  SetThisThreadName("handler");
  HandlerQueue& h = Queue();
  std::unique_lock<std::mutex> lock(h.mutex);
  for (;;) {
    h.changed.wait(lock, [&h] { return !h.queue.empty() && !h.stopped; });
    HandlerJob job = std::move(h.queue.front());
    h.queue.pop_front();
    h.running = job.owner;
    lock.unlock();
    try {
      job.run();
    } catch (abi::__forced_unwind&) {
      throw;  // the thread is being ended (an interpreter that finalises ends it so)
    } catch (const std::exception& e) {
      zolnet::Log(spdlog::level::warn, "server request handler failed: {}", e.what());
    } catch (...) {
      zolnet::Log(spdlog::level::warn, "server request handler failed");
    }
    job.run = nullptr;  // what it holds goes before the owner may
    lock.lock();
    h.running = nullptr;
    h.changed.notify_all();
  }
}

}  // namespace

void PostHandler(const void* owner, std::function<void()> job) {
  HandlerQueue& h = Queue();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (!h.started) {
    std::thread t(&RunHandlers);
    h.thread = t.get_id();
    t.detach();
    h.started = true;
  }
  if (h.stopped) return;
  h.queue.push_back(HandlerJob{owner, std::move(job)});
  h.changed.notify_all();
}

void ForgetHandlers(const void* owner) {
  HandlerQueue& h = Queue();
  std::deque<HandlerJob> dropped;  // released after the lock: a job may hold the last of something
  {
    std::unique_lock<std::mutex> lock(h.mutex);
    for (auto it = h.queue.begin(); it != h.queue.end();) {
      if (it->owner == owner) {
        dropped.push_back(std::move(*it));
        it = h.queue.erase(it);
      } else {
        ++it;
      }
    }
    if (std::this_thread::get_id() != h.thread)
      h.changed.wait(lock, [&h, owner] { return h.running != owner; });
  }
}

bool OnHandlerThread() {
  HandlerQueue& h = Queue();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.started && std::this_thread::get_id() == h.thread;
}

void DrainHandlers(std::chrono::milliseconds limit) {
  HandlerQueue& h = Queue();
  std::deque<HandlerJob> dropped;
  std::unique_lock<std::mutex> lock(h.mutex);
  h.stopped = true;
  dropped.swap(h.queue);
  if (std::this_thread::get_id() != h.thread) {
    h.draining = true;
    h.changed.wait_for(lock, limit, [&h] { return h.running == nullptr; });
    h.draining = false;
  }
  lock.unlock();
}

bool DrainingHere() {
  HandlerQueue& h = Queue();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.draining && std::this_thread::get_id() == h.thread;
}

}  // namespace zolclient
