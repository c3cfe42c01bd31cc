// Scope guards, state teardown, the memory self-check and the message helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/base/alloc.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/records.h"
#include "runtime/value/stream/gcache.h"
#include "runtime/value/guards.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/matrix.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"
#include "support/value_fixture.h"

using StateTest = zoltest::ValueTest;

TEST_F(StateTest, GuardHashKeepsATableAliveUntilItsEnd) {
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 4);
  ZOL_SetString(L, ZOL_HashSetSZString(L, h, "a"), "kept");
  {
    GuardHash g(L, h, ZOL_THASH, false);
    // refs counts the holders beyond the first. The table made for t starts at 0, the guard makes
    // it 1, and releasing t brings it back to 0 with the guard as the remaining holder, so "a" can
    // still be read.
    EXPECT_EQ(h->refs, 1u);
    ZOL_FreeObjectContent(L, &t);  // the other holder goes
    EXPECT_EQ(h->refs, 0u);
    EXPECT_STREQ(ZOL_HashGetSZString(L, h, "a")->value.s, "kept");
  }
  // The guard made the last release; the fixture checks that nothing is left.
}

TEST_F(StateTest, GuardHashWithLockBlocksNewKeys) {
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 4);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "old"), 1);
  {
    // The last argument asks for a lock on top of the count. A lock refuses new nodes, while a key
    // that is already there can still be written: "old" goes from 1 to 2.
    GuardHash g(L, h, ZOL_THASH, true);
    EXPECT_EQ(h->locks, 1u);
    ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "old"), 2);
    testing::internal::CaptureStderr();
    EXPECT_THROW(ZOL_HashSetSZString(L, h, "new"), int);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: try set new index to protected node\n");
    EXPECT_EQ(h->used, 1u);
  }
  EXPECT_EQ(h->locks, 0u);
  EXPECT_EQ(h->refs, 0u);
  EXPECT_NE(ZOL_HashSetSZString(L, h, "new"), nullptr);
  ZOL_FreeObjectContent(L, &t);
}

TEST_F(StateTest, HoldingsOnAnotherStateDoNothing) {
  ZOL_State other;
  Init(&other);
  TObject t, m;
  Hash* h = ZOL_ForceTable(&other, &t, 4);
  ASSERT_EQ(ZOL_CreateMatrix(&other, &m, 1, 1, nullptr), 1);
  {
    // L does not own h or the matrix, so neither a count nor a lock may be taken through it. The
    // null pointer and the string tag have to be passed over too.
    GuardHash g(L, h, ZOL_THASH, true);
    GuardHash gm(L, m.value.m, ZOL_TMATRIX, true);
    GuardHash none(L, nullptr, ZOL_THASH, true);
    GuardHash odd(L, h, ZOL_TSTRING, true);
    EXPECT_EQ(h->refs, 0u);
    EXPECT_EQ(h->locks, 0u);
    EXPECT_EQ(m.value.m->refs, 0u);
  }
  // The ends of the guards must do nothing either: a release at refs 0 would free the table while
  // t still holds it.
  EXPECT_EQ(h->refs, 0u);
  ZOL_FreeObjectContent(&other, &t);
  ZOL_FreeObjectContent(&other, &m);
  Finish(&other);
}

TEST_F(StateTest, MatrixHoldingAndExplicitLockFlag) {
  TObject m;
  ASSERT_EQ(ZOL_CreateMatrix(L, &m, 1, 1, nullptr), 1);
  TMatrix* mx = m.value.m;
  GuardHashValue hv(mx, ZOL_TMATRIX, false);
  // Constructing the holding takes nothing yet. lock(L) raises refs, and it is guard() that raises
  // the matrix's lock; unguard() and release(L) undo these two steps.
  hv.lock(L);
  EXPECT_EQ(mx->refs, 1u);
  hv.guard();
  EXPECT_EQ(mx->lock, 1u);
  hv.unguard();
  EXPECT_EQ(mx->lock, 0u);
  EXPECT_EQ(hv.lockFlag, 0);
  ZOL_FreeObjectContent(L, &m);  // only drops the count
  EXPECT_EQ(mx->refs, 0u);
  hv.release(L);  // the last holder frees the matrix
}

// A capacity of 0 must still leave room to add.
TEST_F(StateTest, GuardHashsGrowsFromAnyCapacity) {
  TObject a, b, c;
  Hash* ha = ZOL_ForceTable(L, &a, 4);
  Hash* hb = ZOL_ForceTable(L, &b, 4);
  ASSERT_EQ(ZOL_CreateMatrix(L, &c, 2, 1, nullptr), 1);
  // Four additions exceed each starting capacity, so the list has to grow. Holdings added before a
  // growth must survive it, or their counts would not return to 0 below.
  for (int cap : {0, 1, 2}) {
    SCOPED_TRACE(cap);
    GuardHashs g(L, cap);
    g.Add(ha, ZOL_THASH, true);
    g.Add(hb, ZOL_THASH, false);
    g.Add(c.value.m, ZOL_TMATRIX, true);
    // Adding an object twice makes two separate holdings: refs of ha reaches 2, but locks stays at
    // 1 because the second one asks for no lock.
    g.Add(ha, ZOL_THASH, false);
    EXPECT_EQ(g.Count(), 4);
    EXPECT_EQ(ha->refs, 2u);
    EXPECT_EQ(ha->locks, 1u);
    EXPECT_EQ(c.value.m->lock, 1u);
  }
  EXPECT_EQ(ha->refs, 0u);
  EXPECT_EQ(ha->locks, 0u);
  EXPECT_EQ(c.value.m->lock, 0u);
  for (TObject* o : {&a, &b, &c}) ZOL_FreeObjectContent(L, o);
}

TEST_F(StateTest, ValueBufferAndStreamGuards) {
  TObject* whole = ZOL_NewObject();
  ZOL_SetString(L, whole, "whole record");
  TObject local;
  ZOL_ForceTable(L, &local, 4);
  char* buf = static_cast<char*>(ZOL_Malloc(10));
  char* later = nullptr;
  TObject n;
  ZOL_SetInt(L, &n, 5);
  TStream* s = ZOL_ObjToStrm(L, &n, 0, -1);
  ASSERT_NE(s, nullptr);
  {
    // The last argument tells whether the value record is freed along with its content. It is true
    // for whole, which came from ZOL_NewObject, and must be false for local, which lives on the
    // stack and is left as nil.
    GuardTObject g1(L, whole, true);
    GuardTObject g2(L, &local, false);
    GuardTObject g3(L, nullptr, true);
    GuardFree f1(buf);
    GuardFree f2(nullptr);
    // GuardFreePtr keeps the address of the variable and reads the pointer at scope end, whereas
    // GuardFree is given the pointer itself.
    GuardFreePtr f3(&later);
    GuardZOLStream gs(s);
    GuardZOLStream gnull(nullptr);
    later = static_cast<char*>(ZOL_Malloc(20));  // set after the guard: still freed
  }
  EXPECT_EQ(local.tag, ZOL_TNIL);
  // Leaks of any of these fail the sanitizer build.
}

TEST_F(StateTest, GuardsReleaseWhenAnExceptionLeavesTheScope) {
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 4);
  try {
    GuardHash g(L, h, ZOL_THASH, true);
    // Guards end in reverse order: gt first drops the holding of t, then g, which took its own
    // count, unlocks the table and makes the last release.
    GuardTObject gt(L, &t, false);
    testing::internal::CaptureStderr();
    ZOL_HashSetSZString(L, h, "new key on a locked table");
    FAIL() << "no exception";
  } catch (int e) {
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(e, 5);
  }
  EXPECT_EQ(t.tag, ZOL_TNIL);
}

TEST(GCCollect, FreesEveryStringAndTableOfTheState) {
  ZOL_State s;
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  ZOL_SInit(&s);
  for (int i = 0; i < 1000; ++i) ZOL_SNew(&s, ("string " + std::to_string(i)).c_str());
  EXPECT_EQ(s.strt.count, 1000);
  EXPECT_EQ(s.strt.size, 1024);
  // Tables, nested and shared, with content of every common kind.
  TObject root;
  Hash* h = ZOL_ForceTable(&s, &root, 4);
  ZOL_SetString(&s, ZOL_HashSetSZString(&s, h, "text"), "value");
  ZOL_SetBin(&s, ZOL_HashSetSZString(&s, h, "bin"), "xyz", 3);
  TObject* nested = ZOL_HashSetInt(&s, h, 1);
  Hash* nh = ZOL_ForceTable(&s, nested, 4);
  ZOL_SetWString(&s, ZOL_HashSetInt(&s, nh, 0), u"w");
  TObject* twice = ZOL_HashSetInt(&s, h, 2);  // may move the nodes: look the source up again
  ZOL_DupObjectHashRef(&s, twice, ZOL_HashGetInt(h, 1), true);
  TObject* m = ZOL_HashSetInt(&s, h, 3);
  ASSERT_EQ(ZOL_CreateMatrix(&s, m, 1, 1, nullptr), 1);
  ZOL_ForceTable(&s, ZOL_Matrix_Get2(&s, m, 0, 0), 4);
  TObject* g = ZOL_HashSetInt(&s, h, 4);
  ZOL_SetType(&s, g, ZOL_TGRAPH);
  ZOL_SetString(&s, ZOL_HashSetSZString(&s, static_cast<TGraph*>(g->value.p)->second, "x"), "in graph");
  // nh now refers back to h, which holds nh. Releasing holders one by one would not bring both
  // counts down, so the collect has to free the tables whatever their counts say.
  ZOL_DupObjectHashRef(&s, ZOL_HashSetInt(&s, nh, 9), &root, true);  // a cycle
  ZOL_GCCollect(&s, 0);
  EXPECT_EQ(s.strt.count, 0);
  EXPECT_EQ(s.strt.size, 512);
  EXPECT_EQ(s.tables, nullptr);
  // What stays charged is the emptied string table, 512 slots of 8 bytes or 4096 in all, until
  // ZOL_SFreeAll gives it back. root is not released, since its table is already gone.
  EXPECT_EQ(s.memory, 512u * 8);
  ZOL_SFreeAll(&s);
  EXPECT_EQ(s.memory, 0u);
  ZOL_GCCheck(&s);
}

TEST_F(StateTest, CheckObjectMemMirrorsNestedTables) {
  TObject v, result;
  Hash* h = ZOL_ForceTable(L, &v, 4);
  ZOL_SetString(L, ZOL_HashSetSZString(L, h, "s"), "text");
  Hash* inner = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 5), 4);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, inner, "i"), 1);
  ZOL_DupObjectHashRef(L, ZOL_HashSetSZString(L, inner, "loop"), &v, true);
  EXPECT_EQ(ZOL_CheckObjectMem(L, &v, &result), 1);
  ASSERT_EQ(result.tag, ZOL_THASH);
  // Plain values are not carried over, so "s" reads as nil in the result, while the table under 5
  // is mirrored as a table with two used nodes, matching "i" and "loop".
  EXPECT_EQ(ZOL_HashGetSZString(L, result.value.h, "s")->tag, ZOL_TNIL);
  TObject* ri = ZOL_HashGetInt(result.value.h, 5);
  ASSERT_EQ(ri->tag, ZOL_THASH);
  EXPECT_EQ(ri->value.h->used, 2u);
  TObject scalar, r2;
  ZOL_SetReal(L, &scalar, 1.5);
  EXPECT_EQ(ZOL_CheckObjectMem(L, &scalar, &r2), 1);
  EXPECT_EQ(r2.tag, ZOL_TNIL);
  // The cycle must be cut first. "loop" holds a count on h, so releasing v alone would lower refs
  // from 1 to 0 and leave both tables alive.
  ZOL_FreeObjectContent(L, ZOL_HashGetSZString(L, inner, "loop"));
  ZOL_FreeObjectContent(L, &result);
  ZOL_FreeObjectContent(L, &v);
}

TEST(FmtString, FormatsShortAndLongResults) {
  EXPECT_EQ(fmtstring::format("%s=%d", "n", 42), "n=42");
  EXPECT_EQ(fmtstring::format("%s", ""), "");
  std::string big(3000, 'x');
  big[1234] = 'y';
  // The arguments are read again for the second, larger attempt.
  std::string got = fmtstring::format("[%s|%d|%s]", big.c_str(), 7, "tail");
  EXPECT_EQ(got, "[" + big + "|7|tail]");
  std::string exact(1015, 'e');
  EXPECT_EQ(fmtstring::format("%s", exact.c_str()), exact);
  std::string edge(1016, 'f');
  EXPECT_EQ(fmtstring::format("%s", edge.c_str()), edge);
}

TEST(FmtString, GetStringAndFree) {
  EXPECT_EQ(Vq_GetStringAndFree(nullptr), "");
  // The call takes over the buffer from ZOL_Strdup, so nothing is freed here, and bytes above 0x7F
  // come back unchanged.
  EXPECT_EQ(Vq_GetStringAndFree(ZOL_Strdup("\xD6\xD0 text")), "\xD6\xD0 text");
}

TEST_F(StateTest, HoldingOnACacheEntry) {
  TObject v, ref;
  ZOL_ForceTable(L, &v, 4);  // tables are handed out by reference
  ASSERT_EQ(ZOL_SetGlobalCache(L, nullptr, "tguards.entry", &v, 0), 1);
  ZOL_FreeObjectContent(L, &v);
  ASSERT_EQ(ZOL_GetGlobalCache(L, nullptr, "tguards.entry", &ref, 0), 1);
  VqGlobalCache* c = ZOL_AsGlobalCache(&ref);
  ASSERT_NE(c, nullptr);
  const uint64_t before = c->refs;
  {
    GuardHash g(L, c, ZOL_TGLOBALCACHE, false);
    EXPECT_EQ(c->refs, before + 1);
  }
  EXPECT_EQ(c->refs, before);
  ZOL_FreeObjectContent(L, &ref);
  // Setting a null value takes the entry out again; it would otherwise outlive the test in the
  // global cache.
  EXPECT_EQ(ZOL_SetGlobalCache(L, nullptr, "tguards.entry", nullptr, 0), 1);
}
