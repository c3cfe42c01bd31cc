// Connecting through an HTTP CONNECT proxy: a scriptable fake proxy for every
// kind of status line and for replies cut into segments, and tinyproxy as a
// real proxy in front of the loopback server, with and without Basic
// authentication.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "client/client.h"
#include "client/deployment.h"
#include "client/io_service.h"
#include "client/proxy.h"
#include "protocol/codec.h"
#include "runtime/value/stream/stream.h"
#include "support/loopback_server.h"
#include "support/taken.h"
#include "support/tempdir.h"

namespace {

// Binds with the port left at zero, so the kernel picks a free one; getsockname reads it back into
// *port. The socket is already listening on return, and the caller owns the descriptor and closes
// it.
int ListenLoopback(unsigned short* port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(s, 4);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  *port = ntohs(a.sin_port);
  return s;
}

// Accepts one connection, reads the request to its blank line, answers with
// the segments (each after its pause), then holds the connection until the
// client closes it or the proxy is destroyed. Every wait is bounded.
class FakeProxy {
 public:
  // The pause comes before the bytes, so pauses add up: segments with 0, 300 and 500 ms go out
  // about 0, 300 and 800 ms after the request was read. Empty bytes make a segment that only
  // waits.
  struct Segment {
    std::string bytes;
    int pauseMs;
  };

  // The listener is open and port_ is set before the thread starts, so a test may connect as soon
  // as the constructor returns; the kernel queues the connection until Run() accepts it.
  FakeProxy(std::vector<Segment> reply, bool closeAfter = false) : reply_(std::move(reply)), closeAfter_(closeAfter) {
    listener_ = ListenLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  // Joins before closing, so Run() never polls or accepts on a closed descriptor. stop_ ends a
  // wait in Ready() within about 50 ms, but a segment's pause is slept to its end.
  ~FakeProxy() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  unsigned short port() const { return port_; }
  // Empty until Run() has finished reading the header. Run() stores the request before it sends
  // the first segment, so a test that has seen a reply gets the request whole. The lock is needed
  // because the two sides are on different threads.
  std::string request() {
    std::lock_guard<std::mutex> lock(m_);
    return request_;
  }

 private:
  // Waits in slices of 50 ms so that stop_ is noticed soon: 5000 ms is at most 100 polls. True
  // also when the peer has hung up, in which case the following recv returns 0 or less and ends
  // the caller's loop.
  bool Ready(int fd, int ms) {
    for (int waited = 0; waited < ms && !stop_; waited += 50) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  void Run() {
    if (!Ready(listener_, 10000)) return;
    int c = accept(listener_, nullptr, nullptr);
    if (c < 0) return;
    std::string got;
    char buf[4096];
    // The whole text so far is searched each time, because the blank line may be split between two
    // reads. Reading the request to its end also matters for closeAfter_: closing a socket with
    // unread input can send a reset, and the client would then not see a plain end of file.
    while (got.find("\r\n\r\n") == std::string::npos && got.size() < 65536 && Ready(c, 5000)) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    {
      // The lock covers the store alone; held through the pauses below, it would block request().
      std::lock_guard<std::mutex> lock(m_);
      request_ = got;
    }
    for (const auto& s : reply_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(s.pauseMs));
      // The client may have closed already, for instance after judging a refusal by its first
      // line; without MSG_NOSIGNAL the send could raise SIGPIPE and end the test process.
      if (!s.bytes.empty()) send(c, s.bytes.data(), s.bytes.size(), MSG_NOSIGNAL);
    }
    // What the client still sends is read and dropped. The hold ends when the client closes, when
    // stop_ is set, or after 5 s without input.
    if (!closeAfter_)
      while (Ready(c, 5000) && recv(c, buf, sizeof buf, 0) > 0) {
      }
    close(c);
  }

  std::vector<Segment> reply_;
  bool closeAfter_;
  int listener_ = -1;
  unsigned short port_ = 0;
  // Atomic because the destructor sets it while Run() reads it on the other thread.
  std::atomic<bool> stop_{false};
  std::mutex m_;
  // Guarded by m_.
  std::string request_;
  std::thread thread_;
};

// tinyproxy in the foreground with a configuration of the test's own: CONNECT
// allowed to one port only, optionally with Basic authentication.
class TinyProxy {
 public:
  // Returns once tinyproxy accepts a connection or after about 5 s of tries; ready() tells which,
  // and callers must check it. An empty basicAuth leaves the BasicAuth line out, while "pu ppw"
  // becomes "BasicAuth pu ppw".
  TinyProxy(unsigned short target, const std::string& basicAuth) {
    int s = ListenLoopback(&port_);
    // Only the port number is wanted: tinyproxy opens its own listener on it, which it could not
    // do while this socket holds it.
    close(s);
    conf_ = dir_.Path("tinyproxy.conf");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the child can read it.
    std::ofstream(conf_) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\nAllow 127.0.0.1\n"
                         << "ConnectPort " << target << "\nLogLevel Critical\nDisableViaHeader Yes\n"
                         << (basicAuth.empty() ? "" : "BasicAuth " + basicAuth + "\n");
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl("/usr/bin/tinyproxy", "tinyproxy", "-d", "-c", conf_.c_str(), (char*)nullptr);
      // Reached only when execl fails. _exit leaves the child without running the test process's
      // exit handlers or flushing its copied output buffers a second time.
      _exit(127);
    }
    // Ready once it accepts connections.
    for (int i = 0; i < 100 && !ready_; ++i) {
      // Each try gets a new socket, since one whose connect failed can't portably be used for
      // another attempt.
      int c = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port_);
      ready_ = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(c);
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Asks with SIGTERM, waits up to 2 s (200 times 10 ms), then kills; either way the child is
  // reaped. dir_ is destroyed after this body, so the configuration's directory outlives the
  // process.
  ~TinyProxy() {
    // After a failed fork pid_ is -1, and kill(-1) would signal every process this user may
    // signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }
  unsigned short port() const { return port_; }

 private:
  zoltest::TempDir dir_;
  std::string conf_;
  unsigned short port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

using zoltest::TakeStream;

// An accepted login reply that no request waits for: it marks the connection.
std::string UnmatchedLoginReply() {
  const std::string payload = TakeStream(c_zolEncodeProtocolLoginReturnEx(0, "", ""));
  tagPROTOCOLHEADER h{};
  h.magic = ZOL_PROTOCOL_MAGIC;
  h.vid = 999;
  // The length counts the 8 bytes of the data header as well as the payload: a payload of 100
  // bytes gives 108. The protocol header itself is not counted.
  h.length = int32_t(payload.size() + 8);
  tagDATAHEADER d{1, 4, 0, 0};
  return std::string(reinterpret_cast<const char*>(&h), sizeof h) + std::string(reinterpret_cast<const char*>(&d), 8) +
         payload;
}

class ProxyTest : public ::testing::Test {
 protected:
  // The io service is started before a test builds a connection on IOS().ios. The limit of 1.5 s
  // lets the timeout cases finish inside the 5 s that Connect() waits.
  static void SetUpTestSuite() {
    init_ios();
    zolclient::SetConnectTimeoutForTest(std::chrono::milliseconds(1500));
  }

  // The target name need not exist: FakeProxy forwards nothing, so the name only shows up in the
  // CONNECT request.
  static VqClientConfig Through(unsigned short proxyPort, const std::string& user = "",
                                const std::string& password = "") {
    VqClientConfig c;
    c.host = "zol.example";
    c.port = 443;
    c.proxy_host = "127.0.0.1";
    c.proxy_port = proxyPort;
    c.proxy_user = user;
    c.proxy_password = password;
    return c;
  }

  // Hands back the connection with the result, so that the caller can inspect it and must close
  // it. If no outcome comes within 5 s the test fails with an empty Result, because get() on an
  // unfinished future would block.
  static std::pair<Result, boost::shared_ptr<VqClientConnection>> Connect(const VqClientConfig& cfg) {
    auto conn = boost::make_shared<VqClientConnection>(IOS().ios, ClientHandler(), cfg);
    ResultFuture f = conn->connect_use_future(conn, boost::make_shared<ResultPromise>());
    EXPECT_EQ(f.wait_for(boost::chrono::seconds(5)), boost::future_status::ready);
    return {f.is_ready() ? f.get() : Result(), conn};
  }

  zoltest::Watchdog watchdog_{60};
};

// The table also pins how unusual lines are taken: lower-case "http/1.0" and the code 2000 count
// as acceptance, a line that isn't HTTP at all gives 407, and an HTTP line whose code is no number
// gives -1.
TEST_F(ProxyTest, StatusLines) {
  struct Case {
    std::vector<FakeProxy::Segment> reply;
    bool closeAfter;
    // 0 for an open tunnel, the proxy's status for a refusal, otherwise the system or asio error,
    // or -1.
    int error;
    std::string data;
  } cases[] = {
      {{{"HTTP/1.1 200 Connection established\r\n\r\n", 0}}, false, 0, ""},
      {{{"http/1.0 200 Connection established\r\nProxy-Agent: x\r\n\r\n", 0}}, false, 0, ""},
      {{{"HTTP/1.1 2000 x\r\n\r\n", 0}}, false, 0, ""},
      {{{"HTTP/1.1 403 Forbidden\r\n\r\n", 0}}, false, 403, "Proxy error"},
      {{{"HTTP/1.1 407 Who are you\r\n\r\n", 0}}, false, 407, "Proxy Authentication Required"},
      {{{"HTTP/1.0 401 Unauthorized\r\n\r\n", 0}}, false, 401, "Unauthorized"},
      {{{"Nonsense\r\n\r\n", 0}}, false, 407, "Proxy Authentication Required"},
      {{{"HTTP/1.1 abc\r\n\r\n", 0}}, false, -1, "connect error"},
      // A refusal whose blank line never comes is judged by its status line.
      {{{"HTTP/1.1 403 Forbidden\r\n", 0}}, true, 403, "Proxy error"},
      // Closed before a line end: the end-of-file error of the read.
      {{{"HTTP/1.1 20", 0}}, true, boost::asio::error::eof, "End of file"},
      // Silent: the attempt's time limit.
      {{}, false, ETIMEDOUT, "Connection timed out"},
  };
  // A new proxy for each case, since a FakeProxy serves one connection only.
  for (const auto& c : cases) {
    FakeProxy proxy(c.reply, c.closeAfter);
    auto [r, conn] = Connect(Through(proxy.port()));
    // The silent case has no segment, so reply[0] must not be touched there.
    const std::string label = c.reply.empty() ? "(silent)" : c.reply[0].bytes;
    EXPECT_EQ(r.error, c.error) << label;
    EXPECT_EQ(r.data, c.data) << label;
    EXPECT_EQ(proxy.request(), zolproxy::ConnectRequest(Through(proxy.port()))) << label;
    EXPECT_EQ(proxy.request().find("Proxy-Authorization"), std::string::npos);
    conn->close();
  }
}

// The status line is judged once complete: a refusal whose proxy holds the
// socket ends the attempt at once, well before the time limit (1.5 s here);
// after an acceptance the rest of the header is read within the limit.
TEST_F(ProxyTest, StatusLineJudgedBeforeTheHeaderEnds) {
  const std::string ok = "HTTP/1.1 200 Connection established\r\n";
  struct Case {
    std::vector<FakeProxy::Segment> reply;
    int error;
    std::string data;
    // Upper bound on the whole attempt. The slow acceptance needs 300 + 500 = 800 ms, which fits
    // both its bound of 1400 and the limit of 1500. The last case must run into that limit, hence
    // 4000. The refusals have bounds below 1500, so one that waited for the time limit would fail.
    int maxMs;
  } cases[] = {
      {{{"HTTP/1.1 403 Forbidden\r\n", 0}}, 403, "Proxy error", 700},
      {{{"HTTP/1.1 407 Who\r\nProxy-Authenticate: Basic", 0}}, 407, "Proxy Authentication Required", 700},
      {{{"HTTP/1.1 403", 0}, {" Forbidden\r\n", 200}}, 403, "Proxy error", 900},
      {{{ok, 0}, {"Proxy-Agent: slow\r\n", 300}, {"\r\n", 500}}, 0, "", 1400},
      {{{ok, 0}}, ETIMEDOUT, "Connection timed out", 4000},
  };
  for (const auto& c : cases) {
    FakeProxy proxy(c.reply);
    const auto t0 = std::chrono::steady_clock::now();
    auto [r, conn] = Connect(Through(proxy.port()));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.error, c.error) << c.reply[0].bytes;
    EXPECT_EQ(r.data, c.data) << c.reply[0].bytes;
    EXPECT_LT(ms, c.maxMs) << c.reply[0].bytes;
    conn->close();
  }
}

// A user name with an empty password still sends credentials. The colon stays: "user:" encodes to
// "dXNlcjo=".
TEST_F(ProxyTest, CredentialsGoInBasicForm) {
  FakeProxy proxy({{"HTTP/1.1 200 OK\r\n\r\n", 0}});
  auto [r, conn] = Connect(Through(proxy.port(), "user", ""));
  EXPECT_EQ(r.error, 0);
  const std::string request = proxy.request();
  // rfind with position 0 tests for a prefix: it can match only at the very start.
  EXPECT_EQ(request.rfind("CONNECT zol.example:443 HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nProxy-Authorization: Basic dXNlcjo=\r\n\r\n"), std::string::npos) << request;
  conn->close();
}

// The reply's headers may arrive after its status line, and the server's first
// bytes with the headers or after them: the headers are read to their end and
// what follows reaches the frame reader.
TEST_F(ProxyTest, HeadersInLaterSegmentsAndFramesBehindThem) {
  const std::string frame = UnmatchedLoginReply();
  const std::string status = "HTTP/1.1 200 Connection established\r\n";
  const std::string rest = "Proxy-Agent: fake\r\n\r\n";
  // Four ways to cut the same bytes. In the third, frame bytes 0 to 29 come with the header, 30 to
  // 89 next, and the rest last. The frame must be at least 90 bytes long, or substr(90) throws.
  std::vector<std::vector<FakeProxy::Segment>> replies = {
      {{status, 0}, {rest, 100}, {frame, 100}},
      {{status, 0}, {rest + frame, 100}},
      {{status + rest + frame.substr(0, 30), 0}, {frame.substr(30, 60), 100}, {frame.substr(90), 100}},
      {{status + rest + frame.substr(0, 90), 0}, {frame.substr(90), 100}},
  };
  for (size_t i = 0; i < replies.size(); ++i) {
    FakeProxy proxy(replies[i]);
    auto [r, conn] = Connect(Through(proxy.port()));
    EXPECT_EQ(r.error, 0) << i << " " << r.data;
    // Connecting succeeds when the header ends, which may be before the frame has arrived, so the
    // test polls for up to 3 s. It stops early if the connection closes, leaving the checks below
    // to report it.
    for (int t = 0; t < 300 && !conn->is_logined() && !conn->is_closed(); ++t)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(conn->is_logined()) << i;
    EXPECT_FALSE(conn->is_closed()) << i;
    conn->close();
  }
}

// The asynchronous connector hands its outcome to the operation's handlers.
struct RecordingOp : AsyncConnector<VqClientConnection, RecordingOp> {
  // Guards the outcome fields below, which the handlers write while the test waits on cv.
  std::mutex m;
  std::condition_variable cv;
  // A count rather than a flag, so that a second report for the same operation shows up.
  int outcomes = 0;
  bool connected = false;
  boost::system::error_code error;
  void handle_connected(boost::shared_ptr<VqClientConnection>, boost::shared_ptr<RecordingOp>) { Done(true, {}); }
  void handle_connect_error(const boost::system::error_code& ec, boost::shared_ptr<RecordingOp>) { Done(false, ec); }
  void Done(bool ok, const boost::system::error_code& ec) {
    std::lock_guard<std::mutex> lock(m);
    ++outcomes;
    connected = ok;
    error = ec;
    cv.notify_all();
  }
};

TEST_F(ProxyTest, AsyncConnectorOutcomes) {
  struct Case {
    std::string reply;
    bool connected;
    int code;
  } cases[] = {{"HTTP/1.1 200 OK\r\n\r\n", true, 0}, {"HTTP/1.1 403 Forbidden\r\n\r\n", false, 403}};
  for (const auto& c : cases) {
    FakeProxy proxy({{c.reply, 0}});
    auto conn = boost::make_shared<VqClientConnection>(IOS().ios, ClientHandler(), Through(proxy.port()));
    auto op = boost::make_shared<RecordingOp>();
    op->connect(conn, op);
    std::unique_lock<std::mutex> lock(op->m);
    // The predicate covers an outcome that came before the wait began; a notification alone would
    // have been missed.
    ASSERT_TRUE(op->cv.wait_for(lock, std::chrono::seconds(5), [&] { return op->outcomes > 0; }));
    EXPECT_EQ(op->connected, c.connected) << c.reply;
    EXPECT_EQ(op->error.value(), c.code) << c.reply;
    EXPECT_EQ(op->proxy_request, zolproxy::ConnectRequest(Through(proxy.port())));
    // Released before closing, so that a second outcome caused by close() could get through Done()
    // and be counted; the pause below gives it time to arrive.
    lock.unlock();
    conn->close();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(op->outcomes, 1);
  }
}

TEST_F(ProxyTest, ProxyNamedByHostName) {
  FakeProxy proxy({{"HTTP/1.1 200 OK\r\n\r\n", 0}});
  VqClientConfig cfg = Through(proxy.port());
  Client probe("u", "p", "localhost", 1);
  if (probe.dns_resolve(nullptr, "localhost") != "127.0.0.1") GTEST_SKIP() << "localhost is not 127.0.0.1 first";
  cfg.proxy_host = "localhost";
  auto [r, conn] = Connect(cfg);
  EXPECT_EQ(r.error, 0) << r.data;
  // The request names the target, not the proxy's host name.
  EXPECT_EQ(proxy.request().rfind("CONNECT zol.example:443 ", 0), 0u);
  conn->close();
}

// Wrong credentials and missing ones are told apart: tinyproxy's 401 against 407, each with its
// own text. The login must fail with the proxy's code although the server behind it is up.
TEST_F(ProxyTest, LoginThroughTinyproxy) {
  zoltest::LoopbackServer server;
  struct Case {
    std::string auth;  // tinyproxy's BasicAuth line, or empty
    std::string user, password;
    int login;
    int code;
    std::string message;
  } cases[] = {
      {"", "", "", 1, 0, ""},
      {"pu ppw", "pu", "ppw", 1, 0, ""},
      {"pu ppw", "pu", "wrong", 0, 401, "Unauthorized"},
      {"pu ppw", "", "", 0, 407, "Proxy Authentication Required"},
  };
  for (const auto& c : cases) {
    server.MustControl(R"({"cmd": "reset"})");
    // Started anew for each case, because the credentials are in the configuration it is started
    // with.
    TinyProxy proxy(server.port(), c.auth);
    ASSERT_TRUE(proxy.ready());
    Client client("u", "p", "127.0.0.1", server.port(), "127.0.0.1", proxy.port(), c.user, c.password);
    EXPECT_EQ(client.login(), c.login) << c.auth << " " << c.user << ":" << c.password;
    EXPECT_EQ(client.last_error(), std::make_pair(c.code, c.message)) << c.auth << " " << c.user << ":" << c.password;
    if (c.login) {
      // The server's own log proves that the login passed through the tunnel with its user name
      // intact.
      std::string log = server.MustControl(R"({"cmd": "wait", "kind": 1, "count": 1})");
      EXPECT_NE(log.find("\"username\": \"u\""), std::string::npos) << log;
    }
  }
  // A port the proxy does not allow: its refusal is the login's failure.
  TinyProxy proxy(server.port(), "");
  ASSERT_TRUE(proxy.ready());
  Client elsewhere("u", "p", "127.0.0.1", server.port() + 1 == 0 ? 1 : server.port() + 1, "127.0.0.1", proxy.port());
  EXPECT_EQ(elsewhere.login(), 0);
  // ConnectPort allows the server's port alone, so a CONNECT to another one gets 403 from the
  // proxy itself, and the client keeps that status as its error.
  EXPECT_EQ(elsewhere.last_error().first, 403);
}

}  // namespace
