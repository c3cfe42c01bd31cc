#pragma once
// Helpers shared by the stream writer, reader and compact forms.
#include <cstdint>
#include <cstring>

#include "runtime/text/rounding.h"
#include "runtime/value/guards.h"
#include "runtime/value/lobject.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"
#include "runtime/value/stream/stream_budget.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the stream is little-endian and copied as such");

namespace zol_stream {

[[noreturn]] inline void Malformed() { throw int(kErrMalformed); }

// Counts nesting of the running writer or reader on this thread; beyond kMaxDepth
// the value is refused as malformed instead of overflowing the stack.
class DepthGuard {
 public:
  explicit DepthGuard(int& depth) : depth_(depth) {
    if (++depth_ > kMaxDepth) {
      --depth_;
      Malformed();
    }
  }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& depth_;
};
int& WriteDepth();

// ---- reading, every read checked against the bytes left ----
inline void Need(const TStream* s, uint64_t n) {
  if (s->position > s->size || s->size - s->position < n) Malformed();
}
inline const unsigned char* Cur(const TStream* s) { return s->data + s->position; }
inline uint8_t GetU8(TStream* s) {
  Need(s, 1);
  return s->data[s->position++];
}
// A little-endian field at the read position; Get moves past it, Peek does not.
template <typename T>
inline T Peek(const TStream* s) {
  Need(s, sizeof(T));
  T v;
  std::memcpy(&v, Cur(s), sizeof(T));
  return v;
}
template <typename T>
inline T Get(TStream* s) {
  T v = Peek<T>(s);
  s->position += sizeof(T);
  return v;
}
inline int32_t GetI32(TStream* s) { return Get<int32_t>(s); }
inline int64_t GetI64(TStream* s) { return Get<int64_t>(s); }
inline double GetF64(TStream* s) { return Get<double>(s); }
inline int32_t PeekI32(const TStream* s) { return Peek<int32_t>(s); }

// ---- writing ----
// Small fixed-size writes skip the call when the buffer already has room.
inline void Put(TStream* s, const void* p, unsigned long n) {
  if (s->ownsData && s->data && s->position <= s->capacity && n <= s->capacity - s->position) {
    std::memcpy(s->data + s->position, p, n);
    s->position += n;
    if (s->position > s->size) s->size = s->position;
  } else {
    s->Write(p, n);
  }
}
inline void PutU8(TStream* s, uint8_t v) { Put(s, &v, 1); }
inline void PutU32(TStream* s, uint32_t v) { Put(s, &v, 4); }
inline void PutI32(TStream* s, int32_t v) { Put(s, &v, 4); }
inline void PutI64(TStream* s, int64_t v) { Put(s, &v, 8); }
inline void PutF64(TStream* s, double v) { Put(s, &v, 8); }
// A length field: the reader takes it as signed, so anything beyond 2^31 - 1 cannot travel.
inline void PutLen(TStream* s, uint64_t n) {
  if (n > 0x7FFFFFFFu) throw int(kErrSizeLimit);
  PutU32(s, static_cast<uint32_t>(n));
}

inline double RoundReal(int digits, double x) {
  return (digits >= 0 && digits <= 15) ? ZOL_SetRealPrecision(digits, x) : x;
}

// Size hint of a table that will hold n entries: a table is rehashed as soon as its last node
// fills, and its string-key index grows before its last slot is taken, so both get one spare.
inline int32_t WithSpare(int32_t n) { return n > 0 && n < 0x7FFFFFFF ? n + 1 : n; }

// ---- one read: its budget, its depth and its interned keys ----
// Interned keys repeat in every row of a large reply. Within one top-level read (during which no
// interned string can go away) recent ones are found again by their bytes without hashing.
struct InternCache {
  struct Entry {
    ZOL_State* L;
    TInternString* s;
  };
  Entry e[128];
};

// Everything a read carries from its first byte to its last. It lives in the frame of the entry
// that started the read, once, so the recursion itself keeps small frames.
struct ReadContext {
  ReadContext(ZOL_State* L, const TStream* s, bool knownOnly)
      : budget(L, &s->position), top(s), knownKeysOnly(knownOnly) {
    std::memset(&cache, 0, sizeof cache);
  }
  ReadBudget budget;
  const TStream* top;  // the stream the read started on: only its bytes count as consumed
  // Interns nothing the state does not hold yet: pairs, cells and rows under such a key are read
  // and dropped, and interned-text values (keys of nothing) come back as GBK strings.
  bool knownKeysOnly;
  int depth = 0;
  InternCache cache;
};

typedef void (*ReadFn)(ReadContext& c, void* arg);
// Runs fn in the running read of this thread, or in a new one that starts at s's position.
void InRead(ZOL_State* L, const TStream* s, ReadFn fn, void* arg, bool knownKeysOnly = false);

// The reader's parts, each within the read c.
void ReadValue(ReadContext& c, ZOL_State* L, TObject* obj, TStream* s);
void ReadTableBody(ReadContext& c, ZOL_State* L, TStream* s, Hash* h);
void ReadPackedBody(ReadContext& c, ZOL_State* L, TStream* s, Hash* h);
void ReadPackedValue(ReadContext& c, ZOL_State* L, TObject* obj, TStream* s);
void ReadQuickBlock(ReadContext& c, ZOL_State* L, TStream* s, TObject* obj);
void ReadMatrix(ReadContext& c, ZOL_State* L, TObject* obj, TStream* s);
void ReadFixedMatrix(ReadContext& c, ZOL_State* L, TObject* obj, TStream* s);
void ReadGraph(ReadContext& c, ZOL_State* L, TObject* obj, TStream* s);
void ReadBigGraph(ReadContext& c, ZOL_State* L, TObject* obj, TStream* s);
void ReadGraphBody(ReadContext& c, ZOL_State* L, TStream* s, TGraph* g);
void ReadAny(ReadContext& c, ZOL_State* L, TObject* obj, TStream* s);

// An interned key of the read, its lookup steps spent; null when the read interns known keys only
// and the state does not hold this one.
TInternString* Intern(ReadContext& c, ZOL_State* L, const char* p, size_t n);
// Reads one value at s's position and drops it.
void DropValue(ReadContext& c, ZOL_State* L, TStream* s);
// The slot of a key in normal form in a table the read made, its chain steps spent.
inline TObject* SetKey(ReadContext& c, ZOL_State* L, Hash* h, const TObject* key) {
  uint64_t steps = 0;
  TObject* slot = zol::HashSetCounted(L, h, key, &steps);
  c.budget.SpendSteps(steps);
  return slot;
}

// Content makers of the reader: the value is complete or untouched.
void MakeString(ZOL_State* L, TObject* obj, const void* p, uint64_t n);
void MakeWString(ZOL_State* L, TObject* obj, const void* p, uint64_t units);
void MakeBinary(ZOL_State* L, TObject* obj, const void* p, uint64_t n);
// Reads a narrow text of n bytes and its terminator into obj: interned when tag is
// ZOL_TSTRINGINDEX and the read may intern it, else an owned string.
void ReadNarrowText(ReadContext& c, ZOL_State* L, TObject* obj, TStream* s, int tag, int32_t n);

// The writer's and the reader's handling of host-bound kinds (matrices, fixed arrays,
// graphs, Any records, grid compute).
void WriteMatrix(ZOL_State* L, TObject* v, TStream* s, int digits, int opts);
bool AnyStreamable(const TObject* v);
// Computes a grid-compute value into out (an owned nil); throws 101 on failure.
void ComputeGrid(ZOL_State* L, TObject* grid, TObject* out);
// The value a global-cache reference stands for.
TObject* CachedValue(TObject* v);

int64_t MaxStreamSize();
}  // namespace zol_stream
