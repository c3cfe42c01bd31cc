// Several caller threads on one connection run by several "io" threads:
// replies, cancels, ignores and closes race, and still every request
// completes exactly once (future and callback) and nothing waits for ever.
// The ThreadSanitizer build runs these to find unguarded state (docs/developing.md).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "client/client.h"
#include "client/client_connection.h"
#include "client/io_service.h"
#include "support/loopback_server.h"

namespace {

constexpr int kCallers = 4;
constexpr int kPerCaller = 40;

// Callback calls per request id; a second call for one id is the fault.
class Calls {
 public:
  ResultCallback Counter() {
    return [this](VqClientConnection*, Result* r) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_[r->vid];
      called_.notify_all();
    };
  }
  // The future is ready just before the callback runs: waits a little for it.
  int Of(int vid) {
    std::unique_lock<std::mutex> lock(mutex_);
    called_.wait_for(lock, std::chrono::seconds(5), [&] { return count_.count(vid) != 0; });
    auto it = count_.find(vid);
    return it == count_.end() ? 0 : it->second;
  }

 private:
  std::mutex mutex_;
  std::condition_variable called_;
  std::map<int, int> count_;
};

struct Sent {
  int vid = 0;
  std::string code;
  ResultFuture future;
};

class ClientThreadsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_ios();
    start_network_threads(3);
  }

  void SetUp() override { server.MustControl(R"({"cmd": "reset"})"); }

  boost::shared_ptr<VqClientConnection> Connect() {
    VqClientConfig cfg;
    cfg.host = "127.0.0.1";
    cfg.port = server.port();
    cfg.user = "u";
    auto conn = boost::make_shared<VqClientConnection>(IOS().ios, ClientHandler(), cfg);
    ResultFuture f = conn->connect_use_future(conn, boost::make_shared<ResultPromise>());
    EXPECT_EQ(f.wait_for(boost::chrono::seconds(10)), boost::future_status::ready);
    EXPECT_EQ(f.get().error, 0);
    return conn;
  }

  // Runs body(caller index) on kCallers threads at once.
  template <typename F>
  static void OnCallers(F body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kCallers; ++t) threads.emplace_back([&body, t] { body(t); });
    for (auto& th : threads) th.join();
  }

  static bool Ready(ResultFuture& f) { return f.wait_for(boost::chrono::seconds(20)) == boost::future_status::ready; }

  // Each request ended with its own reply or as given up (status 2), and its
  // callback ran once.
  static void ExpectAnsweredOrGivenUpOnce(std::vector<std::vector<Sent>>& sent, Calls& calls) {
    for (auto& mine : sent) {
      for (Sent& s : mine) {
        ASSERT_TRUE(Ready(s.future)) << s.vid;
        const Result r = s.future.get();
        EXPECT_EQ(r.vid, s.vid);
        EXPECT_EQ(r.error, 0) << s.vid;
        if (r.status == 0) {
          EXPECT_EQ(r.data, "ok: " + s.code + '\0');
        }
        else
          EXPECT_EQ(r.status, 2) << s.vid;
        EXPECT_EQ(calls.Of(s.vid), 1) << s.vid;
      }
    }
  }

  zoltest::Watchdog watchdog_{120};
  static zoltest::LoopbackServer server;
};

zoltest::LoopbackServer ClientThreadsTest::server{zoltest::LoopbackServer::Deferred{}};

// Every other request is cancelled or ignored by its caller while the reply
// may be on its way: each ends answered or given up, never both, never twice.
TEST_F(ClientThreadsTest, RepliesRaceCancelsAndIgnores) {
  auto conn = Connect();
  Calls calls;
  std::vector<std::vector<Sent>> sent(kCallers);
  OnCallers([&](int t) {
    for (int i = 0; i < kPerCaller; ++i) {
      Sent s;
      s.code = "return " + std::to_string(t * 1000 + i) + ";";
      const bool zip = i % 3 == 0;
      s.future = zip ? conn->send_zip(772, s.code.c_str(), s.code.size() + 1, nullptr, &s.vid, calls.Counter())
                     : conn->send(772, s.code.c_str(), s.code.size() + 1, nullptr, &s.vid, calls.Counter());
      if (i % 4 == 1) conn->cancel(s.vid);
      if (i % 4 == 3) conn->ignore(s.vid);
      sent[t].push_back(std::move(s));
    }
  });
  ExpectAnsweredOrGivenUpOnce(sent, calls);
  EXPECT_EQ(conn->waiting(), 0u);
  conn->close();
}

// A close from another thread while the callers still send: what was sent
// before or after it fails as lost, exactly once.
TEST_F(ClientThreadsTest, CloseRacesSends) {
  server.MustControl(R"({"cmd": "script", "script": {"replies": {"513": {"mode": "none"}}}})");
  auto conn = Connect();
  Calls calls;
  std::atomic<int> started{0};
  std::vector<std::vector<Sent>> sent(kCallers);
  std::thread closer([&] {
    while (started.load() < kCallers * kPerCaller / 2) std::this_thread::yield();
    conn->close();
  });
  OnCallers([&](int t) {
    for (int i = 0; i < kPerCaller; ++i) {
      Sent s;
      s.future = conn->send(513, "x", 1, nullptr, &s.vid, calls.Counter());
      ++started;
      sent[t].push_back(std::move(s));
    }
  });
  closer.join();
  for (auto& mine : sent) {
    for (Sent& s : mine) {
      ASSERT_TRUE(Ready(s.future)) << s.vid;
      const Result r = s.future.get();
      EXPECT_EQ(r.error, kResultConnectionLost) << s.vid;
      EXPECT_EQ(calls.Of(s.vid), 1) << s.vid;
    }
  }
  EXPECT_EQ(conn->waiting(), 0u);
}

// A client whose connection is cut by one thread while others log in and
// send: each call ends with an answer or a failure, and a login afterwards works.
TEST_F(ClientThreadsTest, ClientLoginsSendsAndDisconnects) {
  Client c("u", "p", "127.0.0.1", server.port());
  ASSERT_EQ(c.login(), 1);
  std::atomic<bool> stop{false};
  std::thread cutter([&] {
    for (int i = 0; i < 5 && !stop.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      c.TEST_disconnect();
    }
  });
  std::atomic<int> answered{0}, lost{0};
  OnCallers([&](int t) {
    for (int i = 0; i < kPerCaller / 2; ++i) {
      c.login();
      const std::string code = "return " + std::to_string(t * 100 + i) + ";";
      int vid = 0;
      ResultFuture f = c.send_zip_impl(772, code.c_str(), code.size() + 1, nullptr, &vid, ResultCallback());
      ASSERT_TRUE(Ready(f));
      const Result r = f.get();
      if (r.error == 0) {
        EXPECT_EQ(r.data, "ok: " + code + '\0');
        ++answered;
        c.remove_vid(vid);
      } else {
        EXPECT_EQ(r.error, kResultConnectionLost);
        ++lost;
      }
    }
  });
  stop.store(true);
  cutter.join();
  EXPECT_EQ(answered.load() + lost.load(), kCallers * (kPerCaller / 2));
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(c.login(), 1);
  EXPECT_EQ(c.is_logined(), 1);
}

// The gateway transport: pushes from several threads, replies dispatched on
// the "http pull" thread, cancels in between; then the client goes while its
// pull thread still runs.
TEST_F(ClientThreadsTest, GatewayRequestsFromManyThreads) {
  server.MustControl(R"({"cmd": "gateway", "script": {"pull_wait": 0.2}})");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.gateway_port()) + "/gw";
  auto c = std::make_unique<Client>(url, "u", "p", "", 0, "", "");
  ASSERT_EQ(c->CheckLogined(1), 1);
  Calls calls;
  std::vector<std::vector<Sent>> sent(kCallers);
  OnCallers([&](int t) {
    for (int i = 0; i < kPerCaller / 4; ++i) {
      Sent s;
      s.code = "return " + std::to_string(t * 1000 + i) + ";";
      s.future = c->send_zip_impl(772, s.code.c_str(), s.code.size() + 1, nullptr, &s.vid, calls.Counter());
      if (i % 3 == 1) c->cancel_vid(s.vid);
      sent[t].push_back(std::move(s));
    }
  });
  ExpectAnsweredOrGivenUpOnce(sent, calls);
  c.reset();
}

}  // namespace
