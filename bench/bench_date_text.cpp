// Date text against the C library on the same 10^6 instants, in one run:
// DateTimeToString "yyyy-mm-dd hh:nn:ss" against gmtime_r + strftime, and
// Vq_TryStrToDateTime of those texts against strptime + timegm, and FormatBuf
// "%d|%.2f|%s" against snprintf with the same format. Each side is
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
#include "runtime/text/DateUtils_calc.h"
#include "runtime/text/date_format.h"
#include "runtime/text/date_parse.h"
#include "runtime/value/format_buf.h"
#include "runtime/text/format_settings.h"
#include "runtime/value/lobject.h"

namespace {

constexpr size_t kCount = 1000000;
constexpr int kRuns = 5;

// Calls f kRuns times. The first run goes to cold and also competes for best, which starts at 1e30
// so that any real timing replaces it. Both figures go out through references, since the callers
// need them again for the ratios.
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

// Divides the baseline's time by ours, so above 1 means ours is faster: 0.05 s against a baseline
// of 0.10 s prints 2.00.
void Ratio(const char* what, double oursCold, double oursBest, double baseCold, double baseBest) {
  std::printf("%-34s baseline/ours: cold %.2f  best %.2f\n", what, baseCold / oursCold, baseBest / oursBest);
}

}  // namespace

int main() {
  // The fixed seed gives the same instants on every run, so figures from separate runs compare
  // like with like.
  std::mt19937_64 rng(20261214);
  std::uniform_int_distribution<int64_t> dist(-2208988800LL, 4102444799LL);  // 1900 .. 2099
  std::vector<time_t> instants(kCount);
  std::vector<double> values(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    instants[i] = static_cast<time_t>(dist(rng));
    values[i] = Vq_UnixToDateTime(instants[i]);
  }
  // A local copy, so the settings below leave the global ones alone. The formatter and the parser
  // both take it, so the texts are read back with the separators they were written with.
  TFormatSettings fs = GlobalFormatSet;
  fs.DateSeparator = '-';
  fs.TimeSeparator = ':';
  fs.ShortDateFormat = "yyyy-mm-dd";

  // Both sides must write the same texts before they are timed.
  std::vector<std::string> texts(kCount);
  // Besides comparing the two formatters on every instant, this loop fills texts, the input both
  // parsers are timed on later.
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

  // The timed loops feed sink or acc, and both are printed at the end, so the compiler cannot drop
  // the work as unused.
  uint64_t sink = 0;
  double fc = 0, fb = 0, sc = 0, sb = 0, pc = 0, pb = 0, tc = 0, tb = 0;
  std::string out;
  out.reserve(64);
  Time(
      "DateTimeToString",
      [&] {
        for (size_t i = 0; i < kCount; ++i) {
          // Clearing keeps the capacity reserved above, so the 19-character text needs no new
          // allocation per pass.
          out.clear();
          DateTimeToString(out, "yyyy-mm-dd hh:nn:ss", values[i], fs);
          // Index 18 is the last character of the text: 10 for the date, a space, 8 for the time.
          sink += static_cast<unsigned char>(out[18]);
        }
      },
      fc, fb);
  Time(
      "gmtime_r + strftime",
      [&] {
        char buf[64];
        for (size_t i = 0; i < kCount; ++i) {
          struct tm t;
          gmtime_r(&instants[i], &t);
          strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
          sink += static_cast<unsigned char>(buf[18]);
        }
      },
      sc, sb);
  double acc = 0;
  Time(
      "Vq_TryStrToDateTime",
      [&] {
        for (size_t i = 0; i < kCount; ++i) {
          TDateTime v = 0;
          if (Vq_TryStrToDateTime(texts[i].c_str(), &v, &fs)) acc += v;
        }
      },
      pc, pb);
  Time(
      "strptime + timegm",
      [&] {
        for (size_t i = 0; i < kCount; ++i) {
          struct tm t;
          // strptime need not set fields its format does not name, so they are zeroed rather than
          // left indeterminate for timegm.
          std::memset(&t, 0, sizeof t);
          // timegm reads the fields as UTC, matching gmtime_r. Instants before 1970 are negative
          // and wrap in the unsigned sum, which is well defined.
          if (strptime(texts[i].c_str(), "%Y-%m-%d %H:%M:%S", &t)) sink += static_cast<uint64_t>(timegm(&t));
        }
      },
      tc, tb);
  // Value formats: both sides must agree first.
  std::vector<int32_t> ints(kCount);
  std::vector<double> reals(kCount);
  std::uniform_int_distribution<int32_t> idist(-2000000000, 2000000000);
  std::uniform_real_distribution<double> rdist(-1e6, 1e6);
  for (size_t i = 0; i < kCount; ++i) {
    ints[i] = idist(rng);
    reals[i] = rdist(rng);
  }
  static char word[] = "abc";
  // The tags and the string slot are set once; the loops below change only the integer and the
  // real.
  TObject args[3];
  args[0].tag = ZOL_TINT;
  args[1].tag = ZOL_TREAL;
  args[2].tag = ZOL_TSTRING;
  args[2].value.s = word;
  // sizeof counts the terminating NUL, so aux is 4 for "abc".
  args[2].aux = sizeof word;
  args[2].own = ZOL_OWN_BORROWED;
  const char* vfmt = "%d|%.2f|%s";
  const int vlen = static_cast<int>(std::strlen(vfmt));
  for (size_t i = 0; i < kCount; i += 101) {
    char a[128], b[128];
    args[0].value.i = ints[i];
    args[1].value.d = reals[i];
    const int n = FormatBufA(a, sizeof a, vfmt, vlen, args, 3, &fs);
    std::snprintf(b, sizeof b, vfmt, ints[i], reals[i], word);
    // The sign is tested first, because a negative n would turn into a huge length in the
    // std::string constructor. Every 101st pair is compared, 9901 in all.
    if (n < 0 || std::string(a, n) != b) {
      std::fprintf(stderr, "value format mismatch at %zu: %s / %s\n", i, a, b);
      return 1;
    }
  }
  double vc = 0, vb = 0, cc = 0, cb = 0;
  Time(
      "FormatBuf",
      [&] {
        char a[128];
        for (size_t i = 0; i < kCount; ++i) {
          args[0].value.i = ints[i];
          args[1].value.d = reals[i];
          sink += static_cast<unsigned>(FormatBufA(a, sizeof a, vfmt, vlen, args, 3, &fs));
        }
      },
      vc, vb);
  Time(
      "snprintf",
      [&] {
        char b[128];
        for (size_t i = 0; i < kCount; ++i)
          sink += static_cast<unsigned>(std::snprintf(b, sizeof b, vfmt, ints[i], reals[i], word));
      },
      cc, cb);
  Ratio("format", fc, fb, sc, sb);
  Ratio("parse", pc, pb, tc, tb);
  Ratio("value format", vc, vb, cc, cb);
  std::printf("(sink %llu %.1f)\n", static_cast<unsigned long long>(sink), acc);
  return 0;
}
