// Day-number dates against glibc's timegm/gmtime_r on the same 10^7 instants:
// fields -> value (encode) and value -> fields (decode).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "runtime/text/DateUtils.h"
#include "runtime/text/DateUtils_calc.h"

namespace {

constexpr size_t kCount = 10000000;

// Times a single call of f, with no separate cold and best figures; each caller loops over all
// kCount instants inside it.
template <class F>
double Seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  std::mt19937_64 rng(20241214);
  // 1900-01-01 .. 2099-12-31, whole seconds.
  std::uniform_int_distribution<int64_t> dist(-2208988800LL, 4102444799LL);
  std::vector<time_t> instants(kCount);
  std::vector<struct tm> fields(kCount);
  std::vector<double> values(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    instants[i] = static_cast<time_t>(dist(rng));
    gmtime_r(&instants[i], &fields[i]);
    // struct tm counts years from 1900 and months from 0, so both are shifted: December 2024 is
    // held as 124 and 11 and passed as 2024 and 12.
    values[i] = Vq_EncodeDateTime(fields[i].tm_year + 1900, fields[i].tm_mon + 1, fields[i].tm_mday, fields[i].tm_hour,
                                  fields[i].tm_min, fields[i].tm_sec, 0);
  }

  // Both sides must agree before they are timed.
  for (size_t i = 0; i < kCount; i += 997) {
    // Converts the encoded value back to Unix seconds and requires exact equality, on every 997th
    // instant, 10031 in all.
    if (Vq_DateTimeToUnix(values[i]) != instants[i]) {
      std::fprintf(stderr, "mismatch at %zu\n", i);
      return 1;
    }
  }

  // Both totals are printed at the end, which keeps the timed loops from being optimised away.
  uint64_t sink = 0;
  double accum = 0;
  const double encVq = Seconds([&] {
    for (size_t i = 0; i < kCount; ++i) {
      const struct tm& t = fields[i];
      accum += Vq_EncodeDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 0);
    }
  });
  const double encLibc = Seconds([&] {
    for (size_t i = 0; i < kCount; ++i) {
      // timegm may normalise the structure it is given, so it works on a copy and fields stays as
      // it was. The copy is part of the measured time.
      struct tm t = fields[i];
      sink += static_cast<uint64_t>(timegm(&t));
    }
  });
  const double decVq = Seconds([&] {
    for (size_t i = 0; i < kCount; ++i) {
      uint16_t y, m, d, h, n, s, ms;
      Vq_DecodeDateTime(values[i], &y, &m, &d, &h, &n, &s, &ms);
      sink += y + m + d + h + n + s + ms;
    }
  });
  const double decLibc = Seconds([&] {
    for (size_t i = 0; i < kCount; ++i) {
      struct tm t;
      gmtime_r(&instants[i], &t);
      sink += t.tm_year + t.tm_mon + t.tm_mday + t.tm_hour + t.tm_min + t.tm_sec;
    }
  });

  // Converts a whole loop's seconds to nanoseconds per instant: 0.05 s over 10^7 instants is 5 ns.
  auto ns = [](double s) { return s * 1e9 / kCount; };
  std::printf("%zu instants, 1900..2099\n", kCount);
  // The ratio is the C library's time over ours, so above 1 means ours is faster.
  std::printf("encode: Vq_EncodeDateTime %.2f ns  timegm   %.2f ns  ratio %.2fx\n", ns(encVq), ns(encLibc),
              encLibc / encVq);
  std::printf("decode: Vq_DecodeDateTime %.2f ns  gmtime_r %.2f ns  ratio %.2fx\n", ns(decVq), ns(decLibc),
              decLibc / decVq);
  std::printf("(checksum %llu %.0f)\n", static_cast<unsigned long long>(sink), accum);
  return 0;
}
