// Tables: placement, iteration order, key normalisation, deletion, bounds,
// holders and locks, copies, and a randomized differential test against a
// reference model with a full invariant check after every step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"
#include "support/value_fixture.h"

namespace {

using zoltest::ValueTest;

int NodeIndex(Hash* h, Node* n) { return (int)(n - h->node); }

// The node where the search for a key begins: the string's stored hash, or the low 32 bits of a
// number, masked by the size. In an 8-node table, key 9 gives 9 & 7 = 1. The mask works because
// sizes are powers of two.
Node* MainPosOf(Hash* h, const TObject& k) {
  uint32_t hv = k.tag == ZOL_TSTRINGINDEX ? k.value.ts->hash : (uint32_t)(uint64_t)k.value.i64;
  if (k.tag == ZOL_TINT) hv = (uint32_t)k.value.i;
  return &h->node[hv & (uint32_t)(h->size - 1)];
}

// Every structural rule of a table; returns "" when all hold.
std::string CheckInvariants(Hash* h) {
  if (h->size < 4 || (h->size & (h->size - 1))) return "size not a power of two >= 4";
  uint64_t used = 0;
  int32_t strings = 0;
  // The starting values equal the bounds of a table without integer keys, so the comparison with
  // the cache at the end also holds for such a table.
  int64_t mn = INT64_MAX, mx = INT64_MIN;
  std::set<std::pair<int, int64_t>> seen;
  for (int32_t i = 0; i < h->size; ++i) {
    Node* n = &h->node[i];
    if (n->key.tag == ZOL_TNIL) {
      // A free node must look freshly made, link included. A leftover link or owned value would
      // leak into the next key placed there.
      if (n->key.aux != 0 || n->key.own != 1 || n->val.tag != ZOL_TNIL || n->val.own != 1 || n->next)
        return "free node " + std::to_string(i) + " not clean";
      continue;
    }
    ++used;
    if (n->next && (n->next < h->node || n->next >= h->node + h->size)) return "link outside the vector";
    int64_t id;
    switch (n->key.tag) {
      case ZOL_TINT:
        id = n->key.value.i;
        mn = std::min(mn, id);
        mx = std::max(mx, id);
        break;
      case ZOL_TINT64:
        id = n->key.value.i64;
        // Numbers that fit 32 bits are stored under ZOL_TINT. A 64-bit twin would give one number
        // two keys, and a lookup would find just one of them.
        if (id >= INT32_MIN && id <= INT32_MAX) return "64-bit key that fits 32 bits";
        mn = std::min(mn, id);
        mx = std::max(mx, id);
        break;
      case ZOL_TSTRINGINDEX: {
        // Interned strings are unique within their state, so the pointer can stand for the text
        // when looking for duplicates.
        id = (int64_t)(intptr_t)n->key.value.ts;
        ++strings;
        int64_t p = n->key.aux;
        // A string key keeps its position in strIndex in its aux field, and that entry points back
        // at the node. Deletion and ordered iteration rely on both directions agreeing.
        if (p < 0 || p >= h->strCount || h->strIndex[p] != n) return "string index does not point back";
        break;
      }
      default:
        return "bad key tag";
    }
    if (!seen.insert({n->key.tag, id}).second) return "duplicate key";
    // Reachable from its main position.
    Node* p = MainPosOf(h, n->key);
    // The step count ends the walk if a chain runs in a circle, which then shows up as an
    // unreachable node.
    int steps = 0;
    while (p && p != n && steps++ <= h->size) p = p->next;
    if (p != n) return "node " + std::to_string(i) + " not reachable from its main position";
  }
  if (used != h->used) return "used count wrong";
  if (strings != h->strCount) return "string count wrong";
  // Entries past the count must be null, so that no pointer to a removed node stays behind.
  for (int32_t i = h->strCount; i < h->strCapacity; ++i)
    if (h->strIndex[i]) return "stale index entry";
  if (h->strCapacity < h->strCount) return "index capacity";
  // The table keeps at least one free node at all times, and firstFree names one. An insert that
  // takes the last one has to rehash before it returns.
  if (h->firstFree < h->node || h->firstFree >= h->node + h->size) return "first free outside";
  if (h->firstFree->key.tag != ZOL_TNIL) return "first free is not free";
  // The cached bounds count only while their valid flag is set, so a stale number behind a cleared
  // flag is no error.
  if (h->maxValid && h->maxKey != mx) return "cached max wrong";
  if (h->minValid && h->minKey != mn) return "cached min wrong";
  return "";
}

// Gives each test a table held by obj_. A test that makes further tables has to free those itself.
class TableTest : public ValueTest {
 protected:
  Hash* NewTable(int size) {
    ZOL_ForceTable(L, &obj_, size);
    return obj_.value.h;
  }
  // The table is released through L, so it goes before the base class tears down. This also runs
  // when an assertion ends a test early.
  void TearDown() override {
    ZOL_FreeObjectContent(L, &obj_);
    ValueTest::TearDown();
  }
  // Keys in iteration order, as text ("s:" or "i:").
  std::vector<std::string> Order(Hash* h) {
    std::vector<std::string> out;
    for (Node* n = ZOL_HashGetFirstNode(h); n; n = ZOL_HashGetNextNode(h, n)) {
      if (n->key.tag == ZOL_TSTRINGINDEX)
        out.push_back(std::string("s:") + n->key.value.ts->text);
      else
        out.push_back("i:" + std::to_string(n->key.tag == ZOL_TINT ? n->key.value.i : n->key.value.i64));
      // Ends the walk if a broken iterator never returns null.
      if (out.size() > 100000) break;
    }
    return out;
  }
  TObject obj_;
};

TEST_F(TableTest, CreationCharges) {
  uint64_t m = L->memory;
  Hash* h = ZOL_NewHashEx(L, 9, 3);
  EXPECT_EQ(h->size, 16);
  EXPECT_EQ(h->strCapacity, 3);
  // A table is charged as 128 bytes for itself, 44 for each node and 8 for each string index
  // entry. The 9 requested nodes are rounded up to 16, while the index keeps exactly the 3 entries
  // asked for.
  EXPECT_EQ(L->memory - m, 128u + 44 * 16 + 8 * 3);
  // The search for free nodes starts at the top of the vector and moves down, so a new table
  // points at its last node.
  EXPECT_EQ(h->firstFree, &h->node[15]);
  EXPECT_EQ(h->minKey, INT64_MAX);
  EXPECT_EQ(h->maxKey, INT64_MIN);
  EXPECT_EQ(h->owner, L);
  EXPECT_EQ(L->tables, h);
  EXPECT_EQ(CheckInvariants(h), "");
  ZOL_GCFreeTable(L, h);
  EXPECT_EQ(L->memory, m);
  // Requests are raised to at least 4 and then to the next power of two, so 5 becomes 8 and 33
  // becomes 64. Negative requests are accepted and get the minimum.
  for (auto [asked, got] : std::vector<std::pair<int, int>>{{-3, 4}, {0, 4}, {4, 4}, {5, 8}, {8, 8}, {33, 64}}) {
    Hash* t = ZOL_NewHash(L, asked);
    EXPECT_EQ(t->size, got) << asked;
    ZOL_GCFreeTable(L, t);
  }
}

TEST_F(TableTest, PlacementAndIterationOrderExample) {
  Hash* h = NewTable(4);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "b"), 10);
  ZOL_SetInt(L, ZOL_HashSetInt(L, h, 5), 50);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "a"), 20);
  EXPECT_EQ(h->size, 4);
  ZOL_SetInt(L, ZOL_HashSetInt(L, h, 1), 11);
  EXPECT_EQ(h->size, 8) << "the fourth key leaves no free node";
  EXPECT_EQ((Order(h)), (std::vector<std::string>{"s:b", "s:a", "i:1", "i:5"}));
  // After doubling, each key sits at its main position: 1 and 5 at their own numbers, "a" with
  // hash 128 at 128 & 7 = 0 and "b" with hash 131 at 131 & 7 = 3.
  EXPECT_EQ(NodeIndex(h, ZOL_HashNodeGetInt(h, 1)), 1);
  EXPECT_EQ(NodeIndex(h, ZOL_HashNodeGetInt(h, 5)), 5);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetInt(h, 5)), 50);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetSZString(L, h, "a")), 20);
  EXPECT_EQ(CheckInvariants(h), "");
}

TEST_F(TableTest, FourKeysDoubleASizeFourTable) {
  Hash* h = NewTable(4);
  const char* names[] = {"zeta", "alpha", "mid", "last"};
  for (int i = 0; i < 3; ++i) ZOL_HashSetSZString(L, h, names[i]);
  EXPECT_EQ(h->size, 4);
  // Taken after three keys, so the difference below covers just the fourth key and the growth it
  // causes.
  uint64_t m = L->memory;
  ZOL_HashSetSZString(L, h, names[3]);
  EXPECT_EQ(h->size, 8);
  EXPECT_EQ(L->memory - m, 4u * 44 + 4 + 37 + 4 * 8) << "4 nodes, the new string and index growth";
  EXPECT_EQ((Order(h)), (std::vector<std::string>{"s:zeta", "s:alpha", "s:mid", "s:last"}));
  EXPECT_EQ(CheckInvariants(h), "");
}

TEST_F(TableTest, RehashShrinksOrKeepsTheSize) {
  // Keys that are multiples of 64 all have main position 0 in a 64-node
  // table: the first sits there, the others take free nodes from the top down.
  Hash* h = NewTable(64);
  for (int i = 0; i < 60; ++i) ZOL_HashSetInt(L, h, i * 64);
  ASSERT_EQ(h->size, 64);
  // Key 0 has node 0, and the other 59 keys took nodes 63 down to 5.
  EXPECT_EQ(NodeIndex(h, h->firstFree), 4);
  for (int i = 1; i < 60; ++i) {
    TObject k;
    k.tag = ZOL_TINT;
    k.value.i64 = i * 64;
    ZOL_DeleteIndex(L, h, &k, nullptr);
  }
  EXPECT_EQ(NodeIndex(h, h->firstFree), 4) << "deletion does not move first free";
  uint64_t m = L->memory;
  // These four keys collide at node 0 again and take nodes 4, 3, 2 and 1. The last of them uses up
  // the free nodes, which starts the rehash.
  for (int i = 100; i < 104; ++i) ZOL_HashSetInt(L, h, i * 64);
  EXPECT_EQ(h->size, 32) << "5 keys <= 64/4: the vector halves";
  // The charge falls by the 32 nodes that were given up, so shrinking returns memory to the
  // counter.
  EXPECT_EQ((int64_t)(m - L->memory), 32 * 44);
  EXPECT_EQ(h->used, 5u);
  EXPECT_EQ(CheckInvariants(h), "");
  for (int i : {0, 100, 101, 102, 103}) EXPECT_NE(ZOL_HashNodeGetInt(h, i * 64), nullptr) << i;

  // With a middle load the size stays and the free nodes come back.
  TObject other;
  Hash* g = ZOL_ForceTable(L, &other, 16);
  for (int i = 0; i < 12; ++i) ZOL_HashSetInt(L, g, i * 16);  // nodes 0 and 15..5
  for (int i = 1; i < 6; ++i) {
    TObject k;
    k.tag = ZOL_TINT;
    k.value.i64 = i * 16;
    ZOL_DeleteIndex(L, g, &k, nullptr);
  }
  // Nodes 4..1 are the only free ones below first free; taking node 1 leaves
  // none, and 11 keys (between 16/4 and 16 - 16/4) rehash at the same size.
  for (int i = 20; i < 24; ++i) ZOL_HashSetInt(L, g, i * 16);
  EXPECT_EQ(g->size, 16);
  EXPECT_EQ(g->used, 11u);
  // At the new layout one key has node 0 and the other ten fill nodes 15 to 6, which leaves 5 as
  // the next free one.
  EXPECT_EQ(NodeIndex(g, g->firstFree), 5) << "the colliding keys were laid out again from the top";
  EXPECT_EQ(CheckInvariants(g), "");
  ZOL_FreeObjectContent(L, &other);
}

TEST_F(TableTest, ChangeCounter) {
  Hash* h = NewTable(4);
  ZOL_HashSetInt(L, h, 1);
  ZOL_HashSetInt(L, h, 1);
  ZOL_HashSetSZString(L, h, "x");
  // Each call of a setter counts, even for a key that exists already, while lookups leave the
  // counter alone. Two sets of key 1 and one of "x" make 3.
  EXPECT_EQ(h->changes, 3u);
  ZOL_HashGetInt(h, 1);
  EXPECT_EQ(h->changes, 3u);
}

// One raw key and the form in which the table must store it.
struct KeyCase {
  const char* name;
  TObject key;
  int tag;        // expected key tag
  int64_t value;  // expected integer key
};

// Writes all 64 bits of the payload, so that a case can also put garbage above a 32-bit value.
TObject Num(uint8_t tag, int64_t i64) { return zoltest::RawValue(tag, i64); }
using zoltest::RawReal;

TEST_F(TableTest, KeyNormalisation) {
  // A weak reference keeps the address of such a record in aux. The key is the target's address
  // while there is one, and the record's own address once the target is null.
  static TWeakRecord alive{1, 16, reinterpret_cast<void*>(0x7000000010), nullptr};
  static TWeakRecord dead{1, 16, nullptr, nullptr};
  TObject self = Num(ZOL_TSELF, 0x1234);
  self.aux = 0x5555555555;
  TObject weakAlive = Num(ZOL_TWEAKPTR, 0);
  weakAlive.aux = (int64_t)(intptr_t)&alive;
  TObject weakDead = Num(ZOL_TWEAKSELF, 0);
  weakDead.aux = (int64_t)(intptr_t)&dead;
  // A table used as a key is cut to its low 32 bits: 0x1122334455667788 becomes 0x55667788.
  TObject tableKey = Num(ZOL_THASH, 0x1122334455667788);
  std::vector<KeyCase> cases = {
      {"int", Num(ZOL_TINT, 7), ZOL_TINT, 7},
      {"int with garbage high bytes", Num(ZOL_TINT, (int64_t)0x7FFFFFFF00000009), ZOL_TINT, 9},
      {"real truncates", RawReal(1.9), ZOL_TINT, 1},
      {"negative real truncates toward zero", RawReal(-2.9), ZOL_TINT, -2},
      {"real beyond 32 bits", RawReal(2147483648.0), ZOL_TINT64, 2147483648LL},
      {"NaN is key 0", RawReal(std::nan("")), ZOL_TINT, 0},
      {"+inf saturates", RawReal(INFINITY), ZOL_TINT64, INT64_MAX},
      {"-inf saturates", RawReal(-INFINITY), ZOL_TINT64, INT64_MIN},
      {"huge real saturates", RawReal(1e300), ZOL_TINT64, INT64_MAX},
      {"int64 in range", Num(ZOL_TINT64, -2147483648LL), ZOL_TINT, INT32_MIN},
      {"int64 out of range", Num(ZOL_TINT64, 2147483648LL), ZOL_TINT64, 2147483648LL},
      {"pointer-sized", Num(ZOL_TINTPTR, 0x100000000LL), ZOL_TINT64, 0x100000000LL},
      {"function pointer", Num(ZOL_TFUNCTION, 0x7F0000001000), ZOL_TINT64, 0x7F0000001000},
      {"self uses aux", self, ZOL_TINT64, 0x5555555555},
      {"weak with target", weakAlive, ZOL_TINT64, 0x7000000010},
      {"weak without target", weakDead, ZOL_TINT64, (int64_t)(intptr_t)&dead},
      {"table as int", tableKey, ZOL_TINT, (int32_t)0x55667788},
      {"nil is 0", Num(ZOL_TNIL, 0), ZOL_TINT, 0},
  };
  Hash* h = NewTable(4);
  for (auto& c : cases) {
    // Several cases share a key, such as NaN and nil at 0, so a set may find a node made earlier.
    // The slot is used only within this round, because a later new key can rehash and move the
    // nodes.
    TObject* slot = ZOL_HashSet(L, h, &c.key);
    Node* n = ZOL_NodeFromValue(slot);
    EXPECT_EQ(n->key.tag, c.tag) << c.name;
    int64_t got = n->key.tag == ZOL_TINT ? n->key.value.i : n->key.value.i64;
    EXPECT_EQ(got, c.value) << c.name;
    // The lookup gets the raw key and not the stored one, which shows that reading and writing
    // normalise a key in the same way.
    EXPECT_EQ(ZOL_HashGet(L, h, &c.key), slot) << c.name;
    EXPECT_EQ(ZOL_NodeGetValue(n), slot);
    EXPECT_EQ(ZOL_NodeGetKey(n), &n->key);
  }
  EXPECT_EQ(CheckInvariants(h), "");
}

TEST_F(TableTest, ThreeSetsTwoKeys) {
  Hash* h = NewTable(4);
  TObject r = RawReal(1.9), i = Num(ZOL_TINT, 2), w = Num(ZOL_TINT64, 2);
  ZOL_SetInt(L, ZOL_HashSet(L, h, &r), 1);
  ZOL_SetInt(L, ZOL_HashSet(L, h, &i), 2);
  ZOL_SetInt(L, ZOL_HashSet(L, h, &w), 3);
  // 1.9 is cut to key 1, and the 32-bit and 64-bit forms of 2 are one key, so the third set
  // overwrites the second.
  EXPECT_EQ(h->used, 2u);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetInt(h, 1)), 1);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetInt(h, 2)), 3);
}

TEST_F(TableTest, WideKeysAtTheEdgeOf32Bits) {
  Hash* h = NewTable(4);
  // 2147483648 is one more than INT32_MAX and stays a 64-bit key, while -2147483648 is INT32_MIN
  // itself and is stored with 32 bits.
  ZOL_SetInt(L, ZOL_HashSetInt64(L, h, 2147483648LL), 1);
  ZOL_SetInt(L, ZOL_HashSetInt64(L, h, -2147483648LL), 2);
  EXPECT_EQ(ZOL_HashNodeGetInt64(h, 2147483648LL)->key.tag, ZOL_TINT64);
  EXPECT_EQ(ZOL_HashNodeGetInt64(h, -2147483648LL)->key.tag, ZOL_TINT);
  TObject r = RawReal(2147483648.0);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGet(L, h, &r)), 1);
  EXPECT_EQ(ZOL_HashNodeGet(h, &r), ZOL_HashNodeGetInt64(h, 2147483648LL));
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetInt(h, INT32_MIN)), 2);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetIntPtr(h, (intptr_t)2147483648LL)), 1);
  // Same low 32 bits, different keys.
  ZOL_SetInt(L, ZOL_HashSetInt64(L, h, 0x100000000LL), 3);
  // 0x100000000 has 32 zero bits at the bottom, so it shares its main position with key 0, and the
  // chain has to tell them apart by tag and full value.
  ZOL_SetInt(L, ZOL_HashSetInt(L, h, 0), 4);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetInt64(h, 0x100000000LL)), 3);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetInt64(h, 0)), 4);
  EXPECT_EQ(CheckInvariants(h), "");
}

TEST_F(TableTest, TextKeyFormsAreOneKey) {
  Hash* h = NewTable(4);
  char a[] = "a";
  TObject s;
  s.tag = ZOL_TSTRING;
  s.value.s = a;
  // The length forms differ: text counts its terminator, so "a" has 2, while the binary copy below
  // holds the bare byte and has 1. Both must lead to the same interned key.
  s.aux = 2;
  s.own = 0;
  TObject b = s;
  b.tag = ZOL_TBINARY;
  b.aux = 1;
  char16_t wa[] = u"a";
  TObject w;
  w.tag = ZOL_TWSTRING;
  w.value.ws = wa;
  w.aux = 2;
  w.own = 0;
  TObject unknownLen = s;
  // With a length of 0 the text is measured up to its terminator.
  unknownLen.aux = 0;
  TObject* slot = ZOL_HashSet(L, h, &s);
  EXPECT_EQ(ZOL_HashSet(L, h, &b), slot);
  EXPECT_EQ(ZOL_HashSet(L, h, &w), slot);
  EXPECT_EQ(ZOL_HashSet(L, h, &unknownLen), slot);
  EXPECT_EQ(ZOL_HashSetWStringEx(L, h, u"a", 0), slot);
  // A positive length takes that many characters, so "ab" with 1 is the key "a". The calls with 0
  // and -1 read up to the terminator.
  EXPECT_EQ(ZOL_HashSetWStringEx(L, h, u"ab", 1), slot);
  EXPECT_EQ(ZOL_HashSetSZStringEx(L, h, "ab", 1), slot);
  EXPECT_EQ(ZOL_HashGetWStringEx(L, h, u"a", -1), slot);
  EXPECT_EQ(ZOL_HashNodeGetSZString(h, "a"), ZOL_NodeFromValue(slot));
  EXPECT_EQ(ZOL_HashNodeGetSZStringEx(h, "ax", 1), ZOL_NodeFromValue(slot));
  EXPECT_EQ(h->used, 1u);
  // A Chinese wide key is stored as its GBK text.
  ZOL_SetInt(L, ZOL_HashSetWStringEx(L, h, u"\u4E2D", 0), 5);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetSZString(L, h, "\xD6\xD0")), 5);
  // A null binary buffer is the empty key.
  TObject nb;
  nb.tag = ZOL_TBINARY;
  nb.value.p = nullptr;
  nb.aux = 3;
  nb.own = 0;
  EXPECT_EQ(ZOL_HashSet(L, h, &nb), ZOL_HashSetSZString(L, h, ""));
}

TEST_F(TableTest, LookupNeverInterns) {
  Hash* h = NewTable(4);
  ZOL_HashSetSZString(L, h, "present");
  int32_t count = L->strt.count;
  EXPECT_EQ(ZOL_HashGetSZString(L, h, "absent"), get_zolO_nilobj());
  EXPECT_EQ(ZOL_HashNodeGetSZString(h, "absent"), nullptr);
  // If a lookup interned its text, mere questions for absent keys would make the state's string
  // table grow.
  EXPECT_EQ(L->strt.count, count);
  // A text interned in the state but not a key is absent too.
  ZOL_SNew(L, "interned-only");
  EXPECT_EQ(ZOL_HashGetSZString(L, h, "interned-only"), get_zolO_nilobj());
}

TEST_F(TableTest, InternedKeysOfAnotherState) {
  // A second state interns its own "k", so the same text exists under two different pointers and
  // comparing pointers alone would miss the key.
  ZOL_State other{};
  ZOL_SInit(&other);
  Hash* h = NewTable(4);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "k"), 9);
  TObject key;
  key.tag = ZOL_TSTRINGINDEX;
  key.value.ts = ZOL_SNew(&other, "k");
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGet(L, h, &key)), 9) << "found by text";
  // Setting with the foreign string must use L's own copy. A table that kept the foreign pointer
  // would depend on the other state's lifetime.
  EXPECT_EQ(ZOL_HashSet(L, h, &key), ZOL_HashGetSZString(L, h, "k")) << "re-interned in L";
  EXPECT_EQ(h->used, 1u);
  zoltest::DestroyState(&other);
}

TEST_F(TableTest, DeletionRenumbersStringPositions) {
  Hash* h = NewTable(4);
  for (const char* k : {"a", "b", "c", "d", "e"}) ZOL_SetString(L, ZOL_HashSetSZString(L, h, k), k);
  TObject key;
  ZOL_SetStringIndex(L, &key, "b");
  int32_t pos = -1;
  uint64_t m = L->memory;
  EXPECT_EQ(ZOL_DeleteIndex(L, h, &key, &pos), 1);
  EXPECT_EQ(pos, 1);
  // Two bytes for the value "b" and its terminator. The interned key stays charged to the state.
  EXPECT_EQ(m - L->memory, 2u) << "the value's string is released";
  EXPECT_EQ((Order(h)), (std::vector<std::string>{"s:a", "s:c", "s:d", "s:e"}));
  // Removing position 1 moves the later entries down by one, so each moved key needs its aux
  // lowered too: "c" goes from 2 to 1.
  for (int32_t i = 0; i < h->strCount; ++i) EXPECT_EQ(+h->strIndex[i]->key.aux, i);
  EXPECT_EQ(ZOL_DeleteIndex(L, h, &key, &pos), 0) << "already gone";
  EXPECT_EQ(CheckInvariants(h), "");
  // A wrong hint finds nothing; the right one works.
  Node* d = ZOL_HashNodeGetSZString(h, "d");
  // The last argument is a hint for the string position. Position 0 belongs to "a" and not to "d",
  // so nothing is removed. After the first deletion "d" stands at 2.
  EXPECT_EQ(ZOL_RemoveStringIndex(L, h, d, &pos, 0), 0);
  EXPECT_EQ(ZOL_DeleteNode(L, h, d, &pos, 2), 1);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ((Order(h)), (std::vector<std::string>{"s:a", "s:c", "s:e"}));
  EXPECT_EQ(CheckInvariants(h), "");
  ZOL_FreeObjectContent(L, &key);
}

TEST_F(TableTest, DeletionRepairsChains) {
  Hash* h = NewTable(8);
  // Keys 1, 9 and 17 share main position 1 of an 8-node table.
  for (int k : {1, 9, 17}) ZOL_SetInt(L, ZOL_HashSetInt(L, h, k), k * 10);
  // Key 1 heads the chain at its main position, and 9 and 17 were placed in free nodes and linked
  // behind it. The head therefore has no previous node, while 9 has one.
  Node* n9 = ZOL_HashNodeGetInt(h, 9);
  EXPECT_EQ(ZOL_GetPrevNode(h, ZOL_HashNodeGetInt(h, 1)), nullptr);
  ASSERT_NE(ZOL_GetPrevNode(h, n9), nullptr);
  EXPECT_EQ(+ZOL_GetPrevNode(h, n9)->next, n9);
  // Removing the head is the hard case: a search for 9 or 17 still begins at node 1, so the rest
  // of the chain must remain reachable from there.
  TObject k1 = Num(ZOL_TINT, 1);
  EXPECT_EQ(ZOL_DeleteIndex(L, h, &k1, nullptr), 1);
  EXPECT_EQ(CheckInvariants(h), "");
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetInt(h, 9)), 90);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetInt(h, 17)), 170);
  TObject k17 = Num(ZOL_TINT, 17);
  EXPECT_EQ(ZOL_DeleteIndex(L, h, &k17, nullptr), 1);
  EXPECT_EQ(CheckInvariants(h), "");
  EXPECT_EQ(ZOL_HashGetInt(h, 17), get_zolO_nilobj());
  // A node whose value was dealt with elsewhere is unlinked without counters.
  Node* n = ZOL_HashNodeGetInt(h, 9);
  ZOL_AfterDeleteIndex(h, n);
  EXPECT_EQ(ZOL_HashNodeGetInt(h, 9), nullptr);
  EXPECT_EQ(h->used, 1u);  // not counted down by this call
  // Set by hand, because ZOL_AfterDeleteIndex leaves the count to its caller. Without this the
  // invariant check would report a wrong count.
  h->used = 0;
  EXPECT_EQ(CheckInvariants(h), "");
}

TEST_F(TableTest, ArrayLengthAndBounds) {
  Hash* h = NewTable(4);
  EXPECT_EQ(ZOL_HashGetN(h), 0);
  for (int k = 0; k < 10; ++k) ZOL_SetInt(L, ZOL_HashSetInt(L, h, k), k);
  ZOL_HashSetSZString(L, h, "name");
  // The length is the largest integer key plus one, and string keys do not count: keys 0 to 9 give
  // 10.
  EXPECT_EQ(ZOL_HashGetN64(h), 10);
  TObject k9 = Num(ZOL_TINT, 9);
  ZOL_DeleteIndex(L, h, &k9, nullptr);
  // Removing the largest key clears the flag without looking for a successor. The next length
  // query scans the table and sets it again.
  EXPECT_FALSE(h->maxValid);
  EXPECT_EQ(ZOL_HashGetN(h), 9) << "rescans after the largest key went";
  EXPECT_TRUE(h->maxValid);
  int64_t mn, mx;
  EXPECT_EQ(ZOL_HashGetBounds64(h, &mn, &mx), 9);
  EXPECT_EQ(mn, 0);
  EXPECT_EQ(mx, 8);
  ZOL_SetInt64(L, ZOL_HashSetInt64(L, h, 1LL << 40), 1);
  // The length follows the largest key and not the number of keys: one key at 2^40 gives 2^40 + 1,
  // whose low 32 bits are 1.
  EXPECT_EQ(ZOL_HashGetN64(h), (1LL << 40) + 1);
  EXPECT_EQ(ZOL_HashGetN(h), 1) << "truncated to 32 bits";
  int32_t mn32, mx32;
  // Ten integer keys remain, 0 to 8 and 2^40. The upper bound is cut to its low 32 bits, which are
  // 0 for 2^40.
  EXPECT_EQ(ZOL_HashGetBounds(h, &mn32, &mx32), 10);
  EXPECT_EQ(mx32, 0);
  // Counting by value tag does not touch the cache.
  ZOL_SetString(L, ZOL_HashGetInt(h, 3), "three");
  // The flag is cleared by hand to see whether the counting calls below set it, which they must
  // not.
  h->minValid = 0;
  EXPECT_EQ(ZOL_HashGetIntIndex64(h, &mn, &mx, ZOL_TSTRING), 1);
  EXPECT_EQ(mn, 3);
  EXPECT_EQ(mx, 3);
  // The last argument selects by the tag of the value. Both -1 and 0 count all ten integer keys,
  // the one holding a string included.
  EXPECT_EQ(ZOL_HashGetIntIndex64(h, &mn, &mx, -1), 10);
  EXPECT_FALSE(h->minValid);
  EXPECT_EQ(ZOL_HashGetIntIndex(h, &mn32, &mx32, 0), 10);
  EXPECT_EQ(mn32, 0);
  EXPECT_EQ(CheckInvariants(h), "");
}

TEST_F(TableTest, OnlyNegativeOrNoIntegerKeys) {
  Hash* h = NewTable(4);
  ZOL_HashSetSZString(L, h, "x");
  EXPECT_EQ(ZOL_HashGetN64(h), 0);
  EXPECT_FALSE(h->maxValid) << "string-only tables answer without a scan";
  int64_t mn, mx;
  EXPECT_EQ(ZOL_HashGetBounds64(h, &mn, &mx), 0);
  // Without integer keys the bounds come back crossed, the minimum above the maximum, so a caller
  // has to look at the returned count before using them.
  EXPECT_EQ(mn, INT64_MAX);
  EXPECT_EQ(mx, INT64_MIN);
  ZOL_HashSetInt(L, h, -5);
  ZOL_HashSetInt(L, h, -2);
  // The largest key is -2, which would give -1, so the length is held at 0.
  EXPECT_EQ(ZOL_HashGetN(h), 0);
  ZOL_HashSetInt64(L, h, INT64_MAX);
  EXPECT_EQ(ZOL_HashGetN64(h), INT64_MAX) << "saturates instead of overflowing";
}

TEST_F(TableTest, LockedTableRefusesNewKeys) {
  Hash* h = NewTable(4);
  ZOL_SetInt(L, ZOL_HashSetInt(L, h, 1), 1);
  EXPECT_EQ(ZOL_HashLock(h), 1u);
  EXPECT_EQ(ZOL_HashLocked(h), 1u);
  testing::internal::CaptureStderr();
  try {
    // Without a hook, the refused insert ends in an exception of 5, and the table keeps its single
    // key.
    ZOL_HashSetInt(L, h, 2);
    ADD_FAILURE() << "no exception";
  } catch (int e) {
    EXPECT_EQ(e, 5);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: try set new index to protected node\n");
  EXPECT_EQ(h->used, 1u);
  EXPECT_EQ(ZOL_HashGetInt(h, 2), get_zolO_nilobj());
  ZOL_SetInt(L, ZOL_HashSetInt(L, h, 1), 5);  // existing keys stay writable
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetInt(h, 1)), 5);
  TObject k1 = Num(ZOL_TINT, 1);
  EXPECT_EQ(ZOL_DeleteIndex(L, h, &k1, nullptr), 1) << "deletion ignores the lock";
  EXPECT_EQ(ZOL_HashUnLock(h), 0u);
  EXPECT_EQ(CheckInvariants(h), "");
}

TEST_F(TableTest, LockedTableWithHostGoesOn) {
  UseHook();
  Hash* h = NewTable(4);
  ZOL_HashLock(h);
  // With a hook, the error returns and the set comes back without inserting. Its result is left
  // unused here, since there is no slot for the key.
  ZOL_HashSetInt(L, h, 2);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "try set new index to protected node");
  EXPECT_EQ(h->used, 1u);
  ZOL_HashUnLock(h);
}

TEST_F(TableTest, HoldersAndRefs) {
  Hash* h = NewTable(4);
  EXPECT_EQ(ZOL_HashAddRef(h), 1u);
  // Passing true raises guardedRefs together with refs, so the matching release below has to pass
  // true as well to keep the two counters in step.
  EXPECT_EQ(ZOL_HashAddRefs(h, true), 2u);
  EXPECT_EQ(h->guardedRefs, 1u);
  EXPECT_EQ(ZOL_HashCheckRefs(h), 1);
  EXPECT_EQ(ZOL_HashRefs(h), 2u);
  ZOL_GCFreeTable(L, h);
  EXPECT_EQ(h->refs, 1u) << "a release with refs 2 only counts down";
  EXPECT_EQ(ZOL_HashDecRefs(h, true), 0u);
  EXPECT_EQ(h->guardedRefs, 0u);
  EXPECT_EQ(ZOL_HashDecRef(h), 0u) << "never below zero";
}

TEST_F(TableTest, ForceTableKeepsAnExistingTable) {
  Hash* h = NewTable(4);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "kept"), 1);
  // A record that already holds an unshared table keeps it, contents included. This lets callers
  // ask for a table without checking the record first.
  EXPECT_EQ(ZOL_ForceTable(L, &obj_, 4), h);
  EXPECT_EQ(+obj_.value.h, h);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetSZString(L, h, "kept")), 1);
  // Other contents are released first.
  TObject s;
  ZOL_SetString(L, &s, "to be replaced");
  Hash* t = ZOL_ForceTable(L, &s, 4);
  EXPECT_EQ(s.tag, ZOL_THASH);
  EXPECT_EQ(s.own, 1);
  EXPECT_EQ(+s.value.h, t);
  ZOL_FreeObjectContent(L, &s);
  TObject r = RawReal(2.5);
  ZOL_ForceTable(L, &r, 4);
  EXPECT_EQ(r.tag, ZOL_THASH);
  ZOL_FreeObjectContent(L, &r);
}

TEST_F(TableTest, ForceTableUnsharesASharedTable) {
  Hash* h = NewTable(4);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "v"), 3);
  TObject other = obj_;
  // Marks the second record as an owner, and the reference added next accounts for it. One without
  // the other would free the table twice or leak it.
  other.own = 1;
  ZOL_HashAddRef(h);  // two holders now
  Hash* mine = ZOL_ForceTable(L, &obj_, 4);
  EXPECT_NE(mine, h) << "a shared table is copied before it can change";
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetSZString(L, mine, "v")), 3);
  // The count covers holders beyond the first. Once obj_ has its own copy, `other` alone holds the
  // old table, so releasing `other` frees it.
  EXPECT_EQ(h->refs, 0u);
  ZOL_FreeObjectContent(L, &other);
}

TEST_F(TableTest, ShallowAndDeepCopyOfTheNodeVector) {
  Hash* h = NewTable(4);
  ZOL_SetString(L, ZOL_HashSetSZString(L, h, "s"), "text");
  ZOL_SetInt(L, ZOL_HashSetInt(L, h, 3), 33);
  ZOL_SetReal(L, ZOL_HashSetInt(L, h, 7), 0.5);
  uint64_t m = L->memory;
  Hash* c = ZOL_NewHashFromHash(L, h);
  // The copy is charged for the table, the whole node vector and the whole string index, but not
  // for the text of "s", which it only borrows.
  EXPECT_EQ(L->memory - m, 128u + 44 * (uint64_t)h->size + 8 * (uint64_t)h->strCapacity);
  EXPECT_EQ(c->owner, L);
  EXPECT_EQ(L->tables, c);
  EXPECT_EQ((Order(c)), (Order(h)));
  EXPECT_EQ(CheckInvariants(c), "");
  Node* cs = ZOL_HashNodeGetSZString(c, "s");
  EXPECT_EQ(cs->val.own, 0) << "shallow copy borrows";
  EXPECT_EQ(+cs->val.value.s, +ZOL_HashGetSZString(L, h, "s")->value.s);
  EXPECT_EQ(ZOL_HashNodeGetInt(c, 3)->val.own, 1);
  // Turns the borrowed values of c into copies of its own. Until then c must not outlive h,
  // because its strings belong to h.
  EXPECT_EQ(ZOL_DupNewHashFromHash(L, c, h), c->size);
  EXPECT_EQ(cs->val.own, 1);
  EXPECT_NE(+cs->val.value.s, +ZOL_HashGetSZString(L, h, "s")->value.s);
  EXPECT_STREQ(+cs->val.value.s, "text");
  // A table is freed through a record that owns it, so c is given a temporary holder for its
  // release.
  TObject holder;
  holder.tag = ZOL_THASH;
  holder.value.h = c;
  ZOL_FreeObjectContent(L, &holder);
}

TEST_F(TableTest, SwapExchangesContents) {
  Hash* a = NewTable(4);
  TObject other;
  Hash* b = ZOL_ForceTable(L, &other, 16);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, a, "only-in-a"), 1);
  ZOL_SetInt(L, ZOL_HashSetInt(L, b, 42), 2);
  uint32_t ca = a->changes, cb = b->changes;
  // The two table addresses stay as they are while size, nodes and keys change places, so pointers
  // to the tables remain valid but now see the other contents. Each change counter stays with its
  // address and rises by one.
  ZOL_SwapHash(L, a, b);
  EXPECT_EQ(a->size, 16);
  EXPECT_EQ(b->size, 4);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetInt(a, 42)), 2);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetSZString(L, b, "only-in-a")), 1);
  EXPECT_EQ(a->changes, ca + 1);
  EXPECT_EQ(b->changes, cb + 1);
  EXPECT_EQ(CheckInvariants(a), "");
  EXPECT_EQ(CheckInvariants(b), "");
  ZOL_FreeObjectContent(L, &other);
}

TEST_F(TableTest, IterationOfEmptyAndIntegerOnlyTables) {
  Hash* h = NewTable(4);
  EXPECT_EQ(ZOL_HashGetFirstNode(h), nullptr);
  ZOL_HashSetInt(L, h, 2);
  Node* n = ZOL_HashGetFirstNode(h);
  ASSERT_NE(n, nullptr);
  // The walk leaves out free nodes and returns null after the last key. With no string keys it
  // begins directly with the integer ones.
  EXPECT_EQ(ZOL_HashGetNextNode(h, n), nullptr);
  EXPECT_EQ(ZOL_HashRawGetN(h), 1);
  EXPECT_EQ(ZOL_HashRawGetNS(h), 1);
  EXPECT_EQ(ZOL_HashGetStringIndexCount(h), 0);
  EXPECT_EQ(ZOL_HashSetNode(), 0);
}

// ---- randomized differential test ----

using RefKey = std::variant<int64_t, std::string>;

// The expected contents. The map sorts its keys, so the insertion order of the string keys, which
// the iteration must follow, is kept beside it.
struct Model {
  std::map<RefKey, int64_t> values;
  std::vector<std::string> stringOrder;  // insertion order of string keys
};

class TableDifferential : public ValueTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(TableDifferential, AgainstReferenceModel) {
  // The generator depends on the seed alone, so a failing step can be repeated exactly.
  std::mt19937_64 rng(GetParam());
  TObject holder;
  Hash* h = ZOL_ForceTable(L, &holder, (int)(rng() % 9));
  Model model;
  // Fills a table key and the matching model key. The text stays in storage, which the key merely
  // borrows, so storage has to live as long as the key is in use.
  auto pickKey = [&](TObject* key, RefKey* ref, std::string* storage) {
    *key = TObject();
    switch (rng() % 7) {
      case 0:
      case 1: {
        // Small integers from -8 to 55, few enough that sets, deletes and lookups often meet the
        // same key.
        int32_t v = (int32_t)(rng() % 64) - 8;
        key->tag = ZOL_TINT;
        key->value.i64 = v;
        *ref = (int64_t)v;
        break;
      }
      case 2: {
        // Either a multiple of 2^32 from 0 to 4 times, plus 0 to 2, or a value just below
        // INT32_MIN. The multiples share their low 32 bits and so their main positions.
        int64_t v = (rng() & 1) ? (int64_t)(1ull << 32) * (int64_t)(rng() % 5) + (int64_t)(rng() % 3)
                                : -(int64_t)(2147483649LL + (int64_t)(rng() % 4));
        // A multiple of zero leaves 0, 1 or 2, which would be stored as a 32-bit key. Adding 2^33
        // keeps this case to wide keys.
        if (v >= INT32_MIN && v <= INT32_MAX) v += (1LL << 33);
        key->tag = ZOL_TINT64;
        key->value.i64 = v;
        *ref = v;
        break;
      }
      case 3: {
        // Fractions between about -143 and 143. Cut toward zero, many of them hit the keys of the
        // integer case and must find the same entry.
        double d = ((double)(rng() % 2000) - 1000.0) / 7.0;
        key->tag = ZOL_TREAL;
        key->value.d = d;
        *ref = (int64_t)std::trunc(d);
        break;
      }
      default: {
        *storage = "k" + std::to_string(rng() % 48);
        key->tag = ZOL_TSTRING;
        key->value.s = const_cast<char*>(storage->c_str());
        key->aux = (int64_t)storage->size() + 1;
        key->own = 0;
        *ref = *storage;
        break;
      }
    }
  };
  for (int step = 0; step < 6000; ++step) {
    TObject key;
    RefKey ref;
    std::string storage;
    pickKey(&key, &ref, &storage);
    // Of ten draws, six set a value, three delete and one looks up, so the table tends to fill
    // while deletions keep breaking its chains.
    unsigned op = rng() % 10;
    if (op < 6) {
      int64_t v = (int64_t)(rng() % 100000);
      // Asked before the model is updated. Only a new string key goes to the end of the order, and
      // overwriting one leaves its place unchanged.
      bool isNew = !model.values.count(ref);
      TObject* slot = ZOL_HashSet(L, h, &key);
      if (v % 3 == 0)
        ZOL_SetString(L, slot, std::to_string(v).c_str());  // exercises release on overwrite/delete
      else
        ZOL_SetInt64(L, slot, v);
      model.values[ref] = v;
      if (isNew && std::holds_alternative<std::string>(ref)) model.stringOrder.push_back(std::get<std::string>(ref));
    } else if (op < 9) {
      int r = ZOL_DeleteIndex(L, h, &key, nullptr);
      bool had = model.values.erase(ref) > 0;
      ASSERT_EQ(r != 0, had) << "step " << step;
      if (had && std::holds_alternative<std::string>(ref)) {
        auto& o = model.stringOrder;
        o.erase(std::find(o.begin(), o.end(), std::get<std::string>(ref)));
      }
    } else {
      TObject* got = ZOL_HashGet(L, h, &key);
      auto it = model.values.find(ref);
      if (it == model.values.end()) {
        ASSERT_EQ(got, get_zolO_nilobj()) << "step " << step;
      } else {
        // Every value divisible by 3 was stored as text, and ZOL_AsInt64 reads it back as a
        // number, so one comparison serves both forms.
        ASSERT_EQ(ZOL_AsInt64(got), it->second) << "step " << step;
      }
    }
    std::string bad = CheckInvariants(h);
    ASSERT_EQ(bad, "") << "step " << step;
    ASSERT_EQ(h->used, model.values.size()) << "step " << step;
    if (step % 50 == 0) {
      // Iteration: string keys in first-insertion order, then every integer key once.
      std::vector<std::string> strings;
      std::set<int64_t> ints;
      bool sawInt = false;
      for (Node* n = ZOL_HashGetFirstNode(h); n; n = ZOL_HashGetNextNode(h, n)) {
        if (n->key.tag == ZOL_TSTRINGINDEX) {
          ASSERT_FALSE(sawInt) << "string key after integer keys";
          strings.push_back(n->key.value.ts->text);
        } else {
          sawInt = true;
          // The insert fails if the walk yields the same integer key a second time.
          ASSERT_TRUE(ints.insert(n->key.tag == ZOL_TINT ? +n->key.value.i : +n->key.value.i64).second);
        }
        ASSERT_EQ(ZOL_AsInt64(&n->val),
                  model.values.at(n->key.tag == ZOL_TSTRINGINDEX
                                      ? RefKey(std::string(n->key.value.ts->text))
                                      : RefKey((int64_t)(n->key.tag == ZOL_TINT ? n->key.value.i : n->key.value.i64))));
      }
      ASSERT_EQ(strings, model.stringOrder);
      std::set<int64_t> want;
      int64_t mx = INT64_MIN;
      for (auto& kv : model.values)
        if (auto p = std::get_if<int64_t>(&kv.first)) {
          want.insert(*p);
          mx = std::max(mx, *p);
        }
      ASSERT_EQ(ints, want);
      // mx stays at INT64_MIN when there is no integer key, so this covers that case together with
      // purely negative keys.
      ASSERT_EQ(ZOL_HashGetN64(h), mx < 0 ? 0 : mx + 1);
      int64_t bmn, bmx;
      ASSERT_EQ(ZOL_HashGetBounds64(h, &bmn, &bmx), (int64_t)want.size());
      if (!want.empty()) {
        ASSERT_EQ(bmn, *want.begin());
        ASSERT_EQ(bmx, *want.rbegin());
      }
    }
  }
  ZOL_FreeObjectContent(L, &holder);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TableDifferential, ::testing::Values(1u, 2u, 3u, 17u, 2026u, 99991u));

// The integer setter has its own path: it must lay a table out exactly as the
// generic setter does, change counter included (a set that rehashes counts twice).
TEST_F(TableTest, IntegerSetterMatchesGenericSetter) {
  // Two tables get the same operations, ha through the generic path and hb partly through the
  // integer setter, and are compared node by node after each step.
  for (unsigned seed : {5u, 6u, 7u}) {
    std::mt19937 rng(seed);
    TObject a, b;
    Hash* ha = ZOL_ForceTable(L, &a, 4);
    Hash* hb = ZOL_ForceTable(L, &b, 4);
    for (int step = 0; step < 3000; ++step) {
      unsigned op = rng() % 10;
      // Keys from -16 to 79, a fifth of them moved up by a multiple of 1024 from 0 to 3. Such a
      // shift keeps the main position in tables of up to 1024 nodes, so these keys collide.
      int32_t v = (int32_t)(rng() % 96) - 16 + (rng() % 5 == 0 ? (int32_t)(rng() % 4) * 1024 : 0);
      TObject key;
      key.tag = ZOL_TINT;
      key.value.i64 = v;
      if (op < 6) {
        // A 64-bit key in 32-bit range takes the generic path.
        ZOL_SetInt(L, ZOL_HashSetInt64(L, ha, v), step);
        // Odd steps use the integer setter and even steps the setter for any key, so both paths
        // also work on tables the other one has shaped.
        ZOL_SetInt(L, (step & 1) ? ZOL_HashSetInt(L, hb, v) : ZOL_HashSet(L, hb, &key), step);
      } else if (op < 7) {
        // 64-bit keys share main positions with the 32-bit ones.
        ZOL_SetInt(L, ZOL_HashSetInt64(L, ha, (int64_t)v + (1LL << 32)), step);
        ZOL_SetInt(L, ZOL_HashSetInt64(L, hb, (int64_t)v + (1LL << 32)), step);
      } else if (op < 8) {
        std::string t = "k" + std::to_string(v);
        ZOL_SetInt(L, ZOL_HashSetSZString(L, ha, t.c_str()), step);
        ZOL_SetInt(L, ZOL_HashSetSZString(L, hb, t.c_str()), step);
      } else {
        ASSERT_EQ(ZOL_DeleteIndex(L, ha, &key, nullptr), ZOL_DeleteIndex(L, hb, &key, nullptr));
      }
      ASSERT_EQ(ha->size, hb->size) << "step " << step;
      ASSERT_EQ(ha->changes, hb->changes) << "step " << step;
      ASSERT_EQ(ha->used, hb->used) << "step " << step;
      // The vectors lie at different addresses, so free pointers and links are compared by node
      // number, with -1 for a null link further down.
      ASSERT_EQ(NodeIndex(ha, ha->firstFree), NodeIndex(hb, hb->firstFree)) << "step " << step;
      ASSERT_EQ(ha->maxValid, hb->maxValid);
      ASSERT_EQ(ha->minValid, hb->minValid);
      ASSERT_EQ(ha->maxKey, hb->maxKey);
      ASSERT_EQ(ha->minKey, hb->minKey);
      for (int32_t i = 0; i < ha->size; ++i) {
        Node* x = &ha->node[i];
        Node* y = &hb->node[i];
        // Compares all 18 bytes, including payload bytes that the tag leaves unused. String keys
        // can match this way because both tables intern through the same state.
        ASSERT_EQ(memcmp(&x->key, &y->key, sizeof(TObject)), 0) << "step " << step << " node " << i;
        ASSERT_EQ(memcmp(&x->val, &y->val, sizeof(TObject)), 0) << "step " << step << " node " << i;
        ASSERT_EQ(x->next ? NodeIndex(ha, x->next) : -1, y->next ? NodeIndex(hb, y->next) : -1);
      }
    }
    ASSERT_EQ(CheckInvariants(hb), "");
    ZOL_FreeObjectContent(L, &a);
    ZOL_FreeObjectContent(L, &b);
  }
}

TEST_F(TableTest, RehashCountsTheSetTwice) {
  Hash* h = NewTable(4);
  for (int i = 0; i < 3; ++i) ZOL_HashSetInt(L, h, i);
  EXPECT_EQ(h->changes, 3u);
  ZOL_HashSetInt(L, h, 3);  // fills the last node and doubles the table
  EXPECT_EQ(h->size, 8);
  // The fourth set counts once when it takes the last node and once more as the key is placed
  // again after doubling: 3 + 2 = 5.
  EXPECT_EQ(h->changes, 5u);
}

// Vectors big enough to be laid out on huge pages behave like any other.
TEST_F(TableTest, LargeVectors) {
  Hash* h = NewTable(4);
  const int n = 300000;
  for (int i = 0; i < n; ++i) ZOL_SetInt(L, ZOL_HashSetInt(L, h, i), i * 3);
  // 2^18 = 262144 nodes are too few for 300000 keys, so the table ends at 2^19 = 524288.
  EXPECT_EQ(h->size, 1 << 19);
  EXPECT_EQ(h->used, (uint64_t)n);
  // Each key is smaller than the size and so has its own main position. With no collision after
  // the last growth, the free pointer has not moved from the top node.
  EXPECT_EQ(NodeIndex(h, h->firstFree), (1 << 19) - 1);
  for (int i = 0; i < n; ++i) ASSERT_EQ(ZOL_AsInt64(ZOL_HashGetInt(h, i)), i * 3);
  EXPECT_EQ(ZOL_HashGetN(h), n);
  EXPECT_EQ(CheckInvariants(h), "");
  TObject big;
  // Here the large vector is created in one go, while the first table reached its size by repeated
  // doubling.
  Hash* g = ZOL_ForceTable(L, &big, 1 << 18);
  EXPECT_EQ(g->size, 1 << 18);
  EXPECT_EQ(CheckInvariants(g), "");
  ZOL_FreeObjectContent(L, &big);
}

}  // namespace
