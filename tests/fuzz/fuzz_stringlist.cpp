// Fuzz entry for the string list's text parsers on outside bytes: delimited
// text (the byte-search path for delimiters that no GBK character contains,
// checked against a walk over whole characters), line splitting (joined back,
// it gives the text less one final line break), the charge tally, and Sort
// with Find. Any difference aborts.
//
// CI replays tests/data/fuzz/stringlist/ through test_stringlist_corpus. To fuzz
// by hand with clang's libFuzzer, from the repository root (bash):
//
//   mkdir -p /tmp/fs && for f in runtime/*/*.cpp runtime/*/*/*.cpp; do clang++ -std=c++17 -g -O1
//   -fsanitize=fuzzer-no-link,address,undefined -I. -c $f -o /tmp/fs/$(echo $f | tr / _).o; done clang++ -std=c++17 -g
//   -O1 -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_stringlist.cpp /tmp/fs/*.o -lcrypto -lz -lboost_locale
//   -lboost_thread -lboost_filesystem -lboost_iostreams -lboost_date_time -lboost_chrono -lboost_program_options
//   -lspdlog -lfmt -lzip -lpugixml -lpthread -ldl -luuid -o /tmp/fs/fuzz_stringlist mkdir -p /tmp/fs/corpus && cp
//   tests/data/fuzz/stringlist/* /tmp/fs/corpus/ /tmp/fs/fuzz_stringlist -max_len=4096 -timeout=2 -rss_limit_mb=512
//   -max_total_time=900 /tmp/fs/corpus
//
// Inputs that fail go into tests/data/fuzz/stringlist/ so that CI replays them.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/classes/stringlist.h"
#include "runtime/text/mbchar.h"
#include "runtime/text/string_edit.h"
#include "runtime/base/alloc.h"

namespace fuzz_stringlist {

// Delimited text field by field, every unquoted field walked character by character.
inline std::vector<std::string> WalkDelimited(const char* text, char c, char quote) {
  std::vector<std::string> out;
  const char* p = text;
  const char* end = text + std::strlen(text);
  while (p < end) {
    if (quote && *p == quote) {
      char* f = AnsiExtractQuotedStr(&p, quote);
      out.push_back(f ? f : "");
      ZOL_Free(f);
    } else {
      const char* s = p;
      while (p < end && *p != c) p = StrNextChar(p);
      out.emplace_back(s, static_cast<size_t>(p - s));
    }
    if (p < end && *p == c) {
      if (p + 1 == end) out.emplace_back();
      ++p;
    }
  }
  return out;
}

inline std::vector<std::string> Items(const TStringList& l) {
  std::vector<std::string> v;
  for (int64_t i = 0; i < l.Count(); ++i) v.push_back(l.Strings(i));
  return v;
}

inline int64_t Tally(const TStringList& l) {
  int64_t n = 0;
  for (int64_t i = 0; i < l.Count(); ++i) n += static_cast<int64_t>(std::strlen(l.Strings(i))) + 1;
  return n;
}

inline int Run(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char kDelims[] = {',', ';', '|', '\\', '5', '\t', '\x7F', '\xFF'};
  static const char kQuotes[] = {'\'', '"', 0, '|'};
  const char c = kDelims[data[0] & 7];
  const char quote = kQuotes[(data[0] >> 3) & 3];
  const bool cs = data[0] & 0x20;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  TStringList l(nullptr);
  l.SetQuoteChar(quote);
  l.SetCaseSensitive(cs);
  l.SetDelimitedTextCall(text.c_str(), c);
  if (Items(l) != WalkDelimited(text.c_str(), c, quote)) std::abort();
  if (l.Charge() != Tally(l)) std::abort();
  const std::string joined = l.DelimitedTextCall(c);
  if (!l.Count() && !joined.empty()) std::abort();

  const std::string lb = (data[0] & 0x40) ? "\r\n" : std::string(1, c);
  l.SetLineBreak(lb.c_str());
  l.SetText(text.c_str());
  std::string want = text.substr(0, text.find('\0'));
  if (want.size() >= lb.size() && want.compare(want.size() - lb.size(), lb.size(), lb) == 0)
    want.resize(want.size() - lb.size());
  if (l.Text() != want) std::abort();

  l.Sort();
  for (int64_t i = 0; i + 1 < l.Count(); ++i) {
    const char* a = l.Strings(i);
    const char* b = l.Strings(i + 1);
    if (cs ? std::strcmp(a, b) > 0 : strcasecmp(a, b) < 0) std::abort();
  }
  for (int64_t i = 0; i < l.Count(); ++i) {
    int64_t at = -1;
    if (!l.Find(l.Strings(i), at) || at > i) std::abort();
  }
  l.Clear();
  if (l.Charge() != 0) std::abort();
  return 0;
}

}  // namespace fuzz_stringlist

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_stringlist::Run(data, size); }
