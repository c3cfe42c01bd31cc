// The protocol connection against the loopback server: body decoding with key
// files, the heartbeat and its time-out, every connection fault the server
// offers, the frame-size limit; and the static frame helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/make_shared.hpp>

#include "net/vq_connection.h"
#include "protocol/convert.h"
#include "protocol/openssl_cipher.h"
#include "protocol/protocol.h"
#include "protocol/rijndael.h"
#include "protocol/rsa.h"
#include "runtime/base/alloc.h"
#include "runtime/value/stream/stream.h"
#include "support/loopback_server.h"
#include "support/stall_stream.h"
#include "support/value_fixture.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

std::string Hex(const std::string& b) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : b) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

std::string DataHeader(uint32_t kind) {
  uint64_t w = zolproto::DataHeaderWord(kind);
  return std::string(reinterpret_cast<char*>(&w), 8);
}

tagPROTOCOLHEADER HeaderOf(const std::string& frame) {
  tagPROTOCOLHEADER h;
  memcpy(&h, frame.data(), sizeof h);
  return h;
}

// What one connection saw.
struct Seen {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> frames;
  std::vector<int32_t> sizes;  // of the frames as delivered
  std::vector<error_code> readErrors;
  bool wait(const std::function<bool()>& done, int ms = 8000) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), done);
  }
};

class VqProbe : public VqConnection {
 public:
  VqProbe(asio::io_context& io, VqHandler& h, int heartbeat, bool onlyRead = false)
      : VqConnection(io, h, heartbeat), onlyRead_(onlyRead) {}
  int response(Request& r) override {
    std::lock_guard<std::mutex> lock(seen.m);
    seen.frames.emplace_back(reinterpret_cast<char*>(r.data), std::min(size_t(r.size), keep));
    seen.sizes.push_back(r.size);
    seen.cv.notify_all();
    return 0;
  }
  void on_read_error(const error_code& ec) override {
    VqConnection::on_read_error(ec);
    std::lock_guard<std::mutex> lock(seen.m);
    seen.readErrors.push_back(ec);
    seen.cv.notify_all();
  }
  bool heartbeat_only_check_read() override { return onlyRead_; }
  int64_t max_body_length() override { return maxBody ? maxBody : VqConnection::max_body_length(); }
  int64_t maxBody = 0;  // 0: the connection's own
  // A request frame of the protocol, sent in one piece.
  void Request(uint32_t vid, uint32_t kind, const std::string& payload) {
    std::string f = zolproto::EncodeFrame(vid, kind, payload.data(), payload.size());
    sendpacket(f.data(), int32_t(f.size()));
  }
  Seen seen;
  size_t keep = SIZE_MAX;  // bytes of each frame recorded

 private:
  bool onlyRead_;
};

class Loopback : public ::testing::Test {
 protected:
  // One server process for a suite, reset for every test.
  static void SetUpTestSuite() { server_ = new zoltest::LoopbackServer; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  Loopback() : work_(asio::make_work_guard(io_)), server(*server_) {
    server.MustControl("{\"cmd\": \"reset\"}");
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Loopback() override {
    for (auto& c : conns_) c->close();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  boost::shared_ptr<VqProbe> Connect(int heartbeat = 0, bool onlyRead = false) {
    auto c = boost::make_shared<VqProbe>(io_, handler_, heartbeat, onlyRead);
    c->socket().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    c->start();
    conns_.push_back(c);
    // The server numbers its connections from 1 in the order it accepts them.
    server.MustControl("{\"cmd\": \"wait\", \"name\": \"accepted\", \"count\": " + std::to_string(conns_.size()) +
                       ", \"timeout\": 5}");
    return c;
  }

  std::string WaitFrame(VqProbe& c, size_t n = 1) {
    EXPECT_TRUE(c.seen.wait([&] { return c.seen.frames.size() >= n; })) << "no reply";
    std::lock_guard<std::mutex> lock(c.seen.m);
    return c.seen.frames.size() >= n ? c.seen.frames[n - 1] : std::string();
  }

  zoltest::Watchdog dog_{90};
  static zoltest::LoopbackServer* server_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  zoltest::LoopbackServer& server;
  std::vector<std::thread> threads_;
  VqHandler handler_;
  std::vector<boost::shared_ptr<VqProbe>> conns_;
};

zoltest::LoopbackServer* Loopback::server_ = nullptr;

// A temporary working directory with a "keys" folder.
struct KeyDir {
  zoltest::TempDataDir dir;
  std::string old;
  KeyDir() {
    char cwd[4096];
    old = getcwd(cwd, sizeof cwd) ? cwd : "/";
    EXPECT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(mkdir("keys", 0700), 0);
  }
  ~KeyDir() { EXPECT_EQ(chdir(old.c_str()), 0); }
  void Put(const std::string& name, const unsigned char* p, size_t n) {
    std::ofstream f("keys/" + name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(p), std::streamsize(n));
  }
};

TEST_F(Loopback, DecodesBodiesByTheirConversionCode) {
  KeyDir keys;
  std::vector<unsigned char> pub(1024), pri(1024);
  int pubSize = 0, priSize = 0;
  ASSERT_EQ(OpenSSL_GenKey_rsa(pub.data(), &pubSize, pri.data(), &priSize, 1024, nullptr), 0);
  keys.Put("srv.pri2", pri.data(), 1024);
  keys.Put("short.pri2", pri.data(), 1023);  // a short key file is skipped
  const std::string pubHex = Hex(std::string(pub.begin(), pub.end()));
  const std::string aesHex(64, '7');

  auto c = Connect();
  struct Case {
    int prop;
    const char* keyName;
    const char* fallbackFile;  // written before the case, "" for none
    bool decoded;
  } cases[] = {
      {0, "", "", true},
      {5, "", "", true},
      {8, "", "", true},
      {10, "srv", "", true},
      {10, "", "", false},       // no name and no fallback file
      {10, "short", "", false},  // short file, no fallback
      {10, "gone", "_DYAPXL_.pri2", true},
      {10, "", "_DYAPXL_.pri2", true},
      {9, "", "", false},  // AES: no key on receipt
  };
  uint32_t vid = 1;
  for (const Case& k : cases) {
    if (*k.fallbackFile) keys.Put(k.fallbackFile, pri.data(), 1024);
    std::string key = k.prop == 9 ? aesHex : pubHex;
    server.MustControl(std::string("{\"cmd\": \"script\", \"script\": {\"reply_prop\": ") + std::to_string(k.prop) +
                       ", \"reply_key_hex\": \"" + key + "\", \"reply_key_name\": \"" + k.keyName +
                       "\", \"replies\": {\"772\": {\"text\": \"hello\"}}}}");
    c->Request(vid, P_ADMIN, std::string("status\0", 7));
    std::string f = WaitFrame(*c, vid);
    ++vid;
    ASSERT_GE(f.size(), 84u);
    tagPROTOCOLHEADER h = HeaderOf(f);
    const std::string plain = DataHeader(P_ADMIN) + std::string("hello\0", 6);
    if (k.decoded) {
      EXPECT_EQ(h.prop, 0u) << k.prop << " " << k.keyName;
      EXPECT_EQ(h.length, int32_t(plain.size()));
      EXPECT_EQ(f.substr(84), plain) << k.prop << " " << k.keyName;
    } else {
      EXPECT_EQ(h.prop, uint32_t(k.prop)) << k.keyName;
      EXPECT_EQ(size_t(h.length), f.size() - 84);
      EXPECT_NE(f.substr(84), plain);
    }
    EXPECT_EQ(h.vid, vid - 1);
  }
  EXPECT_FALSE(c->is_closed());
}

TEST_F(Loopback, DecodesTheOwnCiphersWhereAKeyFileExists) {
  KeyDir keys;
  std::vector<unsigned char> pub(RSA_KEYBLOB_SIZE), pri(RSA_KEYBLOB_SIZE);
  int a = 0, b = 0;
  ASSERT_EQ(vq_GenKey_rsa(pub.data(), &a, pri.data(), &b, 512, nullptr), 0);
  std::vector<unsigned char> file(1024, 0);
  memcpy(file.data(), pri.data(), RSA_KEYBLOB_SIZE);
  keys.Put("own.pri", file.data(), file.size());
  unsigned char aes[32];
  memset(aes, 3, sizeof aes);

  auto c = Connect();
  const std::string plain = DataHeader(P_RUNFUNC) + std::string(300, 'p');
  struct Case {
    int prop;
    void* key;
    bool decoded;
  } cases[] = {{7, pub.data(), true}, {6, aes, false}};
  uint32_t vid = 40;
  for (const Case& k : cases) {
    void* data = const_cast<char*>(plain.data());
    int len = int(plain.size());
    void* fn = nullptr;
    void* enc = ConvertDataEx(k.prop, k.key, 1, data, len, fn);
    ASSERT_NE(enc, nullptr);
    tagPROTOCOLHEADER h;
    zolproto::InitHeader(h, vid, uint32_t(k.prop), uint32_t(len));
    memcpy(h.keyName, "own", 3);
    std::string frame(reinterpret_cast<char*>(&h), 84);
    frame.append(static_cast<char*>(enc), size_t(len));
    reinterpret_cast<ZOL_FreeFunc>(fn)(enc, 0);
    server.MustControl("{\"cmd\": \"fault\", \"action\": \"raw\", \"hex\": \"" + Hex(frame) + "\"}");
    std::string f = WaitFrame(*c, vid - 39);
    tagPROTOCOLHEADER got = HeaderOf(f);
    EXPECT_EQ(got.prop, k.decoded ? 0u : uint32_t(k.prop));
    EXPECT_EQ(f.substr(84) == plain, k.decoded) << k.prop;
    ++vid;
  }
}

TEST_F(Loopback, HeartbeatTicksInTheServerLog) {
  auto beating = Connect(1);
  auto quiet = Connect(0);
  std::string r = server.MustControl(
      "{\"cmd\": \"wait\", \"conn\": 1, \"name\": \"heartbeat\", \"count\": 2, \"timeout\": 8}", 12000);
  EXPECT_GE(zoltest::LoopbackServer::Count(r), 2);
  EXPECT_NE(r.find("\"vid\": 0, \"prop\": 0, \"length\": 0"), std::string::npos) << r.substr(0, 500);
  r = server.Control("{\"cmd\": \"wait\", \"conn\": 2, \"name\": \"heartbeat\", \"count\": 1, \"timeout\": 0.2}");
  EXPECT_EQ(zoltest::LoopbackServer::Count(r), 0);
  EXPECT_FALSE(beating->is_closed());
  EXPECT_FALSE(quiet->is_closed());
}

TEST_F(Loopback, SilentPeerTimesOutOnlyWhenReadsAloneCount) {
  auto readOnly = Connect(1, true);
  auto both = Connect(1, false);
  server.MustControl("{\"cmd\": \"fault\", \"action\": \"silence\"}");
  // Nothing read for more than three intervals closes the first; the second
  // keeps writing heartbeats, so its write clock never gets old.
  ASSERT_TRUE(readOnly->seen.wait([&] { return !readOnly->seen.readErrors.empty(); }, 9000));
  EXPECT_TRUE(readOnly->is_closed());
  server.MustControl("{\"cmd\": \"wait\", \"conn\": 1, \"name\": \"closed\", \"count\": 1, \"timeout\": 5}");
  EXPECT_FALSE(both->is_closed());
}

// What a fault of the server ends in, seen from the connection.
struct FaultCase {
  const char* name;
  const char* fault;  // the control command
  bool request;       // send one request after the fault
  bool closes;        // the connection ends with a read error
  int vqnet;          // expected vqnet error value, -1 for a socket error
};

class Faults : public Loopback, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, EndInTheStatedOutcome) {
  const FaultCase& f = GetParam();
  const bool atAccept = strstr(f.fault, "accept") != nullptr;
  if (atAccept) server.MustControl(f.fault);
  auto c = Connect();
  if (!atAccept) server.MustControl(f.fault);
  if (f.request) c->Request(7, P_ADMIN, std::string("x\0", 2));
  if (f.closes) {
    ASSERT_TRUE(c->seen.wait([&] { return !c->seen.readErrors.empty(); })) << f.name;
    EXPECT_TRUE(c->is_closed());
    error_code ec = c->seen.readErrors[0];
    if (f.vqnet >= 0) {
      EXPECT_EQ(ec, error_code(f.vqnet, vqnet_cat)) << f.name << ": " << ec.message();
    } else {
      EXPECT_NE(&ec.category(), &vqnet_cat) << f.name;
    }
    // The server sees the connection go.
    server.MustControl("{\"cmd\": \"wait\", \"name\": \"closed\", \"count\": 1, \"timeout\": 5}");
  } else {
    EXPECT_FALSE(c->is_closed());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Server, Faults,
    ::testing::Values(FaultCase{"close_after_accept", R"({"cmd": "fault", "action": "close", "when": "accept"})", false,
                                true, -1},
                      FaultCase{"reset", R"({"cmd": "fault", "action": "reset", "when": "request"})", true, true, -1},
                      FaultCase{"bad_magic", R"({"cmd": "fault", "action": "bad_magic"})", false, true, 0},
                      FaultCase{"oversized", R"({"cmd": "fault", "action": "oversized"})", false, true, 1},
                      FaultCase{"silence", R"({"cmd": "fault", "action": "silence"})", true, false, -1},
                      FaultCase{"stop_reading", R"({"cmd": "fault", "action": "stop_reading"})", true, false, -1}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

TEST_F(Loopback, SplitAndCoalescedFramesArriveWhole) {
  auto c = Connect();
  server.MustControl(R"({"cmd": "script", "script": {"replies": {"772": {"text": "split and coalesced"}}}})");
  server.MustControl(R"({"cmd": "fault", "action": "split", "size": 7})");
  c->Request(1, P_ADMIN, std::string("a\0", 2));
  const std::string plain = DataHeader(P_ADMIN) + std::string("split and coalesced\0", 20);
  EXPECT_EQ(WaitFrame(*c, 1).substr(84), plain);
  auto d = Connect();
  server.MustControl(R"({"cmd": "fault", "action": "coalesce", "count": 3})");
  for (uint32_t v = 1; v <= 3; ++v) d->Request(v, P_ADMIN, std::string("b\0", 2));
  for (size_t n = 1; n <= 3; ++n) {
    std::string f = WaitFrame(*d, n);
    EXPECT_EQ(HeaderOf(f).vid, n);
    EXPECT_EQ(f.substr(84), plain);
  }
}

TEST_F(Loopback, CoalescedFramesEachInflatedOrPlainArriveWhole) {
  // Frames that come in one segment are read together; each is decoded in a block of its own,
  // and the bytes of the frames behind it survive that.
  for (int prop : {0, 5}) {
    auto c = Connect();
    // A text that deflate shrinks, so that code 5 is what travels.
    const std::string text(300, 'z');
    server.MustControl(std::string("{\"cmd\": \"script\", \"script\": {\"reply_prop\": ") + std::to_string(prop) +
                       R"(, "replies": {"772": {"text": ")" + text + R"("}}}})");
    server.MustControl(R"({"cmd": "fault", "action": "coalesce", "count": 4})");
    for (uint32_t v = 1; v <= 4; ++v) c->Request(v, P_ADMIN, std::string("c\0", 2));
    const std::string plain = DataHeader(P_ADMIN) + text + '\0';
    for (uint32_t v = 1; v <= 4; ++v) {
      std::string f = WaitFrame(*c, v);
      ASSERT_GE(f.size(), 84u) << prop;
      EXPECT_EQ(HeaderOf(f).vid, v) << prop;
      EXPECT_EQ(HeaderOf(f).prop, 0u) << prop;
      EXPECT_EQ(f.substr(84), plain) << prop;
    }
  }
}

TEST_F(Loopback, NegativeLengthIsAHeaderOnlyFrame) {
  auto c = Connect();
  server.MustControl(R"({"cmd": "fault", "action": "negative", "vid": 9})");
  std::string f = WaitFrame(*c, 1);
  EXPECT_EQ(f.size(), 84u);
  EXPECT_EQ(HeaderOf(f).length, -1);
  // Reading goes on.
  c->Request(2, P_ADMIN, std::string("x\0", 2));
  EXPECT_EQ(HeaderOf(WaitFrame(*c, 2)).vid, 2u);
}

TEST_F(Loopback, BodyAboveTheStreamSizeLimitClosesTheConnection) {
  const int64_t saved = ZOL_GetMaxStreamSize();
  ZOL_SetMaxStreamSize(4096);
  auto c = Connect();
  server.MustControl(R"({"cmd": "script", "script": {"reply_prop": 0, "replies": {"772": {"text": ")" +
                     std::string(5000, 'L') + R"("}}}})");
  c->Request(1, P_ADMIN, std::string("x\0", 2));
  ASSERT_TRUE(c->seen.wait([&] { return !c->seen.readErrors.empty(); }));
  EXPECT_EQ(c->seen.readErrors[0], error_code(1, vqnet_cat));
  EXPECT_TRUE(c->seen.frames.empty());
  EXPECT_TRUE(c->is_closed());
  ZOL_SetMaxStreamSize(saved);
}

TEST_F(Loopback, EachSendpacketIsOneFrame) {
  auto c = Connect();
  std::string a = zolproto::EncodeFrame(1, P_ADMIN, "one", 4);
  std::string body = DataHeader(P_ADMIN) + std::string("two\0", 4);
  tagPROTOCOLHEADER h;
  zolproto::InitHeader(h, 2, 0, uint32_t(body.size()));
  c->sendpacket(a.data(), int32_t(a.size()));
  c->sendpacket(&h, 84, body.data(), int32_t(body.size()));
  zolproto::InitHeader(h, 3, 0, uint32_t(body.size()));
  c->sendpacket(&h, 84, body.data(), 8, body.data() + 8, int32_t(body.size() - 8));
  std::string r = server.MustControl(R"({"cmd": "wait", "kind": 772, "count": 3})");
  EXPECT_EQ(zoltest::LoopbackServer::Count(r), 3);
  for (const char* text : {"\"body\": \"one\"", "\"body\": \"two\""}) EXPECT_NE(r.find(text), std::string::npos) << r;
  EXPECT_NE(r.find("\"vid\": 3"), std::string::npos);
}

TEST_F(Loopback, CloseFromAnotherThreadWhileWritesRun) {
  auto c = Connect(1);
  server.MustControl(R"({"cmd": "fault", "action": "stop_reading"})");
  std::string big(256 * 1024, 'w');
  for (uint32_t v = 1; v <= 64; ++v) c->Request(v, P_ADMIN, big);
  std::thread closer([c] { c->close(); });
  closer.join();
  c->close();
  EXPECT_TRUE(c->is_closed());
  ASSERT_TRUE(c->seen.wait([&] { return !c->seen.readErrors.empty(); }));
}

// ---- helpers without a network ----

// The zlib stream of n zero bytes, made without deflating them all: after a
// sync flush deflate's output is byte-aligned and, with a window of zeros
// behind it, the middle piece decodes alike wherever it is repeated. The
// trailer is the Adler-32 of n zeros: 1 in the low half, n mod 65521 above.
std::string ZlibZeros(uint64_t n) {
  const uint64_t piece = 64u << 20;
  const uint64_t middles = n / piece > 0 ? n / piece - 1 : 0, tail = n - (n / piece > 0 ? piece * (middles + 1) : 0);
  static const std::string zeros(size_t(piece), '\0');
  z_stream zs{};
  EXPECT_EQ(deflateInit(&zs, Z_BEST_COMPRESSION), Z_OK);
  std::vector<char> buf(4u << 20);
  auto run = [&](uint64_t bytes, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = uInt(bytes);
    std::string out;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf.data());
      zs.avail_out = uInt(buf.size());
      deflate(&zs, flush);
      out.append(buf.data(), buf.size() - zs.avail_out);
    } while (zs.avail_out == 0);
    return out;
  };
  std::string out = n >= piece ? run(piece, Z_SYNC_FLUSH) : std::string();
  const std::string middle = middles ? run(piece, Z_SYNC_FLUSH) : std::string();
  for (uint64_t i = 0; i < middles; ++i) out += middle;
  out += run(tail, Z_FINISH);
  deflateEnd(&zs);
  const uint32_t adler = (uint32_t(n % 65521) << 16) | 1u;
  for (int i = 0; i < 4; ++i) out[out.size() - 4 + size_t(i)] = char(adler >> (24 - 8 * i));
  return out;
}

// The size guard of a zlib body inflated on receipt, on a live connection: a
// body that does not inflate (no plain size at all), and one whose plain size
// passes the largest body the connection takes, are delivered as received;
// the largest plain size is delivered decoded. The stream size limit is
// raised so that only the connection's own bound counts; a connection whose
// bound is lower than a signed 32-bit frame size stands in for that bound,
// which 2 GiB of plain bytes would reach.
struct InflateCase {
  const char* name;
  std::string body;
  int64_t plain;  // the inflated size when it is delivered decoded, else -1
};

void DeliverInflated(const std::vector<InflateCase>& cases, int64_t maxBody) {
  const int64_t saved = ZOL_GetMaxStreamSize();
  ZOL_SetMaxStreamSize(INT32_MAX);
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket peer(io);
  VqHandler handler;
  auto c = boost::make_shared<VqProbe>(io, handler, 0);
  c->keep = 256;
  c->maxBody = maxBody;
  c->socket().connect(acceptor.local_endpoint());
  acceptor.accept(peer);
  c->start();
  size_t n = 0;
  for (const InflateCase& k : cases) {
    const std::string frame = zoltest::StallFrame(uint32_t(n + 1), ZOL_PROP_ZLIB, k.body);
    asio::write(peer, asio::buffer(frame));
    // Then a small plain one: reading goes on behind either outcome.
    asio::write(peer, asio::buffer(zoltest::StallFrame(uint32_t(n + 2), ZOL_PROP_PLAIN, std::string(12, 'p'))));
    n += 2;
    if (!c->seen.wait([&] { return c->seen.frames.size() >= n; }, 60000)) {
      ADD_FAILURE() << k.name << ": no frame";
      break;
    }
    std::lock_guard<std::mutex> lock(c->seen.m);
    const std::string& got = c->seen.frames[n - 2];
    if (got.size() < 84) {
      ADD_FAILURE() << k.name << ": " << got.size() << " bytes";
      continue;
    }
    tagPROTOCOLHEADER h = HeaderOf(got);
    if (k.plain < 0) {
      EXPECT_EQ(c->seen.sizes[n - 2], int32_t(frame.size())) << k.name;
      EXPECT_EQ(h.prop, uint32_t(ZOL_PROP_ZLIB)) << k.name;
      EXPECT_EQ(h.length, int32_t(k.body.size())) << k.name;
      EXPECT_EQ(got, frame.substr(0, got.size())) << k.name;
    } else {
      EXPECT_EQ(c->seen.sizes[n - 2], int32_t(84 + k.plain)) << k.name;
      EXPECT_EQ(h.prop, 0u) << k.name;
      EXPECT_EQ(h.length, int32_t(k.plain)) << k.name;
      EXPECT_EQ(got.substr(84), std::string(got.size() - 84, '\0')) << k.name;
    }
    EXPECT_EQ(c->seen.sizes[n - 1], 84 + 12) << k.name;
  }
  EXPECT_TRUE(c->seen.readErrors.empty());
  c->close();
  boost::system::error_code ignored;
  peer.close(ignored);
  work.reset();
  io.stop();
  runner.join();
  ZOL_SetMaxStreamSize(saved);
}

TEST(InflateOnReceipt, SizeGuardAtItsEdges) {
  zoltest::Watchdog dog(60);
  const int64_t largest = 3 << 20;
  DeliverInflated({{"not a deflate stream", std::string("\x78\x9c", 2) + std::string(30, '\xff'), -1},
                   {"cut short", ZlibZeros(100000).substr(0, 40), -1},
                   {"one past the largest", ZlibZeros(uint64_t(largest) + 1), -1},
                   {"the largest", ZlibZeros(uint64_t(largest)), largest},
                   {"empty", ZlibZeros(0), 0}},
                  largest);
}

TEST(VqConnectionFrames, AlterDataAndPreprocessRoundTrip) {
  const std::string payload(500, 'a');
  tagDATAHEADER dh;
  uint64_t w = zolproto::DataHeaderWord(P_RUNFUNC);
  memcpy(&dh, &w, 8);
  for (int mode : {5, 8}) {
    void* out = nullptr;
    int n = 0;
    void* fn = nullptr;
    ASSERT_EQ(VqConnection::AlterData(&dh, mode, nullptr, payload.data(), int32_t(payload.size()), &out, &n, &fn), 1);
    tagPROTOCOLHEADER h;
    zolproto::InitHeader(h, 5, uint32_t(mode), uint32_t(n));
    std::string frame(reinterpret_cast<char*>(&h), 84);
    frame.append(static_cast<char*>(out), size_t(n));
    reinterpret_cast<ZOL_FreeFunc>(fn)(out, 0);
    EXPECT_TRUE(VqConnection::preprocess(&frame));
    tagPROTOCOLHEADER got = HeaderOf(frame);
    EXPECT_EQ(got.prop, 0u);
    EXPECT_EQ(got.length, int32_t(payload.size() + 8));
    EXPECT_EQ(frame.substr(84), DataHeader(P_RUNFUNC) + payload) << mode;
  }
  // Code 0 converts nothing: the plain copy is left for the caller.
  void* out = nullptr;
  int n = 0;
  void* fn = nullptr;
  EXPECT_EQ(VqConnection::AlterData(&dh, 0, nullptr, payload.data(), int32_t(payload.size()), &out, &n, &fn), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(out), size_t(n)), DataHeader(P_RUNFUNC) + payload);
  ZOL_Free(out);
  // Without a data header the data itself is encoded.
  EXPECT_EQ(VqConnection::AlterData(5, nullptr, payload.data(), int32_t(payload.size()), &out, &n, &fn), 1);
  reinterpret_cast<ZOL_FreeFunc>(fn)(out, 0);
  // A frame string whose body is no zlib stream stays as it is.
  tagPROTOCOLHEADER h;
  zolproto::InitHeader(h, 1, 5, 4);
  std::string junk = std::string(reinterpret_cast<char*>(&h), 84) + "junk";
  std::string copy = junk;
  EXPECT_TRUE(VqConnection::preprocess(&junk));
  EXPECT_EQ(junk, copy);
}

}  // namespace
