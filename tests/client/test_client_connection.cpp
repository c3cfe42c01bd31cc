// The client connection against the loopback server: request frames and their
// ids, the login frame, reply matching, cancel, remove and logout frames,
// header-only frames, connection loss, and replies nobody waits for.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "client/client_connection.h"
#include "client/client.h"
#include "client/io_service.h"
#include "protocol/codec.h"
#include "runtime/value/stream/stream.h"
#include "support/bytes.h"
#include "support/loopback_server.h"
#include "support/taken.h"

namespace {

// Lower-case digits, two per byte, the form used both for the server's raw frames and for matching
// its log. The loop variable is unsigned so that bytes from 0x80 up index the digit table with 0
// to 15 and not with a negative number.
std::string Hex(const std::string& b) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : b) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

using zoltest::ByteString;
using zoltest::Le32;

// The frame must hold at least a whole header, as memcpy reads that many bytes without checking.
// Copying also avoids reading the struct through a pointer that may not be aligned for it.
tagPROTOCOLHEADER HeaderOf(const std::string& frame) {
  tagPROTOCOLHEADER h;
  memcpy(&h, frame.data(), sizeof h);
  return h;
}

// plainSize is the room offered to zlib and must not be less than the real plain size, or
// uncompress reports an error. The string is then cut to the size zlib actually produced.
std::string Inflate(const std::string& z, size_t plainSize) {
  std::string out(plainSize, '\0');
  uLongf n = uLongf(plainSize);
  EXPECT_EQ(
      uncompress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(z.data()), uLong(z.size())),
      Z_OK);
  out.resize(n);
  return out;
}

using zoltest::TakeStream;

// A frame the server would send: header and data header in plain form.
std::string ServerFrame(uint32_t vid, uint32_t kind, const std::string& payload) {
  tagPROTOCOLHEADER h{};
  h.magic = ZOL_PROTOCOL_MAGIC;
  h.vid = vid;
  // The length counts everything after the header: the 8 bytes of the data header plus the
  // payload, so "reply" gives 13.
  h.length = int32_t(payload.size() + 8);
  std::string f(reinterpret_cast<const char*>(&h), sizeof h);
  f += Le32(kind) + ByteString({4, 0, 0, 0}) + payload;
  return f;
}

// The server is static and shared by the tests of this fixture, while each test makes its own
// connections. A test therefore starts with a reset, then connects, then installs the script that
// decides which request kinds are answered, delayed or left without a reply.
class ClientConnectionTest : public ::testing::Test {
 protected:
  // Connections are built on IOS().ios, so this has to run before the first of them is made.
  static void SetUpTestSuite() { init_ios(); }

  void SetUp() override { server.MustControl(R"({"cmd": "reset"})"); }

  // Returns only after the promise is set and the server has counted the accept, so a test can
  // script faults for this connection right away. A successful connect is reported with id 0 and
  // no data, which keeps it apart from replies to requests.
  boost::shared_ptr<VqClientConnection> Connect(const std::string& user = "u") {
    VqClientConfig cfg;
    cfg.host = "127.0.0.1";
    cfg.port = server.port();
    cfg.user = user;
    auto conn = boost::make_shared<VqClientConnection>(IOS().ios, ClientHandler(), cfg);
    ResultFuture f = conn->connect_use_future(conn, boost::make_shared<ResultPromise>());
    EXPECT_EQ(f.wait_for(boost::chrono::seconds(5)), boost::future_status::ready);
    Result r = f.get();
    EXPECT_EQ(r.error, 0) << r.data;
    EXPECT_EQ(r.vid, 0);
    EXPECT_TRUE(r.data.empty());
    server.MustControl(R"({"cmd": "wait", "name": "accepted", "count": 1})");
    return conn;
  }

  // On a timeout the check fails and a default Result comes back; calling get() on a future that
  // is not ready would block the test instead.
  static Result Take(ResultFuture& f, int seconds = 5) {
    EXPECT_EQ(f.wait_for(boost::chrono::seconds(seconds)), boost::future_status::ready);
    return f.is_ready() ? f.get() : Result();
  }

  zoltest::Watchdog watchdog_{60};
  static zoltest::LoopbackServer server;
};

zoltest::LoopbackServer ClientConnectionTest::server{zoltest::LoopbackServer::Deferred{}};

// First in the program: the first request id of the process is 1, and every
// builder takes from the same counter.
TEST_F(ClientConnectionTest, RequestIdsStartAtOneAndAreShared) {
  std::string a, b;
  // The builder returns the same id it writes into the header, and this is what lets a caller
  // match the reply later.
  EXPECT_EQ(VqClientConnection::MakeProtocol(&a, 513, "x", 1, nullptr), 1);
  EXPECT_EQ(VqClientConnection::MakeProtocol_zip(&b, 513, "x", 1, nullptr), 2);
  EXPECT_EQ(VqClientConnection::next_vid(), 3);
  EXPECT_EQ(HeaderOf(a).vid, 1u);
  EXPECT_EQ(HeaderOf(b).vid, 2u);
}

TEST_F(ClientConnectionTest, PlainFrameLayoutAndServiceField) {
  // The service name is cut at 20 bytes and padded with NULs when shorter. A name of exactly 20
  // fills the field with no terminator, so a reader must not treat the field as a C string.
  struct Case {
    const char* service;
    std::string field;  // the 20 bytes at offset 60
  } cases[] = {
      {nullptr, std::string(20, '\0')},
      {"svc", "svc" + std::string(17, '\0')},
      {"abcdefghijklmnopqrst", "abcdefghijklmnopqrst"},
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrst"},
  };
  for (const auto& c : cases) {
    std::string frame = "keep";  // the builder appends
    const int vid = VqClientConnection::MakeProtocol(&frame, 772, "hello", 5, c.service);
    // The 4 bytes of "keep", the 84-byte header, the 8-byte data header and the 5 bytes of
    // "hello".
    ASSERT_EQ(frame.size(), 4 + 84 + 8 + 5u);
    const std::string f = frame.substr(4);
    // Five 4-byte fields and 40 zero bytes put the service name at offset 60; its 20 bytes and a
    // last zero field complete the 84. The 13 is the body length, 8 + 5.
    const std::string expected = "dBuG" + Le32(0) + Le32(uint32_t(vid)) + Le32(0) + Le32(13) + std::string(40, '\0') +
                                 c.field + Le32(0) + Le32(772) + ByteString({4, 0, 0, 0}) + "hello";
    EXPECT_EQ(Hex(f), Hex(expected)) << (c.service ? c.service : "(none)");
  }
}

TEST_F(ClientConnectionTest, CompressedFrameOnlyWhenItShrinks) {
  const std::string big(1000, 'a');
  std::string frame;
  VqClientConnection::MakeProtocol_zip(&frame, 513, big.data(), big.size(), "svc");
  tagPROTOCOLHEADER h = HeaderOf(frame);
  // A prop of 5 marks a compressed body, and 0 a plain one as in the empty case below.
  EXPECT_EQ(h.prop, 5u);
  ASSERT_EQ(frame.size(), 84u + uint32_t(h.length));
  EXPECT_LT(h.length, 1008);
  EXPECT_EQ(std::string(h.eventName, 3), "svc");
  // The data header is compressed together with the payload, which is why 1000 bytes of text
  // inflate to 1008. Only the 84-byte header stays readable on the wire.
  EXPECT_EQ(Inflate(frame.substr(84), 1008), Le32(513) + ByteString({4, 0, 0, 0}) + big);

  // An empty payload: zlib cannot shrink the 8-byte data header.
  std::string empty;
  VqClientConnection::MakeProtocol_zip(&empty, 259, nullptr, 0, nullptr);
  h = HeaderOf(empty);
  EXPECT_EQ(h.prop, 0u);
  EXPECT_EQ(h.length, 8);
  EXPECT_EQ(empty.substr(84), Le32(259) + ByteString({4, 0, 0, 0}));
}

TEST(ZippedBodies, SameBytesAsOneShotCompressOnEveryThreadAndAfterAFailure) {
  // zlib's one-shot compress() into room of the plain size is the oracle: the body is those
  // bytes when they fit, else the plain body.
  std::string noise(5000, '\0');
  // A fixed seed makes the noise the same in each run. The top byte of each step is used, and such
  // data does not shrink, so these bodies must go out plain.
  uint32_t x = 12345;
  for (char& ch : noise) ch = char((x = x * 1103515245u + 12345u) >> 24);
  std::string words;
  for (int i = 0; i < 300; ++i) words += "return " + std::to_string(i * 7919 % 1000) + "; ";
  // Noise that does not fit stands before texts that do, so anything a failed compression leaves
  // behind would spoil the next result. The long entry is larger than zlib's 32 KB window, and the
  // last one is too short to shrink.
  const std::vector<std::string> plains = {std::string(16, '\0'), std::string(1000, 'a'), noise, words,
                                           std::string(70000, 'q') + noise, noise, std::string(3, 'z')};
  // The room equals the plain size, so compress fails when its output would be larger. An output
  // of exactly the plain size still counts as compressed, which is the boundary AppendZipped has
  // to share.
  auto expected = [](const std::string& plain) {
    std::string out(plain.size(), '\0');
    uLongf n = uLongf(plain.size());
    if (compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(plain.data()),
                 uLong(plain.size())) == Z_OK)
      return std::make_pair(5u, out.substr(0, n));
    return std::make_pair(0u, plain);
  };
  auto check = [&](const char* where) {
    for (size_t i = 0; i < plains.size(); ++i) {
      std::string frame;
      // The header passed in is all zero, so the prop and length checked below must have been
      // filled in by AppendZipped.
      VqClientConnection::AppendZipped(&frame, tagPROTOCOLHEADER{}, plains[i]);
      const auto want = expected(plains[i]);
      ASSERT_GE(frame.size(), 84u) << where << i;
      tagPROTOCOLHEADER h = HeaderOf(frame);
      EXPECT_EQ(h.prop, want.first) << where << i;
      EXPECT_EQ(size_t(h.length), want.second.size()) << where << i;
      EXPECT_EQ(frame.substr(84), want.second) << where << i;
    }
  };
  // The second pass begins right after the last entry of the first, which did not fit; the third
  // runs on a new thread, where nothing has been compressed yet.
  check("first ");
  check("again ");
  std::thread other([&] { check("other thread "); });
  other.join();
}

TEST_F(ClientConnectionTest, LoginFrameCarriesTheArgumentsAndKeepsStoredUser) {
  auto conn = Connect("u");
  // Kind 1 is the login request. Leaving it without a reply keeps the request waiting, so its
  // state can be checked before the close.
  server.MustControl(R"({"cmd": "script", "script": {"replies": {"1": {"mode": "none"}}}})");
  ResultFuture f = conn->login_use_future("ab", "xyz", ResultCallback());
  // The login stream written by hand: a table of three entries with interned keys.
  const std::string stream = ByteString({5, 3, 0, 0, 0}) + ByteString({6}) + Le32(8) + "username" + '\0' +
                             ByteString({2}) + Le32(2) + "ab" + '\0' + ByteString({6}) + Le32(8) + "password" + '\0' +
                             ByteString({2}) + Le32(3) + "xyz" + '\0' + ByteString({6}) + Le32(3) + "ver" + '\0' +
                             ByteString({1}) + std::string(8, '\0');
  // Guards the hand-written stream: 63 bytes are fixed, and the user "ab" and password "xyz" add 2
  // and 3.
  ASSERT_EQ(stream.size(), 63u + 2 + 3);
  std::string r = server.MustControl(R"({"cmd": "wait", "kind": 1, "count": 1})");
  // The frame went out compressed, as prop 5 shows, yet the logged payload equals the plain
  // stream, so it can be compared byte for byte.
  EXPECT_NE(r.find("\"payload_hex\": \"" + Hex(stream) + "\""), std::string::npos) << r;
  EXPECT_NE(r.find("\"prop\": 5"), std::string::npos) << r;
  EXPECT_NE(r.find("\"event\": \"\""), std::string::npos) << r;
  // A stored user is kept although the login was made as "ab", while the empty password is filled
  // from the arguments.
  EXPECT_EQ(conn->configuration().user, "u");
  EXPECT_EQ(conn->configuration().password, "xyz");  // none was stored
  EXPECT_EQ(conn->waiting(), 1u);
  conn->close();
  // Closing completes the unanswered login with error 1 rather than leaving its future pending.
  EXPECT_EQ(Take(f).error, 1);
}

// What callbacks saw; they run on an "io" thread after their promise is set.
struct Seen {
  // Guards results, which an io thread fills while the test thread reads.
  std::mutex m;
  std::condition_variable cv;
  std::vector<Result> results;
  void Add(const Result& r) {
    std::lock_guard<std::mutex> lock(m);
    results.push_back(r);
    cv.notify_all();
  }
  // Returns a copy, and after 5 seconds returns whatever has arrived, so callers must check the
  // size themselves. Called with a count already reached, it returns at once.
  std::vector<Result> Wait(size_t n) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return results.size() >= n; });
    return results;
  }
};

TEST_F(ClientConnectionTest, ReplyCompletesItsRequestAndCallbackOnce) {
  auto conn = Connect();
  // Held by a shared pointer that the callback copies, so the record outlives the test body if a
  // callback runs late.
  auto seen = std::make_shared<Seen>();
  int vid = 0;
  const std::string code = "return 1;";
  // The callback compares against a raw pointer; capturing the shared pointer would make the
  // callback an owner of the connection it is registered with.
  VqClientConnection* raw = conn.get();
  ResultFuture f =
      conn->send_zip(772, code.c_str(), code.size() + 1, "node", &vid, [seen, raw](VqClientConnection* c, Result* r) {
        EXPECT_EQ(c, raw);
        seen->Add(*r);
      });
  // The future can be ready before the callback has run, so the callback's copy is fetched through
  // Wait below and not read directly.
  Result r = Take(f);
  EXPECT_EQ(r.vid, vid);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.status, 0);
  // The request was sent with size() + 1 bytes, so its final NUL is part of the payload and comes
  // back at the end of the reply.
  EXPECT_EQ(r.data, std::string("ok: return 1;") + '\0');
  EXPECT_EQ(r.header.vid, uint32_t(vid));
  EXPECT_EQ(r.header.prop, 0u);  // the reader's decoded header
  EXPECT_EQ(r.header.magic, ZOL_PROTOCOL_MAGIC);
  const std::vector<Result> results = seen->Wait(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].data, r.data);
  EXPECT_EQ(conn->waiting(), 0u);
  std::string log = server.MustControl(R"({"cmd": "wait", "kind": 772, "count": 1})");
  EXPECT_NE(log.find("\"event\": \"node\""), std::string::npos) << log;
  conn->close();
  // Gives a wrong second callback time to arrive; the next line would then see two results instead
  // of one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(seen->Wait(1).size(), 1u);  // the close fails nothing that was answered
}

TEST_F(ClientConnectionTest, ConnectionLossFailsEveryRequestInVidOrder) {
  auto conn = Connect();
  server.MustControl(R"({"cmd": "script", "script": {"replies": {"513": {"mode": "none"}}}})");
  auto seen = std::make_shared<Seen>();
  std::vector<ResultFuture> futures;
  std::vector<int> vids;
  for (int i = 0; i < 3; ++i) {
    int vid = 0;
    futures.push_back(
        conn->send(513, "x", 1, nullptr, &vid, [seen](VqClientConnection*, Result* r) { seen->Add(*r); }));
    vids.push_back(vid);
  }
  // All three requests must have reached the server before the reset, otherwise the loss could
  // overtake a send and the test would exercise a different path.
  server.MustControl(R"({"cmd": "wait", "kind": 513, "count": 3})");
  server.MustControl(R"({"cmd": "fault", "action": "reset"})");
  for (auto& f : futures) {
    Result r = Take(f);
    EXPECT_EQ(r.error, 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.data.empty());
  }
  std::vector<int> order;
  for (const Result& r : seen->Wait(3)) {
    order.push_back(r.vid);
    EXPECT_EQ(r.error, 1);
  }
  // The ids were handed out in ascending order, so equality with vids shows both that each
  // callback ran once and that they ran in the order of the requests.
  EXPECT_EQ(order, vids);
  EXPECT_EQ(conn->waiting(), 0u);
  // Nothing answers on a failed connection: a later request fails at once.
  ResultFuture late = conn->send(513, "x", 1, nullptr, nullptr, ResultCallback());
  // One second is enough, since the failure must come from the connection's own state and not from
  // waiting on the network.
  EXPECT_EQ(Take(late, 1).error, 1);
}

TEST_F(ClientConnectionTest, CloseFailsWaitingRequests) {
  auto conn = Connect();
  server.MustControl(R"({"cmd": "script", "script": {"replies": {"513": {"mode": "none"}}}})");
  ResultFuture f = conn->send(513, "x", 1, nullptr, nullptr, ResultCallback());
  conn->close();
  EXPECT_EQ(Take(f, 2).error, 1);
}

TEST_F(ClientConnectionTest, CancelCompletesAsIgnoredAndSendsTheCancelFrame) {
  auto conn = Connect();
  // The reply is held back for half a second so that the cancel comes first.
  server.MustControl(R"({"cmd": "script", "script": {"replies": {"513": {"delay": 0.5}}}})");
  int vid = 0, calls = 0;
  Result viaCallback;
  // The callback writes to locals, and they are read below without waiting, so it must have run by
  // the time cancel has returned and the future is ready.
  ResultFuture f = conn->send_zip(513, "x", 1, nullptr, &vid, [&](VqClientConnection*, Result* r) {
    ++calls;
    viaCallback = *r;
  });
  server.MustControl(R"({"cmd": "wait", "kind": 513, "count": 1})");
  // The result is 1 when the id was still waiting and 0 when it was not, as the second call shows.
  EXPECT_EQ(conn->cancel(vid), 1);
  Result r = Take(f, 1);
  // Status 2 with error 0 tells a request given up by the caller from one lost with the
  // connection, which has error 1 and status 0.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.vid, vid);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(viaCallback.status, 2);
  EXPECT_EQ(conn->cancel(vid), 0);  // no longer waiting: nothing on the wire
  std::string log = server.MustControl(R"({"cmd": "wait", "kind": 514, "count": 1})");
  // The cancel frame carries the id of the request it cancels, not a new one, and its length of 8
  // is a data header without payload.
  EXPECT_NE(log.find("\"vid\": " + std::to_string(vid)), std::string::npos) << log;
  EXPECT_NE(log.find("\"length\": 8"), std::string::npos) << log;
  // A second cancel frame must not arrive, so this wait is expected to run out. It uses Control,
  // and the count of 1 is checked instead.
  log = server.Control(R"({"cmd": "wait", "kind": 514, "count": 2, "timeout": 0.3})");
  EXPECT_EQ(zoltest::LoopbackServer::Count(log), 1);
}

TEST_F(ClientConnectionTest, IgnoredRequestsReplyTakesTheUnmatchedPath) {
  auto conn = Connect();
  // The delay of 0.2 seconds lets ignore run before the reply exists; the 300 ms sleep below then
  // outlasts it.
  server.MustControl(R"({"cmd": "script", "script": {"replies": {"772": {"delay": 0.2}}}})");
  int vid = 0;
  ResultFuture f = conn->send(772, "a", 2, nullptr, &vid, ResultCallback());
  EXPECT_EQ(conn->ignore(vid), 1);
  EXPECT_EQ(Take(f, 1).status, 2);
  EXPECT_EQ(conn->ignore(vid), 0);
  // The late reply finds nothing and leaves the connection usable.
  server.MustControl(R"({"cmd": "wait", "kind": 772, "count": 1})");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // An empty script takes the delay away again, so the next request is answered normally.
  server.MustControl(R"({"cmd": "script", "script": {}})");
  ResultFuture g = conn->send(772, "b", 2, nullptr, nullptr, ResultCallback());
  EXPECT_EQ(Take(g).data, std::string("ok: b") + '\0');
}

TEST_F(ClientConnectionTest, RemoveAndLogoutFrames) {
  auto conn = Connect();
  // The id belongs to no request: remove sends its frame without looking for one.
  EXPECT_EQ(conn->remove(4242), 0);
  EXPECT_EQ(conn->logout(), 0);
  std::string log = server.MustControl(R"({"cmd": "wait", "name": "remove", "count": 1})");
  EXPECT_NE(log.find("\"vid\": 4242"), std::string::npos) << log;
  // 2147483648 is 0x80000000, the top bit of prop alone. Together with length 0 it makes a frame
  // of just the 84-byte header, whereas logout sends kind 3 with a data header of 8 bytes and id
  // 0.
  EXPECT_NE(log.find("\"prop\": 2147483648"), std::string::npos) << log;
  EXPECT_NE(log.find("\"length\": 0"), std::string::npos) << log;
  log = server.MustControl(R"({"cmd": "wait", "kind": 3, "count": 1})");
  EXPECT_NE(log.find("\"vid\": 0"), std::string::npos) << log;
  EXPECT_NE(log.find("\"length\": 8"), std::string::npos) << log;
}

// A header-only frame with a waiting request's id is no reply: on the plain
// connection and on the client's own, whose reader withholds it altogether.
TEST_F(ClientConnectionTest, HeaderOnlyFrameNeverCompletesARequest) {
  for (bool own : {false, true}) {
    server.MustControl(R"({"cmd": "reset"})");
    server.MustControl(R"({"cmd": "script", "script": {"replies": {"513": {"mode": "none"}}}})");
    VqClientConfig cfg;
    cfg.port = server.port();
    // Both kinds are held through the base pointer, so the same steps run against the plain
    // connection and against the one PyClient creates.
    boost::shared_ptr<VqClientConnection> conn =
        own ? boost::shared_ptr<VqClientConnection>(PyClient::create(nullptr, IOS().ios, ClientHandler(), cfg))
            : boost::make_shared<VqClientConnection>(IOS().ios, ClientHandler(), cfg);
    ResultFuture c = conn->connect_use_future(conn, boost::make_shared<ResultPromise>());
    ASSERT_EQ(Take(c).error, 0);
    int vid = 0;
    ResultFuture f = conn->send(513, "x", 1, nullptr, &vid, ResultCallback());
    server.MustControl(R"({"cmd": "wait", "kind": 513, "count": 1})");
    // Zero-filled, so the length is 0 and no data header follows; only magic and id are set.
    tagPROTOCOLHEADER h{};
    h.magic = ZOL_PROTOCOL_MAGIC;
    h.vid = uint32_t(vid);
    const std::string headerOnly(reinterpret_cast<const char*>(&h), sizeof h);
    server.MustControl(R"({"cmd": "fault", "action": "raw", "hex": ")" + Hex(headerOnly) + "\"}");
    // The timeout is the expected outcome: the request must still be pending after 300 ms, and
    // waiting() confirms that it was not dropped either.
    EXPECT_EQ(f.wait_for(boost::chrono::milliseconds(300)), boost::future_status::timeout);
    EXPECT_EQ(conn->waiting(), 1u);
    // A real reply afterwards still finds its request.
    server.MustControl(R"({"cmd": "fault", "action": "raw", "hex": ")" + Hex(ServerFrame(uint32_t(vid), 513, "reply")) +
                       "\"}");
    Result r = Take(f);
    EXPECT_EQ(r.data, "reply");
    conn->close();
  }
}

// An attempt whose connection was aborted before its first step ran (a login given up at once)
// ends as aborted without opening a socket; one that is not aborted reaches the server.
TEST_F(ClientConnectionTest, AnAttemptAbortedBeforeItsFirstStepConnectsNowhere) {
  for (bool aborted : {true, false}) {
    server.MustControl(R"({"cmd": "reset"})");
    VqClientConfig cfg;
    cfg.host = "127.0.0.1";
    cfg.port = server.port();
    auto conn = boost::make_shared<VqClientConnection>(IOS().ios, ClientHandler(), cfg);
    // Called before the connect is even requested, so the mark has to survive until the first step
    // of the attempt looks at it.
    if (aborted) conn->abort_attempt();
    ResultFuture f = conn->connect_use_future(conn, boost::make_shared<ResultPromise>());
    const Result r = Take(f);
    EXPECT_EQ(r.error, aborted ? int(boost::asio::error::operation_aborted) : 0) << aborted << " " << r.data;
    // Control is used because in the aborted case the wait runs out after half a second with a
    // count of 0.
    const std::string seen = server.Control(R"({"cmd": "wait", "name": "accepted", "count": 1, "timeout": 0.5})");
    EXPECT_EQ(zoltest::LoopbackServer::Count(seen), aborted ? 0 : 1) << seen;
    conn->close();
  }
}

// Login replies nobody waits for: only code 0 marks the connection logged in;
// a refusal is reported and closes it; an undecodable one is reported.
TEST_F(ClientConnectionTest, UnmatchedLoginReplies) {
  const std::string accepted = TakeStream(c_zolEncodeProtocolLoginReturnEx(0, "", ""));
  const std::string refused = TakeStream(c_zolEncodeProtocolLoginReturnEx(5, "bad", ""));
  // Each row gives the raw login payload, the two connection flags expected afterwards, and the
  // text expected on stderr, where an empty text means that no login error may be printed.
  struct Case {
    std::string payload;
    bool logined;
    bool closed;
    std::string printed;
  } cases[] = {
      {accepted, true, false, ""},
      {refused, false, true, "u login error(5,bad)!\n"},
      {"\x01\x02", false, false, "ERROR: u decode login error\n"},
  };
  for (const auto& c : cases) {
    server.MustControl(R"({"cmd": "reset"})");
    auto conn = Connect("u");
    // Capture has to start before the frame is injected, since the message is printed from another
    // thread as soon as the reply is handled.
    testing::internal::CaptureStderr();
    // Nothing is waiting on this connection, so id 77 matches no request and the frame takes the
    // unmatched path; kind 1 makes it a login reply.
    server.MustControl(R"({"cmd": "fault", "action": "raw", "hex": ")" + Hex(ServerFrame(77, 1, c.payload)) + "\"}");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Polls until both flags have the expected values or 3 seconds pass. For the undecodable
    // payload the expected state is the initial one, so the loop ends at once and the pause after
    // it does the waiting.
    while (conn->is_logined() != c.logined || conn->is_closed() != c.closed) {
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The unmatched path has run once the state shows, or after a pause for the quiet cases.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(conn->is_logined(), c.logined) << Hex(c.payload);
    EXPECT_EQ(conn->is_closed(), c.closed) << Hex(c.payload);
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    // Searching for an empty text succeeds at position 0, so the check above proves nothing for
    // the accepted login; this one requires that no login error was printed.
    if (c.printed.empty()) {
      EXPECT_EQ(printed.find("login error"), std::string::npos) << printed;
    }
    conn->close();
  }
}

}  // namespace
