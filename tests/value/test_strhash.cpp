// The string hash map: sizes, hashing modes, shadowing, value shifts, object
// values, growth and enumeration.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "runtime/value/lobject.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"
#include "runtime/value/strhash.h"
#include "support/value_fixture.h"

using StateTest = zoltest::ValueTest;

namespace {

// The maps come from ZOL_StringHashCreate and its variants, so they must go back through
// ZOL_StringHashDelete rather than plain delete. Held in a unique_ptr, a map is also released when
// an assertion leaves the test early.
struct MapDeleter {
  void operator()(TStringHash* h) const { ZOL_StringHashDelete(h); }
};
using Map = std::unique_ptr<TStringHash, MapDeleter>;

// Reference model for the default hash, written independently of the map. For "ab": 'a' gives 97,
// then 97 ^ ((97 << 5) + 98) = 97 ^ 3202 = 3299. Reading unsigned char keeps bytes from 128 up
// positive, and uint32_t makes overflow wrap.
uint32_t ShiftXor(const std::string& s) {
  uint32_t h = 0;
  for (unsigned char c : s) h = h ^ ((h << 5) + c);
  return h;
}

}  // namespace

TEST(StringHash, SizesRoundUp) {
  // Requests round up to a power of two with a floor of 4, so 5 gives 8 and -7 gives 4. The power
  // of two is what lets size - 1 act as a bit mask for the bucket.
  const std::pair<int, int> cases[] = {{0, 4}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16}, {-7, 4}, {1000, 1024}};
  for (auto [asked, got] : cases) {
    Map h(ZOL_StringHashCreate(asked));
    EXPECT_EQ(h->size, got) << asked;
    EXPECT_EQ(h->mask, static_cast<uint32_t>(got - 1));
  }
}

TEST(StringHash, HashModes) {
  Map cs(ZOL_StringHashCreate(4));
  EXPECT_EQ(cs->HashOf("abc"), ShiftXor("abc"));
  EXPECT_EQ(cs->HashOf(""), 0u);
  // A zero second argument folds case. The expected hashes show folding goes to upper case, and
  // "a[z" checks that '[', which directly follows 'Z' in ASCII, is left alone.
  Map ci(ZOL_StringHashCreateEx(4, 0, 0));
  EXPECT_EQ(ci->HashOf("abc"), ShiftXor("ABC"));
  EXPECT_EQ(ci->HashOf("a[z"), ShiftXor("A[Z"));
  Map sum(ZOL_StringHashCreateEx2(4, 1, 0, 1));
  // Sum mode adds the bytes, here 97 + 98 = 195; the 0u makes the expected value unsigned like the
  // hash.
  EXPECT_EQ(sum->HashOf("ab"), 'a' + 'b' + 0u);
  Map ptr(ZOL_StringHashCreateEx(4, 1, 1));
  const char* key = "pointer";
  // With pointer keys the hash is the low 32 bits of the address; the text is not read for it.
  EXPECT_EQ(ptr->HashOf(key), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)));
}

TEST(StringHash, CaseAndSumModesDecideIdentity) {
  Map ci(ZOL_StringHashCreateEx(4, 0, 0));
  ZOL_StringHashAdd(ci.get(), "abc", 1);
  EXPECT_EQ(ZOL_StringHashValueOf(ci.get(), "ABC"), 1);
  EXPECT_EQ(ZOL_StringHashModify(ci.get(), "AbC", 2), 1);
  EXPECT_EQ(ZOL_StringHashValueOf(ci.get(), "abc"), 2);

  // "ab" and "ba" both sum to 195 and share bucket 195 & 3 = 3, so only the key comparison keeps
  // them apart. "AB" sums to 131, which also lands in bucket 3, and must still miss because this
  // map is case-sensitive.
  Map sum(ZOL_StringHashCreateEx2(4, 1, 0, 1));
  ZOL_StringHashAdd(sum.get(), "ab", 1);
  ZOL_StringHashAdd(sum.get(), "ba", 2);
  EXPECT_EQ(sum->HashOf("ab") & sum->mask, sum->HashOf("ba") & sum->mask);
  EXPECT_EQ(ZOL_StringHashValueOf(sum.get(), "ab"), 1);
  EXPECT_EQ(ZOL_StringHashValueOf(sum.get(), "ba"), 2);
  EXPECT_EQ(ZOL_StringHashValueOf(sum.get(), "AB"), -1);

  // Pointer keys compare by identity and are not copied.
  Map ptr(ZOL_StringHashCreateEx(4, 1, 1));
  // Two arrays are used because equal string literals may be merged into one address, which would
  // make a and b the same key.
  char a[] = "same", b[] = "same";
  ZOL_StringHashAdd(ptr.get(), a, 7);
  EXPECT_EQ(ZOL_StringHashValueOf(ptr.get(), a), 7);
  EXPECT_EQ(ZOL_StringHashValueOf(ptr.get(), b), -1);
  EXPECT_EQ(ZOL_StringHashFind(ptr.get(), a)->key, a);
}

TEST(StringHash, NewerKeyHidesOlderUntilRemoved) {
  Map h(ZOL_StringHashCreate(4));
  // Add returns the new item count and never replaces: the second "k" is stored beside the first
  // and found before it. Remove takes off just the newest one, so value 1 shows again.
  EXPECT_EQ(ZOL_StringHashAdd(h.get(), "k", 1), 1);
  EXPECT_EQ(ZOL_StringHashAdd(h.get(), "k", 2), 2);
  EXPECT_EQ(ZOL_StringHashGetSize(h.get()), 2);
  EXPECT_EQ(ZOL_StringHashValueOf(h.get(), "k"), 2);
  ZOL_StringHashRemove(h.get(), "k");
  EXPECT_EQ(ZOL_StringHashValueOf(h.get(), "k"), 1);
  ZOL_StringHashRemove(h.get(), "k");
  ZOL_StringHashRemove(h.get(), "k");  // absent: nothing changes
  EXPECT_EQ(ZOL_StringHashGetSize(h.get()), 0);
  // Starting from 5 proves that a miss writes -1 into the output. Since a stored -1 looks the
  // same, the return value is what tells a miss from a hit.
  int64_t v = 5;
  EXPECT_EQ(ZOL_StringHashFindValue(h.get(), "k", &v), 0);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(ZOL_StringHashModify(h.get(), "k", 3), 0);
  ZOL_StringHashAdd(h.get(), "k", 9);
  EXPECT_EQ(ZOL_StringHashFindValue(h.get(), "k", &v), 1);
  EXPECT_EQ(v, 9);
  // A null output pointer is accepted, which turns the call into a plain existence test.
  EXPECT_EQ(ZOL_StringHashFindValue(h.get(), "k", nullptr), 1);
  ZOL_StringHashClear(h.get());
  EXPECT_EQ(ZOL_StringHashGetSize(h.get()), 0);
  EXPECT_EQ(ZOL_StringHashFind(h.get(), "k"), nullptr);
}

// The shift rules follow their text: Inc moves values <= n up, Dec moves
// values >= n down (so 3, 5, 7 with n = 5 give 3, 4, 6; the documented example
// of 2, 4, 6 contradicts its rule).
TEST(StringHash, ValueShifts) {
  Map h(ZOL_StringHashCreate(8));
  ZOL_StringHashAdd(h.get(), "a", 3);
  ZOL_StringHashAdd(h.get(), "b", 5);
  ZOL_StringHashAdd(h.get(), "c", 7);
  ZOL_StringHashIncValue(h.get(), 5);
  EXPECT_EQ(ZOL_StringHashValueOf(h.get(), "a"), 4);
  EXPECT_EQ(ZOL_StringHashValueOf(h.get(), "b"), 6);
  EXPECT_EQ(ZOL_StringHashValueOf(h.get(), "c"), 7);
  // A second map is used because the Inc above has already changed the first one to 4, 6, 7.
  Map d(ZOL_StringHashCreate(8));
  ZOL_StringHashAdd(d.get(), "a", 3);
  ZOL_StringHashAdd(d.get(), "b", 5);
  ZOL_StringHashAdd(d.get(), "c", 7);
  ZOL_StringHashAdd(d.get(), "neg", -4);
  ZOL_StringHashDecValue(d.get(), 5);
  EXPECT_EQ(ZOL_StringHashValueOf(d.get(), "a"), 3);
  EXPECT_EQ(ZOL_StringHashValueOf(d.get(), "b"), 4);
  EXPECT_EQ(ZOL_StringHashValueOf(d.get(), "c"), 6);
  // Passing true selects the Inc rule. With n = -4 just "neg" qualifies and becomes -3, while 3, 4
  // and 6 lie above n and stay.
  d->DecIncValue(-4, true);
  EXPECT_EQ(ZOL_StringHashValueOf(d.get(), "neg"), -3);
  EXPECT_EQ(ZOL_StringHashValueOf(d.get(), "a"), 3);
}

TEST(StringHash, GrowthOnlyWhenAsked) {
  // Without auto rehash, 20 items share 4 buckets, so the lookups below must walk chains.
  Map off(ZOL_StringHashCreate(4));
  for (int i = 0; i < 20; ++i) ZOL_StringHashAdd(off.get(), std::to_string(i).c_str(), i);
  EXPECT_EQ(off->size, 4);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ZOL_StringHashValueOf(off.get(), std::to_string(i).c_str()), i);

  Map on(ZOL_StringHashCreate(4));
  ZOL_StringHashSetAutoRehash(on.get(), 1);
  // Four items fill four buckets without growth. The fifth Add finds the count equal to the size,
  // doubles the map to 8 and returns 1 instead of the count 5, so callers can't rely on the result
  // as a count once auto rehash is on.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ZOL_StringHashAdd(on.get(), std::to_string(i).c_str(), i), i + 1);
  EXPECT_EQ(on->size, 4);
  EXPECT_EQ(ZOL_StringHashAdd(on.get(), "4", 4), 1);  // the growth's result
  EXPECT_EQ(on->size, 8);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ZOL_StringHashValueOf(on.get(), std::to_string(i).c_str()), i);

  // Asking for the present size of 4 does nothing and returns 0, while 17 rounds up to 32.
  EXPECT_EQ(ZOL_StringHashRehash(off.get(), 4), 0);
  EXPECT_EQ(ZOL_StringHashRehash(off.get(), 17), 1);
  EXPECT_EQ(off->size, 32);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ZOL_StringHashValueOf(off.get(), std::to_string(i).c_str()), i);
  // Passing false skips the rounding, so the size becomes exactly 33 and lookups must work with a
  // size that is no power of two.
  EXPECT_EQ(off->Rehash(33, false), 1);
  EXPECT_EQ(off->size, 33);
  EXPECT_EQ(ZOL_StringHashValueOf(off.get(), "19"), 19);
}

TEST(StringHash, EnumerationVisitsBucketsInOrder) {
  Map h(ZOL_StringHashCreate(4));
  for (const char* k : {"x", "yy", "zzz", "w", "x"}) ZOL_StringHashAdd(h.get(), k, 1);
  struct Seen {
    std::vector<std::pair<uint32_t, std::string>> items;
  } seen;
  // The lambda captures nothing so that it converts to a function pointer; the collector travels
  // through the void* argument. The call returns the bucket count 4, not the 5 items visited, and
  // both "x" items are reported.
  int size = ZOL_StringHashENUM(h.get(), &seen, [](TStringHash* map, void* arg, HashItem* it) {
    static_cast<Seen*>(arg)->items.emplace_back(it->hash & map->mask, it->key);
  });
  EXPECT_EQ(size, 4);
  ASSERT_EQ(seen.items.size(), 5u);
  // The comparison looks at the bucket number alone, so the order of items inside one bucket is
  // left open.
  EXPECT_TRUE(std::is_sorted(seen.items.begin(), seen.items.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));
}

TEST_F(StateTest, ObjectValuesAreOwnedByTheMap) {
  // A raw pointer instead of Map, because ZOL_FreeObjectContent releases this map at the end and a
  // deleter would free it a second time.
  TStringHash* h = ZOL_StringHashCreate(4);
  int isNew = -1;
  // The call finds or creates the object under the key and reports through isNew which it was. A
  // new object starts as nil, and a second call must return the same address.
  TObject* a = ZOL_StringHashSetSZStringEx(h, "k", &isNew);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(isNew, 1);
  EXPECT_EQ(a->tag, ZOL_TNIL);
  ZOL_SetString(L, a, "value");
  EXPECT_EQ(ZOL_StringHashSetSZStringEx(h, "k", &isNew), a);
  EXPECT_EQ(isNew, 0);
  EXPECT_EQ(ZOL_StringHashGetSZString(h, "k"), a);
  EXPECT_EQ(ZOL_StringHashGetSZString(h, "absent"), get_zolO_nilobj());
  // An item that holds "no value" gets a fresh object under the same key.
  ZOL_StringHashAdd(h, "empty", -1);
  TObject* b = ZOL_StringHashSetSZString(h, "empty");
  ASSERT_NE(b, nullptr);
  ZOL_SetInt(L, b, 1);
  EXPECT_EQ(ZOL_StringHashGetSZString(h, "empty"), b);
  // As a value of tag 21: releasing it frees the objects and the map.
  TObject v;
  // Setting tag and pointer by hand passes the map to v; h must not be used after the release
  // below.
  v.tag = ZOL_TSTRINGHASH;
  v.value.p = h;
  ZOL_FreeObjectContent(L, &v);
}
