// Vq_floattostr against snprintf("%.15g") over the same 10^6 random doubles.
// Both produce a heap copy of the text, so the work compared is the same.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/text/FloatFmt.h"
#include "runtime/base/alloc.h"

namespace {

// The fixed seed gives the same inputs on each run. The shape of the next value follows from the
// current size, so the three shapes take turns: for 10^6 values, case 0 supplies 333,334 and the
// other two 333,333 each.
std::vector<double> MakeInputs(size_t n) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> price(0.01, 10000.0);
  std::uniform_int_distribution<int> exp10(-20, 20);
  std::vector<double> v;
  v.reserve(n);
  while (v.size() < n) {
    switch (v.size() % 3) {
      case 0:  // prices and amounts
        v.push_back(price(rng));
        break;
      case 1:  // any magnitude
        // Reaches from about 1e-22 (0.01 * 10^-20) to 1e24 (10^4 * 10^20).
        v.push_back(price(rng) * std::pow(10.0, exp10(rng)));
        break;
      default: {  // any finite bit pattern
        uint64_t b = rng();
        double d;
        std::memcpy(&d, &b, 8);
        // A NaN or infinity is dropped without growing v, so the next pass lands in this case
        // again and draws new bits.
        if (std::isfinite(d)) v.push_back(d);
        break;
      }
    }
  }
  return v;
}

// Keeps the shortest of the repetitions, since interruptions can only add time. f runs reps times,
// so whatever it accumulates covers all the repetitions.
template <typename F>
double BestSeconds(F&& f, int reps) {
  double best = 1e30;
  for (int r = 0; r < reps; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main() {
  const size_t n = 1000000;
  const std::vector<double> in = MakeInputs(n);
  // Takes one byte of each text and is printed at the end, which stops the compiler from dropping
  // the conversions as unused.
  size_t sink = 0;

  double tZol = BestSeconds(
      [&] {
        for (double d : in) {
          char* p = Vq_floattostr(d);
          sink += static_cast<unsigned char>(p[0]);
          // Goes back through the runtime's own allocator, not std::free; the release is part of
          // the measured time.
          ZOL_Free(p);
        }
      },
      5);
  double tPrintf = BestSeconds(
      [&] {
        char buf[64];
        for (double d : in) {
          std::snprintf(buf, sizeof buf, "%.15g", d);
          char* p = strdup(buf);
          sink += static_cast<unsigned char>(p[0]);
          std::free(p);
        }
      },
      5);
  // The same formatting without the heap copy, as the baseline for FloatToTextA, which also writes
  // into a stack buffer.
  double tPrintfOnly = BestSeconds(
      [&] {
        char buf[64];
        for (double d : in) {
          std::snprintf(buf, sizeof buf, "%.15g", d);
          sink += static_cast<unsigned char>(buf[0]);
        }
      },
      5);
  double tText = BestSeconds(
      [&] {
        char buf[64];
        for (double d : in) {
          FloatToTextA(buf, d, false, ffGeneral, 15, 0, nullptr);
          sink += static_cast<unsigned char>(buf[0]);
        }
      },
      5);

  std::printf("doubles:                          %zu\n", n);
  // Seconds for all n values become nanoseconds per value: 0.1 s over 10^6 doubles prints as
  // 100.0.
  std::printf("Vq_floattostr (heap copy):        %8.1f ns/value\n", tZol * 1e9 / n);
  std::printf("snprintf %%.15g + strdup:          %8.1f ns/value\n", tPrintf * 1e9 / n);
  std::printf("FloatToTextA into a buffer:       %8.1f ns/value\n", tText * 1e9 / n);
  std::printf("snprintf %%.15g into a buffer:     %8.1f ns/value\n", tPrintfOnly * 1e9 / n);
  std::printf("ratio Vq_floattostr / snprintf+strdup: %.2f\n", tZol / tPrintf);
  std::printf("ratio FloatToTextA / snprintf:         %.2f\n", tText / tPrintfOnly);
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
