// The rounding functions against the bare arithmetic of their rules within 10^22 (the scaled real
// rounded, the power taken back off) on the same values: what the guards cost, a value with nothing to
// round kept and no finite value made infinite. Cases interleaved; CPU and wall, best and cold
// (the first run).
// Every result must equal the bare one, or be the value itself where the bare one moved it.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_timing.h"
#include "runtime/text/rounding.h"

namespace {

// The powers as the rules name them: exact reals up to 10^22.
const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

double BareRoundTo(int digits, double x) {
  if (x == 0 || std::isinf(x)) return x;
  const double p = kPow10[digits < 0 ? -digits : digits];
  return digits < 0 ? ZOL_Round(x * p) / p : ZOL_Round(x / p) * p;
}

double BareSimpleRoundTo(int digits, double x) {
  if (x == 0 || std::isinf(x)) return x;
  const double p = kPow10[digits < 0 ? -digits : digits];
  const double r = digits < 0 ? ZOL_SimpleRound(x * p) / p : ZOL_SimpleRound(x / p) * p;
  return r == 0 ? std::copysign(0.0, x) : r;
}

double BareSetRealPrecision(int digits, double x) {
  if (x == 0 || std::isnan(x) || std::isinf(x) || digits < 0 || digits > 15) return x;
  const double p = kPow10[digits];
  return ZOL_Round(x * p) / p;
}

struct Fn {
  const char* name;
  double (*ours)(int, double);
  double (*bare)(int, double);
  int digits;
};

struct Set {
  const char* name;
  std::vector<double> values;
};

uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}

}  // namespace

int main() {
  const size_t n = 1 << 20;
  std::mt19937_64 rng(7);
  Set sets[4] = {{"prices, 4 decimals", {}}, {"halves at 2 decimals", {}}, {"any, 1e-6 to 1e13", {}},
                 {"prices, 2 decimals", {}}};
  for (size_t i = 0; i < n; ++i) {
    sets[0].values.push_back(static_cast<double>(rng() % 100000000) / 1e4);
    sets[1].values.push_back(static_cast<double>((rng() % 10000000) * 10 + 5) / 1e3);
    sets[2].values.push_back(std::ldexp(static_cast<double>(rng() >> 11), -53) *
                             std::pow(10.0, static_cast<int>(rng() % 20) - 6));
    sets[3].values.push_back(static_cast<double>(rng() % 100000000) / 1e2);  // nothing to round
  }
  const Fn fns[] = {{"ZOL_SetRealPrecision(2)", ZOL_SetRealPrecision, BareSetRealPrecision, 2},
                    {"ZOL_RoundTo(-2)", ZOL_RoundTo, BareRoundTo, -2},
                    {"ZOL_SimpleRoundTo(-2)", ZOL_SimpleRoundTo, BareSimpleRoundTo, -2},
                    {"ZOL_RoundTo(3)", ZOL_RoundTo, BareRoundTo, 3}};
  double sink = 0;
  int bad = 0;
  std::printf("%-22s %-24s %9s %9s %9s %9s %9s %6s\n", "values", "function", "ours ns", "bare ns", "cpu best",
              "wall best", "cpu cold", "kept");
  for (const Set& s : sets) {
    for (const Fn& f : fns) {
      // CPU and wall of each run, interleaved; the first run of each is the cold one.
      zolbench::Timing ours, bare, oursWall, bareWall;
      auto run = [&](double (*fn)(int, double), zolbench::Timing& cpu, zolbench::Timing& wall) {
        const auto w = std::chrono::steady_clock::now();
        const double t = zolbench::CpuNow();
        for (double x : s.values) sink += fn(f.digits, x);
        cpu.Add(zolbench::CpuNow() - t);
        wall.Add(zolbench::Since(w));
      };
      for (int rep = 0; rep < 7; ++rep) {
        run(f.ours, ours, oursWall);
        run(f.bare, bare, bareWall);
      }
      long kept = 0;
      for (double x : s.values) {
        const double a = f.ours(f.digits, x), b = f.bare(f.digits, x);
        if (Bits(a) == Bits(b)) continue;
        if (Bits(a) == Bits(x) || !std::isfinite(b)) {
          ++kept;
        } else if (bad++ < 5) {
          std::printf("differs: %s %.17g: %.17g, bare %.17g\n", f.name, x, a, b);
        }
      }
      std::printf("%-22s %-24s %9.1f %9.1f %9.2f %9.2f %9.2f %6ld\n", s.name, f.name, ours.best * 1e9 / n,
                  bare.best * 1e9 / n, ours.best / bare.best, oursWall.best / bareWall.best, ours.cold / bare.cold, kept);
    }
  }
  std::printf("(checksum %g)\n", sink);
  return bad ? 1 : 0;
}
