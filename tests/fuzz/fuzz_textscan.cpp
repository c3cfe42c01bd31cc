// Differential fuzz entry for the text scanners a peer's or a page's bytes
// reach: the one-pass HZ decoder against the rescanning loop that defines it,
// the called-function name scanner against std::regex with the defining
// patterns (short inputs only: the regex engine recurses per character), the
// transcoders against Boost.Locale's utf_to_utf with skip, and the UTF-8 tests.
// Any difference aborts.
//
// CI replays tests/data/fuzz/textscan/ through test_textscan_corpus. To fuzz by
// hand with clang's libFuzzer, from the repository root (bash):
//
//   mkdir -p /tmp/ft && for f in runtime/*/*.cpp runtime/*/*/*.cpp protocol/*.cpp; do clang++ -std=c++17 -g -O1
//   -fsanitize=fuzzer-no-link,address,undefined -I. -c $f -o /tmp/ft/$(echo $f | tr / _).o; done clang++ -std=c++17 -g
//   -O1 -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_textscan.cpp /tmp/ft/*.o -lcrypto -lz -lboost_locale
//   -lboost_thread -lboost_filesystem -lboost_iostreams -lboost_date_time -lboost_chrono -lpthread -ldl -luuid -o
//   /tmp/ft/fuzz_textscan mkdir -p /tmp/ft/corpus && cp tests/data/fuzz/textscan/* /tmp/ft/corpus/
//   /tmp/ft/fuzz_textscan -max_len=4096 -timeout=2 -rss_limit_mb=512 -max_total_time=900 /tmp/ft/corpus
//
// Inputs that fail go into tests/data/fuzz/textscan/ so that CI replays them.
#include <boost/locale/encoding_utf.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "protocol/funcname.h"
#include "runtime/text/textcheck.h"
#include "runtime/text/utf_transcode.h"

namespace fuzz_textscan {

inline std::string RescanHZ(std::string b) {
  for (;;) {
    const size_t p = b.find("~{"), q = b.find("~}");
    if (p == std::string::npos || q == std::string::npos || q < p) return b;
    std::string inner;
    for (size_t k = p + 2; k < q; ++k)
      if (!(static_cast<unsigned char>(b[k]) & 0x80)) inner += static_cast<char>(b[k] | 0x80);
    b = b.substr(0, p) + inner + b.substr(q + 2);
  }
}

inline std::string RegexName(const std::string& body) {
  static const std::regex qualified(R"(\b(return)[\ \t]+(user\([^\)]*\)\.)([^\(]*)\()",
                                    std::regex::ECMAScript | std::regex::icase);
  static const std::regex plain(R"(\b(return)[\ \t]+([^\(]*)\()", std::regex::ECMAScript | std::regex::icase);
  std::smatch m;
  if (std::regex_search(body, m, qualified)) return m[2].str() + m[3].str();
  if (std::regex_search(body, m, plain)) return m[2].str();
  return "Unknown";
}

inline int Run(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (size <= 4096 && UnHZCode(text) != RescanHZ(text)) std::abort();

  // The defining patterns run on the text up to its first zero byte.
  const std::string body = text.substr(0, text.find('\0'));
  if (body.size() <= 512 && CalledFunctionName(body.data(), body.size()) != RegexName(body)) std::abort();

  const int n = static_cast<int>(size);
  std::vector<char16_t> u16(size + 1);
  const std::u16string want16 =
      boost::locale::conv::utf_to_utf<char16_t>(text.data(), text.data() + size, boost::locale::conv::skip);
  if (Vq_utf8tounicode(u16.data(), n + 1, text.data(), n) != static_cast<int>(want16.size()) + 1 ||
      std::u16string(u16.data(), want16.size()) != want16)
    std::abort();
  const std::u16string units(reinterpret_cast<const char16_t*>(data), size / 2);
  std::vector<char> u8(units.size() * 3 + 1);
  const std::string want8 =
      boost::locale::conv::utf_to_utf<char>(units.data(), units.data() + units.size(), boost::locale::conv::skip);
  if (Vq_unicodetoutf8(u8.data(), static_cast<int>(u8.size()), units.data(), static_cast<int>(units.size())) !=
          static_cast<int>(want8.size()) + 1 ||
      std::string(u8.data(), want8.size()) != want8)
    std::abort();

  size_t good = 0, total = 0;
  ErrorCountUTF8(text.data(), size, &good, &total);
  if (good > total) std::abort();
  const int type = ZOL_StrCheckType(body.c_str());
  if (type < 0 || type > 2) std::abort();
  return 0;
}

}  // namespace fuzz_textscan

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_textscan::Run(data, size); }
