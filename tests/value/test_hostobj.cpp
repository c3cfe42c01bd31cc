// Any values and their managers, weak references, graphs, grid computes and
// the helper registry.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/alloc.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "support/value_fixture.h"

using zoltest::AttachHook;
using zoltest::HookLog;
using StateTest = zoltest::ValueTest;

namespace {

// Both counters are shared by the tests below, so a test that reads one sets it to 0 first.
int g_created = 0;
int g_freed = 0;

// A negative flag makes creation fail on purpose. Otherwise the result is a heap int, a copy of
// *arg or 0 without an argument, which belongs to the Any value until FreeCounter deletes it.
void* CreateCounter(ZOL_State*, void* arg, int flag) {
  if (flag < 0) return nullptr;  // the class refuses
  ++g_created;
  return new int(arg ? *static_cast<int*>(arg) : 0);
}
void FreeCounter(ZOL_State*, void* data, int tag) {
  EXPECT_EQ(tag, ZOL_TANY);
  ++g_freed;
  delete static_cast<int*>(data);
}

// The registry keeps the returned record under the name, so callers do not free it as long as it
// is registered; ZOL_AnyManCleanup does that.
_TAnyMan* Register(const char* name) {
  _TAnyMan* m = ZOL_NewAnyMan(name, CreateCounter, FreeCounter, nullptr, nullptr, nullptr);
  ZOL_RegisterAnyMan(name, m);
  return m;
}

}  // namespace

TEST(AnyManagers, RegistryKeepsTheLatestManager) {
  _TAnyMan* first = Register("thost.reg");
  EXPECT_EQ(ZOL_FindAnyMan("thost.reg"), first);
  _TAnyMan* second = ZOL_NewAnyMan("thost.reg", nullptr, nullptr, nullptr, nullptr, nullptr);
  ZOL_RegisterAnyMan("thost.reg", second);
  EXPECT_EQ(ZOL_FindAnyMan("thost.reg"), second);
  // Replacing a name does not free the manager it had. first is out of the registry now and has to
  // be freed by hand, while second stays there for the cleanup.
  ZOL_FreeAnyMan(first);
  EXPECT_EQ(ZOL_FindAnyMan("thost.never"), nullptr);
  EXPECT_EQ(ZOL_FindAnyMan(nullptr), nullptr);

  int marker = 0;
  auto create = reinterpret_cast<ZOL_AnyCreateFn>(&CreateCounter);
  _TAnyMan* m = ZOL_NewAnyMan("fields", create, FreeCounter, &marker, nullptr, &marker);
  char* name = nullptr;
  ZOL_AnyCreateFn c = nullptr;
  ZOL_AnyFreeFn f = nullptr;
  void* fourth = nullptr;
  // The bogus starting value shows that a null field is really written out: d must come back as
  // nullptr, not be left at 1.
  ZOL_AnyDispatchFn d = reinterpret_cast<ZOL_AnyDispatchFn>(1);
  void* user = nullptr;
  ZOL_GetAnyMan(m, &name, &c, &f, &fourth, &d, &user);
  EXPECT_STREQ(name, "fields");
  EXPECT_EQ(c, create);
  EXPECT_EQ(f, &FreeCounter);
  EXPECT_EQ(fourth, &marker);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(user, &marker);
  // A null manager and null output pointers have to be accepted.
  ZOL_GetAnyMan(nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr);
  ZOL_FreeAnyMan(m);
}

TEST(AnyManagers, FetchAllListsWhatWasRegisteredAtFirstFetch) {
  Register("thost.fetch");
  _TAnyMan** all = nullptr;
  // The array belongs to the caller and is released with ZOL_Free; the records it points to stay
  // with the registry.
  int n = ZOL_AnyManFetchAll(&all);
  ASSERT_GT(n, 0);
  bool found = false;
  for (int i = 0; i < n; ++i) found = found || std::strcmp(all[i]->name, "thost.fetch") == 0;
  EXPECT_TRUE(found);
  ZOL_Free(all);
  Register("thost.later");
  // The list is settled by the first fetch, so "thost.later" does not show up here and the count
  // is still n.
  EXPECT_EQ(ZOL_AnyManFetchAll(&all), n);
  ZOL_Free(all);
}

// Lookups from other threads while a host registers more managers.
TEST(AnyManagers, LookupsWhileRegistering) {
  // The name is registered before a reader starts, so a null result in a reader can only come from
  // a lookup disturbed by the registering below.
  Register("thost.stable");
  std::atomic<bool> stop{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!stop)
        if (!ZOL_FindAnyMan("thost.stable")) ++misses;
    });
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("thost.bulk" + std::to_string(i));
  // Null managers are enough here: 300 new names make the registry change and grow under the
  // readers without 300 records to free.
  for (auto& n : names) ZOL_RegisterAnyMan(n.c_str(), nullptr);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(misses, 0);
}

TEST_F(StateTest, AnyValuesCountTheirHolders) {
  Register("thost.any");
  g_created = g_freed = 0;
  int arg = 41;
  const uint64_t base = L->memory;
  _TAny* a = ZOL_NewAny(L, "thost.any", &arg, 0);
  ASSERT_NE(a, nullptr);
  // An Any record is charged 40 bytes to its state. The int made by CreateCounter comes from plain
  // new and does not count.
  EXPECT_EQ(L->memory, base + 40);
  EXPECT_EQ(*static_cast<int*>(ZOL_GetDataFromAny(a)), 41);
  EXPECT_EQ(ZOL_GetAnyManFromAny(a), ZOL_FindAnyMan("thost.any"));
  EXPECT_EQ(ZOL_NewAnyEx(L, "thost.unknown", &arg, 0), nullptr);
  EXPECT_EQ(ZOL_NewAnyWithData(L, "thost.unknown", &arg), nullptr);
  EXPECT_EQ(ZOL_NewAny(L, "thost.any", &arg, -1), nullptr);  // create refused
  // The three failed creations above, two for an unknown name and one refused by the class, must
  // leave no charge behind.
  EXPECT_EQ(L->memory, base + 40);

  TObject v, copy;
  ZOL_SetTypeAny(L, &v, a);
  EXPECT_TRUE(ZOL_AnyCheck(&v));
  EXPECT_EQ(ZOL_GetAny(&v), a);
  void* data = nullptr;
  EXPECT_TRUE(ZOL_isZOLClass(&v, "thost.any", &data));
  EXPECT_EQ(data, ZOL_GetDataFromAny(a));
  EXPECT_FALSE(ZOL_isZOLClass(&v, "thost.other", &data));
  ZOL_DupObject(L, &copy, &v, true);
  // Unlike a table or matrix, an Any counts its first holder as well. v takes over the count of 1
  // from the creation and the copy makes it 2, so FreeCounter runs at the second release below.
  EXPECT_EQ(a->refs, 2);
  ZOL_FreeObjectContent(L, &v);
  EXPECT_EQ(g_freed, 0);
  ZOL_FreeObjectContent(L, &copy);
  EXPECT_EQ(g_freed, 1);
  EXPECT_EQ(g_created, 1);
  // A record whose count fell below 1 is left alone.
  _TAny* dead = ZOL_NewAnyWithDataEx(L, nullptr, nullptr);
  dead->refs = 0;
  ZOL_AnyAddRef(dead);
  EXPECT_EQ(dead->refs, 0);
  // The return value tells what happened: the record itself when it was left alone, nullptr once
  // it has been freed. Setting refs back to 1 afterwards allows the real release, so the record
  // does not leak.
  EXPECT_EQ(ZOL_FreeAny(L, dead, ZOL_TANY), dead);
  dead->refs = 1;
  EXPECT_EQ(ZOL_FreeAny(L, dead, ZOL_TANY), nullptr);
}

TEST_F(StateTest, WeakPointerReachesTheAnyOnlyWhileItLives) {
  Register("thost.weak");
  g_freed = 0;
  TObject any, w1, w2, strong;
  ZOL_SetTypeAny(L, &any, ZOL_NewAny(L, "thost.weak", nullptr, 0));
  _TAny* a = ZOL_GetAny(&any);
  const uint64_t base = L->memory;
  ASSERT_EQ(ZOL_MakeWeakObject(L, &any, &w1), 1);
  ASSERT_EQ(ZOL_MakeWeakObject(L, &any, &w2), 1);
  EXPECT_EQ(w1.tag, ZOL_TWEAKPTR);
  // A weak value carries the address of its weak record as an integer in aux. The unary + gives a
  // copy of the field in place of a reference to it.
  TWeakRecord* rec = reinterpret_cast<TWeakRecord*>(+w1.aux);
  EXPECT_EQ(+w2.aux, +w1.aux);  // one shared record
  EXPECT_EQ(rec->refs, 2);
  EXPECT_EQ(rec->kind, 16);
  // Two weak values cost one record of 32 bytes, since the second finds the record the Any already
  // has and raises its refs.
  EXPECT_EQ(L->memory, base + 32);
  EXPECT_EQ(a->refs, 1);  // weak values hold no count
  EXPECT_EQ(ZOL_GetAny(&w1), a);
  EXPECT_FALSE(ZOL_isZOLClass(&w1, "thost.weak", nullptr));
  EXPECT_TRUE(ZOL_AsBool(&w1));
  // A weak copy of a weak value shares the record too.
  TObject w3;
  ASSERT_EQ(ZOL_MakeWeakObject(L, &w1, &w3), 1);
  EXPECT_EQ(rec->refs, 3);
  ZOL_FreeObjectContent(L, &w3);

  ASSERT_EQ(ZOL_GetFromWeakObject(L, &w1, &strong), 1);
  EXPECT_EQ(strong.tag, ZOL_TANY);
  EXPECT_EQ(a->refs, 2);
  ZOL_FreeObjectContent(L, &strong);
  ZOL_FreeObjectContent(L, &any);  // the last strong holder
  EXPECT_EQ(g_freed, 1);
  // The end of the Any clears the target but not the record, which w1 and w2 still hold. That null
  // is how a weak value learns that its Any is gone.
  EXPECT_EQ(rec->target, nullptr);
  EXPECT_EQ(ZOL_GetFromWeakObject(L, &w1, &strong), 0);
  EXPECT_EQ(strong.tag, ZOL_TNIL);
  EXPECT_FALSE(ZOL_AsBool(&w1));
  EXPECT_EQ(ZOL_GetAny(&w1), nullptr);
  ZOL_FreeObjectContent(L, &w1);
  EXPECT_EQ(rec->refs, 1);
  ZOL_FreeObjectContent(L, &w2);
  // base was read with the Any already charged. With the weak record's 32 bytes and the Any's 40
  // both returned, the total ends 40 below it.
  EXPECT_EQ(L->memory, base - 40);

  // The weak record dies first: the Any forgets it.
  ZOL_SetTypeAny(L, &any, ZOL_NewAny(L, "thost.weak", nullptr, 0));
  ASSERT_EQ(ZOL_MakeWeakObject(L, &any, &w1), 1);
  ZOL_FreeObjectContent(L, &w1);
  // The link runs both ways. Without this reset the Any would still point to the freed record, and
  // its own end would write into it.
  EXPECT_EQ(ZOL_GetAny(&any)->weak, nullptr);
  ZOL_FreeObjectContent(L, &any);
}

TEST_F(StateTest, WeakFormsOfOtherValues) {
  TObject src, dst;
  ZOL_SetInt(L, &src, 0);
  // dst starts with a string so that the call has to release the old content before it writes the
  // int.
  ZOL_SetString(L, &dst, "replaced");
  EXPECT_EQ(ZOL_MakeWeakObject(L, &src, &dst), 1);
  EXPECT_EQ(dst.tag, ZOL_TINT);
  EXPECT_EQ(ZOL_GetFromWeakObject(L, &src, &dst), 1);
  ZOL_SetInt(L, &src, 3);
  // Among ints, 0 passes through both conversions as it is, and 3 is refused by both. Nil passes
  // as well, while a string has no weak form.
  EXPECT_EQ(ZOL_MakeWeakObject(L, &src, &dst), 0);
  EXPECT_EQ(ZOL_GetFromWeakObject(L, &src, &dst), 0);
  ZOL_FreeObjectContent(L, &src);
  EXPECT_EQ(ZOL_MakeWeakObject(L, &src, &dst), 1);
  EXPECT_EQ(dst.tag, ZOL_TNIL);
  ZOL_SetString(L, &src, "text");
  EXPECT_EQ(ZOL_MakeWeakObject(L, &src, &dst), 0);
  ZOL_FreeObjectContent(L, &src);
}

namespace {
// A host object that can be weakly referenced: the shape of an Any record,
// whose first words also serve as the function's release record.
struct HostFn {
  int64_t refs;
  void (*release)(ZOL_State*, void*);
  void* data;
  TWeakRecord* weak;
  uint64_t zero;
};
// g_fn is static, so a release lowers its count and frees nothing.
void ReleaseHostFn(ZOL_State*, void* r) { --static_cast<HostFn*>(r)->refs; }
HostFn g_fn{1, ReleaseHostFn, nullptr, nullptr, 0};
// Op 49 is answered with the address of g_fn, which gives the weak function its target; other ops
// get 0. Each call is recorded first, so log.ops shows the order.
uint64_t FnHook(ZOL_State* L, int op, uint64_t arg, uint64_t extra) {
  zoltest::RecordingHook(L, op, arg, extra);
  return op == 49 ? reinterpret_cast<uint64_t>(&g_fn) : 0;
}
}  // namespace

TEST_F(StateTest, WeakFunctionThroughTheHost) {
  HookLog log;
  L->hook = FnHook;
  L->host[7] = &log;
  int code = 0;
  TObject fn, weak, strong;
  fn.tag = ZOL_TFUNCTION;
  fn.value.p = &code;
  ASSERT_EQ(ZOL_MakeWeakObject(L, &fn, &weak), 1);
  EXPECT_EQ(weak.tag, ZOL_TWEAKFUNCTION);
  EXPECT_EQ(+weak.value.p, &code);
  EXPECT_EQ(g_fn.weak, reinterpret_cast<TWeakRecord*>(+weak.aux));
  EXPECT_TRUE(ZOL_CallCheck(&weak));
  ASSERT_EQ(ZOL_GetFromWeakObject(L, &weak, &strong), 1);
  EXPECT_EQ(strong.tag, ZOL_TFUNCTION);
  EXPECT_EQ(+strong.aux, reinterpret_cast<int64_t>(&g_fn));
  EXPECT_EQ(g_fn.refs, 2);
  EXPECT_EQ(log.ops, (std::vector<int>{49, 27, 27}));
  // The release goes through the function pointer in the record that aux points to, here
  // ReleaseHostFn, and takes refs from 2 back to 1.
  ZOL_FreeObjectContent(L, &strong);
  EXPECT_EQ(g_fn.refs, 1);
  // The host's object dies: the weak function no longer reaches it.
  g_fn.weak->target = nullptr;
  EXPECT_FALSE(ZOL_CallCheck(&weak));
  EXPECT_EQ(ZOL_GetFromWeakObject(L, &weak, &strong), 0);
  ZOL_FreeObjectContent(L, &weak);
  // The weak record went with its last holder. Its target had been cleared by hand, so it could
  // not reset this pointer, and the static g_fn would keep a dangling one.
  g_fn.weak = nullptr;
  // Without a weak-capable object there is no weak form.
  L->hook = nullptr;
  EXPECT_EQ(ZOL_MakeWeakObject(L, &fn, &weak), 0);
}

TEST_F(StateTest, GraphsKeepTheirNameAndTables) {
  const char* longName = "0123456789012345678901234567890123456789";
  TGraph* g = ZOL_NewGraph(L, longName, 7);
  ASSERT_NE(g, nullptr);
  // The 40 characters are cut to 31, which leaves room for the terminator in 32 bytes.
  EXPECT_EQ(std::string(g->name), std::string(longName, 31));
  EXPECT_EQ(g->kind, 7u);
  EXPECT_EQ(g->first->size, 4);
  TObject v;
  v.tag = ZOL_TGRAPH;
  v.value.p = g;
  Hash *second = nullptr, *first = nullptr;
  char* name = nullptr;
  uint32_t kind = 0;
  EXPECT_EQ(ZOL_GetGraph(&v, &second, &first, &name, &kind), 1);
  EXPECT_EQ(second, g->second);
  EXPECT_EQ(kind, 7u);
  {
    // The guard frees g at scope end. v was filled by hand and merely borrows the graph, so it
    // must not be used or released afterwards.
    GuardGraph guard(g, L, false);
    GuardGraph group(ZOL_NewBGraph(L), L, true);
    GuardGraph none(nullptr, L, true);
  }
  TGraph* empty = ZOL_NewGraph(L, nullptr, 0);
  EXPECT_STREQ(empty->name, "");
  ZOL_FreeGraph(L, empty);
  ZOL_FreeGraph(L, nullptr);
  ZOL_FreeBGraph(L, nullptr);
}

namespace {
int g_computes = 0;
int g_gridReleased = 0;
void GridRelease(ZOL_State*, TGridCompute*, int64_t, int64_t) { ++g_gridReleased; }
// The compute fails until user[0] is set, which lets the test choose the lookup that succeeds.
// g_computes counts failed attempts too.
int GridCompute(ZOL_State* L, TGridCompute* g, TObject* dst, int flag, int64_t*, int64_t*) {
  EXPECT_EQ(flag, 1);
  ++g_computes;
  if (!g->user[0]) return 0;
  ZOL_SetString(L, dst, "result");
  return 1;
}
void GridInit(ZOL_State*, TGridCompute* g) { g->user[1] = 1; }
const TGridComputeOps kOps = {GridRelease, GridCompute, GridInit};
}  // namespace

TEST_F(StateTest, GridComputeIsReplacedAtItsFirstSuccessfulLookup) {
  g_computes = g_gridReleased = 0;
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 4);
  TObject* slot = ZOL_HashSetSZString(L, h, "deferred");
  TGridCompute* g = ZOL_NewGridCompute(L, &kOps);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->user[1], 1);  // the initialiser ran
  EXPECT_EQ(g->L, L);
  // The slot is filled by hand, and from here on the table's release covers g as well.
  slot->tag = ZOL_TGRIDCOMPUTE;
  slot->value.p = g;
  // The compute fails: the value stays a grid compute.
  EXPECT_EQ(ZOL_HashGetSZString(L, h, "deferred")->tag, ZOL_TGRIDCOMPUTE);
  EXPECT_EQ(g_computes, 1);
  g->user[0] = 1;
  TObject* got = ZOL_HashGetSZString(L, h, "deferred");
  EXPECT_EQ(got->tag, ZOL_TSTRING);
  EXPECT_STREQ(got->value.s, "result");
  // Storing the result releases the grid compute at once, so g must not be touched after this
  // lookup.
  EXPECT_EQ(g_gridReleased, 1);
  // Later lookups find the stored result without computing again.
  EXPECT_STREQ(ZOL_HashGetSZString(L, h, "deferred")->value.s, "result");
  // One failed and one successful attempt make 2; the two lookups since then added just the
  // successful one.
  EXPECT_EQ(g_computes, 2);
  ZOL_FreeObjectContent(L, &t);
  // Released without ever being computed.
  TObject v;
  v.tag = ZOL_TGRIDCOMPUTE;
  v.value.p = ZOL_NewGridCompute(L, &kOps);
  // user[0] is still 0 here, so the compute fails and v keeps its grid compute for the release
  // below, the second one counted.
  EXPECT_EQ(ZOL_CalcGridCompute(&v), 0);
  ZOL_PeekGrid(L, &v, 0);
  ZOL_FreeObjectContent(L, &v);
  EXPECT_EQ(g_gridReleased, 2);
  EXPECT_EQ(ZOL_CalcGridCompute(&t), 0);
}

TEST(DoMan, RegisterFindReplace) {
  ZOL_DoManInit();
  EXPECT_EQ(ZOL_FindDoMan("handler"), 0);
  EXPECT_EQ(ZOL_RegisterDoMan("handler", 100), 1);
  EXPECT_EQ(ZOL_RegisterDoMan("other", 200), 2);
  // The result is the entry's position, counted from 1. Registering a known name again keeps its
  // position, 1 for "handler", and overwrites the value, 100 by 300.
  EXPECT_EQ(ZOL_RegisterDoMan("handler", 100), 1);
  EXPECT_EQ(ZOL_RegisterDoMan("handler", 300), 1);
  EXPECT_EQ(ZOL_FindDoMan("handler"), 300);
  EXPECT_EQ(ZOL_FindDoMan("other"), 200);
  ZOL_DoManInit();
  EXPECT_EQ(ZOL_FindDoMan("other"), 0);
}

// Only this module defines the function: the lookup finds it and must not
// call itself.
TEST(InsideCPUCallOp, WithoutAHostDefinitionReturnsZero) {
  EXPECT_EQ(ZOL_InsideCPUCallOp(), 0);
  // The second call must give the same answer, whether or not the first one's lookup is
  // remembered.
  EXPECT_EQ(ZOL_InsideCPUCallOp(), 0);
}

TEST_F(StateTest, HookFindsNativeObjects) {
  HookLog log;
  AttachHook(L, &log);
  TObject v;
  EXPECT_EQ(ZOL_FindAnyByName(L, &v, "tstringlist"), 0u);
  EXPECT_EQ(log.ops, std::vector<int>{12});
  // Without a state there is no hook to ask, so the answer is 0 straight away.
  EXPECT_EQ(ZOL_FindAnyByName(nullptr, &v, "tstringlist"), 0u);
}

TEST(AnyManagers, CleanupFreesTheRegisteredRecords) {
  ZOL_AnyManCleanup();
  EXPECT_EQ(ZOL_FindAnyMan("thost.any"), nullptr);
  // The registry must be usable again after a cleanup, and a second cleanup must work as well.
  Register("thost.after");
  EXPECT_NE(ZOL_FindAnyMan("thost.after"), nullptr);
  ZOL_AnyManCleanup();
  _TAnyMan** all = nullptr;
  EXPECT_EQ(ZOL_AnyManFetchAll(&all), 0);  // no freed record is listed
  EXPECT_EQ(all, nullptr);
  ZOL_AnyManInit();
  EXPECT_EQ(ZOL_FindAnyMan("thost.after"), nullptr);
}

TEST(AnyManagers, CleanupFreesARecordUnderTwoNamesOnce) {
  _TAnyMan* m = ZOL_NewAnyMan("thost.alias", nullptr, nullptr, nullptr, nullptr, nullptr);
  ZOL_RegisterAnyMan("thost.alias", m);
  ZOL_RegisterAnyMan("thost.alias2", m);
  // A name may also stand for no manager, and the cleanup has to step over that entry.
  ZOL_RegisterAnyMan("thost.none", nullptr);
  EXPECT_EQ(ZOL_FindAnyMan("thost.alias2"), m);
  ZOL_AnyManCleanup();  // a second free of m would abort here
  EXPECT_EQ(ZOL_FindAnyMan("thost.alias"), nullptr);
  EXPECT_EQ(ZOL_FindAnyMan("thost.alias2"), nullptr);
}
