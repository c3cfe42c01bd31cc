// Text library against baselines doing the same work in the same run:
//   Vq_trystrtoint64 over 10^7 decimal texts against strtoll and std::from_chars.
// Each figure is reported for the cold first run and as the best of five.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/text/number_parse.h"

namespace {

struct Timing {
  double cold = 0, best = 1e30;
};

template <typename F>
Timing Measure(F&& f, int reps = 5) {
  Timing t;
  for (int r = 0; r < reps; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r == 0) t.cold = s;
    if (s < t.best) t.best = s;
  }
  return t;
}

void Ratio(const char* what, const Timing& a, const Timing& b) {
  std::printf("%-44s cold %.2f  best %.2f\n", what, a.cold / b.cold, a.best / b.best);
}

// 10^7 decimal texts of mixed lengths and signs, in one NUL-separated block.
std::vector<const char*> DecimalTexts(std::string& block, size_t n) {
  std::mt19937_64 rng(7);
  std::vector<size_t> at;
  block.reserve(n * 12);
  for (size_t i = 0; i < n; ++i) {
    int digits = 1 + static_cast<int>(rng() % 18);
    uint64_t mod = 1;
    for (int d = 0; d < digits; ++d) mod *= 10;
    int64_t v = static_cast<int64_t>(rng() % mod);
    if (rng() & 1) v = -v;
    at.push_back(block.size());
    block += std::to_string(v);
    block += '\0';
  }
  std::vector<const char*> p;
  p.reserve(n);
  for (size_t o : at) p.push_back(block.data() + o);
  return p;
}

void BenchIntegers() {
  std::string block;
  const size_t n = 10000000;
  std::vector<const char*> texts = DecimalTexts(block, n);
  int64_t sink = 0;
  Timing ours = Measure([&] {
    for (const char* s : texts) {
      int64_t v;
      if (Vq_trystrtoint64(s, &v)) sink += v;
    }
  });
  Timing libc = Measure([&] {
    for (const char* s : texts) {
      char* end;
      long long v = std::strtoll(s, &end, 10);
      if (*end == 0 && end != s) sink += v;
    }
  });
  Timing fc = Measure([&] {
    for (const char* s : texts) {
      int64_t v;
      const char* e = s + std::strlen(s);
      auto r = std::from_chars(s, e, v);
      if (r.ec == std::errc() && r.ptr == e) sink += v;
    }
  });
  std::printf("integers: %zu decimal texts, ns/text: ours %.1f/%.1f strtoll %.1f/%.1f from_chars %.1f/%.1f (cold/best)\n",
              n, ours.cold * 1e9 / n, ours.best * 1e9 / n, libc.cold * 1e9 / n, libc.best * 1e9 / n,
              fc.cold * 1e9 / n, fc.best * 1e9 / n);
  Ratio("Vq_trystrtoint64 / strtoll", ours, libc);
  Ratio("Vq_trystrtoint64 / from_chars", ours, fc);
  std::printf("(checksum %lld)\n", static_cast<long long>(sink));
}

}  // namespace

int main() {
  BenchIntegers();
  return 0;
}
