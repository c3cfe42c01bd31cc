// Fuzz entry for multipart/form-data bodies as the CGI form reader cuts them.
// Input: one byte n, then n bytes of boundary, then the body. Checks: nothing
// crashes or hangs; every part lies inside the body, values never have a
// negative length, and the scan always moves forward.
//
// CI replays tests/data/fuzz/multipart/ through test_multipart_corpus. To fuzz
// by hand with clang's libFuzzer, from the repository root (bash):
//
//   mkdir -p /tmp/fm && for f in runtime/*/*.cpp runtime/value/stream/*.cpp; do
//     clang++ -std=c++17 -g -O1 -ffp-contract=off -fsanitize=fuzzer-no-link,address,undefined -I. -c $f
//       -o /tmp/fm/$(echo $f | tr / _).o; done
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_multipart.cpp
//     /tmp/fm/*.o -lcrypto -lz -lboost_locale -lboost_thread -lboost_filesystem -lboost_iostreams
//     -lboost_program_options -lboost_date_time -lboost_chrono -lspdlog -lfmt -lpthread -ldl -luuid -lzip
//     -lpugixml -o /tmp/fm/fuzz_multipart
//   mkdir -p /tmp/fm/corpus && cp tests/data/fuzz/multipart/* /tmp/fm/corpus/
//   /tmp/fm/fuzz_multipart -rss_limit_mb=512 -timeout=2 /tmp/fm/corpus
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/services/cgi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t n = data[0];
  if (n > size - 1) n = size - 1;
  const std::string delimiter = "--" + std::string(reinterpret_cast<const char*>(data + 1), n);
  // A copy of exactly the body's size, so reading past it is caught.
  const size_t bodySize = size - 1 - n;
  char* body = static_cast<char*>(malloc(bodySize ? bodySize : 1));
  for (size_t i = 0; i < bodySize; ++i) body[i] = static_cast<char>(data[1 + n + i]);
  size_t pos = 0;
  size_t parts = 0;
  zol::MultipartPart part;
  for (;;) {
    size_t before = pos;
    if (!zol::MultipartNext(body, bodySize, delimiter, pos, part)) break;
    if (part.headerStart + part.headerLength > bodySize || part.dataStart + part.dataLength > bodySize) abort();
    if (part.dataStart < part.headerStart) abort();
    if (pos <= before && pos < bodySize) abort();
    zol::MultipartHeaderNames(body + part.headerStart, part.headerLength, "a");
    if (++parts > bodySize + 1) abort();
  }
  free(body);
  return 0;
}
