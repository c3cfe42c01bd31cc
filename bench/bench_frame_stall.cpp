// The client's frame reader on a stream meant to stall it: one large frame
// for a request id nobody waits for (1 MiB plain, or 16 MiB in about 16 KiB of
// zlib), then n header-only frames and the reply, in one write. Measures the
// CPU time of the network thread from the write to the reply, without the
// large frame and with either form, for n = 150,000 and 300,000: with linear
// reading the large frame adds its own cost (reading or inflating it) and
// nothing per later frame, and twice the frames cost twice as much.
// Prints the cold first round and the best of five. Built with -DZOL_BENCH=ON.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include <boost/asio.hpp>

#include "tests/support/stall_stream.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

struct Figures {
  double cpu = 0;   // network thread, seconds
  double wall = 0;  // write to reply, seconds
  bool ok = false;
};

Figures Once(zoltest::StallLarge large, size_t n) {
  Figures out;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread ioThread([&] { io.run(); });
  const clockid_t ioClock = zoltest::StallCpuClock(io);
  VqClientHandler handler;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto conn = zoltest::StallConnect(io, handler, acceptor.local_endpoint().port());
  tcp::socket peer(io);
  if (conn) {
    acceptor.accept(peer);
    ResultFuture reply = conn->send_zip(P_ADMIN, "x\0", 2, nullptr, nullptr, ResultCallback());
    tagPROTOCOLHEADER req = zoltest::StallReadFrame(peer);
    const std::string stream = zoltest::StallStream(req.vid, large, n);
    const double cpu0 = zoltest::StallCpuSeconds(ioClock);
    const auto t0 = std::chrono::steady_clock::now();
    asio::write(peer, asio::buffer(stream));
    out.ok = reply.wait_for(boost::chrono::seconds(600)) == boost::future_status::ready;
    out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out.cpu = zoltest::StallCpuSeconds(ioClock) - cpu0;
  }
  if (conn) conn->close();
  boost::system::error_code ignored;
  peer.close(ignored);
  work.reset();
  io.stop();
  ioThread.join();
  return out;
}

}  // namespace

int main() {
  zoltest::StallLargeFrame(zoltest::StallLarge::kPlain);
  zoltest::StallLargeFrame(zoltest::StallLarge::kZlib);
  std::printf("%-28s %12s %12s %12s %12s\n", "stream", "cold cpu s", "cold wall s", "best cpu s", "best wall s");
  for (size_t n : {size_t(150000), size_t(300000)}) {
    for (auto large : {zoltest::StallLarge::kNone, zoltest::StallLarge::kPlain, zoltest::StallLarge::kZlib}) {
      Figures cold = Once(large, n), best = cold;
      for (int i = 0; i < 4; ++i) {
        Figures f = Once(large, n);
        best.cpu = std::min(best.cpu, f.cpu);
        best.wall = std::min(best.wall, f.wall);
        best.ok = best.ok && f.ok;
      }
      char name[64];
      const char* first = large == zoltest::StallLarge::kPlain  ? "1 MiB + "
                          : large == zoltest::StallLarge::kZlib ? "zlib 16 MiB + "
                                                                : "";
      std::snprintf(name, sizeof name, "%s%zu header-only", first, n);
      std::printf("%-28s %12.4f %12.4f %12.4f %12.4f%s\n", name, cold.cpu, cold.wall, best.cpu, best.wall,
                  best.ok ? "" : "  (no reply)");
    }
  }
  return 0;
}
