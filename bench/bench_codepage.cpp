// GBK <-> UTF-8 of 10 MB of mixed Chinese/ASCII text: the runtime's
// conversions against one raw iconv call over the same text (converter opened
// beforehand; like ours, each call makes and returns its own result string),
// and against the library route that opens a converter per call. Prints the
// first run and the best of several, and the ratios our time / the
// baseline's (below 1: ahead).
#include <iconv.h>

#include <boost/locale/encoding.hpp>
#include <boost/locale/encoding_utf.hpp>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "runtime/text/zolv2g.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Ms {
  double cold = 0, best = 1e300;
};

template <class F>
Ms Measure(int runs, F f) {
  Ms m;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (i == 0) m.cold = ms;
    if (ms < m.best) m.best = ms;
  }
  return m;
}

std::string MixedGbk(size_t bytes) {
  std::mt19937 rng(7);
  std::string s;
  s.reserve(bytes + 16);
  while (s.size() < bytes) {
    if (rng() % 3) {  // a run of GB2312 hanzi
      for (int k = 1 + rng() % 8; k > 0; --k) {
        s += static_cast<char>(0xB0 + rng() % 39);  // rows B0..D6 are fully assigned
        s += static_cast<char>(0xA1 + rng() % 94);
      }
    } else {  // an ASCII word
      for (int k = 1 + rng() % 10; k > 0; --k) s += static_cast<char>('a' + rng() % 26);
      s += ' ';
    }
  }
  return s;
}

// One iconv call into a result string of its own, sized for the worst case
// and cut to what was written, as the runtime's functions return theirs.
std::string RawIconv(iconv_t cd, const std::string& in) {
  std::string out(in.size() * 2 + 16, '\0');
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  iconv(cd, &ip, &il, &op, &ol);
  out.resize(out.size() - ol);
  return out;
}

std::string LibraryUtf8ToGbk(const std::string& u) {
  namespace bc = boost::locale::conv;
  std::wstring w = bc::utf_to_utf<wchar_t>(u, bc::skip);
  return bc::between(bc::utf_to_utf<char>(w, bc::skip), "GBK", "UTF-8", bc::skip);
}

std::string LibraryGbkToUtf8(const std::string& g) {
  namespace bc = boost::locale::conv;
  std::wstring w = bc::utf_to_utf<wchar_t>(bc::between(g, "UTF-8", "GBK", bc::skip), bc::skip);
  return bc::utf_to_utf<char>(w, bc::skip);
}

void Report(const char* what, Ms base, Ms ours, Ms lib) {
  std::printf("%-12s raw iconv %8.2f / %8.2f ms | runtime %8.2f / %8.2f ms (ours/base cold %.2f best %.2f) | "
              "library route %9.2f ms (%.1fx)\n",
              what, base.cold, base.best, ours.cold, ours.best, ours.cold / base.cold, ours.best / base.best, lib.best,
              lib.best / base.best);
}

}  // namespace

int main() {
  const std::string gbk = MixedGbk(10u << 20);
  iconv_t g2u = iconv_open("UTF-8", "GBK");
  iconv_t u2g = iconv_open("GBK", "UTF-8");
  const std::string utf8 = RawIconv(g2u, gbk);
  std::printf("input: %zu bytes GBK, %zu bytes UTF-8; first run / best\n", gbk.size(), utf8.size());

  size_t sink = 0;
  const int runs = 7;
  // Ours first in each pair, so that neither side has the other's warm pages.
  Ms ours = Measure(runs, [&] { sink += MultiToUTF8(gbk.data(), static_cast<int>(gbk.size())).size(); });
  Ms base = Measure(runs, [&] { sink += RawIconv(g2u, gbk).size(); });
  Ms lib = Measure(2, [&] { sink += LibraryGbkToUtf8(gbk).size(); });
  if (MultiToUTF8(gbk.data(), static_cast<int>(gbk.size())) != utf8) std::printf("MISMATCH GBK->UTF-8\n");
  Report("GBK->UTF-8", base, ours, lib);

  ours = Measure(runs, [&] { sink += UTF8ToMulti(utf8.data(), static_cast<int>(utf8.size())).size(); });
  base = Measure(runs, [&] { sink += RawIconv(u2g, utf8).size(); });
  lib = Measure(2, [&] { sink += LibraryUtf8ToGbk(utf8).size(); });
  if (UTF8ToMulti(utf8.data(), static_cast<int>(utf8.size())) != gbk) std::printf("MISMATCH UTF-8->GBK\n");
  Report("UTF-8->GBK", base, ours, lib);

  // Short texts, as most reply strings are: 200,000 texts of 8..40 bytes.
  std::vector<std::string> shorts;
  for (size_t pos = 0; shorts.size() < 200000; pos += 40) shorts.push_back(gbk.substr(pos, 8 + pos % 33));
  ours = Measure(3, [&] {
    for (const auto& s : shorts) sink += MultiToUTF8(s.data(), static_cast<int>(s.size())).size();
  });
  base = Measure(3, [&] {
    for (const auto& s : shorts) sink += RawIconv(g2u, s).size();
  });
  lib = Measure(1, [&] {
    for (const auto& s : shorts) sink += LibraryGbkToUtf8(s).size();
  });
  Report("short texts", base, ours, lib);

  iconv_close(g2u);
  iconv_close(u2g);
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
