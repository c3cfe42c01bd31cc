// The network service: its threads are named "io", a shutdown joins them
// (idle or busy), a shutdown on one of them returns without joining, and a
// second shutdown does nothing; a thread still posting while the process exits
// finds the service stopped, not destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/post.hpp>

#include "client/io_service.h"
#include "support/child.h"
#include "support/loopback_server.h"
#include "support/thread_names.h"

namespace {

// The "io" threads once n of them are seen: each names itself once it runs (within 10 s on a busy
// machine), and is given a moment more in which one too many would name itself too.
int Named(int n) {
  for (int i = 0; i < 2000 && zoltest::ThreadsNamed("io") < n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return zoltest::ThreadsNamed("io");
}

TEST(IOService, ShutdownJoinsIdleThreads) {
  zoltest::Watchdog watchdog(30);
  IOService service;
  service.add_thread();
  service.add_thread();
  EXPECT_EQ(Named(2), 2);
  service.shutdown();
  EXPECT_EQ(zoltest::ThreadsNamed("io"), 0);  // joined, not still on their way out
  service.shutdown();
  EXPECT_TRUE(service.ios.stopped());
}

TEST(IOService, ShutdownWaitsForARunningHandler) {
  zoltest::Watchdog watchdog(30);
  IOService service;
  service.add_thread();
  std::atomic<bool> started{false}, done{false};
  boost::asio::post(service.ios, [&] {
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    done = true;
  });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  service.shutdown();
  EXPECT_TRUE(done);
}

TEST(IOService, ShutdownOnAnIoThreadDoesNotJoinItself) {
  zoltest::Watchdog watchdog(30);
  IOService service;
  service.add_thread();
  std::atomic<bool> returned{false};
  boost::asio::post(service.ios, [&] {
    EXPECT_TRUE(service.on_io_thread());
    service.shutdown();
    returned = true;
  });
  for (int i = 0; i < 500 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(returned);
  EXPECT_TRUE(service.ios.stopped());
  EXPECT_FALSE(service.on_io_thread());
  service.shutdown();  // from outside: now the thread is joined
  EXPECT_EQ(zoltest::ThreadsNamed("io"), 0);
}

// A thread the process never joins still posts to the process's service while
// the process exits: the exit stops the service but must not destroy it under
// that thread. In a child forked before the process's service started here.
TEST(IOService, ThreadPostingDuringExit) {
  const zoltest::ChildResult r = zoltest::RunInChild([]() -> int {
    init_ios();
    static std::atomic<int> posted{0};
    std::thread([] {
      boost::asio::io_context::strand strand(IOS().ios);
      for (;;) {
        boost::asio::post(strand, [] {});
        ++posted;
      }
    }).detach();
    while (posted.load() < 1000) std::this_thread::yield();
    std::exit(0);  // the static objects go with the thread still posting
  });
  EXPECT_TRUE(r.Exited(0)) << "status " << r.status << (r.timedOut ? ", timed out" : "");
}

TEST(IOService, ProcessServiceStartsOnceAndStopsOnce) {
  zoltest::Watchdog watchdog(30);
  start_network_threads(0);
  start_network_threads(-3);
  EXPECT_EQ(zoltest::ThreadsNamed("io"), 0);
  init_ios();
  init_ios();
  EXPECT_EQ(Named(1), 1);
  start_network_threads(2);
  EXPECT_EQ(Named(3), 3);
  shutdown_ios(false);
  EXPECT_EQ(zoltest::ThreadsNamed("io"), 0);
  shutdown_ios(true);
  // After the stop, new threads return at once: gone well within 10 s on a busy machine, while
  // one that ran on would stay. The thread is counted from the call's return, named or not yet
  // (and may be gone already).
  const int before = zoltest::ThreadCount();
  start_network_threads(1);
  for (int i = 0; i < 2000 && zoltest::ThreadCount() > before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(zoltest::ThreadCount(), before);
  EXPECT_EQ(zoltest::ThreadsNamed("io"), 0);
}

}  // namespace
