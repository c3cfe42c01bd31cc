// Date text against the C library on the same 10^6 instants, in one run:
// DateTimeToString "yyyy-mm-dd hh:nn:ss" against gmtime_r + strftime, and
// Vq_TryStrToDateTime of those texts against strptime + timegm. Each side is
// timed five times; the first (cold) run and the best are reported.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "runtime/text/DateUtils.h"
#include "runtime/text/date_format.h"
#include "runtime/text/date_parse.h"
#include "runtime/text/format_settings.h"

namespace {

constexpr size_t kCount = 1000000;
constexpr int kRuns = 5;

template <class F>
void Time(const char* name, F&& f, double& cold, double& best) {
  best = 1e30;
  for (int r = 0; r < kRuns; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r == 0) cold = s;
    if (s < best) best = s;
  }
  std::printf("%-34s cold %.3f s  best %.3f s\n", name, cold, best);
}

void Ratio(const char* what, double oursCold, double oursBest, double baseCold, double baseBest) {
  std::printf("%-34s baseline/ours: cold %.2f  best %.2f\n", what, baseCold / oursCold, baseBest / oursBest);
}

}  // namespace

int main() {
  std::mt19937_64 rng(20261214);
  std::uniform_int_distribution<int64_t> dist(-2208988800LL, 4102444799LL);  // 1900 .. 2099
  std::vector<time_t> instants(kCount);
  std::vector<double> values(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    instants[i] = static_cast<time_t>(dist(rng));
    values[i] = Vq_UnixToDateTime(instants[i]);
  }
  TFormatSettings fs = GlobalFormatSet;
  fs.DateSeparator = '-';
  fs.TimeSeparator = ':';
  fs.ShortDateFormat = "yyyy-mm-dd";

  // Both sides must write the same texts before they are timed.
  std::vector<std::string> texts(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    DateTimeToString(texts[i], "yyyy-mm-dd hh:nn:ss", values[i], fs);
    struct tm t;
    gmtime_r(&instants[i], &t);
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
    if (texts[i] != buf) {
      std::fprintf(stderr, "format mismatch at %zu: %s / %s\n", i, texts[i].c_str(), buf);
      return 1;
    }
  }

  uint64_t sink = 0;
  double fc = 0, fb = 0, sc = 0, sb = 0, pc = 0, pb = 0, tc = 0, tb = 0;
  std::string out;
  out.reserve(64);
  Time("DateTimeToString", [&] {
    for (size_t i = 0; i < kCount; ++i) {
      out.clear();
      DateTimeToString(out, "yyyy-mm-dd hh:nn:ss", values[i], fs);
      sink += static_cast<unsigned char>(out[18]);
    }
  }, fc, fb);
  Time("gmtime_r + strftime", [&] {
    char buf[64];
    for (size_t i = 0; i < kCount; ++i) {
      struct tm t;
      gmtime_r(&instants[i], &t);
      strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
      sink += static_cast<unsigned char>(buf[18]);
    }
  }, sc, sb);
  double acc = 0;
  Time("Vq_TryStrToDateTime", [&] {
    for (size_t i = 0; i < kCount; ++i) {
      TDateTime v = 0;
      if (Vq_TryStrToDateTime(texts[i].c_str(), &v, &fs)) acc += v;
    }
  }, pc, pb);
  Time("strptime + timegm", [&] {
    for (size_t i = 0; i < kCount; ++i) {
      struct tm t;
      std::memset(&t, 0, sizeof t);
      if (strptime(texts[i].c_str(), "%Y-%m-%d %H:%M:%S", &t)) sink += static_cast<uint64_t>(timegm(&t));
    }
  }, tc, tb);
  Ratio("format", fc, fb, sc, sb);
  Ratio("parse", pc, pb, tc, tb);
  std::printf("(sink %llu %.1f)\n", static_cast<unsigned long long>(sink), acc);
  return 0;
}
