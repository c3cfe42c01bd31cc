// Fuzz entry for the HTML tokeniser: arbitrary bytes (the first byte picks Latin-1 or UTF-8
// reading and processing instructions) are read to the end. Every read must consume input or
// move the start-tag state on, every event must carry its token kind, and the reader must stop.
//
// CI replays tests/data/fuzz/html_tokens/ through test_docs_fuzz_corpus. To fuzz by hand (clang with
// libFuzzer), from the repository root:
//
//   CC=clang CXX=clang++ cmake -S . -B /tmp/build-fuzz -G Ninja -DZOL_PYTHON=OFF -DZOL_TESTS=OFF
//   -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined
//   -fno-sanitize-recover=undefined" cmake --build /tmp/build-fuzz --target zol_runtime clang++ -std=c++17 -g -O1
//   -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_html_tokens.cpp /tmp/build-fuzz/libzol_runtime.a -lpugixml
//   -lboost_locale -lboost_thread -lboost_filesystem -lcrypto -lz -luuid -lpthread -ldl -o /tmp/fuzz_html_tokens mkdir
//   -p /tmp/html_tokens-corpus /tmp/fuzz_html_tokens -max_len=4096 -timeout=2 -rss_limit_mb=512 /tmp/html_tokens-corpus
//   tests/data/fuzz/html_tokens
//
// New findings go into tests/data/fuzz/html_tokens/ so that CI replays them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/docs/html_reader.h"
#include "runtime/text/zolv2g.h"

namespace fuzz_html_tokens {

using HtmlParser::THtmlReader;

inline void Check(void* expected, THtmlReader* r) {
  int want = static_cast<int>(reinterpret_cast<intptr_t>(expected));
  if (want >= 0 && r->NodeType != want && !(want == 1 && r->NodeType == 7)) std::abort();
}

inline int Run(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::wstring text = (data[0] & 1) ? UTF8ToUnicode(bytes) : std::wstring(bytes.begin(), bytes.end());
  THtmlReader r;
  r.ReadProcessingInstructions = (data[0] & 2) != 0;
  auto ev = [](int type) {
    return HtmlParser::TNotifyEvent{reinterpret_cast<void*>(static_cast<intptr_t>(type)), Check};
  };
  r.OnAttributeEnd = ev(2);
  r.OnAttributeStart = ev(0);
  r.OnCDataSection = ev(4);
  r.OnComment = ev(8);
  r.OnDocType = ev(0);
  r.OnElementEnd = ev(1);
  r.OnElementStart = ev(1);
  r.OnEndElement = ev(255);
  r.OnEntityReference = ev(5);
  r.OnTextNode = ev(3);
  r.SetHtmlStr(text);
  const int64_t n = static_cast<int64_t>(text.size());
  // A read either consumes a character or ends an attribute without value.
  int64_t reads = 0;
  while (r.read()) {
    if (++reads > 3 * n + 3) std::abort();
    if (r.Position < 0 || r.Position > n + 1 || r.State < 0 || r.State > 4) std::abort();
  }
  if (r.Position < n) std::abort();
  return 0;
}

}  // namespace fuzz_html_tokens

#ifndef ZOL_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_html_tokens::Run(data, size); }
#endif
