#pragma once
// A reply stream that once made the frame reader work quadratically: one
// large frame for a request id nobody waits for (1 MiB sent plain, or a 16 MiB
// body in about 16 KiB of zlib), then many header-only frames, then the reply
// a request waits for, all in one write. And the two ends a client needs around it: a
// peer that takes one request and answers with such a stream, and a peer that
// answers every request at once.
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/make_shared.hpp>

#include "client/client_connection.h"
#include "protocol/protocol.h"

namespace zoltest {

enum class StallLarge { kNone, kPlain, kZlib };
constexpr size_t kStallPlainBody = 1u << 20;
constexpr size_t kStallZlibBody = 16u << 20;

inline std::string StallFrame(uint32_t vid, uint32_t prop, const std::string& body) {
  tagPROTOCOLHEADER h{};
  h.magic = ZOL_PROTOCOL_MAGIC;
  h.vid = vid;
  h.prop = prop;
  h.length = int32_t(body.size());
  return std::string(reinterpret_cast<const char*>(&h), sizeof h) + body;
}

// A plain reply of kind with the payload.
inline std::string StallReply(uint32_t vid, uint32_t kind, const std::string& payload) {
  uint64_t dh = zolproto::DataHeaderWord(kind);
  return StallFrame(vid, ZOL_PROP_PLAIN, std::string(reinterpret_cast<const char*>(&dh), 8) + payload);
}

// A data header of an exec reply and zeros up to size bytes.
inline std::string StallZeros(size_t size) {
  std::string plain(size, '\0');
  uint64_t dh = zolproto::DataHeaderWord(P_RUNFUNC);
  memcpy(&plain[0], &dh, 8);
  return plain;
}

inline const std::string& StallLargeFrame(StallLarge kind) {
  static const std::string plain = StallFrame(0x7FFF0000u, ZOL_PROP_PLAIN, StallZeros(kStallPlainBody));
  static const std::string zlib = [] {
    const std::string body = StallZeros(kStallZlibBody);
    uLongf n = compressBound(uLong(body.size()));
    std::string z(n, '\0');
    compress2(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(body.data()), uLong(body.size()),
              Z_BEST_COMPRESSION);
    z.resize(n);
    return StallFrame(0x7FFF0001u, ZOL_PROP_ZLIB, z);
  }();
  static const std::string none;
  return kind == StallLarge::kPlain ? plain : kind == StallLarge::kZlib ? zlib : none;
}

// The stream: the large frame, headerOnly header-only frames, the admin reply "ok" for vid.
inline std::string StallStream(uint32_t vid, StallLarge large, size_t headerOnly) {
  std::string out;
  const std::string beat = StallFrame(0, ZOL_PROP_PLAIN, std::string());
  out.reserve(StallLargeFrame(large).size() + headerOnly * beat.size() + 200);
  out += StallLargeFrame(large);
  for (size_t i = 0; i < headerOnly; ++i) out += beat;
  out += StallReply(vid, P_ADMIN, std::string("ok\0", 3));
  return out;
}

// The CPU clock of the one thread that runs io.
inline clockid_t StallCpuClock(boost::asio::io_context& io) {
  std::promise<clockid_t> clock;
  boost::asio::post(io, [&] {
    clockid_t id;
    pthread_getcpuclockid(pthread_self(), &id);
    clock.set_value(id);
  });
  return clock.get_future().get();
}

inline double StallCpuSeconds(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A client connection to 127.0.0.1:port, connected (null when that fails within 5 s).
inline boost::shared_ptr<VqClientConnection> StallConnect(boost::asio::io_context& io, VqClientHandler& handler,
                                                          unsigned short port) {
  VqClientConfig cfg;
  cfg.host = "127.0.0.1";
  cfg.port = port;
  cfg.user = "u";
  auto conn = boost::make_shared<VqClientConnection>(io, handler, cfg);
  ResultFuture f = conn->connect_use_future(conn, boost::make_shared<ResultPromise>());
  if (f.wait_for(boost::chrono::seconds(5)) != boost::future_status::ready || f.get().error != 0) return nullptr;
  return conn;
}

// Reads one whole frame from a blocking socket; its header (zero on failure).
inline tagPROTOCOLHEADER StallReadFrame(boost::asio::ip::tcp::socket& s) {
  tagPROTOCOLHEADER h{};
  boost::system::error_code ec;
  boost::asio::read(s, boost::asio::buffer(&h, sizeof h), ec);
  if (ec || h.length < 0) return tagPROTOCOLHEADER{};
  std::string body(size_t(h.length), '\0');
  if (h.length) boost::asio::read(s, boost::asio::buffer(&body[0], body.size()), ec);
  return ec ? tagPROTOCOLHEADER{} : h;
}

// Answers every request frame of one connection with an admin reply "ok", on
// a thread of its own, until the connection ends.
class AnsweringPeer {
 public:
  AnsweringPeer() : acceptor_(io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      acceptor_.accept(peer_, ec);
      while (!ec) {
        tagPROTOCOLHEADER h = StallReadFrame(peer_);
        if (h.magic != ZOL_PROTOCOL_MAGIC) break;
        if (h.length == 0) continue;  // heartbeat or remove
        std::string reply = StallReply(h.vid, P_ADMIN, std::string("ok\0", 3));
        boost::asio::write(peer_, boost::asio::buffer(reply), ec);
      }
    });
  }
  ~AnsweringPeer() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    ::shutdown(peer_.native_handle(), SHUT_RDWR);
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::socket peer_{io_};
  std::thread thread_;
};

}  // namespace zoltest
