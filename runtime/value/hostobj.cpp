/*
 * Creates and releases the objects a host attaches to values, and keeps the registries they depend
 * on. A manager record is registered under a name and looked up when an Any value is created; its
 * callbacks then make and free the data that value carries. A weak record and its target point at
 * each other, and whichever goes first clears the other's pointer. Graphs and grid computes follow
 * the same pattern of allocate, charge to the state, release and uncharge. Any values keep a bare
 * pointer to their manager, so ZOL_AnyManCleanup belongs after those values are released.
 */
#include "runtime/value/hostobj.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/base/alloc.h"
#include "runtime/value/lcore.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/strhash.h"

namespace {

using zol::CallHook;
using zol::Charge;
using zol::Uncharge;

// Weak-capable targets (an _TAny, or a host object of the same shape) keep
// their weak record in the fourth word.
inline TWeakRecord*& WeakField(void* target) { return static_cast<_TAny*>(target)->weak; }

// Several names may lead to the same record, so the number of entries can exceed the number of
// managers.
typedef std::unordered_map<std::string, _TAnyMan*> ManMap;

// Network threads look managers up while a host may register more: the
// registry is read under a shared lock. The registries live for the whole
// process (never destroyed, so late threads and exit paths can still read).
std::shared_mutex& g_manLock = *new std::shared_mutex;
// Null until ZOL_AnyManInit or the first registration creates the map; readers test for that.
std::shared_ptr<ManMap>& g_managers = *new std::shared_ptr<ManMap>;

// Guards g_managerList. Where both are needed this flag is taken before g_manLock; the opposite
// order elsewhere could deadlock.
std::atomic<bool> g_listBusy{false};
// Filled by a fetch that finds it empty and reused by later fetches until ZOL_AnyManCleanup clears
// it.
std::vector<_TAnyMan*>& g_managerList = *new std::vector<_TAnyMan*>;

std::mutex g_doManLock;
TStringHash* g_doMan = nullptr;

// The record pointer leaves the lock with the caller, so it stays good until ZOL_AnyManCleanup or
// ZOL_FreeAnyMan frees the record.
_TAnyMan* FindMan(const char* name) {
  if (!name) return nullptr;
  std::shared_lock<std::shared_mutex> lock(g_manLock);
  if (!g_managers) return nullptr;
  auto it = g_managers->find(name);
  return it == g_managers->end() ? nullptr : it->second;
}

}  // namespace

// ---- managers ----

_TAnyMan* ZOL_NewAnyMan(const char* name, ZOL_AnyCreateFn create, ZOL_AnyFreeFn free, void* fourth,
                        ZOL_AnyDispatchFn dispatch, void* user) {
  // The block must come from ZOL_Malloc, since both ZOL_FreeAnyMan and ZOL_AnyManCleanup give it
  // back with ZOL_Free.
  _TAnyMan* m = static_cast<_TAnyMan*>(ZOL_Malloc(sizeof(_TAnyMan)));
  if (!m) return nullptr;
  // The pointer is kept, not the characters: the caller's string must live as long as the record.
  m->name = const_cast<char*>(name);
  m->create = create;
  m->free = free;
  m->dispatch = dispatch;
  m->fourth = fourth;
  m->user = user;
  return m;
}

// Frees the record alone and leaves the registry as it is. A registered record is freed by
// ZOL_AnyManCleanup, so this call is for one that was not registered.
void ZOL_FreeAnyMan(_TAnyMan* man) { ZOL_Free(man); }

void ZOL_GetAnyMan(_TAnyMan* man, char** name, ZOL_AnyCreateFn* create, ZOL_AnyFreeFn* free, void** fourth,
                   ZOL_AnyDispatchFn* dispatch, void** user) {
  // With a null manager the outputs are left as they were; callers that need a defined result
  // preset them.
  if (!man) return;
  if (name) *name = man->name;
  if (create) *create = man->create;
  if (free) *free = man->free;
  if (fourth) *fourth = man->fourth;
  if (dispatch) *dispatch = man->dispatch;
  if (user) *user = man->user;
}

// From here on the registry owns the record and cleanup frees it. A name already taken is pointed
// at the new record; the earlier one is not freed, as Any values may still refer to it.
void ZOL_RegisterAnyMan(const char* name, _TAnyMan* man) {
  if (!name) return;
  std::unique_lock<std::shared_mutex> lock(g_manLock);
  if (!g_managers) g_managers = std::make_shared<ManMap>();
  (*g_managers)[name] = man;
}

_TAnyMan* ZOL_FindAnyMan(const char* name) { return FindMan(name); }

// Calling this first is optional, since ZOL_RegisterAnyMan creates the map on demand.
void ZOL_AnyManInit(void) {
  std::unique_lock<std::shared_mutex> lock(g_manLock);
  g_managers = std::make_shared<ManMap>();
}

namespace {
void TakeListFlag() {
  bool expected = false;
  while (!g_listBusy.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
    // A failed exchange writes the value it saw into expected. Left at true, the next try would
    // swap true for true and two threads would hold the flag.
    expected = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
}  // namespace

// Frees the registered records. ZOL_FreeAny reads the manager of the value it frees, so Any values
// must be gone before this runs.
void ZOL_AnyManCleanup(void) {
  // The cached list would otherwise hand out the freed records.
  TakeListFlag();
  g_managerList.clear();
  {
    std::unique_lock<std::shared_mutex> lock(g_manLock);
    if (g_managers) {
      // One record may stand under several names: free it once.
      std::unordered_set<_TAnyMan*> freed;
      for (auto& kv : *g_managers)
        if (freed.insert(kv.second).second) ZOL_Free(kv.second);
      // The emptied map stays in place, so later lookups find nothing and new registrations work
      // again.
      g_managers->clear();
    }
  }
  // The flag is held until the map is empty too; released earlier, a fetch could refill the list
  // with records already freed.
  g_listBusy.store(false, std::memory_order_release);
}

// Returns the count and hands the caller a ZOL_Malloc array to free; the records in it still
// belong to the registry. A record registered under two names appears twice. With no managers, or
// when the array cannot be allocated, the result is 0 and *out is null.
int ZOL_AnyManFetchAll(_TAnyMan*** out) {
  TakeListFlag();
  if (g_managerList.empty()) {
    std::shared_lock<std::shared_mutex> lock(g_manLock);
    if (g_managers)
      for (auto& kv : *g_managers) g_managerList.push_back(kv.second);
  }
  int n = static_cast<int>(g_managerList.size());
  _TAnyMan** arr = nullptr;
  if (n > 0) {
    arr = static_cast<_TAnyMan**>(ZOL_Malloc(sizeof(_TAnyMan*) * static_cast<size_t>(n)));
    if (arr)
      memcpy(arr, g_managerList.data(), sizeof(_TAnyMan*) * static_cast<size_t>(n));
    else
      n = 0;
  }
  // A null out asks for the count alone, so the copy made for it is dropped.
  if (out) {
    *out = arr;
  } else {
    ZOL_Free(arr);
  }
  g_listBusy.store(false, std::memory_order_release);
  return n;
}

// ---- Any values ----

_TAny* ZOL_NewAnyWithDataEx(ZOL_State* L, _TAnyMan* man, void* data) {
  // The new value starts with one reference, which belongs to the caller. On a null result data
  // has not been taken over and is still the caller's to free.
  _TAny* a = static_cast<_TAny*>(ZOL_Malloc(sizeof(_TAny)));
  if (!a) return nullptr;
  a->refs = 1;
  a->man = man;
  a->data = data;
  a->weak = nullptr;
  a->zero = 0;
  Charge(L, ZOL_CHARGE_ANY);
  return a;
}

// Looks the manager up, lets it build the data, then wraps that data in a counted record.
_TAny* ZOL_NewAny(ZOL_State* L, const char* className, void* argument, int flag) {
  _TAnyMan* man = FindMan(className);
  if (!man) return nullptr;
  void* data = nullptr;
  if (man->create) {
    data = man->create(L, argument, flag);
    // Null from create means failure, so no value is made. A manager without create yields a value
    // whose data is null.
    if (!data) return nullptr;
  }
  _TAny* a = ZOL_NewAnyWithDataEx(L, man, data);
  // No value exists to own the data now, so the manager has to free it here or it would leak.
  if (!a && data && man->free) man->free(L, data, ZOL_TANY);
  return a;
}

_TAny* ZOL_NewAnyEx(ZOL_State* L, const char* className, void* argument, int flag) {
  return ZOL_NewAny(L, className, argument, flag);
}

// Unlike ZOL_NewAny this does not call create: the caller brings finished data, and keeps it when
// null is returned.
_TAny* ZOL_NewAnyWithData(ZOL_State* L, const char* className, void* data) {
  _TAnyMan* man = FindMan(className);
  return man ? ZOL_NewAnyWithDataEx(L, man, data) : nullptr;
}

// Takes over the caller's reference without raising the count. v's old content is released first,
// so any must not depend on the reference that v held.
void ZOL_SetTypeAny(ZOL_State* L, TObject* v, _TAny* any) {
  if (!v) return;
  ZOL_FreeObjectContent(L, v);
  v->tag = ZOL_TANY;
  v->value.p = any;
  v->aux = 0;
  v->own = ZOL_OWN_OWNED;
}

void ZOL_AnyAddRef(_TAny* any) {
  // A count below 1 marks an object already on its way out; it is not revived.
  if (any && any->refs >= 1) ++any->refs;
}

// Drops one reference. It returns the object while others still hold it and null once it is freed:
// refs 2 becomes 1 and gives the pointer back, refs 1 becomes 0 and frees.
_TAny* ZOL_FreeAny(ZOL_State* L, _TAny* any, int tag) {
  if (!any) return nullptr;
  if (any->refs < 1) return any;
  if (--any->refs > 0) return any;
  if (any->man && any->man->free && any->data) any->man->free(L, any->data, tag);
  // The weak record may outlive the object because weak values hold it; a null target makes them
  // read as dead instead of pointing at freed memory.
  if (any->weak) any->weak->target = nullptr;
  ZOL_Free(any);
  Uncharge(L, ZOL_CHARGE_ANY);
  return nullptr;
}

bool ZOL_AnyCheck(const TObject* v) { return v && v->tag == ZOL_TANY; }

// Gives a borrowed pointer with no reference added. For weak values it is the record's target,
// which is null once the object has died.
_TAny* ZOL_GetAny(const TObject* v) {
  if (!v) return nullptr;
  if (v->tag == ZOL_TANY) return static_cast<_TAny*>(v->value.p);
  if ((v->tag == ZOL_TWEAKPTR || v->tag == ZOL_TWEAKSELF) && v->aux)
    return static_cast<_TAny*>(reinterpret_cast<TWeakRecord*>(v->aux)->target);
  return nullptr;
}

void* ZOL_GetDataFromAny(_TAny* any) { return any ? any->data : nullptr; }
// The old data is not freed here, and the new data goes to the manager's free callback when the
// value ends.
void ZOL_SetDataToAny(_TAny* any, void* data) {
  if (any) any->data = data;
}
_TAnyMan* ZOL_GetAnyManFromAny(_TAny* any) { return any ? any->man : nullptr; }

bool ZOL_isZOLClass(const TObject* v, const char* className, void** outData) {
  if (!v || v->tag != ZOL_TANY || !v->value.p) return false;
  _TAny* a = static_cast<_TAny*>(v->value.p);
  if (!a->man || !a->man->name || !className) return false;
  // Managers keep the name pointer they were given, so equal pointers settle the common case
  // before the characters are compared.
  if (a->man->name != className && strcmp(a->man->name, className) != 0) return false;
  if (outData) *outData = a->data;
  return true;
}

uint64_t ZOL_FindAnyByName(ZOL_State* L, TObject* value, const char* className) {
  return CallHook(L, ZOL_HOOK_FINDOBJECT, reinterpret_cast<uint64_t>(value), reinterpret_cast<uint64_t>(className));
}

// ---- weak values ----

TWeakRecord* ZOL_NewWeakPtr(ZOL_State* L, void* target) {
  if (!target) return nullptr;
  TWeakRecord*& field = WeakField(target);
  // A target has at most one weak record: a second request returns the same pointer with refs
  // raised from 1 to 2.
  if (field) {
    ++field->refs;
    return field;
  }
  TWeakRecord* w = static_cast<TWeakRecord*>(ZOL_Malloc(sizeof(TWeakRecord)));
  if (!w) return nullptr;
  w->refs = 1;
  w->kind = ZOL_TANY;
  w->target = target;
  w->owner = L;
  field = w;
  Charge(L, ZOL_CHARGE_WEAK);
  return w;
}

void ZOL_FreeWeakPtr(ZOL_State* L, TWeakRecord* record) {
  if (!record || record->refs < 1) return;
  if (--record->refs > 0) return;
  // The target is still alive but its record is about to go; clearing the field lets the next
  // ZOL_NewWeakPtr make a fresh one.
  if (record->target) WeakField(record->target) = nullptr;
  ZOL_Free(record);
  Uncharge(L, ZOL_CHARGE_WEAK);
}

// Writes the weak form of src to dst and returns 1. The result is built in tmp first, so when 0 is
// returned dst is untouched.
int ZOL_MakeWeakObject(ZOL_State* L, const TObject* src, TObject* dst) {
  if (!src || !dst) return 0;
  TObject tmp;
  switch (src->tag) {
    case ZOL_TINT:
      // Integer 0 passes through as itself; other integers have no weak form.
      if (src->value.i != 0) return 0;
      tmp.tag = ZOL_TINT;
      break;
    case ZOL_TFUNCTION:
    case ZOL_TSELF: {
      if (!src->value.p) return 0;
      uint64_t target = CallHook(L, ZOL_HOOK_WEAKTARGET, src->value.u64);
      if (!target) return 0;
      TWeakRecord* w = ZOL_NewWeakPtr(L, reinterpret_cast<void*>(target));
      if (!w) return 0;
      tmp.tag = src->tag == ZOL_TFUNCTION ? ZOL_TWEAKFUNCTION : ZOL_TWEAKSELF;
      tmp.value.u64 = src->value.u64;
      tmp.aux = reinterpret_cast<int64_t>(w);
      // The payload is held by a reference of its own; it is the target behind it that is held
      // weakly.
      CallHook(L, ZOL_HOOK_ADDREF, src->value.u64);
      break;
    }
    case ZOL_TNIL:
      break;
    case ZOL_TANY: {
      if (!src->value.p) return 0;
      TWeakRecord* w = ZOL_NewWeakPtr(L, src->value.p);
      if (!w) return 0;
      tmp.tag = ZOL_TWEAKPTR;
      tmp.aux = reinterpret_cast<int64_t>(w);
      break;
    }
    case ZOL_TWEAKPTR:
    case ZOL_TWEAKFUNCTION:
    case ZOL_TWEAKSELF: {
      // Copying a weak value shares its record and raises the count. The target is not checked, so
      // a dead weak value copies as a dead one.
      if (src->tag != ZOL_TWEAKPTR && src->value.p) CallHook(L, ZOL_HOOK_ADDREF, src->value.u64);
      tmp.tag = src->tag;
      tmp.value.u64 = src->value.u64;
      tmp.aux = src->aux;
      if (src->aux) ++reinterpret_cast<TWeakRecord*>(src->aux)->refs;
      break;
    }
    default:
      return 0;
  }
  // dst is released only now: it may be src itself.
  ZOL_FreeObjectContent(L, dst);
  memcpy(static_cast<void*>(dst), static_cast<const void*>(&tmp), sizeof(TObject));
  // The byte copy gave dst everything tmp holds; marking tmp borrowed leaves dst as the one owner.
  tmp.own = ZOL_OWN_BORROWED;
  return 1;
}

// Turns a weak value back into a strong one. It returns 0 and leaves dst alone when the target has
// died; values that are already strong are just duplicated.
int ZOL_GetFromWeakObject(ZOL_State* L, TObject* weak, TObject* dst) {
  if (!weak || !dst) return 0;
  switch (weak->tag) {
    case ZOL_TINT:
      if (weak->value.i != 0) return 0;
      ZOL_FreeObjectContent(L, dst);
      dst->tag = ZOL_TINT;
      return 1;
    case ZOL_TFUNCTION:
    case ZOL_TSELF:
    case ZOL_TANY:
      ZOL_DupObject(L, dst, weak, true);
      return 1;
    case ZOL_TNIL:
      ZOL_FreeObjectContent(L, dst);
      return 1;
    case ZOL_TWEAKPTR: {
      TWeakRecord* w = reinterpret_cast<TWeakRecord*>(weak->aux);
      if (!w || !w->target) return 0;
      _TAny* a = static_cast<_TAny*>(w->target);
      ZOL_AnyAddRef(a);  // before dst's release, which may drop the weak value
      ZOL_FreeObjectContent(L, dst);
      dst->tag = ZOL_TANY;
      dst->value.p = a;
      return 1;
    }
    case ZOL_TWEAKFUNCTION:
    case ZOL_TWEAKSELF: {
      TWeakRecord* w = reinterpret_cast<TWeakRecord*>(weak->aux);
      if (!w || !w->target) return 0;
      // Tag, payload and target are read out before dst is released, because dst may be the weak
      // value itself.
      uint8_t tag = weak->tag == ZOL_TWEAKFUNCTION ? ZOL_TFUNCTION : ZOL_TSELF;
      uint64_t payload = weak->value.u64;
      void* target = w->target;
      // A strong function or self value holds its target through this count and keeps the pointer
      // in aux.
      ++static_cast<_TAny*>(target)->refs;
      ZOL_FreeObjectContent(L, dst);
      dst->tag = tag;
      dst->value.u64 = payload;
      dst->aux = reinterpret_cast<int64_t>(target);
      CallHook(L, ZOL_HOOK_ADDREF, payload);
      return 1;
    }
    default:
      return 0;
  }
}

// ---- graphs ----

namespace {
// The two tables of a new graph; when the second cannot be had, the first and
// the graph's block are released before the failure goes on.
void NewGraphTables(ZOL_State* L, void* block, Hash** first, Hash** second) {
  *first = *second = nullptr;
  try {
    *first = ZOL_NewHash(L, 4);
    *second = ZOL_NewHash(L, 4);
  } catch (...) {
    // Null here means the first table was the one that failed; the nulls set at the start make
    // that test valid.
    if (*first) ZOL_GCFreeTable(L, *first);
    ZOL_Free(block);
    throw;
  }
}
}  // namespace

TGraph* ZOL_NewGraph(ZOL_State* L, const char* name, uint32_t kind) {
  TGraph* g = static_cast<TGraph*>(ZOL_Malloc(sizeof(TGraph)));
  if (!g) return nullptr;
  memset(g, 0, sizeof(TGraph));
  g->kind = kind;
  if (name) {
    // One byte fewer than the field, so the zero from memset still ends a name that is cut short.
    size_t n = strnlen(name, sizeof g->name - 1);
    memcpy(g->name, name, n);
  }
  NewGraphTables(L, g, &g->first, &g->second);
  // Charged after the tables exist: a throw from NewGraphTables leaves the state's count
  // unchanged.
  Charge(L, ZOL_CHARGE_GRAPH);
  return g;
}

TBIGGraph* ZOL_NewBGraph(ZOL_State* L) {
  TBIGGraph* g = static_cast<TBIGGraph*>(ZOL_Malloc(sizeof(TBIGGraph)));
  if (!g) return nullptr;
  NewGraphTables(L, g, &g->first, &g->second);
  Charge(L, ZOL_CHARGE_BGRAPH);
  return g;
}

void ZOL_FreeGraph(ZOL_State* L, TGraph* g) {
  if (!g) return;
  // Without a state each table is freed through its own owner, and the final uncharge does
  // nothing.
  if (g->first) ZOL_GCFreeTable(L ? L : g->first->owner, g->first);
  if (g->second) ZOL_GCFreeTable(L ? L : g->second->owner, g->second);
  ZOL_Free(g);
  Uncharge(L, ZOL_CHARGE_GRAPH);
}

void ZOL_FreeBGraph(ZOL_State* L, TBIGGraph* g) {
  if (!g) return;
  if (g->first) ZOL_GCFreeTable(L ? L : g->first->owner, g->first);
  if (g->second) ZOL_GCFreeTable(L ? L : g->second->owner, g->second);
  ZOL_Free(g);
  Uncharge(L, ZOL_CHARGE_BGRAPH);
}

// The pointer is untyped, so the flag given to the constructor must match the kind of graph; a
// null graph is ignored.
GuardGraph::~GuardGraph() {
  if (group_)
    ZOL_FreeBGraph(L_, static_cast<TBIGGraph*>(graph_));
  else
    ZOL_FreeGraph(L_, static_cast<TGraph*>(graph_));
}

// ---- grid compute ----

TGridCompute* ZOL_NewGridCompute(ZOL_State* L, const TGridComputeOps* ops) {
  TGridCompute* g = static_cast<TGridCompute*>(ZOL_Malloc(sizeof(TGridCompute)));
  if (!g) return nullptr;
  memset(g, 0, sizeof(TGridCompute));
  // One holder from the start, so that releasing the value frees it.
  g->refs = 1;
  g->ops = ops;
  g->L = L;
  Charge(L, ZOL_CHARGE_GRID);
  // Runs last, so the callback sees the count, ops and state already set and its user area zeroed.
  if (ops && ops->init) ops->init(L, g);
  return g;
}

// Same contract as ZOL_FreeAny: the grid comes back while it is still held, null once freed. The
// release callback gets a and b unchanged, before the block goes.
TGridCompute* ZOL_FreeGridCompute(ZOL_State* L, TGridCompute* grid, int64_t a, int64_t b) {
  if (!grid) return nullptr;
  if (grid->refs < 1) return grid;
  if (--grid->refs > 0) return grid;
  if (grid->ops && grid->ops->release) grid->ops->release(L, grid, a, b);
  ZOL_Free(grid);
  Uncharge(L, ZOL_CHARGE_GRID);
  return nullptr;
}

// Runs the grid's compute into a temporary, on the state stored in the grid. On 0 or an exception
// v still holds the grid.
int ZOL_CalcGridCompute(TObject* v) {
  if (!v || v->tag != ZOL_TGRIDCOMPUTE || !v->value.p) return 0;
  TGridCompute* g = static_cast<TGridCompute*>(v->value.p);
  if (!g->ops || !g->ops->compute) return 0;
  ZOL_State* L = g->L;
  TObject tmp;
  int64_t w1 = 0, w2 = 0;
  int ok;
  try {
    ok = g->ops->compute(L, g, &tmp, 1, &w1, &w2);
  } catch (...) {
    ZOL_FreeObjectContent(L, &tmp);
    throw;
  }
  if (!ok) {
    ZOL_FreeObjectContent(L, &tmp);
    return 0;
  }
  // v is replaced after compute has finished; released earlier, it could free the grid that is
  // still computing.
  ZOL_DupObject(L, v, &tmp, false);
  return 1;
}

void ZOL_PeekGrid(ZOL_State*, TObject*, int) {}

// ---- helper registry ----

void ZOL_DoManInit(void) {
  // Replaces the table, so all earlier registrations are dropped.
  std::lock_guard<std::mutex> lock(g_doManLock);
  ZOL_StringHashDelete(g_doMan);
  g_doMan = ZOL_StringHashCreate(256);
}

// Registering a name again is allowed: an equal value returns 1 without a write, a different one
// replaces the old.
int ZOL_RegisterDoMan(const char* name, int64_t value) {
  if (!name) return 0;
  std::lock_guard<std::mutex> lock(g_doManLock);
  if (!g_doMan) g_doMan = ZOL_StringHashCreate(256);
  if (!g_doMan) return 0;
  HashItem* it = ZOL_StringHashFind(g_doMan, name);
  if (it) {
    if (it->value == value) return 1;
    return ZOL_StringHashModify(g_doMan, name, value);
  }
  return ZOL_StringHashAdd(g_doMan, name, value);
}

// 0 stands for an unknown name, so a value registered as 0 cannot be told from one that was not
// registered.
int64_t ZOL_FindDoMan(const char* name) {
  std::lock_guard<std::mutex> lock(g_doManLock);
  if (!g_doMan || !name) return 0;
  HashItem* it = ZOL_StringHashFind(g_doMan, name);
  return it ? it->value : 0;
}

// ---- host call-out ----

int ZOL_InsideCPUCallOp(void) {
  typedef int (*Fn)(int, double);
  static std::atomic<void*> found{nullptr};
  void* f = found.load();
  // A found address is kept for later calls; while none is found, each call searches again.
  if (!f) {
    f = dlsym(RTLD_DEFAULT, "ZOL_InsideCPUCallOp");
    found.store(f);
  }
  // Found first, our own definition would call itself without end.
  if (!f || f == reinterpret_cast<void*>(&ZOL_InsideCPUCallOp)) return 0;
  return reinterpret_cast<Fn>(f)(1, 2.0);
}
