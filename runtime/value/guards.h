#pragma once
// Scope guards that keep tables, matrices, cache entries, values, buffers and
// streams balanced on every exit path; teardown of a whole state; the memory
// self-check of a value; two string helpers for messages.
#include <cstdint>
#include <string>

#include "runtime/base/alloc.h"
#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

struct TStream;

// One holding: a table (5), matrix (17) or global-cache entry (26).
struct GuardHashValue {
  void* object = nullptr;
  int32_t tag = 0;
  uint8_t lockFlag = 0;

  GuardHashValue() = default;
  GuardHashValue(void* obj, int32_t t, bool lock) { set(obj, t, lock); }
  void set(void* obj, int32_t t, bool lock) {
    object = obj;
    tag = t;
    lockFlag = lock ? 1 : 0;
  }
  void guard();
  void unguard();
  void lock(ZOL_State* L);
  void release(ZOL_State* L);
};

class GuardHash {
 public:
  GuardHash(ZOL_State* L, void* object, int32_t tag, bool lock) : L_(L), h_(object, tag, lock) { h_.lock(L_); }
  ~GuardHash() { h_.release(L_); }
  GuardHash(const GuardHash&) = delete;
  GuardHash& operator=(const GuardHash&) = delete;

 private:
  ZOL_State* L_;
  GuardHashValue h_;
};

class GuardHashs {
 public:
  GuardHashs(ZOL_State* L, int capacity);
  // A release that throws from here ends the process.
  ~GuardHashs();
  GuardHashs(const GuardHashs&) = delete;
  GuardHashs& operator=(const GuardHashs&) = delete;
  void Add(void* object, int32_t tag, bool lock);
  int Count() const { return count_; }

 private:
  ZOL_State* L_;
  GuardHashValue* items_;
  int count_;
  int capacity_;
};

class GuardTObject {
 public:
  GuardTObject(ZOL_State* L, TObject* value, bool whole) : L_(L), v_(value), whole_(whole) {}
  ~GuardTObject();
  GuardTObject(const GuardTObject&) = delete;
  GuardTObject& operator=(const GuardTObject&) = delete;

 private:
  ZOL_State* L_;
  TObject* v_;
  bool whole_;
};

class GuardFree {
 public:
  explicit GuardFree(void* p) : p_(p) {}
  ~GuardFree() { ZOL_Free(p_); }
  GuardFree(const GuardFree&) = delete;
  GuardFree& operator=(const GuardFree&) = delete;

 private:
  void* p_;
};

class GuardFreePtr {
 public:
  template <typename T>
  explicit GuardFreePtr(T** pp) : pp_(reinterpret_cast<void**>(pp)) {}
  ~GuardFreePtr() {
    if (pp_) ZOL_Free(*pp_);
  }
  GuardFreePtr(const GuardFreePtr&) = delete;
  GuardFreePtr& operator=(const GuardFreePtr&) = delete;

 private:
  void** pp_;
};

class GuardZOLStream {
 public:
  explicit GuardZOLStream(TStream* s) : s_(s) {}
  ~GuardZOLStream();
  GuardZOLStream(const GuardZOLStream&) = delete;
  GuardZOLStream& operator=(const GuardZOLStream&) = delete;

 private:
  TStream* s_;
};

ZOL_API void ZOL_GCCollect(ZOL_State* L, int unused);
ZOL_API void ZOL_GCCheck(ZOL_State* L);
ZOL_API int ZOL_CheckObjectMem(ZOL_State* L, TObject* value, TObject* result);

namespace fmtstring {
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
}

// A copy of text (empty for null); text, a ZOL_Malloc buffer, is freed.
std::string Vq_GetStringAndFree(char* text);
