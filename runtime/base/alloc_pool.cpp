#include "runtime/base/alloc_pool.h"

#include <pthread.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/base/sanitizer.h"

#ifdef ZOL_ASAN
#include <sanitizer/asan_interface.h>
#define ZOL_POOL_ASAN 1
#endif

namespace zol::pool {
namespace {

constexpr size_t kSegShift = 22, kSeg = size_t(1) << kSegShift;
constexpr size_t kSlabShift = 16, kSlab = size_t(1) << kSlabShift;
constexpr unsigned kSlabsPerSeg = unsigned(kSeg / kSlab);  // slab 0 holds the segment's header
constexpr uint64_t kAllSlabs = ~uint64_t(1);               // bits 1..63
// Empty segments stay mapped for the next burst of tables (building and
// freeing them again costs no first touches). Once none has been emptied or
// taken again for kKeepMs, those beyond a few go back to the system at the
// next segment operation; a long release of a large table is one burst.
constexpr unsigned kKeepSegments = 4;
constexpr int64_t kKeepMs = 1000;

// Block sizes: 16-byte steps up to 256 (short texts, table records, small
// indexes), then about an eighth apart, with the node vectors of 4 to 64
// nodes (44 bytes each) exact.
constexpr uint16_t kSizes[] = {16,  32,  48,  64,  80,  96,   112,  128,  144,  160,  176,  192,  208,  224,
                               240, 256, 288, 320, 352, 384,  448,  512,  576,  640,  704,  768,  896,  1024,
                               1152, 1280, 1408, 1536, 1792, 2048, 2304, 2560, 2816, 3072, 3584, 4096};
constexpr unsigned kClasses = sizeof kSizes / sizeof kSizes[0];
static_assert(kSizes[kClasses - 1] == kMaxBlock, "the last class is the largest block");

struct ClassTable {
  uint8_t of[kMaxBlock / 16 + 1] = {};  // by (n + 15) / 16
  constexpr ClassTable() {
    unsigned c = 0;
    for (unsigned i = 0; i <= kMaxBlock / 16; ++i) {
      while (kSizes[c] < i * 16) ++c;
      of[i] = uint8_t(c);
    }
  }
};
constexpr ClassTable kClassOf;
inline unsigned ClassOf(size_t n) { return kClassOf.of[(n + 15) >> 4]; }

// Free blocks a thread keeps per class: about 32 KiB, at least 8.
constexpr unsigned kBinMax = 64;
constexpr unsigned BinCap(unsigned c) {
  return (32768u / kSizes[c]) > kBinMax ? kBinMax : (32768u / kSizes[c]) < 8 ? 8 : 32768u / kSizes[c];
}

struct Slab {
  void* free;  // released blocks, linked through their first word
  Slab* next;  // in its class's list of slabs with room
  Slab* prev;
  uint32_t used;  // blocks out (with callers or in thread caches)
  uint32_t carved;
  uint32_t cap;
  uint16_t cls;
  bool listed;
};

struct Segment {
  uint64_t freeSlabs;  // bit i: slab i is unused
  Segment* next;       // in the list of segments with unused slabs, or of empty ones
  Segment* prev;
  bool listed;
  Slab slabs[kSlabsPerSeg];
};
static_assert(sizeof(Segment) <= kSlab, "the header fits in slab 0");

struct ClassPool {
  std::mutex mu;
  Slab* room = nullptr;  // slabs with a free or uncarved block
};
ClassPool g_class[kClasses];

std::mutex g_segMu;  // taken after a class's lock, never before
Segment* g_segRoom = nullptr;  // partly used
Segment* g_empty = nullptr;    // empty, newest first
Segment* g_emptyOldest = nullptr;
unsigned g_emptySegments = 0;
int64_t g_lastEmptyUse = 0;  // ms: a segment last emptied or taken from the empty ones

int64_t NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
std::atomic<size_t> g_mapped{0};

// One bit per 4 MiB of the 47-bit address space: set while a segment is there.
constexpr unsigned kMapWords = unsigned((uint64_t(1) << 47) >> (kSegShift + 6));
std::atomic<uint64_t> g_map[kMapWords];

inline char* SlabBase(const Slab* s) {
  const uintptr_t seg = uintptr_t(s) & ~(kSeg - 1);
  const Segment* g = reinterpret_cast<const Segment*>(seg);
  return reinterpret_cast<char*>(seg + size_t(s - g->slabs) * kSlab);
}
inline Slab* SlabOf(const void* p) {
  const uintptr_t a = uintptr_t(p);
  Segment* g = reinterpret_cast<Segment*>(a & ~(kSeg - 1));
  return &g->slabs[(a & (kSeg - 1)) >> kSlabShift];
}

#ifdef ZOL_POOL_ASAN
inline void Poison(const void* p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
inline void Unpoison(const void* p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
inline void Poison(const void*, size_t) {}
inline void Unpoison(const void*, size_t) {}
#endif

inline void SetLink(void* p, void* next) {
  Unpoison(p, sizeof(void*));
  std::memcpy(p, &next, sizeof next);
  Poison(p, sizeof(void*));
}
inline void* GetLink(void* p) {
  Unpoison(p, sizeof(void*));
  void* next;
  std::memcpy(&next, p, sizeof next);
  Poison(p, sizeof(void*));
  return next;
}

template <class T>
void Link(T*& head, T* x) {
  x->prev = nullptr;
  x->next = head;
  if (head) head->prev = x;
  head = x;
  x->listed = true;
}
template <class T>
void Unlink(T*& head, T* x) {
  if (x->prev)
    x->prev->next = x->next;
  else
    head = x->next;
  if (x->next) x->next->prev = x->prev;
  x->next = x->prev = nullptr;
  x->listed = false;
}

// ---- segments (under g_segMu)

void LockAll() {
  for (ClassPool& c : g_class) c.mu.lock();
  g_segMu.lock();
}
void UnlockAll() {
  g_segMu.unlock();
  for (unsigned i = kClasses; i-- > 0;) g_class[i].mu.unlock();
}
// A child of fork() finds no lock held by a thread it does not have.
void RegisterFork() { pthread_atfork(LockAll, UnlockAll, UnlockAll); }

Segment* MapSegment() {
  static std::once_flag forkOnce;
  std::call_once(forkOnce, RegisterFork);
  void* raw = mmap(nullptr, 2 * kSeg, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t r = uintptr_t(raw), a = (r + kSeg - 1) & ~(kSeg - 1);
  if (a > r) munmap(raw, a - r);
  if (r + 2 * kSeg > a + kSeg) munmap(reinterpret_cast<void*>(a + kSeg), r + 2 * kSeg - (a + kSeg));
  if (a >> 47) {  // beyond what the map covers: not ours to serve
    munmap(reinterpret_cast<void*>(a), kSeg);
    return nullptr;
  }
#ifdef MADV_HUGEPAGE
  // Two huge pages instead of a thousand small ones: first touches of fresh
  // memory are most of the cost of building large tables.
  madvise(reinterpret_cast<void*>(a), kSeg, MADV_HUGEPAGE);
#endif
  Segment* g = reinterpret_cast<Segment*>(a);
  g->freeSlabs = kAllSlabs;
  g_map[a >> (kSegShift + 6)].fetch_or(uint64_t(1) << ((a >> kSegShift) & 63), std::memory_order_release);
  g_mapped.fetch_add(kSeg, std::memory_order_relaxed);
  Poison(reinterpret_cast<char*>(a) + kSlab, kSeg - kSlab);
  return g;
}

void UnmapSegment(Segment* g) {
  const uintptr_t a = uintptr_t(g);
  g_map[a >> (kSegShift + 6)].fetch_and(~(uint64_t(1) << ((a >> kSegShift) & 63)), std::memory_order_release);
  Unpoison(g, kSeg);
  munmap(g, kSeg);
  g_mapped.fetch_sub(kSeg, std::memory_order_relaxed);
}

void UnlinkEmpty(Segment* g) {
  if (g == g_emptyOldest) g_emptyOldest = g->prev;
  Unlink(g_empty, g);
  --g_emptySegments;
}

// Unmaps empty segments, oldest first, beyond the few kept, once the empty ones have lain unused.
void Purge(int64_t now) {
  if (now - g_lastEmptyUse <= kKeepMs) return;
  while (g_emptySegments > kKeepSegments && g_emptyOldest) {
    Segment* g = g_emptyOldest;
    UnlinkEmpty(g);
    UnmapSegment(g);
  }
}

Slab* NewSlab(unsigned cls) {
  std::lock_guard<std::mutex> lk(g_segMu);
  Segment* g = g_segRoom;
  if (!g) {
    g = g_empty;
    if (g) {
      UnlinkEmpty(g);
      g_lastEmptyUse = NowMs();
    } else {
      g = MapSegment();
      if (!g) return nullptr;
    }
    Link(g_segRoom, g);
  }
  const unsigned i = unsigned(__builtin_ctzll(g->freeSlabs));
  g->freeSlabs &= ~(uint64_t(1) << i);
  if (!g->freeSlabs) Unlink(g_segRoom, g);
  Slab* s = &g->slabs[i];
  s->free = nullptr;
  s->next = s->prev = nullptr;
  s->used = s->carved = 0;
  s->cap = uint32_t(kSlab / kSizes[cls]);
  s->cls = uint16_t(cls);
  s->listed = false;
  Purge(NowMs());
  return s;
}

void ReleaseSlab(Slab* s) {
  std::lock_guard<std::mutex> lk(g_segMu);
  Segment* g = reinterpret_cast<Segment*>(uintptr_t(s) & ~(kSeg - 1));
  Poison(SlabBase(s), kSlab);
  g->freeSlabs |= uint64_t(1) << (s - g->slabs);
  if (!g->listed) Link(g_segRoom, g);
  if (g->freeSlabs != kAllSlabs) return Purge(NowMs());
  Unlink(g_segRoom, g);
  g_lastEmptyUse = NowMs();
  Link(g_empty, g);
  if (!g_emptyOldest) g_emptyOldest = g;
  ++g_emptySegments;
}

// ---- slabs of one class (under the class's lock)

void* Take(ClassPool& cp, unsigned cls) {
  Slab* s = cp.room;
  if (!s) {
    s = NewSlab(cls);
    if (!s) return nullptr;
    Link(cp.room, s);
  }
  void* p;
  if (s->free) {
    p = s->free;
    s->free = GetLink(p);
  } else {
    p = SlabBase(s) + size_t(s->carved++) * kSizes[cls];
  }
  ++s->used;
  if (!s->free && s->carved == s->cap) Unlink(cp.room, s);
  return p;
}

void Put(ClassPool& cp, void* p) {
  Slab* s = SlabOf(p);
  SetLink(p, s->free);
  s->free = p;
  if (!s->listed) Link(cp.room, s);
  if (--s->used) return;
  // An empty slab goes back to its segment for any class; a block freed and
  // taken again costs two trips there, no mapping (empty segments are kept).
  Unlink(cp.room, s);
  ReleaseSlab(s);
}

// ---- thread caches

struct Bin {
  uint32_t n;
  void* items[kBinMax];
};
struct Cache {
  Bin bins[kClasses];
};

thread_local Cache* t_cache = nullptr;
thread_local bool t_gone = false;  // this thread's cache was released at its exit
pthread_key_t g_key;

void FlushBin(unsigned cls, Bin& b, uint32_t n) {
  ClassPool& cp = g_class[cls];
  {
    std::lock_guard<std::mutex> lk(cp.mu);
    for (uint32_t i = 0; i < n; ++i) Put(cp, b.items[i]);
  }
  std::memmove(b.items, b.items + n, (b.n - n) * sizeof(void*));
  b.n -= n;
}

void ReleaseCache(void* v) {
  Cache* c = static_cast<Cache*>(v);
  for (unsigned i = 0; i < kClasses; ++i)
    if (c->bins[i].n) FlushBin(i, c->bins[i], c->bins[i].n);
  std::free(c);
  t_cache = nullptr;
  t_gone = true;
}

void MakeKey() { pthread_key_create(&g_key, ReleaseCache); }

Cache* MakeCache() {
  if (t_gone) return nullptr;
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, MakeKey);
  Cache* c = static_cast<Cache*>(std::calloc(1, sizeof(Cache)));
  if (!c) return nullptr;
  if (pthread_setspecific(g_key, c) != 0) {
    std::free(c);
    return nullptr;
  }
  t_cache = c;
  return c;
}

bool Refill(unsigned cls, Bin& b) {
  ClassPool& cp = g_class[cls];
  const uint32_t want = BinCap(cls) / 2;
  std::lock_guard<std::mutex> lk(cp.mu);
  const uint32_t from = b.n;
  while (b.n < want) {
    void* p = Take(cp, cls);
    if (!p) break;
    b.items[b.n++] = p;
  }
  // The bin is taken from its end: reversed, blocks carved in address order go out in that
  // order, so that what is built one after another lies one after another (a table's rows,
  // read back in order, stream through memory as they do from the C library's heap).
  std::reverse(b.items + from, b.items + b.n);
  return b.n > 0;
}

#ifdef ZOL_POOL_ASAN
[[noreturn]] void BadFree(const void* p, const char* what) {
  __asan_describe_address(const_cast<void*>(p));
  std::fprintf(stderr, "ZOL_Free: %s %p\n", what, p);
  std::abort();
}
#endif

}  // namespace

void* Alloc(size_t n) {
  if (n == 0 || n > kMaxBlock) return nullptr;
  const unsigned cls = ClassOf(n);
  void* p;
  Cache* c = t_cache;
  if (!c) c = MakeCache();
  if (c) {
    Bin& b = c->bins[cls];
    if (!b.n && !Refill(cls, b)) return nullptr;
    p = b.items[--b.n];
  } else {  // a thread past the release of its cache
    ClassPool& cp = g_class[cls];
    std::lock_guard<std::mutex> lk(cp.mu);
    p = Take(cp, cls);
    if (!p) return nullptr;
  }
  Unpoison(p, n);
  return p;
}

bool Owns(const void* p) {
  const uintptr_t a = uintptr_t(p);
  if (a >> 47) return false;
  return (g_map[a >> (kSegShift + 6)].load(std::memory_order_acquire) >> ((a >> kSegShift) & 63)) & 1;
}

void Free(void* p) {
  Slab* s = SlabOf(p);
  const unsigned cls = s->cls;
#ifdef ZOL_POOL_ASAN
  if ((uintptr_t(p) & (kSeg - 1)) < kSlab || size_t(static_cast<char*>(p) - SlabBase(s)) % kSizes[cls] != 0)
    BadFree(p, "not a block");
  if (__asan_address_is_poisoned(p)) BadFree(p, "double free of");
#endif
  Poison(p, kSizes[cls]);
  Cache* c = t_cache;
  if (!c) c = MakeCache();
  if (!c) {
    ClassPool& cp = g_class[cls];
    std::lock_guard<std::mutex> lk(cp.mu);
    Put(cp, p);
    return;
  }
  Bin& b = c->bins[cls];
  if (b.n == BinCap(cls)) FlushBin(cls, b, b.n / 2);  // the older half goes back
  b.items[b.n++] = p;
}

size_t BlockSize(const void* p) { return kSizes[SlabOf(p)->cls]; }

size_t Readable(const void* p) {
  const size_t n = BlockSize(p);
#ifdef ZOL_POOL_ASAN
  if (const void* bad = __asan_region_is_poisoned(const_cast<void*>(p), n))
    return size_t(static_cast<const char*>(bad) - static_cast<const char*>(p));
#endif
  return n;
}

size_t MappedBytes() { return g_mapped.load(std::memory_order_relaxed); }

}  // namespace zol::pool
