// Fuzz entry for the binary stream reader (ZOL_MemToObjS). Every input is decoded into a fresh
// state; what decodes is written again and the written form must decode too, and the state's
// memory counter must come back to where it started.
//
// CI replays tests/data/fuzz/stream/ through test_stream_corpus. To fuzz by hand (clang with
// libFuzzer), from the repository root:
//
//   CC=clang CXX=clang++ cmake -S . -B /tmp/build-fuzz -G Ninja -DZOL_PYTHON=OFF -DZOL_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
//   cmake --build /tmp/build-fuzz --target zol_runtime
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_stream.cpp /tmp/build-fuzz/libzol_runtime.a -lboost_locale -lboost_thread -lboost_filesystem -lcrypto -lz -luuid -lpthread -ldl -o /tmp/fuzz_stream
//   mkdir -p /tmp/stream-corpus
//   /tmp/fuzz_stream -max_len=4096 -timeout=10 -rss_limit_mb=2048 /tmp/stream-corpus tests/data/fuzz/stream
//
// New findings go into tests/data/fuzz/stream/ so that CI replays them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/value/lobject.h"
#include "runtime/value/stream/stream.h"

namespace fuzz_stream {

inline void Quiet(const char*) {}

// Interned strings stay with their state until it is collected; the fuzzer drops them here.
inline uint64_t InternedBytes(ZOL_State* L) {
  uint64_t n = 0;
  for (int32_t i = 0; i < L->strt.size; ++i)
    for (TInternString* s = L->strt.buckets[i]; s; s = s->next) n += static_cast<uint64_t>(s->len) + 37;
  return n;
}

inline void DropState(ZOL_State* L) {
  for (int32_t i = 0; i < L->strt.size; ++i) {
    TInternString* s = L->strt.buckets[i];
    while (s) {
      TInternString* next = s->next;
      ZOL_Free(s);
      s = next;
    }
    L->strt.buckets[i] = nullptr;
  }
  ZOL_SFreeAll(L);
}

inline int Run(const uint8_t* data, size_t size) {
  zol_stream::SetLogSink(Quiet);
  ZOL_State state;
  std::memset(static_cast<void*>(&state), 0, sizeof state);
  ZOL_SInit(&state);
  ZOL_State* L = &state;

  TObject v;
  if (ZOL_MemToObjS(L, &v, data, size) == 1) {
    for (int form = 0; form < 3; ++form) {  // plain, quick arrays, packed table
      TStream* s = ZOL_ObjToStrmEx(L, &v, form == 2, form == 2 ? 3 : -1, form == 1);
      if (!s) std::abort();  // whatever was read must be writable
      TObject back;
      if (ZOL_MemToObjS(L, &back, s->data, s->size) != 1) std::abort();
      ZOL_FreeObjectContent(L, &back);
      ZOL_DelStrm(s);
    }
  }
  ZOL_FreeObjectContent(L, &v);
  // Everything but the interned strings and the buckets must have been given back.
  if (L->memory - InternedBytes(L) - 8u * static_cast<uint64_t>(L->strt.size) != 0) std::abort();
  DropState(L);
  zol_stream::SetLogSink(nullptr);
  return 0;
}

}  // namespace fuzz_stream

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_stream::Run(data, size); }
