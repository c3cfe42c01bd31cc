// What a drain says the peer has not taken, against a peer that reads nothing and whose receive
// buffer is full: every byte written is either in the peer's receive queue or in the count, and
// the end of the sending side (which the kernel counts as one more unacknowledged byte once the
// socket is shut down for writing) is no byte of it. The oracle is the peer's own queue
// (FIONREAD) and the sending socket's (SIOCOUTQ), read from the kernel.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/make_shared.hpp>

#include "net/connection.h"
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

TEST(DrainCount, TheEndOfTheSendingSideIsNoByteThePeerHasNotTaken) {
  zoltest::Watchdog dog(60);
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  // The peer's receive buffer is small and never read: it fills, and the rest of what is written
  // waits in the sending socket, with the end of the sending side behind it.
  tcp::acceptor acceptor(io);
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(at.protocol());
  acceptor.set_option(asio::socket_base::receive_buffer_size(8 << 10));
  acceptor.bind(at);
  acceptor.listen();
  tcp::socket peer(io);
  Quiet quiet;
  auto c = boost::make_shared<Connection>(io, quiet);
  c->socket().open(tcp::v4());
  // Room for everything the peer does not take, whatever the system's default.
  c->socket().set_option(asio::socket_base::send_buffer_size(128 << 10));
  c->socket().connect(acceptor.local_endpoint());
  acceptor.accept(peer);
  c->start();

  std::string sent;
  for (int i = 0; i < 5; ++i) {
    std::string frame(32 << 10, char('a' + i));
    c->send(shared_const_buffer(frame));
    sent += frame;
  }
  const size_t total = sent.size();

  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  Connection::Unwritten cut;
  int queuedAtCut = -1;
  const int peerFd = peer.native_handle();
  ASSERT_TRUE(c->close_draining(std::chrono::milliseconds(1500), [&](const Connection::Unwritten& u) {
    const int queued = Ioctl(peerFd, FIONREAD);
    std::lock_guard<std::mutex> lock(m);
    ended = true;
    cut = u;
    queuedAtCut = queued;
    cv.notify_all();
  }));

  // The queue is written into the socket; the step that shuts the socket down for writing runs on
  // the strand in the same handler, so a handler posted after it has run finds it done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (c->send_pending() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(c->send_pending(), 0u) << "the socket did not take the queue";
  std::promise<void> passed;
  asio::post(c->strand(), [&passed] { passed.set_value(); });
  passed.get_future().wait();

  // Once the peer has acknowledged all it queued (a delayed acknowledgement may take a moment),
  // the kernel counts the end as one byte more than the data the peer has not taken.
  int queued = -1, held = -1;
  Connection::Unwritten now;
  for (int i = 0; i < 500; ++i) {
    queued = Ioctl(peerFd, FIONREAD);
    held = Ioctl(c->socket().native_handle(), SIOCOUTQ);
    now = c->unwritten();
    if (queued > 0 && held == int(total) - queued + 1 && Ioctl(peerFd, FIONREAD) == queued &&
        Ioctl(c->socket().native_handle(), SIOCOUTQ) == held)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GT(queued, 0);
  ASSERT_LT(size_t(queued), total) << "the peer took everything: nothing is left to count";
  ASSERT_EQ(size_t(held), total - size_t(queued) + 1) << "the socket holds no end behind the data";
  EXPECT_EQ(now.frames, 0u);
  EXPECT_EQ(now.bytes, 0u);
  EXPECT_EQ(now.unsent, total - size_t(queued));

  // Cut at its bound: the same count.
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ended; }));
  }
  EXPECT_EQ(cut.frames, 0u);
  EXPECT_EQ(cut.bytes, 0u);
  ASSERT_GT(queuedAtCut, 0);
  EXPECT_EQ(cut.unsent, total - size_t(queuedAtCut));

  // What the count named still reaches the peer once it reads, then the end of the stream.
  std::string got;
  const auto readBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    pollfd p{peerFd, POLLIN, 0};
    if (std::chrono::steady_clock::now() > readBy || poll(&p, 1, 100) < 0) break;
    if (p.revents == 0) continue;
    char buf[65536];
    error_code ec;
    const size_t k = peer.read_some(asio::buffer(buf), ec);
    if (ec) {
      EXPECT_EQ(ec, asio::error::eof);
      break;
    }
    got.append(buf, k);
  }
  EXPECT_EQ(got.size(), total);
  EXPECT_TRUE(got == sent);

  error_code ignored;
  peer.close(ignored);
  work.reset();
  io.stop();
  runner.join();
}

}  // namespace drain_count_test
