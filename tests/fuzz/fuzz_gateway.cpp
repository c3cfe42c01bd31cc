// Fuzz entry for the reassembly of what a gateway's pulls bring back. The
// input is a cut plan and a byte stream:
//   byte 0       the body limit: 0x80 | n sets it to n (0 to 127), anything
//                else keeps the transport's own limit;
//   byte 1       k, the number of pull sizes that follow;
//   2k bytes     the pull sizes, 16-bit little-endian (0 is an empty pull),
//                used in turn until the stream is spent;
//   the rest     the stream of frames as the server sent it.
// Each pull goes to the cutter, which hands out every whole frame at once, as
// the pull loop does; a header with a length it refuses ends the run, as it
// ends the pull loop.
// Checks, against a plain reference cutter over the whole stream: the frames
// handed out are exactly the reference's frames, each as soon as its last
// byte has arrived and not before; a refused length is refused as soon as its
// header is whole, at the reference's place, with its value; the bytes kept
// are exactly those not handed out.
//
// CI replays tests/data/fuzz/gateway/ through test_gateway_corpus. To fuzz by
// hand with clang's libFuzzer, from the repository root (bash):
//
//   mkdir -p /tmp/fg && for f in runtime/*/*.cpp runtime/value/stream/*.cpp protocol/*.cpp net/*.cpp client/*.cpp; do
//     clang++ -std=c++17 -g -O1 -ffp-contract=off -fsanitize=fuzzer-no-link,address,undefined -I. -c $f
//       -o /tmp/fg/$(echo $f | tr / _).o; done
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_gateway.cpp
//     /tmp/fg/*.o -lcrypto -lz -lcurl -lboost_locale -lboost_thread -lboost_filesystem -lboost_iostreams
//     -lboost_program_options -lboost_date_time -lboost_chrono -lspdlog -lfmt -lpthread -ldl -luuid -lzip -lpugixml -o
//     /tmp/fg/fuzz_gateway
//   mkdir -p /tmp/fg/corpus && cp tests/data/fuzz/gateway/* /tmp/fg/corpus/
//   /tmp/fg/fuzz_gateway -max_len=65536 -timeout=2 -rss_limit_mb=512 -max_total_time=1200 /tmp/fg/corpus
//
// (the wrapped lines above are one command each.)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/pull_reassembler.h"
#include "runtime/value/stream/stream.h"

namespace fuzz_gateway {

// The transport's limit: the largest body the stream may carry, within 32 bits.
inline int64_t TransportLimit() { return std::min<int64_t>(ZOL_GetMaxStreamSize(), int64_t(INT32_MAX) - 84); }

// The whole stream cut at once: the frames' end offsets, and where and with
// which length a refused header stands (-1 when none).
struct Reference {
  std::vector<size_t> ends;
  int64_t bad_at = -1;
  int32_t bad_length = 0;
};

inline Reference Cut(const std::string& s, int64_t limit) {
  Reference r;
  size_t at = 0;
  while (s.size() - at >= 84) {
    const unsigned char* h = reinterpret_cast<const unsigned char*>(s.data() + at + 16);
    const int32_t length = int32_t(uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24);
    if (length < 0 || length > limit) {
      r.bad_at = int64_t(at);
      r.bad_length = length;
      break;
    }
    if (s.size() - at < 84 + uint64_t(length)) break;
    at += 84 + size_t(length);
    r.ends.push_back(at);
  }
  return r;
}

inline void Run(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const int64_t limit = (data[0] & 0x80) ? int64_t(data[0] & 0x7f) : TransportLimit();
  const size_t k = std::min<size_t>(data[1], (size - 2) / 2);
  std::vector<size_t> pulls;
  for (size_t i = 0; i < k; ++i) pulls.push_back(size_t(data[2 + 2 * i]) | size_t(data[3 + 2 * i]) << 8);
  const std::string stream(reinterpret_cast<const char*>(data + 2 + 2 * k), size - 2 - 2 * k);
  const Reference ref = Cut(stream, limit);

  PullReassembler cutter(limit);
  size_t received = 0, handed = 0, frames = 0, turn = 0;
  bool refused = false;
  // Every pull size zero would never spend the stream: the last pull takes the rest.
  size_t emptyInARow = 0;
  while (!refused) {
    size_t n = stream.size() - received;
    if (!pulls.empty()) {
      n = std::min(n, pulls[turn++ % pulls.size()]);
      emptyInARow = n == 0 ? emptyInARow + 1 : 0;
      if (emptyInARow > pulls.size()) n = stream.size() - received;
    }
    cutter.Append(stream.data() + received, n);
    received += n;
    for (;;) {
      std::string frame;
      const PullReassembler::Next next = cutter.Take(&frame);
      if (next == PullReassembler::Next::kMore) break;
      if (next == PullReassembler::Next::kBadLength) {
        if (ref.bad_at != int64_t(handed) || cutter.bad_length() != ref.bad_length) abort();
        refused = true;
        break;
      }
      if (frames >= ref.ends.size() || handed + frame.size() != ref.ends[frames] ||
          stream.compare(handed, frame.size(), frame) != 0)
        abort();
      handed += frame.size();
      ++frames;
    }
    // Nothing whole is kept back, and nothing refusable goes unnoticed.
    if (frames < ref.ends.size() && ref.ends[frames] <= received) abort();
    if (!refused && ref.bad_at >= 0 && uint64_t(ref.bad_at) + 84 <= received) abort();
    if (cutter.buffered() != received - handed) abort();
    if (received == stream.size()) break;
  }
  if (frames != ref.ends.size()) abort();
  if (refused != (ref.bad_at >= 0)) abort();
}

}  // namespace fuzz_gateway

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzz_gateway::Run(data, size);
  return 0;
}
