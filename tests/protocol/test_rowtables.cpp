// Row tables of server lists: key order of the rows, the completeness count,
// copied and borrowed texts, and failed reads that leave nothing handed out;
// the state's memory counter returns to where it was.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/rowtables.h"
#include "runtime/base/alloc.h"
#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"

namespace {

// Brackets each test with two readings of L->memory, so a test must free each table it makes
// before it ends, or TearDown reports the difference.
class RowTables : public ::testing::Test {
 protected:
  void SetUp() override {
    L = ZOL_GetGlobalL();
    // Interned keys live as long as the state: intern them before measuring.
    TObject* t = FuncTypeObjCreate();
    // Together these calls use the key names the tests write, from id and name to group, body and
    // k. A test that writes a further key needs it added here, or its interned text would still be
    // counted after the table is freed.
    BasicsObjAdd(t, 0, 1, "", "", "", 0, 0);
    StocksObjAdd(t, 1, "", "", 0);
    FuncTypeObjAdd(t, 2, 0, 0, "");
    StockIDsObjSetGroup(t, "");
    FuncObjSetBody(t, "");
    TObject one;
    ZOL_SetInt(L, &one, 1);
    SetListTableData(L, t, 0, "k", &one, true);
    ZOL_FreeObj(L, t);
    // Read after the warm-up table is freed, so the baseline holds the interned keys but not the
    // rows.
    before_ = L->memory;
  }
  void TearDown() override { EXPECT_EQ(L->memory, before_) << "memory counter out of balance"; }

  // KeyNames of row index, in table order.
  std::vector<std::string> RowKeys(TObject* table, int index) {
    std::vector<std::string> keys;
    TObject* row = ZOL_HashGetItemInt(L, table, index);
    // A missing row, or an entry that is not a table, gives an empty list, so the caller's
    // comparison fails instead of the walk following a bad pointer.
    if (!row || row->tag != ZOL_THASH) return keys;
    for (Node* n = ZOL_HashGetFirstNode(row->value.h); n; n = ZOL_HashGetNextNode(row->value.h, n)) {
      // A key holds its text either directly or through a shared string entry. Any other key
      // becomes "?", so it shows up in the comparison instead of being skipped.
      TObject* k = ZOL_NodeGetKey(n);
      if (k->tag == ZOL_TSTRING)
        keys.push_back(k->value.s);
      else if (k->tag == ZOL_TSTRINGINDEX && k->value.ts)
        keys.push_back(k->value.ts->text);
      else
        keys.push_back("?");
    }
    return keys;
  }

  ZOL_State* L = nullptr;
  uint64_t before_ = 0;
};

using KeyNames = std::vector<std::string>;

TEST_F(RowTables, RowsKeepTheirKeyOrder) {
  TObject* b = BasicsObjCreate();
  ASSERT_EQ(b->tag, ZOL_THASH);
  BasicsObjAdd(b, 0, 7, "n", "c", "i", 3, 4);
  EXPECT_EQ(RowKeys(b, 0), (KeyNames{"id", "name", "comment", "info", "datatype", "basictype"}));
  TObject* s = StocksObjCreate();
  StocksObjAdd(s, 0, "SH600000", "bank", 1);
  EXPECT_EQ(RowKeys(s, 0), (KeyNames{"id", "name", "act"}));
  TObject* f = FuncTypeObjCreate();
  FuncTypeObjAdd(f, 0, 1, 2, "cap");
  EXPECT_EQ(RowKeys(f, 0), (KeyNames{"id", "type", "caption"}));
  TObject* r = ReportIDsObjCreate();
  ReportIDsObjAdd(r, 0, "r1", nullptr);  // a null text is stored as ""
  EXPECT_EQ(RowKeys(r, 0), (KeyNames{"id", "name"}));
  char *id = nullptr, *name = nullptr;
  // With false the texts are borrowed from r, so they are not freed here and must not be used once
  // r is freed.
  ASSERT_EQ(ReportIDsObjGet(r, 0, &id, &name, false), 1);
  EXPECT_STREQ(name, "");
  TObject* ids = StockIDsObjCreate();
  StockIDsObjAdd(ids, 0, "SZ000001");
  StockIDsObjSetGroup(ids, "grp");
  EXPECT_EQ(RowKeys(ids, 0), (KeyNames{"id"}));
  int minK = 0, maxK = 0;
  // The -1 counts integer keys whatever the type of their values, so row 0 counts and the answer
  // is 1.
  EXPECT_EQ(GetSizeOfIntTable(ids->value.h, &minK, &maxK, -1), 1);  // "group" is no integer key
  for (TObject* t : {b, s, f, r, ids}) ZOL_FreeObj(L, t);
  ReportIDsObjAdd(nullptr, 0, "x", "y");  // no table: nothing happens
}

TEST_F(RowTables, CountCases) {
  // A list is complete when its rows run from 0 without a gap, in whatever order they were added:
  // {2, 1, 0} passes, {0, 2} has a gap, {1, 2} starts late and {-1, 0} starts early. An empty list
  // is complete with count 0.
  struct Case {
    std::vector<int> rows;
    int count, complete;
  } cases[] = {{{0, 1, 2}, 3, 1}, {{0, 2}, 2, 0}, {{1, 2}, 2, 0}, {{}, 0, 1}, {{2, 1, 0}, 3, 1}, {{-1, 0}, 2, 0}};
  for (const auto& c : cases) {
    TObject* t = ReportIDsObjCreate();
    for (int i : c.rows) ReportIDsObjAdd(t, i, "a", "b");
    // No case expects -7, so a count left unwritten is noticed, even for the empty list.
    int count = -7;
    EXPECT_EQ(ReportIDsObjCount(t, &count), c.complete);
    EXPECT_EQ(count, c.count);
    // The same table goes through the other counters, which give the same answer although its rows
    // lack their columns: completeness depends on row numbers alone.
    EXPECT_EQ(StocksObjCount(t, &count), c.complete);
    EXPECT_EQ(FuncTypeObjCount(t, &count), c.complete);
    EXPECT_EQ(StockIDsObjCount(t, &count), c.complete);
    ZOL_FreeObj(L, t);
  }
  // Only entries that are tables count as rows.
  TObject* t = ReportIDsObjCreate();
  ReportIDsObjAdd(t, 0, "a", "b");
  // Key 1 now holds a plain integer. The row count stays 1, and the list is still complete because
  // row 0 stands alone.
  ZOL_SetInt(L, ZOL_HashSetItemInt(L, t, 1), 5);
  int count = 0, minK = 0, maxK = 0;
  EXPECT_EQ(ReportIDsObjCount(t, &count), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(GetSizeOfIntTable(t->value.h, &minK, &maxK, -1), 2);
  // A type filter narrows the key range as well as the count: only key 1 holds an integer, so the
  // minimum is 1, not 0.
  EXPECT_EQ(GetSizeOfIntTable(t->value.h, &minK, &maxK, ZOL_TINT), 1);
  EXPECT_EQ(minK, 1);
  EXPECT_EQ(GetSizeOfIntTable(t->value.h, &minK, &maxK, ZOL_TREAL), 0);
  // With no match the range stays inverted, so the bounds mean something only when the count is
  // above zero.
  EXPECT_EQ(minK, INT_MAX);
  EXPECT_EQ(maxK, INT_MIN);
  ZOL_FreeObj(L, t);
  TObject num;
  ZOL_SetInt(L, &num, 3);
  EXPECT_EQ(ReportIDsObjCount(&num, &count), 0);
}

TEST_F(RowTables, CopiedAndBorrowedTexts) {
  TObject* s = StocksObjCreate();
  StocksObjAdd(s, 0, "SH600000", "\xD6\xD0\xB9\xFA", 3);
  char *id = nullptr, *name = nullptr;
  int act = 0;
  ASSERT_EQ(StocksObjGet(s, 0, &id, &name, &act, true), 1);
  EXPECT_STREQ(id, "SH600000");
  EXPECT_STREQ(name, "\xD6\xD0\xB9\xFA");
  EXPECT_EQ(act, 3);
  TObject* cell = nullptr;
  // The cell points at the table's own entry, which gives the stored address that the copied and
  // borrowed texts are compared with.
  ASSERT_EQ(GetListTableData(L, s, 0, "id", &cell), 1);
  const char* stored = cell->value.s;  // the record is packed: read the field before comparing
  EXPECT_NE(id, stored);               // a copy
  // Texts fetched with true belong to the caller and are released one by one.
  ZOL_Free(id);
  ZOL_Free(name);
  ASSERT_EQ(StocksObjGet(s, 0, &id, &name, &act, false), 1);
  EXPECT_EQ(id, stored);  // borrowed from the table
  // An existing row without the key still succeeds and yields a nil cell, while a missing row
  // returns 0. Callers must therefore check the tag as well as the result.
  ASSERT_EQ(GetListTableData(L, s, 0, "absent", &cell), 1);
  EXPECT_EQ(cell->tag, ZOL_TNIL);
  EXPECT_EQ(GetListTableData(L, s, 5, "id", &cell), 0);
  ZOL_FreeObj(L, s);

  TObject* f = FuncTypeObjCreate();
  FuncTypeObjAdd(f, 0, 11, 22, "caption");
  int fid = 0, type = 0;
  char* cap = nullptr;
  ASSERT_EQ(FuncTypeObjGet(f, 0, &fid, &type, &cap, true), 1);
  EXPECT_EQ(fid, 11);
  EXPECT_EQ(type, 22);
  EXPECT_STREQ(cap, "caption");
  ZOL_Free(cap);
  ZOL_FreeObj(L, f);
}

TEST_F(RowTables, FailedGetsHandOutNothing) {
  TObject* s = StocksObjCreate();
  StocksObjAdd(s, 0, "id0", "name0", 1);
  // The id and name stay valid while act has the wrong type, so the read must fail as a whole.
  // Text copies made before the failure and not released would show in the memory counter.
  ZOL_SetString(L, ZOL_HashSetItemSZString(L, ZOL_HashGetItemInt(L, s, 0), "act"), "1");  // act as a string
  // A marker that is never dereferenced. Unlike null, it also reveals an output that was reset to
  // null on failure.
  char* untouched = reinterpret_cast<char*>(0x1);
  char *id = untouched, *name = untouched;
  int act = -5;
  EXPECT_EQ(StocksObjGet(s, 0, &id, &name, &act, true), 0);
  EXPECT_EQ(id, untouched);
  EXPECT_EQ(name, untouched);
  EXPECT_EQ(act, -5);
  EXPECT_EQ(StocksObjGet(s, 1, &id, &name, &act, true), 0);  // no such row
  TObject num;
  ZOL_SetInt(L, &num, 1);
  EXPECT_EQ(StockIDsObjGet(&num, 0, &id, true), 0);
  EXPECT_EQ(ReportIDsObjGet(s, 0, &id, &name, true), 1);  // the texts alone are fine
  ZOL_Free(id);
  ZOL_Free(name);
  ZOL_FreeObj(L, s);

  TObject* f = FuncTypeObjCreate();
  FuncTypeObjAdd(f, 0, 1, 2, "c");
  // A real is refused for an integer column even when its value is whole, as 2.0 is here.
  ZOL_SetReal(L, ZOL_HashSetItemSZString(L, ZOL_HashGetItemInt(L, f, 0), "type"), 2.0);
  int fid = 0, type = 0;
  char* cap = untouched;
  EXPECT_EQ(FuncTypeObjGet(f, 0, &fid, &type, &cap, true), 0);
  EXPECT_EQ(cap, untouched);
  ZOL_FreeObj(L, f);
}

TEST_F(RowTables, SettersAndGenericHelpers) {
  TObject* ids = StockIDsObjCreate();
  StockIDsObjSetGroup(ids, "g1");
  StockIDsObjSetGroup(ids, "g2");  // replaced
  EXPECT_STREQ(ZOL_HashGetItemSZString(L, ids, "group")->value.s, "g2");
  FuncObjSetBody(ids, "return 1;");
  EXPECT_STREQ(ZOL_HashGetItemSZString(L, ids, "body")->value.s, "return 1;");
  TObject num;
  ZOL_SetInt(L, &num, 9);
  // A value that is neither nil nor a table is left as it was, in contrast to the nil object
  // below, which becomes a table.
  FuncObjSetBody(&num, "x");
  EXPECT_EQ(num.tag, ZOL_TINT);
  const int32_t kept = num.value.i;
  EXPECT_EQ(kept, 9);

  TObject plain;  // nil: made a table by the setter
  TObject v;
  // The test keeps ownership of v: it serves both calls and is freed separately from the table at
  // the end.
  ZOL_SetString(L, &v, "cell");
  EXPECT_EQ(SetListTableData(L, &plain, 3, "k", &v, true), 1);
  EXPECT_EQ(SetListTableData(L, &plain, 3, "k", &v, true), 1);  // replaced, nothing leaks
  EXPECT_EQ(plain.tag, ZOL_THASH);
  TObject* got = nullptr;
  ASSERT_EQ(GetListHashData(L, plain.value.h, 3, "k", &got), 1);
  EXPECT_STREQ(got->value.s, "cell");
  // A missing table, key or value each gives 0 and stores nothing.
  EXPECT_EQ(SetListTableData(L, nullptr, 0, "k", &v, true), 0);
  EXPECT_EQ(SetListTableData(L, &plain, 0, nullptr, &v, true), 0);
  EXPECT_EQ(SetListTableData(L, &plain, 0, "k", nullptr, true), 0);
  EXPECT_EQ(SetListHashData(L, nullptr, 0, "k", &v, true), 0);
  EXPECT_EQ(GetListHashData(L, nullptr, 0, "k", &got), 0);
  // Both objects live on the stack, so only their contents are released, whereas ids is freed
  // whole.
  ZOL_FreeObjectContent(L, &v);
  ZOL_FreeObjectContent(L, &plain);
  ZOL_FreeObj(L, ids);
}

}  // namespace
