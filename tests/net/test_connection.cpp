// The framed TCP connection against a raw peer on 127.0.0.1 that the test
// drives byte by byte: framing, the write queue, the read buffers, close and
// the peer address; and the growable buffer on its own.
#include <gtest/gtest.h>
#include <poll.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/make_shared.hpp>

#include "net/connection.h"
#include "net/realloc_buffer.h"
#include "support/bytes.h"
#include "support/loopback_server.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// ---- ReallocBuffer ----

TEST(ReallocBuffer, ResizeKeepsOrReallocatesByTheShrinkRule) {
  const size_t MiB = 1u << 20;
  struct Case {
    size_t start, to;
    size_t capacity;  // after the resize
  } cases[] = {
      {32768, 100, 32768},      // fits: only the size changes
      {32768, 40000, 40000},    // grows to exactly the size
      {MiB, MiB / 2, MiB / 2},  // 1 MiB and twice the size: reallocated down
      {MiB, MiB / 2 + 1, MiB},  // not twice: kept
      {MiB - 1, 10, MiB - 1},   // below 1 MiB: never shrinks
      {4 * MiB, 0, 0},          // cleared: storage released
      {100, 0, 100},            // cleared below the rule: kept
  };
  for (const Case& c : cases) {
    ReallocBuffer b(c.start);
    memset(b.getPtr(), 0x5a, c.start);
    b.resize(c.to);
    EXPECT_EQ(b.size(), c.to) << c.start << "->" << c.to;
    EXPECT_EQ(b.capacity(), c.capacity) << c.start << "->" << c.to;
    EXPECT_EQ(b.getPtr() == nullptr, c.capacity == 0);
    for (size_t i = 0; i < std::min(c.start, c.to); i += 997) EXPECT_EQ(*b[i], 0x5a);
  }
}

TEST(ReallocBuffer, ExtendOnlyGrowsAndEmptyStates) {
  ReallocBuffer none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.getPtr(), nullptr);
  ReallocBuffer zero(0);
  EXPECT_EQ(zero.capacity(), 0u);
  ReallocBuffer b(4u << 20);
  b.extend(10);
  EXPECT_EQ(b.size(), 10u);
  EXPECT_EQ(b.capacity(), 4u << 20);
  b.extend(5u << 20);
  EXPECT_EQ(b.capacity(), 5u << 20);
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.getPtr(), nullptr);
}

TEST(ReallocBuffer, FitReleaseAndSwap) {
  ReallocBuffer b(4u << 20);
  memset(b.getPtr(), 0x33, 100);
  b.extend(100);
  b.fit();
  EXPECT_EQ(b.capacity(), 100u);
  EXPECT_EQ(*b[99], 0x33);
  ReallocBuffer other(7);
  b.swap(other);
  EXPECT_EQ(b.size(), 7u);
  EXPECT_EQ(other.size(), 100u);
  EXPECT_EQ(*other[0], 0x33);
  unsigned char* block = other.release();
  EXPECT_EQ(block[99], 0x33);
  EXPECT_TRUE(other.empty());
  EXPECT_EQ(other.capacity(), 0u);
  EXPECT_EQ(other.getPtr(), nullptr);
  free(block);
}

TEST(VqnetCategory, NamesAndMessages) {
  EXPECT_STREQ(vqnet_cat.name(), "vqnet");
  EXPECT_EQ(vqnet_cat.message(0), "invalid head.");
  EXPECT_EQ(vqnet_cat.message(1), "invalid packet");
  EXPECT_EQ(vqnet_cat.message(7), "error.");
  EXPECT_FALSE(error_code(0, vqnet_cat));
  EXPECT_TRUE(error_code(1, vqnet_cat));
}

// ---- a connection against a raw peer ----

// What the connection reported, in order.
struct Recorder : Handler {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> frames;    // handle_request
  std::vector<std::string> received;  // handle_request_receive
  std::vector<error_code> readErrors, writeErrors;
  std::vector<size_t> written;
  // When set: the read buffer's capacity while each frame is delivered.
  std::function<size_t(Connection&)> capacityAt;
  std::vector<size_t> capacities;

  void handle_request(Request& r, boost::shared_ptr<Connection> conn) override {
    const size_t cap = capacityAt ? capacityAt(*conn) : 0;
    add([&] {
      frames.emplace_back(reinterpret_cast<char*>(r.data), size_t(r.size));
      capacities.push_back(cap);
    });
  }
  void handle_request_receive(Request& r, boost::shared_ptr<Connection>) override {
    add([&] { received.emplace_back(reinterpret_cast<char*>(r.data), size_t(r.size)); });
  }
  void handle_read_error(const error_code& ec, boost::shared_ptr<Connection>) override {
    add([&] { readErrors.push_back(ec); });
  }
  void handle_write_error(const error_code& ec, boost::shared_ptr<Connection>) override {
    add([&] { writeErrors.push_back(ec); });
  }
  void handle_write_completed(size_t n, boost::shared_ptr<Connection>) override {
    add([&] { written.push_back(n); });
  }
  void add(const std::function<void()>& f) {
    std::lock_guard<std::mutex> lock(m);
    f();
    cv.notify_all();
  }
  bool wait(const std::function<bool()>& done, int ms = 5000) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), done);
  }
};

// The base connection's framing: a 4-byte little-endian body length. Exposes
// what the tests look at.
class Probe : public Connection {
 public:
  using Connection::Connection;
  size_t read_capacity() { return read_buffer().capacity(); }
  void start_stream() { start_stream_read(); }
  // In the stream-read mode start() records the peer and arms no read.
  bool preprocess_start(boost::shared_ptr<Connection>) override { return !stream_; }
  bool stream_ = false;
};

// Keeps the body of every frame past the handler call, as a reply's waiter does.
class Keeper : public Probe {
 public:
  using Probe::Probe;
  SharedBytes keep(const Request& r) { return keep_frame_bytes(r.data + 4, size_t(r.size) - 4); }
};

struct KeepingRecorder : Recorder {
  std::vector<SharedBytes> kept;
  std::vector<bool> handedOver;  // the kept bytes are the frame's own
  void handle_request(Request& r, boost::shared_ptr<Connection> conn) override {
    SharedBytes b = static_cast<Keeper*>(conn.get())->keep(r);
    add([&] {
      handedOver.push_back(b.data() == reinterpret_cast<const char*>(r.data) + 4);
      kept.push_back(std::move(b));
    });
  }
};

using zoltest::Le32;
std::string Frame(const std::string& body) { return Le32(uint32_t(body.size())) + body; }

class RawPeer : public ::testing::Test {
 protected:
  RawPeer() : work_(asio::make_work_guard(io_)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~RawPeer() override {
    error_code ignored;
    peer_.close(ignored);
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  boost::shared_ptr<Probe> Connect(bool stream = false) {
    auto c = boost::make_shared<Probe>(io_, rec_);
    c->stream_ = stream;
    c->socket().connect(acceptor_.local_endpoint());
    acceptor_.accept(peer_);
    c->start();
    if (stream) asio::post(c->strand(), [c] { c->start_stream(); });
    return c;
  }

  void Write(const std::string& bytes) { asio::write(peer_, asio::buffer(bytes)); }

  // Bytes the peer receives within ms; stops early once n bytes are there.
  std::string Read(size_t n, int ms = 5000) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < n) {
      int left = int(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0) break;
      pollfd p{peer_.native_handle(), POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[65536];
      error_code ec;
      size_t k = peer_.read_some(asio::buffer(buf), ec);
      if (ec) break;
      got.append(buf, k);
    }
    return got;
  }

  zoltest::Watchdog dog_{60};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  tcp::acceptor acceptor_;
  tcp::socket peer_{io_};
  std::vector<std::thread> threads_;
  Recorder rec_;
};

TEST_F(RawPeer, FramesWithAndWithoutBodies) {
  auto c = Connect();
  // Length 0 and a length with its top bit set are header-only frames of 4 bytes.
  std::string stream = Le32(0) + Frame("abc") + Le32(0x80000001u) + Frame(std::string(70000, 'q')) + Frame("z");
  // Sent in small pieces: frames are cut the same way.
  for (size_t i = 0; i < stream.size(); i += 1000) Write(stream.substr(i, 1000));
  ASSERT_TRUE(rec_.wait([&] { return rec_.frames.size() == 5; }));
  std::vector<std::string> want = {Le32(0), Frame("abc"), Le32(0x80000001u), Frame(std::string(70000, 'q')),
                                   Frame("z")};
  EXPECT_EQ(rec_.frames, want);
  EXPECT_TRUE(rec_.readErrors.empty());
  c->close();
}

TEST_F(RawPeer, ReadBufferGrowsToTheLargestFrameAndGivesItBackOnceDelivered) {
  auto c = Connect();
  EXPECT_EQ(c->read_capacity(), 32768u);
  rec_.capacityAt = [](Connection& conn) { return static_cast<Probe&>(conn).read_capacity(); };
  const size_t big = (2u << 20) - 4, ahead = Connection::kReadAhead, mib = ReallocBuffer::kShrinkCapacity;
  struct Step {
    size_t body;
    size_t during;  // while the handler runs
    size_t after;   // once the frame is delivered
  } steps[] = {
      {big, big + 4 + ahead, 32768},  // grows to exactly the frame and its read-ahead, then goes back
      {0, 32768, 32768},              // header-only frames change nothing
      {1200000, 1200004 + ahead, 32768},
      {1000, 32768, 32768},
      {40000, 40004 + ahead, 40004 + ahead},    // below 1 MiB: kept
      {mib - 4 - ahead - 1, mib - 1, mib - 1},  // the largest block that is kept
      {mib - 4 - ahead, mib, 32768},            // the smallest one given back
  };
  size_t n = 0;
  for (const Step& s : steps) {
    Write(Frame(std::string(s.body, 'x')));
    ++n;
    ASSERT_TRUE(rec_.wait([&] { return rec_.frames.size() == n; })) << s.body;
    // The handler runs on the strand; the capacity is read there too.
    std::promise<size_t> cap;
    asio::post(c->strand(), [&] { cap.set_value(c->read_capacity()); });
    EXPECT_EQ(cap.get_future().get(), s.after) << s.body;
    std::lock_guard<std::mutex> lock(rec_.m);
    EXPECT_EQ(rec_.capacities.back(), s.during) << s.body;
  }
  c->close();
}

TEST(KeptFrames, LargeOnesHandTheirBlockOverAndReadingGoesOn) {
  zoltest::Watchdog dog(60);
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket peer(io);
  KeepingRecorder rec;
  auto c = boost::make_shared<Keeper>(io, rec);
  c->socket().connect(acceptor.local_endpoint());
  acceptor.accept(peer);
  c->start();
  const size_t edge = Connection::kHandOverBytes;
  struct Case {
    size_t body;
    char fill;
    bool handedOver;
  } cases[] = {
      {edge - 1, 'a', false},  // the last size that is copied
      {edge, 'b', true},       // the first one handed over
      {3, 'c', false},         // read into the fresh block behind it
      {edge + 5000, 'd', true},
      {edge - 1, 'e', false},
  };
  std::string all;
  for (const Case& k : cases) all += Frame(std::string(k.body, k.fill));
  asio::write(peer, asio::buffer(all));
  ASSERT_TRUE(rec.wait([&] { return rec.kept.size() == std::size(cases); }));
  EXPECT_TRUE(rec.readErrors.empty());
  // Every kept body is whole and unchanged by the frames read after it.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(rec.kept[i], std::string(cases[i].body, cases[i].fill)) << i;
    EXPECT_EQ(rec.handedOver[i], cases[i].handedOver) << i;
  }
  c->close();
  error_code ignored;
  peer.close(ignored);
  work.reset();
  io.stop();
  runner.join();
}

TEST_F(RawPeer, OversizedLengthIsAnInvalidPacketWithoutAllocation) {
  auto c = Connect();
  Write(Le32(0x7FFFFFFFu) + "x");
  ASSERT_TRUE(rec_.wait([&] { return rec_.readErrors.size() == 1; }));
  EXPECT_EQ(rec_.readErrors[0], error_code(1, vqnet_cat));
  EXPECT_EQ(rec_.readErrors[0].message(), "invalid packet");
  // Reading has stopped: later frames are not delivered.
  Write(Frame("late"));
  EXPECT_FALSE(rec_.wait([&] { return !rec_.frames.empty(); }, 300));
  c->close();
}

TEST_F(RawPeer, FirstWriteAloneLaterOnesGathered) {
  auto c = Connect();
  // Hold the strand so that the first write cannot start yet.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  asio::post(c->strand(), [gate] { gate.wait(); });
  std::vector<std::string> frames = {Frame("first"), Frame("second"), Frame(std::string(3000, 't')), Frame("4")};
  for (auto& f : frames) c->send(shared_const_buffer(f));
  EXPECT_EQ(c->send_buffer_count(), 4);
  EXPECT_EQ(c->write_progressing(), 1);
  size_t total = 0;
  for (auto& f : frames) total += f.size();
  EXPECT_EQ(c->send_pending(), total);
  release.set_value();
  std::string all;
  for (auto& f : frames) all += f;
  EXPECT_EQ(Read(all.size()), all);
  ASSERT_TRUE(rec_.wait([&] { return rec_.written.size() == 2; }));
  // One write for the first frame, one gathered write for the three behind it.
  EXPECT_EQ(rec_.written, (std::vector<size_t>{frames[0].size(), total - frames[0].size()}));
  EXPECT_EQ(c->send_buffer_count(), 0);
  EXPECT_EQ(c->write_progressing(), 0);
  EXPECT_EQ(c->send_pending(), 0u);
  c->close();
}

TEST_F(RawPeer, CloseIsIdempotentSilentAndKeepsThePeerAddress) {
  auto c = Connect();
  const unsigned short port = acceptor_.local_endpoint().port();
  EXPECT_EQ(c->ip(), "127.0.0.1");
  EXPECT_EQ(c->port(), port);
  EXPECT_EQ(c->host_name(), c->ip());
  c->close();
  c->close();
  EXPECT_TRUE(c->is_closed());
  // The peer sees the end of the stream; the handler hears nothing.
  EXPECT_EQ(Read(1, 2000), "");
  EXPECT_FALSE(rec_.wait([&] { return !rec_.readErrors.empty(); }, 300));
  EXPECT_EQ(c->ip(), "127.0.0.1");
  EXPECT_EQ(c->port(), port);
  c->close();
}

TEST_F(RawPeer, NeverStartedConnectionHasNoPeerAndFailsItsWrite) {
  auto c = boost::make_shared<Probe>(io_, rec_);
  EXPECT_EQ(c->ip(), "0.0.0.0");
  EXPECT_EQ(c->port(), 0);
  c->send(shared_const_buffer(std::string("xyz")));
  ASSERT_TRUE(rec_.wait([&] { return rec_.writeErrors.size() == 1; }));
  EXPECT_TRUE(rec_.written.empty());
}

TEST_F(RawPeer, PeerEndingTheStreamIsAReadError) {
  auto c = Connect();
  peer_.close();
  ASSERT_TRUE(rec_.wait([&] { return rec_.readErrors.size() == 1; }));
  EXPECT_EQ(rec_.readErrors[0], asio::error::eof);
  c->close();
}

TEST_F(RawPeer, StreamReadCutsFramesOutOfWhateverArrives) {
  auto c = Connect(true);
  std::string big(20000, 'b');  // beyond the 8192-byte stream buffer
  std::string stream = Frame("one") + Le32(0) + Frame(big) + Frame("two");
  for (size_t step : {size_t(1), size_t(5), size_t(4096)})
    for (size_t i = 0; i < stream.size(); i += step) Write(stream.substr(i, step));
  ASSERT_TRUE(rec_.wait([&] { return rec_.received.size() == 9; }));
  std::vector<std::string> want;
  for (int i = 0; i < 3; ++i) {
    want.push_back(Frame("one"));
    want.push_back(Frame(big));
    want.push_back(Frame("two"));
  }
  EXPECT_EQ(rec_.received, want);
  EXPECT_EQ(rec_.frames, std::vector<std::string>(3, Le32(0)));
  // A negative length would never be consumed: invalid.
  Write(Le32(0xFFFFFFF0u));
  ASSERT_TRUE(rec_.wait([&] { return rec_.readErrors.size() == 1; }));
  EXPECT_EQ(rec_.readErrors[0], error_code(1, vqnet_cat));
  c->close();
}

TEST_F(RawPeer, WriteQueueBoundAtItsEdgeAndUnsentFramesWithdrawn) {
  auto c = Connect();
  // Hold the strand: nothing is written, the first frame counts as the running write.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  asio::post(c->strand(), [gate] { gate.wait(); });
  const size_t bound = Connection::kWriteQueueBytes, small = Connection::kSmallFrameBytes;
  const std::string first(bound / 2, 'a'), edge(bound - first.size(), 'b');
  ASSERT_TRUE(c->send_tagged(shared_const_buffer(first), 1));
  EXPECT_TRUE(c->send_tagged(shared_const_buffer(edge), 2));  // exactly the bound
  EXPECT_FALSE(c->send_tagged(shared_const_buffer(std::string(small + 1, 'c')), 3));
  EXPECT_TRUE(c->send_tagged(shared_const_buffer(std::string(small, 'd')), 4));  // small frames always
  EXPECT_EQ(c->send_pending(), bound + small);
  EXPECT_FALSE(c->withdraw(1));  // the running write covers it
  EXPECT_FALSE(c->withdraw(3));  // never queued
  EXPECT_TRUE(c->withdraw(2));
  EXPECT_EQ(c->send_pending(), first.size() + small);
  EXPECT_EQ(c->send_buffer_count(), 2);
  release.set_value();
  const std::string want = first + std::string(small, 'd');
  EXPECT_EQ(Read(want.size(), 20000), want);
  ASSERT_TRUE(rec_.wait([&] { return c->send_pending() == 0; }));
  // On an empty queue a frame past the bound is taken.
  const std::string large(bound + 1, 'e');
  EXPECT_TRUE(c->send_tagged(shared_const_buffer(large), 5));
  EXPECT_EQ(Read(large.size(), 20000).size(), large.size());
  c->close();
}

TEST_F(RawPeer, FramesThePeerAskedForMeetTheBoundWhateverTheirSize) {
  auto c = Connect();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  asio::post(c->strand(), [gate] { gate.wait(); });
  const size_t bound = Connection::kWriteQueueBytes;
  const std::string first(bound - 2, 'a');
  ASSERT_TRUE(c->send_within_bound(shared_const_buffer(first)));
  EXPECT_TRUE(c->send_within_bound(shared_const_buffer(std::string(1, 'b'))));   // to one byte below the bound
  EXPECT_TRUE(c->send_within_bound(shared_const_buffer(std::string(1, 'c'))));   // to the bound: its last legal byte
  EXPECT_FALSE(c->send_within_bound(shared_const_buffer(std::string(1, 'd'))));  // the first byte past it
  EXPECT_EQ(c->send_pending(), bound);
  // A request's small frame is still taken, and a frame asked for is refused behind it.
  EXPECT_TRUE(c->send_tagged(shared_const_buffer(std::string(3, 'e')), 7));
  EXPECT_FALSE(c->send_within_bound(shared_const_buffer(std::string(Connection::kSmallFrameBytes, 'f'))));
  EXPECT_EQ(c->send_pending(), bound + 3);
  release.set_value();
  const std::string want = first + "bceee";
  EXPECT_EQ(Read(want.size(), 20000), want);
  ASSERT_TRUE(rec_.wait([&] { return c->send_pending() == 0; }));
  // Once drained, the queue takes them again; on an empty queue one past the bound too.
  const std::string large(bound + 1, 'g');
  EXPECT_TRUE(c->send_within_bound(shared_const_buffer(large)));
  EXPECT_EQ(Read(large.size(), 20000).size(), large.size());
  c->close();
}

TEST_F(RawPeer, AWriteThatMovesNothingEndsTheConnectionOneThatMovesDoesNot) {
  for (bool peerReads : {true, false}) {
    SCOPED_TRACE(peerReads ? "the peer reads slowly" : "the peer reads nothing");
    auto c = Connect();
    c->set_write_stall_limit(std::chrono::milliseconds(1500));
    const std::string frame(16 << 20, 'x');  // far more than the sockets' buffers hold
    const auto t0 = std::chrono::steady_clock::now();
    c->send(shared_const_buffer(frame));
    size_t got = 0;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(5000) && got < frame.size()) {
      if (peerReads) {
        got += Read(1 << 20, 100).size();  // about 10 MB/s: the write moves, slowly
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::lock_guard<std::mutex> lock(rec_.m);
      if (!rec_.writeErrors.empty()) break;
    }
    const auto waited = std::chrono::steady_clock::now() - t0;
    std::lock_guard<std::mutex> lock(rec_.m);
    if (peerReads) {
      EXPECT_TRUE(rec_.writeErrors.empty());
      EXPECT_GT(got, 0u);
    } else {
      ASSERT_EQ(rec_.writeErrors.size(), 1u);
      EXPECT_EQ(rec_.writeErrors[0], asio::error::timed_out);
      EXPECT_GE(waited, std::chrono::milliseconds(1500));
    }
    rec_.writeErrors.clear();
    c->close();
    error_code ignored;
    peer_.close(ignored);
  }
}


// What a drain's end reports, and when.
struct DrainEnd {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  Connection::Unwritten cut;
  std::chrono::steady_clock::time_point at;
  std::function<void(const Connection::Unwritten&)> callback() {
    return [this](const Connection::Unwritten& u) {
      std::lock_guard<std::mutex> lock(m);
      EXPECT_FALSE(ended) << "a drain ends once";
      ended = true;
      cut = u;
      at = std::chrono::steady_clock::now();
      cv.notify_all();
    };
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, limit, [this] { return ended; });
  }
};

TEST_F(RawPeer, ADrainWritesWhatWasQueuedAndClosesOnceThePeerHasIt) {
  auto c = Connect();
  // Held on the strand until the drain has begun: the whole frame is still queued then.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  asio::post(c->strand(), [gate] { gate.wait(); });
  std::string frame(16 << 20, 'x');
  for (size_t i = 0; i < frame.size(); i += 4096) frame[i] = char('a' + i / 4096 % 26);
  c->send(shared_const_buffer(frame));  // the running write
  // A request behind it leaves the queue; a frame the peer asked for stays.
  ASSERT_TRUE(c->send_tagged(shared_const_buffer(std::string("request")), 9));
  ASSERT_TRUE(c->send_within_bound(shared_const_buffer(std::string("answer"))));
  frame += "answer";
  DrainEnd end;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(c->close_draining(std::chrono::seconds(30), end.callback()));
  EXPECT_TRUE(c->is_closed());
  EXPECT_FALSE(c->close_draining(std::chrono::seconds(30), end.callback()));  // once
  EXPECT_FALSE(c->send_tagged(shared_const_buffer(std::string("late")), 3));  // nothing more is queued
  release.set_value();
  // The peer reads it all and keeps its side open: the drain ends once the peer has every byte.
  EXPECT_EQ(Read(frame.size() + 1, 20000), frame);
  ASSERT_TRUE(end.wait(std::chrono::seconds(10)));
  EXPECT_FALSE(end.cut.any());
  EXPECT_LT(end.at - t0, std::chrono::seconds(15));  // far below the bound
  // The end of the stream came after the frame.
  char byte;
  error_code ec;
  peer_.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

TEST_F(RawPeer, ADrainIsCutAtItsBoundWhenThePeerTakesNothing) {
  auto c = Connect();
  const std::string frame(16 << 20, 'x');  // far more than the sockets' buffers hold
  c->send(shared_const_buffer(frame));
  c->send(shared_const_buffer(std::string(100, 'y')));
  DrainEnd end;
  const auto bound = std::chrono::milliseconds(1500);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(c->close_draining(bound, end.callback()));
  ASSERT_TRUE(end.wait(std::chrono::seconds(20)));
  EXPECT_GE(end.at - t0, bound);                           // not before its bound
  EXPECT_LT(end.at - t0, bound + std::chrono::seconds(5));  // nor long after
  // The sockets took a part of the large frame: what the peer gets once it reads is everything
  // but what the drain says it cut.
  EXPECT_EQ(end.cut.frames, 2u);
  EXPECT_GT(end.cut.unsent, 0u);
  const size_t total = frame.size() + 100;
  ASSERT_LT(end.cut.bytes, total);
  EXPECT_EQ(Read(total, 20000).size(), total - end.cut.bytes);
}

TEST_F(RawPeer, FramesOwedBeforeADrainAreWrittenByItOnceBuiltAndItEndsAfterTheLast) {
  auto c = Connect();
  ASSERT_TRUE(c->owe_frame());
  ASSERT_TRUE(c->owe_frame());
  c->send(shared_const_buffer(std::string("queued")));
  DrainEnd end;
  ASSERT_TRUE(c->close_draining(std::chrono::seconds(30), end.callback()));
  EXPECT_FALSE(c->owe_frame());  // owed after the end: not owed
  // What was queued goes; the drain's writing waits for the frames still being built.
  EXPECT_EQ(Read(100, 300), "queued");
  EXPECT_FALSE(end.ended);
  ASSERT_TRUE(c->send_owed(shared_const_buffer(std::string("first"))));
  EXPECT_EQ(Read(100, 300), "first");
  EXPECT_FALSE(end.ended);
  c->forgo_owed();  // the other will not come: the drain ends, and the peer sees the end of the stream
  ASSERT_TRUE(end.wait(std::chrono::seconds(10)));
  EXPECT_FALSE(end.cut.any());
  char byte;
  error_code ec;
  peer_.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_FALSE(c->send_owed(shared_const_buffer(std::string("late"))));  // the socket is closed
}

TEST_F(RawPeer, ADrainsBoundCutsAFrameStillBeingBuiltAndCountsIt) {
  auto c = Connect();
  ASSERT_TRUE(c->owe_frame());
  DrainEnd end;
  const auto bound = std::chrono::milliseconds(500);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(c->close_draining(bound, end.callback()));
  ASSERT_TRUE(end.wait(std::chrono::seconds(20)));
  EXPECT_GE(end.at - t0, bound);
  EXPECT_EQ(end.cut.building, 1u);
  EXPECT_EQ(end.cut.frames, 0u);
  EXPECT_TRUE(end.cut.any());
  EXPECT_FALSE(c->send_owed(shared_const_buffer(std::string("late"))));
  EXPECT_EQ(Read(100, 300), "");
}

TEST_F(RawPeer, AnOwedFrameOnAnOpenConnectionMeetsTheBoundAsAnyFrameThePeerAskedFor) {
  auto c = Connect();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  asio::post(c->strand(), [gate] { gate.wait(); });
  const size_t bound = Connection::kWriteQueueBytes;
  ASSERT_TRUE(c->owe_frame());
  ASSERT_TRUE(c->owe_frame());
  ASSERT_TRUE(c->send_within_bound(shared_const_buffer(std::string(bound - 1, 'a'))));
  EXPECT_TRUE(c->send_owed(shared_const_buffer(std::string(1, 'b'))));   // to the bound
  EXPECT_FALSE(c->send_owed(shared_const_buffer(std::string(1, 'c'))));  // past it
  EXPECT_EQ(c->send_pending(), bound);
  release.set_value();
  EXPECT_EQ(Read(bound, 20000).size(), bound);
  // A closed connection owes nothing more.
  c->close();
  EXPECT_FALSE(c->owe_frame());
}

}  // namespace
