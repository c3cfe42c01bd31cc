/*
 * Keeps a state's table of interned strings, its locks and its allocator. Interning hashes the
 * text, searches the chain its hash selects under a read lock and, on a miss, inserts under a
 * write lock, so equal texts in one state share one record. Locking is optional: until
 * ZOL_SetLockForL runs, guards do nothing and a state must stay with one thread. ZOL_SInit has to
 * run before strings are interned; ZOL_GetGlobalL does this for the calling thread's own state.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>
#include <system_error>

#include "runtime/value/lstate.h"

#include "runtime/base/alloc.h"
#include "runtime/value/lcore.h"

namespace zol {

// Seeds with the length, then mixes in len / step leading bytes. Below 64 bytes step is 1 and the
// whole text counts; at 100 bytes step is 3, so the first 33 bytes decide. Equal hashes therefore
// don't prove equal texts.
uint32_t StringHash(const char* s, size_t len) {
  uint32_t h = (uint32_t)len;
  size_t step = (len >> 5) | 1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  for (size_t left = len; left >= step; left -= step) h ^= (h << 5) + *p++;
  return h;
}

TGuardForL::TGuardForL(ZOL_State* L, LGuardState mode) : L_(L), taken_(-1) {
  if (!L || !L->rwlock) return;
  int rc;
  switch (mode) {
    case lgsWrite:
      rc = pthread_rwlock_wrlock(L->rwlock);
      break;
    case lgsRead:
      // EAGAIN means the read lock count is at its maximum, a passing state, so it retries instead
      // of throwing.
      do rc = pthread_rwlock_rdlock(L->rwlock);
      while (rc == EAGAIN);
      break;
    default:
      if (!L->mutex) return;
      rc = pthread_mutex_lock(L->mutex);
      break;
  }
  if (rc != 0) throw std::system_error(rc, std::generic_category());
  taken_ = mode;
}

TGuardForL::~TGuardForL() {
  if (taken_ < 0) return;
  if (taken_ == lgsMutex)
    pthread_mutex_unlock(L_->mutex);
  else
    pthread_rwlock_unlock(L_->rwlock);
}

namespace {

struct NoSteps {
  void Add(uint64_t) {}
};
struct CountSteps {
  uint64_t n = 0;
  void Add(uint64_t k) { n += k; }
};

// The mask picks a bucket correctly only while size is a power of two. Each record passed costs
// one step, and a full-hash match with different bytes adds len / 16 more; the hit itself costs
// nothing.
template <class S>
TInternString* Lookup(ZOL_State* L, const char* s, size_t len, uint32_t h, S& steps) {
  if (!L->strt.buckets || L->strt.size <= 0) return nullptr;
  for (TInternString* t = L->strt.buckets[h & (uint32_t)(L->strt.size - 1)]; t; t = t->next) {
    if ((size_t)t->len == len && t->hash == h) {
      if (memcmp(t->text, s, len) == 0) return t;
      steps.Add(len >> 4);
    }
    steps.Add(1);
  }
  return nullptr;
}

TInternString* Lookup(ZOL_State* L, const char* s, size_t len, uint32_t h) {
  NoSteps none;
  return Lookup(L, s, len, h, none);
}

// Relinks the existing records by their stored hash, so pointers to interned strings stay valid.
// The new array must start zeroed, which ZOL_Realloc does for a fresh block. It is allocated
// first, so a throw leaves the old table intact. The caller holds the write lock.
void Resize(ZOL_State* L, ZOL_StringTable* tb, int32_t n) {
  TInternString** nb = static_cast<TInternString**>(ZOL_Realloc(L, nullptr, sizeof(TInternString*) * (size_t)n));
  for (int32_t i = 0; i < tb->size; ++i) {
    TInternString* t = tb->buckets[i];
    while (t) {
      TInternString* next = t->next;
      uint32_t b = t->hash & (uint32_t)(n - 1);
      t->next = nb[b];
      nb[b] = t;
      t = next;
    }
  }
  ZOL_Free(tb->buckets);
  // Charges the signed difference: growing from 64 to 128 buckets adds 512 bytes, shrinking gives
  // a negative amount.
  Charge(L, ((int64_t)n - tb->size) * (int64_t)ZOL_CHARGE_BUCKET);
  tb->buckets = nb;
  tb->size = n;
}

// A thread's state lives as long as the process: interned strings and tables
// made in it may be held by values that outlive the thread. The registry keeps
// them reachable rather than lost.
std::mutex g_thread_states_mu;
std::vector<ZOL_State*>* g_thread_states = new std::vector<ZOL_State*>();

struct ThreadState {
  ZOL_State* L = nullptr;
};
thread_local ThreadState t_state;

}  // namespace
}  // namespace zol

// With a hook, its result is returned and control may come back to the caller; without one, the
// int 5 is thrown.
uint64_t zolp_error(ZOL_State* L, const char* message) {
  if (L && L->hook) return L->hook(L, ZOL_HOOK_ERROR, (uint64_t)(uintptr_t)message, 0);
  if (message) fprintf(stderr, "error: %s\n", message);
  throw 5;
}

int ZOL_SInit(ZOL_State* L) {
  L->memory = 0;
  // An empty table is set up before allocating, so if ZOL_Realloc throws, Lookup still finds a
  // state it can handle.
  L->strt.buckets = nullptr;
  L->strt.size = 0;
  L->strt.buckets = static_cast<TInternString**>(ZOL_Realloc(L, nullptr, sizeof(TInternString*) * 64));
  L->strt.size = 64;
  L->strt.count = 0;
  zol::Charge(L, 64 * ZOL_CHARGE_BUCKET);
  L->mutex = nullptr;
  L->rwlock = nullptr;
  L->host[0] = nullptr;
  return 0;
}

// Takes no lock, so no other thread may still use L. Interning again needs ZOL_SInit first,
// because insertion indexes the bucket array.
void ZOL_SFreeAll(ZOL_State* L) {
  zol::Uncharge(L, (uint64_t)L->strt.size * ZOL_CHARGE_BUCKET);
  ZOL_Free(L->strt.buckets);
  L->strt.buckets = nullptr;
  L->strt.size = 0;
  if (L->rwlock) {
    pthread_rwlock_destroy(L->rwlock);
    delete L->rwlock;
    L->rwlock = nullptr;
  }
  if (L->mutex) {
    pthread_mutex_destroy(L->mutex);
    delete L->mutex;
    L->mutex = nullptr;
  }
}

TInternString* ZOL_SGetLstr(ZOL_State* L, const char* s, size_t len, uint32_t* outHash) {
  uint32_t h = zol::StringHash(s, len);
  if (outHash) *outHash = h;
  zol::TGuardForL g(L, zol::lgsRead);
  return zol::Lookup(L, s, len, h);
}

namespace zol {
namespace {
template <class S>
TInternString* NewLstr(ZOL_State* L, const char* s, size_t len, S& steps) {
  uint32_t h = StringHash(s, len);
  {
    TGuardForL g(L, lgsRead);
    if (TInternString* t = Lookup(L, s, len, h, steps)) return t;
  }
  if (len > SIZE_MAX - ZOL_CHARGE_INTERN) throw 1;
  // Lookup, insertion and growth under one write lock, so two threads of a
  // shared state cannot insert the same text twice or race a resize.
  TGuardForL g(L, lgsWrite);
  // Another thread may have inserted the text between the two locks, so a shared state is searched
  // again. Without locks nothing can have changed.
  if (L->rwlock)
    if (TInternString* t = Lookup(L, s, len, h, steps)) return t;
  // The 37 extra bytes are the 36-byte head and the NUL: "abc" takes 40.
  TInternString* t = static_cast<TInternString*>(ZOL_Realloc(L, nullptr, len + ZOL_CHARGE_INTERN));
  t->hash = h;
  t->owner = L;
  t->len = (int64_t)len;
  t->mark = 0;
  if (len) memcpy(t->text, s, len);
  t->text[len] = 0;
  uint32_t b = h & (uint32_t)(L->strt.size - 1);
  t->next = L->strt.buckets[b];
  L->strt.buckets[b] = t;
  zol::Charge(L, len + ZOL_CHARGE_INTERN);
  L->strt.count++;
  // The 65th string doubles 64 buckets to 128. The cap ends growth at 2^30 buckets, as the next
  // doubling would overflow int32_t. Resize is called directly because ZOL_SResize would take the
  // write lock again.
  if (L->strt.count > L->strt.size && L->strt.size <= 0x3FFFFFFC) zol::Resize(L, &L->strt, L->strt.size * 2);
  return t;
}
}  // namespace

// Adds to *steps, so the caller must initialise it.
TInternString* SNewLstrCounted(ZOL_State* L, const char* s, size_t len, uint64_t* steps) {
  CountSteps counted;
  TInternString* t = NewLstr(L, s, len, counted);
  *steps += counted.n;
  return t;
}
}  // namespace zol

TInternString* ZOL_SNewLstr(ZOL_State* L, const char* s, size_t len) {
  zol::NoSteps none;
  return zol::NewLstr(L, s, len, none);
}

TInternString* ZOL_SNew(ZOL_State* L, const char* s) { return ZOL_SNewLstr(L, s, strlen(s)); }

void ZOL_SFree(ZOL_State*, TInternString*) {}

void ZOL_SResize(ZOL_State* L, ZOL_StringTable* tb, int32_t n) {
  if (n <= 0 || (n & (n - 1)) != 0) return;  // bucket counts are powers of two
  zol::TGuardForL g(L, zol::lgsWrite);
  zol::Resize(L, tb, n);
}

// Must run before L is shared, since the check and the setup are themselves unguarded.
void ZOL_SetLockForL(ZOL_State* L) {
  if (L->rwlock) return;
  L->rwlock = new pthread_rwlock_t;
  pthread_rwlock_init(L->rwlock, nullptr);
  L->mutex = new pthread_mutex_t;
  pthread_mutex_init(L->mutex, nullptr);
}

// Pushes h at the head, whose prev is null; h must not already be in a list.
void ZOL_AddHashToL(ZOL_State* L, Hash* h) {
  zol::TGuardForL g(L, zol::lgsMutex);
  h->owner = L;
  h->prev = nullptr;
  h->next = L->tables;
  if (L->tables) L->tables->prev = h;
  L->tables = h;
}

ZOL_State* ZOL_GetGlobalL(void) {
  zol::ThreadState& ts = zol::t_state;
  if (!ts.L) {
    ZOL_State* L = new ZOL_State();  // zero-filled
    ZOL_SInit(L);
    {
      std::lock_guard<std::mutex> lk(zol::g_thread_states_mu);
      zol::g_thread_states->push_back(L);
    }
    // Stored last, so a throw during setup leaves the thread without a half-made state.
    ts.L = L;
  }
  return ts.L;
}

// ---- the state's allocator ----

void* ZOL_Realloc(ZOL_State* L, void* p, size_t n) {
  if (n == 0) {
    ZOL_Free(p);
    return nullptr;
  }
  if (n > SIZE_MAX - 3) zolp_error(L, "memory allocation error: block too big");
  bool fresh = p == nullptr;
  void* q = ZOL_Realloc2(p, n);
  if (!q) throw 1;
  // Only fresh blocks are zeroed; bytes gained by growing an old block are not.
  if (fresh) memset(q, 0, n);
  return q;
}

int ZOL_CheckMoreMem(ZOL_State* L, uint64_t want, bool report) {
  if (!L || !L->hook) return 1;
  uint64_t limit = L->hook(L, ZOL_HOOK_MEMLIMIT, 0, 0);
  if (limit == 0) return 1;
  // Testing memory < limit first keeps the unsigned subtraction from wrapping. With limit 1000 and
  // 900 charged, 100 more passes and 101 fails.
  if (L->memory < limit && limit - L->memory >= want) return 1;
  if (report) L->hook(L, ZOL_HOOK_OVERLIMIT, want, 0);
  return 0;
}
