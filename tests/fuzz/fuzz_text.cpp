// Fuzz entry for the text library's parsers of outside text: the number
// parsers (integers, floats, currency, hex fields) in both widths. The input
// is taken as one NUL-terminated text; results are checked against each other
// (narrow against UTF-16, 32 against 64 bits, a parsed integer written back).
//
// CI replays tests/data/fuzz/text/ through test_text_corpus. To fuzz by hand
// with clang's libFuzzer, from the repository root (bash):
//
//   mkdir -p /tmp/ft && for f in runtime/*/*.cpp; do clang++ -std=c++17 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -I. -c $f -o /tmp/ft/$(echo $f | tr / _).o; done
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_text.cpp /tmp/ft/*.o -lcrypto -lz -lboost_locale -lboost_thread -lboost_filesystem -lboost_iostreams -lboost_date_time -lboost_chrono -lpthread -ldl -luuid -o /tmp/ft/fuzz_text
//   mkdir -p /tmp/ft/corpus && cp tests/data/fuzz/text/* /tmp/ft/corpus/
//   /tmp/ft/fuzz_text -max_len=4096 -timeout=2 -rss_limit_mb=512 -workers=1 -max_total_time=600 /tmp/ft/corpus
//
// Inputs that fail go into tests/data/fuzz/text/ so that CI replays them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/text/int_format.h"
#include "runtime/text/number_parse.h"

namespace fuzz_text {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

inline bool Ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

inline bool SameDouble(double a, double b) {
  uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x == y;
}

inline void Numbers(const std::string& t, const std::u16string& w, bool ascii) {
  int32_t v32 = 0;
  int64_t v64 = 0;
  const bool ok32 = Vq_trystrtoint(t.c_str(), &v32);
  const bool ok64 = Vq_trystrtoint64(t.c_str(), &v64);
  if (ok32) Check(ok64 && static_cast<int32_t>(static_cast<uint64_t>(v64)) == v32);
  if (ok64) {
    char buf[24];
    Vq_Int64ToStr(v64, buf);
    int64_t back = 0;
    Check(Vq_trystrtoint64(buf, &back) && back == v64);
  }
  double f = 0, c = 0;
  const bool okf = Vq_trystrtofloat(t.c_str(), &f);
  if (okf && std::isnan(f)) Check(SameDouble(f, std::nan("")));
  const bool okc = Vq_TextToCurrencyA(t.c_str(), &c, nullptr);
  if (okc) Check(std::isfinite(c) && std::fabs(c) <= 922337203685477.5808);
  uint32_t h = 0;
  Vq_HexToInt(t.c_str(), static_cast<int>(t.size() > 16 ? 16 : t.size()), &h);
  Vq_strtobooldef(t.c_str(), true);
  if (ascii) {
    int64_t w64 = 0;
    Check(Vq_trywstrtoint64(w.c_str(), &w64) == ok64 && (!ok64 || w64 == v64));
    double wf = 0, wc = 0;
    Check(Vq_trywstrtofloat(w.c_str(), &wf) == okf && (!okf || SameDouble(wf, f)));
    Check(Vq_TextToCurrencyW(w.c_str(), &wc, nullptr) == okc && (!okc || SameDouble(wc, c)));
  }
}

inline int Run(const uint8_t* data, size_t size) {
  std::string t(reinterpret_cast<const char*>(data), size);
  t = t.c_str();  // up to the first NUL
  std::u16string w;
  for (unsigned char ch : t) w += static_cast<char16_t>(ch);
  Numbers(t, w, Ascii(t));
  return 0;
}

}  // namespace fuzz_text

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_text::Run(data, size); }
