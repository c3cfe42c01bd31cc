// Fuzz entry for the stream-to-Python decoder: every input is read as one value and as an
// execute reply envelope (whose data and env streams are then read too). A value, "stream decode
// error", or Python's TypeError for a key it cannot hash (a matrix header that is a table) is
// fine; anything else aborts.
//
// CI replays tests/data/fuzz/pydecode/ through tests/python/test_decoder_corpus.py. To fuzz by
// hand (clang with libFuzzer), from the repository root:
//
// clang-format off
//   CC=clang CXX=clang++ cmake -S . -B /tmp/build-fuzz -G Ninja -DZOL_PYTHON=OFF -DZOL_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
//   cmake --build /tmp/build-fuzz --target zol_runtime
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I. $(/usr/bin/python3.11-config --includes) tests/fuzz/fuzz_pydecode.cpp python/stream_decoder.cpp python/row_dicts.cpp python/text_intern.cpp python/frame_builder.cpp /tmp/build-fuzz/libzol_runtime.a $(/usr/bin/python3.11-config --ldflags --embed) -lboost_locale -lboost_thread -lboost_filesystem -lcrypto -lz -luuid -lpthread -ldl -o /tmp/fuzz_pydecode
//   mkdir -p /tmp/pydecode-corpus
//   ASAN_OPTIONS=detect_leaks=0 /tmp/fuzz_pydecode -max_len=4096 -timeout=2 -rss_limit_mb=512 /tmp/pydecode-corpus tests/data/fuzz/pydecode
// clang-format on
//
// New findings go into tests/data/fuzz/pydecode/ so that CI replays them.
#include <pybind11/embed.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "python/stream_decoder.h"

namespace py = pybind11;

namespace {

void Read(const char* data, size_t size) {
  try {
    py::object v = pyzol::StreamToPyObj(data, size);
  } catch (const std::runtime_error& e) {
    if (std::strcmp(e.what(), "stream decode error") != 0) std::abort();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static py::scoped_interpreter* python = new py::scoped_interpreter();
  (void)python;
  const char* p = reinterpret_cast<const char*>(data);
  Read(p, size);
  try {
    pyzol::ReplyEnvelope env;
    if (pyzol::StreamDecodeProtocolExecuteFuncReturnEx(p, size, env)) {
      if (env.data.offset + env.data.size > size || env.env.offset + env.env.size > size) std::abort();
      Read(p + env.data.offset, env.data.size);
      Read(p + env.env.offset, env.env.size);
    }
  } catch (const py::cast_error&) {
    // an "errorno" beyond 32 bits
  } catch (const std::runtime_error& e) {
    if (std::strcmp(e.what(), "stream decode error") != 0) std::abort();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) std::abort();
  }
  return 0;
}
