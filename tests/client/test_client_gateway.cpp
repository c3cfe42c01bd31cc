// A client on the HTTP gateway transport, against the fake gateway of the
// loopback kit: the login's time limit on a test clock, headers no frame can
// have, pushes and pulls that fail (each request completes exactly once), the
// session after its pull has ended, server requests reaching the client, and a
// client destroyed while its pull thread runs.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/deployment.h"
#include "client/http_gateway.h"
#include "protocol/protocol.h"
#include "protocol/zol_protocol.h"
#include "runtime/text/DateUtils.h"
#include "support/bytes.h"
#include "support/loopback_server.h"
#include "support/thread_names.h"

namespace {

using namespace std::chrono_literals;

// The runtime's clock, moved only by the test.
std::atomic<int64_t> gNow{1700000000};
void TestNow(struct timeval* tv) {
  tv->tv_sec = time_t(gNow.load());
  tv->tv_usec = 0;
}

// Waits in small steps, at most `limit`, for done().
template <typename F>
bool Eventually(F done, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.MustControl(R"({"cmd": "reset"})");
    vqclock::SetNowSource(&TestNow);
  }
  void TearDown() override { vqclock::SetNowSource(nullptr); }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server.gateway_port()) + "/gw"; }
  std::unique_ptr<Client> NewClient() { return std::make_unique<Client>(Url(), "user", "pass", "", 0, "", ""); }
  void Gateway(const std::string& script) { server.MustControl(R"({"cmd": "gateway", "script": )" + script + "}"); }
  // The ends the gateway has been asked for since its script was last set.
  int Ends() {
    const std::string log = server.MustControl(R"({"cmd": "gateway_log"})");
    int n = 0;
    for (size_t at = log.find("\"/gw/end\""); at != std::string::npos; at = log.find("\"/gw/end\"", at + 1)) ++n;
    return n;
  }
  // The tokens of those ends, in the order they reached the gateway.
  std::vector<std::string> EndTokens() {
    const std::string log = server.MustControl(R"({"cmd": "gateway_log"})");
    const std::string mark = R"("path": "/gw/end", "token": ")";
    std::vector<std::string> tokens;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
      const size_t from = at + mark.size();
      tokens.push_back(log.substr(from, log.find('"', from) - from));
    }
    return tokens;
  }
  // The tokens the gateway issued since its script was last set.
  std::vector<std::string> Issued() {
    const std::string log = server.MustControl(R"({"cmd": "gateway_log"})");
    const std::string mark = R"("issued": ")";
    std::vector<std::string> tokens;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
      const size_t from = at + mark.size();
      tokens.push_back(log.substr(from, log.find('"', from) - from));
    }
    return tokens;
  }
  int Count(const std::string& field) {
    const std::string log = server.MustControl(R"({"cmd": "gateway_log"})");
    const size_t at = log.find("\"" + field + "\": ");
    return at == std::string::npos ? -1 : atoi(log.c_str() + at + field.size() + 4);
  }

  // Logs c in, then has the gateway hold the push of c's next request (kind 772, never
  // answered) for hold seconds; that request joins waiting once its push is held.
  void HoldARequest(Client& c, int hold, std::vector<ResultFuture>* waiting) {
    Gateway(R"({"pull_wait": 0.2})");
    ASSERT_EQ(c.CheckLogined(1), 1);
    server.MustControl(R"({"cmd": "wait", "name": "remove", "count": 1})");  // the login's
    server.MustControl(R"({"cmd": "script", "script": {"replies": {"772": {"mode": "none"}}}})");
    Gateway(R"({"pull_wait": 0.2, "push_hold": )" + std::to_string(hold) + R"(, "push_hold_kinds": ["request"]})");
    const auto t0 = std::chrono::steady_clock::now();
    waiting->push_back(c.send_zip_impl(772, "x\0", 2, nullptr, nullptr, ResultCallback()));
    ASSERT_LT(std::chrono::steady_clock::now() - t0, 1s);
    ASSERT_TRUE(Eventually([&] { return Count("pushes") == 1; }));
  }

  zoltest::Watchdog watchdog_{90};
  static zoltest::LoopbackServer server;
};

zoltest::LoopbackServer GatewayTest::server{zoltest::LoopbackServer::Deferred{}};

// The limit is tested between pulls on the whole-second clock: a login reply
// that comes when the clock says 30 s have passed is in time, 31 s is not.
TEST_F(GatewayTest, LoginWithinAndPastTheLimitOnATestClock) {
  struct Case {
    int64_t moveBy;
    int result;
    int code;
    const char* message;
  } cases[] = {{0, 1, 0, ""}, {30, 1, 0, ""}, {31, 0, -3, "connect timeout."}};
  for (const Case& k : cases) {
    server.MustControl(R"({"cmd": "reset"})");
    server.MustControl(R"({"cmd": "script", "script": {"replies": {"1": {"delay": 1.2}}}})");
    Gateway(R"({"pull_wait": 0.1})");
    const int64_t start = gNow.load();
    auto c = NewClient();
    std::thread mover([&] {
      std::this_thread::sleep_for(300ms);
      gNow.fetch_add(k.moveBy);
    });
    EXPECT_EQ(c->CheckLogined(1), k.result) << k.moveBy;
    mover.join();
    EXPECT_EQ(c->last_error(), std::make_pair(k.code, std::string(k.message))) << k.moveBy;
    EXPECT_EQ(c->is_logined(), k.result);
    gNow.store(start);
  }
}

// A pulled header whose body length no frame can have ends the login at once
// instead of waiting for bytes that never come.
TEST_F(GatewayTest, ImpossibleHeadersEndTheLogin) {
  const char* lengths[] = {"ffffffff", "ffffff7f"};  // -1 and 0x7fffffff, little-endian
  for (const char* length : lengths) {
    server.MustControl(R"({"cmd": "reset"})");
    const std::string header = "64427547" + std::string(24, '0') + length + std::string(128, '0');
    Gateway(R"({"inject_hex": ")" + header + R"("})");
    auto c = NewClient();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c->CheckLogined(1), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_EQ(c->last_error(), std::make_pair(-1, std::string("connect error.")));
  }
}

// A heartbeat before the login reply is dropped and the login goes on; a frame
// the reader refuses (bad magic, a body too short for a data header) ends the
// reading there, as on TCP: the login fails at once.
TEST_F(GatewayTest, RefusedFramesEndTheReading) {
  const std::string zeros64(128, '0');
  const std::string heartbeat = "6442754700000000000000000000000000000000" + zeros64;
  const struct {
    std::string junk;
    int result;
  } cases[] = {
      {heartbeat, 1},
      {"6442755800000000000000000000000008000000" + zeros64 + "0102030405060708" + heartbeat, 0},  // "dBuX"
      {"6442754700000000000000000000000003000000" + zeros64 + "010203" + heartbeat, 0},            // 3-byte body
  };
  for (const auto& k : cases) {
    server.MustControl(R"({"cmd": "reset"})");
    Gateway(R"({"inject_hex": ")" + k.junk + R"("})");
    auto c = NewClient();
    EXPECT_EQ(c->CheckLogined(1), k.result) << k.junk;
    EXPECT_EQ(c->last_error(), k.result ? std::make_pair(0, std::string())
                                        : std::make_pair(-1, std::string("connect error.")));
  }
}

// A begin or a pull the gateway holds open: the login ends within its limit
// (here 1.5 s, the whole-second clock standing still), and once logged in the
// pull thread gives a held pull up after the gateway's limit, failing what
// waits.
TEST_F(GatewayTest, HeldPullsEndWithinTheirLimits) {
  zolclient::SetConnectTimeoutForTest(1500ms);
  auto c = NewClient();
  auto t0 = std::chrono::steady_clock::now();
  for (const char* hold : {R"({"begin_hold": 4})", R"({"pull_hold": 20})"}) {
    Gateway(hold);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c->CheckLogined(1), 0) << hold;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s) << hold;
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s) << hold;
    EXPECT_EQ(c->last_error(), std::make_pair(-3, std::string("connect timeout."))) << hold;
    // The session the held begin brings once the login gave it up is ended here, not in a later
    // case.
    if (std::string(hold).find("begin") != std::string::npos) {
      EXPECT_TRUE(Eventually([&] { return Ends() == 1; }, 10000ms));
    }
  }

  // Every pull of the session has the short limit, also the one that began before the gateway
  // held the next: a pull reads its limit when it starts. Unheld pulls end well within it.
  zolclient::SetGatewayTimeoutForTest(1000ms);
  Gateway(R"({"pull_wait": 0.1})");
  ASSERT_EQ(c->CheckLogined(1), 1);
  Gateway(R"({"pull_hold": 20})");
  server.MustControl(R"({"cmd": "script", "script": {"replies": {"772": {"mode": "none"}}}})");
  t0 = std::chrono::steady_clock::now();
  ResultFuture f = c->send_zip_impl(772, "x\0", 2, nullptr, nullptr, ResultCallback());
  ASSERT_EQ(f.wait_for(boost::chrono::seconds(5)), boost::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(f.get().error, kResultConnectionLost);
  EXPECT_EQ(c->is_logined(), 0);
  zolclient::SetConnectTimeoutForTest(30000ms);
  zolclient::SetGatewayTimeoutForTest(60000ms);
}

// A login that gives its begin up at its limit (1.5 s here, the whole-second clock standing still)
// while the gateway answers the begin later (4 s): the session the gateway then issues is ended,
// once, by the begin's own thread; nobody waits for it.
TEST_F(GatewayTest, ABeginPastTheLoginsLimitStillEndsTheSessionItBrings) {
  struct Restore {
    ~Restore() { zolclient::SetConnectTimeoutForTest(30000ms); }
  } restore;
  zolclient::SetConnectTimeoutForTest(1500ms);
  Gateway(R"({"pull_wait": 0.2, "begin_hold": 4})");
  auto c = NewClient();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c->CheckLogined(1), 0);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 2900ms);
  EXPECT_EQ(c->last_error(), std::make_pair(-3, std::string("connect timeout.")));
  EXPECT_TRUE(Issued().empty());
  ASSERT_TRUE(Eventually([&] { return !EndTokens().empty(); }, 10000ms));
  std::this_thread::sleep_for(300ms);  // a second end would come now
  EXPECT_EQ(Issued().size(), 1u);
  EXPECT_EQ(EndTokens(), Issued());
  EXPECT_EQ(c->is_logined(), 0);
  EXPECT_TRUE(Eventually([] { return zoltest::ThreadsNamed("http begin") == 0; }, 5000ms));
}

// Pushes fail while the pull fails too: every request completes once, with
// its callback run once, and whatever is sent later fails at once.
TEST_F(GatewayTest, FailedPushesAndALostPullCompleteEachRequestOnce) {
  auto c = NewClient();
  ASSERT_EQ(c->CheckLogined(1), 1);
  // Pushes are counted from the new script on.
  Gateway(R"({"push_fail": [2, 4, 5]})");
  server.MustControl(R"({"cmd": "script", "script": {"replies": {"772": {"delay": 30}}}})");
  std::mutex m;
  std::map<int, int> calls;
  std::vector<ResultFuture> futures;
  std::vector<int> vids;
  for (int i = 0; i < 6; ++i) {
    int vid = 0;
    futures.push_back(c->send_zip_impl(772, "x\0", 2, nullptr, &vid, [&](VqClientConnection*, Result* r) {
      std::lock_guard<std::mutex> lock(m);
      ++calls[r->vid];
    }));
    vids.push_back(vid);
    if (i == 3) server.MustControl(R"({"cmd": "gateway_drop"})");
  }
  for (size_t i = 0; i < futures.size(); ++i) {
    ASSERT_EQ(futures[i].wait_for(boost::chrono::seconds(10)), boost::future_status::ready) << i;
    EXPECT_EQ(futures[i].get().error, 1) << i;
  }
  ASSERT_TRUE(Eventually([&] { return c->is_logined() == 0; }));
  std::this_thread::sleep_for(200ms);
  std::lock_guard<std::mutex> lock(m);
  for (int vid : vids) EXPECT_EQ(calls[vid], 1) << vid;
  EXPECT_EQ(calls.size(), vids.size());
}

// After the pull has ended, the client is no longer logged in: a request sent
// on the old session fails at once, and the next check begins a new one.
TEST_F(GatewayTest, EndedPullMeansLoggedOutAndANewSessionNext) {
  auto c = NewClient();
  ASSERT_EQ(c->CheckLogined(1), 1);
  EXPECT_EQ(c->is_logined(), 1);
  server.MustControl(R"({"cmd": "gateway_drop"})");
  ASSERT_TRUE(Eventually([&] { return c->is_logined() == 0; }));
  EXPECT_TRUE(c->is_closed());
  int vid = 0;
  ResultFuture f = c->http_send_zip(772, "x\0", 2, nullptr, &vid, ResultCallback());
  ASSERT_TRUE(f.is_ready());
  EXPECT_EQ(f.get().error, 1);
  EXPECT_EQ(c->CheckLogined(1), 1);
  EXPECT_EQ(Count("begins"), 2);
  ResultFuture g = c->send_impl(772, "hi\0", 3, nullptr, nullptr, ResultCallback());
  ASSERT_EQ(g.wait_for(boost::chrono::seconds(10)), boost::future_status::ready);
  Result r = g.get();
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.data, std::string("ok: hi") + '\0');
}

// A pull whose body never ends (heartbeat frames, consumed as they come) still ends within the
// gateway's limit, however many bytes it brings: the session is over then.
TEST_F(GatewayTest, AnEndlessPullEndsWithinItsLimit) {
  struct Restore {
    ~Restore() { zolclient::SetGatewayTimeoutForTest(60000ms); }
  } restore;
  zolclient::SetGatewayTimeoutForTest(1000ms);
  Gateway(R"({"pull_wait": 0.1})");
  auto c = NewClient();
  ASSERT_EQ(c->CheckLogined(1), 1);
  Gateway(R"({"pull_wait": 0.1, "pull_stream": "heartbeats", "pull_stream_wall": 30})");
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(Eventually([&] { return c->is_logined() == 0; }, 10000ms));
  // The unheld pull running when the gateway changed, then the endless one cut at 1 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

// The session's request queue holds kQueueFrames frames behind the push the gateway holds; the
// next request fails at once with the lost-connection error. Nobody waits for the held push.
TEST_F(GatewayTest, TheRequestQueueIsBoundedAndNobodyWaitsForAHeldPush) {
  struct Restore {
    ~Restore() { zolclient::SetGatewayTimeoutForTest(60000ms); }
  } restore;
  zolclient::SetGatewayTimeoutForTest(10000ms);
  auto c = NewClient();
  std::vector<ResultFuture> waiting;
  ASSERT_NO_FATAL_FAILURE(HoldARequest(*c, 60, &waiting));
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < HttpContext::kQueueFrames; ++i)
    waiting.push_back(c->send_zip_impl(772, "x\0", 2, nullptr, nullptr, ResultCallback()));
  ResultFuture refused = c->send_zip_impl(772, "x\0", 2, nullptr, nullptr, ResultCallback());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  ASSERT_TRUE(refused.is_ready());
  EXPECT_EQ(refused.get().error, kResultConnectionLost);
  size_t ready = 0;
  for (auto& f : waiting) ready += f.is_ready();
  EXPECT_EQ(ready, 0u);
  EXPECT_EQ(Count("pushes"), 1);
}

// Behind the push the gateway holds, the request queue also holds at most kQueueBytes: a 40 MiB
// request that zlib cannot shrink is taken, a second one ends at once with the lost-connection
// error, and one that brings the queue to the bound exactly is taken; then no byte more.
TEST_F(GatewayTest, TheRequestQueuesBytesAreBoundedAtTheEdge) {
  auto c = NewClient();
  std::vector<ResultFuture> waiting;
  // Held for the whole test (a push ends at the gateway's limit of 60 s at the latest), however
  // long zlib takes on the large requests on a busy machine.
  ASSERT_NO_FATAL_FAILURE(HoldARequest(*c, 120, &waiting));
  std::mt19937 g(4242);
  const std::vector<uint8_t> big = zoltest::RandomBytes(size_t(40) << 20, g);
  // The frame as the queue counts it: what remains to the bound goes to the last request.
  std::string frame;
  VqClientConnection::MakeProtocol_zip(&frame, 772, big.data(), big.size(), nullptr);
  const size_t first = frame.size(), overhead = first - big.size();
  ASSERT_LT(overhead, 256u);  // sent whole: zlib cannot shrink it
  const size_t rest = HttpContext::kQueueBytes - first - overhead;
  // Each call returns with its request queued or, refused, already ended.
  auto send = [&](const void* data, size_t n) {
    return c->send_zip_impl(772, data, n, nullptr, nullptr, ResultCallback());
  };
  std::vector<ResultFuture> refused;
  waiting.push_back(send(big.data(), big.size()));
  refused.push_back(send(big.data(), big.size()));
  refused.push_back(send(big.data(), rest + 1));
  waiting.push_back(send(big.data(), rest));  // exactly the bound
  refused.push_back(send("x\0", 2));
  for (size_t i = 0; i < refused.size(); ++i) {
    ASSERT_TRUE(refused[i].is_ready()) << i;
    EXPECT_EQ(refused[i].get().error, kResultConnectionLost) << i;
  }
  for (size_t i = 0; i < waiting.size(); ++i) EXPECT_FALSE(waiting[i].is_ready()) << i;
  EXPECT_EQ(Count("pushes"), 1);
}

// A logout ends the request still waiting at once, with the lost-connection error and its
// callback run once, also when the gateway keeps the ended session and goes on answering its
// pulls: the session pulls no more.
TEST_F(GatewayTest, LogoutEndsTheWaitingRequestAndThePulling) {
  auto c = NewClient();
  ASSERT_EQ(c->CheckLogined(1), 1);
  server.MustControl(R"({"cmd": "wait", "name": "remove", "count": 1})");  // the login's
  server.MustControl(R"({"cmd": "script", "script": {"replies": {"772": {"mode": "none"}}}})");
  Gateway(R"({"end_keeps": true, "pull_wait": 0.1})");
  // Shared with the callback: on a fault it runs once the client goes, after this test.
  struct Seen {
    std::atomic<int> calls{0};
    std::atomic<int> error{-100};
  };
  auto seen = std::make_shared<Seen>();
  ResultFuture f = c->send_zip_impl(772, "x\0", 2, nullptr, nullptr, [seen](VqClientConnection*, Result* r) {
    seen->error.store(r->error);
    seen->calls.fetch_add(1);
  });
  server.MustControl(R"({"cmd": "wait", "kind": 772, "count": 1})");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c->logout(), 0);
  ASSERT_EQ(f.wait_for(boost::chrono::seconds(5)), boost::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(f.get().error, kResultConnectionLost);
  EXPECT_EQ(seen->error.load(), kResultConnectionLost);
  EXPECT_EQ(seen->calls.load(), 1);
  std::this_thread::sleep_for(300ms);
  const int pulls = Count("pulls");
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(Count("pulls"), pulls);
  server.MustControl(R"({"cmd": "gateway_drop"})");
}

std::atomic<Client*> gEchoClient{nullptr};
std::atomic<int> gEchoes{0};
std::mutex gOriginMutex;
RequestOrigin gOrigin;  // of the last one
void CountEcho(Client& c, ZOL_Protocol*, const RequestOrigin& origin) {
  {
    std::lock_guard<std::mutex> lock(gOriginMutex);
    gOrigin = origin;
  }
  gEchoClient.store(&c);
  gEchoes.fetch_add(1);
}

RequestOrigin LastOrigin() {
  std::lock_guard<std::mutex> lock(gOriginMutex);
  return gOrigin;
}

// Echoes and client requests the server sends reach the client's sinks; once
// the client is gone, its pull thread hands nothing to it and ends.
TEST_F(GatewayTest, ServerRequestsReachTheClientUntilItIsGone) {
  SetServerRequestSinks(&CountEcho, &CountEcho);
  auto c = NewClient();
  ASSERT_EQ(c->CheckLogined(1), 1);
  server.MustControl(R"({"cmd": "push", "kind": 1025, "text": "ping"})");
  server.MustControl(R"({"cmd": "push", "kind": 1026, "vid": 77, "request": {"a": 1}})");
  EXPECT_TRUE(Eventually([] { return gEchoes.load() == 2; }));
  EXPECT_EQ(gEchoClient.load(), c.get());
  // An answer frame goes out as a push of its own, on the session its request came on.
  EXPECT_TRUE(c->answer(LastOrigin(), zolproto::RemoveFrame(4242)));
  server.MustControl(R"({"cmd": "wait", "name": "remove", "vid": 4242, "count": 1})");
  // Once the client logged out and in again, that session's answers go nowhere: the frame pushed
  // on the new session after it is all that arrives.
  const RequestOrigin old = LastOrigin();
  c->logout();
  ASSERT_EQ(c->CheckLogined(1), 1);
  EXPECT_FALSE(c->answer(old, zolproto::RemoveFrame(904243)));
  c->remove_vid(904244);
  server.MustControl(R"({"cmd": "wait", "name": "remove", "vid": 904244, "count": 1})");
  EXPECT_EQ(zoltest::LoopbackServer::Count(
                server.Control(R"({"cmd": "wait", "name": "remove", "vid": 904243, "timeout": 0})")),
            0);
  c.reset();
  // The session was ended at the gateway (by its own push thread).
  EXPECT_TRUE(Eventually([] {
    return server.MustControl(R"({"cmd": "gateway_log"})").find("/gw/end") != std::string::npos;
  }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(gEchoes.load(), 2);
  SetServerRequestSinks(nullptr, nullptr);
}

// A logout returns at once while the gateway holds the session's answers and its end. What the
// ended session owes goes on its own push thread within its limits (here a gateway limit of 1 s):
// the queued answers within one limit from the end, all together, the rest dropped; the end
// within its own. Ten answers held one limit each would keep the thread for eleven.
TEST_F(GatewayTest, AnEndedSessionsOwedPushesEndWithinTheirLimits) {
  struct Restore {
    ~Restore() {
      zolclient::SetGatewayTimeoutForTest(60000ms);
      SetServerRequestSinks(nullptr, nullptr);
    }
  } restore;
  SetServerRequestSinks(&CountEcho, &CountEcho);
  ASSERT_TRUE(Eventually([] { return zoltest::ThreadsNamed("http push") == 0; }, 10000ms));
  auto c = NewClient();
  ASSERT_EQ(c->CheckLogined(1), 1);
  const int echoes = gEchoes.load();
  server.MustControl(R"({"cmd": "push", "kind": 1026, "vid": 78, "request": {"a": 1}})");
  ASSERT_TRUE(Eventually([&] { return gEchoes.load() == echoes + 1; }));
  zolclient::SetGatewayTimeoutForTest(1000ms);
  Gateway(R"({"pull_wait": 0.2, "push_hold": 30, "push_hold_kinds": ["remove"], "end_hold": 30})");
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(c->answer(LastOrigin(), zolproto::RemoveFrame(5000 + i)));
  server.MustControl(R"({"cmd": "wait", "name": "remove", "vid": 5000, "count": 1})");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c->logout(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  EXPECT_EQ(c->is_logined(), 0);
  // The end reaches the gateway (which logs it as it comes) once the answers' limit has passed: the
  // wind-down's thread has begun, and is seen to end. A thread that has not named itself yet is
  // not seen.
  ASSERT_TRUE(Eventually(
      [] { return server.MustControl(R"({"cmd": "gateway_log"})").find("/gw/end") != std::string::npos; }, 15000ms));
  ASSERT_TRUE(Eventually([] { return zoltest::ThreadsNamed("http push") == 0; }, 15000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // Not every answer went.
  EXPECT_EQ(zoltest::LoopbackServer::Count(
                server.Control(R"({"cmd": "wait", "name": "remove", "vid": 5009, "timeout": 0})")),
            0);
  t0 = std::chrono::steady_clock::now();
  c.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
}

// At most kWindingDownMost ended sessions wind down at once: with the gateway holding each end, the
// ends of the 64 sessions ended first reach it and those of the 3 ended after them wait, holding
// their place; each takes the slot that frees first, in the order they ended (the first three held
// ends are let go 300 ms apart). No End waits: the 67 take the 0.9 s of their pauses and a few
// milliseconds each (far more under a sanitizer on a busy machine), where one that waited for a
// held end would take its 4 s.
TEST_F(GatewayTest, AtMostSixtyFourEndedSessionsWindDownAtOnce) {
  static_assert(HttpContext::kWindingDownMost == 64, "the case below counts on 64");
  ASSERT_TRUE(Eventually([] { return zoltest::ThreadsNamed("http push") == 0; }, 10000ms));
  Gateway(R"({"pull_wait": 0.2})");
  const VqClientConfig config;
  std::vector<std::shared_ptr<HttpContext>> sessions;
  std::vector<std::string> tokens;
  for (int i = 0; i < 67; ++i) {
    sessions.push_back(std::make_shared<HttpContext>(nullptr, Url(), "", config));
    std::string reply;
    ASSERT_EQ(sessions.back()->Begin("", &reply), 200) << i;
    tokens.push_back(sessions.back()->token());
  }
  Gateway(R"({"pull_wait": 0.2, "end_hold": 4})");
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 67; ++i) {
    sessions[size_t(i)]->End();
    if (i < 3) std::this_thread::sleep_for(300ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3000ms);
  ASSERT_TRUE(Eventually([&] { return Ends() >= 64; }));
  std::this_thread::sleep_for(300ms);
  std::vector<std::string> first = EndTokens();
  std::sort(first.begin(), first.end());
  std::vector<std::string> expected(tokens.begin(), tokens.begin() + 64);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(first, expected);
  // The ends still held stay out of the fresh log; the waiting ones come now, unheld.
  Gateway(R"({"pull_wait": 0.2})");
  ASSERT_TRUE(Eventually([&] { return Ends() >= 3; }, 15000ms));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(EndTokens(), std::vector<std::string>(tokens.begin() + 64, tokens.end()));
  sessions.clear();
  EXPECT_TRUE(Eventually([] { return zoltest::ThreadsNamed("http push") == 0; }, 15000ms));
}

// A session that waited for its wind-down slot gets its whole wind-down from the slot on, however
// long the wait: with the gateway's limit at 4 s, 64 sessions each owing an answer still being built
// and then holding their end take every slot for about 8 s (4 s for the answer, 4 s for the end the
// gateway holds); one ended right after them, whose owed answer came while it waited, takes a slot
// about 8 s after its end, past the 4 s its wind-down would have had from the end, and its answer
// still reaches the server.
TEST_F(GatewayTest, ASessionThatWaitedForItsSlotGetsItsWholeWindDown) {
  static_assert(HttpContext::kWindingDownMost == 64, "the case below counts on 64");
  struct Restore {
    ~Restore() { zolclient::SetGatewayTimeoutForTest(60000ms); }
  } restore;
  ASSERT_TRUE(Eventually([] { return zoltest::ThreadsNamed("http push") == 0; }, 10000ms));
  Gateway(R"({"pull_wait": 0.2})");
  const VqClientConfig config;
  std::vector<std::shared_ptr<HttpContext>> sessions;
  for (int i = 0; i < 65; ++i) {
    sessions.push_back(std::make_shared<HttpContext>(nullptr, Url(), "", config));
    std::string reply;
    ASSERT_EQ(sessions.back()->Begin("", &reply), 200) << i;
  }
  constexpr auto kLimit = 4000ms;
  zolclient::SetGatewayTimeoutForTest(kLimit);
  Gateway(R"({"pull_wait": 0.2, "end_hold": 30})");
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(sessions[size_t(i)]->Owe()) << i;
    sessions[size_t(i)]->End();
  }
  HttpContext& late = *sessions.back();
  ASSERT_TRUE(late.Owe());
  const auto ended = std::chrono::steady_clock::now();
  late.End();
  ASSERT_TRUE(late.EnqueueOwed(zolproto::RemoveFrame(917001)));
  const std::string got =
      server.Control(R"({"cmd": "wait", "name": "remove", "vid": 917001, "count": 1, "timeout": 30})", 35000);
  const auto arrived = std::chrono::steady_clock::now();
  EXPECT_EQ(zoltest::LoopbackServer::Count(got), 1) << got;
  // It did wait for its slot beyond what its wind-down had from its end.
  EXPECT_GT(arrived - ended, kLimit + 500ms);
  for (int i = 0; i < 64; ++i) sessions[size_t(i)]->ForgoOwed();
  sessions.clear();
  EXPECT_TRUE(Eventually([] { return zoltest::ThreadsNamed("http push") == 0; }, 15000ms));
}

// While kWindingDownMost given-up begins are out, a new begin waits to start (here until its caller
// gives it up too): the 64th goes out, the 65th never reaches the gateway. Once the gateway answers
// the held ones, each session it issued is ended, and begins go out again at once.
TEST_F(GatewayTest, AtMostSixtyFourGivenUpBeginsAreOut) {
  static_assert(HttpContext::kWindingDownMost == 64, "the case below counts on 64");
  ASSERT_TRUE(Eventually([] { return zoltest::ThreadsNamed("http begin") == 0; }, 10000ms));
  Gateway(R"({"pull_wait": 0.2, "begin_hold": 3})");
  const VqClientConfig config;
  // Given up together, well within the hold: each caller waits a step before it asks.
  std::vector<std::thread> callers;
  std::atomic<int> givenUp{0};
  for (int i = 0; i < 64; ++i)
    callers.emplace_back([&] {
      auto h = std::make_shared<HttpContext>(nullptr, Url(), "", config);
      std::string r;
      givenUp += h->Begin("", &r, [] { return true; }) == HttpContext::kGivenUp;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(givenUp.load(), 64);
  ASSERT_TRUE(Eventually([&] { return Count("begins") == 64; }));
  std::string reply;
  auto late = std::make_shared<HttpContext>(nullptr, Url(), "", config);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(late->Begin("", &reply, [&] { return std::chrono::steady_clock::now() - t0 > 500ms; }),
            HttpContext::kGivenUp);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Count("begins"), 64);
  ASSERT_TRUE(Eventually([&] { return Ends() == 64; }, 15000ms));
  std::this_thread::sleep_for(300ms);  // a second end would come now
  std::vector<std::string> ended = EndTokens(), issued = Issued();
  std::sort(ended.begin(), ended.end());
  std::sort(issued.begin(), issued.end());
  EXPECT_EQ(issued.size(), 64u);
  EXPECT_EQ(ended, issued);
  Gateway(R"({"pull_wait": 0.2})");
  auto again = std::make_shared<HttpContext>(nullptr, Url(), "", config);
  EXPECT_EQ(again->Begin("", &reply), 200);
  again->End();
  EXPECT_TRUE(Eventually([&] { return Ends() == 1; }));
  EXPECT_TRUE(Eventually([] { return zoltest::ThreadsNamed("http begin") + zoltest::ThreadsNamed("http push") == 0; },
                         15000ms));
}

// Only the first End of a session counts: another end of it (a logout while the exit ends the
// live sessions, say) takes no second wind-down slot. Once 64 sessions each ended twice have wound
// down, every slot is free: 64 sessions ended at once while the gateway holds their ends all push
// them.
TEST_F(GatewayTest, OnlyTheFirstEndOfASessionTakesASlot) {
  static_assert(HttpContext::kWindingDownMost == 64, "the case below counts on 64");
  ASSERT_TRUE(Eventually([] { return zoltest::ThreadsNamed("http push") == 0; }, 10000ms));
  Gateway(R"({"pull_wait": 0.2})");
  const VqClientConfig config;
  const auto Begun = [&] {
    auto h = std::make_shared<HttpContext>(nullptr, Url(), "", config);
    std::string reply;
    EXPECT_EQ(h->Begin("", &reply), 200);
    return h;
  };
  for (int i = 0; i < 64; ++i) {
    auto h = Begun();
    h->End();
    h->End();
  }
  // A thread not named yet is not seen: the ends it pushed are.
  ASSERT_TRUE(Eventually([&] { return Ends() >= 64 && zoltest::ThreadsNamed("http push") == 0; }, 20000ms));
  EXPECT_EQ(Ends(), 64);
  std::vector<std::shared_ptr<HttpContext>> held;
  for (int i = 0; i < 64; ++i) held.push_back(Begun());
  Gateway(R"({"pull_wait": 0.2, "end_hold": 2})");
  for (auto& h : held) h->End();
  EXPECT_TRUE(Eventually([&] { return Ends() == 64; }, 15000ms));
  EXPECT_TRUE(Eventually([] { return zoltest::ThreadsNamed("http push") == 0; }, 15000ms));
  Gateway(R"({"pull_wait": 0.2})");
}

// The pushes of a refused answer all begin within one gateway limit from its first, however long
// each refusal takes: with the limit at 2 s and the gateway holding each refusal 1.2 s, the second
// push begins at about 1.3 s and a third could not before about 2.7 s, so two are made (one, were
// the machine slow enough to end the first past 1.9 s). A limit counted afresh before each pause
// would let all four go. The remove queued behind the answer tells when its pushing is over.
TEST_F(GatewayTest, ARefusedAnswersPushesAllBeginWithinOneLimitFromTheFirst) {
  ASSERT_TRUE(Eventually([] { return zoltest::ThreadsNamed("http push") == 0; }, 10000ms));
  Gateway(R"({"pull_wait": 0.2})");
  auto session = std::make_shared<HttpContext>(nullptr, Url(), "", VqClientConfig());
  std::string reply;
  ASSERT_EQ(session->Begin("", &reply), 200);
  struct Restore {
    ~Restore() { zolclient::SetGatewayTimeoutForTest(60000ms); }
  } restore;
  zolclient::SetGatewayTimeoutForTest(2000ms);
  Gateway(R"({"pull_wait": 0.2, "answer_fail": [1, 2, 3, 4], "refuse_hold": 1.2})");
  const char payload[] = "answer";
  const std::string answer = zolproto::EncodeFrame(917100, P_CLIENTR, payload, sizeof payload);
  ASSERT_FALSE(answer.empty());
  ASSERT_TRUE(session->Enqueue(HttpContext::Outgoing::kAnswer, 917100, answer));
  ASSERT_TRUE(session->Enqueue(HttpContext::Outgoing::kAnswer, 917101, zolproto::RemoveFrame(917101)));
  const std::string got =
      server.Control(R"({"cmd": "wait", "name": "remove", "vid": 917101, "count": 1, "timeout": 20})", 25000);
  ASSERT_EQ(zoltest::LoopbackServer::Count(got), 1) << got;
  const std::string log = server.MustControl(R"({"cmd": "gateway_log", "brief": true})");
  int refused = 0;
  for (size_t at = log.find("\"status\": 500"); at != std::string::npos; at = log.find("\"status\": 500", at + 1))
    ++refused;
  EXPECT_GE(refused, 1) << log;
  EXPECT_LE(refused, 2) << log;
  session->End();
  session.reset();
  EXPECT_TRUE(Eventually([] { return zoltest::ThreadsNamed("http push") == 0; }, 15000ms));
}

}  // namespace
