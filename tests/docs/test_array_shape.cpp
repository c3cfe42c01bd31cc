// Table shapes: classification of tables and matrices, row and column key
// lists in writing order, zero-based arrays, and key insertion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/docs/array_shape.h"
#include "runtime/base/alloc.h"
#include "runtime/value/lobject.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/matrix.h"
#include "support/value_fixture.h"

namespace {

// Checks how tables and matrices are classified by their keys, which key lists they yield and in
// what order, and how new keys are inserted. Each test builds values through the state L, calls
// the function under test and frees what it built. Names and Index turn key lists into texts so
// that one comparison covers both content and order, while StringOrder reads the string order
// straight from the hash. Key lists handed back by the library belong to the test, which releases
// them with ZOL_Free.
class ArrayShape : public zoltest::ValueTest {
 protected:
  // Keys of a list as texts: integers in decimal, strings as they are.
  static std::vector<std::string> Names(const TObject* keys, int32_t n) {
    // A key with any other tag becomes "?", so an unexpected kind shows up as a mismatch in the
    // comparison instead of being dropped.
    std::vector<std::string> out;
    for (int32_t i = 0; i < n; ++i) {
      const TObject& k = keys[i];
      if (k.tag == ZOL_TINT)
        out.push_back(std::to_string(k.value.i));
      else if (k.tag == ZOL_TINT64)
        out.push_back(std::to_string(k.value.i64));
      else if (k.tag == ZOL_TSTRINGINDEX)
        out.push_back(k.value.ts->text);
      else
        out.push_back("?");
    }
    return out;
  }
  std::vector<std::string> Index(TObject* t, int mode) {
    TObject* keys = nullptr;
    int32_t n = -1;
    ZOL_GetArrayIndex(L, t, &keys, &n, mode);
    // The texts are copied out before the key list is freed, so the result stays valid afterwards.
    std::vector<std::string> out = Names(keys, n);
    // An empty result must come with a null list, not an allocated list of length zero.
    if (n == 0) { EXPECT_EQ(keys, nullptr); }
    ZOL_Free(keys);
    return out;
  }
  // Strings order of a table's keys.
  static std::vector<std::string> StringOrder(TObject* t) {
    // The value must already be a table, because its hash is read without a tag check. For each
    // string key, the position stored in key.aux must equal its place in strIndex, so an insertion
    // in the middle has to renumber the keys after it.
    std::vector<std::string> out;
    Hash* h = t->value.h;
    for (int32_t i = 0; i < h->strCount; ++i) {
      out.push_back(h->strIndex[i]->key.value.ts->text);
      const int64_t pos = h->strIndex[i]->key.aux;  // a copy: the record is packed
      EXPECT_EQ(pos, i);                            // positions kept with the keys
    }
    return out;
  }
  // Gives the slot stored under a string key of h, for the caller to fill with a scalar or turn
  // into a nested table.
  TObject* Row(Hash* h, const char* key) { return ZOL_HashSetSZString(L, h, key); }
};

TEST_F(ArrayShape, Classification) {
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, which is why the state comes
    // in as a parameter.
    void (*build)(ZOL_State* L, TObject* v);
    // Expected results of ZOL_GetArrayType: shape with the last argument false, looking at both
    // levels, and outer with it true, judging the outer keys alone. Outer is 1 for integer keys, 2
    // for string keys, 0 for mixed or no keys, and 12 for a value that is no table.
    uint8_t shape, outer;
  };
  const Case cases[] = {
      {"empty table", [](ZOL_State* L, TObject* v) { ZOL_ForceTable(L, v, 0); }, 0, 0},
      {"integer keys, numbers",
       [](ZOL_State* L, TObject* v) {
         Hash* h = ZOL_ForceTable(L, v, 2);
         ZOL_SetInt(L, ZOL_HashSetInt(L, h, 1), 5);
         ZOL_SetReal(L, ZOL_HashSetInt(L, h, 2), 1.5);
       },
       1, 1},
      {"string rows of string cells",
       [](ZOL_State* L, TObject* v) {
         Hash* h = ZOL_ForceTable(L, v, 2);
         // Read from the inside out: make the slot for row k, turn it into a table, then store 1
         // under "x" in it. The other nested cases follow the same pattern.
         for (const char* k : {"a", "b"})
           ZOL_SetInt(L, ZOL_HashSetSZString(L, ZOL_ForceTable(L, ZOL_HashSetSZString(L, h, k), 1), "x"), 1);
       },
       6, 2},
      {"one value that is no table decides",
       [](ZOL_State* L, TObject* v) {
         // Row "a" is a table but "b" holds 5, so the whole value counts as one level with string
         // keys, giving 2 and not a two-level code.
         Hash* h = ZOL_ForceTable(L, v, 2);
         ZOL_ForceTable(L, ZOL_HashSetSZString(L, h, "a"), 0);
         ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "b"), 5);
       },
       2, 2},
      {"an empty row makes the inner keys mixed",
       [](ZOL_State* L, TObject* v) {
         // Row 0 has the integer cell key 0 and row 1 has no cells. The empty row turns what would
         // be code 4 into 7.
         Hash* h = ZOL_ForceTable(L, v, 2);
         ZOL_SetInt(L, ZOL_HashSetInt(L, ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 0), 1), 0), 1);
         ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 1), 0);
       },
       7, 1},
      {"string rows, integer cells",
       [](ZOL_State* L, TObject* v) {
         Hash* h = ZOL_ForceTable(L, v, 1);
         ZOL_SetInt(L, ZOL_HashSetInt(L, ZOL_ForceTable(L, ZOL_HashSetSZString(L, h, "r"), 1), 3), 1);
       },
       5, 2},
      {"integer rows, rows of different kinds",
       [](ZOL_State* L, TObject* v) {
         // Each row is uniform by itself, one with key 0 and the other with "s", but the inner
         // keys are judged across rows, so the result is 7.
         Hash* h = ZOL_ForceTable(L, v, 2);
         ZOL_SetInt(L, ZOL_HashSetInt(L, ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 0), 1), 0), 1);
         ZOL_SetInt(L, ZOL_HashSetSZString(L, ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 1), 1), "s"), 1);
       },
       7, 1},
      {"mixed rows, integer cells",
       [](ZOL_State* L, TObject* v) {
         // Outer keys 0 and "k" are mixed while the inner keys 0 and 4 are both integers, giving
         // 10. The outer code is 0, the same as for an empty table.
         Hash* h = ZOL_ForceTable(L, v, 2);
         ZOL_SetInt(L, ZOL_HashSetInt(L, ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 0), 1), 0), 1);
         ZOL_SetInt(L, ZOL_HashSetInt(L, ZOL_ForceTable(L, ZOL_HashSetSZString(L, h, "k"), 1), 4), 1);
       },
       10, 0},
      {"mixed rows, string cells",
       [](ZOL_State* L, TObject* v) {
         Hash* h = ZOL_ForceTable(L, v, 2);
         ZOL_SetInt(L, ZOL_HashSetSZString(L, ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 0), 1), "a"), 1);
         ZOL_SetInt(L, ZOL_HashSetSZString(L, ZOL_ForceTable(L, ZOL_HashSetSZString(L, h, "k"), 1), "b"), 1);
       },
       11, 0},
      {"mixed rows of mixed cells",
       [](ZOL_State* L, TObject* v) {
         // Row 0 holds both "a" and 1, so the inner keys are mixed within a single row, and the
         // outer keys 0 and "k" are mixed too.
         Hash* h = ZOL_ForceTable(L, v, 2);
         Hash* r = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 0), 2);
         ZOL_SetInt(L, ZOL_HashSetSZString(L, r, "a"), 1);
         ZOL_SetInt(L, ZOL_HashSetInt(L, r, 1), 1);
         ZOL_ForceTable(L, ZOL_HashSetSZString(L, h, "k"), 0);
       },
       9, 0},
      {"string rows, mixed cells",
       [](ZOL_State* L, TObject* v) {
         Hash* h = ZOL_ForceTable(L, v, 2);
         ZOL_SetInt(L, ZOL_HashSetSZString(L, ZOL_ForceTable(L, ZOL_HashSetSZString(L, h, "x"), 1), "a"), 1);
         ZOL_SetInt(L, ZOL_HashSetInt(L, ZOL_ForceTable(L, ZOL_HashSetSZString(L, h, "y"), 1), 2), 1);
       },
       8, 2},
      {"integer rows of integer cells",
       [](ZOL_State* L, TObject* v) {
         // The single row sits under 7, so integer rows need not start at 0 to give code 4.
         Hash* h = ZOL_ForceTable(L, v, 1);
         ZOL_SetInt(L, ZOL_HashSetInt(L, ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 7), 1), 0), 1);
       },
       4, 1},
      {"a number", [](ZOL_State* L, TObject* v) { ZOL_SetInt(L, v, 3); }, 12, 12},
      {"nil", [](ZOL_State*, TObject*) {}, 12, 12},
  };
  for (const Case& c : cases) {
    // A fresh TObject is nil, which the last case relies on: its builder does nothing and 12 is
    // still expected.
    TObject v;
    c.build(L, &v);
    EXPECT_EQ(ZOL_GetArrayType(L, &v, false), c.shape) << c.name;
    EXPECT_EQ(ZOL_GetArrayType(L, &v, true), c.outer) << c.name;
    ZOL_FreeObjectContent(L, &v);
  }
}

TEST_F(ArrayShape, CodeFamilies) {
  // Maps each shape code to its outer code: 3, 4 and 7 reduce to 1, 5, 6 and 8 to 2, and 9, 10 and
  // 11 to 0. Codes 12 and 13 map to themselves, yet 13 counts as double while 12 is neither single
  // nor double.
  const struct {
    uint8_t code, single;
    bool isSingle, isDouble;
  } rows[] = {{0, 0, true, false},    {1, 1, true, false},  {2, 2, true, false},  {3, 1, false, true},
              {4, 1, false, true},    {5, 2, false, true},  {6, 2, false, true},  {7, 1, false, true},
              {8, 2, false, true},    {9, 0, false, true},  {10, 0, false, true}, {11, 0, false, true},
              {12, 12, false, false}, {13, 13, false, true}};
  for (const auto& r : rows) {
    // The cast makes a failure message print the code as a number, since a uint8_t would be
    // streamed as a character.
    EXPECT_EQ(ZOL_GetSingleArrayType(r.code), r.single) << int(r.code);
    EXPECT_EQ(ZOL_isSingleArray(r.code), r.isSingle) << int(r.code);
    EXPECT_EQ(ZOL_isDoubleArray(r.code), r.isDouble) << int(r.code);
  }
}

TEST_F(ArrayShape, MatrixShapesAndKeys) {
  // Row keys of a matrix are integers, so the column names decide the shape: all integers give 4,
  // all texts 3, and a mixture 7.
  const struct {
    std::vector<int> intCols;  // 1: a 32-bit integer name, 0: a text name
    uint8_t shape;
  } rows[] = {{{1, 1}, 4}, {{0, 0}, 3}, {{1, 0}, 7}, {{0, 1, 1}, 7}};
  for (const auto& r : rows) {
    TObject m;
    TObject names;
    // The names table maps a column position to its name. For {1, 0} it holds 100 under 0 and "c1"
    // under 1.
    Hash* h = ZOL_ForceTable(L, &names, 2);
    for (size_t i = 0; i < r.intCols.size(); ++i) {
      TObject* slot = ZOL_HashSetInt(L, h, int32_t(i));
      if (r.intCols[i])
        ZOL_SetInt(L, slot, int32_t(100 + i));
      else
        ZOL_SetString(L, slot, ("c" + std::to_string(i)).c_str());
    }
    ASSERT_TRUE(ZOL_CreateMatrix(L, &m, int32_t(r.intCols.size()), 3, h));
    // The names are released before the matrix is queried, so the matrix must not depend on this
    // table staying alive.
    ZOL_FreeObjectContent(L, &names);
    EXPECT_EQ(ZOL_GetArrayType(L, &m, false), r.shape);
    TObject *rk, *ck;
    int32_t nr, nc;
    uint8_t shape;
    ZOL_GetDoubleArrayIndex(L, &m, &rk, &nr, &ck, &nc, &shape, 2);  // the mode is not used
    EXPECT_EQ(shape, r.shape);
    EXPECT_EQ(Names(rk, nr), (std::vector<std::string>{"0", "1", "2"}));
    // Stops the test on a wrong count, because the loop below indexes intCols with positions up to
    // nc.
    ASSERT_EQ(nc, int32_t(r.intCols.size()));
    // Text column names carry ZOL_TSTRING here, a tag Names does not handle, so the tags are
    // compared directly.
    for (int32_t i = 0; i < nc; ++i) EXPECT_EQ(ck[i].tag, r.intCols[size_t(i)] ? ZOL_TINT : ZOL_TSTRING);
    ZOL_Free(rk);
    ZOL_Free(ck);
    ZOL_FreeObjectContent(L, &m);
  }
}

TEST_F(ArrayShape, RowKeyModes) {
  TObject t;
  // Keys are written in the order "b", 3, "a", -1, 5000000000. Integers come back first, sorted by
  // value, and strings follow in writing order, so "b" stays ahead of "a". Mode 0 lists both
  // kinds, 1 the integers, 2 the strings, and 3 nothing.
  Hash* h = ZOL_ForceTable(L, &t, 4);
  ZOL_SetInt(L, Row(h, "b"), 1);
  ZOL_SetInt(L, ZOL_HashSetInt(L, h, 3), 1);
  ZOL_SetInt(L, Row(h, "a"), 1);
  ZOL_SetInt(L, ZOL_HashSetInt(L, h, -1), 1);
  ZOL_SetInt(L, ZOL_HashSetInt64(L, h, 5000000000LL), 1);  // 64-bit keys sort by value among the others
  EXPECT_EQ(Index(&t, 0), (std::vector<std::string>{"-1", "3", "5000000000", "b", "a"}));
  EXPECT_EQ(Index(&t, 1), (std::vector<std::string>{"-1", "3", "5000000000"}));
  EXPECT_EQ(Index(&t, 2), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(Index(&t, 3).empty());
  ZOL_FreeObjectContent(L, &t);
}

TEST_F(ArrayShape, ColumnKeysAreTheUnionInVisitOrder) {
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 3);
  // Row 0 holds 2 and "y", row 1 holds "x", 1 and "y", and row "s" holds "z". Both the rows and
  // the cells are of mixed kinds, hence shape 9.
  Hash* r0 = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 0), 2);
  ZOL_SetInt(L, ZOL_HashSetInt(L, r0, 2), 1);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, r0, "y"), 1);
  Hash* r1 = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 1), 2);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, r1, "x"), 1);
  ZOL_SetInt(L, ZOL_HashSetInt(L, r1, 1), 1);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, r1, "y"), 1);
  Hash* r2 = ZOL_ForceTable(L, Row(h, "s"), 1);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, r2, "z"), 1);
  TObject *rk, *ck;
  int32_t nr, nc;
  uint8_t shape;
  ZOL_GetDoubleArrayIndex(L, &t, &rk, &nr, &ck, &nc, &shape, 0);
  EXPECT_EQ(shape, 9);
  EXPECT_EQ(Names(rk, nr), (std::vector<std::string>{"0", "1", "s"}));
  // Column strings come first, in the order they are first met, and "y" appears once although two
  // rows have it. The integers follow sorted, so 1 precedes 2 although 2 was met first. Row lists
  // use the opposite arrangement, integers before strings.
  EXPECT_EQ(Names(ck, nc), (std::vector<std::string>{"y", "x", "z", "1", "2"}));
  // Both lists must be released here, because the next call overwrites the same pointers.
  ZOL_Free(rk);
  ZOL_Free(ck);
  // A one-level table lists no columns; a value that is no table lists nothing.
  TObject one;
  ZOL_SetInt(L, ZOL_HashSetInt(L, ZOL_ForceTable(L, &one, 1), 4), 1);
  ZOL_GetDoubleArrayIndex(L, &one, &rk, &nr, &ck, &nc, &shape, 0);
  EXPECT_EQ(shape, 1);
  EXPECT_EQ(nr, 1);
  EXPECT_EQ(nc, 0);
  EXPECT_EQ(ck, nullptr);
  ZOL_Free(rk);
  TObject num;
  ZOL_SetInt(L, &num, 1);
  ZOL_GetDoubleArrayIndex(L, &num, &rk, &nr, &ck, &nc, &shape, 0);
  EXPECT_EQ(shape, 12);
  EXPECT_EQ(rk, nullptr);
  EXPECT_EQ(nr + nc, 0);
  ZOL_FreeObjectContent(L, &t);
  ZOL_FreeObjectContent(L, &one);
}

TEST_F(ArrayShape, ZeroBasedArrays) {
  struct Case {
    const char* name;
    void (*build)(ZOL_State* L, Hash* h);
    // Expected answers of ZOL_IsNNArray, ZOL_IsNSArray and ZOL_IsNTArray. An empty table satisfies
    // all three.
    bool numbers, strings, tagged;  // NN, NS, NT(tag 2)
  };
  const Case cases[] = {
      {"empty", [](ZOL_State*, Hash*) {}, true, true, true},
      {"numbers 0 and 1",
       [](ZOL_State* L, Hash* h) {
         // An integer and a real both count as numbers, so the two may be mixed.
         ZOL_SetInt(L, ZOL_HashSetInt(L, h, 0), 1);
         ZOL_SetReal(L, ZOL_HashSetInt(L, h, 1), 2.5);
       },
       true, false, false},
      {"only key 1", [](ZOL_State* L, Hash* h) { ZOL_SetInt(L, ZOL_HashSetInt(L, h, 1), 1); }, false, false, false},
      {"a string under 1",
       [](ZOL_State* L, Hash* h) {
         // The keys 0 and 1 are right, but the values are of two kinds, so neither the number nor
         // the string check accepts the table.
         ZOL_SetInt(L, ZOL_HashSetInt(L, h, 0), 1);
         ZOL_SetString(L, ZOL_HashSetInt(L, h, 1), "s");
       },
       false, false, false},
      {"strings",
       [](ZOL_State* L, Hash* h) {
         ZOL_SetString(L, ZOL_HashSetInt(L, h, 0), "a");
         ZOL_SetString(L, ZOL_HashSetInt(L, h, 1), "b");
       },
       false, true, true},
      {"a string key", [](ZOL_State* L, Hash* h) { ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "0"), 1); }, false, false,
       false},
      {"keys 0 and -1",
       [](ZOL_State* L, Hash* h) {
         // Two integer keys including 0 are not enough: they have to be 0 and 1, without a
         // negative key.
         ZOL_SetInt(L, ZOL_HashSetInt(L, h, 0), 1);
         ZOL_SetInt(L, ZOL_HashSetInt(L, h, -1), 1);
       },
       false, false, false},
  };
  for (const Case& c : cases) {
    TObject t;
    c.build(L, ZOL_ForceTable(L, &t, 2));
    EXPECT_EQ(ZOL_IsNNArray(&t), c.numbers) << c.name;
    EXPECT_EQ(ZOL_IsNSArray(&t), c.strings) << c.name;
    EXPECT_EQ(ZOL_IsNTArray(&t, ZOL_TSTRING), c.tagged) << c.name;
    // With both flags set the answer follows the number check, so the "strings" case expects false
    // here even though ZOL_IsNSArray accepts it.
    EXPECT_EQ(ZOL_IsNArray(&t, true, true, 0), c.numbers) << c.name;  // numbers win
    ZOL_FreeObjectContent(L, &t);
  }
  TObject n;
  ZOL_SetInt(L, &n, 1);
  EXPECT_FALSE(ZOL_IsNNArray(&n));
}

TEST_F(ArrayShape, InsertStringKeys) {
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 2);
  ZOL_SetInt(L, Row(h, "a"), 1);
  ZOL_SetInt(L, Row(h, "b"), 2);
  TObject c, b, a, missing;
  ZOL_SetString(L, &c, "c");
  ZOL_SetString(L, &b, "b");
  ZOL_SetStringIndex(L, &a, "a");
  ZOL_SetString(L, &missing, "zz");
  // The new key goes in front of "b", turning a, b into a, c, b, and the last argument gives the
  // new slot its type, here a table.
  TObject* slot = ZOL_InsertIndex(L, &t, &c, &b, ZOL_THASH);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->tag, ZOL_THASH);
  EXPECT_EQ(StringOrder(&t), (std::vector<std::string>{"a", "c", "b"}));
  // A string key that exists is refused with null and keeps its place, unlike an integer key,
  // which shifts the existing entries.
  EXPECT_EQ(ZOL_InsertIndex(L, &t, &a, nullptr, -1), nullptr);  // present
  EXPECT_EQ(StringOrder(&t), (std::vector<std::string>{"a", "c", "b"}));
  TObject d;
  ZOL_SetString(L, &d, "d");
  // This must run before "zz" is itself inserted on the next line, since it relies on that key
  // being absent.
  ASSERT_NE(ZOL_InsertIndex(L, &t, &d, &missing, -1), nullptr);  // an absent before-key: at the end
  ASSERT_NE(ZOL_InsertIndex(L, &t, &missing, &a, -1), nullptr);  // before the first key
  EXPECT_EQ(StringOrder(&t), (std::vector<std::string>{"zz", "a", "c", "b", "d"}));
  // Key "b" moved from position 1 to 3 during the insertions, and its value has to move with it.
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetSZString(L, h, "b")), 2);
  for (TObject* o : {&t, &c, &b, &a, &missing, &d}) ZOL_FreeObjectContent(L, o);
}

TEST_F(ArrayShape, InsertIntegerKeysShiftTheRun) {
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 4);
  // Keys 0, 1, 2 and 5 leave a gap at 3. Inserting at 1 moves the unbroken run 1, 2 up to 2, 3 and
  // stops at the gap, so 0 and 5 keep their values.
  for (int k : {0, 1, 2, 5}) ZOL_SetString(L, ZOL_HashSetInt(L, h, k), ("v" + std::to_string(k)).c_str());
  TObject one;
  ZOL_SetInt(L, &one, 1);
  TObject* slot = ZOL_InsertIndex(L, &t, &one, nullptr, -1);
  ASSERT_NE(slot, nullptr);
  // A type of -1 leaves the new slot nil.
  EXPECT_EQ(slot->tag, ZOL_TNIL);
  // The returned pointer is the live slot under key 1, so a caller can store the value through it.
  EXPECT_EQ(slot, ZOL_HashGetInt(h, 1));
  const struct {
    int key;
    const char* text;
  } want[] = {{0, "v0"}, {2, "v1"}, {3, "v2"}, {5, "v5"}};
  for (const auto& w : want) EXPECT_STREQ(ZOL_AsString(ZOL_HashGetInt(h, w.key)), w.text) << w.key;
  // The nil slot counts as an entry: four keys plus the inserted one make 5.
  EXPECT_EQ(ZOL_HashRawGetN(h), 5);
  // An absent key is added and typed; a real key counts by its integer value.
  TObject seven, realTwo, half, top;
  // Key 7 is free, so nothing shifts and the slot is simply added with the requested type.
  ZOL_SetInt(L, &seven, 7);
  slot = ZOL_InsertIndex(L, &t, &seven, nullptr, ZOL_TREAL);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->tag, ZOL_TREAL);
  // The real 5.0 acts as key 5, which is present, so "v5" moves to the free key 6. Key 7 stays
  // put.
  ZOL_SetReal(L, &realTwo, 5.0);
  ASSERT_NE(ZOL_InsertIndex(L, &t, &realTwo, nullptr, -1), nullptr);
  EXPECT_STREQ(ZOL_AsString(ZOL_HashGetInt(h, 6)), "v5");
  EXPECT_EQ(ZOL_HashGetInt(h, 7)->tag, ZOL_TREAL);  // the run ended at 6
  // Refusals leave the table as it was.
  ZOL_SetReal(L, &half, 0.5);  // present as key 0, but not integral
  // The largest 64-bit key is stored first, so that inserting at it would have to shift an entry
  // to a key that does not exist. The insertion is refused instead.
  ZOL_SetInt64(L, &top, INT64_MAX);
  ZOL_SetInt(L, ZOL_HashSetInt64(L, h, INT64_MAX), 9);
  // Taken after the INT64_MAX entry was written, so the count of 8 covers everything the refused
  // calls must leave alone.
  const int64_t before = ZOL_HashRawGetN(h);
  EXPECT_EQ(ZOL_InsertIndex(L, &t, &half, nullptr, -1), nullptr);
  EXPECT_EQ(ZOL_InsertIndex(L, &t, &top, nullptr, -1), nullptr);
  TObject bin;
  ZOL_SetBin(L, &bin, "x", 1);
  EXPECT_EQ(ZOL_InsertIndex(L, &t, &bin, nullptr, -1), nullptr);
  EXPECT_EQ(ZOL_InsertIndex(L, &one, &one, nullptr, -1), nullptr);  // not a table
  EXPECT_EQ(ZOL_HashRawGetN(h), before);
  // Had 0.5 been cut to 0, the run starting at 0 would have shifted and "v0" would no longer be
  // here.
  EXPECT_STREQ(ZOL_AsString(ZOL_HashGetInt(h, 0)), "v0");
  for (TObject* o : {&t, &one, &seven, &realTwo, &half, &top, &bin}) ZOL_FreeObjectContent(L, o);
}

TEST_F(ArrayShape, InsertFieldIntoEveryRow) {
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 3);
  for (const char* r : {"r1", "r2"}) {
    Hash* row = ZOL_ForceTable(L, Row(h, r), 2);
    ZOL_SetInt(L, ZOL_HashSetSZString(L, row, "a"), 1);
    ZOL_SetInt(L, ZOL_HashSetSZString(L, row, "b"), 2);
  }
  // An outer value that is no table sits among the rows, to show that the field insertion passes
  // over it and leaves its 3 unchanged.
  ZOL_SetInt(L, Row(h, "scalar"), 3);
  TObject key, before;
  ZOL_SetString(L, &key, "n");
  ZOL_SetString(L, &before, "b");
  // Inserts "n" ahead of "b" inside each row table, not in the outer table, and types each new
  // slot as an integer.
  ZOL_InsertField(L, &t, &key, &before, ZOL_TINT);
  for (const char* r : {"r1", "r2"}) {
    TObject* row = ZOL_HashGetSZString(L, h, r);
    EXPECT_EQ(StringOrder(row), (std::vector<std::string>{"a", "n", "b"})) << r;
    EXPECT_EQ(ZOL_HashGetSZString(L, row->value.h, "n")->tag, ZOL_TINT);
  }
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetSZString(L, h, "scalar")), 3);
  ZOL_InsertField(L, &key, &key, nullptr, -1);  // not a table: nothing happens
  for (TObject* o : {&t, &key, &before}) ZOL_FreeObjectContent(L, o);
}

}  // namespace
