// Global value cache.
#include "runtime/value/stream/gcache.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/own_threads.h"
#include "runtime/base/zolevent.h"
#include "runtime/text/DateUtils.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/guards.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/matrix.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"

namespace zol_gcache {
namespace {
// Runtime services installed from above; each is used only once installed.
struct InstalledServices {
  // The pointers are atomic because the reclaim thread and callers may load them while they are
  // being installed. Null means the service is absent.
  std::atomic<int (*)(const char*, const char*, int)> profileInt{nullptr};
  std::atomic<void (*)(void (*)())> addExiting{nullptr};
  std::atomic<const char* (*)(ZOL_State*)> userName{nullptr};
} gServices;

std::mutex gConfigLock;
Config gConfig;
std::mutex gMemInfoLock;
std::string gMemInfoPath = "/proc/meminfo";

// The mutex and the user map are allocated once and never destroyed, so they stay usable while
// static objects are torn down at exit. The map may be touched only with this lock held.
std::mutex& UsersLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<std::string, GSGlobalEnv*>& Users() {
  static auto* users = new std::map<std::string, GSGlobalEnv*>;  // environments are never removed
  return *users;
}

// Deepest value walked when a value is prepared for sharing.
constexpr int kMaxPrepareDepth = 2000;

// Makes a value safe for concurrent readers: every lazily filled cache of its tables is
// filled now, and deferred values are computed now. False when a computation fails.
bool PrepareShared(ZOL_State* L, TObject* v, int depth) {
  // Bounds the recursion, also for tables that contain themselves. Anything nested deeper makes
  // the preparation fail, and SetCache then stores nothing.
  if (depth > kMaxPrepareDepth) return false;
  // Computing a deferred value may give another deferred value, so up to 64 rounds are made. One
  // that is still deferred after that is refused by the switch below.
  for (int i = 0; i < 64 && v->tag == ZOL_TGRIDCOMPUTE; ++i) {
    try {
      ZOL_StreamPrepareGC(L, v);
    } catch (...) {
      return false;
    }
  }
  switch (v->tag) {
    case ZOL_TGRIDCOMPUTE:
      return false;
    case ZOL_THASH: {
      Hash* h = v->value.h;
      if (!h) return true;
      int64_t lo, hi;
      // The bounds themselves are not used. The call is made so that the table's cached bounds are
      // filled before several threads read it.
      ZOL_HashGetBounds64(h, &lo, &hi);
      for (int32_t i = 0; i < h->size; ++i)
        if (h->node[i].key.tag != ZOL_TNIL && !PrepareShared(L, &h->node[i].val, depth + 1)) return false;
      return true;
    }
    case ZOL_TMATRIX: {
      TMatrix* m = v->value.m;
      if (!m || !m->cells) return true;
      if (m->columns) {
        int64_t lo, hi;
        ZOL_HashGetBounds64(m->columns, &lo, &hi);
      }
      // The extra row is the line of cells ahead of the data rows: 2 rows of 3 columns give 9
      // cells to prepare.
      uint64_t n = (static_cast<uint64_t>(m->rows) + 1) * static_cast<uint64_t>(m->cols);
      for (uint64_t i = 0; i < n; ++i)
        if (!PrepareShared(L, &m->cells[i], depth + 1)) return false;
      return true;
    }
    case ZOL_TGRAPH:
    case ZOL_TGRAPHGROUP: {
      Hash* tables[2] = {nullptr, nullptr};
      if (v->tag == ZOL_TGRAPH && v->value.p) {
        tables[0] = static_cast<TGraph*>(v->value.p)->first;
        tables[1] = static_cast<TGraph*>(v->value.p)->second;
      } else if (v->value.p) {
        tables[0] = static_cast<TBIGGraph*>(v->value.p)->first;
        tables[1] = static_cast<TBIGGraph*>(v->value.p)->second;
      }
      for (Hash* h : tables) {
        if (!h) continue;
        // A temporary borrowed value wraps each table so that the ZOL_THASH case can handle it.
        // Its tag is set back to nil before it goes out of scope, so its destructor has no table
        // to release.
        TObject t;
        t.tag = ZOL_THASH;
        t.own = ZOL_OWN_BORROWED;
        t.value.h = h;
        bool ok = PrepareShared(L, &t, depth + 1);
        t.tag = ZOL_TNIL;
        if (!ok) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

double Now() { return Vq_Now(); }

void ReadConfig() {
  // The lock is held while the service is called, so profileInt must not call CurrentConfig or
  // LoadGlobalCacheConfig itself. Each current value is passed as the default for its setting.
  std::lock_guard<std::mutex> g(gConfigLock);
  auto profileInt = gServices.profileInt.load();
  if (!profileInt) return;
  const char* sec = "Global Cache";
  gConfig.expiredSecondsCheck = profileInt(sec, "ExpiredSecondsCheck", gConfig.expiredSecondsCheck);
  gConfig.memoryLoadLimit = profileInt(sec, "MemoryLoadLimit", gConfig.memoryLoadLimit);
  gConfig.memoryAvailLimit = profileInt(sec, "MemoryAvailLimit", static_cast<int>(gConfig.memoryAvailLimit));
  gConfig.expiredLoadLimit = profileInt(sec, "ExpiredLoadLimit", gConfig.expiredLoadLimit);
  gConfig.expiredAvailLimit = profileInt(sec, "ExpiredAvailLimit", static_cast<int>(gConfig.expiredAvailLimit));
}
}  // namespace

// The three pointers are stored one by one, so a concurrent reader may see a mixture of old and
// new services. A null member switches that service off.
void InstallServices(const Services& s) {
  gServices.profileInt.store(s.profileInt);
  gServices.addExiting.store(s.addExiting);
  gServices.userName.store(s.userName);
}

GSGlobalEnv* ProcessEnv() {
  static GSGlobalEnv* env = new GSGlobalEnv;  // outlives every value that may still refer to it
  return env;
}

// Returns a copy made under the lock, so the caller works with one consistent set of limits.
Config CurrentConfig() {
  std::lock_guard<std::mutex> g(gConfigLock);
  return gConfig;
}

// A null path restores the default.
void SetMemInfoPath(const char* path) {
  std::lock_guard<std::mutex> g(gMemInfoLock);
  gMemInfoPath = path ? path : "/proc/meminfo";
}

namespace {
// At process exit the process-wide environment drops the map's counts only.
struct ProcessEnvExit {
  ProcessEnvExit() { ProcessEnv(); }
  // Entries that are still referenced elsewhere survive this, since only the count owned by the
  // name map is given up.
  ~ProcessEnvExit() { ProcessEnv()->ReleaseNames(); }
} gProcessEnvExit;
}  // namespace
}  // namespace zol_gcache

using namespace zol_gcache;

// ======================= entries =======================

void VqGlobalCache::IncRef(ZOL_State* L) {
  // Takes a count and records L as a holder. It must be matched by DecRef with the same L, or the
  // holder record stays behind.
  refs.fetch_add(1);
  IncRelatedL(L);
}

// Gives up one count, and the holder record of L if one is passed. The last count destroys the
// entry. With takeValue the value is then handed to the caller, who must free it through the
// environment; this lets callers holding the name lock put off the freeing. The result is null
// while other counts remain.
TObject* VqGlobalCache::DecRef(ZOL_State* L, bool takeValue) {
  if (L) DecRelatedL(L);
  if (refs.fetch_sub(1) != 1) return nullptr;
  // Read out before the entry deletes itself, because the environment is still needed to free the
  // value.
  GSGlobalEnv* e = env;
  {
    // The entry leaves the removed set before it is deleted. Walkers of that set hold removedLock
    // throughout, so a walk in progress makes this wait and cannot meet a deleted entry.
    std::lock_guard<std::mutex> g(e->removedLock);
    e->removed.erase(this);
  }
  TObject* v = value;
  value = nullptr;
  delete this;
  if (takeValue) return v;
  if (v) e->FreeValue(v);
  return nullptr;
}

void VqGlobalCache::IncRelatedL(ZOL_State* L) {
  if (!L) return;
  std::lock_guard<std::mutex> g(lock);
  // A state can hold several handles to one entry, so holders are counted and not just listed.
  ++related[L];
}

void VqGlobalCache::DecRelatedL(ZOL_State* L) {
  if (!L) return;
  std::lock_guard<std::mutex> g(lock);
  auto it = related.find(L);
  if (it == related.end()) return;
  // At zero the state is dropped from the map, so StopRelated no longer calls a state that has
  // given up its handles.
  if (--it->second == 0) related.erase(it);
}

// An end time of zero or less means that the entry does not expire by time.
bool VqGlobalCache::IsTMExpired() const { return endtm > 0 && Now() > endtm; }

void VqGlobalCache::SetVersionExpired() {
  expired = 1;
  expiredtm = Now();
}

// Two separate grounds: the entry was replaced or deleted, or its own end time has passed. Either
// must be more than grace ago, measured in the same unit as Now().
bool VqGlobalCache::IsExpiredToError(double grace) const {
  double now = Now();
  return (expired && now > expiredtm + grace) || (endtm > 0 && now > endtm + grace);
}

void VqGlobalCache::SetRemoved() {
  std::lock_guard<std::mutex> g(env->removedLock);
  // Only the first insertion sets the flag; repeated calls change nothing.
  if (env->removed.insert(this).second) removed = 1;
}

void VqGlobalCache::StopRelated() {
  // Each holder's hook runs with this entry's lock held. A hook must therefore not add or drop a
  // handle of this entry on the same thread, as that would need the same lock.
  std::lock_guard<std::mutex> g(lock);
  for (auto& r : related)
    if (r.first && r.first->hook) r.first->hook(r.first, ZOL_HOOK_STOP, 0, 0);
}

// Clears out when there is no value, else duplicates the value from the environment's state into
// L. The caller must hold a count for the duration.
void VqGlobalCache::GetValue(ZOL_State* L, TObject* out) {
  if (!value) {
    ZOL_FreeObjectContent(L, out);
    return;
  }
  ZOL_DupObjectEx(L, &env->state, out, value, true);
}

ZOL_State* VqGlobalCache::GetL() { return env ? &env->state : nullptr; }

void VqGlobalCache::GetInfo(ZOL_State* L, TObject* out, bool withOwners) {
  Hash* h = ZOL_ForceTable(L, out, 16);
  ZOL_SetString(L, ZOL_HashSetSZString(L, h, "name"), name.c_str());
  ZOL_SetInt64(L, ZOL_HashSetSZString(L, h, "memsize"), static_cast<int64_t>(memsize));
  ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "refs"), static_cast<int32_t>(refs.load()));
  ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "tmexpired"), IsTMExpired() ? 1 : 0);
  ZOL_SetReal(L, ZOL_HashSetSZString(L, h, "createtm"), createtm);
  ZOL_SetReal(L, ZOL_HashSetSZString(L, h, "endtm"), endtm);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "expired"), expired);
  ZOL_SetReal(L, ZOL_HashSetSZString(L, h, "expiredtm"), expiredtm);
  if (!withOwners) return;
  // Owner names are gathered under the lock, but the result table is built after it is released,
  // so building values in L does not block other holders.
  std::vector<std::string> owners;
  {
    std::lock_guard<std::mutex> g(lock);
    for (auto& r : related) {
      const char* n = nullptr;
      // User id 0 is reported as "local" and other states by the installed name service. Without a
      // name an empty text is added, so there is still one row for each holder.
      if (r.first && r.first->userId == 0)
        n = "local";
      else if (auto userName = zol_gcache::gServices.userName.load())
        n = userName(r.first);
      owners.push_back(n ? n : "");
    }
  }
  Hash* o = ZOL_ForceTable(L, ZOL_HashSetSZString(L, h, "owners"), 4);
  for (size_t i = 0; i < owners.size(); ++i)
    ZOL_SetString(L, ZOL_HashSetInt(L, o, static_cast<int32_t>(i)), owners[i].c_str());
}

// Keeps an entry alive for a scope without recording a holder. The entry must already be alive
// when the guard is made, and the guard's release may turn out to be the last one.
GuardGlobalCache::GuardGlobalCache(VqGlobalCache* c) : c_(c) {
  if (c_) c_->refs.fetch_add(1);
}
GuardGlobalCache::~GuardGlobalCache() {
  if (c_) c_->DecRef(nullptr, false);
}

// ======================= environments =======================

GSGlobalEnv::GSGlobalEnv() {
  std::memset(static_cast<void*>(&state), 0, sizeof state);
  ZOL_SInit(&state);
  ZOL_SetLockForL(&state);
}

GSGlobalEnv::~GSGlobalEnv() { ReleaseNames(); }

// valueLock serializes the duplicating and freeing done here on the environment's single state. It
// is not recursive, so code that already holds it must call ZOL_FreeObj directly, as SetCache does
// on failure.
void GSGlobalEnv::FreeValue(TObject* v) {
  std::lock_guard<std::mutex> g(valueLock);
  ZOL_FreeObj(&state, v);
}

void GSGlobalEnv::ReleaseNames() {
  std::vector<VqGlobalCache*> entries;
  {
    // The entries are moved out under the write lock and released after it, because releasing can
    // free large values. A second call finds an empty map and does nothing.
    std::unique_lock<std::shared_mutex> w(rw);
    for (auto& n : names) entries.push_back(n.second);
    names.clear();
  }
  for (VqGlobalCache* c : entries) c->DecRef(nullptr, false);
}

// Builds the new entry completely before touching the name map, so readers never see a half-made
// value and wait only for the swap. When building fails, 0 is returned and an existing entry of
// that name stays in place. A null value deletes the name.
int GSGlobalEnv::SetCache(const char* name, ZOL_State* L, TObject* value, double endtm) {
  if (!name) return 0;
  if (!value) return DeleteCache(name);
  VqGlobalCache* entry = new VqGlobalCache;
  entry->env = this;
  entry->createtm = Now();
  entry->endtm = endtm;
  entry->name = name;
  entry->refs.store(1);  // the name map's count
  {
    std::lock_guard<std::mutex> g(valueLock);
    try {
      entry->value = ZOL_NewObject();
      if (!entry->value) throw 1;
      ZOL_DupObjectEx(&state, L, entry->value, value, true);
      // This has to happen before the entry is published, since afterwards several threads may
      // read the value at once.
      if (!PrepareShared(&state, entry->value, 0)) throw 1;
      // Measured after the preparation, when deferred values have been replaced by their results.
      entry->memsize = ZOL_CalcMemSize(entry->value);
    } catch (...) {
      if (entry->value) {
        // A second exception while cleaning up is swallowed, so the entry is still deleted and the
        // caller gets 0.
        try {
          ZOL_FreeObj(&state, entry->value);
        } catch (...) {
        }
      }
      delete entry;
      return 0;
    }
  }
  TObject* oldValue = nullptr;
  {
    std::unique_lock<std::shared_mutex> w(rw);
    auto it = names.find(name);
    if (it != names.end()) {
      VqGlobalCache* old = it->second;
      // The old entry is marked and put into the removed set before its count is dropped, because
      // dropping the last count deletes it. If readers still hold it, DecRef returns null and the
      // entry waits in the set, where CheckRemoved can find it.
      old->SetVersionExpired();
      old->SetRemoved();
      it->second = entry;
      oldValue = old->DecRef(nullptr, true);
    } else {
      names.emplace(name, entry);
    }
  }
  // Freed only after the name lock is released, so a large old value does not hold up readers.
  if (oldValue) FreeValue(oldValue);
  return 1;
}

// The name must not be null; the callers test it first. An unknown name returns 0, and a found
// entry is retired in the same order as in SetCache.
int GSGlobalEnv::DeleteCache(const char* name) {
  TObject* oldValue = nullptr;
  {
    std::unique_lock<std::shared_mutex> w(rw);
    auto it = names.find(name);
    if (it == names.end()) return 0;
    VqGlobalCache* old = it->second;
    names.erase(it);
    old->SetVersionExpired();
    old->SetRemoved();
    oldValue = old->DecRef(nullptr, true);
  }
  if (oldValue) FreeValue(oldValue);
  return 1;
}

// Returns the entry with a count that the caller must give back through DecRef. The count is taken
// while the shared lock is held, so no writer can drop the map's count between finding the entry
// and taking it.
VqGlobalCache* GSGlobalEnv::GetCache(const char* name) {
  std::shared_lock<std::shared_mutex> r(rw);
  auto it = names.find(name);
  if (it == names.end()) return nullptr;
  VqGlobalCache* c = it->second;
  // An entry past its end time is treated as missing but stays in the map, since erasing it would
  // need the write lock. RemoveTMExpired takes it out later.
  if (c->endtm > 0 && Now() > c->endtm) return nullptr;
  c->refs.fetch_add(1);
  return c;
}

void GSGlobalEnv::RemoveTMExpired() {
  std::vector<TObject*> values;
  {
    std::unique_lock<std::shared_mutex> w(rw);
    // The time is read once, so all entries of a pass are judged against the same moment.
    double now = Now();
    for (auto it = names.begin(); it != names.end();) {
      VqGlobalCache* c = it->second;
      if (c->endtm > 0 && now > c->endtm) {
        // The erase returns the next position; the entry itself remains reachable through c until
        // its count is dropped.
        it = names.erase(it);
        if (TObject* v = c->DecRef(nullptr, true)) values.push_back(v);
      } else {
        ++it;
      }
    }
  }
  for (TObject* v : values) FreeValue(v);
}

// Stops states that hold on to replaced or deleted entries for too long, and only when memory is
// short. It frees nothing itself: the memory comes back when the stopped states give up their
// handles.
void GSGlobalEnv::CheckRemoved() {
  {
    std::lock_guard<std::mutex> g(removedLock);
    // The lock is let go after this quick test, so reading the configuration and the memory
    // figures does not hold up threads that release entries.
    if (removed.empty()) return;
  }
  LoadGlobalCacheConfig();
  Config cfg = CurrentConfig();
  TMemoryStatus ms;
  std::memset(&ms, 0, sizeof ms);
  ms.dwLength = sizeof ms;
  GlobalMemoryStatus(&ms);
  uint64_t total = ms.dwTotalPhys;
  // A total of 0 means the memory figures could not be read. The two memory tests are then skipped
  // and only the expiry rules decide.
  if (total) {
    // Work goes on only when the load is above its limit and the available memory, in KiB, is not
    // above its own limit.
    if (ms.dwMemoryLoad <= static_cast<uint32_t>(std::max(cfg.memoryLoadLimit, 0))) return;
    if (static_cast<int64_t>(ms.dwAvailPhys / 1024) > cfg.memoryAvailLimit) return;
  }
  std::lock_guard<std::mutex> g(removedLock);
  // Converts seconds to days, the unit of the time stamps: 3600 seconds become about 0.0417.
  double grace = cfg.expiredSecondsCheck / 86400.0;
  std::vector<VqGlobalCache*> hit;
  uint64_t sum = 0;
  for (VqGlobalCache* c : removed) {
    if (c->IsExpiredToError(grace)) {
      hit.push_back(c);
      sum += c->memsize;
    }
  }
  auto below = [&](uint64_t s) {
    // Either test is enough to call the remainder small. The percentage is cut to a whole number:
    // with total 1000 and limit 5, a sum of 49 gives 4 and is below, while 50 gives 5 and is not.
    return (total && s * 100 / total < static_cast<uint64_t>(std::max(cfg.expiredLoadLimit, 0))) ||
           static_cast<int64_t>(s / 1024) < cfg.expiredAvailLimit;
  };
  if (hit.empty() || below(sum)) return;
  // Largest first, so that the target is reached by stopping the holders of as few entries as
  // possible.
  std::sort(hit.begin(), hit.end(), [](VqGlobalCache* a, VqGlobalCache* b) { return a->memsize > b->memsize; });
  for (VqGlobalCache* c : hit) {
    c->StopRelated();
    // Subtracting at most sum keeps the unsigned value from wrapping.
    sum -= std::min(sum, c->memsize);
    if (below(sum)) break;
  }
}

// A null user means the process-wide environment. Any other user gets an environment on first use,
// even if the call only looks something up, and the returned pointer stays valid because these
// environments are never removed.
GSGlobalEnv* VqGetGlobalCacheForUser(const char* user) {
  if (!user) return ProcessEnv();
  std::lock_guard<std::mutex> g(UsersLock());
  auto& users = Users();
  auto it = users.find(user);
  if (it != users.end()) return it->second;
  GSGlobalEnv* env = new GSGlobalEnv;
  users.emplace(user, env);
  return env;
}

// ======================= C API =======================

int ZOL_SetGlobalCache(ZOL_State* L, const char* user, const char* name, TObject* value, double endtm) {
  GSGlobalEnv* env = VqGetGlobalCacheForUser(user);
  // A null name gives 0 on both paths: SetCache tests it itself, while DeleteCache relies on the
  // test here.
  return value ? env->SetCache(name, L, value, endtm) : (name ? env->DeleteCache(name) : 0);
}

// Tables, matrices and fixed arrays are handed out as a shared handle unless a copy is asked for
// or L is the environment's own state. Other values are duplicated straight away.
int ZOL_GetGlobalCache(ZOL_State* L, const char* user, const char* name, TObject* out, int copy) {
  if (!name || !out) return 0;
  GSGlobalEnv* env = VqGetGlobalCacheForUser(user);
  VqGlobalCache* c = env->GetCache(name);
  if (!c) return 0;
  uint8_t tag = c->value ? c->value->tag : static_cast<uint8_t>(ZOL_TNIL);
  if (!copy && L != &env->state && (tag == ZOL_THASH || tag == ZOL_TMATRIX || tag == ZOL_TFIXEDMATRIX)) {
    ZOL_FreeObjectContent(L, out);
    out->tag = ZOL_TGLOBALCACHE;
    out->value.p = c;  // keeps the count taken by GetCache
    out->aux = 0;
    out->own = ZOL_OWN_OWNED;
    // Only the holder record is added. Calling IncRef here would count the handle twice and the
    // entry would never be freed.
    c->IncRelatedL(L);
    return 1;
  }
  try {
    c->GetValue(L, out);
  } catch (...) {
    // The count from GetCache must be given back on this path too, or a failed duplication would
    // keep the entry alive for good.
    c->DecRef(nullptr, false);
    throw;
  }
  c->DecRef(nullptr, false);
  return 1;
}

void ZOL_GlobalCacheInfo(ZOL_State* L, VqGlobalCache* cache, TObject* out) {
  if (cache && out) cache->GetInfo(L, out, false);
}

namespace {
// Lists entries of the process-wide environment only, in rows numbered from 0. The lock held
// during the walk keeps the entries from being deleted, so no counts are taken.
void InfoList(ZOL_State* L, TObject* out, bool removedSet) {
  GSGlobalEnv* env = ProcessEnv();
  Hash* h = ZOL_ForceTable(L, out, 4);
  int32_t i = 0;
  if (removedSet) {
    std::lock_guard<std::mutex> g(env->removedLock);
    for (VqGlobalCache* c : env->removed) c->GetInfo(L, ZOL_HashSetInt(L, h, i++), true);
  } else {
    std::shared_lock<std::shared_mutex> r(env->rw);
    for (auto& n : env->names) n.second->GetInfo(L, ZOL_HashSetInt(L, h, i++), true);
  }
}
}  // namespace

void ZOL_GlobalCacheInfoList(ZOL_State* L, TObject* out) {
  if (out) InfoList(L, out, false);
}
void ZOL_GlobalCacheRemovedList(ZOL_State* L, TObject* out) {
  if (out) InfoList(L, out, true);
}

// The caller must hold a count on the entry, as none is taken here.
int ZOL_ValueFromGlobalCache(ZOL_State* L, VqGlobalCache* cache, TObject* out) {
  if (!cache || !out) return 0;
  cache->GetValue(L, out);
  return 1;
}

VqGlobalCache* ZOL_AsGlobalCache(const TObject* obj) {
  return obj && obj->tag == ZOL_TGLOBALCACHE ? static_cast<VqGlobalCache*>(obj->value.p) : nullptr;
}
bool ZOL_GlobalCacheCheck(const TObject* obj) { return obj && obj->tag == ZOL_TGLOBALCACHE; }
ZOL_State* ZOL_GetLFromGlobalCache(VqGlobalCache* cache) { return cache ? cache->GetL() : nullptr; }
ZOL_State* ZOL_GetLFromGlobalCacheObj(const TObject* obj) { return ZOL_GetLFromGlobalCache(ZOL_AsGlobalCache(obj)); }
bool ZOL_GlobalCacheTMExpired(VqGlobalCache* cache) { return cache && cache->IsTMExpired(); }
bool ZOL_GlobalCacheExpired(VqGlobalCache* cache) { return cache && cache->IsVersionExpired(); }

void ZOL_GlobalCacheIncRef(ZOL_State* L, VqGlobalCache* cache) {
  if (cache) cache->IncRef(L);
}

TObject* ZOL_GlobalCacheDecRef(ZOL_State* L, VqGlobalCache* cache, int takeValue) {
  return cache ? cache->DecRef(L, takeValue != 0) : nullptr;
}

// Takes over a count the caller already owns: it records L as a holder but does not raise refs.
// Since the old content is freed first, that count must not be the one obj itself was holding.
void ZOL_SetTypeGlobalCache(ZOL_State* L, TObject* obj, VqGlobalCache* cache) {
  ZOL_FreeObjectContent(L, obj);
  obj->tag = ZOL_TGLOBALCACHE;
  obj->value.p = cache;
  obj->aux = 0;
  obj->own = ZOL_OWN_OWNED;
  if (cache) cache->IncRelatedL(L);
}

// The pointer is borrowed and stays valid only as long as the caller holds a count on the entry.
TObject* zol::GlobalCacheValue(VqGlobalCache* cache) { return cache ? cache->value : nullptr; }

int ZOL_CacheToVariable(ZOL_State* L, TObject* obj) {
  if (!obj || obj->tag != ZOL_TGLOBALCACHE) return 0;
  VqGlobalCache* c = static_cast<VqGlobalCache*>(obj->value.p);
  // The result is written into obj, the very object whose handle keeps the entry alive. The extra
  // count keeps the source value in existence until the duplication has finished.
  GuardGlobalCache hold(c);
  if (c && c->value) {
    ZOL_DupObjectEx(L, &c->env->state, obj, c->value, true);
  } else {
    ZOL_FreeObjectContent(L, obj);
  }
  return 1;
}

int ZOL_StaticToVariable(ZOL_State* L, TObject* obj) {
  if (!obj) return 0;
  // Comes first because opening a cache handle can produce a table or fixed array, which the next
  // steps then have to convert as well.
  ZOL_CacheToVariable(L, obj);
  if (obj->tag == ZOL_THASH) {
    ZOL_HashToVariable(L, obj);
  } else if (obj->tag == ZOL_TFIXEDMATRIX) {
    ZOL_FixedMatrixToVariable(L, obj);
  }
  if (obj->own == ZOL_OWN_CONST) {
    // Constant text is never freed, so it can be read while the value is re-set.
    if (obj->tag == ZOL_TSTRING) {
      const char* p = obj->value.s ? obj->value.s : "";
      ZOL_SetStringEx(L, obj, p, static_cast<size_t>(ZOL_StringLen(obj)));
    } else if (obj->tag == ZOL_TWSTRING) {
      const char16_t* p = obj->value.ws ? obj->value.ws : u"";
      ZOL_SetWStringEx(L, obj, p, static_cast<size_t>(ZOL_WStringLen(obj)));
    } else {
      obj->own = ZOL_OWN_OWNED;
    }
  }
  // Any non-null object gives 1, including one that needed no conversion.
  return 1;
}

// ======================= memory estimate =======================

namespace {
uint64_t MemSize(const TObject* obj, int depth);

uint64_t HashSize(Hash* h, int depth) {
  if (!h) return 0;
  // Node slots are counted whether used or not, but values are added only for slots that have a
  // key. The text of the keys is not added.
  uint64_t n = 128 + 44 * static_cast<uint64_t>(h->size) + 8 * static_cast<uint64_t>(h->strCapacity);
  for (int32_t i = 0; i < h->size; ++i)
    if (h->node[i].key.tag != ZOL_TNIL) n += MemSize(&h->node[i].val, depth + 1);
  return n;
}

uint64_t MemSize(const TObject* obj, int depth) {
  // Values nested too deeply count as 0, which also ends the walk in a table that contains itself.
  // Plain numbers add nothing because they live inside the slot already counted.
  if (!obj || depth > kMaxPrepareDepth) return 0;
  switch (obj->tag) {
    case ZOL_TSTRING:
      // A positive aux is used as it stands; otherwise the text is measured and its terminator
      // added.
      if (obj->aux > 0) return static_cast<uint64_t>(obj->aux);
      return obj->value.s ? std::strlen(obj->value.s) + 1 : 0;
    case ZOL_THASH:
      return HashSize(obj->value.h, depth);
    case ZOL_TGRAPH: {
      TGraph* g = static_cast<TGraph*>(obj->value.p);
      return g ? HashSize(g->first, depth) + HashSize(g->second, depth) + 56 : 0;
    }
    case ZOL_TGRAPHGROUP: {
      TBIGGraph* g = static_cast<TBIGGraph*>(obj->value.p);
      return g ? HashSize(g->first, depth) + HashSize(g->second, depth) + 16 : 0;
    }
    case ZOL_TBINARY:
      return static_cast<uint64_t>(obj->aux) + 17;
    case ZOL_TMATRIX: {
      TMatrix* m = obj->value.m;
      if (!m) return 0;
      uint64_t n = static_cast<uint64_t>(m->capacity) + 57;
      if (m->cells) {
        uint64_t cells = (static_cast<uint64_t>(m->rows) + 1) * static_cast<uint64_t>(m->cols);
        for (uint64_t i = 0; i < cells; ++i) n += MemSize(&m->cells[i], depth + 1);
      }
      return n + HashSize(m->columns, depth);
    }
    case ZOL_TGRIDCOMPUTE: {
      TGridCompute* g = static_cast<TGridCompute*>(obj->value.p);
      return g ? g->size + 176 : 0;
    }
    case ZOL_TWSTRING: {
      // Two bytes per unit: aux 5 gives 10, while with aux 0 a text of three units gives (3 + 1) *
      // 2 = 8.
      if (obj->aux > 0) return static_cast<uint64_t>(obj->aux) * 2;
      uint64_t n = 0;
      if (obj->value.ws)
        while (obj->value.ws[n]) ++n;
      return (n + 1) * 2;
    }
    case ZOL_TFIXEDMATRIX: {
      TFixedMatrix* fm = obj->value.fm;
      if (!fm) return 0;
      uint64_t n = 72 + 8 * static_cast<uint64_t>(fm->dims);
      // The buffer is counted only for an array without a parent, so one buffer is not counted for
      // both.
      if (!fm->parent) n += fm->bufsize;
      return n;
    }
    default:
      return 0;
  }
}
}  // namespace

uint64_t ZOL_CalcMemSize(const TObject* obj) { return MemSize(obj, 0); }
uint64_t ZOL_CalcHashMemSize(Hash* h) { return HashSize(h, 0); }

void GlobalMemoryStatus(TMemoryStatus* ms) {
  if (!ms) return;
  // All figures are cleared first, so a file that cannot be opened leaves zeros, which
  // CheckRemoved takes as unknown.
  ms->dwTotalPhys = 0;
  ms->dwAvailPhys = 0;
  ms->dwMemoryLoad = 0;
  std::string path;
  {
    std::lock_guard<std::mutex> g(gMemInfoLock);
    // The path is copied out so that the file is read without holding the lock.
    path = gMemInfoPath;
  }
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return;
  char line[256];
  uint64_t values[3] = {0, 0, 0};
  // Relies on the order of /proc/meminfo on Linux, where the first three lines are total, free and
  // available memory in kB. The third, not the second, is used as available memory.
  for (int i = 0; i < 3 && std::fgets(line, sizeof line, f); ++i) {
    const char* p = line;
    while (*p && (*p < '0' || *p > '9')) ++p;
    unsigned long long v = 0;
    if (std::sscanf(p, "%llu", &v) == 1) values[i] = v;
  }
  std::fclose(f);
  ms->dwTotalPhys = values[0] * 1024;
  ms->dwAvailPhys = values[2] * 1024;
  // The comparison keeps the unsigned subtraction from wrapping. A total of 16000 with 4000
  // available gives a load of 75.
  if (ms->dwTotalPhys && ms->dwAvailPhys <= ms->dwTotalPhys)
    ms->dwMemoryLoad = static_cast<uint32_t>((ms->dwTotalPhys - ms->dwAvailPhys) * 100 / ms->dwTotalPhys);
}

void LoadGlobalCacheConfig(void) { ReadConfig(); }

// ======================= reclaim thread =======================

namespace {
struct ReclaimThread {
  zol::TSimplyEvent event;
  std::atomic<bool> terminate{false};
  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};
  std::thread thread;
  std::mutex lock;

  void Run() {
    while (!terminate.load()) {
      try {
        ProcessEnv()->RemoveTMExpired();
        ProcessEnv()->CheckRemoved();
        // The lock belongs to the try block, so it is released before the thread waits and other
        // threads can look up environments meanwhile.
        std::lock_guard<std::mutex> g(UsersLock());
        for (auto& u : Users()) u.second->RemoveTMExpired();
      } catch (...) {
        // A failing pass must not end the thread or the process; the next pass retries.
      }
      // Tested again after the pass, so a stop requested during the pass ends the thread without
      // another wait.
      if (terminate.load()) break;
      event.waitfor(1000);
    }
  }
  void Start() {
    std::lock_guard<std::mutex> g(lock);
    // The flag is never cleared, so the thread is started at most once, even after it has been
    // stopped.
    if (started.exchange(true)) return;
    zol::OwnThreadStart own;
    thread = std::thread([this] { Run(); });
  }
  void Stop() {
    std::lock_guard<std::mutex> g(lock);
    if (stopped.exchange(true)) return;
    // Set before the event is signalled, so the woken thread sees it and leaves its loop.
    terminate.store(true);
    event.SetEvent();
    // A thread that joined itself would never finish, so when Stop runs on the reclaim thread the
    // thread is detached instead.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
      thread.join();
    else if (thread.joinable())
      thread.detach();
  }
  ~ReclaimThread() { Stop(); }
};

ReclaimThread& Reclaimer() {
  static ReclaimThread startReclaimThread;
  return startReclaimThread;
}
}  // namespace

void StopReclaimThread(void) { Reclaimer().Stop(); }

void InitReclaimThread(void) {
  static std::once_flag once;
  std::call_once(once, [] {
    // The stop function is registered before the thread starts. Without that service the
    // destructor of the static object still stops the thread at exit.
    if (auto addExiting = zol_gcache::gServices.addExiting.load()) addExiting(StopReclaimThread);
    Reclaimer().Start();
  });
}

// A stack size of 0 keeps the default. The thread is detached, so the returned id must not be
// joined, and arg has to stay valid until the new thread has finished with it. The result is 0
// when the thread could not be created.
uint64_t ZOL_StartThread(void* (*start)(void*), size_t stackSize, void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize) pthread_attr_setstacksize(&attr, stackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, start, arg);
  pthread_attr_destroy(&attr);
  return rc == 0 ? static_cast<uint64_t>(tid) : 0;
}
