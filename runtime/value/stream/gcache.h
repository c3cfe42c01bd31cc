#pragma once
// Global value cache: named values shared between interpreter states, per process
// and per user, with end times, a removed list and an optional reclaim thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

struct GSGlobalEnv;

struct VqGlobalCache {
  std::atomic<uint64_t> refs{0};
  GSGlobalEnv* env = nullptr;
  TObject* value = nullptr;  // deep copy owned by the environment's state
  double createtm = 0;
  double endtm = 0;  // not above 0: no end
  uint8_t expired = 0;
  double expiredtm = 0;
  uint64_t removed = 0;
  std::string name;
  uint64_t memsize = 0;
  std::mutex lock;  // guards related
  std::map<ZOL_State*, uint32_t> related;

  void IncRef(ZOL_State* L);
  // Drops one count; at the last one the entry is destroyed and, with takeValue, its
  // value is detached and handed to the caller (who frees it in the env state).
  TObject* DecRef(ZOL_State* L, bool takeValue);
  void IncRelatedL(ZOL_State* L);
  void DecRelatedL(ZOL_State* L);
  bool IsTMExpired() const;
  bool IsVersionExpired() const { return expired != 0; }
  void SetVersionExpired();
  bool IsExpiredToError(double graceDays) const;
  void SetRemoved();
  void StopRelated();
  void GetValue(ZOL_State* L, TObject* out);
  ZOL_State* GetL();
  void GetInfo(ZOL_State* L, TObject* out, bool withOwners);
};

struct GSGlobalEnv {
  ZOL_State state;                              // cached values live here
  std::shared_mutex rw;                         // guards names
  std::map<std::string, VqGlobalCache*> names;  // holds one count per entry
  std::mutex removedLock;                       // guards removed
  std::set<VqGlobalCache*> removed;
  // Serialises every change of the state's content (copies in, frees): tables of one
  // state share its list of live tables and its memory counter.
  std::mutex valueLock;

  GSGlobalEnv();
  ~GSGlobalEnv();
  GSGlobalEnv(const GSGlobalEnv&) = delete;
  GSGlobalEnv& operator=(const GSGlobalEnv&) = delete;

  int SetCache(const char* name, ZOL_State* L, TObject* value, double endtm);
  int DeleteCache(const char* name);
  VqGlobalCache* GetCache(const char* name);
  void RemoveTMExpired();
  void CheckRemoved();
  void FreeValue(TObject* v);
  // Drops the name map's counts only: entries still held elsewhere stay valid.
  void ReleaseNames();
};

// Win32 MEMORYSTATUS layout.
struct TMemoryStatus {
  uint32_t dwLength;
  uint32_t dwMemoryLoad;
  uint64_t dwTotalPhys;
  uint64_t dwAvailPhys;
  uint64_t dwTotalPageFile;
  uint64_t dwAvailPageFile;
  uint64_t dwTotalVirtual;
  uint64_t dwAvailVirtual;
};

// Scope guard holding one count of an entry.
class GuardGlobalCache {
 public:
  explicit GuardGlobalCache(VqGlobalCache* c);
  ~GuardGlobalCache();
  GuardGlobalCache(const GuardGlobalCache&) = delete;
  GuardGlobalCache& operator=(const GuardGlobalCache&) = delete;

 private:
  VqGlobalCache* c_;
};

ZOL_API GSGlobalEnv* VqGetGlobalCacheForUser(const char* user);
ZOL_API int ZOL_SetGlobalCache(ZOL_State* L, const char* user, const char* name, TObject* value, double endtm);
ZOL_API int ZOL_GetGlobalCache(ZOL_State* L, const char* user, const char* name, TObject* out, int copy);
ZOL_API void ZOL_GlobalCacheInfo(ZOL_State* L, VqGlobalCache* cache, TObject* out);
ZOL_API void ZOL_GlobalCacheInfoList(ZOL_State* L, TObject* out);
ZOL_API void ZOL_GlobalCacheRemovedList(ZOL_State* L, TObject* out);
ZOL_API int ZOL_ValueFromGlobalCache(ZOL_State* L, VqGlobalCache* cache, TObject* out);
ZOL_API VqGlobalCache* ZOL_AsGlobalCache(const TObject* obj);
ZOL_API bool ZOL_GlobalCacheCheck(const TObject* obj);
ZOL_API ZOL_State* ZOL_GetLFromGlobalCache(VqGlobalCache* cache);
ZOL_API ZOL_State* ZOL_GetLFromGlobalCacheObj(const TObject* obj);
ZOL_API bool ZOL_GlobalCacheTMExpired(VqGlobalCache* cache);
ZOL_API bool ZOL_GlobalCacheExpired(VqGlobalCache* cache);
ZOL_API void ZOL_GlobalCacheIncRef(ZOL_State* L, VqGlobalCache* cache);
ZOL_API TObject* ZOL_GlobalCacheDecRef(ZOL_State* L, VqGlobalCache* cache, int takeValue);
ZOL_API void ZOL_SetTypeGlobalCache(ZOL_State* L, TObject* obj, VqGlobalCache* cache);
ZOL_API int ZOL_CacheToVariable(ZOL_State* L, TObject* obj);
ZOL_API int ZOL_StaticToVariable(ZOL_State* L, TObject* obj);

ZOL_API uint64_t ZOL_CalcMemSize(const TObject* obj);
ZOL_API uint64_t ZOL_CalcHashMemSize(Hash* h);
ZOL_API void GlobalMemoryStatus(TMemoryStatus* ms);
ZOL_API void LoadGlobalCacheConfig(void);

ZOL_API void InitReclaimThread(void);
ZOL_API void StopReclaimThread(void);
ZOL_API uint64_t ZOL_StartThread(void* (*start)(void*), size_t stackSize, void* arg);

namespace zol {
TObject* GlobalCacheValue(VqGlobalCache* cache);
}

namespace zol_gcache {
// Runtime services the cache uses once an upper folder has installed them at
// start-up; until then the reclaim settings keep their defaults, no exit hook
// stops the reclaim thread and owners other than the local user are unnamed.
struct Services {
  int (*profileInt)(const char* section, const char* key, int def) = nullptr;
  void (*addExiting)(void (*fn)()) = nullptr;
  const char* (*userName)(ZOL_State* L) = nullptr;
};
void InstallServices(const Services& s);

// The process-wide environment.
GSGlobalEnv* ProcessEnv();
// Reclaim settings as last read.
struct Config {
  int expiredSecondsCheck = 900;
  int memoryLoadLimit = 90;
  int64_t memoryAvailLimit = 26214400;
  int expiredLoadLimit = 5;
  int64_t expiredAvailLimit = 16777216;
};
Config CurrentConfig();
// Where the memory status is read from (tests point it elsewhere).
void SetMemInfoPath(const char* path);
}  // namespace zol_gcache
