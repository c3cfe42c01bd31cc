// Inflating a zlib body into the caller's block: the right bytes or a refusal, and blocks sized
// from what the stream makes (a small body never asks for a large block, a stream that passes
// the limit never for more than the limit).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "protocol/convert.h"
#include "runtime/value/stream/stream.h"

namespace {

// Every size the inflation asks for, in a malloc'd block.
struct GrowLog {
  unsigned char* p = nullptr;
  std::vector<size_t> asked;
  ~GrowLog() { std::free(p); }
};

unsigned char* GrowLogged(void* ctx, size_t n) {
  GrowLog* g = static_cast<GrowLog*>(ctx);
  g->asked.push_back(n);
  unsigned char* q = static_cast<unsigned char*>(std::realloc(g->p, n));
  if (!q) throw std::bad_alloc();
  g->p = q;
  return q;
}

std::string Zlib(const std::string& plain) {
  uLongf n = compressBound(uLong(plain.size()));
  std::string z(n, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(plain.data()),
                      uLong(plain.size()), 9),
            Z_OK);
  z.resize(n);
  return z;
}

std::string Noise(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

constexpr size_t kAt = 84;  // a frame header kept in front
constexpr int64_t kLimit = 3 << 20;

struct InflateIntoCase {
  const char* name;
  std::string plain;   // what the stream inflates to
  std::string body;    // the stream as given (empty: zlib of plain)
  bool refused;        // -1 expected
  size_t firstAtMost;  // the first block asked for, past kAt
};

TEST(InflateInto, BlocksFollowWhatTheStreamMakes) {
  const int64_t saved = ZOL_GetMaxStreamSize();
  ZOL_SetMaxStreamSize(kLimit);
  const std::string text = "kind=772 rows=3\n" + std::string(300, 'r');
  const std::string ok = Zlib(text);
  const std::vector<InflateIntoCase> cases = {
      {"one byte", "x", "", false, 4096},
      {"small reply", text, "", false, 4096},
      {"incompressible 64 KiB", Noise(64 << 10), "", false, (64 << 10) * 4 + 1024},
      // Some 3 KiB that make megabytes: blocks double up to them, far below the limit's worth.
      {"bomb within the limit", std::string(kLimit, '\0'), "", false, 4096 * 4},
      {"bomb one past the limit", std::string(kLimit + 1, '\0'), "", true, 4096 * 4},
      {"truncated", text, ok.substr(0, ok.size() - 5), true, 4096},
      {"not zlib", text, std::string(40, 'z'), true, 4096},
  };
  for (const InflateIntoCase& k : cases) {
    const std::string body = k.body.empty() ? Zlib(k.plain) : k.body;
    GrowLog g;
    const int64_t n = zolproto::InflateInto(body.data(), body.size(), kAt, GrowLogged, &g);
    ASSERT_FALSE(g.asked.empty()) << k.name;
    EXPECT_LE(g.asked.front(), kAt + k.firstAtMost) << k.name;
    size_t peak = 0;
    for (size_t a : g.asked) peak = std::max(peak, a);
    if (k.refused) {
      EXPECT_EQ(n, -1) << k.name;
      // Never more than one byte past the limit, which shows the stream passes it.
      EXPECT_LE(peak, kAt + size_t(kLimit) + 1) << k.name;
      continue;
    }
    ASSERT_EQ(n, int64_t(k.plain.size())) << k.name;
    EXPECT_EQ(std::memcmp(g.p + kAt, k.plain.data(), k.plain.size()), 0) << k.name;
    // Doubling from a block that is too small never asks for more than twice the plain bytes.
    EXPECT_LE(peak, kAt + std::max<size_t>(2 * k.plain.size(), k.firstAtMost)) << k.name;
  }
  ZOL_SetMaxStreamSize(saved);
}

}  // namespace
