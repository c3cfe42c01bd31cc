// Stream entry points, the live-stream registry and the stream size limit.
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unordered_set>

#include "runtime/base/alloc.h"
#include "runtime/base/failurelog.h"
#include "runtime/value/lobject.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"
#include "runtime/value/stream/stream_internal.h"

namespace zol_stream {
namespace {
// The sinks are atomics, so they can be replaced while other threads are logging or failing.
std::atomic<LogSink> gLogSink{nullptr};
std::atomic<ExitSink> gExitSink{nullptr};
void CallExitSink(int ms) {
  // One load serves both the test and the call, so a sink reset to null in between is not called
  // through a null pointer.
  if (ExitSink sink = gExitSink.load()) sink(ms);
}
// Relaxed order is enough wherever this is used, since no other data is published through the
// limit.
std::atomic<int64_t> gMaxStreamSize{kDefaultMaxStreamSize};

// Registry of the streams handed out by ZOL_ObjToStrmEx.
std::atomic<unsigned char> gStoreLock{0};
std::unordered_set<TStream*>& Store() {
  static auto* store = new std::unordered_set<TStream*>;  // never destroyed: hosts may delete streams late
  return *store;
}

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spin lock over the registry. A waiter pauses 1, 2, 4, 8 and then 16 times between tries, and
// after that yields the processor before each retry. It is not reentrant: taking it again on the
// same thread would spin forever.
struct StoreGuard {
  StoreGuard() {
    int spins = 1;
    while (gStoreLock.exchange(1, std::memory_order_acquire) != 0) {
      if (spins <= 16) {
        for (int i = 0; i < spins; ++i) CpuPause();
        spins <<= 1;
      } else {
        sched_yield();
      }
    }
  }
  ~StoreGuard() { gStoreLock.store(0, std::memory_order_release); }
  StoreGuard(const StoreGuard&) = delete;
  StoreGuard& operator=(const StoreGuard&) = delete;
};

// The caller must already hold a StoreGuard. Only the address is looked up, so s itself is not
// dereferenced.
bool Registered(TStream* s) { return s && Store().count(s) != 0; }
}  // namespace

void SetLogSink(LogSink sink) { gLogSink.store(sink); }
void SetExitSink(ExitSink sink) { gExitSink.store(sink); }

void Log(const char* line) {
  if (LogSink sink = gLogSink.load()) {
    sink(line);
    return;
  }
  WriteToLog(line);
}

int64_t MaxStreamSize() { return gMaxStreamSize.load(std::memory_order_relaxed); }
}  // namespace zol_stream

using namespace zol_stream;

void ZOL_SetMaxStreamSize(int64_t n) { gMaxStreamSize.store(n, std::memory_order_relaxed); }
int64_t ZOL_GetMaxStreamSize() { return gMaxStreamSize.load(std::memory_order_relaxed); }
// True means over the limit; a size equal to it still passes. ZOL_WriteObjToStrm asks this before
// it writes each value and throws kErrSizeLimit on true.
bool ZOL_CheckMaxStreamSize(int64_t size) { return size > gMaxStreamSize.load(std::memory_order_relaxed); }

// Registering hands s over to ZOL_DelStrm, which uses delete, so s must come from new. Adding the
// same stream twice changes nothing.
void ZOL_AddStrm(TStream* s) {
  if (!s) return;
  StoreGuard g;
  try {
    Store().insert(s);
  } catch (...) {
  }
}

// An unregistered pointer is ignored, not deleted.
void ZOL_DelStrm(TStream* s) {
  if (!s) return;
  StoreGuard g;
  auto it = Store().find(s);
  if (it == Store().end()) return;
  Store().erase(it);
  // The lock is still held here, so the TStream destructor must not call back into the registry.
  delete s;
}

int ZOL_CheckStrm(TStream* s) {
  if (!s) return 0;
  StoreGuard g;
  return Registered(s) ? 1 : 0;
}

void ZOL_StrmInfo(TStream* s, TStreamInfo* info) {
  if (!info) return;
  if (ZOL_CheckStrm(s)) {
    info->data = s->data;
    info->size = static_cast<uint32_t>(s->size);
  } else {
    info->data = nullptr;
    info->size = 0;
  }
}

// The returned pointer is the stream's own buffer, not a copy. An unregistered s yields null and
// size 0 without being dereferenced.
void* ZOL_StrmInfoEx(TStream* s, TStreamInfoEx* info) {
  if (ZOL_CheckStrm(s)) {
    if (info) {
      info->data = s->data;
      info->size = s->size;
    }
    return s->data;
  }
  if (info) {
    info->data = nullptr;
    info->size = 0;
  }
  return nullptr;
}

// The literal 16 here and below has to cover the whole struct, so a new field in either info type
// means changing it.
TStreamInfo* ZOL_NewStreamInfo() { return static_cast<TStreamInfo*>(ZOL_Malloc(16)); }
TStreamInfoEx* ZOL_NewStreamInfoEx() { return static_cast<TStreamInfoEx*>(ZOL_Malloc(16)); }

void* ZOL_GetStreamInfo(TStreamInfo* info, uint32_t* size) {
  if (!info) {
    if (size) *size = 0;
    return nullptr;
  }
  if (size) *size = info->size;
  return info->data;
}

void* ZOL_GetStreamInfoEx(TStreamInfoEx* info, uint64_t* size) {
  if (!info) {
    if (size) *size = 0;
    return nullptr;
  }
  if (size) *size = info->size;
  return info->data;
}

TStream* ZOL_ObjToStrm(ZOL_State* L, TObject* obj, int packed, int digits) {
  return ZOL_ObjToStrmEx(L, obj, packed, digits, 0);
}

TStream* ZOL_ObjToStrmEx(ZOL_State* L, TObject* obj, int packed, int digits, int opts) {
  TStream* s = nullptr;
  // Nothing may escape to the host: every failure becomes a null result.
  try {
    s = new TStream;
    // Registered before writing starts, because the failure paths free the stream through
    // ZOL_DelStrm, which deletes only registered ones.
    ZOL_AddStrm(s);
    // Thrown outside the inner try, so a null obj goes to the last handler and not to the switch
    // on error codes.
    if (!obj) throw int(kErrMalformed);
    try {
      ZOL_WriteObjToStrm(L, obj, s, packed, digits, opts);
      return s;
    } catch (int e) {
      char line[1024];
      switch (e) {
        case kErrSizeLimit:
          std::snprintf(line, sizeof line, "Error:ObjToStrm size too large:%lu", static_cast<unsigned long>(s->size));
          break;
        case kErrGridCompute:
          std::snprintf(line, sizeof line, "Error:ObjToStrm Grid compute error");
          break;
        case kErrDuplicateKey:
          std::snprintf(line, sizeof line, "Error:ObjToStrm Duplicate index found");
          break;
        case kErrNoMemory:
          std::snprintf(line, sizeof line, "Error:ObjToStrm memory not enough,size:%ld want:%zu",
                        static_cast<long>(LastGrowSize()), static_cast<size_t>(LastGrowWanted()));
          break;
        default:
          std::snprintf(line, sizeof line, "Error:ObjToStrm unknown err %d", e);
          break;
      }
      // The line is already formatted by now, as it may need s->size.
      s->Clear();
      Log(line);
      ZOL_DelStrm(s);
      // Of the integer codes, only lack of memory reaches the exit sink; the others just log and
      // return null.
      if (e == kErrNoMemory) zol_stream::CallExitSink(10000);
      return nullptr;
    } catch (...) {
      char line[1024];
      std::snprintf(line, sizeof line, "Error:ObjToStrm size too large:%lld ObjType:%d LastObjType:%d",
                    static_cast<long long>(s->size), static_cast<int>(static_cast<signed char>(obj ? obj->tag : 0)),
                    static_cast<int>(s->lastObjType));
      ZOL_DelStrm(s);
      Log(line);
      zol_stream::CallExitSink(10000);
      return nullptr;
    }
  } catch (...) {
    // A failure inside the handling itself (e.g. no memory for the stream record).
    try {
      Log("Error:ObjToStrm exception reoccurred");
    } catch (...) {
    }
    if (s) {
      try {
        ZOL_DelStrm(s);
      } catch (...) {
      }
    }
    return nullptr;
  }
}

namespace zol_stream {
namespace {
struct ReadArgs {
  ZOL_State* L;
  TObject* obj;
  TStream* s;
};
void ReadOne(ReadContext& c, void* p) {
  ReadArgs* a = static_cast<ReadArgs*>(p);
  ReadValue(c, a->L, a->obj, a->s);
}

// Replaces obj with the value read from buf and returns 1, or logs one line and returns 0. A null
// obj returns 0 without logging.
int MemToObj(ZOL_State* L, TObject* obj, const void* buf, uint64_t size, bool knownKeysOnly) {
  if (!obj) return 0;
  const char* err = nullptr;
  // Declared outside the try because err may point into it when Log runs at the end.
  char line[1024];
  try {
    TStream view;
    // A null buf counts as empty, whatever size says.
    MakeView(view, buf, buf ? size : 0);
    ZOL_FreeObjectContent(L, obj);
    ReadArgs a{L, obj, &view};
    // If this thread is already inside a read, InRead reuses that read's context and knownKeysOnly
    // has no effect.
    InRead(L, &view, ReadOne, &a, knownKeysOnly);
    return 1;
  } catch (int) {
    err = "MemToObj Error: invalid buf";
  } catch (const std::exception& ex) {
    // Saved first, before the formatting call can change errno.
    int e = errno;
    std::snprintf(line, sizeof line, "MemToObj Error:%s,LastError:%d", ex.what(), e);
    err = line;
  } catch (...) {
    err = "MemToObj Error:unknown error";
  }
  try {
    // A read that failed midway can leave a partly filled table in obj, so it is released here.
    ZOL_FreeObjectContent(L, obj);
  } catch (...) {
  }
  try {
    Log(err);
  } catch (...) {
  }
  return 0;
}
}  // namespace

// Adds no interned strings: a table pair whose text key is not yet known is read and dropped, and
// interned text values arrive as plain strings.
int MemToObjKnownKeys(ZOL_State* L, TObject* obj, const void* buf, uint64_t size) {
  return MemToObj(L, obj, buf, size, true);
}
}  // namespace zol_stream

int ZOL_MemToObjS(ZOL_State* L, TObject* obj, const void* buf, uint64_t size) {
  return MemToObj(L, obj, buf, size, false);
}

int ZOL_MemToObj(ZOL_State* L, TObject* obj, const void* buf, int size) {
  // Caught before the cast, which would turn -1 into 18446744073709551615. The outcome matches a
  // failed read: content released, line logged, 0 returned.
  if (size < 0) {
    if (obj) {
      try {
        ZOL_FreeObjectContent(L, obj);
      } catch (...) {
      }
    }
    try {
      Log("MemToObj Error: invalid buf");
    } catch (...) {
    }
    return 0;
  }
  return ZOL_MemToObjS(L, obj, buf, static_cast<uint64_t>(size));
}

int ZOL_StrmToObj(ZOL_State* L, TObject* obj, TStream* s) {
  // Runs before the lookup, so obj loses its old content even when s turns out to be unregistered
  // and 0 is returned.
  ZOL_FreeObjectContent(L, obj);
  unsigned char* data = nullptr;
  uint64_t size = 0;
  {
    StoreGuard g;
    if (!Registered(s)) return 0;
    data = s->data;
    size = s->size;
  }
  // Reading through a separate view leaves the position of s where it was.
  TStream view;
  MakeView(view, data, size);
  ZOL_ReadStrmToObj(L, obj, &view);
  return 1;
}
