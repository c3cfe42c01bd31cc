// Global value cache: sharing, replacement, deletion, end times, users, owners, the memory
// estimate, private copies, the reclaim passes and a multi-threaded stress.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/text/DateUtils.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/gcache.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/lobject.h"
#include "runtime/value/stream/stream.h"
#include "support/bytes.h"
#include "support/value_fixture.h"

using zoltest::BytesToHex;
using StateTest = zoltest::StreamTest;

namespace {

// Tests of this fixture work on caches that live as long as the process. Entries therefore need
// names that differ between tests, and a test deletes what it stored, or later tests would find it
// in the lists.
class GlobalCache : public StateTest {
 protected:
  // A table {"k": n} in L.
  void MakeTable(TObject* v, int n) {
    Hash* h = ZOL_ForceTable(L, v, 4);
    ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "k"), n);
  }
  std::string Name(const char* base) {
    // For example, "t" in the first test becomes "t_SharedReferenceOrCopy".
    return std::string(base) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // Entries of the removed list (owners included) with this name.
  int RemovedWithName(const std::string& name, int* expired = nullptr) {
    // Walks the whole removed list and counts matches, so a name that was replaced twice while
    // held would count twice. The expired output is written only on a match and otherwise keeps
    // the caller's value.
    TObject list;
    ZOL_GlobalCacheRemovedList(L, &list);
    int found = 0;
    for (Node* n = ZOL_HashGetFirstNode(list.value.h); n; n = ZOL_HashGetNextNode(list.value.h, n)) {
      TObject* nm = ZOL_HashGetSZString(L, n->val.value.h, "name");
      if (name == ZOL_AsString(nm)) {
        ++found;
        if (expired) *expired = ZOL_AsInt(ZOL_HashGetSZString(L, n->val.value.h, "expired"));
      }
    }
    // The list is an ordinary table owned by L, so it has to be released here, after the last use
    // of its nodes.
    ZOL_FreeObjectContent(L, &list);
    return found;
  }
};

TEST_F(GlobalCache, SharedReferenceOrCopy) {
  std::string name = Name("t");
  TObject v;
  MakeTable(&v, 5);
  ASSERT_EQ(1, ZOL_SetGlobalCache(L, nullptr, name.c_str(), &v, 0));
  // Changing the caller's table after the set is the test itself: the stream and the copy below
  // must still show 5, not 6.
  ZOL_SetInt(L, ZOL_HashGetSZString(L, v.value.h, "k"), 6);  // the cache holds its own copy

  TObject ref;
  ASSERT_EQ(1, ZOL_GetGlobalCache(L, nullptr, name.c_str(), &ref, 0));
  ASSERT_EQ(ZOL_TGLOBALCACHE, ref.tag);
  VqGlobalCache* c = ZOL_AsGlobalCache(&ref);
  ASSERT_NE(nullptr, c);
  EXPECT_TRUE(ZOL_GlobalCacheCheck(&ref));
  EXPECT_EQ(ZOL_GetLFromGlobalCache(c), ZOL_GetLFromGlobalCacheObj(&ref));
  EXPECT_EQ(2u, c->refs.load());  // the name map and ref

  // The writer streams what the reference stands for.
  std::vector<unsigned char> bytes = Write(&ref, 0, -1, 0);
  // The stream ends in 05000000, the little-endian integer 5 from the time of the set. It contains
  // the table, not a marker for the reference.
  EXPECT_EQ(zoltest::NormHex("05 01000000 06 01000000 6b00 00 05000000"), BytesToHex(bytes));

  TObject copy;
  // The last argument chooses the form: 0 gave a shared reference, 1 gives a full table that
  // belongs to L and may be changed freely.
  ASSERT_EQ(1, ZOL_GetGlobalCache(L, nullptr, name.c_str(), &copy, 1));
  ASSERT_EQ(ZOL_THASH, copy.tag);
  EXPECT_EQ(L, copy.value.h->owner);
  EXPECT_EQ(5, ZOL_AsInt(ZOL_HashGetSZString(L, copy.value.h, "k")));

  // A private copy of the reference before a change.
  ASSERT_EQ(1, ZOL_StaticToVariable(L, &ref));
  ASSERT_EQ(ZOL_THASH, ref.tag);
  EXPECT_EQ(L, ref.value.h->owner);
  EXPECT_EQ(1u, c->refs.load());

  // Numbers are always copied.
  std::string num = Name("n");
  TObject n;
  ZOL_SetInt(L, &n, 42);
  ASSERT_EQ(1, ZOL_SetGlobalCache(L, nullptr, num.c_str(), &n, 0));
  TObject got;
  ASSERT_EQ(1, ZOL_GetGlobalCache(L, nullptr, num.c_str(), &got, 0));
  // The call asked for a reference (last argument 0) but still gets a plain integer.
  EXPECT_EQ(ZOL_TINT, got.tag);
  EXPECT_EQ(42, ZOL_AsInt(&got));

  // A reference to a cached integer writes the integer (type 0, not 26).
  GSGlobalEnv* env = VqGetGlobalCacheForUser(nullptr);
  // A get would hand back the number itself, so the entry is fetched from the cache directly to
  // build a reference to an integer by hand.
  VqGlobalCache* ci = env->GetCache(num.c_str());
  ASSERT_NE(nullptr, ci);
  TObject iref;
  ZOL_SetTypeGlobalCache(L, &iref, ci);
  // One type byte 00, then 42 as 2a000000 in little-endian order.
  EXPECT_EQ("002a000000", BytesToHex(Write(&iref, 0, -1, 0)));
  ZOL_FreeObjectContent(L, &iref);

  // A null value deletes the name; the result 1 says that there was an entry to delete.
  EXPECT_EQ(1, ZOL_SetGlobalCache(L, nullptr, num.c_str(), nullptr, 0));
  EXPECT_EQ(1, ZOL_SetGlobalCache(L, nullptr, name.c_str(), nullptr, 0));
  for (TObject* o : {&v, &ref, &copy, &n, &got}) ZOL_FreeObjectContent(L, o);
}

TEST_F(GlobalCache, ReplaceWhileHeldAndDelete) {
  std::string name = Name("r");
  TObject v;
  MakeTable(&v, 1);
  ASSERT_EQ(1, ZOL_SetGlobalCache(L, nullptr, name.c_str(), &v, 0));
  TObject held;
  ASSERT_EQ(1, ZOL_GetGlobalCache(L, nullptr, name.c_str(), &held, 0));

  MakeTable(&v, 2);
  ASSERT_EQ(1, ZOL_SetGlobalCache(L, nullptr, name.c_str(), &v, 0));
  // The held value is still the first one and still readable.
  TObject* cached = zol::GlobalCacheValue(ZOL_AsGlobalCache(&held));
  ASSERT_NE(nullptr, cached);
  EXPECT_EQ(1, ZOL_AsInt(ZOL_HashGetSZString(L, cached->value.h, "k")));
  // Replacing an entry marks the old one as expired, although no end time was ever given.
  EXPECT_TRUE(ZOL_GlobalCacheExpired(ZOL_AsGlobalCache(&held)));
  int expired = 0;
  // The old entry has left the name map but is kept in the removed list while a reference exists,
  // with its expired field set to 1.
  EXPECT_EQ(1, RemovedWithName(name, &expired));
  EXPECT_EQ(1, expired);

  ZOL_FreeObjectContent(L, &held);
  // Giving up the last reference is enough to take the entry off the removed list; no reclaim pass
  // is run in between.
  EXPECT_EQ(0, RemovedWithName(name));

  TObject now;
  ASSERT_EQ(1, ZOL_GetGlobalCache(L, nullptr, name.c_str(), &now, 1));
  EXPECT_EQ(2, ZOL_AsInt(ZOL_HashGetSZString(L, now.value.h, "k")));

  // Deleting a name that was never stored returns 0, in contrast to the successful delete on the
  // next line.
  EXPECT_EQ(0, ZOL_SetGlobalCache(L, nullptr, (name + "_absent").c_str(), nullptr, 0));
  EXPECT_EQ(1, ZOL_SetGlobalCache(L, nullptr, name.c_str(), nullptr, 0));
  EXPECT_EQ(0, ZOL_GetGlobalCache(L, nullptr, name.c_str(), &now, 1));
  ZOL_FreeObjectContent(L, &now);
  ZOL_FreeObjectContent(L, &v);
}

TEST_F(GlobalCache, EndTimes) {
  std::string past = Name("past"), never = Name("never");
  TObject v;
  ZOL_SetInt(L, &v, 3);
  // Times are counted in days, so 1.0 / 86400 is one second and this entry has already ended when
  // it is stored. An end time of 0 means it does not end.
  ASSERT_EQ(1, ZOL_SetGlobalCache(L, nullptr, past.c_str(), &v, Vq_Now() - 1.0 / 86400));
  ASSERT_EQ(1, ZOL_SetGlobalCache(L, nullptr, never.c_str(), &v, 0));
  TObject got;
  // The get itself checks the end time, so an ended entry is refused even though no reclaim pass
  // has run yet.
  EXPECT_EQ(0, ZOL_GetGlobalCache(L, nullptr, past.c_str(), &got, 1));
  EXPECT_EQ(1, ZOL_GetGlobalCache(L, nullptr, never.c_str(), &got, 1));

  // Still in the name map until a reclaim pass drops it.
  GSGlobalEnv* env = VqGetGlobalCacheForUser(nullptr);
  {
    // The name map may be read only under the lock. The scope releases it before RemoveTMExpired
    // changes the map, because a thread must not lock a shared_mutex again while it holds it.
    std::shared_lock<std::shared_mutex> r(env->rw);
    EXPECT_EQ(1u, env->names.count(past));
  }
  env->RemoveTMExpired();
  {
    std::shared_lock<std::shared_mutex> r(env->rw);
    EXPECT_EQ(0u, env->names.count(past));
    EXPECT_EQ(1u, env->names.count(never));
  }
  ZOL_SetGlobalCache(L, nullptr, never.c_str(), nullptr, 0);
  ZOL_FreeObjectContent(L, &got);
}

TEST_F(GlobalCache, UsersAreSeparateAndCaseSensitive) {
  // One name is stored under three users with the values 1, 2 and 3, so a get that reached the
  // wrong cache would show it by its number.
  std::string name = Name("u");
  TObject v;
  ZOL_SetInt(L, &v, 1);
  ASSERT_EQ(1, ZOL_SetGlobalCache(L, "alice", name.c_str(), &v, 0));
  ZOL_SetInt(L, &v, 2);
  ASSERT_EQ(1, ZOL_SetGlobalCache(L, "Alice", name.c_str(), &v, 0));
  ZOL_SetInt(L, &v, 3);
  ASSERT_EQ(1, ZOL_SetGlobalCache(L, "", name.c_str(), &v, 0));
  TObject got;
  ASSERT_EQ(1, ZOL_GetGlobalCache(L, "alice", name.c_str(), &got, 0));
  EXPECT_EQ(1, ZOL_AsInt(&got));
  ASSERT_EQ(1, ZOL_GetGlobalCache(L, "Alice", name.c_str(), &got, 0));
  EXPECT_EQ(2, ZOL_AsInt(&got));
  ASSERT_EQ(1, ZOL_GetGlobalCache(L, "", name.c_str(), &got, 0));
  EXPECT_EQ(3, ZOL_AsInt(&got));
  // A null user and an empty user name are different caches: the 3 stored under "" is not visible
  // here.
  EXPECT_EQ(0, ZOL_GetGlobalCache(L, nullptr, name.c_str(), &got, 0));
  // Asking twice for one user gives the same environment object, so the pointer can be compared.
  EXPECT_EQ(VqGetGlobalCacheForUser("alice"), VqGetGlobalCacheForUser("alice"));
  EXPECT_NE(VqGetGlobalCacheForUser("alice"), VqGetGlobalCacheForUser(nullptr));
  for (const char* u : {"alice", "Alice", ""}) ZOL_SetGlobalCache(L, u, name.c_str(), nullptr, 0);
}

TEST_F(GlobalCache, OwnersListEachStateOnce) {
  std::string name = Name("o");
  TObject v;
  MakeTable(&v, 1);
  ASSERT_EQ(1, ZOL_SetGlobalCache(L, nullptr, name.c_str(), &v, 0));
  // Both references are taken by the same state, which separates the number of references from the
  // number of owners.
  TObject a, b;
  ASSERT_EQ(1, ZOL_GetGlobalCache(L, nullptr, name.c_str(), &a, 0));
  ASSERT_EQ(1, ZOL_GetGlobalCache(L, nullptr, name.c_str(), &b, 0));
  TObject list;
  ZOL_GlobalCacheInfoList(L, &list);
  bool seen = false;
  for (Node* n = ZOL_HashGetFirstNode(list.value.h); n; n = ZOL_HashGetNextNode(list.value.h, n)) {
    Hash* info = n->val.value.h;
    // The list covers the whole cache and may hold entries of other tests, so only the one with
    // this test's name is checked.
    if (name != ZOL_AsString(ZOL_HashGetSZString(L, info, "name"))) continue;
    seen = true;
    // Three holds: the name map, a and b.
    EXPECT_EQ(3, ZOL_AsInt(ZOL_HashGetSZString(L, info, "refs")));
    Hash* owners = ZOL_GetHash(ZOL_HashGetSZString(L, info, "owners"));
    ASSERT_NE(nullptr, owners);
    // Although L holds two references, it is listed once. Its name is "local" here, where the test
    // has installed no service that names users.
    EXPECT_EQ(1, ZOL_HashRawGetN(owners));
    EXPECT_STREQ("local", ZOL_AsString(ZOL_HashGetInt(owners, 0)));
    EXPECT_GT(ZOL_AsInt64(ZOL_HashGetSZString(L, info, "memsize")), 0);
  }
  EXPECT_TRUE(seen);
  TObject info;
  ZOL_GlobalCacheInfo(L, ZOL_AsGlobalCache(&a), &info);
  // The information for a single entry leaves the owners out, unlike the list above, so a lookup
  // finds nil.
  EXPECT_EQ(ZOL_TNIL, ZOL_HashGetSZString(L, info.value.h, "owners")->tag);
  EXPECT_EQ(0, ZOL_AsInt(ZOL_HashGetSZString(L, info.value.h, "tmexpired")));
  ZOL_SetGlobalCache(L, nullptr, name.c_str(), nullptr, 0);
  for (TObject* o : {&v, &a, &b, &list, &info}) ZOL_FreeObjectContent(L, o);
}

// The settings and the owner names come from services an upper folder installs.
TEST_F(GlobalCache, InstalledServicesGiveSettingsAndOwnerNames) {
  // Static, so that the later lambda can use it without a capture. The assignment stands on its
  // own line because a static is initialised only once, and a repeated run of the test must save
  // the settings afresh.
  static zol_gcache::Config restore;
  restore = zol_gcache::CurrentConfig();
  zol_gcache::Services s;
  s.profileInt = [](const char* sec, const char* key, int def) {
    // Each known key gets its own number from 61 to 64, so two settings read into each other's
    // place would be noticed. Another section or key falls back to the default passed in.
    if (std::string(sec) != "Global Cache") return def;
    if (std::string(key) == "ExpiredSecondsCheck") return 61;
    if (std::string(key) == "MemoryLoadLimit") return 62;
    if (std::string(key) == "MemoryAvailLimit") return 63;
    if (std::string(key) == "ExpiredLoadLimit") return 64;
    return def;
  };
  s.userName = [](ZOL_State* st) -> const char* { return st->userId == 7 ? "bob" : nullptr; };
  zol_gcache::InstallServices(s);
  LoadGlobalCacheConfig();
  zol_gcache::Config c = zol_gcache::CurrentConfig();
  EXPECT_EQ(61, c.expiredSecondsCheck);
  EXPECT_EQ(62, c.memoryLoadLimit);
  EXPECT_EQ(63, c.memoryAvailLimit);
  EXPECT_EQ(64, c.expiredLoadLimit);
  // No answer is given for this setting, so it must keep the value it had before.
  EXPECT_EQ(restore.expiredAvailLimit, c.expiredAvailLimit);

  std::string name = Name("svc");
  TObject v;
  MakeTable(&v, 1);
  ASSERT_EQ(1, ZOL_SetGlobalCache(L, nullptr, name.c_str(), &v, 0));
  ZOL_State other;
  Init(&other);
  // Only user 7 has a name in the installed service, and this second state is the one that will
  // hold the reference.
  other.userId = 7;
  TObject a;
  ASSERT_EQ(1, ZOL_GetGlobalCache(&other, nullptr, name.c_str(), &a, 0));
  TObject list;
  ZOL_GlobalCacheInfoList(L, &list);
  std::vector<std::string> owners;
  for (Node* n = ZOL_HashGetFirstNode(list.value.h); n; n = ZOL_HashGetNextNode(list.value.h, n)) {
    Hash* info = n->val.value.h;
    if (name != ZOL_AsString(ZOL_HashGetSZString(L, info, "name"))) continue;
    Hash* o = ZOL_GetHash(ZOL_HashGetSZString(L, info, "owners"));
    ASSERT_NE(nullptr, o);
    for (int64_t i = 0; i < ZOL_HashRawGetN(o); ++i)
      owners.push_back(ZOL_AsString(ZOL_HashGetInt(o, static_cast<int32_t>(i))));
  }
  // L stored the value but holds no reference to it. The holder alone counts as owner, so the list
  // is just "bob".
  EXPECT_EQ(std::vector<std::string>{"bob"}, owners);

  // The old settings go back the same way the test values came in: the service now answers with
  // the saved numbers and the configuration is loaded again.
  s.profileInt = [](const char*, const char* key, int def) {
    if (std::string(key) == "ExpiredSecondsCheck") return restore.expiredSecondsCheck;
    if (std::string(key) == "MemoryLoadLimit") return restore.memoryLoadLimit;
    if (std::string(key) == "MemoryAvailLimit") return static_cast<int>(restore.memoryAvailLimit);
    if (std::string(key) == "ExpiredLoadLimit") return restore.expiredLoadLimit;
    return def;
  };
  zol_gcache::InstallServices(s);
  LoadGlobalCacheConfig();
  // The services may be cleared only after the load; before it, the saved numbers would not be
  // delivered and 61 to 64 would stay.
  zol_gcache::InstallServices(zol_gcache::Services{});
  EXPECT_EQ(restore.memoryLoadLimit, zol_gcache::CurrentConfig().memoryLoadLimit);
  ZOL_SetGlobalCache(L, nullptr, name.c_str(), nullptr, 0);
  // The reference was taken with the other state, so it is released with that state, and before
  // Finish ends it.
  ZOL_FreeObjectContent(&other, &a);
  for (TObject* o : {&v, &list}) ZOL_FreeObjectContent(L, o);
  Finish(&other);
}

TEST_F(GlobalCache, MemoryEstimate) {
  TObject s;
  ZOL_SetString(L, &s, "abc");
  // Three characters and the terminating NUL.
  EXPECT_EQ(4u, ZOL_CalcMemSize(&s));
  TObject i;
  ZOL_SetInt(L, &i, 1);
  // An integer lies inside the TObject itself and needs no further memory.
  EXPECT_EQ(0u, ZOL_CalcMemSize(&i));
  uint64_t sizes[2] = {10, 10};
  TObject fm;
  ZOL_CreateFixedMatrixObj(L, &fm, 2, sizes, ZOL_FM_DOUBLE);
  // 10 * 10 doubles of 8 bytes make 800; the other 88 are a fixed addition for the matrix.
  EXPECT_EQ(888u, ZOL_CalcMemSize(&fm));
  TObject b;
  ZOL_SetBin(L, &b, "xy", 2);
  // Two data bytes plus 17 of overhead.
  EXPECT_EQ(19u, ZOL_CalcMemSize(&b));
  TObject w;
  ZOL_SetWString(L, &w, u"ab");
  // Two characters and a terminator, at two bytes each.
  EXPECT_EQ(6u, ZOL_CalcMemSize(&w));
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 4);
  EXPECT_EQ(128u + 4 * 44, ZOL_CalcHashMemSize(h));
  ZOL_SetString(L, ZOL_HashSetInt(L, h, 0), "abc");
  // The table already counts its four places, at 44 bytes each, before they are used. Filling one
  // adds just the 4 bytes of "abc": 128 + 176 + 4 = 308.
  EXPECT_EQ(128u + 4 * 44 + 4, ZOL_CalcMemSize(&t));
  EXPECT_EQ(0u, ZOL_CalcHashMemSize(nullptr));
  for (TObject* o : {&s, &fm, &b, &w, &t}) ZOL_FreeObjectContent(L, o);

  std::string path = std::string(::testing::TempDir()) + "meminfo_" + std::to_string(::getpid());
  { std::ofstream(path) << "MemTotal:  1000 kB\nMemFree: 5 kB\nMemAvailable:  250 kB\n"; }
  zol_gcache::SetMemInfoPath(path.c_str());
  TMemoryStatus ms{};
  ms.dwLength = sizeof ms;
  GlobalMemoryStatus(&ms);
  // Sizes are given in kB, so 1000 * 1024 = 1024000. Available memory comes from MemAvailable: 250
  // * 1024 = 256000, whereas MemFree would give 5120. The load is the part not available, 75
  // percent.
  EXPECT_EQ(1024000u, ms.dwTotalPhys);
  EXPECT_EQ(256000u, ms.dwAvailPhys);
  EXPECT_EQ(75u, ms.dwMemoryLoad);
  zol_gcache::SetMemInfoPath("/nonexistent/meminfo");
  GlobalMemoryStatus(&ms);
  // The structure still holds the earlier figures, so this shows that an unreadable file resets
  // them to 0 instead of leaving old values.
  EXPECT_EQ(0u, ms.dwTotalPhys);
  EXPECT_EQ(0u, ms.dwMemoryLoad);
  zol_gcache::SetMemInfoPath(nullptr);
  std::remove(path.c_str());
}

// Deferred values: one that yields another deferred value, and one that never settles.
int SecondGrid(ZOL_State* L, TGridCompute*, TObject* dst, int, int64_t*, int64_t*) {
  // Ends the chain that FirstGrid starts, with a plain integer.
  ZOL_SetInt(L, dst, 77);
  return 1;
}
const TGridComputeOps kSecond{nullptr, SecondGrid, nullptr};
int FirstGrid(ZOL_State* L, TGridCompute*, TObject* dst, int, int64_t*, int64_t*) {
  // The old content has to go first, because the tag and pointer that lead to it are overwritten
  // next.
  ZOL_FreeObjectContent(L, dst);
  dst->tag = ZOL_TGRIDCOMPUTE;
  // The result is itself a deferred value, so one round of computing is not enough: kFirst gives
  // kSecond, and kSecond gives 77.
  dst->value.p = ZOL_NewGridCompute(L, &kSecond);
  return 1;
}
const TGridComputeOps kFirst{nullptr, FirstGrid, nullptr};
// Not constant and empty at first, because this object and EndlessGrid refer to each other. The
// test fills in the compute function before using it.
TGridComputeOps gEndless{nullptr, nullptr, nullptr};
int EndlessGrid(ZOL_State* L, TGridCompute*, TObject* dst, int, int64_t*, int64_t*) {
  ZOL_FreeObjectContent(L, dst);
  dst->tag = ZOL_TGRIDCOMPUTE;
  // Hands back a new deferred value with the same operations, so however often it is computed, the
  // result is deferred again.
  dst->value.p = ZOL_NewGridCompute(L, &gEndless);
  return 1;
}

TEST_F(GlobalCache, DeferredValuesAreSettledAtSetTime) {
  std::string name = Name("g");
  TObject v;
  Hash* h = ZOL_ForceTable(L, &v, 4);
  TObject* cell = ZOL_HashSetSZString(L, h, "d");
  cell->tag = ZOL_TGRIDCOMPUTE;
  cell->value.p = ZOL_NewGridCompute(L, &kFirst);
  ASSERT_EQ(1, ZOL_SetGlobalCache(L, nullptr, name.c_str(), &v, 0));
  TObject ref;
  ASSERT_EQ(1, ZOL_GetGlobalCache(L, nullptr, name.c_str(), &ref, 0));
  // Readers of the shared table find a plain value, so a lookup never replaces anything in it.
  Hash* shared = zol::GlobalCacheValue(ZOL_AsGlobalCache(&ref))->value.h;
  // With exactly one text key in the table, strIndex[0] below must be the entry "d".
  ASSERT_EQ(1, shared->strCount);
  TObject* d = &shared->strIndex[0]->val;  // the stored value, not a lookup (which would compute)
  EXPECT_EQ(ZOL_TINT, d->tag);
  // Both steps of the chain were carried out during the set, leaving the final 77 in the shared
  // table.
  EXPECT_EQ(77, ZOL_AsInt(d));
  ZOL_FreeObjectContent(L, &ref);

  // A value that never settles is refused.
  gEndless.compute = EndlessGrid;
  TObject w;
  TObject* e = ZOL_HashSetSZString(L, ZOL_ForceTable(L, &w, 4), "e");
  e->tag = ZOL_TGRIDCOMPUTE;
  e->value.p = ZOL_NewGridCompute(L, &gEndless);
  // The refusal is reported as 0. The table w remains the caller's and is released below.
  EXPECT_EQ(0, ZOL_SetGlobalCache(L, nullptr, (name + "_endless").c_str(), &w, 0));
  ZOL_SetGlobalCache(L, nullptr, name.c_str(), nullptr, 0);
  ZOL_FreeObjectContent(L, &w);
  ZOL_FreeObjectContent(L, &v);
}

TEST_F(GlobalCache, ConstantTextBecomesOwned) {
  static const char text[] = "constant";
  TObject c;
  ZOL_SetConstString(L, &c, text);
  // At this point the object merely points at the static array.
  ASSERT_EQ(ZOL_OWN_CONST, c.own);
  ZOL_StaticToVariable(L, &c);
  EXPECT_EQ(ZOL_OWN_OWNED, c.own);
  // This compares addresses, not characters: the text must now lie in memory of its own, while the
  // next line checks that the characters are unchanged.
  EXPECT_NE(static_cast<const char*>(text), ZOL_AsString(&c));
  EXPECT_STREQ("constant", ZOL_AsString(&c));
  ZOL_FreeObjectContent(L, &c);
}

std::atomic<int> gStops{0};
// Counts stop requests and ignores other hook operations.
uint64_t StopHook(ZOL_State*, int op, uint64_t, uint64_t) {
  if (op == ZOL_HOOK_STOP) ++gStops;
  return 0;
}

TEST_F(GlobalCache, CheckRemovedStopsHoldersUnderPressure) {
  std::string name = Name("p");
  ZOL_State host;
  // The whole state is set to zero before ZOL_SInit fills it in, because a plain local object
  // would start with arbitrary bytes.
  std::memset(static_cast<void*>(&host), 0, sizeof host);
  ZOL_SInit(&host);
  // The hook belongs to the host state, so a stop is counted only if the pass reaches the state
  // that holds the reference, not the one that stored the value.
  host.hook = StopHook;
  TObject v;
  MakeTable(&v, 1);
  ASSERT_EQ(1, ZOL_SetGlobalCache(L, nullptr, name.c_str(), &v, 0));
  TObject held;
  ASSERT_EQ(1, ZOL_GetGlobalCache(&host, nullptr, name.c_str(), &held, 0));
  ASSERT_EQ(1, ZOL_SetGlobalCache(L, nullptr, name.c_str(), nullptr, 0));  // held entry is now removed
  // The pointer stays usable after the delete because held still has its reference.
  VqGlobalCache* c = ZOL_AsGlobalCache(&held);
  GSGlobalEnv* env = VqGetGlobalCacheForUser(nullptr);

  std::string path = std::string(::testing::TempDir()) + "meminfo_p_" + std::to_string(::getpid());
  { std::ofstream(path) << "MemTotal: 1000 kB\nMemFree: 1 kB\nMemAvailable: 10 kB\n"; }
  // With 10 of 1000 kB available the load is 99 percent, so memory pressure is present from here
  // on. The first pass still stops nobody, which shows that pressure alone is not enough.
  zol_gcache::SetMemInfoPath(path.c_str());
  gStops = 0;
  env->CheckRemoved();  // removed only now: within the grace time
  EXPECT_EQ(0, gStops.load());
  // Age and size are written straight into the entry, which avoids waiting out the grace time or
  // storing gigabytes.
  c->expiredtm = Vq_Now() - 1.0;    // a day ago
  c->memsize = uint64_t(20) << 30;  // beyond both limits
  env->CheckRemoved();
  EXPECT_EQ(1, gStops.load());
  // Memory that is not under pressure stops nobody.
  { std::ofstream(path) << "MemTotal: 1000 kB\nMemFree: 1 kB\nMemAvailable: 900 kB\n"; }
  // Now 900 of 1000 kB are available. The entry is still old and large, so the unchanged count
  // shows that the pass also looks at the machine's memory.
  env->CheckRemoved();
  EXPECT_EQ(1, gStops.load());
  zol_gcache::SetMemInfoPath(nullptr);
  std::remove(path.c_str());

  // Released with the host state that took it. As this is the last reference, the entry leaves the
  // removed list.
  ZOL_FreeObjectContent(&host, &held);
  EXPECT_EQ(0, RemovedWithName(name));
  // What remains is the bucket array of the string table, at 8 bytes per bucket. Any higher figure
  // would mean the host still accounts for something from the cache.
  EXPECT_EQ(8u * static_cast<uint64_t>(host.strt.size), host.memory);
  zoltest::DestroyState(&host);
  ZOL_FreeObjectContent(L, &v);
}

TEST(GlobalCacheThreads, ReclaimThreadDropsEndedEntries) {
  ZOL_State* L = ZOL_GetGlobalL();
  TObject v;
  ZOL_SetInt(L, &v, 1);
  // Both entries ended a second ago but belong to different users, so the thread has to visit a
  // named user's cache as well as the default one.
  ASSERT_EQ(1, ZOL_SetGlobalCache(L, "reclaim_user", "ended", &v, Vq_Now() - 1.0 / 86400));
  ASSERT_EQ(1, ZOL_SetGlobalCache(L, nullptr, "ended", &v, Vq_Now() - 1.0 / 86400));
  InitReclaimThread();
  InitReclaimThread();  // once per process
  auto present = [](GSGlobalEnv* env) {
    // The reclaim thread may change the map at the same moment, so even this short look needs the
    // lock.
    std::shared_lock<std::shared_mutex> r(env->rw);
    return env->names.count("ended") != 0;
  };
  bool gone = false;
  // The thread works in its own time, so the test looks up to 100 times, 50 ms apart, and gives up
  // after about five seconds.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !present(VqGetGlobalCacheForUser(nullptr)) && !present(VqGetGlobalCacheForUser("reclaim_user"));
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone);
  StopReclaimThread();
  StopReclaimThread();  // harmless
}

TEST(GlobalCacheThreads, EightThreadsSetGetCopyRelease) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  // Workers add to this counter and the main thread checks it once, after they have all ended.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      // Each thread has a state of its own for its tables and strings; only the cache is shared
      // between threads.
      ZOL_State st;
      std::memset(static_cast<void*>(&st), 0, sizeof st);
      ZOL_SInit(&st);
      ZOL_State* L = &st;
      for (int i = 0; i < kRounds; ++i) {
        // Just four names for eight threads, so that sets, deletes and gets often meet on the same
        // entry.
        std::string name = "stress_" + std::to_string(i % 4);
        TObject v;
        Hash* h = ZOL_ForceTable(L, &v, 4);
        ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "k"), t);
        // With "k" and the keys 0 to 7 each table has 9 entries, whichever thread stored it. Any
        // other count seen below means a reader got a damaged or half-built table.
        for (int j = 0; j < 8; ++j) ZOL_SetInt(L, ZOL_HashSetInt(L, h, j), j);
        // Round 0 stores and deletes the same name at once. Rounds 0, 3, 6 and 9 store the names
        // 0, 3, 2 and 1, so all four come into use early.
        if (i % 3 == 0) ZOL_SetGlobalCache(L, nullptr, name.c_str(), &v, 0);
        if (i % 17 == 0) ZOL_SetGlobalCache(L, nullptr, name.c_str(), nullptr, 0);
        TObject ref, copy;
        // A miss is no failure, since another thread may just have deleted the name.
        if (ZOL_GetGlobalCache(L, nullptr, name.c_str(), &ref, 0)) {
          TObject* cached = zol::GlobalCacheValue(ZOL_AsGlobalCache(&ref));
          if (!cached || ZOL_HashRawGetN(cached->value.h) != 9) ++failures;
          TStream* s = ZOL_ObjToStrm(L, &ref, 0, -1);
          if (!s) ++failures;
          ZOL_DelStrm(s);
          // Every fifth round the reference, if there was one, becomes a private table; otherwise
          // it is released as a reference. Both ways of giving up a hold are thus exercised.
          if (i % 5 == 0) ZOL_StaticToVariable(L, &ref);
        }
        if (ZOL_GetGlobalCache(L, nullptr, name.c_str(), &copy, 1) && ZOL_HashRawGetN(copy.value.h) != 9) ++failures;
        ZOL_FreeObjectContent(L, &ref);
        ZOL_FreeObjectContent(L, &copy);
        ZOL_FreeObjectContent(L, &v);
      }
      uint64_t strings = 0;
      // Interned strings may outlive the values that used them, so their memory is added up first,
      // as length plus 37 bytes each.
      for (int32_t b = 0; b < L->strt.size; ++b)
        for (TInternString* s = L->strt.buckets[b]; s; s = s->next) strings += static_cast<uint64_t>(s->len) + 37;
      // After the strings are taken off, only 8 bytes per bucket may be left; anything else is
      // memory that the rounds above failed to give back or counted twice.
      if (L->memory - strings != 8u * static_cast<uint64_t>(L->strt.size)) ++failures;
      zoltest::DestroyState(L);
    });
  }
  // The threads use failures by reference, so they must end before it is read and before this
  // function returns.
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  // The last rounds may leave any of the four names stored. Results are ignored, because a name
  // may also be gone already.
  for (int i = 0; i < 4; ++i)
    ZOL_SetGlobalCache(ZOL_GetGlobalL(), nullptr, ("stress_" + std::to_string(i)).c_str(), nullptr, 0);
}

}  // namespace
