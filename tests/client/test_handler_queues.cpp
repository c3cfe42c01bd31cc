// The handler queues of server requests: each owner's jobs run one at a time in arrival order,
// a job that blocks holds up no other owner, the bytes waiting for one owner are bounded, and
// forgetting an owner never waits for its running job; once stopped (at exit) no job is taken.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "client/handler_thread.h"
#include "support/child.h"
#include "support/loopback_server.h"

using namespace std::chrono_literals;
using zolclient::BackFromHost;
using zolclient::EnterStep;
using zolclient::ForgetHandlers;
using zolclient::HandlerRunning;
using zolclient::kHandlerQueueBytes;
using zolclient::OutToHost;
using zolclient::ParkForGood;
using zolclient::ParkHandlersAtExit;
using zolclient::PostHandler;
using zolclient::StopHandlers;

namespace {

// A gate a job waits at until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  bool entered = false;
  void Wait() {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, 10s, [this] { return entered; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
};

TEST(HandlerQueues, OneOwnerInOrderAnotherNeverDelayed) {
  zoltest::Watchdog dog(60);
  int a = 0, b = 0;  // two owners
  Gate gate;
  std::mutex m;
  std::vector<int> order;
  ASSERT_TRUE(PostHandler(&a, 1, [&] { gate.Wait(); }));
  ASSERT_TRUE(gate.WaitEntered());
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(PostHandler(&a, 1, [&, i] {
      std::lock_guard<std::mutex> lock(m);
      order.push_back(i);
    }));
  // The other owner's job runs while the first owner's blocks.
  std::promise<void> ran;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(PostHandler(&b, 1, [&] { ran.set_value(); }));
  ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(order.empty());
  }
  EXPECT_TRUE(HandlerRunning(&a));
  gate.Open();
  for (int i = 0; i < 1000 && HandlerRunning(&a); ++i) std::this_thread::sleep_for(10ms);
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard<std::mutex> lock(m);
      if (order.size() == 5) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(HandlerQueues, WaitingBytesAreBoundedAtTheEdge) {
  zoltest::Watchdog dog(60);
  int owner = 0;
  Gate gate;
  std::atomic<int> ran{0};
  // Nothing waits: a job of any size is taken (the running one holds what it holds).
  ASSERT_TRUE(PostHandler(&owner, kHandlerQueueBytes + 1, [&] { gate.Wait(); }));
  ASSERT_TRUE(gate.WaitEntered());
  ASSERT_TRUE(PostHandler(&owner, kHandlerQueueBytes + 1, [&] { ++ran; }));  // the queue was empty
  EXPECT_FALSE(PostHandler(&owner, 1, [&] { ++ran; }));
  ForgetHandlers(&owner);  // drops the waiting one
  ASSERT_TRUE(PostHandler(&owner, kHandlerQueueBytes - 10, [&] { ++ran; }));
  ASSERT_TRUE(PostHandler(&owner, 10, [&] { ++ran; }));  // exactly the bound
  EXPECT_FALSE(PostHandler(&owner, 1, [&] { ++ran; }));  // one byte past it
  EXPECT_FALSE(PostHandler(&owner, 0 - size_t(1), [&] { ++ran; }));
  gate.Open();
  for (int i = 0; i < 1000 && (ran < 2 || HandlerRunning(&owner)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ran.load(), 2);
}

// A job that has started holds its bytes outside the queue: 40 MiB running and 40 MiB waiting
// leave room for 24 MiB more, to the byte.
TEST(HandlerQueues, ARunningJobsBytesLeaveTheQueue) {
  zoltest::Watchdog dog(60);
  int owner = 0;
  Gate gate;
  std::atomic<int> ran{0};
  const size_t big = size_t(40) << 20;
  static_assert(size_t(40) << 20 < kHandlerQueueBytes, "40 MiB waiting leaves room");
  ASSERT_TRUE(PostHandler(&owner, big, [&] { gate.Wait(); }));
  ASSERT_TRUE(gate.WaitEntered());
  ASSERT_TRUE(PostHandler(&owner, big, [&] { ++ran; }));
  EXPECT_TRUE(PostHandler(&owner, 1, [&] { ++ran; }));
  EXPECT_TRUE(PostHandler(&owner, kHandlerQueueBytes - big - 1, [&] { ++ran; }));  // exactly the bound
  EXPECT_FALSE(PostHandler(&owner, 1, [&] { ++ran; }));
  gate.Open();
  for (int i = 0; i < 1000 && (ran < 3 || HandlerRunning(&owner)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ran.load(), 3);
  // Once the queue is empty again, it takes its whole bound behind a running job.
  Gate second;
  ASSERT_TRUE(PostHandler(&owner, big, [&] { second.Wait(); }));
  ASSERT_TRUE(second.WaitEntered());
  EXPECT_TRUE(PostHandler(&owner, kHandlerQueueBytes - 1, [&] { ++ran; }));
  EXPECT_TRUE(PostHandler(&owner, 1, [&] { ++ran; }));
  EXPECT_FALSE(PostHandler(&owner, 1, [&] { ++ran; }));
  second.Open();
  for (int i = 0; i < 1000 && (ran < 5 || HandlerRunning(&owner)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ran.load(), 5);
}

TEST(HandlerQueues, ForgettingNeverWaitsForTheRunningJob) {
  zoltest::Watchdog dog(60);
  int owner = 0;
  Gate gate;
  std::atomic<bool> queuedRan{false};
  ASSERT_TRUE(PostHandler(&owner, 1, [&] { gate.Wait(); }));
  ASSERT_TRUE(gate.WaitEntered());
  ASSERT_TRUE(PostHandler(&owner, 1, [&] { queuedRan = true; }));
  std::promise<std::thread::id> then;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(ForgetHandlers(&owner, [&] { then.set_value(std::this_thread::get_id()); }));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  auto done = then.get_future();
  EXPECT_EQ(done.wait_for(200ms), std::future_status::timeout);  // not before the job ends
  gate.Open();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_NE(done.get(), std::this_thread::get_id());  // on the job's thread
  EXPECT_FALSE(queuedRan.load());
  // An owner with nothing running: nothing to hand over.
  int idle = 0;
  EXPECT_FALSE(ForgetHandlers(&idle, [] { FAIL() << "nothing runs"; }));
}

// The stop is for good and process-wide: it runs in a child. A job posted after it would run
// during the exit, when what it uses may already be gone.
TEST(HandlerQueues, AJobPostedAfterTheStopIsRefusedAndNeverRuns) {
  zoltest::Watchdog dog(60);
  const zoltest::ChildResult r = zoltest::RunInChild([] {
    int owner = 0;
    std::atomic<bool> ran{false};
    StopHandlers();
    const bool taken = PostHandler(&owner, 1, [&] { ran = true; });
    std::this_thread::sleep_for(300ms);
    return (taken ? 1 : 0) | (ran.load() ? 2 : 0);
  });
  // 1: taken; 2: ran.
  EXPECT_TRUE(r.Exited(0)) << "status " << r.status << (r.timedOut ? ", timed out" : "");
}

// The C exit's park is for good and process-wide: it runs in a child. A job whose host code
// returned before the park but whose next step into the module comes after the park's deadline
// (its answer's conversion outlasted the wait) must not take that step: by then the C runtime
// may have destroyed what the step touches. Its timing decides nothing: the step is refused.
TEST(HandlerQueues, AJobsStepAfterTheExitsParkIsRefusedWhateverItsTiming) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "threads in a forked child are beyond the thread sanitizer";
#endif
  zoltest::Watchdog dog(60);
  const zoltest::ChildResult r = zoltest::RunInChild([] {
    int owner = 0;
    Gate converted;  // the answer's conversion, held until the park has returned
    std::atomic<int> step{-1};
    std::atomic<bool> back{false};
    if (!PostHandler(&owner, 1, [&] {
          OutToHost();
          back = BackFromHost();  // the host returned before the park
          converted.Wait();
          step = EnterStep() ? 1 : 0;
          if (step == 0) ParkForGood();
        }))
      return 10;
    if (!converted.WaitEntered()) return 11;
    if (!back) return 12;
    const auto start = std::chrono::steady_clock::now();
    ParkHandlersAtExit(start + 300ms);  // waits out its deadline: the job is still converting
    if (std::chrono::steady_clock::now() - start > 5s) return 13;
    converted.Open();
    for (int i = 0; i < 500 && step < 0; ++i) std::this_thread::sleep_for(10ms);
    return step == 0 ? 0 : step == 1 ? 1 : 2;
  });
  // 1: the step was taken after the park; 2: the job never came to its step.
  EXPECT_TRUE(r.Exited(0)) << "status " << r.status << (r.timedOut ? ", timed out" : "");
}

}  // namespace
