// Whole-table operations: key and field lists, shape tests, reshape, reindex,
// element and field deletion, byte searches and case-folding setters. Each
// case is checked against hand-written expectations or a plain std::map
// model; the fixture checks the memory balance after every test.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "runtime/value/bytesearch.h"
#include "runtime/value/casefold_setters.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/ltable.h"
#include "runtime/value/matrix.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"
#include "runtime/value/table_delete.h"
#include "runtime/value/table_keys.h"
#include "runtime/value/table_reindex.h"
#include "runtime/value/table_reshape.h"
#include "runtime/value/table_shape.h"
#include "support/value_fixture.h"

namespace {

using zoltest::ValueTest;

// Values made through the helpers are kept in values_ and released together in TearDown, so a test
// need not free them even when an ASSERT ends it early. Objects a test declares on its own stack
// are outside this scheme and need their own ZOL_FreeObjectContent if they hold anything
// allocated.
class TableOps : public ValueTest {
 protected:
  // A table value owned by the test; released in TearDown order by Drop.
  TObject* NewTable(int32_t size = 0) {
    // Each value is allocated separately, so the pointers handed to a test stay good when values_
    // grows.
    values_.push_back(new TObject());
    ZOL_ForceTable(L, values_.back(), size);
    return values_.back();
  }
  TObject* NewValue() {
    values_.push_back(new TObject());
    return values_.back();
  }
  // Contents go first, then the TObject itself. Both must happen before the base TearDown, since
  // the release still needs L and the memory balance is checked after the test.
  void TearDown() override {
    for (TObject* v : values_) {
      ZOL_FreeObjectContent(L, v);
      delete v;
    }
    values_.clear();
    ValueTest::TearDown();
  }
  // The hash setter returns the value slot for the key, creating it if needed, and the second call
  // fills that slot.
  void SetI(Hash* h, int64_t k, int64_t x) { ZOL_SetInt64(L, ZOL_HashSetInt64(L, h, k), x); }
  void SetS(Hash* h, const char* k, int64_t x) { ZOL_SetInt64(L, ZOL_HashSetSZString(L, h, k), x); }
  // Key list as texts: strings as they are, integers as "#n".
  static std::string KeyText(const Node* n) {
    // Any key that is not an interned string is read as an integer, from the 32-bit or 64-bit
    // member according to its tag. Reading the wrong member would give a wrong number.
    if (n->key.tag == ZOL_TSTRINGINDEX) return n->key.value.ts->text;
    int64_t k = n->key.tag == ZOL_TINT ? n->key.value.i : n->key.value.i64;
    return "#" + std::to_string(k);
  }
  static std::vector<std::string> Texts(Node** keys, int32_t n) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < n; ++i) out.push_back(KeyText(keys[i]));
    return out;
  }
  // Integer-keyed contents of a table as a model map (values read as int64).
  static std::map<int64_t, int64_t> IntContents(Hash* h) {
    std::map<int64_t, int64_t> m;
    // The loop covers the whole node array, free slots included; the tag tests pick out integer
    // keys. String keys are left out, so tests check those separately.
    for (int32_t i = 0; i < h->size; ++i) {
      Node* n = &h->node[i];
      // The unary plus makes a temporary copy of the key, so operator[] does not bind a reference
      // to the field inside the node.
      if (n->key.tag == ZOL_TINT) m[+n->key.value.i] = ZOL_AsInt64(&n->val);
      if (n->key.tag == ZOL_TINT64) m[+n->key.value.i64] = ZOL_AsInt64(&n->val);
    }
    return m;
  }
  static std::vector<std::string> StringOrder(Hash* h) {
    std::vector<std::string> out;
    // strIndex lists the string-keyed nodes in their kept order, which the position in the node
    // array does not show.
    for (int32_t i = 0; i < h->strCount; ++i) out.push_back(h->strIndex[i]->key.value.ts->text);
    return out;
  }
  std::vector<TObject*> values_;
};

TEST_F(TableOps, IndexesListStringsThenIntegersAscending) {
  Hash* h = NewTable()->value.h;
  SetS(h, "b", 1);
  SetS(h, "a", 2);
  SetI(h, 3, 3);
  SetI(h, 1, 4);
  Node** keys = nullptr;
  int32_t n = -1;
  // Strings come in insertion order, "b" before "a", while integers are sorted, 1 before 3
  // although 3 was set first. The caller frees the returned array.
  ZOL_GetIndexes(L, values_[0], &keys, &n, true);
  EXPECT_EQ(Texts(keys, n), (std::vector<std::string>{"b", "a", "#1", "#3"}));
  ZOL_Free(keys);

  // Integer keys only and include integers off: nothing is listed.
  Hash* ints = NewTable()->value.h;
  SetI(ints, 2, 1);
  SetI(ints, 0, 1);
  // An empty result gives a null list, so there is nothing to free here.
  ZOL_HashGetIndexes(L, ints, &keys, &n, false);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(keys, nullptr);
  // With a string key the integers follow it even with include integers off.
  ZOL_HashGetIndexes(L, h, &keys, &n, false);
  EXPECT_EQ(Texts(keys, n), (std::vector<std::string>{"b", "a", "#1", "#3"}));
  ZOL_Free(keys);

  // Not a table: nothing written.
  TObject* num = NewValue();
  ZOL_SetInt(L, num, 5);
  // Recognisable junk in both outputs shows that the call leaves them untouched for a non-table,
  // so callers must set them up themselves.
  keys = reinterpret_cast<Node**>(0x1);
  n = 77;
  ZOL_GetIndexes(L, num, &keys, &n, true);
  EXPECT_EQ(n, 77);
  EXPECT_EQ(keys, reinterpret_cast<Node**>(0x1));
}

TEST_F(TableOps, IntegerKeysAcrossThe32BitBoundaryAreOrderedByValue) {
  // The list straddles the 32-bit limits, where keys change from int to int64 storage: -2147483648
  // is an int key and -2147483649 an int64 key. Sorting must therefore compare across the two
  // tags.
  const std::vector<int64_t> want = {INT64_MIN, -(1ll << 53) - 1, -2147483649ll, -2147483648ll,   -1,
                                     0,         2147483647ll,     2147483648ll,  (1ll << 53) + 1, INT64_MAX};
  // The fixed seed makes a failing order repeatable. Twenty insertion orders must all list the
  // same way.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<int64_t> order = want;
    std::shuffle(order.begin(), order.end(), rng);
    TObject* t = NewTable();
    for (int64_t k : order) SetI(t->value.h, k, k);
    Node** keys = nullptr;
    int32_t n = 0;
    ZOL_GetIndexes(L, t, &keys, &n, true);
    std::vector<int64_t> got;
    for (int32_t i = 0; i < n; ++i)
      got.push_back(keys[i]->key.tag == ZOL_TINT ? keys[i]->key.value.i : keys[i]->key.value.i64);
    ZOL_Free(keys);
    EXPECT_EQ(got, want);
  }
}

TEST_F(TableOps, KeyComparators) {
  struct Case {
    TObject a, b;
    int sign;
  };
  auto I = [](int32_t x) { return zoltest::RawValue(ZOL_TINT, x); };
  auto I64 = [](int64_t x) { return zoltest::RawValue(ZOL_TINT64, x); };
  auto R = [](double x) { return zoltest::RawReal(x); };
  // INT32_MIN against INT32_MAX catches a comparator that subtracts, as the difference does not
  // fit in 32 bits. 2^53 + 1 against 2^53 catches one that goes through double, where both become
  // the same number. Reals are cut to integers first, so 2.5 equals 2.
  std::vector<Case> cases = {
      {I(-5), I(3), -1},
      {I(INT32_MIN), I(INT32_MAX), -1},
      {I64(1ll << 31), I(INT32_MAX), 1},
      {I64(-(1ll << 31) - 1), I(INT32_MIN), -1},
      {I64((1ll << 53) + 1), I64(1ll << 53), 1},
      {R(2.9999995), I(3), 0},  // the nudge makes it 3
      {R(-2.9999995), I(-3), 0},
      {R(2.5), I(2), 0},
      {R(NAN), I(0), 0},              // NaN counts as 0
      {R(1e300), I64(INT64_MAX), 0},  // saturates
      {I64(INT64_MAX), R(-1e300), 1},
  };
  for (auto& c : cases) {
    // sort_int receives addresses of array elements, as qsort passes them, and the elements are
    // TObject pointers; hence the extra level of indirection.
    const TObject* pa = &c.a;
    const TObject* pb = &c.b;
    int r = sort_int(&pa, &pb);
    // A comparator promises just the sign, so the result is reduced to -1, 0 or 1. The swapped
    // call below must give the opposite sign, or a sort could misbehave.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << int(c.a.tag) << " " << +c.a.value.i64 << " vs " << int(c.b.tag);
    r = sort_int(&pb, &pa);
    EXPECT_EQ((r > 0) - (r < 0), -c.sign);
  }
  int32_t xs[] = {5, INT32_MIN, 0, INT32_MAX, -1};
  qsort(xs, 5, 4, compareint);
  EXPECT_EQ(std::vector<int32_t>(xs, xs + 5), (std::vector<int32_t>{INT32_MIN, -1, 0, 5, INT32_MAX}));
  // 2^40 beside 0 catches a result narrowed to int: the low 32 bits of their difference are all
  // zero, so the two would look equal.
  int64_t ys[] = {INT64_MAX, 1ll << 40, INT64_MIN, 0};
  qsort(ys, 4, 8, compareint64);
  EXPECT_EQ(std::vector<int64_t>(ys, ys + 4), (std::vector<int64_t>{INT64_MIN, 0, 1ll << 40, INT64_MAX}));
}

TEST_F(TableOps, FieldsOfRows) {
  TObject* rows = NewTable();
  Hash* h = rows->value.h;
  // The set contains two integer-keyed rows sharing the field "b", one entry that is no table, and
  // one string-keyed row. Rows are read in key-list order, so "first" contributes "z" ahead of the
  // fields of rows 0 and 1.
  Hash* r1 = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 0), 0);
  SetS(r1, "a", 1);
  SetS(r1, "b", 2);
  Hash* r2 = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 1), 0);
  SetS(r2, "b", 3);
  SetS(r2, "c", 4);
  SetI(r2, 7, 5);
  ZOL_SetInt(L, ZOL_HashSetInt(L, h, 2), 9);  // not a row
  Hash* named = ZOL_ForceTable(L, ZOL_HashSetSZString(L, h, "first"), 0);
  SetS(named, "z", 1);

  // The third case still lists "#7" with ints off, because string fields are present; the flag
  // matters just when there are none.
  struct Case {
    bool allRows, ints;
    std::vector<std::string> want;
  } cases[] = {
      {true, true, {"z", "a", "b", "c", "#7"}},
      {false, true, {"z"}},  // the first string-keyed row only
      {true, false, {"z", "a", "b", "c", "#7"}},
  };
  for (auto& c : cases) {
    TObject* fields = NewValue();
    Node** list = nullptr;
    int32_t n = 0;
    // The flags go in as ints, then allRows, the reverse of their order in Case.
    int32_t r = ZOL_GetFields(L, rows, fields, &list, &n, c.ints, c.allRows);
    EXPECT_EQ(r, n);
    EXPECT_EQ(Texts(list, n), c.want);
    EXPECT_EQ(fields->tag, ZOL_THASH);
    ZOL_Free(list);
  }
  // Rows with integer keys only and include integers off list nothing.
  TObject* intRows = NewTable();
  Hash* ir = ZOL_ForceTable(L, ZOL_HashSetInt(L, intRows->value.h, 0), 0);
  SetI(ir, 0, 1);
  TObject* fields = NewValue();
  Node** list = nullptr;
  int32_t n = -1;
  // The first call leaves fields without keys, and the next call passes the same table with
  // integers on and gains key 0.
  EXPECT_EQ(ZOL_GetFields(L, intRows, fields, &list, &n, false, true), 0);
  EXPECT_EQ(list, nullptr);
  // An existing fields table keeps its keys and gains the new ones.
  EXPECT_EQ(ZOL_GetFields(L, intRows, fields, &list, &n, true, true), 1);
  ZOL_Free(list);

  // Keys and fields together, with the keys also set into a target table.
  DynArray<Node*> keys, fl;
  TObject* target = NewValue();
  TObject* f2 = NewValue();
  // The DynArrays hold both lists here, so no ZOL_Free follows. The target ends with 4 entries,
  // one for each key of the outer table, including key 2 whose value is no row.
  GetIndexFields(L, h, keys, fl, target, f2, true);
  EXPECT_EQ(Texts(keys.data(), (int32_t)keys.count()), (std::vector<std::string>{"first", "#0", "#1", "#2"}));
  EXPECT_EQ(Texts(fl.data(), (int32_t)fl.count()), (std::vector<std::string>{"z", "a", "b", "c", "#7"}));
  EXPECT_EQ(target->value.h->used, 4u);
}

TEST_F(TableOps, SubItems) {
  TObject* t = NewTable();
  Hash* h = t->value.h;
  // 2^33 does not fit a 32-bit output: the first call leaves it out and returns -4, 0, 9, while
  // the 64-bit call returns it last. Strings keep insertion order, "xy" before "a".
  for (int64_t k : {9ll, -4ll, 1ll << 33, 0ll}) SetI(h, k, 1);
  SetS(h, "xy", 1);
  SetS(h, "a", 1);
  int32_t* ints = nullptr;
  char** texts = nullptr;
  int32_t* lens = nullptr;
  int32_t ni = 0, ns = 0;
  ASSERT_EQ(ZOL_HashGetSubItems(L, t, &ints, &texts, &lens, &ni, &ns), 1);
  EXPECT_EQ(std::vector<int32_t>(ints, ints + ni), (std::vector<int32_t>{-4, 0, 9}));
  ASSERT_EQ(ns, 2);
  EXPECT_STREQ(texts[0], "xy");
  EXPECT_EQ(lens[0], 2);
  EXPECT_STREQ(texts[1], "a");
  // The three arrays are separate allocations and are freed one by one; the texts themselves are
  // not freed here.
  ZOL_Free(ints);
  ZOL_Free(texts);
  ZOL_Free(lens);
  int64_t* ints64 = nullptr;
  // Null may be passed for outputs that are not wanted.
  ASSERT_EQ(ZOL_HashGetSubItems64(L, t, &ints64, nullptr, nullptr, &ni, &ns), 1);
  EXPECT_EQ(std::vector<int64_t>(ints64, ints64 + ni), (std::vector<int64_t>{-4, 0, 9, 1ll << 33}));
  ZOL_Free(ints64);
  TObject* num = NewValue();
  EXPECT_EQ(ZOL_HashGetSubItems(L, num, &ints, nullptr, nullptr, &ni, &ns), 0);
}

TEST_F(TableOps, ShapeTests) {
  auto make = [&](std::vector<int64_t> keys, uint8_t valueTag) {
    TObject* t = NewTable();
    for (int64_t k : keys) {
      TObject* s = ZOL_HashSetInt64(L, t->value.h, k);
      if (valueTag == ZOL_TREAL)
        ZOL_SetReal(L, s, 1.5);
      else
        ZOL_SetInt(L, s, 1);
    }
    return t;
  };
  // A sequence needs the keys 0 to n - 1 without gaps and yields n, so {0, 2}, {1} and {-1, 0} all
  // yield 0, as does an empty table. The complete check also looks at the value tag, where -1
  // accepts any: {0, 1, 2} holding reals passes with -1 but fails for ZOL_TINT.
  struct Case {
    std::vector<int64_t> keys;
    uint8_t valueTag;
    int64_t sequence;
    int completeAny, completeInt;
  } cases[] = {
      {{0, 1}, ZOL_TINT, 2, 1, 1}, {{1}, ZOL_TINT, 0, 0, 0}, {{0, 1, 2}, ZOL_TREAL, 3, 1, 0},
      {{0, 2}, ZOL_TINT, 0, 0, 0}, {{}, ZOL_TINT, 0, 0, 0},  {{-1, 0}, ZOL_TINT, 0, 0, 0},
  };
  for (auto& c : cases) {
    TObject* t = make(c.keys, c.valueTag);
    EXPECT_EQ(ZOL_IsSequenceArray(L, t), c.sequence);
    EXPECT_EQ(ZOL_ArrayCompleteCheck(t->value.h, -1), c.completeAny);
    EXPECT_EQ(ZOL_ArrayCompleteCheck(t->value.h, ZOL_TINT), c.completeInt);
    EXPECT_FALSE(ZOL_IsMultiDim(t));
  }
  // A single string key spoils an otherwise complete 0, 1 array, and one nested table among the
  // values is enough to count as multi-dimensional.
  TObject* withString = make({0, 1}, ZOL_TINT);
  SetS(withString->value.h, "s", 1);
  EXPECT_EQ(ZOL_IsSequenceArray(L, withString), 0);
  EXPECT_EQ(ZOL_ArrayCompleteCheck(withString->value.h, -1), 0);
  ZOL_ForceTable(L, ZOL_HashSetInt(L, withString->value.h, 2), 0);
  EXPECT_TRUE(ZOL_IsMultiDim(withString));
  EXPECT_TRUE(ZOL_HashIsMultiDim(withString->value.h));
  EXPECT_FALSE(ZOL_IsMultiDim(NewValue()));
}

TEST_F(TableOps, TypeMatch) {
  struct {
    // Raw tag numbers pin the rule down. In these rows 0, 1 and 20 match one another, 2 and 6
    // match in both directions, and equal tags match even at 255. Tag 21 does not match 0 from
    // either side.
    int a, b, want;
  } cases[] = {{0, 1, 1},   {1, 20, 1}, {20, 0, 1}, {2, 6, 1},     {6, 2, 1},   {2, 24, 0},
               {24, 24, 1}, {5, 5, 1},  {5, 17, 0}, {0, 2, 0},     {10, 10, 1}, {27, 27, 1},
               {27, 0, 0},  {21, 0, 0}, {0, 21, 0}, {255, 255, 1}, {18, 0, 0}};
  for (auto& c : cases) EXPECT_EQ(ZOL_TypeMatch(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST_F(TableOps, ReshapeDistributesDeepCopies) {
  TObject* src = NewTable();
  // Twelve leaves over two levels: 0..5 directly, 6..11 in a nested table.
  for (int i = 0; i < 6; ++i) SetI(src->value.h, i, i);
  // Leaves are numbered depth first: 0 to 5 from the outer table, then 6 to 10 and "eleven" as
  // number 11 from the nested one.
  Hash* inner = ZOL_ForceTable(L, ZOL_HashSetInt(L, src->value.h, 6), 0);
  for (int i = 0; i < 5; ++i) SetI(inner, i, 6 + i);
  ZOL_SetString(L, ZOL_HashSetInt(L, inner, 5), "eleven");

  TObject dims[2];
  ZOL_SetInt(L, &dims[0], 3);
  ZOL_SetReal(L, &dims[1], 3.9999999);  // nudged to 4
  TObject* dst = NewTable();
  // 3 x 4 = 12 matches the leaf count, so leaf i lands in row i / 4 and column i % 4; "eleven"
  // ends at row 2, column 3.
  ASSERT_EQ(ZOL_Reshape(L, src->value.h, dst->value.h, dims, 2), 1);
  ASSERT_EQ(dst->value.h->used, 3u);
  for (int r = 0; r < 3; ++r) {
    TObject* row = ZOL_HashGetInt(dst->value.h, r);
    ASSERT_EQ(row->tag, ZOL_THASH);
    ASSERT_EQ(row->value.h->used, 4u);
    for (int c = 0; c < 4; ++c) {
      TObject* v = ZOL_HashGetInt(row->value.h, c);
      if (r * 4 + c == 11) {
        ASSERT_EQ(v->tag, ZOL_TSTRING);
        EXPECT_STREQ(ZOL_AsString(v), "eleven");
        // Different addresses prove the text was duplicated. Shared text would be released twice,
        // once with each table.
        EXPECT_NE(ZOL_AsString(v), ZOL_AsString(ZOL_HashGetInt(inner, 5)));  // a copy
      } else {
        EXPECT_EQ(ZOL_AsInt64(v), r * 4 + c);
      }
    }
  }
  // Counts that do not divide, or no level: refused.
  struct Bad {
    // None of these fits 12 leaves: {12, 2} would need 24 and {13} one more than there are, while
    // 0 and -12 are not usable counts.
    std::vector<int> dims;
  } bad[] = {{{5}}, {{12, 2}}, {{0}}, {{-12}}, {{13}}};
  for (auto& b : bad) {
    std::vector<TObject> d(b.dims.size());
    for (size_t i = 0; i < d.size(); ++i) ZOL_SetInt(L, &d[i], b.dims[i]);
    TObject* out = NewTable();
    EXPECT_EQ(ZOL_Reshape(L, src->value.h, out->value.h, d.data(), (int32_t)d.size()), 0) << b.dims[0];
  }
  // No dims: the leaves under 0..n-1.
  TObject* flat = NewTable();
  // With no dims the nested structure is dropped and the 12 leaves sit side by side, so key 10
  // holds the leaf that was at key 4 of the inner table.
  ASSERT_EQ(ZOL_Reshape(L, src->value.h, flat->value.h, nullptr, 0), 1);
  EXPECT_EQ(flat->value.h->used, 12u);
  EXPECT_EQ(ZOL_AsInt64(ZOL_HashGetInt(flat->value.h, 10)), 10);

  // A key table names the keys of its level; a repeated key fails.
  TObject* keys = NewTable();
  ZOL_SetString(L, ZOL_HashSetInt(L, keys->value.h, 0), "x");
  ZOL_SetInt64(L, ZOL_HashSetInt(L, keys->value.h, 1), 1ll << 40);
  TObject* named = NewTable();
  TObject d2[2];
  // Two named keys times 6 again makes 12. Passing false shares the key table instead of copying
  // it, which is why the later change to keys is seen through d2[0].
  ZOL_DupObject(L, &d2[0], keys, false);
  ZOL_SetInt(L, &d2[1], 6);
  ASSERT_EQ(ZOL_Reshape(L, src->value.h, named->value.h, d2, 2), 1);
  EXPECT_EQ(ZOL_HashGetSZString(L, named->value.h, "x")->value.h->used, 6u);
  EXPECT_EQ(ZOL_HashGetInt64(named->value.h, 1ll << 40)->value.h->used, 6u);
  // Both keys of the level are now "x", so the second row would collide with the first.
  ZOL_SetString(L, ZOL_HashGetInt(keys->value.h, 1), "x");
  TObject* again = NewTable();
  EXPECT_EQ(ZOL_Reshape(L, src->value.h, again->value.h, d2, 2), 0);
  ZOL_FreeObjectContent(L, &d2[0]);

  // Reshaping a table into itself works on copies of its leaves.
  TObject* self = NewTable();
  for (int i = 0; i < 4; ++i) SetI(self->value.h, i, i * 10);
  TObject d1;
  ZOL_SetInt(L, &d1, 4);
  EXPECT_EQ(ZOL_Reshape(L, self->value.h, self->value.h, &d1, 1), 0);  // keys 0..3 exist
  // The refused call must leave the table exactly as it was, since source and destination are the
  // same object.
  EXPECT_EQ(IntContents(self->value.h), (std::map<int64_t, int64_t>{{0, 0}, {1, 10}, {2, 20}, {3, 30}}));
}

TEST_F(TableOps, TableHoldingItselfFailsCleanly) {
  TObject* t = NewTable();
  SetI(t->value.h, 0, 1);
  TObject* selfRef = ZOL_HashSetInt(L, t->value.h, 1);
  // The reference is built by hand and marked borrowed, so the table does not own itself. It is
  // reset to nil at the end of the test, before TearDown releases the table.
  selfRef->tag = ZOL_THASH;  // borrowed reference to itself
  selfRef->value.h = t->value.h;
  selfRef->own = ZOL_OWN_BORROWED;
  std::vector<TObject*> leaves;
  EXPECT_FALSE(ZOL_HashToVector(L, t->value.h, leaves));
  TObject* dst = NewTable();
  TObject d;
  ZOL_SetInt(L, &d, 1);
  EXPECT_EQ(ZOL_Reshape(L, t->value.h, dst->value.h, &d, 1), 0);
  // The failure comes while leaves are collected, so nothing has reached the destination.
  EXPECT_EQ(dst->value.h->used, 0u);
  // The walk also stops at a deep but acyclic nesting instead of the stack.
  TObject* deep = NewTable();
  Hash* cur = deep->value.h;
  // Every pass nests one table inside the previous, 5000 levels deep with no leaf and no cycle, to
  // hit the depth limit on its own.
  for (int i = 0; i < 5000; ++i) cur = ZOL_ForceTable(L, ZOL_HashSetInt(L, cur, 0), 0);
  leaves.clear();
  EXPECT_FALSE(ZOL_HashToVector(L, deep->value.h, leaves));
  *selfRef = zoltest::RawValue(ZOL_TNIL, 0);
}

TEST_F(TableOps, ReindexRenamesAndKeepsPlaces) {
  UseHook();
  auto table = [&](std::vector<std::pair<std::string, int>> kv) {
    TObject* t = NewTable();
    for (auto& p : kv) SetS(t->value.h, p.first.c_str(), p.second);
    return t;
  };
  // The renames act on the old keys all at once: {a to b, b to a} swaps the names and leaves 1 and
  // 2 in place. Renaming a to an existing b replaces the old b, giving {b: 1}. A nil new key
  // removes the entry, and a map key the table lacks, such as "q", changes nothing.
  struct Case {
    std::vector<std::pair<std::string, int>> data;
    std::vector<std::pair<std::string, std::string>> map;  // "" new key: nil
    bool internedNewKeys;
    std::vector<std::string> order;
    std::vector<int> values;
  } cases[] = {
      {{{"a", 1}, {"b", 2}}, {{"a", "x"}}, false, {"x", "b"}, {1, 2}},
      {{{"a", 1}, {"b", 2}}, {{"a", "b"}}, false, {"b"}, {1}},
      {{{"a", 1}, {"b", 2}, {"c", 3}}, {{"c", "z"}, {"a", "y"}}, false, {"y", "b", "z"}, {1, 2, 3}},
      {{{"a", 1}, {"b", 2}, {"c", 3}}, {{"c", "z"}, {"a", "y"}}, true, {"y", "b", "z"}, {1, 2, 3}},
      {{{"a", 1}, {"b", 2}}, {{"b", ""}}, false, {"a"}, {1}},
      {{{"a", 1}, {"b", 2}}, {{"q", "r"}}, false, {"a", "b"}, {1, 2}},
      {{{"a", 1}, {"b", 2}}, {{"a", "b"}, {"b", "a"}}, false, {"b", "a"}, {1, 2}},
  };
  for (auto& c : cases) {
    TObject* t = table(c.data);
    TObject* map = NewTable();
    for (auto& m : c.map) {
      TObject* slot = ZOL_HashSetSZString(L, map->value.h, m.first.c_str());
      // The slot already exists with a nil value at this point, which is how the map asks for a
      // removal.
      if (m.second.empty()) continue;
      // New keys are tried as interned and as plain strings, and both must give the same result.
      if (c.internedNewKeys)
        ZOL_SetStringIndex(L, slot, m.second.c_str());
      else
        ZOL_SetString(L, slot, m.second.c_str());
    }
    ASSERT_EQ(ZOL_Reindex(L, t->value.h, map, 1), 1);
    EXPECT_EQ(StringOrder(t->value.h), c.order);
    std::vector<int> vals;
    // Looking the values up through the expected order also proves that the renamed keys are found
    // by hash, not just listed.
    for (auto& k : c.order) vals.push_back(ZOL_AsInt(ZOL_HashGetSZString(L, t->value.h, k.c_str())));
    EXPECT_EQ(vals, c.values);
  }
  // Integer renames, a new key produced twice, a table as new key.
  TObject* t = NewTable();
  for (int i = 0; i < 4; ++i) SetI(t->value.h, i, i * 10);
  TObject* map = NewTable();
  SetI(map->value.h, 0, 100);
  // A real key is cut, not rounded: 101.7 becomes 101. Key 3 is absent from the map and stays, and
  // "two" is checked separately because IntContents skips strings.
  ZOL_SetReal(L, ZOL_HashSetInt(L, map->value.h, 1), 101.7);
  ZOL_SetString(L, ZOL_HashSetInt(L, map->value.h, 2), "two");
  ASSERT_EQ(ZOL_Reindex(L, t->value.h, map, 1), 1);
  EXPECT_EQ(IntContents(t->value.h), (std::map<int64_t, int64_t>{{3, 30}, {100, 0}, {101, 10}}));
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetSZString(L, t->value.h, "two")), 20);
  // A cell reference renames by the cell's value.
  TObject* cellMap = NewTable();
  uint64_t one[] = {1};
  TObject* fmv = NewValue();
  // A one-element int64 array holds 2^40, and the map entry refers to that element. The reference
  // is marked borrowed because fmv stays the owner.
  TFixedMatrix* fm = ZOL_CreateFixedMatrixObj(L, fmv, 1, one, ZOL_FM_INT64);
  *static_cast<int64_t*>(ZOL_FMGetBuffer(fm)) = 1ll << 40;
  TObject* ref = ZOL_HashSetInt(L, cellMap->value.h, 3);
  ZOL_FMSetRef(ref, fm, 1, 0);
  ref->own = ZOL_OWN_BORROWED;
  ASSERT_EQ(ZOL_Reindex(L, t->value.h, cellMap, 1), 1);
  EXPECT_EQ(IntContents(t->value.h), (std::map<int64_t, int64_t>{{100, 0}, {101, 10}, {1ll << 40, 30}}));
  TObject* twice = NewTable();
  // Keys 100 and 101 would both become 7, so the call is refused rather than dropping one of them.
  SetI(twice->value.h, 101, 7);
  SetI(twice->value.h, 100, 7);
  EXPECT_EQ(ZOL_Reindex(L, t->value.h, twice, 1), 0);
  TObject* tableKey = NewTable();
  // The table has no key 3 any more, yet a table given as a new key is still refused, so the map
  // is checked even where it would rename nothing.
  ZOL_ForceTable(L, ZOL_HashSetInt(L, tableKey->value.h, 3), 0);
  EXPECT_EQ(ZOL_Reindex(L, t->value.h, tableKey, 1), 0);
  TObject notTable;
  ZOL_SetInt(L, &notTable, 1);
  EXPECT_EQ(ZOL_Reindex(L, t->value.h, &notTable, 1), 0);
  // The last argument is the number of maps. With 0 there is nothing to apply, so the unsuitable
  // map is not looked at and the call succeeds.
  EXPECT_EQ(ZOL_Reindex(L, t->value.h, &notTable, 0), 1);

  // The map is the table itself: its own copy serves as the map.
  TObject* selfMap = table({{"a", 0}});
  // The table is {"a": "b"}, so used as its own map it renames "a" to "b" while the value "b"
  // stays.
  ZOL_SetString(L, ZOL_HashGetSZString(L, selfMap->value.h, "a"), "b");
  ASSERT_EQ(ZOL_Reindex2(L, selfMap->value.h, selfMap->value.h), 1);
  EXPECT_EQ(StringOrder(selfMap->value.h), (std::vector<std::string>{"b"}));
  EXPECT_STREQ(ZOL_AsString(ZOL_HashGetSZString(L, selfMap->value.h, "b")), "b");

  // Two levels; a nil first map skips the outer level.
  TObject* outer = NewTable();
  // Map i applies to level i: maps[0] is left nil for the outer keys, and maps[1] renames "old" in
  // both inner rows.
  for (int r = 0; r < 2; ++r) SetS(ZOL_ForceTable(L, ZOL_HashSetInt(L, outer->value.h, r), 0), "old", r);
  TObject maps[2];
  ZOL_ForceTable(L, &maps[1], 0);
  ZOL_SetString(L, ZOL_HashSetSZString(L, maps[1].value.h, "old"), "new");
  ASSERT_EQ(ZOL_Reindex(L, outer->value.h, maps, 2), 1);
  for (int r = 0; r < 2; ++r)
    EXPECT_EQ(ZOL_AsInt(ZOL_HashGetSZString(L, ZOL_HashGetInt(outer->value.h, r)->value.h, "new")), r);
  ZOL_FreeObjectContent(L, &maps[1]);

  // Locked.
  ZOL_HashLock(t->value.h);
  EXPECT_EQ(ZOL_Reindex(L, t->value.h, map, 1), 0);
  ZOL_HashUnLock(t->value.h);
  // Exactly one message in total: the refusals above for duplicate, table and non-table keys
  // report nothing, just the lock does.
  EXPECT_EQ(messages_, (std::vector<std::string>{"reindex locked"}));
}

TEST_F(TableOps, DeleteIndexWithAndWithoutShift) {
  UseHook();
  auto array = [&](std::vector<std::pair<int64_t, int64_t>> kv) {
    TObject* t = NewTable();
    for (auto& p : kv) SetI(t->value.h, p.first, p.second);
    return t;
  };
  // Keys near 2^31 change storage when they shift. Moving 2^31 down to 2^31 - 1 turns an int64 key
  // into an int key, and moving -2^31 down does the reverse. In the last case INT64_MIN lies below
  // the deleted key and stays, so the decrement can't overflow.
  const int64_t B = 2147483648ll;  // 2^31
  struct Case {
    std::vector<std::pair<int64_t, int64_t>> data;
    int64_t key;
    bool shift;
    int result;
  } cases[] = {
      {{{0, 10}, {1, 20}, {2, 30}, {3, 40}}, 1, true, 1},
      {{{0, 10}, {1, 20}, {2, 30}, {3, 40}}, 1, false, 1},
      {{{0, 10}, {1, 20}}, 5, false, 0},
      {{{0, 10}, {1, 20}, {7, 70}}, 5, true, 1},  // keys above move down even without an entry
      {{{B - 2, 1}, {B - 1, 2}, {B, 3}, {B + 1, 4}}, B - 1, true, 1},
      {{{-B - 1, 1}, {-B, 2}, {0, 3}}, -B - 1, true, 1},
      {{{INT64_MIN, 1}, {INT64_MAX, 2}, {0, 3}}, 0, true, 1},
  };
  for (auto& c : cases) {
    TObject* t = array(c.data);
    // A string entry rides along in each case to show that shifting leaves string keys alone.
    SetS(t->value.h, "s", 99);
    std::map<int64_t, int64_t> model;
    for (auto& p : c.data) {
      if (p.first == c.key) continue;
      // The model drops the deleted key and, with shift, lowers just the keys greater than it by
      // one.
      model[c.shift && p.first > c.key ? p.first - 1 : p.first] = p.second;
    }
    TObject key;
    ZOL_SetInt64(L, &key, c.key);
    EXPECT_EQ(ZOL_DeleteIndex2(L, t, &key, c.shift), c.result) << c.key;
    EXPECT_EQ(IntContents(t->value.h), model) << c.key;
    EXPECT_EQ(ZOL_AsInt(ZOL_HashGetSZString(L, t->value.h, "s")), 99);
    // 64-bit keys that fit 32 bits are stored as plain int keys.
    for (int32_t i = 0; i < t->value.h->size; ++i) {
      const TObject& k = t->value.h->node[i].key;
      if (k.tag == ZOL_TINT64) {
        EXPECT_TRUE(k.value.i64 < INT32_MIN || k.value.i64 > INT32_MAX);
      }
    }
  }
  // A string key deletes the string entry; a released value goes with it.
  TObject* t = array({{0, 1}});
  ZOL_SetString(L, ZOL_HashSetSZString(L, t->value.h, "k"), "text");
  TObject sk;
  ZOL_SetString(L, &sk, "k");
  EXPECT_EQ(ZOL_DeleteIndex2(L, t, &sk, true), 1);
  EXPECT_EQ(t->value.h->strCount, 0);
  ZOL_FreeObjectContent(L, &sk);

  EXPECT_EQ(ZOL_DeleteIndex2(L, nullptr, &sk, true), 0);
  TObject num;
  ZOL_SetInt(L, &num, 0);
  EXPECT_EQ(ZOL_DeleteIndex2(L, &num, &num, true), 0);

  ZOL_HashLock(t->value.h);
  // Key 0 exists, so the lock alone causes the refusal, and the entry must still be there
  // afterwards.
  EXPECT_EQ(ZOL_DeleteIndex2(L, t, &num, true), 0);
  ZOL_HashUnLock(t->value.h);
  EXPECT_EQ(IntContents(t->value.h).size(), 1u);

  // Fixed array: the first dimension loses one index; a locked one refuses.
  TObject* fmv = NewValue();
  uint64_t sizes[] = {3, 2};
  TFixedMatrix* fm = ZOL_CreateFixedMatrixObj(L, fmv, 2, sizes, ZOL_FM_INT32);
  ASSERT_NE(fm, nullptr);
  int32_t* p = static_cast<int32_t*>(ZOL_FMGetBuffer(fm));
  // The rows are {0, 1}, {2, 3}, {4, 5}; deleting index 1 closes the gap and leaves 0, 1, 4, 5.
  for (int i = 0; i < 6; ++i) p[i] = i;
  TObject one;
  ZOL_SetInt(L, &one, 1);
  ASSERT_EQ(ZOL_DeleteIndex2(L, fmv, &one, false), 1);
  // The matrix and its buffer are fetched again from the value instead of trusting pointers taken
  // before the deletion.
  fm = fmv->value.fm;
  EXPECT_EQ(fm->sizes[0], 2u);
  p = static_cast<int32_t*>(ZOL_FMGetBuffer(fm));
  EXPECT_EQ(std::vector<int32_t>(p, p + 4), (std::vector<int32_t>{0, 1, 4, 5}));
  TObject five;
  // Index 2 was valid before, but is one past the end now that the first dimension is 2. This
  // refusal gives no message, unlike the locked one below.
  ZOL_SetInt(L, &five, 2);
  EXPECT_EQ(ZOL_DeleteIndex2(L, fmv, &five, false), 0);
  fm->locks = 1;
  EXPECT_EQ(ZOL_DeleteIndex2(L, fmv, &one, false), 0);
  fm->locks = 0;
  EXPECT_EQ(messages_, (std::vector<std::string>{"deleteindex locked", "deleteindex locked"}));
}

TEST_F(TableOps, MatrixRowAndColumnDeletion) {
  UseHook();
  TObject* headers = NewTable();
  const char* names[] = {"a", "b", "c"};
  // Headers are passed as a table from column position to name.
  for (int c = 0; c < 3; ++c) ZOL_SetString(L, ZOL_HashSetInt(L, headers->value.h, c), names[c]);
  TObject* mv = NewValue();
  ASSERT_EQ(ZOL_CreateMatrix(L, mv, 3, 3, headers->value.h), 1);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Column 1 holds strings so that deleting rows and columns also has to release and move
      // allocated cells, not just numbers.
      TObject* cell = ZOL_Matrix_Get2(L, mv, r, c);
      if (c == 1)
        ZOL_SetString(L, cell, ("s" + std::to_string(r)).c_str());
      else
        ZOL_SetInt(L, cell, r * 10 + c);
    }
  TObject row;
  ZOL_SetInt(L, &row, 0);
  ASSERT_EQ(ZOL_DeleteIndex2(L, mv, &row, false), 1);
  TMatrix* m = mv->value.m;
  ASSERT_EQ(m->rows, 2);
  // Old rows 1 and 2 have moved up, so row 0 now starts with 10 and "s2" is in row 1.
  EXPECT_EQ(ZOL_AsInt(ZOL_Matrix_Get2(L, mv, 0, 0)), 10);
  EXPECT_STREQ(ZOL_AsString(ZOL_Matrix_Get2(L, mv, 1, 1)), "s2");
  EXPECT_EQ(m->cells[3 * 3].tag, ZOL_TNIL);  // the freed last row

  TObject field;
  ZOL_SetString(L, &field, "b");
  ASSERT_EQ(ZOL_DeleteField(L, mv, &field, false), 1);
  ASSERT_EQ(m->cols, 2);
  // The header row sits at the front of cells, ahead of the data rows. With 2 columns the header
  // and 2 rows fill 3 x 2 = 6 cells, so cells 6 to 8 must be cleared.
  EXPECT_STREQ(ZOL_AsString(&m->cells[0]), "a");
  EXPECT_STREQ(ZOL_AsString(&m->cells[1]), "c");
  EXPECT_EQ(ZOL_AsInt(ZOL_Matrix_Get2(L, mv, 0, 1)), 12);
  EXPECT_EQ(ZOL_AsInt(ZOL_Matrix_Get2(L, mv, 1, 0)), 20);
  EXPECT_EQ(ZOL_AsInt(ZOL_Matrix_Get2(L, mv, 1, 1)), 22);
  for (int i = 6; i < 9; ++i) EXPECT_EQ(m->cells[i].tag, ZOL_TNIL) << i;
  TObject c;
  ZOL_SetString(L, &c, "c");
  // The column index must follow the cells: "c" moved from position 2 to 1, and "b" is gone from
  // it.
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGet(L, m->columns, &c)), 1);
  EXPECT_EQ(ZOL_HashGet(L, m->columns, &field), get_zolO_nilobj());
  EXPECT_EQ(ZOL_DeleteField(L, mv, &field, false), 0);

  // Integer headers renumbered with shift.
  TObject* iv = NewValue();
  // The counts are columns, then rows. Without headers the 4 columns are numbered 0 to 3; deleting
  // 1 leaves 0, 2, 3, which the shift closes to 0, 1, 2 in both header cells and column index.
  ASSERT_EQ(ZOL_CreateMatrix(L, iv, 4, 1, nullptr), 1);
  TObject f1;
  ZOL_SetInt(L, &f1, 1);
  ASSERT_EQ(ZOL_DeleteField(L, iv, &f1, true), 1);
  TMatrix* im = iv->value.m;
  std::vector<int> heads;
  for (int i = 0; i < im->cols; ++i) heads.push_back(ZOL_AsInt(&im->cells[i]));
  EXPECT_EQ(heads, (std::vector<int>{0, 1, 2}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ZOL_AsInt(ZOL_HashGetInt(im->columns, i)), i);

  // One lock blocks both kinds of deletion, and each refusal reports under its own name.
  ZOL_MatrixLock(m);
  EXPECT_EQ(ZOL_DeleteField(L, mv, &c, false), 0);
  EXPECT_EQ(ZOL_DeleteIndex2(L, mv, &row, false), 0);
  ZOL_MatrixUnLock(m);
  EXPECT_EQ(messages_, (std::vector<std::string>{"deletefield locked", "deleteindex locked"}));
  ZOL_FreeObjectContent(L, &field);
  ZOL_FreeObjectContent(L, &c);
}

TEST_F(TableOps, DeleteFieldFromRows) {
  UseHook();
  TObject* rows = NewTable();
  for (int r = 0; r < 3; ++r) {
    Hash* row = ZOL_ForceTable(L, ZOL_HashSetInt(L, rows->value.h, r), 0);
    // Row 1 has no "x", and the deletion must pass over it and still succeed for the others.
    if (r != 1) ZOL_SetString(L, ZOL_HashSetSZString(L, row, "x"), "gone");
    SetS(row, "y", r);
  }
  TObject f;
  ZOL_SetString(L, &f, "x");
  ASSERT_EQ(ZOL_DeleteField(L, rows, &f, false), 1);
  for (int r = 0; r < 3; ++r) {
    Hash* row = ZOL_HashGetInt(rows->value.h, r)->value.h;
    EXPECT_EQ(StringOrder(row), (std::vector<std::string>{"y"})) << r;
  }
  // Integer fields with shift renumber each row.
  TObject* arr = NewTable();
  for (int r = 0; r < 2; ++r) {
    Hash* row = ZOL_ForceTable(L, ZOL_HashSetInt(L, arr->value.h, r), 0);
    for (int c = 0; c < 3; ++c) SetI(row, c, c);
  }
  TObject one;
  ZOL_SetInt(L, &one, 1);
  // Each row {0: 0, 1: 1, 2: 2} becomes {0: 0, 1: 2}. The shift works inside the rows; the row
  // keys 0 and 1 of the outer table stay.
  ASSERT_EQ(ZOL_DeleteField(L, arr, &one, true), 1);
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(IntContents(ZOL_HashGetInt(arr->value.h, r)->value.h), (std::map<int64_t, int64_t>{{0, 0}, {1, 2}}));
  }
  ZOL_HashLock(arr->value.h);
  EXPECT_EQ(ZOL_DeleteField(L, arr, &one, true), 0);
  ZOL_HashUnLock(arr->value.h);
  EXPECT_EQ(messages_, (std::vector<std::string>{"deletefield locked"}));
  EXPECT_EQ(ZOL_DeleteField(L, nullptr, &one, true), 0);
  ZOL_FreeObjectContent(L, &f);
}

TEST(ByteSearch, ExplicitLengths) {
  const char text[] = "ab\0cd\0ef";  // 8 bytes
  // Lengths, not terminators, set the limits, so zero bytes can be matched. "ef" starts at 6 but
  // needs byte 7, and is missed with a text length of 7. An empty pattern matches at 0.
  struct {
    const char* pat;
    int64_t patLen, textLen;
    int at;  // -1: not found
  } cases[] = {{"\0c", 2, 8, 2}, {"d\0e", 3, 8, 4}, {"", 0, 8, 0}, {"ef", 2, 7, -1},
               {"ab", 2, 1, -1}, {"x", 1, 8, -1},   {"f", 1, 8, 7}};
  for (auto& c : cases) {
    // The text length comes before the pattern here, while the case rows list the pattern length
    // first.
    const char* r = ZOL_strstrex(text, c.textLen, c.pat, c.patLen);
    EXPECT_EQ(r ? int(r - text) : -1, c.at) << c.patLen;
  }
  EXPECT_EQ(ZOL_strchex(text, 8, '\0'), text + 2);
  EXPECT_EQ(ZOL_strchex(text, 2, 'c'), nullptr);
  EXPECT_EQ(ZOL_strchex(text, 0, 'a'), nullptr);
  // Wide lengths count char16_t units, not bytes: p2 covers units 4 and 5, so it is found with
  // length 6 and missed with 5.
  const char16_t w[] = {u'a', 0, u'b', u'c', 0x4E2D, u'c'};
  const char16_t p1[] = {0, u'b'};
  const char16_t p2[] = {0x4E2D, u'c'};
  EXPECT_EQ(ZOL_wstrstrex(w, 6, p1, 2), w + 1);
  EXPECT_EQ(ZOL_wstrstrex(w, 6, p2, 2), w + 4);
  EXPECT_EQ(ZOL_wstrstrex(w, 5, p2, 2), nullptr);
  EXPECT_EQ(ZOL_wstrchex(w, 6, u'c'), w + 3);
  // A negative length is treated as nothing to search.
  EXPECT_EQ(ZOL_wstrchex(w, -1, u'a'), nullptr);
}

TEST_F(TableOps, CaseFoldingSetters) {
  TObject v;
  // The same object is set again and again without a release in between, so each setter has to
  // free the previous string; the final call frees the last one.
  ZOL_SetStringToLower(L, &v, "AbC-Z9");
  EXPECT_STREQ(ZOL_AsString(&v), "abc-z9");
  ZOL_SetStringToUper(L, &v, "AbC-z9");
  EXPECT_STREQ(ZOL_AsString(&v), "ABC-Z9");
  // A null source gives an empty string, not nil.
  ZOL_SetStringToLower(L, &v, nullptr);
  EXPECT_EQ(v.tag, ZOL_TSTRING);
  EXPECT_STREQ(ZOL_AsString(&v), "");
  // True keeps the spelling as given, false folds it to lower case.
  ZOL_SetStringSymbol(L, &v, "MiXed", true);
  EXPECT_STREQ(ZOL_AsString(&v), "MiXed");
  ZOL_SetStringSymbol(L, &v, "MiXed", false);
  EXPECT_STREQ(ZOL_AsString(&v), "mixed");
  ZOL_FreeObjectContent(L, &v);
}

}  // namespace
