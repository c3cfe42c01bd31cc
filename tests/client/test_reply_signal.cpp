// The signal a blocking request sleeps on: a notify before the wait, during it
// and from the callback it hands out; a wait that runs out; the callback keeping
// the signal alive after the waiter has let go of it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "client/reply_signal.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

TEST(ReplySignal, NotifiedBeforeTheWaitReturnsAtOnce) {
  ReplySignal s;
  EXPECT_FALSE(s.notified());
  s.notify();
  EXPECT_TRUE(s.notified());
  const auto start = Clock::now();
  EXPECT_TRUE(s.wait_for(milliseconds(5000)));
  EXPECT_TRUE(s.wait_for(milliseconds(0)));
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
}

TEST(ReplySignal, WaitRunsOutAtItsLimit) {
  ReplySignal s;
  for (int limit : {-5, 0}) EXPECT_FALSE(s.wait_for(milliseconds(limit)));
  const auto start = Clock::now();
  EXPECT_FALSE(s.wait_for(milliseconds(60)));
  EXPECT_GE(Clock::now() - start, milliseconds(60));
  // A sleeper that gave up leaves the signal usable.
  s.notify();
  EXPECT_TRUE(s.wait_for(milliseconds(0)));
}

TEST(ReplySignal, NotifyFromAnotherThreadWakesTheSleeper) {
  for (int round = 0; round < 200; ++round) {
    ReplySignal s;
    std::thread t([&] { s.notify(); });
    EXPECT_TRUE(s.wait_for(milliseconds(10000)));
    t.join();
  }
  ReplySignal late;
  const auto start = Clock::now();
  std::thread t([&] {
    std::this_thread::sleep_for(milliseconds(50));
    late.notify();
  });
  EXPECT_TRUE(late.wait_for(milliseconds(10000)));
  EXPECT_LT(Clock::now() - start, milliseconds(5000));
  t.join();
}

TEST(ReplySignal, CallbackKeepsTheSignalAlive) {
  auto s = std::make_shared<ReplySignal>();
  ResultCallback cb = ReplySignal::Callback(s);
  std::weak_ptr<ReplySignal> watch = s;
  Result r;
  cb(nullptr, &r);
  EXPECT_TRUE(s->wait_for(milliseconds(0)));
  s.reset();
  ASSERT_FALSE(watch.expired());
  cb(nullptr, &r);  // a second hand-over (a lost connection after the reply) is harmless
  cb = nullptr;
  EXPECT_TRUE(watch.expired());
}

}  // namespace
