#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/base/failurelog.h"
#include "runtime/base/alloc_pool.h"
#include "runtime/base/alloc.h"
#include "runtime/base/sanitizer.h"

namespace {
std::atomic<bool> g_noMem{false};

// No process can map more than the 47-bit user address space; larger requests
// fail at once, exactly as the C library would fail them.
constexpr size_t kAddressSpace = size_t(1) << 47;

// Allocations left before the one a test makes fail; -1: none is made to fail.
std::atomic<int64_t> g_failCountdown{-1};
bool FailThisOne() {
  if (g_failCountdown.load(std::memory_order_relaxed) < 0) return false;
  return g_failCountdown.fetch_sub(1, std::memory_order_relaxed) == 0;
}

// Under the address sanitizer every block is the C library's, so that the
// leak checker sees them all; the pools' own tests run there all the same.
#ifdef ZOL_ASAN
constexpr bool kPools = false;
#else
constexpr bool kPools = true;
#endif

// Small blocks from the size-class pools, the rest (or all when no segment can
// be mapped) from the C library.
void* SysMalloc(size_t n) {
  if (n > kAddressSpace || FailThisOne()) {
    errno = ENOMEM;
    return nullptr;
  }
  if (kPools && n <= zol::pool::kMaxBlock)
    if (void* p = zol::pool::Alloc(n)) return p;
  return malloc(n);
}
void* SysRealloc(void* p, size_t n) {
  if (n > kAddressSpace || FailThisOne()) {
    errno = ENOMEM;
    return nullptr;
  }
  if (!zol::pool::Owns(p)) return realloc(p, n);
  // A pool block keeps its place while the size still fits, else moves.
  const size_t have = zol::pool::Readable(p);
  if (n <= zol::pool::BlockSize(p) && n > zol::pool::BlockSize(p) / 2) return p;
  void* q = n <= zol::pool::kMaxBlock ? zol::pool::Alloc(n) : nullptr;
  if (!q) q = malloc(n);
  if (!q) return nullptr;
  memcpy(q, p, have < n ? have : n);
  zol::pool::Free(p);
  return q;
}
void SysFree(void* p) {
  if (zol::pool::Owns(p))
    zol::pool::Free(p);
  else
    free(p);
}
std::atomic<ZOL_NoMemCallBack> g_noMemCallBack{nullptr};
}  // namespace

// ---- allocator ----

void* ZOL_Malloc(size_t size) {
  if (size == 0) return nullptr;
  void* p = SysMalloc(size);
  if (p) return p;
  int err = errno;
  if (size >> 63) {
    CoreDumpAllocError("Malloc Error,Size:%Ilu", size, err);
    return nullptr;
  }
  CoreDumpAllocError("Malloc Error,Size:%Iu,Err:%d", size, err);
  ZOL_CallNoMem(size);
  return nullptr;
}

void ZOL_Free(void* p) { SysFree(p); }

char* ZOL_Strdup(const char* s) {
  if (!s) return nullptr;
  size_t n = strlen(s) + 1;
  char* p = static_cast<char*>(SysMalloc(n));
  if (!p) {
    CoreDumpAllocError("StrDup Error,Size:%Iu,Err:%d", n, errno);
    return nullptr;
  }
  memcpy(p, s, n);
  return p;
}

char* ZOL_StrdupEx(const char* s, size_t n) {
  if (!s) return nullptr;
  if (n == SIZE_MAX) return nullptr;
  char* p = static_cast<char*>(SysMalloc(n + 1));
  if (!p) {
    CoreDumpAllocError("StrDup Error,Size:%Iu,Err:%d", n + 1, errno);
    return nullptr;
  }
  memcpy(p, s, n);
  p[n] = 0;
  return p;
}

namespace {
char16_t* WDup(const char16_t* w, size_t units) {
  if (units > SIZE_MAX / 2 - 1) return nullptr;
  char16_t* p = static_cast<char16_t*>(SysMalloc((units + 1) * 2));
  if (!p) {
    CoreDumpAllocError("WStrDup Error,Size:%Iu,Err:%d", units + 1, errno);
    return nullptr;
  }
  if (units) memcpy(p, w, units * 2);
  p[units] = 0;
  return p;
}
size_t WLen(const char16_t* w) {
  size_t n = 0;
  while (w[n]) ++n;
  return n;
}
}  // namespace

char16_t* ZOL_WStrdup(const char16_t* w) { return w ? WDup(w, WLen(w)) : nullptr; }
char16_t* ZOL_WStrdupEx(const char16_t* w, size_t n) { return w ? WDup(w, n) : nullptr; }

namespace {
size_t Len(const char* s) { return strlen(s); }
size_t Len(const char16_t* w) { return WLen(w); }

// n elements of s (n = 0: measured) and a terminator; a null s gives an empty text.
template <typename T>
T* DupTerminated(const T* s, size_t n) {
  if (!s) {
    T* p = static_cast<T*>(ZOL_Malloc(sizeof(T)));
    if (p) p[0] = 0;
    return p;
  }
  if (n == 0) n = Len(s);
  if (n > SIZE_MAX / sizeof(T) - 1) return nullptr;
  T* p = static_cast<T*>(ZOL_Malloc((n + 1) * sizeof(T)));
  if (!p) return nullptr;
  memcpy(p, s, n * sizeof(T));
  p[n] = 0;
  return p;
}
}  // namespace

char* ZOL_DupStringEx(const char* s, size_t n) { return DupTerminated(s, n); }
char* ZOL_DupString(const char* s) { return ZOL_DupStringEx(s, 0); }

char16_t* ZOL_DupWStringEx(const char16_t* w, size_t n) { return DupTerminated(w, n); }
char16_t* ZOL_DupWString(const char16_t* w) { return ZOL_DupWStringEx(w, 0); }

void* ZOL_Realloc2(void* p, size_t n) {
  if (!p) return ZOL_Malloc(n);
  if (n == 0) {
    SysFree(p);
    return nullptr;
  }
  void* q = SysRealloc(p, n);
  if (q) return q;
  CoreDumpAllocError("Realloc Error,Size:%Iu,Err:%d", n, errno);
  ZOL_CallNoMem(n);
  return nullptr;
}

void* ZOL_ReallocNoLeak(void* p, size_t n) {
  void* q = ZOL_Realloc2(p, n);
  if (!q && n) SysFree(p);
  return q;
}

void* ZOL_Memcpy(void* dst, const void* src, size_t n) { return n ? memcpy(dst, src, n) : dst; }

// ---- no memory ----

ZOL_NoMemCallBack ZOL_SetNoMemCallBack(ZOL_NoMemCallBack fn) { return g_noMemCallBack.exchange(fn); }
bool ZOL_GetNoMem(void) { return g_noMem.load(); }
uint64_t ZOL_CallNoMem(uint64_t size) {
  g_noMem.store(true);
  ZOL_NoMemCallBack fn = g_noMemCallBack.load();
  return fn ? fn(size) : 0;
}

int ZOL_CheckMem(void*, int, size_t) { return 1; }
int ZOL_CheckMemSize(void*, size_t) { return 1; }
int ZOL_FreeUnusedMem(void) { return 1; }
void ZOL_AddFreeUnusedMem(void*) {}
void ZOL_RemoveFreeUnusedMem(void*) {}
void ZOL_CleanThreadBuffers(void) {}
void ZOL_CleanAllBuffers(void) {}
void ZOL_SetAllocateFlag(int) {}
void ZOL_DumpAllocate(const char*) {}
void LogAllocateErrorMsg(const char*) {}
void WriteModuleInfo(void) {}
void WriteModuleInfo2(void) {}
void WriteCallStack(void) {}
int ZOL_Alloc_Clean_Buffers(void) { return 0; }

namespace zol {
int64_t FailAllocationAfter(int64_t n) { return g_failCountdown.exchange(n < 0 ? -1 : n); }
}  // namespace zol
