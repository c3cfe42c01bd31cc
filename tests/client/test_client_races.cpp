// Every way a request can end, raced from several threads at once: a reply,
// a cancel, a failed push and the end of the session (gateway context) or of
// the connection (TCP, against the loopback server). Whichever comes first
// completes the request; each promise is set and each callback runs exactly
// once, and nothing waits for ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "client/client.h"
#include "client/client_connection.h"
#include "client/http_gateway.h"
#include "client/io_service.h"
#include "support/loopback_server.h"

namespace {

using namespace std::chrono_literals;

// Callback runs per request id, and what the first run saw.
struct Tally {
  explicit Tally(size_t n) : runs(n), status(n, -1), error(n, -1) {}
  std::vector<std::atomic<int>> runs;
  std::vector<int> status, error;
  ResultCallback For(size_t i) {
    return [this, i](VqClientConnection*, Result* r) {
      if (runs[i].fetch_add(1) == 0) {
        status[i] = r->status;
        error[i] = r->error;
      }
    };
  }
};

// How requests ended, over all rounds: each way must have won some races.
struct Outcomes {
  int replied = 0, ignored = 0, lost = 0;
  void Add(const Result& r) {
    if (r.status == kResultIgnored)
      ++ignored;
    else if (r.error == kResultConnectionLost)
      ++lost;
    else
      ++replied;
  }
};

void JoinAll(std::vector<std::thread>& threads) {
  for (auto& t : threads) t.join();
}

TEST(RequestRaces, GatewayContextCompletesEachRequestOnce) {
  zoltest::Watchdog watchdog(60);
  VqClientConfig config;
  constexpr size_t kRequests = 3000;
  Outcomes seen;
  for (int round = 0; round < 3; ++round) {
    HttpContext context(nullptr, "http://127.0.0.1:1/gw", "", config);
    Tally tally(kRequests);
    std::vector<ResultFuture> futures;
    for (size_t i = 0; i < kRequests; ++i) futures.push_back(context.Register(int(i + 1), tally.For(i)));

    Result reply;
    reply.data = "reply";
    // Requests go in steps of kStep; the racers meet at the start of each step, so that the
    // three of them contend for every request: the pull thread delivering replies, a cancelling
    // caller, a caller whose push failed, each in its own order. The session ends part way.
    constexpr size_t kStep = 100, kSteps = kRequests / kStep;
    const size_t endAt = kSteps / 2 + size_t(round) * 4;
    std::atomic<size_t> arrived{0};
    std::vector<std::thread> threads;
    auto meet = [&](size_t step, size_t racers) {
      arrived.fetch_add(1);
      while (arrived.load() < (step + 1) * racers) std::this_thread::yield();
    };
    constexpr size_t kRacers = 4;
    auto racer = [&](int kind, unsigned seed) {
      std::mt19937 rng(seed);
      for (size_t step = 0; step < kSteps; ++step) {
        std::vector<size_t> order(kStep);
        for (size_t i = 0; i < kStep; ++i) order[i] = step * kStep + i;
        std::shuffle(order.begin(), order.end(), rng);
        meet(step, kRacers);
        for (size_t i : order) {
          const int vid = int(i + 1);
          if (kind == 0) {
            Result r = reply;
            r.vid = vid;
            context.Complete(r);
          } else if (kind == 1) {
            context.Ignore(vid);
          } else {
            Result lost;
            lost.vid = vid;
            lost.error = kResultConnectionLost;
            context.Complete(lost);
          }
        }
      }
    };
    for (int kind = 0; kind < 3; ++kind) threads.emplace_back(racer, kind, unsigned(round * 3 + kind));
    threads.emplace_back([&] {
      for (size_t step = 0; step < kSteps; ++step) {
        meet(step, kRacers);
        if (step == endAt) context.wakeup_all_wait_vid();
      }
    });
    JoinAll(threads);

    for (size_t i = 0; i < kRequests; ++i) {
      ASSERT_EQ(tally.runs[i].load(), 1) << "request " << i + 1;
      ASSERT_EQ(futures[i].wait_for(boost::chrono::seconds(0)), boost::future_status::ready);
      const Result r = futures[i].get();
      EXPECT_EQ(r.status, tally.status[i]);
      EXPECT_EQ(r.error, tally.error[i]);
      seen.Add(r);
      if (r.status == kResultNormal && r.error == 0) {
        EXPECT_EQ(r.data, "reply");
      }
    }
    // Once the session has ended, a new request fails at once.
    Tally late(1);
    ResultFuture f = context.Register(int(kRequests + 1), late.For(0));
    ASSERT_EQ(f.wait_for(boost::chrono::seconds(0)), boost::future_status::ready);
    EXPECT_EQ(f.get().error, kResultConnectionLost);
    EXPECT_EQ(late.runs[0].load(), 1);
  }
  EXPECT_GT(seen.replied, 0);
  EXPECT_GT(seen.ignored, 0);
  EXPECT_GT(seen.lost, 0);
}

TEST(RequestRaces, ConnectionCompletesEachRequestOnce) {
  zoltest::Watchdog watchdog(60);
  init_ios();
  zoltest::LoopbackServer server;
  // Replies come at once: cancels race them on the wire and in the maps.
  VqClientConfig config;
  config.host = "127.0.0.1";
  config.port = server.port();
  Outcomes seen;
  for (int round = 0; round < 3; ++round) {
    auto conn = boost::make_shared<VqClientConnection>(IOS().ios, ClientHandler(), config);
    ResultFuture connected = conn->connect_use_future(conn, boost::make_shared<ResultPromise>());
    ASSERT_EQ(connected.wait_for(boost::chrono::seconds(5)), boost::future_status::ready);
    ASSERT_EQ(connected.get().error, 0);

    constexpr size_t kThreads = 4, kEach = 300;
    Tally tally(kThreads * kEach);
    std::vector<std::vector<ResultFuture>> futures(kThreads);
    std::atomic<size_t> sent{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        std::mt19937 rng(unsigned(round * 10 + t));
        for (size_t j = 0; j < kEach; ++j) {
          const size_t i = t * kEach + j;
          int vid = 0;
          futures[t].push_back(conn->send(772, "x", 2, nullptr, &vid, tally.For(i)));
          sent.fetch_add(1);
          if (rng() % 2) conn->cancel(vid);
          // Paced, so that replies come back while others are sent and cancelled.
          if (j % 20 == 19) std::this_thread::sleep_for(1ms);
        }
      });
    // The connection goes while requests are being sent, answered and cancelled.
    threads.emplace_back([&] {
      while (sent.load() < kThreads * kEach / (round + 2)) std::this_thread::yield();
      conn->close();
    });
    JoinAll(threads);

    for (auto& each : futures)
      for (auto& f : each) ASSERT_EQ(f.wait_for(boost::chrono::seconds(5)), boost::future_status::ready);
    // A callback runs right after its promise is set, under the same lock: taking it once
    // more waits for the last one.
    EXPECT_EQ(conn->waiting(), 0u);
    for (size_t t = 0; t < kThreads; ++t)
      for (size_t j = 0; j < kEach; ++j) {
        const size_t i = t * kEach + j;
        const Result r = futures[t][j].get();
        ASSERT_EQ(tally.runs[i].load(), 1) << "request " << i;
        EXPECT_EQ(r.status, tally.status[i]);
        EXPECT_EQ(r.error, tally.error[i]);
        seen.Add(r);
        if (r.status == kResultNormal && r.error == 0) {
          EXPECT_EQ(r.data, std::string("ok: x") + '\0');
        }
      }
  }
  EXPECT_GT(seen.replied, 0);
  EXPECT_GT(seen.ignored, 0);
  EXPECT_GT(seen.lost, 0);
}

}  // namespace
