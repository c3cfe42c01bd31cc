// Logging a client in against the loopback server: the state table of the
// connection, every failure with the error it leaves, blocked addresses,
// fallback servers, serialised checks, and the link from a connection back to
// its client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "client/client.h"
#include "client/deployment.h"
#include "client/io_service.h"
#include "protocol/protocol.h"
#include "protocol/zol_protocol.h"
#include "support/loopback_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A loopback port with nothing listening.
unsigned short FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// A listening socket that never accepts, its queue filled: a connect to it
// neither succeeds nor fails.
class BlackHole {
 public:
  BlackHole() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 0);
    socklen_t n = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    for (int i = 0; i < 3; ++i) {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      fcntl(s, F_SETFL, O_NONBLOCK);
      connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~BlackHole() {
    for (int s : fillers_) close(s);
    close(listener_);
  }
  unsigned short port() const { return port_; }

 private:
  int listener_;
  unsigned short port_;
  std::vector<int> fillers_;
};

class ClientLoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zolclient::SetConnectTimeoutForTest(std::chrono::milliseconds(1500)); }

  void SetUp() override { server.MustControl(R"({"cmd": "reset"})"); }

  int Accepted(int atLeast, double timeout = 0.3) {
    return zoltest::LoopbackServer::Count(server.Control(R"({"cmd": "wait", "name": "accepted", "count": )" +
                                                         std::to_string(atLeast) +
                                                         ", \"timeout\": " + std::to_string(timeout) + "}"));
  }

  zoltest::Watchdog watchdog_{60};
  static zoltest::LoopbackServer server;
};

zoltest::LoopbackServer ClientLoginTest::server{zoltest::LoopbackServer::Deferred{}};

TEST_F(ClientLoginTest, ConnectionStateTable) {
  server.MustControl(R"({"cmd": "script", "script": {"login": {"usercfg": "a=1\neventlist=x;y\nEventList=z"}}})");
  Client c("u", "p", "127.0.0.1", server.port());
  EXPECT_EQ(c.is_logined(), 0);
  EXPECT_TRUE(c.is_closed());
  EXPECT_EQ(c.last_error(), std::make_pair(0, std::string()));

  ASSERT_EQ(c.login(), 1);
  EXPECT_EQ(c.is_logined(), 1);
  EXPECT_FALSE(c.is_closed());
  EXPECT_EQ(c.last_error(), std::make_pair(0, std::string()));
  EXPECT_EQ(c.user_config(), "a=1\neventlist=x;y\nEventList=z");
  EXPECT_EQ(c.server_list(), (std::vector<std::string>{"x", "y", "z"}));
  // The login's request id is forgotten on the server once the reply is taken.
  std::string log = server.MustControl(R"({"cmd": "wait", "kind": 1, "count": 1})");
  const size_t at = log.find("\"vid\": ");
  ASSERT_NE(at, std::string::npos);
  const int loginVid = atoi(log.c_str() + at + 7);
  log = server.MustControl(R"({"cmd": "wait", "name": "remove", "count": 1})");
  EXPECT_NE(log.find("\"vid\": " + std::to_string(loginVid)), std::string::npos) << log;

  // Logged in: no new connection.
  EXPECT_EQ(c.CheckLogined(1), 1);
  EXPECT_EQ(Accepted(2), 1);

  // Closed: reconnect 0 reports it, reconnect 1 builds a new connection.
  c.TEST_disconnect();
  EXPECT_TRUE(c.is_closed());
  EXPECT_EQ(c.is_logined(), 0);
  EXPECT_EQ(c.CheckLogined(0), 0);
  EXPECT_EQ(c.last_error(), std::make_pair(-1, std::string("disconnected.")));
  EXPECT_EQ(c.login(), 1);
  EXPECT_EQ(c.last_error(), std::make_pair(0, std::string()));
  EXPECT_EQ(Accepted(2, 5), 2);

  // Logged out, twice: closed; with no connection left, even a check
  // without reconnect builds a new one.
  EXPECT_EQ(c.logout(), 0);
  EXPECT_EQ(c.logout(), 0);
  EXPECT_TRUE(c.is_closed());
  EXPECT_EQ(c.is_logined(), 0);
  EXPECT_EQ(c.CheckLogined(0), 1);
  EXPECT_EQ(Accepted(3, 5), 3);
}

// Every failure of the check ends within its limit and leaves its code and text.
TEST_F(ClientLoginTest, FailureTable) {
  BlackHole hole;
  struct Case {
    const char* name;
    const char* script;  // control commands before the login, one per line
    int port;            // 0: the loopback server
    int code;
    std::string message;
  } cases[] = {
      {"refused port", "", FreePort(), ECONNREFUSED, "Connection refused"},
      {"black hole", "", hole.port(), ETIMEDOUT, "Connection timed out"},
      {"login refused",
       R"({"cmd": "script", "script": {"login": {"users": {"u": "other"}, "refuse_errorno": 7, "refuse_errormsg": "用户或密码错误"}}})",
       0, 7, "用户或密码错误"},
      {"undecodable reply", R"({"cmd": "script", "script": {"replies": {"1": {"payload_hex": "0102"}}}})", 0, -4,
       "can't decode login reply."},
      {"reset during login", R"({"cmd": "fault", "when": "request", "kind": 1, "action": "reset"})", 0, 1,
       "login error."},
      {"reply never comes", R"({"cmd": "script", "script": {"replies": {"1": {"mode": "none"}}}})", 0, ETIMEDOUT,
       "login error."},
  };
  for (const auto& c : cases) {
    server.MustControl(R"({"cmd": "reset"})");
    if (*c.script) server.MustControl(c.script);
    Client client("u", "p", "127.0.0.1", c.port ? c.port : server.port());
    const auto start = Clock::now();
    EXPECT_EQ(client.login(), 0) << c.name;
    EXPECT_LT(Seconds(start), 4.0) << c.name;
    EXPECT_EQ(client.last_error(), std::make_pair(c.code, c.message)) << c.name;
    EXPECT_EQ(client.is_logined(), 0) << c.name;
    EXPECT_TRUE(client.is_closed()) << c.name;
    if (!c.port) {
      // A connection that connected but did not log in is closed, not left open.
      std::string r = server.Control(R"({"cmd": "wait", "name": "closed", "count": 1, "timeout": 3})");
      EXPECT_EQ(zoltest::LoopbackServer::Count(r), 1) << c.name;
    }
  }
}

TEST_F(ClientLoginTest, BlockedAddresses) {
  Client c("u", "p", "127.0.0.1", server.port());
  c.TEST_block_ip("10.9.9.9");
  c.TEST_block_ip("127.0.0.1");
  EXPECT_EQ(c.login(), 0);
  EXPECT_EQ(c.last_error(), std::make_pair(-1, std::string("ip 127.0.0.1 blocked.")));
  EXPECT_EQ(Accepted(1), 0);

  // A host name is refused by the address it resolves to.
  Client byName("u", "p", "localhost", server.port());
  const std::string address = byName.dns_resolve(nullptr, "localhost");
  ASSERT_FALSE(address.empty());
  byName.TEST_block_ip(address);
  EXPECT_EQ(byName.login(), 0);
  EXPECT_EQ(byName.last_error(), std::make_pair(-1, "ip " + address + " blocked."));

  c.TEST_block_ip("");
  EXPECT_EQ(c.login(), 1);
}

TEST_F(ClientLoginTest, ConcurrentChecksOpenOneConnection) {
  server.MustControl(R"({"cmd": "script", "script": {"replies": {"1": {"delay": 0.3}}}})");
  Client c("u", "p", "127.0.0.1", server.port());
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ok += c.login(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(Accepted(2), 1);
}

std::atomic<int> echoes{0};
void ExpectEchoAndCount(Client&, ZOL_Protocol* p, const RequestOrigin&) {
  EXPECT_EQ(p->GetType(), 1025u);
  ++echoes;
}

TEST_F(ClientLoginTest, ServerRequestsReachTheClientUntilDetached) {
  SetServerRequestSinks(&ExpectEchoAndCount, nullptr);
  Client c("u", "p", "127.0.0.1", server.port());
  ASSERT_EQ(c.login(), 1);
  server.MustControl(R"({"cmd": "push", "kind": 1025, "text": "hi"})");
  for (int i = 0; i < 300 && echoes.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(echoes.load(), 1);
  c.connection()->detach();
  server.MustControl(R"({"cmd": "push", "kind": 1025, "text": "again"})");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(echoes.load(), 1);
  SetServerRequestSinks(nullptr, nullptr);
}

std::mutex originMutex;
RequestOrigin lastOrigin;
std::atomic<int> clientRequests{0};
void KeepOrigin(Client&, ZOL_Protocol*, const RequestOrigin& origin) {
  {
    std::lock_guard<std::mutex> lock(originMutex);
    lastOrigin = origin;
  }
  ++clientRequests;
}

RequestOrigin PushedRequestOrigin(zoltest::LoopbackServer& server, int vid) {
  const int before = clientRequests.load();
  server.MustControl(R"({"cmd": "push", "kind": 1026, "payload_hex": "00000000", "vid": )" + std::to_string(vid) + "}");
  for (int i = 0; i < 500 && clientRequests.load() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(clientRequests.load(), before + 1);
  std::lock_guard<std::mutex> lock(originMutex);
  return lastOrigin;
}

int Removes(zoltest::LoopbackServer& server, int vid) {
  return zoltest::LoopbackServer::Count(
      server.Control(R"({"cmd": "wait", "name": "remove", "timeout": 0, "vid": )" + std::to_string(vid) + "}"));
}

// An answer goes on the connection its request came on, and nowhere once that one is closed or no
// longer the client's: the client's later connection, which may use the same ids, never gets it.
TEST_F(ClientLoginTest, AnAnswerGoesOnlyWhereItsRequestCame) {
  SetServerRequestSinks(nullptr, &KeepOrigin);
  Client c("u", "p", "127.0.0.1", server.port());
  ASSERT_EQ(c.login(), 1);
  const RequestOrigin first = PushedRequestOrigin(server, 900031);
  EXPECT_TRUE(c.answer(first, zolproto::RemoveFrame(900031)));
  server.MustControl(R"({"cmd": "wait", "name": "remove", "vid": 900031})");
  c.logout();
  ASSERT_EQ(c.login(), 1);
  EXPECT_FALSE(c.answer(first, zolproto::RemoveFrame(900032)));
  const RequestOrigin second = PushedRequestOrigin(server, 900033);
  c.TEST_disconnect();  // closed, still the client's
  EXPECT_FALSE(c.answer(second, zolproto::RemoveFrame(900034)));
  ASSERT_EQ(c.login(), 1);
  EXPECT_FALSE(c.answer(second, zolproto::RemoveFrame(900035)));
  // What the current connection sends after them arrives alone.
  c.remove_vid(900036);
  server.MustControl(R"({"cmd": "wait", "name": "remove", "vid": 900036})");
  for (int vid : {900032, 900034, 900035}) EXPECT_EQ(Removes(server, vid), 0) << vid;
  SetServerRequestSinks(nullptr, nullptr);
}

// A request given up after its time ran out: cancelled on the connection that carries it;
// forgotten when its reply won the race; and when the connection that carries it is no longer
// the client's, nothing goes to the client's new one, which never carried that id.
TEST_F(ClientLoginTest, GivingUpTellsOnlyTheConnectionThatCarriesTheRequest) {
  Client c("u", "p", "127.0.0.1", server.port());
  ASSERT_EQ(c.login(), 1);
  server.MustControl(R"({"cmd": "wait", "name": "remove", "count": 1})");  // the login's
  auto framesFor = [&](const char* what, int vid, int count, double timeout) {
    return zoltest::LoopbackServer::Count(server.Control(std::string(R"({"cmd": "wait", )") + what +
                                                         ", \"vid\": " + std::to_string(vid) +
                                                         ", \"count\": " + std::to_string(count) +
                                                         ", \"timeout\": " + std::to_string(timeout) + "}"));
  };
  auto send = [&](int* vid) { return c.send_impl(513, "x", 1, nullptr, vid, ResultCallback()); };

  // Still waiting on the client's connection: one cancel, no remove.
  server.MustControl(R"({"cmd": "script", "script": {"replies": {"513": {"mode": "none"}}}})");
  int held = 0;
  ResultFuture f = send(&held);
  server.MustControl(R"({"cmd": "wait", "kind": 513, "count": 1})");
  c.give_up(held, f);
  EXPECT_EQ(framesFor(R"("kind": 514)", held, 2, 0.6), 1);
  EXPECT_EQ(framesFor(R"("name": "remove")", held, 1, 0.6), 0);

  // The reply came first: forgotten with a remove, no cancel.
  server.MustControl(R"({"cmd": "script", "script": {}})");
  int answered = 0;
  ResultFuture g = send(&answered);
  ASSERT_EQ(g.wait_for(boost::chrono::seconds(5)), boost::future_status::ready);
  c.give_up(answered, g);
  EXPECT_EQ(framesFor(R"("name": "remove")", answered, 2, 0.6), 1);
  EXPECT_EQ(framesFor(R"("kind": 514)", answered, 1, 0.3), 0);

  // Waiting on a connection the client has replaced: nothing on the new one.
  server.MustControl(R"({"cmd": "script", "script": {"replies": {"513": {"mode": "none"}}}})");
  int stranded = 0;
  ResultFuture h = send(&stranded);
  server.MustControl(R"({"cmd": "wait", "kind": 513, "count": 3})");
  auto fresh = c.new_connection();
  ResultFuture connected = fresh->connect_use_future(fresh, boost::make_shared<ResultPromise>());
  ASSERT_EQ(connected.wait_for(boost::chrono::seconds(5)), boost::future_status::ready);
  ASSERT_EQ(connected.get().error, 0);
  ResultFuture logged = fresh->login_use_future();
  ASSERT_EQ(logged.wait_for(boost::chrono::seconds(5)), boost::future_status::ready);
  auto old = c.connection();
  ASSERT_EQ(c.accept_login(fresh, logged.get(), c.logouts()), 1);
  ASSERT_EQ(c.connection(), fresh);
  ASSERT_FALSE(h.is_ready());
  c.give_up(stranded, h);
  EXPECT_EQ(framesFor(R"("kind": 514)", stranded, 1, 0.6), 0);
  EXPECT_EQ(framesFor(R"("name": "remove")", stranded, 1, 0.6), 0);
  old->close();
  ASSERT_EQ(h.wait_for(boost::chrono::seconds(5)), boost::future_status::ready);
  EXPECT_EQ(h.get().error, kResultConnectionLost);
}

// The default host on port 443 without a proxy falls back to the table's
// servers in order, skipping its own address and blocked ones. Needs the
// right to listen on port 443 of 127.0.0.2 and 127.0.0.3.
class FallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zolclient::SetConnectTimeoutForTest(std::chrono::milliseconds(1500));
    zolclient::SetDeploymentForTest(
        "127.0.0.4", {{"127.0.0.4", "127.0.0.4"}, {"127.0.0.2", "127.0.0.2"}, {"127.0.0.3", "127.0.0.3"}});
  }
  void TearDown() override { zolclient::SetDeploymentForTest("127.0.0.4", {}); }

  static int Logins(zoltest::LoopbackServer& s) {
    return zoltest::LoopbackServer::Count(s.Control(R"({"cmd": "wait", "kind": 1, "count": 1, "timeout": 0.2})"));
  }

  zoltest::Watchdog watchdog_{60};
};

TEST_F(FallbackTest, OrderSkippingAndNoFallback) {
  zoltest::LoopbackServer second("127.0.0.2", 443, true), third("127.0.0.3", 443, true);
  if (!second.port() || !third.port()) GTEST_SKIP() << "cannot listen on port 443 of 127.0.0.2 and 127.0.0.3";

  Client c("u", "p", "127.0.0.4", 443);
  ASSERT_EQ(c.login(), 1) << c.last_error().second;
  EXPECT_EQ(c.config.host, "127.0.0.4");
  EXPECT_EQ(Logins(second), 1);
  EXPECT_EQ(Logins(third), 0);

  Client blocked("u", "p", "127.0.0.4", 443);
  blocked.TEST_block_ip("127.0.0.2");
  ASSERT_EQ(blocked.login(), 1);
  EXPECT_EQ(Logins(second), 1);
  EXPECT_EQ(Logins(third), 1);

  // Another port, a proxy, or another host: no fallback.
  Client otherPort("u", "p", "127.0.0.4", 8443);
  Client proxied("u", "p", "127.0.0.4", 443, "127.0.0.4", 3128);
  Client otherHost("u", "p", "127.0.0.5", 443);
  for (Client* x : {&otherPort, &proxied, &otherHost}) {
    EXPECT_EQ(x->login(), 0);
    EXPECT_EQ(x->last_error(), std::make_pair(ECONNREFUSED, std::string("Connection refused")));
  }
  EXPECT_EQ(Logins(second), 1);
  EXPECT_EQ(Logins(third), 1);

  // The second server gone, the third one connects and refuses the login:
  // the check ends there with the refusal.
  second.Stop();
  third.MustControl(R"({"cmd": "script", "script": {"login": {"users": {}, "refuse_errorno": 9}}})");
  Client refusedByThird("u", "p", "127.0.0.4", 443);
  EXPECT_EQ(refusedByThird.login(), 0);
  EXPECT_EQ(refusedByThird.last_error().first, 9);
}

TEST_F(FallbackTest, EveryServerSkippedKeepsTheFirstFailure) {
  zolclient::SetDeploymentForTest("127.0.0.4", {{"127.0.0.4", "127.0.0.4"}, {"127.0.0.2", "127.0.0.2"}});
  Client c("u", "p", "127.0.0.4", 443);
  c.TEST_block_ip("127.0.0.2");
  EXPECT_EQ(c.login(), 0);
  EXPECT_EQ(c.last_error(), std::make_pair(ECONNREFUSED, std::string("Connection refused")));
}

TEST_F(FallbackTest, LastAttemptsFailureWhenAllFail) {
  Client c("u", "p", "127.0.0.4", 443);
  EXPECT_EQ(c.login(), 0);
  EXPECT_EQ(c.last_error(), std::make_pair(ECONNREFUSED, std::string("Connection refused")));
  EXPECT_EQ(c.config.host, "127.0.0.4");
}

}  // namespace
