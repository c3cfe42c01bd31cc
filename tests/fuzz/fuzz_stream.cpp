// Fuzz entry for the binary stream reader (ZOL_MemToObjS). Every input is decoded into a fresh
// state; what decodes is written again, the written form must decode to the same value (written
// again, of the same size), and the state's memory counter must come back to where it started. In a sanitized build the read must also
// allocate no more than its budget allows for the input's size.
//
// CI replays tests/data/fuzz/stream/ through test_stream_corpus. To fuzz by hand (clang with
// libFuzzer), from the repository root:
//
//   CC=clang CXX=clang++ cmake -S . -B /tmp/build-fuzz -G Ninja -DZOL_PYTHON=OFF -DZOL_TESTS=OFF
//   -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined
//   -fno-sanitize-recover=undefined" cmake --build /tmp/build-fuzz --target zol_runtime clang++ -std=c++17 -g -O1
//   -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_stream.cpp /tmp/build-fuzz/libzol_runtime.a -lboost_locale
//   -lboost_thread -lboost_filesystem -lcrypto -lz -luuid -lpthread -ldl -o /tmp/fuzz_stream mkdir -p
//   /tmp/stream-corpus /tmp/fuzz_stream -max_len=4096 -timeout=60 -rss_limit_mb=2048 -malloc_limit_mb=1024
//   /tmp/stream-corpus tests/data/fuzz/stream
//
// New findings go into tests/data/fuzz/stream/ so that CI replays them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/base/alloc.h"
#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"
#include "runtime/value/stream/stream_budget.h"

// Allocation hooks of the sanitizer runtime, present only in a sanitized build.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));

namespace fuzz_stream {

// Bytes allocated and not yet freed, and their peak, while the hooks are installed.
struct Heap {
  size_t live = 0, peak = 0;
  bool on = false;
};
inline Heap& Tracked() {
  static Heap h;
  return h;
}
inline void OnMalloc(const volatile void*, size_t n) {
  Heap& h = Tracked();
  h.live += n;
  if (h.live > h.peak) h.peak = h.live;
}
inline void OnFree(const volatile void* p) {
  Heap& h = Tracked();
  size_t n = p ? __sanitizer_get_allocated_size(p) : 0;
  h.live = n < h.live ? h.live - n : 0;
}
inline bool TrackHeap() {
  Heap& h = Tracked();
  if (!h.on && __sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size)
    h.on = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return h.on;
}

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

// The same value: tables by their keys (the writer gives integer keys in node order, which the
// table a read builds need not share), every other kind by its written bytes.
inline bool SameBytes(ZOL_State* L, TObject* a, TObject* b) {
  TStream* x = ZOL_ObjToStrmEx(L, a, 0, -1, 0);
  TStream* y = ZOL_ObjToStrmEx(L, b, 0, -1, 0);
  bool same = x && y && x->size == y->size && std::memcmp(x->data, y->data, x->size) == 0;
  ZOL_DelStrm(x);
  ZOL_DelStrm(y);
  return same;
}
inline bool Same(ZOL_State* L, TObject* a, TObject* b) {
  if (a->tag != b->tag) return false;
  if (a->tag != ZOL_THASH) return SameBytes(L, a, b);
  Hash* x = a->value.h;
  Hash* y = b->value.h;
  if (!x || !y) return x == y;
  if (ZOL_HashRawGetN(x) != ZOL_HashRawGetN(y)) return false;
  for (Node* n = ZOL_HashGetFirstNode(x); n; n = ZOL_HashGetNextNode(x, n)) {
    TObject* other = ZOL_HashGet(L, y, &n->key);
    if (!other) return false;
    if (!Same(L, &n->val, other)) return false;
  }
  return true;
}

inline int Run(const uint8_t* data, size_t size) {
  zol_stream::SetLogSink(Quiet);
  ZOL_State state;
  std::memset(static_cast<void*>(&state), 0, sizeof state);
  ZOL_SInit(&state);
  ZOL_State* L = &state;

  // A read may allocate what its budget allows for all the bytes it was given, plus the one step
  // that crosses the limit (a table that doubles holds its old and its new nodes at once): more is
  // a finding, even when the read ends well.
  bool tracked = TrackHeap();
  size_t start = Tracked().live;
  Tracked().peak = start;
  TObject v;
  int ok = ZOL_MemToObjS(L, &v, data, size);
  if (tracked) {
    const uint64_t allowed = 4 * (zol_stream::ReadBudget::kPerByte * size + zol_stream::ReadBudget::kBase);
    if (Tracked().peak - start > allowed) std::abort();
  }
  if (ok == 1) {
    for (int form = 0; form < 3; ++form) {  // plain, quick arrays, packed table
      TStream* s = ZOL_ObjToStrmEx(L, &v, form == 2, form == 2 ? 3 : -1, form == 1);
      if (!s) std::abort();  // whatever was read must be writable
      // What the writer writes the reader reads: the same value, written again of the same size.
      TObject back;
      if (ZOL_MemToObjS(L, &back, s->data, s->size) != 1) std::abort();
      TStream* again = ZOL_ObjToStrmEx(L, &back, form == 2, form == 2 ? 3 : -1, form == 1);
      if (!again || again->size != s->size) std::abort();
      TObject twice;
      if (ZOL_MemToObjS(L, &twice, again->data, again->size) != 1 || !Same(L, &back, &twice)) std::abort();
      ZOL_FreeObjectContent(L, &twice);
      ZOL_DelStrm(again);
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
