// A child made by fork() while the parent's "io" thread and a handler worker are idle: there a
// service and a handler pool of its own serve the child's work at once, a client made before the
// fork is forked off (and one made in the child is not), and the parent's go on. A child forked by
// a handler job ends with the job, its thread not going back to the parent's pool.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <boost/asio/post.hpp>

#include "client/client.h"
#include "client/fork_child.h"
#include "client/handler_thread.h"
#include "client/io_service.h"
#include "support/child.h"
#include "support/loopback_server.h"

namespace {

bool Within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A post to the process's service runs on one of its threads.
bool ServiceRuns() {
  std::atomic<bool> ran{false};
  boost::asio::post(IOS().ios, [&ran] { ran = true; });
  return Within(std::chrono::seconds(5), [&ran] { return ran.load(); });
}

// A job posted to the handler pool runs.
bool PoolRuns(const void* owner) {
  std::atomic<bool> ran{false};
  if (!zolclient::PostHandler(owner, 0, [&ran] { ran = true; })) return false;
  return Within(std::chrono::seconds(5), [&ran] { return ran.load(); });
}

TEST(ForkChild, ServiceAndHandlerPoolOfItsOwn) {
#ifdef __SANITIZE_THREAD__
  // The thread sanitizer cannot follow a threaded process into its child (its own thread table
  // breaks there, whatever the program does).
  GTEST_SKIP() << "threads in a forked child are beyond the thread sanitizer";
#endif
  zoltest::Watchdog watchdog(60);
  const char owner = 0;
  Client before("u", "p", "127.0.0.1", 1);  // starts the parent's first "io" thread
  ASSERT_TRUE(ServiceRuns());
  ASSERT_TRUE(PoolRuns(&owner));  // leaves an idle worker in the parent's pool
  IOService* parents = &IOS();
  const uint64_t generation = zolclient::ForkGeneration();
  EXPECT_FALSE(before.forked_off());

  zoltest::ChildResult r = zoltest::RunInChild(
      [&] {
        if (zolclient::ForkGeneration() != generation + 1) return 1;
        if (&IOS() == parents) return 2;
        if (!before.forked_off()) return 3;
        Client fresh("u", "p", "127.0.0.1", 1);  // starts the child's first "io" thread
        if (fresh.forked_off()) return 4;
        if (!ServiceRuns()) return 5;
        if (!PoolRuns(&owner)) return 6;
        // A refusal that names the fork, at once.
        if (before.CheckLogined(1) != 0 || before.last_error().first != -1) return 7;
        return 0;
      },
      30);
  EXPECT_TRUE(r.Exited(0)) << "status " << r.status << (r.timedOut ? " (overran)" : "");

  EXPECT_EQ(&IOS(), parents);
  EXPECT_FALSE(before.forked_off());
  EXPECT_TRUE(ServiceRuns());
  EXPECT_TRUE(PoolRuns(&owner));
}

TEST(ForkChild, AJobThatForksEndsTheChildWithIt) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "threads in a forked child are beyond the thread sanitizer";
#endif
  zoltest::Watchdog watchdog(60);
  // The child leaves as its thread ends, by a destructor of a thread key set in the child: it runs
  // before the address sanitizer's own end of the thread, which drains the thread's cache into
  // its allocator under locks a thread of the parent may have held at the fork (that sanitizer
  // does not take them across a fork). It leaves before the leak checker looks, too: the
  // parent's tables are left behind in a child on purpose. Made here: the child makes nothing.
  static pthread_key_t ends_child;
  static const bool made = pthread_key_create(&ends_child, [](void*) { _exit(0); }) == 0;
  ASSERT_TRUE(made);
  const char owner = 0;
  std::atomic<pid_t> child{0};
  ASSERT_TRUE(zolclient::PostHandler(&owner, 0, [&child] {
    const pid_t pid = fork();
    if (pid != 0) {
      child = pid;
      return;
    }
    // The child returns from the job here, on the worker that is its only thread; once that
    // thread ends, so does the child.
    pthread_setspecific(ends_child, &ends_child);
  }));
  ASSERT_TRUE(Within(std::chrono::seconds(10), [&child] { return child.load() != 0; }));
  zoltest::ChildResult r = zoltest::WaitChild(child.load(), 20);
  // It used to wait in the parent's pool for a job for ever.
  EXPECT_TRUE(r.Exited(0)) << "status " << r.status << (r.timedOut ? " (overran)" : "");
  EXPECT_LT(r.seconds, 10);
  EXPECT_TRUE(PoolRuns(&owner));
}

}  // namespace
