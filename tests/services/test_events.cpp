// Events with manual and automatic reset, the stopwatch and the recursive
// guard.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/base/zolevent.h"
#include "runtime/services/simply_mutex.h"
#include "runtime/services/stopwatch.h"

namespace {

// Two event types, the stopwatch and the recursive guard are driven through their public calls,
// with helper threads where blocking matters. A wait gives 0 once signalled and 258 when its time
// runs out. The automatic event counts its signals: two sets satisfy two timed waits, while one
// untimed wait uses up both.
TEST(Events, AutomaticReset) {
  zol::TSimplyEvent e;
  EXPECT_EQ(e.waitfor(0), 258);
  e.SetEvent();
  e.SetEvent();
  EXPECT_EQ(e.waitfor(0), 0);  // a timed wait takes one signal
  EXPECT_EQ(e.waitfor(0), 0);
  EXPECT_EQ(e.waitfor(0), 258);
  e.SetEvent();
  e.SetEvent();
  EXPECT_EQ(e.WaitImpl(), 0);  // an untimed wait takes them all
  EXPECT_EQ(e.waitfor(10), 258);
  e.SetEvent();
  e.ResetEvent();
  EXPECT_EQ(e.waitfor(0), 258);
}

TEST(Events, ManualResetWakesEveryWaiter) {
  zol::CMyEvent e(true);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (e.WaitImpl(5000L) == 0) ++woken;
    });
  // The pause lets the waiters block first; a late one still passes, because the event stays set.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  e.SetEvent();  // one set lets all four through
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(e.WaitImpl(0L), 0);  // still signalled
  EXPECT_EQ(e.WaitImpl(), 0);
  e.ResetEvent();
  EXPECT_EQ(e.WaitImpl(0L), 258);
}

TEST(Events, NegativeTimeoutWaitsWithoutLimit) {
  zol::TSimplyEvent e;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    e.SetEvent();
  });
  EXPECT_EQ(e.waitfor(-1), 0);
  setter.join();
}

TEST(Stopwatch, Readings) {
  ZOL_Count c;
  EXPECT_EQ(c.getTimeElapse(), 0.0);
  // The pairs are seconds and microseconds, so the difference must borrow: 11.1 - 10.9 = 0.2.
  c.setTimes({10, 900000}, {11, 100000});
  EXPECT_NEAR(c.getTimeElapse(), 0.2, 1e-12);
  ZOL_Count d;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int ms = d.getCountElapse();
  EXPECT_GE(ms, 20);
  EXPECT_LT(ms, 5000);
  // The second reading is taken slightly later, hence the 2 ms tolerance.
  EXPECT_NEAR(d.getTimeElapse(), ms / 1000.0, 0.002);
}

TEST(SimplyGuard, Recursive) {
  ZOLSimplyMutex m;
  {
    ZOLSimplyGuard a(&m.mutex);
    ZOLSimplyGuard b(&m.mutex);  // the holder may lock again
    // Another thread must try, since the holder's own attempt would succeed on a recursive mutex.
    std::thread other([&] { EXPECT_FALSE(m.mutex.try_lock()); });
    other.join();
  }
  EXPECT_TRUE(m.mutex.try_lock());
  m.mutex.unlock();
}

}  // namespace
