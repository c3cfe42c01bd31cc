// The event connection against a scripted peer on 127.0.0.1: the exact bytes of
// registration, subscription and server-ready frames (written out here, not
// built with the code's own helper), replies with and without a text, header-only
// frames before the reply, and replies that must be refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/make_shared.hpp>

#include "net/event_connection.h"
#include "support/bytes.h"
#include "support/loopback_server.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

using zoltest::Le32;

// A frame header with only the magic and the body length set.
std::string Header(int32_t bodyLength) {
  return "dBuG" + std::string(12, '\0') + Le32(uint32_t(bodyLength)) + std::string(64, '\0');
}

// A registration reply body: data header, payload length, connection id, command, reserved,
// a payload word, then the text.
std::string ReplyBody(int32_t payloadLength, uint32_t id, const std::string& text) {
  return Le32(9) + Le32(4) + Le32(uint32_t(payloadLength)) + Le32(id) + Le32(0) + Le32(0) + Le32(0x5a5a5a5a) + text;
}

// The expected first 108 bytes of an event frame, spelled out field by field.
std::string Prefix(uint32_t payload, uint32_t id, uint32_t command) {
  return "dBuG" + std::string(12, '\0') + Le32(24 + payload) + std::string(64, '\0') + Le32(9) +
         std::string("\x04\x00\x00\x00", 4) + Le32(payload) + Le32(id) + Le32(command) + Le32(0);
}

tagREGISTER_DATA Record() {
  tagREGISTER_DATA r;
  for (size_t i = 0; i < sizeof r.bytes; ++i) r.bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  return r;
}

// One peer connection: reads a registration (or `expect` bytes), answers with
// the next scripted reply, and after the last reply reads until the client
// closes (or closes at once with closeAfter).
class Peer {
 public:
  Peer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}
  ~Peer() { Join(); }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  void Serve(std::vector<std::string> replies, bool closeAfter = false, size_t expect = 224, int delayMs = 0) {
    thread_ = std::thread([=] {
      tcp::socket s(io_);
      acceptor_.accept(s);
      error_code ec;
      for (const std::string& reply : replies) {
        std::string got(expect, '\0');
        asio::read(s, asio::buffer(&got[0], expect), ec);
        if (ec) return;
        received += got;
        if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        asio::write(s, asio::buffer(reply), ec);
        if (ec) return;
      }
      if (closeAfter) return;
      char c[256];
      while (!ec) received.append(c, s.read_some(asio::buffer(c), ec));
    });
  }
  // Waits for the peer to finish; then `received` holds what it read.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  std::string received;

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

class EventConnection : public ::testing::Test {
 protected:
  boost::shared_ptr<VqEventConnection> Connect(unsigned short port) {
    auto c = boost::make_shared<VqEventConnection>(io_, handler_, 0);
    c->socket().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    return c;
  }
  std::string RecordBytes() {
    const tagREGISTER_DATA r = Record();
    return std::string(reinterpret_cast<const char*>(r.bytes), sizeof r.bytes);
  }
  zoltest::Watchdog dog_{60};
  asio::io_context io_;
  VqHandler handler_;
};

TEST_F(EventConnection, RegistrationFrameAndReplyWithText) {
  Peer peer;
  // Two heartbeats, then the reply.
  peer.Serve({Header(0) + Header(0) + Header(33) + ReplyBody(9, 0xA1B2C3D4, "hello")});
  auto c = Connect(peer.port());
  error_code ec;
  c->register_server_sync(Record(), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(c->connection_id(), 0xA1B2C3D4u);
  EXPECT_EQ(c->reply_text(), "hello");
  c->socket().close();
  peer.Join();
  EXPECT_EQ(zoltest::BytesToHex(peer.received), zoltest::BytesToHex(Prefix(116, 0, 0) + RecordBytes()));
  EXPECT_EQ(peer.received.size(), 224u);
}

// Successive registrations on one connection: the id always follows the last
// reply, the text only when the reply's payload length is above 4 and the body
// reaches offset 28.
TEST_F(EventConnection, ReplyTextOnlyFromLongEnoughReplies) {
  struct Step {
    std::string body;
    uint32_t id;
    const char* text;
  } steps[] = {
      {ReplyBody(7, 1, "abc"), 1, "abc"},
      {ReplyBody(4, 2, ""), 2, "abc"},  // payload length 4: text kept
      {ReplyBody(5, 3, ""), 3, ""},     // body of exactly 28: empty text
      {ReplyBody(9, 4, "xyz"), 4, "xyz"},
      {ReplyBody(-5, 5, "qq"), 5, "xyz"},             // negative payload length
      {ReplyBody(9, 6, "").substr(0, 20), 6, "xyz"},  // body of 20 bytes
      {ReplyBody(9, 7, "").substr(0, 16), 7, "xyz"},  // the shortest accepted body
  };
  std::vector<std::string> replies;
  for (const Step& s : steps) replies.push_back(Header(int32_t(s.body.size())) + s.body);
  Peer peer;
  peer.Serve(replies);
  auto c = Connect(peer.port());
  for (const Step& s : steps) {
    error_code ec;
    c->register_server_sync(Record(), ec);
    ASSERT_FALSE(ec) << s.id << " " << ec.message();
    EXPECT_EQ(c->connection_id(), s.id);
    EXPECT_EQ(c->reply_text(), s.text) << s.id;
  }
  c->socket().close();
}

// Replies that end the registration with an error; the state stays as the
// first, good registration left it.
TEST_F(EventConnection, RefusedAndCutRepliesLeaveTheStateAlone) {
  const std::string good = Header(31) + ReplyBody(7, 42, "one");
  struct Case {
    const char* what;
    std::string reply;
    error_code expected;
  } cases[] = {
      {"body of 15 bytes", Header(15) + ReplyBody(9, 99, "").substr(0, 15),
       error_code(vqnet_invalid_packet, vqnet_cat)},
      {"body of 1 byte", Header(1) + "x", error_code(vqnet_invalid_packet, vqnet_cat)},
      {"negative length", Header(-1) + ReplyBody(9, 99, "zz"), error_code(vqnet_invalid_packet, vqnet_cat)},
      {"most negative length", Header(INT32_MIN), error_code(vqnet_invalid_packet, vqnet_cat)},
      {"length beyond a frame", Header(INT32_MAX), error_code(vqnet_invalid_packet, vqnet_cat)},
      {"cut header", Header(40).substr(0, 50), asio::error::eof},
      {"cut body", Header(40) + ReplyBody(9, 99, "").substr(0, 30), asio::error::eof},
      // A large announced body costs memory only as its bytes come.
      {"large body, few bytes", Header(200 << 20) + ReplyBody(9, 99, "x"), asio::error::eof},
      {"nothing", "", asio::error::eof},
  };
  for (const Case& k : cases) {
    Peer peer;
    peer.Serve({good, k.reply}, /*closeAfter=*/true);
    auto c = Connect(peer.port());
    error_code ec;
    c->register_server_sync(Record(), ec);
    ASSERT_FALSE(ec);
    c->register_server_sync(Record(), ec);
    EXPECT_EQ(ec, k.expected) << k.what << ": " << ec.message();
    EXPECT_EQ(c->connection_id(), 42u) << k.what;
    EXPECT_EQ(c->reply_text(), "one") << k.what;
    c->socket().close();
  }
}

TEST_F(EventConnection, SubscriptionAndServerReadyCarryTheConnectionId) {
  Peer peer;
  peer.Serve({Header(28) + ReplyBody(4, 0x01020304, "")});
  auto c = Connect(peer.port());
  error_code ec;
  c->register_server_sync(Record(), ec);
  ASSERT_FALSE(ec);
  const int32_t events[3] = {1, -2, 70000};
  EXPECT_EQ(c->subscribe_event_sync(events, 3, ec), 120u);
  ASSERT_FALSE(ec);
  EXPECT_EQ(c->subscribe_event_sync(events, 0, ec), 108u);
  ASSERT_FALSE(ec);
  EXPECT_EQ(c->subscribe_event_sync(events, -1, ec), 0u);
  EXPECT_EQ(ec, asio::error::invalid_argument);
  EXPECT_EQ(c->subscribe_event_sync(nullptr, 2, ec), 0u);
  EXPECT_EQ(ec, asio::error::invalid_argument);
  ec.clear();
  c->send_server_ready_sync(ec);
  ASSERT_FALSE(ec);
  c->socket().close();
  peer.Join();
  const std::string expected = Prefix(116, 0, 0) + RecordBytes() + Prefix(12, 0x01020304, 2) + Le32(1) +
                               Le32(uint32_t(-2)) + Le32(70000) + Prefix(0, 0x01020304, 2) +
                               Prefix(0, 0x01020304, 6602);
  EXPECT_EQ(zoltest::BytesToHex(peer.received), zoltest::BytesToHex(expected));
}

TEST_F(EventConnection, NonBlockingSocketIsWaitedOn) {
  Peer peer;
  peer.Serve({Header(32) + ReplyBody(7, 5, "late")}, false, 224, 300);
  auto c = Connect(peer.port());
  c->socket().non_blocking(true);
  error_code ec;
  c->register_server_sync(Record(), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(c->connection_id(), 5u);
  EXPECT_EQ(c->reply_text(), "late");
  c->send_server_ready_sync(ec);
  EXPECT_FALSE(ec);
  c->socket().close();
  peer.Join();
  EXPECT_EQ(peer.received.size(), 224u + 108u);
}

TEST_F(EventConnection, ClosedSocketFailsWithBadDescriptor) {
  auto c = boost::make_shared<VqEventConnection>(io_, handler_, 0);
  error_code ec;
  c->send_server_ready_sync(ec);
  EXPECT_EQ(ec, asio::error::bad_descriptor);
  c->register_server_sync(Record(), ec);
  EXPECT_EQ(ec, asio::error::bad_descriptor);
  const int32_t one = 1;
  c->subscribe_event_sync(&one, 1, ec);
  EXPECT_EQ(ec, asio::error::bad_descriptor);
  EXPECT_EQ(c->connection_id(), 0u);
}

TEST_F(EventConnection, QueuedRegistrationIsTheSameFrame) {
  Peer peer;
  peer.Serve({Header(0)}, /*closeAfter=*/true);
  auto c = Connect(peer.port());
  auto guard = asio::make_work_guard(io_);
  std::thread io([this] { io_.run(); });
  error_code ec;
  c->register_server_async(Record(), ec);
  peer.Join();
  c->close();
  guard.reset();
  io_.stop();
  io.join();
  EXPECT_EQ(zoltest::BytesToHex(peer.received), zoltest::BytesToHex(Prefix(116, 0, 0) + RecordBytes()));
  EXPECT_EQ(c->connection_id(), 0u);
}

}  // namespace
