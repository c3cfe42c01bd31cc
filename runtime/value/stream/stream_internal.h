#pragma once
// Helpers shared by the stream writer, reader and compact forms.
#include <cstdint>
#include <cstring>

#include "runtime/value/lobject.h"
#include "runtime/value/stream/stream.h"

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
int& ReadDepth();
int& WriteDepth();

// Releases a value's content at scope end (also on exceptions).
class ObjGuard {
 public:
  ObjGuard(ZOL_State* L, TObject* v) : L_(L), v_(v) {}
  ~ObjGuard() {
    if (v_) ZOL_FreeObjectContent(L_, v_);
  }
  ObjGuard(const ObjGuard&) = delete;
  ObjGuard& operator=(const ObjGuard&) = delete;

 private:
  ZOL_State* L_;
  TObject* v_;
};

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

// Content makers of the reader: the value is complete or untouched.
void MakeString(ZOL_State* L, TObject* obj, const void* p, uint64_t n);
void MakeWString(ZOL_State* L, TObject* obj, const void* p, uint64_t units);
void MakeBinary(ZOL_State* L, TObject* obj, const void* p, uint64_t n);

// The writer's and the reader's handling of host-bound kinds (matrices, fixed arrays,
// graphs, Any records, grid compute).
void WriteMatrix(ZOL_State* L, TObject* v, TStream* s, int digits, int opts);
void ReadMatrix(ZOL_State* L, TObject* obj, TStream* s);
void ReadFixedMatrix(ZOL_State* L, TObject* obj, TStream* s);
void ReadGraph(ZOL_State* L, TObject* obj, TStream* s);
void ReadBigGraph(ZOL_State* L, TObject* obj, TStream* s);
bool AnyStreamable(const TObject* v);
// Computes a grid-compute value into out (an owned nil); throws 101 on failure.
void ComputeGrid(ZOL_State* L, TObject* grid, TObject* out);
// The value a global-cache reference stands for.
TObject* CachedValue(TObject* v);

int64_t MaxStreamSize();
}  // namespace zol_stream
