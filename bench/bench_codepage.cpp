// GBK <-> UTF-8 of 10 MB of mixed Chinese/ASCII text: the runtime's
// conversions against one raw iconv call over the same buffer (converter
// opened and output allocated beforehand), and against the library route that
// opens a converter per call. Prints the best of several runs and the ratios.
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

template <class F>
double BestMs(int runs, F f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (ms < best) best = ms;
  }
  return best;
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

size_t RawIconv(iconv_t cd, const std::string& in, std::vector<char>& out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  iconv(cd, &ip, &il, &op, &ol);
  return out.size() - ol;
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

void Report(const char* what, double base, double ours, double lib) {
  std::printf("%-12s raw iconv %8.2f ms | runtime %8.2f ms (%.2fx) | library route %9.2f ms (%.1fx)\n", what, base,
              ours, ours / base, lib, lib / base);
}

}  // namespace

int main() {
  const std::string gbk = MixedGbk(10u << 20);
  std::vector<char> buf(gbk.size() * 2 + 64);
  iconv_t g2u = iconv_open("UTF-8", "GBK");
  iconv_t u2g = iconv_open("GBK", "UTF-8");
  const std::string utf8(buf.data(), RawIconv(g2u, gbk, buf));
  std::printf("input: %zu bytes GBK, %zu bytes UTF-8\n", gbk.size(), utf8.size());

  size_t sink = 0;
  const int runs = 7;
  double base = BestMs(runs, [&] { sink += RawIconv(g2u, gbk, buf); });
  double ours = BestMs(runs, [&] { sink += MultiToUTF8(gbk.data(), static_cast<int>(gbk.size())).size(); });
  double lib = BestMs(2, [&] { sink += LibraryGbkToUtf8(gbk).size(); });
  if (MultiToUTF8(gbk.data(), static_cast<int>(gbk.size())) != utf8) std::printf("MISMATCH GBK->UTF-8\n");
  Report("GBK->UTF-8", base, ours, lib);

  base = BestMs(runs, [&] { sink += RawIconv(u2g, utf8, buf); });
  ours = BestMs(runs, [&] { sink += UTF8ToMulti(utf8.data(), static_cast<int>(utf8.size())).size(); });
  lib = BestMs(2, [&] { sink += LibraryUtf8ToGbk(utf8).size(); });
  if (UTF8ToMulti(utf8.data(), static_cast<int>(utf8.size())) != gbk) std::printf("MISMATCH UTF-8->GBK\n");
  Report("UTF-8->GBK", base, ours, lib);

  // Short texts, as most reply strings are: 200,000 texts of 8..40 bytes.
  std::vector<std::string> shorts;
  for (size_t pos = 0; shorts.size() < 200000; pos += 40) shorts.push_back(gbk.substr(pos, 8 + pos % 33));
  base = BestMs(3, [&] {
    for (const auto& s : shorts) sink += RawIconv(g2u, s, buf);
  });
  ours = BestMs(3, [&] {
    for (const auto& s : shorts) sink += MultiToUTF8(s.data(), static_cast<int>(s.size())).size();
  });
  lib = BestMs(1, [&] {
    for (const auto& s : shorts) sink += LibraryGbkToUtf8(s).size();
  });
  Report("short texts", base, ours, lib);

  iconv_close(g2u);
  iconv_close(u2g);
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
