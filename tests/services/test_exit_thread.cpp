// The exit thread in children: a scheduled exit ends the child with 255 after
// its delay, 0 ends only the thread, the exit list during the delay neither
// hangs nor crashes, and without start-up nothing ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "runtime/base/exitlist.h"
#include "runtime/services/exit_thread.h"
#include "runtime/services/startup.h"
#include "support/child.h"
#include "support/value_fixture.h"

namespace {

using zoltest::RunInChild;
using zoltest::TempDataDir;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Seconds since began. A delay's lower bound is timed from before the fork: the child's own
// figure starts once the parent is back from fork(), which on a busy machine may be after the
// child has run a while.
double SecondsSince(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

TEST(ExitThread, ScheduledExitEndsTheProcessAfterTheDelay) {
  TempDataDir dir;
  const auto began = std::chrono::steady_clock::now();
  auto r = RunInChild([] {
    ZOL_InitPubkrnl();
    CalloutExitProcess(200);
    Sleep(5000);
    return 0;
  });
  EXPECT_TRUE(r.Exited(255)) << r.status;
  EXPECT_GE(SecondsSince(began), 0.2);
  EXPECT_LT(r.seconds, 4.0);
  EXPECT_NE(dir.DayLog().find("Callout Exit scheduled\r\n"), std::string::npos);
}

TEST(ExitThread, ZeroEndsOnlyTheThread) {
  TempDataDir dir;
  auto r = RunInChild([] {
    ZOL_InitPubkrnl();
    CalloutExitProcess(0);
    Sleep(300);
    ZOL_SetExiting();  // joins the ended thread
    ZOL_SetExiting();
    return 7;
  });
  EXPECT_TRUE(r.Exited(7)) << r.status;
}

TEST(ExitThread, ExitListJoinsAWaitingThread) {
  TempDataDir dir;
  auto r = RunInChild([] {
    ZOL_InitPubkrnl();
    ZOL_SetExiting();
    CalloutExitProcess(50);  // nobody left to act on it
    Sleep(300);
    return 8;
  });
  EXPECT_TRUE(r.Exited(8)) << r.status;
}

TEST(ExitThread, ExitListDuringTheDelayNeverHangs) {
  TempDataDir dir;
  const auto began = std::chrono::steady_clock::now();
  auto r = RunInChild([] {
    ZOL_InitPubkrnl();
    CalloutExitProcess(300);
    Sleep(50);
    auto start = std::chrono::steady_clock::now();
    ZOL_SetExiting();
    ZOL_SetExiting();
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(200)) return 5;
    Sleep(5000);
    return 0;
  });
  EXPECT_TRUE(r.Exited(255)) << r.status;
  EXPECT_GE(SecondsSince(began), 0.3);
}

// The host's own exit meets the sleeping thread: whichever ends the process,
// it ends cleanly (no crash in static destructors, no hang).
TEST(ExitThread, ProcessExitDuringTheDelay) {
  TempDataDir dir;
  auto r = RunInChild([] {
    ZOL_InitPubkrnl();
    CalloutExitProcess(1000);
    Sleep(20);
    exit(9);  // static destructors run while the thread sleeps
    return 0;
  });
  EXPECT_TRUE(r.Exited(9) || r.Exited(255)) << r.status;
  EXPECT_LT(r.seconds, 5.0);
}

TEST(ExitThread, WithoutStartUpOnlyLogs) {
  TempDataDir dir;
  auto r = RunInChild([] {
    auto start = std::chrono::steady_clock::now();
    CalloutExitProcess(100);
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1000)) return 5;
    Sleep(400);
    return 6;
  });
  EXPECT_TRUE(r.Exited(6)) << r.status;
  EXPECT_NE(dir.DayLog().find("Callout Exit scheduled\r\n"), std::string::npos);
}

}  // namespace
