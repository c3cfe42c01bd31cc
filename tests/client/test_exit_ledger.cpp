// The process's ledger of answers still being built: the exit waits for them within its bound, and
// counts per transport what its waits left being built, each answer told once; a forked child
// starts with none of its parent's. Each case runs in a child of its own, since the exit's wait is once a process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "client/exit_ledger.h"
#include "support/child.h"

namespace {

using zolclient::AnswerBeingBuilt;
using zolclient::AnswersCutAtExit;
using zolclient::Peer;
using zolclient::WaitAnswersBuiltAtExit;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

TEST(ExitLedger, TheExitWaitsForAnAnswerBuiltWithinItsBoundAndCutsNothing) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "threads in a forked child are beyond the thread sanitizer";
#endif
  zoltest::ChildResult r = zoltest::RunInChild(
      [] {
        AnswerBeingBuilt answer(Peer::kGateway);
        std::thread builder([&answer] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          answer.release();
        });
        const auto t0 = Clock::now();
        WaitAnswersBuiltAtExit(t0 + std::chrono::seconds(10));
        const double waited = Since(t0);
        builder.join();
        if (waited < 0.25) return 1;  // it did not wait for the answer
        if (waited > 5) return 2;     // nor did it see it come
        if (AnswersCutAtExit(Peer::kGateway) != 0 || AnswersCutAtExit(Peer::kTcp) != 0) return 3;
        return 0;
      },
      30);
  EXPECT_TRUE(r.Exited(0)) << "status " << r.status << (r.timedOut ? " (overran)" : "");
}

TEST(ExitLedger, WhatTheBoundLeavesBeingBuiltIsCountedPerTransportOnce) {
  zoltest::ChildResult r = zoltest::RunInChild([] {
    AnswerBeingBuilt a(Peer::kGateway), b(Peer::kGateway), moved(Peer::kTcp), settled(Peer::kTcp);
    AnswerBeingBuilt c(std::move(moved));  // counted once, wherever it is held
    settled.release();
    if (AnswersCutAtExit(Peer::kTcp) != 0) return 1;  // nothing is cut before the exit's wait
    const auto t0 = Clock::now();
    WaitAnswersBuiltAtExit(t0 + std::chrono::milliseconds(300));
    const double waited = Since(t0);
    if (waited < 0.29 || waited > 5) return 2;
    if (AnswersCutAtExit(Peer::kGateway) != 2 || AnswersCutAtExit(Peer::kTcp) != 1) return 3;
    // What settles later changes nothing: the line counts what the bound cut.
    a.release();
    c.release();
    WaitAnswersBuiltAtExit(Clock::now() + std::chrono::seconds(10));
    if (Since(t0) > 5) return 4;  // the exit waits once
    if (AnswersCutAtExit(Peer::kGateway) != 2 || AnswersCutAtExit(Peer::kTcp) != 1) return 5;
    return 0;
  });
  EXPECT_TRUE(r.Exited(0)) << "status " << r.status << (r.timedOut ? " (overran)" : "");
}

// The count is closed by the first line that reads it, after every wait of the exit (not when the
// wait for the answers ends): an answer that came in between is counted, one that comes afterwards
// is refused, and those counted say so when released, so that nothing else tells them; one
// released before the close says it was not counted.
TEST(ExitLedger, TheCountClosesAtTheFirstLineAndEachAnswerIsToldOnce) {
  zoltest::ChildResult r = zoltest::RunInChild([] {
    AnswerBeingBuilt early(Peer::kTcp), settled(Peer::kTcp);
    WaitAnswersBuiltAtExit(Clock::now() + std::chrono::milliseconds(100));
    if (settled.release()) return 1;
    AnswerBeingBuilt late(Peer::kGateway);  // while the exit still waits for its peers
    if (!late.held()) return 2;
    if (AnswersCutAtExit(Peer::kTcp) != 1) return 3;
    AnswerBeingBuilt after(Peer::kTcp);
    if (after.held()) return 4;
    if (AnswersCutAtExit(Peer::kGateway) != 1) return 5;
    if (!early.release() || !late.release()) return 6;
    zolclient::CloseAnswersAtExit();
    if (AnswersCutAtExit(Peer::kTcp) != 1 || AnswersCutAtExit(Peer::kGateway) != 1) return 7;
    return 0;
  });
  EXPECT_TRUE(r.Exited(0)) << "status " << r.status << (r.timedOut ? " (overran)" : "");
}

// A moved answer is counted out once, by whichever holds it last, and for its own transport: its
// source holds nothing. Moved by construction (a TCP one, and a gateway one into a new one, whose
// default is TCP) and by assignment (gateway ones into an empty one and over a TCP one that holds
// its own answer, counted out first); once every one is gone nothing is being built, and the exit's
// wait finds nothing to cut. Counted out twice, or for the other transport, a count wraps and the
// wait cuts an absurd number.
TEST(ExitLedger, AMovedAnswerIsCountedOutOnce) {
  zoltest::ChildResult r = zoltest::RunInChild([] {
    int sourcesHeld = 0;
    {
      AnswerBeingBuilt tcp(Peer::kTcp), gateway(Peer::kGateway), assigned(Peer::kGateway),
          reassigned(Peer::kGateway), over(Peer::kTcp);
      AnswerBeingBuilt constructed(std::move(tcp));
      AnswerBeingBuilt fromGateway(std::move(gateway));
      AnswerBeingBuilt empty;
      empty = std::move(assigned);
      over = std::move(reassigned);
      sourcesHeld = tcp.held() + gateway.held() + assigned.held() + reassigned.held();
      if (!constructed.held() || !fromGateway.held() || !empty.held() || !over.held()) return 1;
    }
    WaitAnswersBuiltAtExit(Clock::now() + std::chrono::milliseconds(500));
    const size_t tcp = AnswersCutAtExit(Peer::kTcp), gateway = AnswersCutAtExit(Peer::kGateway);
    if (tcp == 0 && gateway == 0 && sourcesHeld == 0) return 0;
    fprintf(stderr, "sources still holding: %d; cut at exit: %zu TCP, %zu gateway\n", sourcesHeld, tcp, gateway);
    return 2;
  });
  EXPECT_TRUE(r.Exited(0)) << "status " << r.status << (r.timedOut ? " (overran)" : "");
}

TEST(ExitLedger, AForkedChildStartsWithNoneOfItsParentsAnswers) {
  AnswerBeingBuilt parents(Peer::kTcp);
  zoltest::ChildResult r = zoltest::RunInChild([] {
    const auto t0 = Clock::now();
    WaitAnswersBuiltAtExit(t0 + std::chrono::seconds(10));
    if (Since(t0) > 5) return 1;
    if (AnswersCutAtExit(Peer::kTcp) != 0) return 2;
    return 0;
  });
  EXPECT_TRUE(r.Exited(0)) << "status " << r.status << (r.timedOut ? " (overran)" : "");
}

}  // namespace
