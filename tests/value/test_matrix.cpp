// Matrices: creation with header keys, growth, shrink, addressing, locks,
// copies and release.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>
#include <string>

#include "runtime/base/alloc.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/ltable.h"
#include "runtime/value/matrix.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"
#include "support/value_fixture.h"

using zoltest::AttachHook;
using zoltest::HookLog;
using StateTest = zoltest::ValueTest;

namespace {

using zoltest::RawInt;
using zoltest::RawInt64;
using zoltest::RawReal;

}  // namespace

TEST_F(StateTest, HeaderKeysFromNumbersAndTexts) {
  TObject headers, m;
  Hash* h = ZOL_ForceTable(L, &headers, 4);
  // Header row and column keys hold ints: 1.9 is cut to 1, so this column is found under key 1,
  // not under its position 0.
  ZOL_SetReal(L, ZOL_HashSetInt(L, h, 0), 1.9);
  ZOL_SetInt(L, ZOL_HashSetInt(L, h, 1), 2);
  ZOL_SetString(L, ZOL_HashSetInt(L, h, 2), "close");
  ZOL_SetWString(L, ZOL_HashSetInt(L, h, 3), u"\x4E2D");
  // The column count comes before the row count: four columns, two rows.
  ASSERT_EQ(ZOL_CreateMatrix(L, &m, 4, 2, h), 1);
  TMatrix* mx = m.value.m;
  EXPECT_EQ(mx->rows, 2);
  EXPECT_EQ(mx->cols, 4);
  // capacity is in bytes and includes the header row: 3 rows x 4 columns x 18 bytes a cell = 216.
  EXPECT_EQ(mx->capacity, 3 * 4 * 18);
  EXPECT_EQ(mx->owner, L);
  // Header row: int 1, int 2, the text, the wide text in GBK.
  EXPECT_EQ(mx->cells[0].tag, ZOL_TINT);
  // EXPECT_EQ binds its arguments by reference. A cell takes 18 bytes, so its fields can lie
  // unaligned; the unary + passes a copy of the value.
  EXPECT_EQ(+mx->cells[0].value.i, 1);
  EXPECT_EQ(+mx->cells[1].value.i, 2);
  EXPECT_STREQ(mx->cells[2].value.s, "close");
  // For a string aux holds the length with the terminator: 5 + 1.
  EXPECT_EQ(+mx->cells[2].aux, 6);
  EXPECT_STREQ(mx->cells[3].value.s, "\xD6\xD0");
  // Every data cell starts as an owned nil.
  for (int i = 4; i < 12; ++i) {
    EXPECT_EQ(mx->cells[i].tag, ZOL_TNIL);
    EXPECT_EQ(mx->cells[i].own, ZOL_OWN_OWNED);
  }
  TObject col;
  ZOL_SetString(L, &col, "close");
  TObject row = RawInt(1);
  TObject* cell = ZOL_Matrix_Set(L, &m, &row, &col);
  ASSERT_NE(cell, nullptr);
  // Data row r starts one row late because of the headers: (1 + 1) x 4 + 2 = cell 10.
  EXPECT_EQ(cell, &mx->cells[2 * 4 + 2]);
  ZOL_SetReal(L, cell, 10.5);
  EXPECT_EQ(ZOL_Matrix_Get(L, &m, &row, &col), cell);
  TObject one = RawInt(1), two = RawReal(2.7);
  // Column key 2 by a real truncated in the column table's own rules.
  EXPECT_EQ(ZOL_Matrix_Get(L, &m, &one, &two), &mx->cells[2 * 4 + 1]);
  int32_t cols = 0;
  TObject* cells = nullptr;
  EXPECT_EQ(ZOL_Matrix_GetSize(L, &m, &cols, &cells), 2u);
  EXPECT_EQ(cols, 4);
  EXPECT_EQ(cells, mx->cells);
  // ZOL_Matrix_Get2 goes by positions and ignores the header keys. Row 2 and column 4 are each one
  // past the end and give nullptr.
  EXPECT_EQ(ZOL_Matrix_Get2(L, &m, 1, 2), cell);
  EXPECT_EQ(ZOL_Matrix_Get2(L, &m, 2, 0), nullptr);
  EXPECT_EQ(ZOL_Matrix_Get2(L, &m, 0, 4), nullptr);
  EXPECT_EQ(ZOL_Matrix_Get2(L, &headers, 0, 0), nullptr);
  // For a value that is no matrix the size is all bits set, which cannot be mistaken for an empty
  // matrix with 0 rows.
  EXPECT_EQ(ZOL_Matrix_GetSize(L, &headers, nullptr, nullptr), 0xFFFFFFFFu);
  ZOL_FreeObjectContent(L, &col);
  ZOL_FreeObjectContent(L, &m);
  ZOL_FreeObjectContent(L, &headers);
}

TEST_F(StateTest, CreateFailsAndLeavesNil) {
  struct Case {
    const char* name;
    std::function<void(Hash*)> fill;
    int cols;
  };
  const Case cases[] = {
      {"repeated text",
       [&](Hash* h) {
         ZOL_SetString(L, ZOL_HashSetInt(L, h, 0), "a");
         ZOL_SetString(L, ZOL_HashSetInt(L, h, 1), "b");
         ZOL_SetString(L, ZOL_HashSetInt(L, h, 2), "a");
       },
       3},
      {"repeated number",
       [&](Hash* h) {
         ZOL_SetInt(L, ZOL_HashSetInt(L, h, 0), 4);
         // 4.2 is cut to 4 and so repeats the key before it, although the two numbers differ.
         ZOL_SetReal(L, ZOL_HashSetInt(L, h, 1), 4.2);
       },
       2},
      {"missing header", [&](Hash* h) { ZOL_SetInt(L, ZOL_HashSetInt(L, h, 0), 0); }, 2},
      {"interned header", [&](Hash* h) { ZOL_SetStringIndex(L, ZOL_HashSetInt(L, h, 0), "x"); }, 1},
      {"table header", [&](Hash* h) { ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 0), 4); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The string table's own charge is left out, because interning "x" may change it without that
    // being a leak.
    const uint64_t base = L->memory - zoltest::StringTableCharge(L);
    TObject headers, m;
    // The target holds a string beforehand: a failure over the headers still has to release it and
    // leave nil.
    ZOL_SetString(L, &m, "previous");
    c.fill(ZOL_ForceTable(L, &headers, 4));
    EXPECT_EQ(ZOL_CreateMatrix(L, &m, c.cols, 1, headers.value.h), 0);
    EXPECT_EQ(m.tag, ZOL_TNIL);
    ZOL_FreeObjectContent(L, &headers);
    EXPECT_EQ(L->memory - zoltest::StringTableCharge(L), base);
  }
  TObject m;
  EXPECT_EQ(ZOL_CreateMatrix(L, &m, 0, 1, nullptr), 0);
  EXPECT_EQ(ZOL_CreateMatrix(L, &m, 1, -1, nullptr), 0);
  // (rows + 1) x cols x 18 + 1 must stay below 0x7FFFFFFC.
  EXPECT_EQ(ZOL_CreateMatrix(L, &m, 0x7FFFFFFC / 18 + 1, 0, nullptr), 0);
  // With the header row the count becomes 2^31, one more than a 32-bit int can hold, so the sum
  // has to be made in a wider type before the limit is checked.
  EXPECT_EQ(ZOL_CreateMatrix(L, &m, 1, 0x7FFFFFFF, nullptr), 0);
  EXPECT_EQ(m.tag, ZOL_TNIL);
}

TEST_F(StateTest, SetGrowsAndGetNeverDoes) {
  TObject m;
  ASSERT_EQ(ZOL_CreateMatrix(L, &m, 2, 0, nullptr), 1);
  TMatrix* mx = m.value.m;
  TObject r0 = RawInt(0), c1 = RawInt(1);
  // A missing cell is reported by the address of the shared nil object, not by nullptr, so callers
  // can read the result without a check but must not write to it.
  EXPECT_EQ(ZOL_Matrix_Get(L, &m, &r0, &c1), get_zolO_nilobj());
  ASSERT_NE(ZOL_Matrix_Set(L, &m, &r0, &c1), nullptr);
  EXPECT_EQ(mx->rows, 1);
  ZOL_SetString(L, ZOL_Matrix_Set(L, &m, &r0, &c1), "first");
  ASSERT_EQ(ZOL_Matrix_Resize(L, &m, 2), 1);
  TObject r5 = RawReal(5.9);
  TObject* cell = ZOL_Matrix_Set(L, &m, &r5, &c1);
  ASSERT_NE(cell, nullptr);
  // 5.9 names row 5, so the matrix grows from 2 rows to 6 and the capacity to 7 x 2 x 18 = 252
  // bytes. The record mx stays in place, but cell pointers taken before a growth may be stale.
  EXPECT_EQ(mx->rows, 6);
  EXPECT_EQ(mx->capacity, 7 * 2 * 18);
  for (int r = 2; r < 6; ++r) EXPECT_EQ(ZOL_Matrix_Get2(L, &m, r, 0)->tag, ZOL_TNIL);
  EXPECT_STREQ(ZOL_Matrix_Get2(L, &m, 0, 1)->value.s, "first");
  // A row past the end grows even when the column is unknown.
  TObject r7 = RawInt64(7), unknown = RawInt(9);
  EXPECT_EQ(ZOL_Matrix_Set(L, &m, &r7, &unknown), nullptr);
  EXPECT_EQ(mx->rows, 8);
  TObject neg = RawInt(-1);
  EXPECT_EQ(ZOL_Matrix_Set(L, &m, &neg, &c1), nullptr);
  EXPECT_EQ(ZOL_Matrix_Get(L, &m, &neg, &c1), get_zolO_nilobj());
  EXPECT_EQ(ZOL_Matrix_Get(L, &m, &r0, &unknown), get_zolO_nilobj());
  TObject r100 = RawInt(100);
  EXPECT_EQ(ZOL_Matrix_Get(L, &m, &r100, &c1), get_zolO_nilobj());
  // Reading row 100 did not grow the matrix; the 8 rows come from the write to row 7.
  EXPECT_EQ(mx->rows, 8);
  ZOL_FreeObjectContent(L, &m);
}

// Row keys that are not numbers name no row: a pointer's bits must never
// be taken for a row number.
TEST_F(StateTest, NonNumericRowKeysAreRefused) {
  TObject m;
  ASSERT_EQ(ZOL_CreateMatrix(L, &m, 1, 1, nullptr), 1);
  TObject c0 = RawInt(0);
  // The low 32 bits of 1 << 40 are 0, so a plain cut to 32 bits would hit row 0, which exists. NaN
  // and 1e12 have no int32 value, and converting them unchecked is undefined.
  TObject s, t, bigInt64 = RawInt64(1LL << 40), nan = RawReal(NAN), huge = RawReal(1e12);
  ZOL_SetString(L, &s, "0");
  ZOL_ForceTable(L, &t, 4);
  for (TObject* key : {&s, &t, &bigInt64, &nan, &huge}) {
    SCOPED_TRACE(int(key->tag));
    EXPECT_EQ(ZOL_Matrix_Set(L, &m, key, &c0), nullptr);
    EXPECT_EQ(ZOL_Matrix_Get(L, &m, key, &c0), get_zolO_nilobj());
    EXPECT_EQ(m.value.m->rows, 1);
  }
  // A reference to one cell of a fixed array names the row in the cell.
  uint64_t sizes[] = {2};
  TObject fa;
  TFixedMatrix* fm = ZOL_CreateFixedMatrixObj(L, &fa, 1, sizes, ZOL_FM_DOUBLE);
  // The referenced cell holds 0.0, so the lookup below has to follow the reference and end at row
  // 0.
  static_cast<double*>(ZOL_FMGetBuffer(fm))[1] = 0.0;
  TObject ref;
  ASSERT_EQ(ZOL_FMSetRef(&ref, fm, 1, 8), 1);
  EXPECT_EQ(ZOL_Matrix_Get(L, &m, &ref, &c0), ZOL_Matrix_Get2(L, &m, 0, 0));
  ZOL_FreeObjectContent(L, &fa);
  ZOL_FreeObjectContent(L, &t);
  ZOL_FreeObjectContent(L, &s);
  ZOL_FreeObjectContent(L, &m);
}

TEST_F(StateTest, LockedMatrixDoesNotGrow) {
  TObject m;
  ASSERT_EQ(ZOL_CreateMatrix(L, &m, 1, 2, nullptr), 1);
  TMatrix* mx = m.value.m;
  EXPECT_EQ(ZOL_MatrixLock(mx), 1u);
  TObject r1 = RawInt(1), r2 = RawInt(2), c0 = RawInt(0);
  // The lock forbids growth, not writing: row 1 already exists and can still be set.
  EXPECT_EQ(ZOL_Matrix_Set(L, &m, &r1, &c0), ZOL_Matrix_Get2(L, &m, 1, 0));
  testing::internal::CaptureStderr();
  // Without a hook the error is printed and thrown as an int. With one attached, below, it goes to
  // the hook and the call returns nullptr; either way the row count stays at 2.
  EXPECT_THROW(ZOL_Matrix_Set(L, &m, &r2, &c0), int);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: matrix locked\n");
  HookLog log;
  AttachHook(L, &log);
  EXPECT_EQ(ZOL_Matrix_Set(L, &m, &r2, &c0), nullptr);
  EXPECT_EQ(log.errors, std::vector<std::string>{"matrix locked"});
  EXPECT_EQ(mx->rows, 2);
  EXPECT_EQ(ZOL_MatrixUnLock(mx), 0u);
  EXPECT_EQ(ZOL_MatrixLocked(mx), 0u);
  EXPECT_NE(ZOL_Matrix_Set(L, &m, &r2, &c0), nullptr);
  ZOL_FreeObjectContent(L, &m);
}

TEST_F(StateTest, ResizeShrinksAndReleasesCells) {
  TObject m;
  ASSERT_EQ(ZOL_CreateMatrix(L, &m, 2, 3, nullptr), 1);
  TMatrix* mx = m.value.m;
  const uint64_t withEmptyCells = L->memory;
  // Each text must be copied by ZOL_SetString, since the temporary string is gone at the end of
  // the statement. A copy is charged 2 bytes, one digit and the terminator.
  for (int r = 0; r < 3; ++r) ZOL_SetString(L, ZOL_Matrix_Get2(L, &m, r, 1), std::to_string(r).c_str());
  TObject* before = mx->cells;
  EXPECT_EQ(ZOL_Matrix_Resize(L, &m, 3), 1);
  // Asking for the current row count must not move the cells.
  EXPECT_EQ(mx->cells, before);
  EXPECT_EQ(ZOL_Matrix_Resize(L, &m, -1), 0);
  ASSERT_EQ(ZOL_Matrix_Resize(L, &m, 1), 1);
  EXPECT_EQ(mx->rows, 1);
  EXPECT_EQ(mx->capacity, 2 * 2 * 18);
  EXPECT_STREQ(ZOL_Matrix_Get2(L, &m, 0, 1)->value.s, "0");
  // Two rows of 36 bytes and two strings of 2 bytes are gone.
  EXPECT_EQ(L->memory, withEmptyCells - 2 * 36 + 2);
  ASSERT_EQ(ZOL_Matrix_Resize(L, &m, 0), 1);
  EXPECT_EQ(ZOL_Matrix_Get2(L, &m, 0, 0), nullptr);
  // The last data row and its string are gone too: 3 rows x 2 columns x 18 bytes below the
  // starting charge. The header row stays, so the matrix can grow again.
  EXPECT_EQ(L->memory, withEmptyCells - 3 * 36);
  // Growth past the size limit fails and keeps the matrix.
  EXPECT_EQ(ZOL_Matrix_Resize(L, &m, 0x7FFFFFFF), 0);
  EXPECT_EQ(mx->rows, 0);
  ZOL_FreeObjectContent(L, &m);
}

TEST_F(StateTest, ClearKeepsTheRecordAndFreeHonoursHolders) {
  TObject m;
  ASSERT_EQ(ZOL_CreateMatrix(L, &m, 2, 2, nullptr), 1);
  TMatrix* mx = m.value.m;
  ZOL_SetString(L, ZOL_Matrix_Get2(L, &m, 1, 1), "x");
  EXPECT_EQ(ZOL_MatrixAddRef(mx), 1u);
  EXPECT_EQ(ZOL_MatrixRefs(mx), 1u);
  // refs counts holders beyond the first, so this call takes it from 1 to 0 and leaves the cells
  // alone. One more release would free the matrix.
  ZOL_FreeMatrix(L, mx);  // one holder goes
  EXPECT_EQ(ZOL_MatrixRefs(mx), 0u);
  EXPECT_EQ(mx->rows, 2);
  // Clearing drops the cells and the column table but not the record, which m still points to and
  // releases below.
  ZOL_ClearMatrix(L, mx);
  EXPECT_EQ(mx->rows, 0);
  EXPECT_EQ(mx->cols, 0);
  EXPECT_EQ(mx->cells, nullptr);
  EXPECT_EQ(mx->columns, nullptr);
  EXPECT_EQ(mx->owner, L);
  ZOL_FreeObjectContent(L, &m);
  ZOL_FreeMatrix(L, nullptr);
}

TEST_F(StateTest, MatrixCopiesAcrossStates) {
  ZOL_State other;
  Init(&other);
  TObject headers, m, copy, structure;
  Hash* h = ZOL_ForceTable(L, &headers, 4);
  ZOL_SetString(L, ZOL_HashSetInt(L, h, 0), "open");
  ZOL_SetString(L, ZOL_HashSetInt(L, h, 1), "close");
  ASSERT_EQ(ZOL_CreateMatrix(L, &m, 2, 2, h), 1);
  ZOL_SetReal(L, ZOL_Matrix_Get2(L, &m, 1, 1), 3.25);
  ZOL_SetString(L, ZOL_Matrix_Get2(L, &m, 0, 0), "text");
  ZOL_DupObjectEx(&other, L, &copy, &m, true);
  ASSERT_EQ(copy.tag, ZOL_TMATRIX);
  TMatrix* c = copy.value.m;
  EXPECT_EQ(c->owner, &other);
  // The column table must move to the new state as well, or releasing the copy would uncharge the
  // wrong one.
  EXPECT_EQ(c->columns->owner, &other);
  TObject row = RawInt(1), col;
  ZOL_SetString(&other, &col, "close");
  EXPECT_EQ(+ZOL_Matrix_Get(&other, &copy, &row, &col)->value.d, 3.25);
  EXPECT_STREQ(ZOL_Matrix_Get2(&other, &copy, 0, 0)->value.s, "text");
  // The texts are equal but the pointers must differ: a shared string would be freed by both
  // states.
  EXPECT_NE(+ZOL_Matrix_Get2(&other, &copy, 0, 0)->value.s, +ZOL_Matrix_Get2(L, &m, 0, 0)->value.s);
  // The structure alone: headers and column table, empty rows.
  ASSERT_EQ(DupMatrixStruct(L, &structure, &m), 1);
  EXPECT_EQ(structure.value.m->rows, 2);
  EXPECT_STREQ(structure.value.m->cells[1].value.s, "close");
  // col belongs to the other state, yet it finds the column here, because text keys are compared
  // by content.
  EXPECT_EQ(ZOL_Matrix_Get(L, &structure, &row, &col), ZOL_Matrix_Get2(L, &structure, 1, 1));
  EXPECT_EQ(ZOL_Matrix_Get2(L, &structure, 1, 1)->tag, ZOL_TNIL);
  ZOL_FreeObjectContent(&other, &col);
  ZOL_FreeObjectContent(&other, &copy);
  ZOL_FreeObjectContent(L, &structure);
  ZOL_FreeObjectContent(L, &m);
  ZOL_FreeObjectContent(L, &headers);
  Finish(&other);
}

// The header table may be the very value the matrix is built into.
TEST_F(StateTest, HeadersHeldByTheTargetValue) {
  TObject v;
  Hash* h = ZOL_ForceTable(L, &v, 4);
  ZOL_SetString(L, ZOL_HashSetInt(L, h, 0), "a");
  ZOL_SetString(L, ZOL_HashSetInt(L, h, 1), "b");
  // h is the content of v, so the headers have to be read before the old value is released.
  // Releasing first would leave the call reading a freed table.
  ASSERT_EQ(ZOL_CreateMatrix(L, &v, 2, 1, h), 1);
  ASSERT_EQ(v.tag, ZOL_TMATRIX);
  EXPECT_STREQ(v.value.m->cells[1].value.s, "b");
  ZOL_FreeObjectContent(L, &v);
  // The same on failure: a repeated key.
  h = ZOL_ForceTable(L, &v, 4);
  ZOL_SetString(L, ZOL_HashSetInt(L, h, 0), "a");
  ZOL_SetString(L, ZOL_HashSetInt(L, h, 1), "a");
  EXPECT_EQ(ZOL_CreateMatrix(L, &v, 2, 1, h), 0);
  // The header table went with the old value, so v is nil and nothing is left to release.
  EXPECT_EQ(v.tag, ZOL_TNIL);
}

TEST_F(StateTest, StructureCopyIntoItsOwnSource) {
  TObject headers, m;
  Hash* h = ZOL_ForceTable(L, &headers, 4);
  ZOL_SetString(L, ZOL_HashSetInt(L, h, 0), "k");
  ASSERT_EQ(ZOL_CreateMatrix(L, &m, 1, 3, h), 1);
  ZOL_SetInt(L, ZOL_Matrix_Get2(L, &m, 2, 0), 5);
  // Source and target are the same value: the new matrix must be complete before the old one is
  // released. The 5 in row 2 is gone afterwards, while the header and the 3 rows remain.
  ASSERT_EQ(DupMatrixStruct(L, &m, &m), 1);
  EXPECT_EQ(m.value.m->rows, 3);
  EXPECT_STREQ(m.value.m->cells[0].value.s, "k");
  EXPECT_EQ(ZOL_Matrix_Get2(L, &m, 2, 0)->tag, ZOL_TNIL);
  TObject notMatrix;
  EXPECT_EQ(DupMatrixStruct(L, &m, &notMatrix), 0);
  ZOL_FreeObjectContent(L, &m);
  ZOL_FreeObjectContent(L, &headers);
}

// Random writes, growth and shrinking against a plain model of the cells.
TEST_F(StateTest, RandomOperationsMatchAModel) {
  // The fixed seed repeats the same sequence in every run, so a failing step can be reproduced.
  std::mt19937 rng(1214);
  const int cols = 3;
  TObject m;
  ASSERT_EQ(ZOL_CreateMatrix(L, &m, cols, 2, nullptr), 1);
  // An empty string in the model stands for nil. That is unambiguous because each text written
  // below begins with "v".
  std::vector<std::vector<std::string>> model(2, std::vector<std::string>(cols));
  for (int step = 0; step < 3000; ++step) {
    int op = static_cast<int>(rng() % 10);
    if (op < 7) {
      // c runs from 0 to 3, and 3 is one past the last column, so some writes name an unknown
      // column.
      int r = static_cast<int>(rng() % 40), c = static_cast<int>(rng() % (cols + 1));
      TObject row = RawInt(r), col = RawInt(c);
      TObject* cell = ZOL_Matrix_Set(L, &m, &row, &col);
      // The model grows before the column is looked at, because ZOL_Matrix_Set adds the missing
      // rows even when it then returns nullptr.
      if (r >= static_cast<int>(model.size())) model.resize(static_cast<size_t>(r) + 1, std::vector<std::string>(cols));
      if (c == cols) {
        EXPECT_EQ(cell, nullptr);
        continue;
      }
      ASSERT_NE(cell, nullptr);
      std::string text = "v" + std::to_string(step);
      ZOL_SetString(L, cell, text.c_str());
      model[static_cast<size_t>(r)][static_cast<size_t>(c)] = text;
    } else if (op < 9) {
      // Sizes go up to 29 and written rows up to 39, so a resize both shrinks and grows. Rows that
      // were cut off must come back as nil.
      int n = static_cast<int>(rng() % 30);
      ASSERT_EQ(ZOL_Matrix_Resize(L, &m, n), 1);
      model.resize(static_cast<size_t>(n), std::vector<std::string>(cols));
    } else {
      TObject copy;
      ZOL_DupObject(L, &copy, &m, true);
      ASSERT_EQ(copy.value.m->rows, static_cast<int32_t>(model.size()));
      // Releasing the copy must leave the original untouched; cells shared by mistake would show
      // up in the final comparison.
      ZOL_FreeObjectContent(L, &copy);
    }
    ASSERT_EQ(m.value.m->rows, static_cast<int32_t>(model.size()));
  }
  for (size_t r = 0; r < model.size(); ++r)
    for (int c = 0; c < cols; ++c) {
      // Without a header table the column keys are the positions, 0 to 2.
      TObject row = RawInt(static_cast<int32_t>(r)), col = RawInt(c);
      TObject* cell = ZOL_Matrix_Get(L, &m, &row, &col);
      if (model[r][static_cast<size_t>(c)].empty()) {
        EXPECT_EQ(cell->tag, ZOL_TNIL);
      }
      else
        EXPECT_STREQ(ZOL_AsString(cell), model[r][static_cast<size_t>(c)].c_str());
    }
  ZOL_FreeObjectContent(L, &m);
}

// The cells block is sized in 64 bits: (rows + 1) x cols x 18 for these two
// 31-bit counts wraps to about 2 GiB, which must not pass for the real size.
TEST_F(StateTest, CreateRefusesSizesWhoseProductWraps) {
  // 1908884657 x 2147472057 x 18 = 4 x 2^64 + 2145323618 (checked in Python).
  TObject m;
  ZOL_SetInt(L, &m, 5);
  EXPECT_EQ(ZOL_CreateMatrix(L, &m, 2147472057, 1908884656, nullptr), 0);
  // A refused size leaves the target as it was, here the int 5, unlike a bad header, which leaves
  // nil.
  EXPECT_EQ(m.tag, ZOL_TINT);
  EXPECT_EQ(+m.value.i, 5);
  // This product, 2^31 x (2^31 - 1) x 18, is about 4.5 times 2^64 and so wraps as well.
  EXPECT_EQ(ZOL_CreateMatrix(L, &m, INT32_MAX, INT32_MAX, nullptr), 0);
  // A matrix that fits still grows, and growth past the limit is refused.
  ASSERT_EQ(ZOL_CreateMatrix(L, &m, 1000, 0, nullptr), 1);
  // 2^31 x 1000 x 18 fits in 64 bits but is far over the limit, so here the comparison itself has
  // to refuse it.
  EXPECT_EQ(ZOL_Matrix_Resize(L, &m, INT32_MAX), 0);
  EXPECT_EQ(m.value.m->rows, 0);
  ZOL_FreeObjectContent(L, &m);
}

// A cleared matrix has no cells; its copy is an empty matrix, not a failure.
TEST_F(StateTest, CopyOfAClearedMatrix) {
  HookLog log;
  // With the hook attached an error during the copy would be recorded instead of thrown, so the
  // empty list shows that none was raised.
  AttachHook(L, &log);
  TObject m, copy;
  ASSERT_EQ(ZOL_CreateMatrix(L, &m, 2, 3, nullptr), 1);
  ZOL_ClearMatrix(L, m.value.m);
  ZOL_DupObject(L, &copy, &m, true);
  EXPECT_TRUE(log.errors.empty());
  ASSERT_EQ(copy.tag, ZOL_TMATRIX);
  // The copy needs a record of its own; with a shared one the two releases below would hit the
  // same matrix.
  ASSERT_NE(+copy.value.m, +m.value.m);
  EXPECT_EQ(copy.value.m->rows, 0);
  EXPECT_EQ(copy.value.m->cols, 0);
  EXPECT_EQ(copy.value.m->owner, L);
  TObject key = RawInt(0);
  // There is no column table to search, and the lookup must still give the shared nil.
  EXPECT_EQ(ZOL_Matrix_Get(L, &copy, &key, &key), get_zolO_nilobj());
  ZOL_FreeObjectContent(L, &copy);
  ZOL_FreeObjectContent(L, &m);
}

// A record set up in place is charged like a new one, so that its release
// (which uncharges the record) balances.
TEST_F(StateTest, InitMatrixChargesTheRecord) {
  uint64_t before = L->memory;
  // ZOL_Malloc is given no state and charges nothing, so the sizeof(TMatrix) seen below comes from
  // ZOL_InitMatrix alone.
  TMatrix* m = static_cast<TMatrix*>(ZOL_Malloc(sizeof(TMatrix)));
  ZOL_InitMatrix(L, m);
  EXPECT_EQ(m->owner, L);
  EXPECT_EQ(m->rows, 0);
  EXPECT_EQ(m->cells, nullptr);
  EXPECT_EQ(L->memory, before + sizeof(TMatrix));
  // refs is 0 after the set-up, so this one call frees the record and takes its charge back.
  ZOL_FreeMatrix(L, m);
  EXPECT_EQ(L->memory, before);
}
