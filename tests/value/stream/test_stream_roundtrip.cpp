// What the writer writes, the reader reads: random tables of rows, written plain, as quick arrays
// and as packed tables, read back and written again to the same bytes. Row counts sit around the
// floor of the read budget, where rows of cells that take no bytes cost the most per byte.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/value/lobject.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"
#include "support/value_fixture.h"

namespace {

class RandomTableRoundTrip : public zoltest::StreamTest {};

// A column's cells: one kind for every row, or a mix (the quick form then types each cell).
enum Kind { kNil, kInt, kReal, kText, kInt64, kMixed };

void SetCell(ZOL_State* L, TObject* slot, Kind kind, std::mt19937& rng) {
  if (kind == kMixed) kind = static_cast<Kind>(rng() % 5);
  switch (kind) {
    case kInt:
      ZOL_SetInt(L, slot, static_cast<int32_t>(rng()));
      break;
    case kReal:
      ZOL_SetReal(L, slot, static_cast<double>(rng() % 100000) / 8);
      break;
    case kText:
      ZOL_SetString(L, slot, std::string(rng() % 6, static_cast<char>('a' + rng() % 26)).c_str());
      break;
    case kInt64:
      ZOL_SetInt64(L, slot, (static_cast<int64_t>(rng()) << 32) | rng());
      break;
    default:
      break;  // the slot stays nil
  }
}

TEST_F(RandomTableRoundTrip, RandomTablesOfRows) {
  std::mt19937 rng(20261214);
  // Rows: around the floor for cells that take no bytes, and small counts of every shape.
  const int32_t counts[] = {1, 2, 3, 1000, 20000, 65536};
  for (int round = 0; round < 24; ++round) {
    const int32_t rows = counts[rng() % 6];
    const int cols = static_cast<int>(rng() % 4);
    std::vector<Kind> kinds;
    for (int c = 0; c < cols; ++c) kinds.push_back(static_cast<Kind>(rng() % 6));
    const bool allNil = rng() % 3 == 0;  // every column of cells that take no bytes
    if (allNil)
      for (Kind& k : kinds) k = kNil;
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(rows) + " rows of " +
                 std::to_string(cols) + " columns");

    TObject t;
    Hash* h = ZOL_ForceTable(L, &t, rows);
    for (int32_t r = 0; r < rows; ++r) {
      TObject* slot = ZOL_HashSetInt(L, h, r);
      if (cols == 0) {
        SetCell(L, slot, allNil ? kNil : kMixed, rng);
        continue;
      }
      Hash* row = ZOL_ForceTable(L, slot, cols + 1);
      for (int c = 0; c < cols; ++c) SetCell(L, ZOL_HashSetSZString(L, row, std::string(1, 'a' + c).c_str()), kinds[c], rng);
    }
    for (int form = 0; form < 3; ++form) {  // plain, quick arrays, packed table
      if (form == 2 && cols == 0) continue;  // rows that are not tables have no packed form
      SCOPED_TRACE("form " + std::to_string(form));
      std::vector<unsigned char> once = Write(&t, form == 2, -1, form == 1);
      ASSERT_FALSE(once.empty());
      TObject back;
      ASSERT_EQ(1, Read(once, &back)) << once.size() << " bytes";
      ASSERT_EQ(ZOL_THASH, back.tag);
      EXPECT_EQ(rows, ZOL_HashRawGetN(back.value.h));
      EXPECT_EQ(once, Write(&back, form == 2, -1, form == 1));
      ZOL_FreeObjectContent(L, &back);
    }
    ZOL_FreeObjectContent(L, &t);
  }
}

}  // namespace
