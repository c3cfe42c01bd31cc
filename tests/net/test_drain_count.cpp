// What a drain says the peer has not taken, against a peer that reads nothing and whose receive
// buffer is full: every byte written is either in the peer's receive queue or in the count, and
// the end of the sending side (which the kernel counts as one more unacknowledged byte once the
// socket is shut down for writing) is no byte of it. The oracle is the peer's own queue
// (FIONREAD) and the sending socket's (SIOCOUTQ), read from the kernel. The write stall's end
// counts what it drops the same way, on the line the protocol connection writes. A small frame of
// this side's own that the kernel holds back for the next one to leave with it (a remove, sent
// coalesced) is owed to nobody and counts as nothing not taken, until a frame of a request or an
// answer follows it.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/make_shared.hpp>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "net/connection.h"
#include "net/vq_connection.h"
#include "runtime/services/logging.h"
#include "support/loopback_server.h"

namespace drain_count_test {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

struct Quiet : Handler {
  void handle_request(Request&, boost::shared_ptr<Connection>) override {}
  void handle_request_receive(Request&, boost::shared_ptr<Connection>) override {}
  void handle_read_error(const error_code&, boost::shared_ptr<Connection>) override {}
  void handle_write_error(const error_code&, boost::shared_ptr<Connection>) override {}
  void handle_write_completed(size_t, boost::shared_ptr<Connection>) override {}
};

int Ioctl(int fd, unsigned long what) {
  int n = -1;
  return ::ioctl(fd, what, &n) == 0 ? n : -1;
}

// What the drain's end reported, and the peer's queue at that moment.
struct Cut {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  Connection::Unwritten unwritten;
  int queued = -1;
};

// A service with one thread, a listener whose accepted sockets have a small receive buffer, and
// the peer's socket; stopped and joined however the test ends.
class DrainCount : public ::testing::Test {
 protected:
  DrainCount() : work_(asio::make_work_guard(io_)), acceptor_(io_) {
    runner_ = std::thread([this] { io_.run(); });
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(at.protocol());
    acceptor_.set_option(asio::socket_base::receive_buffer_size(8 << 10));
    acceptor_.bind(at);
    acceptor_.listen();
  }
  ~DrainCount() override {
    if (c_) c_->close();
    error_code ignored;
    peer_.close(ignored);
    work_.reset();
    io_.stop();
    runner_.join();
  }

  zoltest::Watchdog dog_{60};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  tcp::acceptor acceptor_;
  tcp::socket peer_{io_};
  std::thread runner_;
  Quiet quiet_;
  VqHandler vq_;
  boost::shared_ptr<Connection> c_;
};

TEST_F(DrainCount, TheEndOfTheSendingSideIsNoByteThePeerHasNotTaken) {
  c_ = boost::make_shared<Connection>(io_, quiet_);
  c_->socket().open(tcp::v4());
  // Room for everything the peer does not take, whatever the system's default.
  c_->socket().set_option(asio::socket_base::send_buffer_size(128 << 10));
  c_->socket().connect(acceptor_.local_endpoint());
  acceptor_.accept(peer_);
  // Read once: the connection's strand closes the socket, the test only asks the kernel by number.
  const int clientFd = c_->socket().native_handle();
  const int peerFd = peer_.native_handle();
  c_->start();

  // The peer's receive buffer fills and is never read: the rest of what is written waits in the
  // sending socket, with the end of the sending side behind it.
  std::string sent;
  for (int i = 0; i < 5; ++i) {
    std::string frame(32 << 10, char('a' + i));
    c_->send(shared_const_buffer(frame));
    sent += frame;
  }
  const size_t total = sent.size();

  auto cut = std::make_shared<Cut>();
  ASSERT_TRUE(c_->close_draining(std::chrono::milliseconds(2000), [cut, peerFd](const Connection::Unwritten& u) {
    const int queued = Ioctl(peerFd, FIONREAD);
    std::lock_guard<std::mutex> lock(cut->m);
    cut->ended = true;
    cut->unwritten = u;
    cut->queued = queued;
    cut->cv.notify_all();
  }));

  // The queue is written into the socket; the step that shuts the socket down for writing runs on
  // the strand in the same handler, so a handler posted after it has run finds it done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (c_->send_pending() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(c_->send_pending(), 0u) << "the socket did not take the queue";
  auto passed = std::make_shared<std::promise<void>>();
  asio::post(c_->strand(), [passed] { passed->set_value(); });
  passed->get_future().wait();

  // While the drain waits: once the peer has acknowledged all it queued (a delayed
  // acknowledgement may take a moment), the kernel counts the end as one byte more than the data
  // the peer has not taken. A socket closed meanwhile (a machine so busy that the bound passed)
  // fails the kernel's reads, and only the cut below is checked.
  bool settled = false;
  int queued = -1, held = -1;
  Connection::Unwritten now;
  while (!settled && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(5)) {
    {
      std::lock_guard<std::mutex> lock(cut->m);
      if (cut->ended) break;
    }
    queued = Ioctl(peerFd, FIONREAD);
    held = Ioctl(clientFd, SIOCOUTQ);
    now = c_->unwritten();
    settled = queued > 0 && held == int(total) - queued + 1 && Ioctl(peerFd, FIONREAD) == queued &&
              Ioctl(clientFd, SIOCOUTQ) == held;
    if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (settled) {
    ASSERT_LT(size_t(queued), total) << "the peer took everything: nothing is left to count";
    EXPECT_EQ(now.frames, 0u);
    EXPECT_EQ(now.bytes, 0u);
    EXPECT_EQ(now.unsent, total - size_t(queued));
  }

  // Cut at its bound: the same count.
  {
    std::unique_lock<std::mutex> lock(cut->m);
    ASSERT_TRUE(cut->cv.wait_for(lock, std::chrono::seconds(10), [&] { return cut->ended; }));
  }
  EXPECT_EQ(cut->unwritten.frames, 0u);
  EXPECT_EQ(cut->unwritten.bytes, 0u);
  ASSERT_GT(cut->queued, 0);
  ASSERT_LT(size_t(cut->queued), total);
  EXPECT_EQ(cut->unwritten.unsent, total - size_t(cut->queued));

  // What the count named still reaches the peer once it reads, then the end of the stream.
  std::string got;
  const auto readBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    pollfd p{peerFd, POLLIN, 0};
    if (std::chrono::steady_clock::now() > readBy || poll(&p, 1, 100) < 0) break;
    if (p.revents == 0) continue;
    char buf[65536];
    error_code ec;
    const size_t k = peer_.read_some(asio::buffer(buf), ec);
    if (ec) {
      EXPECT_EQ(ec, asio::error::eof);
      break;
    }
    got.append(buf, k);
  }
  EXPECT_EQ(got.size(), total);
  EXPECT_TRUE(got == sent);
}

// The drain's own timer and the process's exit may both come to count a drain at its bound: one
// that asks once the timer has closed the socket reads what the drain's end cut, not an empty socket.
TEST_F(DrainCount, ACountTakenAfterTheDrainWasCutIsWhatItsEndCut) {
  c_ = boost::make_shared<Connection>(io_, quiet_);
  c_->socket().open(tcp::v4());
  c_->socket().set_option(asio::socket_base::send_buffer_size(128 << 10));
  c_->socket().connect(acceptor_.local_endpoint());
  acceptor_.accept(peer_);
  c_->start();
  // More than both sockets hold: some frames stay queued, the socket holds what the peer has not taken.
  for (int i = 0; i < 8; ++i) c_->send(shared_const_buffer(std::string(64 << 10, char('a' + i))));

  auto cut = std::make_shared<Cut>();
  ASSERT_TRUE(c_->close_draining(std::chrono::milliseconds(300), [cut](const Connection::Unwritten& u) {
    std::lock_guard<std::mutex> lock(cut->m);
    cut->ended = true;
    cut->unwritten = u;
    cut->cv.notify_all();
  }));
  {
    std::unique_lock<std::mutex> lock(cut->m);
    ASSERT_TRUE(cut->cv.wait_for(lock, std::chrono::seconds(10), [&] { return cut->ended; }));
  }
  ASSERT_GT(cut->unwritten.frames, 0u);
  ASSERT_GT(cut->unwritten.unsent, 0u);
  const Connection::Unwritten after = c_->unwritten();
  EXPECT_EQ(after.frames, cut->unwritten.frames);
  EXPECT_EQ(after.bytes, cut->unwritten.bytes);
  EXPECT_EQ(after.unsent, cut->unwritten.unsent);
  EXPECT_EQ(after.building, cut->unwritten.building);
}

// The default logger, swapped for one that keeps its lines while the test runs.
class LogLines {
 public:
  LogLines() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)), kept_(ZOL_Logging_V2::logger()) {
    sink_->set_pattern("%v");
    ZOL_Logging_V2::logger() = std::make_shared<spdlog::logger>("drain_count", sink_);
  }
  ~LogLines() { ZOL_Logging_V2::logger() = kept_; }
  // The messages alone.
  std::vector<std::string> lines() {
    std::vector<std::string> out = sink_->last_formatted();
    for (std::string& l : out)
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> kept_;
};

TEST_F(DrainCount, TheWriteStallsEndCountsWhatItDrops) {
  LogLines log;
  c_ = boost::make_shared<VqConnection>(io_, vq_, 0);
  c_->socket().open(tcp::v4());
  c_->socket().set_option(asio::socket_base::send_buffer_size(128 << 10));
  c_->socket().connect(acceptor_.local_endpoint());
  acceptor_.accept(peer_);
  const int peerFd = peer_.native_handle();
  c_->set_write_stall_limit(std::chrono::milliseconds(300));
  c_->start();

  // Answers far past what the sockets hold, to a peer that reads nothing, and one more still being
  // built when the stall ends the connection.
  const size_t kFrame = 256 << 10, kFrames = 4;
  for (size_t i = 0; i < kFrames; ++i)
    ASSERT_TRUE(c_->send_within_bound(shared_const_buffer(std::string(kFrame, char('a' + i)))));
  ASSERT_TRUE(c_->owe_frame());
  const size_t total = kFrame * kFrames;

  const std::regex counted(
      R"(^127\.0\.0\.1:\d+ (.+): connection closed, dropped: (\d+) queued frames \((\d+) bytes\) not written whole, )"
      R"((\d+) bytes in the socket not taken by the peer, (\d+) answers still being built$)");
  std::smatch m;
  std::vector<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string line;
  while (line.empty() && std::chrono::steady_clock::now() < deadline) {
    seen = log.lines();
    for (const std::string& l : seen)
      if (l.find("connection closed") != std::string::npos) line = l;
    if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(line.empty()) << "the stall did not end the connection";
  ASSERT_TRUE(std::regex_match(line, m, counted)) << line;
  EXPECT_EQ(m[1].str(), asio::error::make_error_code(asio::error::timed_out).message());
  const size_t frames = std::stoul(m[2].str()), bytes = std::stoul(m[3].str()), unsent = std::stoul(m[4].str());
  EXPECT_EQ(std::stoul(m[5].str()), 1u) << line;
  EXPECT_TRUE(c_->is_closed());
  // Every byte is in the peer's queue, or still the sender's in the socket, or still queued; the
  // queued ones are the tail of the answers, so the frames not written whole are what they cover.
  const int queued = Ioctl(peerFd, FIONREAD);
  ASSERT_GT(queued, 0);
  EXPECT_GT(bytes, 0u) << line;
  EXPECT_EQ(bytes + unsent + size_t(queued), total) << line;
  EXPECT_EQ(frames, (bytes + kFrame - 1) / kFrame) << line;
  // One line for the end.
  size_t ends = 0;
  for (const std::string& l : log.lines()) ends += l.find("connection closed") != std::string::npos;
  EXPECT_EQ(ends, 1u);
}

// A connection that writes on the calling thread while idle, as the client's do.
class DirectWrites : public Connection {
 public:
  using Connection::Connection;
  void direct() { allow_direct_writes(); }
};

TEST_F(DrainCount, ThisSidesOwnHeldBackFrameIsNoByteThePeerHasNotTaken) {
  auto c = boost::make_shared<DirectWrites>(io_, quiet_);
  c_ = c;
  c->socket().open(tcp::v4());
  c->socket().set_option(asio::socket_base::send_buffer_size(128 << 10));
  c->socket().connect(acceptor_.local_endpoint());
  acceptor_.accept(peer_);
  const int clientFd = c->socket().native_handle();
  c->direct();
  c->start();

  // The kernel holds a frame sent coalesced back (about 200 ms at most) for the next one: read
  // while it does, as the sending socket's own queue shows before and after.
  const std::string own(84, 'r');
  bool seen = false;
  for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
    c->send_coalesced(shared_const_buffer(own));
    const int before = Ioctl(clientFd, SIOCOUTQ);
    const Connection::Unwritten u = c->unwritten();
    const int after = Ioctl(clientFd, SIOCOUTQ);
    if (before > 0 && after == before) {
      seen = true;
      EXPECT_EQ(u.unsent, 0u) << before << " bytes held back";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the one held back has left
    }
  }
  ASSERT_TRUE(seen) << "the kernel never held a frame back";

  // Behind it, frames of requests the peer does not take: every byte the socket holds is counted.
  for (int i = 0; i < 5; ++i) c->send(shared_const_buffer(std::string(32 << 10, char('a' + i))));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool settled = false;
  int held = -1;
  Connection::Unwritten now;
  while (!settled && std::chrono::steady_clock::now() < deadline) {
    held = Ioctl(clientFd, SIOCOUTQ);
    now = c->unwritten();
    settled = c->send_pending() == 0 && held > 0 && Ioctl(clientFd, SIOCOUTQ) == held;
    if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(settled) << "the socket did not take the queue";
  EXPECT_EQ(now.unsent, size_t(held));
}

}  // namespace drain_count_test
