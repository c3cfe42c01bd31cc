// The cell grid and ZOL tables: grid to table with the header, index and
// single-column flags, the cell values and error codes, and values to cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "runtime/docs/excel_impexp.h"
#include "runtime/docs/sheet_grid.h"
#include "runtime/docs/xlsx_package.h"
#include "runtime/docs/xlsx_read.h"
#include "runtime/docs/xlsx_write.h"
#include "runtime/value/lobject.h"
#include "runtime/base/alloc.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/text/rounding.h"
#include "runtime/value/zoltext.h"
#include "support/file_bytes.h"
#include "support/tempdir.h"
#include "support/test_data.h"
#include "support/value_fixture.h"

namespace {

using namespace zol::docs;

// Cells as tokens: "" empty, "n:1.5", "b:1", "s:text", "e:#N/A", "d:45000.75".
SheetGrid Grid(const std::vector<std::vector<std::string>>& rows) {
  SheetGrid g;
  g.rows = rows.size();
  g.cols = rows.empty() ? 0 : rows[0].size();
  g.cells.assign(g.rows * g.cols, cellItem{});
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& t = rows[r][c];
      if (t.empty()) continue;
      std::string v = t.substr(2);
      cellItem& cell = g.at(r, c);
      switch (t[0]) {
        case 'n':
          cell = cellItem{std::stod(v), 0, kCellNumber};
          break;
        case 'b':
          cell = cellItem{std::stod(v), 0, kCellBool};
          break;
        case 'd':
          cell = cellItem{std::stod(v), 0, kCellDate};
          break;
        case 'e':
          cell = cellItem{0.0, g.addText(v), kCellError};
          break;
        default:
          cell = cellItem{0.0, g.addText(v), kCellInlineString};
      }
    }
  return g;
}

class SheetTable : public zoltest::ValueTest {
 protected:
  std::string Text(TObject* v) {
    char* s = ZOL_ObjToStr(L, v, false);
    std::string out;
    for (const char* p = s; p && *p; ++p)
      if (*p != '\n' && *p != '\r') out += *p;
    ZOL_Free(s);
    return out;
  }
  std::string Convert(const SheetGrid& g, bool header, bool index, bool single) {
    TObject t;
    Data2VqTable(L, &t, g, header, index, single);
    std::string s = Text(&t);
    ZOL_FreeObjectContent(L, &t);
    return s;
  }
};

TEST_F(SheetTable, GridToTableFollowsTheFlags) {
  struct Row {
    const char* name;
    std::vector<std::vector<std::string>> grid;
    bool header, index, single;
    const char* want;
  };
  const Row rows[] = {
      {"header and index",
       {{"s:INDEX", "s:a", "s:b"}, {"n:20240102", "n:1", "n:2"}},
       true,
       true,
       false,
       "(20240102:(\"a\":1.0,\"b\":2.0))"},
      {"empty row dropped, keys close up", {{"n:1"}, {""}, {"n:3"}}, false, false, false, "((1.0),(3.0))"},
      {"empty row kept under the empty key with an index",
       {{"n:1", "n:2"}, {"", ""}},
       false,
       true,
       false,
       "(1:(2.0),\"\":(NIL))"},
      {"same index key: one row table, later values win",
       {{"s:k", "n:1", "n:2"}, {"s:k", "n:9", ""}},
       false,
       true,
       false,
       "(\"k\":(9.0,NIL))"},
      {"index reals truncate toward zero",
       {{"n:2.9", "s:x"}, {"n:-2.9", "s:y"}},
       false,
       true,
       false,
       "(2:(\"x\"),-2:(\"y\"))"},
      {"twelve-digit codes keep their own keys",
       {{"n:202401020930", "n:1"}, {"n:202401020931", "n:2"}},
       false,
       true,
       false,
       "(202401020930L:(1.0),202401020931L:(2.0))"},
      {"keys beyond 64 bits saturate",
       {{"n:1e30", "n:1"}, {"n:-1e30", "n:2"}},
       false,
       true,
       false,
       "(-9223372036854775808L:(2.0),9223372036854775807L:(1.0))"},
      {"single column with a header",
       {{"s:x", "s:other"}, {"n:1", "s:q"}, {"n:2", ""}, {"n:3", "n:7"}},
       true,
       true,
       true,
       "(1.0,2.0,3.0)"},
      {"single column without a header keeps empty cells", {{"n:1"}, {""}}, false, false, true, "(1.0,NIL)"},
      {"header keys: numbers truncate, texts keep their bytes",
       {{"n:3.7", "s:a", "s:a"}, {"n:1", "n:2", "n:3"}},
       true,
       false,
       false,
       "((3:1.0,\"a\":3.0))"},
      {"Boolean and date keys",
       {{"b:1", "s:t"}, {"d:45000.75", "s:u"}},
       false,
       true,
       false,
       "(45000:(\"u\"),1:(\"t\"))"},
      {"no rows", {}, true, true, false, "()"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SheetGrid g = Grid(r.grid);
    EXPECT_EQ(Convert(g, r.header, r.index, r.single), r.want);
  }
}

// A grid that leaves out its empty rows, counting them instead, converts as the grid that holds
// them, under every flag: the empty rows give nil under single, the empty key's row of nils
// under an index (after a row of that key, so the nils win), and nothing otherwise.
TEST_F(SheetTable, RowsLeftOutConvertAsTheEmptyRowsTheyStandFor) {
  const std::vector<std::vector<std::string>> dense = {
      {"s:h1", "s:h2", "s:h3"}, {"", "", ""}, {"", "", ""}, {"n:1", "", "s:a"}, {"", "", ""},
      {"", "n:2", ""},          {"", "", ""}, {"s:k", "", "n:3"}, {"", "", ""}, {"", "", "n:4"},
      {"s:k", "n:5", ""}};
  // Without a header the first row may be left out as well.
  for (bool keepFirst : {true, false}) {
    std::vector<std::vector<std::string>> kept;
    std::vector<uint32_t> gaps;
    uint32_t gap = 0;
    for (size_t r = 0; r < dense.size(); ++r) {
      bool any = false;
      for (const std::string& t : dense[r]) any = any || !t.empty();
      if (r == 0 && !keepFirst) any = false;
      if (!any && !(r == 0 && keepFirst)) {
        ++gap;
        continue;
      }
      kept.push_back(dense[r]);
      gaps.push_back(gap);
      gap = 0;
    }
    ASSERT_EQ(gap, 0u);
    SheetGrid whole = Grid(dense), sparse = Grid(kept);
    sparse.gapBefore = gaps;
    if (!keepFirst) whole.at(0, 0) = whole.at(0, 1) = whole.at(0, 2) = cellItem{};
    for (int flags = 0; flags < 8; ++flags) {
      bool header = flags & 1, index = flags & 2, single = flags & 4;
      if (header && !keepFirst) continue;
      SCOPED_TRACE(std::to_string(flags) + (keepFirst ? " first kept" : " first left out"));
      std::string want = Convert(whole, header, index, single);
      EXPECT_EQ(Convert(sparse, header, index, single), want);
      EXPECT_NE(want, "()");
    }
  }
  // What the empty rows stand for, spelled out.
  SheetGrid g = Grid({{"n:1"}, {"n:2"}});
  g.gapBefore = {1, 2};
  EXPECT_EQ(Convert(g, false, false, true), "(NIL,1.0,NIL,NIL,2.0)");
  EXPECT_EQ(Convert(g, false, false, false), "((1.0),(2.0))");
  g = Grid({{"", "n:1"}, {"n:7", "n:2"}});
  g.gapBefore = {0, 3};
  EXPECT_EQ(Convert(g, false, true, false), "(7:(2.0),\"\":(NIL))");
}

// The grid of a reader holds each row up to its last value. Without a header a row of the table
// then ends there too (nil before it where the sheet holds none); a later row of an index key
// seen before still wins whole, its missing cells as nil. With a header every row holds every
// column's key, as in the grid padded with empty cells, each key once: a key that columns share
// stands where the first puts it, with the last one's value.
TEST_F(SheetTable, RowsOfTheirOwnWidths) {
  // Cells of a row as tokens; the padded grid and the grid of rows of their own widths.
  auto grids = [](const std::vector<std::vector<std::string>>& rows, SheetGrid& padded, SheetGrid& own) {
    size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.size());
    std::vector<std::vector<std::string>> full = rows;
    for (auto& r : full) r.resize(width);
    padded = Grid(full);
    std::vector<uint32_t> widths;
    for (const auto& r : rows) widths.push_back(static_cast<uint32_t>(r.size()));
    own = padded;
    own.shapeRows(widths);
    for (uint64_t r = 0; r < own.rows; ++r)
      for (uint64_t c = 0; c < own.width(r); ++c) own.at(r, c) = padded.at(r, c);
    ASSERT_TRUE(own.wellFormed());
  };
  const struct {
    const char* name;
    std::vector<std::vector<std::string>> rows;
    const char* plain;  // no flags
    const char* index;  // the index column alone
  } cases[] = {
      {"a far value widens its own row",
       {{"n:1", "", "", "", "s:far"}, {"n:2"}, {"n:3", "n:4"}},
       "((1.0,NIL,NIL,NIL,\"far\"),(2.0),(3.0,4.0))",
       "(1:(NIL,NIL,NIL,\"far\"),2:(),3:(4.0))"},
      {"a later row of the same key wins, its missing cells nil",
       {{"s:k", "n:1", "n:2"}, {"s:k", "n:9"}, {"s:j"}},
       "((\"k\",1.0,2.0),(\"k\",9.0),(\"j\"))",
       "(\"k\":(9.0,NIL),\"j\":())"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SheetGrid padded, own;
    grids(c.rows, padded, own);
    EXPECT_EQ(Convert(own, false, false, false), c.plain);
    EXPECT_EQ(Convert(own, false, true, false), c.index);
    for (int flags = 0; flags < 8; ++flags) {
      bool header = flags & 1, index = flags & 2, single = flags & 4;
      if (!header && !single) continue;
      SCOPED_TRACE(flags);
      EXPECT_EQ(Convert(own, header, index, single), Convert(padded, header, index, single));
    }
  }
  // Header keys that columns share: "a" (columns 0 and 3) and "" (1, 2, 4).
  SheetGrid padded, own;
  grids({{"s:a", "", "", "s:a", "", "s:b"}, {"n:1", "n:2", "n:3", "n:4"}, {"n:5"}}, padded, own);
  EXPECT_EQ(Convert(own, true, false, false),
            "((\"a\":4.0,\"\":NIL,\"b\":NIL),(\"a\":NIL,\"\":NIL,\"b\":NIL))");
  EXPECT_EQ(Convert(own, true, false, false), Convert(padded, true, false, false));
  // A row left out of a grid of rows of their own widths is as wide as a row that holds
  // nothing: under the index it fills the empty key's row with nil over what was there.
  grids({{"", "n:1", "n:2"}, {"n:7", "n:3"}}, padded, own);
  own.gapBefore = {0, 2};
  EXPECT_EQ(Convert(own, false, true, false), "(7:(3.0),\"\":(NIL,NIL))");
  grids({{"n:7", "n:3"}}, padded, own);
  own.gapBefore = {2};
  EXPECT_EQ(Convert(own, false, true, false), "(7:(3.0),\"\":())");
}

// A row key is taken up to its first NUL, a column name with all its bytes.
TEST_F(SheetTable, KeysWithNul) {
  SheetGrid g = Grid({{"s:INDEX", "s:a"}, {"s:k", "n:1"}});
  g.texts[g.at(0, 1).text] = std::string("a\0b", 3);
  g.texts[g.at(1, 0).text] = std::string("k\0z", 3);
  TObject t;
  Data2VqTable(L, &t, g, true, true, false);
  TObject* row = ZOL_HashGetSZString(L, t.value.h, "k");
  ASSERT_EQ(row->tag, ZOL_THASH);
  EXPECT_EQ(ZOL_AsDouble(ZOL_HashGetSZStringEx(L, row->value.h, "a\0b", 3)), 1.0);
  EXPECT_EQ(ZOL_HashGetSZString(L, row->value.h, "a")->tag, ZOL_TNIL);
  ZOL_FreeObjectContent(L, &t);
}

TEST_F(SheetTable, CellValues) {
  SheetGrid g =
      Grid({{"b:1", "b:0", "d:45000.75", "e:#DIV/0!", "e:#NUM!", "e:#N/A", "e:#N/A!", "e:#BAD", "s:t", "n:-0.5", ""}});
  std::vector<TObject> v(g.cols);
  for (uint64_t c = 0; c < g.cols; ++c) {
    ZOL_SetString(L, &v[c], "stale");
    XlsCell2VqCell(L, &v[c], g.at(0, c), g);
  }
  EXPECT_EQ(v[0].tag, ZOL_TINT);
  EXPECT_EQ(ZOL_AsInt(&v[0]), 1);
  EXPECT_EQ(v[1].tag, ZOL_TINT);
  EXPECT_EQ(ZOL_AsInt(&v[1]), 0);
  EXPECT_EQ(v[2].tag, ZOL_TREAL);
  EXPECT_EQ(ZOL_AsDouble(&v[2]), 45000.75);
  EXPECT_TRUE(std::isinf(v[3].value.d) && v[3].value.d > 0);
  EXPECT_TRUE(std::isnan(v[4].value.d));
  EXPECT_EQ(ZOL_CVErrGet(v[5].value.d), 7u);  // "#N/A" reads as the code of "#N/A!"
  EXPECT_EQ(ZOL_CVErrGet(v[6].value.d), 7u);
  EXPECT_TRUE(std::isinf(v[7].value.d));  // an unknown text: ZOL_CVErr(0)
  EXPECT_EQ(v[8].tag, ZOL_TSTRING);
  EXPECT_STREQ(ZOL_AsString(&v[8]), "t");
  EXPECT_EQ(ZOL_AsDouble(&v[9]), -0.5);
  EXPECT_EQ(v[10].tag, ZOL_TNIL);
  for (TObject& o : v) ZOL_FreeObjectContent(L, &o);
}

TEST_F(SheetTable, ErrorTextsAndCodes) {
  const struct {
    const char* text;
    XlsErr code;
  } rows[] = {{"#NULL!", xeNull}, {"#DIV/0!", xeDiv0}, {"#VALUE!", xeValue}, {"#REF!", xeRef},
              {"#NAME?", xeName}, {"#NUM!", xeNum},    {"#N/A!", xeNA},      {"#N/A", xeNA},
              {"#N/A ", xeNone},  {"", xeNone},        {"#null!", xeNone},   {"#GETTING_DATA", xeNone}};
  for (const auto& r : rows) EXPECT_EQ(CellToError(r.text, std::strlen(r.text)), r.code) << r.text;
  for (int code = 1; code <= 7; ++code) {
    TObject v;
    ErrToObj(L, &v, static_cast<XlsErr>(code));
    if (code == xeDiv0) {
      EXPECT_EQ(ZOL_AsDouble(&v), std::numeric_limits<double>::infinity());
    }
    else if (code == xeNum)
      EXPECT_TRUE(std::isnan(v.value.d) && std::signbit(v.value.d));  // the NaN of 0.0/0.0
    else
      EXPECT_EQ(ZOL_CVErrGet(v.value.d), static_cast<uint64_t>(code));
  }
}

TEST_F(SheetTable, ValuesToCells) {
  TObject vals[9];
  ZOL_SetInt(L, &vals[0], -3);
  ZOL_SetInt64(L, &vals[1], int64_t(1) << 40);
  ZOL_SetReal(L, &vals[2], 2.5);
  ZOL_SetReal(L, &vals[3], -std::numeric_limits<double>::infinity());
  ZOL_SetReal(L, &vals[4], ZOL_CVErr(4));
  ZOL_SetReal(L, &vals[5], ZOL_CVErr(42));
  ZOL_SetString(L, &vals[6], "\xD6\xD0");
  ZOL_SetWString(L, &vals[7], u"\u4e2d\U0001F600x");
  ZOL_ForceTable(L, &vals[8], 1);
  SheetGrid g;
  struct Want {
    int32_t type;
    double number;
    const char* text;
  } want[] = {{kCellNumber, -3, ""},
              {kCellNumber, double(int64_t(1) << 40), ""},
              {kCellNumber, 2.5, ""},
              {kCellError, 0, "#DIV/0!"},
              {kCellError, 0, "#REF!"},
              {kCellError, 0, "#NUM!"},
              {kCellInlineString, 0, "\xD6\xD0"},
              {kCellInlineString, 0, "\xD6\xD0x"},  // no GBK form: dropped
              {kCellEmpty, 0, ""}};
  for (int i = 0; i < 9; ++i) {
    cellItem cell;
    SetCellFromObj(cell, g, &vals[i]);
    EXPECT_EQ(cell.type, want[i].type) << i;
    EXPECT_EQ(cell.number, want[i].number) << i;
    EXPECT_EQ(g.textOf(cell), want[i].text) << i;
  }
  cellItem keep{7.0, 0, kCellNumber};
  TObject nil;
  SetCellFromObj(keep, g, &nil);
  EXPECT_EQ(keep.type, kCellEmpty);
  for (TObject& v : vals) ZOL_FreeObjectContent(L, &v);
}

// A header row narrower than the data: the values beyond it get numbered
// header cells "0", "1", ... and move left, one counter over all rows.
TEST_F(SheetTable, NarrowHeaderRowOfAnXlsxSheet) {
  SheetGrid g = Grid({{"s:a", "s:b", ""}, {"n:1", "n:2", "n:3"}, {"n:4", "n:5", "n:6"}});
  std::string pkg, message;
  ASSERT_TRUE(WriteXlsx(g, pkg, message)) << message;
  SheetGrid read;
  ASSERT_EQ(ReadXlsxSheet(L, pkg.data(), pkg.size(), XlsxSheetPick{}, true, DefaultReadLimits(), read, message),
            XlsxStatus::kOk)
      << message;
  EXPECT_EQ(read.cols, 4u);
  EXPECT_EQ(Convert(read, true, false, false),
            "((\"a\":1.0,\"b\":2.0,\"0\":3.0,\"1\":NIL),(\"a\":4.0,\"b\":5.0,\"0\":6.0,\"1\":NIL))");
  // Without the header flag the same sheet is a plain grid.
  ASSERT_EQ(ReadXlsxSheet(L, pkg.data(), pkg.size(), XlsxSheetPick{}, false, DefaultReadLimits(), read, message),
            XlsxStatus::kOk);
  EXPECT_EQ(read.cols, 3u);
  EXPECT_EQ(read.rows, 3u);
}

TEST_F(SheetTable, GridSizeBounds) {
  EXPECT_TRUE(GridFits(L, 1u << 13, 1u << 13));
  EXPECT_FALSE(GridFits(L, (1u << 13) + 1, 1u << 13));
  EXPECT_FALSE(GridFits(L, uint64_t(1) << 40, uint64_t(1) << 40));
  UseHook();
  memLimit_ = 1000;
  EXPECT_FALSE(GridFits(L, 10, 10));  // 100 cells and their nodes exceed the host's limit
  EXPECT_FALSE(overLimit_.empty());
}

}  // namespace

// Tables written as workbooks stay byte for byte what the writers wrote before texts were shared
// in the grid: the xls file whole, and the xlsx package's sheet and shared-string parts (the
// package's other parts are constant and its entries carry the time of writing). The golden
// files were written by the writers before the change (the xls files again once its FONT,
// DIMENSIONS and WINDOW2 records were mended, nothing else differing); on a mismatch the new
// output is left in the temporary folder for inspection.
TEST_F(SheetTable, ExportedWorkbooksKeepTheirBytes) {
  TObject table;
  Hash* h = ZOL_ForceTable(L, &table, 300);
  TObject keys[6];
  const char* names[6] = {"id", "ticker", "px", "\xc3\xfb\xb3\xc6", "note", "qty"};  // the 4th is GBK
  for (int c = 0; c < 6; ++c) ZOL_SetStringIndex(L, &keys[c], names[c]);
  char text[32];
  for (int r = 0; r < 300; ++r) {
    Hash* row = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, r), 6);
    ZOL_SetInt(L, ZOL_HashSet(L, row, &keys[0]), r);
    std::snprintf(text, sizeof text, "T%02d", r % 37);  // repeated texts
    ZOL_SetString(L, ZOL_HashSet(L, row, &keys[1]), text);
    ZOL_SetReal(L, ZOL_HashSet(L, row, &keys[2]), r * 0.125 - 7.5);
    ZOL_SetString(L, ZOL_HashSet(L, row, &keys[3]), r % 3 ? "\xd6\xd0\xce\xc4" : "");  // GBK, and empty
    std::snprintf(text, sizeof text, "note %d & <%d>", r, r * 7);  // unique, escaped
    if (r % 5) ZOL_SetString(L, ZOL_HashSet(L, row, &keys[4]), text);
    if (r % 4 == 0) ZOL_SetStringIndex(L, ZOL_HashSet(L, row, &keys[5]), "T01");  // an interned text
  }
  for (TObject& k : keys) ZOL_FreeObjectContent(L, &k);

  zoltest::TempDir dir;
  auto golden = [&](const std::string& name, const std::string& bytes) {
    const std::string want = zoltest::FileBytes(zoltest::DataPath("docs/export/") + name);
    EXPECT_FALSE(want.empty()) << name;
    if (bytes != want) {
      const std::string kept = (std::filesystem::temp_directory_path() / ("zol_export_" + name)).string();
      zoltest::WriteFileBytes(kept, bytes);
      ADD_FAILURE() << name << " differs; written to " << kept;
    }
  };
  for (bool index : {false, true}) {
    const std::string suffix = index ? "_index" : "";
    const std::string xlsx = dir.Path("t" + suffix + ".xlsx"), xls = dir.Path("t" + suffix + ".xls");
    ASSERT_TRUE(ZOL_ExportObjExcel(1, L, &table, xlsx.c_str(), nullptr, true, index));
    ASSERT_TRUE(ZOL_ExportObjExcel(1, L, &table, xls.c_str(), nullptr, true, index));
    const std::string pkg = zoltest::FileBytes(xlsx);
    XlsxPackage parts(pkg.data(), pkg.size(), uint64_t(1) << 30);
    std::string sheet, sst;
    ASSERT_TRUE(parts.readPart("xl/worksheets/sheet1.xml", sheet));
    ASSERT_TRUE(parts.readPart("xl/sharedStrings.xml", sst));
    golden("sheet1" + suffix + ".xml", sheet);
    golden("sharedStrings" + suffix + ".xml", sst);
    golden("table" + suffix + ".xls", zoltest::FileBytes(xls));
  }
  ZOL_FreeObjectContent(L, &table);
}
