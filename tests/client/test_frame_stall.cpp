// A server cannot stall the client with frames that cost nothing to send:
// reading one large frame (1 MiB) for an unknown request id and then 300,000
// header-only frames costs the client about what the header-only frames cost
// alone, and another client of the same process, on another server and the
// same network thread, keeps answering meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <boost/asio.hpp>

#include "support/child.h"
#include "support/stall_stream.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

struct Outcome {
  bool replied = false;
  double cpu = 0;         // seconds of the network thread from the write to the reply
  double worstProbe = 0;  // slowest round trip of the other client, in ms
  int probes = 0;
};

// One request on a connection to a peer of this thread, answered with the
// stall stream; the other client sends requests to its own server meanwhile.
Outcome Measure(zoltest::StallLarge large) {
  Outcome run;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread ioThread([&] { io.run(); });  // the one network thread of both clients
  const clockid_t ioClock = zoltest::StallCpuClock(io);
  VqClientHandler handler;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  zoltest::AnsweringPeer other;
  auto a = zoltest::StallConnect(io, handler, acceptor.local_endpoint().port());
  auto b = zoltest::StallConnect(io, handler, other.port());
  tcp::socket peer(io);
  if (a && b) {
    acceptor.accept(peer);
    int vid = 0;
    ResultFuture reply = a->send_zip(P_ADMIN, "x\0", 2, nullptr, &vid, ResultCallback());
    tagPROTOCOLHEADER req = zoltest::StallReadFrame(peer);
    const std::string stream = zoltest::StallStream(req.vid, large, 300000);
    std::atomic<bool> stop{false};
    std::thread prober([&] {
      while (!stop) {
        const auto t0 = std::chrono::steady_clock::now();
        ResultFuture f = b->send_zip(P_ADMIN, "y\0", 2, nullptr, nullptr, ResultCallback());
        if (f.wait_for(boost::chrono::seconds(5)) != boost::future_status::ready) {
          run.worstProbe = 5000;
          return;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        run.worstProbe = std::max(run.worstProbe, ms);
        ++run.probes;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double cpu0 = zoltest::StallCpuSeconds(ioClock);
    boost::system::error_code ec;
    asio::write(peer, asio::buffer(stream), ec);
    run.replied = !ec && reply.wait_for(boost::chrono::seconds(20)) == boost::future_status::ready &&
                  reply.get().data.str() == std::string("ok\0", 3);
    run.cpu = zoltest::StallCpuSeconds(ioClock) - cpu0;
    // The other client is probed for a little longer than the stream took.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop = true;
    prober.join();
  }
  if (a) a->close();
  if (b) b->close();
  boost::system::error_code ignored;
  peer.close(ignored);
  work.reset();
  io.stop();
  ioThread.join();
  return run;
}

TEST(FrameStall, LargeFrameThenHeaderOnlyFramesCostAboutWhatTheyCostAlone) {
  // A reader that did quadratic work would hold its network thread for minutes: the child's wall
  // limit ends it. No thread of this process may be starting at the fork (a watchdog's would be).
  zoltest::ChildResult child = zoltest::RunInChild(
      [] {
        zoltest::StallLargeFrame(zoltest::StallLarge::kPlain);  // built before anything is measured
        Measure(zoltest::StallLarge::kNone);                    // warms the allocator and the socket paths
        // The least CPU of three rounds each: the bound is about the reader, not the machine's noise.
        Outcome plain, large;
        plain.cpu = large.cpu = 1e9;
        int failed = 0;
        for (int round = 0; round < 3 && !failed; ++round) {
          for (auto kind : {zoltest::StallLarge::kNone, zoltest::StallLarge::kPlain}) {
            Outcome o = Measure(kind);
            Outcome& best = kind == zoltest::StallLarge::kNone ? plain : large;
            best.cpu = std::min(best.cpu, o.cpu);
            best.worstProbe = std::max(best.worstProbe, o.worstProbe);
            best.probes += o.probes;
            if (!o.replied) failed |= 1;
          }
        }
        fprintf(stderr,
                "header-only alone: %.3f s CPU, worst probe %.1f ms (%d); after a large frame: %.3f s, %.1f ms (%d)\n",
                plain.cpu, plain.worstProbe, plain.probes, large.cpu, large.worstProbe, large.probes);
        if (large.cpu > 2 * plain.cpu) failed |= 2;
        if (plain.probes == 0 || large.probes == 0 || large.worstProbe > 100 || plain.worstProbe > 100) failed |= 4;
        return failed;
      },
      60);
  EXPECT_FALSE(child.timedOut) << "the client did not read the stream within the limit";
  EXPECT_TRUE(child.Exited(0)) << "failed checks (1 reply, 2 CPU, 4 other client): "
                               << (WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1);
}

}  // namespace
