// Round trips of 100-byte frames over loopback through the protocol connection,
// against a raw blocking socket doing the same ping-pong with the same server:
// one frame in flight, then 64 in flight (the baseline pipelined alike).
// The server is a thread of this program answering every frame with a 100-byte
// frame of the same request id. Prints the cold first round and the best round.
// Built with -DZOL_BENCH=ON.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/make_shared.hpp>

#include "net/vq_connection.h"
#include "protocol/protocol.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Counts the 8-byte data header too: 8 + 92 filler bytes. With the 84-byte frame header, 184 bytes
// travel each way.
constexpr size_t kBody = 100;
constexpr size_t kFrame = 84 + kBody;

std::string MakeFrame(uint32_t vid) {
  tagPROTOCOLHEADER h;
  zolproto::InitHeader(h, vid, 0, kBody);
  std::string f(reinterpret_cast<char*>(&h), 84);
  uint64_t dh = zolproto::DataHeaderWord(P_RUNFUNC);
  f.append(reinterpret_cast<char*>(&dh), 8);
  f.append(kBody - 8, 'r');
  return f;
}

// A stream read may return fewer bytes than asked for, so this loops until n have arrived. End of
// stream and errors both give false, possibly with part of the buffer filled.
bool ReadAll(int fd, char* p, size_t n) {
  while (n) {
    ssize_t k = read(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t k = write(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// Answers every frame on every accepted connection with a frame of the same id.
class EchoServer {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads it back. The
  // socket is listening before the constructor returns, so a client may connect at once.
  EchoServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        // A failed accept is how this thread ends; the destructor provokes it by shutting the
        // listening socket down.
        if (c < 0) return;
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(m_);
        workers_.emplace_back([c] {
          char buf[1 << 16];
          // Built once per connection; afterwards only the request id changes, which keeps the
          // server's share of each round trip small.
          std::string reply = MakeFrame(0);
          for (;;) {
            if (!ReadAll(c, buf, 84)) break;
            int32_t len;
            memcpy(&len, buf + 16, 4);
            // The length is checked before it is used: negative values and anything above 65,536 -
            // 84 = 65,452 end the connection. The body is read though nobody looks at it, because
            // the next header starts right after it.
            if (len < 0 || size_t(len) > sizeof buf - 84 || !ReadAll(c, buf + 84, size_t(len))) break;
            memcpy(&reply[8], buf + 8, 4);
            if (!WriteAll(c, reply.data(), reply.size())) break;
          }
          close(c);
        });
      }
    });
  }
  // The accepter is joined first, so workers_ can no longer grow while it is walked. A worker
  // leaves its loop only when its connection fails or closes, so clients must close theirs before
  // this runs or the join waits forever.
  ~EchoServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    accepter_.join();
    for (auto& w : workers_) w.join();
  }
  unsigned short port() const { return port_; }

 private:
  int fd_;
  unsigned short port_;
  std::thread accepter_;
  std::mutex m_;
  std::vector<std::thread> workers_;
};

// Counts replies; a reply may send the next request (the window).
class Client : public VqConnection {
 public:
  using VqConnection::VqConnection;
  // Sends the next request before counting the reply, so by the time WaitFor sees the last reply
  // no further send is due. sent_ < target_ stops the refilling at the wanted total.
  int response(Request&) override {
    if (refill_ && sent_ < target_) {
      ++sent_;
      sendpacket(frame_.data(), int32_t(frame_.size()));
    }
    std::lock_guard<std::mutex> lock(m_);
    ++replies_;
    cv_.notify_all();
    return 0;
  }
  // replies_ is a running total that is never reset, so n must be an absolute count: the total
  // before sending plus the replies expected. Replies that came in before the call are counted as
  // well.
  void WaitFor(uint64_t n) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return replies_ >= n; });
  }
  std::string frame_ = MakeFrame(1);
  bool refill_ = false;
  // Not covered by m_: main sets these while nothing is in flight, and response() uses them once
  // the replies come.
  uint64_t sent_ = 0, target_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t replies_ = 0;
};

int RawConnect(unsigned short port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

double Micros(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// The first round counts as cold and also competes for best.
struct Figures {
  double cold = 0, best = 1e300;
  void add(double us, bool first) {
    if (first) cold = us;
    if (us < best) best = us;
  }
};

// n turns a round's total into time per frame. The ratios divide the totals directly, as both
// sides send the same number of frames; below 1 the connection beats the raw socket.
void Report(const char* name, const Figures& subject, const Figures& base, int n) {
  std::printf(
      "%-26s cold %8.2f us/frame  best %8.2f us/frame   raw socket: cold %8.2f  best %8.2f   ratio cold %.3f  best "
      "%.3f\n",
      name, subject.cold / n, subject.best / n, base.cold / n, base.best / n, subject.cold / base.cold,
      subject.best / base.best);
}

}  // namespace

int main() {
  EchoServer server;
  asio::io_context io;
  // Keeps io.run() from returning while no operation is pending, as before the connection starts.
  auto work = asio::make_work_guard(io);
  std::thread net([&] { io.run(); });
  VqHandler handler;
  auto conn = boost::make_shared<Client>(io, handler, 0);
  conn->socket().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  conn->socket().set_option(tcp::no_delay(true));
  conn->start();
  int raw = RawConnect(server.port());
  std::string frame = MakeFrame(1);
  char reply[kFrame * 64];

  const int kRounds = 9, kPingPong = 2000, kPipelined = 20000, kWindow = 64;
  Figures one, oneRaw, many, manyRaw;
  // All four measurements take turns within a round, so a slow spell of the machine tends to hit
  // the connection and its baseline alike.
  for (int round = 0; round < kRounds; ++round) {
    oneRaw.add(Micros([&] {
                 for (int i = 0; i < kPingPong; ++i) {
                   WriteAll(raw, frame.data(), frame.size());
                   ReadAll(raw, reply, kFrame);
                 }
               }),
               round == 0);
    one.add(Micros([&] {
              for (int i = 0; i < kPingPong; ++i) {
                // Taken before the send, since the reply may already be counted when sendpacket
                // returns. Reading replies_ without the lock works here because nothing is in
                // flight.
                uint64_t want = conn->replies_ + 1;
                conn->sendpacket(frame.data(), int32_t(frame.size()));
                conn->WaitFor(want);
              }
            }),
            round == 0);
    manyRaw.add(Micros([&] {
                  int sent = 0, got = 0;
                  // Fills the window, then each reply read releases one more send until 20,000 are
                  // out; the last 64 replies are read without sending.
                  for (; sent < kWindow; ++sent) WriteAll(raw, frame.data(), frame.size());
                  while (got < kPipelined) {
                    ReadAll(raw, reply, kFrame);
                    ++got;
                    if (sent < kPipelined) {
                      WriteAll(raw, frame.data(), frame.size());
                      ++sent;
                    }
                  }
                }),
                round == 0);
    many.add(Micros([&] {
               const uint64_t start = conn->replies_;
               // The opening window is booked as sent in advance, leaving 20,000 - 64 = 19,936
               // sends to response(). These three fields must be set before the loop below,
               // because the first reply can arrive while it is still sending.
               conn->sent_ = kWindow;
               conn->target_ = kPipelined;
               conn->refill_ = true;
               for (int i = 0; i < kWindow; ++i) conn->sendpacket(frame.data(), int32_t(frame.size()));
               conn->WaitFor(start + kPipelined);
               conn->refill_ = false;
             }),
             round == 0);
  }
  Report("round trip, 1 in flight", one, oneRaw, kPingPong);
  Report("throughput, 64 in flight", many, manyRaw, kPipelined);
  // Both connections close before server is destroyed at the end of main, which lets its workers
  // finish. Resetting the guard afterwards lets io.run() return once nothing is pending, so the
  // join can complete.
  conn->close();
  close(raw);
  work.reset();
  net.join();
  return 0;
}
