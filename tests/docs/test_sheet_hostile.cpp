// Hostile workbooks: truncated and damaged packages, an inflation bomb, lying
// sizes; compound files with looping FAT, DIFAT and mini-FAT chains, directory
// cycles and streams past the end; BIFF records past their bytes. Each gives
// false (or, where the damage misses what is read, the undamaged grid) in
// bounded time and memory.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/docs/import_budget.h"
#include "runtime/docs/ole2.h"
#include "runtime/docs/sheet_grid.h"
#include "runtime/docs/xls_read.h"
#include "runtime/docs/xls_write.h"
#include "runtime/docs/xlsx_read.h"
#include "runtime/docs/xlsx_write.h"
#include "runtime/value/lcore.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "support/value_fixture.h"
#include "support/test_data.h"
#include "support/zip_parts.h"

namespace {

using namespace zol::docs;

std::string Fixture(const std::string& name) {
  std::ifstream f(zoltest::DataPath("docs/") + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
void Set32(std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); }
void Set16(std::string& s, size_t at, uint16_t v) { std::memcpy(&s[at], &v, 2); }

class Hostile : public zoltest::ValueTest {
 protected:
  XlsxStatus Xlsx(const std::string& bytes, ReadLimits limits = DefaultReadLimits()) {
    SheetGrid g;
    std::string message;
    return ReadXlsxSheet(L, bytes.data(), bytes.size(), XlsxSheetPick{}, false, limits, g, message);
  }
  // Opens the book and reads every sheet; false at the first refusal.
  bool Xls(const std::string& bytes, ReadLimits limits = DefaultReadLimits()) {
    XlsBook book;
    if (!book.open(bytes.data(), bytes.size(), limits)) return false;
    for (size_t i = 0; i < book.sheetCount(); ++i) {
      SheetGrid g;
      std::string message;
      if (!book.readSheet(L, i, g, message)) return false;
    }
    return true;
  }
  // A compound file of one stream large enough for the regular sectors.
  std::string Compound(size_t size = 40000) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7);
    return WriteCompoundFile({{u"Workbook", data}});
  }
  bool ReadsStream(const std::string& file) {
    CompoundFileReader cf;
    std::string message, out;
    return cf.open(file.data(), file.size(), message) && cf.readStream(u"Workbook", out, message);
  }
};

TEST_F(Hostile, XlsxCutAtEveryStep) {
  std::string whole = Fixture("hand.xlsx");
  ASSERT_EQ(Xlsx(whole), XlsxStatus::kOk);
  for (size_t n = 0; n < whole.size(); n += 13) EXPECT_NE(Xlsx(whole.substr(0, n)), XlsxStatus::kOk) << n;
}

TEST_F(Hostile, XlsxByteFlipsStayBounded) {
  std::string whole = Fixture("hand_descriptors.xlsx");
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) {
    std::string b = whole;
    for (int k = 0; k < 3; ++k) b[rng() % b.size()] ^= static_cast<char>(1 + rng() % 255);
    Xlsx(b);  // any outcome but a crash or a sanitizer report
  }
}

using zoltest::ReplacePart;

TEST_F(Hostile, XlsxInflationBombStopsAtTheBudget) {
  std::string sheet = "<worksheet>" + std::string(64u << 20, ' ') + "</worksheet>";
  std::string bomb = ReplacePart(Fixture("hand.xlsx"), "xl/worksheets/sheet1.xml", sheet);
  sheet = std::string();
  ASSERT_LT(bomb.size(), 200000u);  // a few dozen KiB that inflate to 64 MiB
  EXPECT_EQ(Xlsx(bomb, ReadLimits{8u << 20, kMaxGridCells}), XlsxStatus::kBadSheet);
  // The budget is shared by all parts: a small one already fails on the first.
  EXPECT_NE(Xlsx(Fixture("hand.xlsx"), ReadLimits{200, kMaxGridCells}), XlsxStatus::kOk);
}

TEST_F(Hostile, XlsxLyingSizesInTheCentralDirectory) {
  std::string whole = Fixture("hand.xlsx");
  size_t eocd = whole.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(eocd, std::string::npos);
  size_t cd = Get32(whole, eocd + 16);
  for (uint32_t lie : {0u, 10u, 0x7FFFFFFFu, 0xFFFFFFF0u}) {
    std::string b = whole;
    // Every entry's uncompressed size.
    for (size_t at = cd; at + 46 <= eocd && b.compare(at, 4, std::string("PK\x01\x02", 4)) == 0;) {
      Set32(b, at + 24, lie);
      uint16_t n, m, k;
      std::memcpy(&n, &b[at + 28], 2);
      std::memcpy(&m, &b[at + 30], 2);
      std::memcpy(&k, &b[at + 32], 2);
      at += 46 + n + m + k;
    }
    // Sizes only shape a bounded first reservation: the bytes read are the
    // ones the CRC vouches for.
    SheetGrid got, want;
    std::string message;
    ASSERT_EQ(ReadXlsxSheet(L, b.data(), b.size(), XlsxSheetPick{}, false, DefaultReadLimits(), got, message),
              XlsxStatus::kOk)
        << lie << message;
    ASSERT_EQ(ReadXlsxSheet(L, whole.data(), whole.size(), XlsxSheetPick{}, false, DefaultReadLimits(), want, message),
              XlsxStatus::kOk);
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.cols, want.cols);
    EXPECT_EQ(got.texts, want.texts);
  }
}

TEST_F(Hostile, XlsxCellsBeyondTheGridBound) {
  SheetGrid g;
  g.rows = 1;
  g.cols = 1;
  g.cells.assign(1, cellItem{1.0, 0, kCellNumber});
  std::string pkg, message;
  ASSERT_TRUE(WriteXlsx(g, pkg, message));
  EXPECT_EQ(Xlsx(pkg, ReadLimits{1 << 20, 1}), XlsxStatus::kOk);
  EXPECT_EQ(Xlsx(pkg, ReadLimits{1 << 20, 0}), XlsxStatus::kBadSheet);
}

TEST_F(Hostile, CompoundFileChains) {
  std::string good = Compound();
  ASSERT_TRUE(ReadsStream(good));
  uint32_t dirStart = Get32(good, 0x30);
  uint32_t fatSector = Get32(good, 0x4C);
  size_t fatAt = (static_cast<size_t>(fatSector) + 1) * 512;
  struct Damage {
    const char* name;
    void (*apply)(std::string&, uint32_t dirStart, size_t fatAt);
  } rows[] = {
      {"bad signature", [](std::string& b, uint32_t, size_t) { b[0] = 0; }},
      {"bad byte order", [](std::string& b, uint32_t, size_t) { Set16(b, 0x1C, 0xFEFF); }},
      {"bad sector shift", [](std::string& b, uint32_t, size_t) { Set16(b, 0x1E, 30); }},
      {"FAT count beyond the file", [](std::string& b, uint32_t, size_t) { Set32(b, 0x2C, 0x7FFFFFFF); }},
      {"directory chain loops", [](std::string& b, uint32_t d, size_t f) { Set32(b, f + 4 * d, d); }},
      {"stream chain loops", [](std::string& b, uint32_t, size_t f) { Set32(b, f + 4 * 5, 2); }},
      {"stream chain leaves the FAT", [](std::string& b, uint32_t, size_t f) { Set32(b, f + 4 * 5, 0x00FFFFFF); }},
      {"stream chain ends early", [](std::string& b, uint32_t, size_t f) { Set32(b, f + 4 * 5, 0xFFFFFFFE); }},
      {"directory beyond the file", [](std::string& b, uint32_t, size_t) { Set32(b, 0x30, 0x00100000); }},
      {"root child points at itself",
       [](std::string& b, uint32_t d, size_t) { Set32(b, (static_cast<size_t>(d) + 1) * 512 + 0x4C, 0); }},
      {"sibling cycle",
       [](std::string& b, uint32_t d, size_t) { Set32(b, (static_cast<size_t>(d) + 1) * 512 + 128 + 0x48, 1); }},
      {"sibling beyond the directory",
       [](std::string& b, uint32_t d, size_t) { Set32(b, (static_cast<size_t>(d) + 1) * 512 + 128 + 0x44, 999); }},
      {"stream size beyond the file",
       [](std::string& b, uint32_t d, size_t) { Set32(b, (static_cast<size_t>(d) + 1) * 512 + 128 + 0x78, 1u << 30); }},
      {"DIFAT loop",
       [](std::string& b, uint32_t, size_t) {
         Set32(b, 0x2C, 200);  // more FAT sectors than the header lists
         Set32(b, 0x44, 3);
         Set32(b, (3 + 1) * 512 + 508, 3);  // a DIFAT sector whose next is itself
       }},
  };
  for (const auto& r : rows) {
    std::string b = good;
    r.apply(b, dirStart, fatAt);
    EXPECT_FALSE(ReadsStream(b)) << r.name;
  }
}

TEST_F(Hostile, CompoundFileMiniStream) {
  // The generator's book keeps its workbook in the mini stream.
  std::string good = Fixture("gen_biff8.xls");
  ASSERT_TRUE(ReadsStream(good));
  uint32_t miniFatStart = Get32(good, 0x3C);
  size_t miniFatAt = (static_cast<size_t>(miniFatStart) + 1) * 512;
  std::string b = good;
  Set32(b, miniFatAt + 4 * 3, 1);  // the mini chain loops back
  EXPECT_FALSE(ReadsStream(b));
  b = good;
  Set32(b, miniFatAt + 4 * 3, 5000);  // beyond the mini FAT
  EXPECT_FALSE(ReadsStream(b));
}

TEST_F(Hostile, CompoundFileCutAndFlipped) {
  for (const char* name : {"gen_biff8.xls", "xlwt_book.xls", "gen_biff5_936.xls"}) {
    std::string whole = Fixture(name);
    ASSERT_TRUE(Xls(whole)) << name;
    for (size_t n = 0; n < whole.size(); n += 61) Xls(whole.substr(0, n));
    std::mt19937 rng(11);
    for (int i = 0; i < 300; ++i) {
      std::string b = whole;
      for (int k = 0; k < 4; ++k) b[rng() % b.size()] ^= static_cast<char>(1 + rng() % 255);
      Xls(b);
    }
  }
}

// BIFF damage, applied to the workbook stream of a book built by our writer.
TEST_F(Hostile, BiffRecords) {
  SheetGrid g;
  g.rows = 2;
  g.cols = 2;
  g.cells.assign(4, cellItem{});
  g.at(0, 0) = cellItem{0.0, g.addText("text"), kCellInlineString};
  g.at(1, 1) = cellItem{2.5, 0, kCellNumber};
  std::string file, message;
  ASSERT_TRUE(WriteXls(g, file, message));
  CompoundFileReader cf;
  std::string stream;
  ASSERT_TRUE(cf.open(file.data(), file.size(), message));
  ASSERT_TRUE(cf.readStream(u"Workbook", stream, message));
  auto rebuild = [&](const std::string& s) { return WriteCompoundFile({{u"Workbook", s}}); };
  ASSERT_TRUE(Xls(rebuild(stream)));
  size_t sst = stream.find(std::string("\xFC\x00", 2));
  ASSERT_NE(sst, std::string::npos);
  struct Damage {
    const char* name;
    std::function<void(std::string&)> apply;
  } rows[] = {
      {"record longer than the format", [&](std::string& s) { Set16(s, sst + 2, 9000); }},
      {"record past the end", [&](std::string& s) { s.resize(sst + 6); }},
      {"string past its record", [&](std::string& s) { Set16(s, sst + 12, 2000); }},
      {"encrypted", [&](std::string& s) { s.insert(4 + 16, std::string("\x2F\x00\x02\x00\x00\x00", 6)); }},
      {"not BIFF8 or BIFF5", [&](std::string& s) { Set16(s, 4, 0x0400); }},
      {"sheet offset outside",
       [&](std::string& s) {
         size_t b = s.find(std::string("\x85\x00", 2));
         Set32(s, b + 4, 0x7FFFFFF0);
       }},
      {"cell beyond column 255",
       [&](std::string& s) {
         size_t c = s.rfind(std::string("\x7E\x02", 2));
         if (c == std::string::npos) c = s.rfind(std::string("\x03\x02", 2));
         Set16(s, c + 6, 300);
       }},
      {"shared string index beyond the table",
       [&](std::string& s) {
         size_t c = s.find(std::string("\xFD\x00\x0A\x00", 4));
         Set32(s, c + 10, 99);
       }},
  };
  for (const auto& r : rows) {
    std::string s = stream;
    r.apply(s);
    EXPECT_FALSE(Xls(rebuild(s))) << r.name;
  }
  // A lying count is not trusted for reservations: what is there is read.
  std::string s = stream;
  Set32(s, sst + 4, 0x7FFFFFFF);
  Set32(s, sst + 8, 0x7FFFFFFF);
  EXPECT_TRUE(Xls(rebuild(s)));
}

}  // namespace

// ---- the import budget: every bound at its edge

namespace {

std::string SheetOf(const std::string& rows) {
  return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + rows +
         "</sheetData></worksheet>";
}

}  // namespace

TEST_F(Hostile, SharedStringIndexAtTheEdge) {
  // hand.xlsx holds three shared strings: 2 is the last, 3 the first beyond.
  for (int i : {0, 2, 3, 99}) {
    std::string pkg = ReplacePart(Fixture("hand.xlsx"), "xl/worksheets/sheet1.xml",
                                  SheetOf("<row><c t=\"s\"><v>" + std::to_string(i) + "</v></c></row>"));
    SheetGrid g;
    std::string message;
    XlsxStatus st = ReadXlsxSheet(L, pkg.data(), pkg.size(), XlsxSheetPick{}, false, DefaultReadLimits(), g, message);
    if (i < 3) {
      ASSERT_EQ(st, XlsxStatus::kOk) << i << message;
      ASSERT_EQ(g.rows * g.cols, 1u);
      EXPECT_EQ(g.textOf(g.at(0, 0)), i == 0 ? " \xb9\xb2\xcf\xed " : "third") << i;
    } else {
      EXPECT_EQ(st, XlsxStatus::kBadSheet) << i;
      EXPECT_EQ(message, "bad shared string \"" + std::to_string(i) + "\"");
    }
  }
}

TEST_F(Hostile, EmptySharedStringsTakeNoText) {
  std::string items;
  for (int i = 0; i < 100000; ++i) items += "<si/>";
  std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + items +
                    "<si><t>x</t></si><si><t></t></si></sst>";
  std::string pkg = ReplacePart(Fixture("hand.xlsx"), "xl/sharedStrings.xml", sst);
  pkg = ReplacePart(pkg, "xl/worksheets/sheet1.xml",
                    SheetOf("<row><c t=\"s\"><v>99999</v></c><c t=\"s\"><v>100000</v></c><c t=\"s\"><v>100001</v>"
                            "</c></row>"));
  SheetGrid g;
  std::string message;
  ASSERT_EQ(ReadXlsxSheet(L, pkg.data(), pkg.size(), XlsxSheetPick{}, false, DefaultReadLimits(), g, message),
            XlsxStatus::kOk)
      << message;
  EXPECT_EQ(g.texts.size(), 2u);  // "" and "x": the empty items share the grid's empty text
  EXPECT_EQ(g.at(0, 0).type, kCellSharedString);
  EXPECT_EQ(g.textOf(g.at(0, 0)), "");
  EXPECT_EQ(g.textOf(g.at(0, 1)), "x");
  EXPECT_EQ(g.textOf(g.at(0, 2)), "");
}

TEST_F(Hostile, ImportBudgetEdges) {
  ImportBudget b(nullptr, 1000);
  EXPECT_EQ(b.Limit(), 1000 * ImportBudget::kPerByte + ImportBudget::kBase);
  EXPECT_EQ(ImportBudget(nullptr, 1000, ImportBudget::kMarkupPerByte).Limit(),
            1000 * ImportBudget::kMarkupPerByte + ImportBudget::kBase);
  b.SpendSteps(ImportBudget::kFreeSteps);  // the normal lot is free
  EXPECT_EQ(b.Spent(), 0u);
  b.SpendSteps(ImportBudget::kFreeSteps + 1);
  EXPECT_EQ(b.Spent(), ImportBudget::kProbeCost);
  b.Need(b.Room());
  EXPECT_THROW(b.Need(b.Room() + 1), ImportRefused);
  b.Spend(b.Room());  // the last unit that fits
  EXPECT_EQ(b.Room(), 0u);
  EXPECT_THROW(b.Spend(1), ImportRefused);
  b.Refund(b.Spent());
  EXPECT_EQ(b.Spent(), 0u);
  // The state's counter counts by itself.
  ImportBudget s(L, 0);
  TObject v;
  ZOL_SetStringEx(L, &v, "abcdefgh", 8);
  EXPECT_GE(s.Spent(), 9u);
  ZOL_FreeObjectContent(L, &v);
}

TEST_F(Hostile, ListsAreChargedByCapacityAsTheyGrow) {
  // A list grows from 16 places by doubling; the new capacity is spent while the old is held,
  // which is given back once freed: the growth to 32 places of 4 bytes needs 64 + 128 bytes of
  // room, to 64 places 128 + 256. The growth that does not fit is refused, the list left as it
  // was.
  struct Case {
    uint64_t room;
    size_t kept;
  } cases[] = {{64, 16}, {191, 16}, {192, 32}, {383, 32}, {384, 64}};
  for (const Case& c : cases) {
    ImportBudget b(nullptr, 0);
    b.Spend(b.Room() - c.room);
    std::vector<uint32_t> list;
    try {
      for (uint32_t i = 0; i < 1000; ++i) {
        b.Grow(list);
        list.push_back(i);
      }
      ADD_FAILURE() << "not refused " << c.room;
    } catch (const ImportRefused&) {
    }
    EXPECT_EQ(list.size(), c.kept) << c.room;
    EXPECT_EQ(list.capacity(), c.kept) << c.room;
  }
}

TEST_F(Hostile, GridAtTheBudgetEdge) {
  ImportBudget b(nullptr, 0);
  b.Spend(b.Room() - 10 * 16 * 100);  // room for exactly 1,000 cells
  ReadLimits limits = DefaultReadLimits();
  limits.budget = &b;
  EXPECT_FALSE(GridFits(L, 10, 101, limits));
  EXPECT_TRUE(GridFits(L, 10, 100, limits));
  EXPECT_EQ(b.Room(), 0u);
  EXPECT_FALSE(GridFits(L, 1, 1, limits));
}

// A reader's grid of rows of their own widths costs its cells and 4 bytes for each row's place
// in them (one more for the end): 1,000 cells in 10 rows need 16,044 bytes.
TEST_F(Hostile, RowsOfTheirOwnWidthsAtTheBudgetEdge) {
  ImportBudget b(nullptr, 0);
  b.Spend(b.Room() - (1000 * 16 + 11 * 4));
  ReadLimits limits = DefaultReadLimits();
  limits.budget = &b;
  EXPECT_FALSE(CellsFit(L, 1001, 10, limits));
  EXPECT_FALSE(CellsFit(L, 1000, 11, limits));
  EXPECT_TRUE(CellsFit(L, 1000, 10, limits));
  EXPECT_EQ(b.Room(), 0u);
  EXPECT_FALSE(CellsFit(L, 0, 0, limits));  // even an empty grid has its end
  // The bound on positions holds whatever the budget.
  limits = DefaultReadLimits();
  limits.maxCells = 1000;
  EXPECT_TRUE(CellsFit(L, 1000, 1, limits));
  EXPECT_FALSE(CellsFit(L, 1001, 1, limits));
}

// A sheet claims the positions of each row that holds values up to its last value: a far value
// widens its own row only, and a formatted cell without a value anywhere claims nothing. Each
// reads at its claim and is refused one position below it.
TEST_F(Hostile, FarCellsClaimTheirOwnRows) {
  const std::string xfd1 = "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"XFD1\"><v>3</v></c></row>";
  const std::string last = "<row r=\"1048576\"><c r=\"A1048576\"><v>2</v></c></row>";
  const struct {
    const char* name;
    std::string rows;
    std::vector<uint32_t> widths;
    std::vector<uint32_t> gaps;
  } cases[] = {
      {"A1, XFD1, A1048576", xfd1 + last, {16384, 1}, {0, 1048574}},
      {"A1, XFD1048576",
       "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c></row>",
       {1, 16384}, {0, 1048574}},
      {"A1, A1048576 and styled empty cells far away",
       "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"XFD1\" s=\"1\"/></row>"
       "<row r=\"2000\"><c r=\"XFD2000\" s=\"1\"><v></v></c></row>" + last,
       {1, 1}, {0, 1048574}},
      {"rows from 3", "<row r=\"3\"><c r=\"B3\"><v>1</v></c></row><row r=\"5\"><c r=\"A5\"><v>2</v></c></row>",
       {2, 1}, {2, 1}},
      {"a far value in every row",
       "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"XFD1\"><v>3</v></c></row>"
       "<row r=\"9\"><c r=\"XFC9\"><v>2</v></c></row>",
       {16384, 16383}, {0, 7}},
  };
  // What stays spent once a read is over: the grid's cells, 4 bytes for each row's place in them
  // (and the end), and beside them what any sheet of the book leaves (its shared strings, the
  // grid's count of rows left out: a list of 16 places at least), learnt from a sheet of one cell.
  auto read = [&](const std::string& rows, uint64_t maxCells, SheetGrid& g, std::string& message, uint64_t& spent) {
    std::string pkg = ReplacePart(Fixture("hand.xlsx"), "xl/worksheets/sheet1.xml", SheetOf(rows));
    ImportBudget budget(nullptr, pkg.size());
    ReadLimits limits{uint64_t(1) << 30, maxCells, &budget};
    XlsxStatus st = ReadXlsxSheet(L, pkg.data(), pkg.size(), XlsxSheetPick{}, false, limits, g, message);
    spent = budget.Spent();
    return st;
  };
  SheetGrid one;
  std::string message;
  uint64_t beside = 0;
  ASSERT_EQ(read("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", 1, one, message, beside), XlsxStatus::kOk);
  beside -= sizeof(cellItem) + 2 * sizeof(uint32_t);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t claim = 0;
    for (uint32_t w : c.widths) claim += w;
    for (uint64_t maxCells : {claim, claim - 1}) {
      SheetGrid g;
      uint64_t spent = 0;
      XlsxStatus st = read(c.rows, maxCells, g, message, spent);
      if (maxCells < claim) {
        EXPECT_EQ(st, XlsxStatus::kBadSheet);
        EXPECT_EQ(message, "sheet too large");
        continue;
      }
      ASSERT_EQ(st, XlsxStatus::kOk) << message;
      ASSERT_TRUE(g.wellFormed());
      EXPECT_EQ(g.cells.size(), claim);
      ASSERT_EQ(g.rows, c.widths.size());
      for (uint64_t r = 0; r < g.rows; ++r) EXPECT_EQ(g.width(r), c.widths[r]) << r;
      EXPECT_EQ(g.cols, *std::max_element(c.widths.begin(), c.widths.end()));
      EXPECT_EQ(g.gapBefore, c.gaps);
      EXPECT_EQ(spent, claim * sizeof(cellItem) + (g.rows + 1) * sizeof(uint32_t) + beside);
    }
  }
}

// The same in an xls sheet: the first row (a header or not, its own width, nothing when it holds
// no value) and the rows that hold values, each up to its last value; BLANK and MULBLANK records
// claim nothing.
TEST_F(Hostile, XlsFarCellsClaimTheirOwnRows) {
  SheetGrid g;
  g.rows = 1;
  g.cols = 2;
  g.cells = {cellItem{1.0, 0, kCellNumber}, cellItem{2.0, 0, kCellNumber}};
  std::string file, message;
  ASSERT_TRUE(WriteXls(g, file, message));
  CompoundFileReader cf;
  std::string stream;
  ASSERT_TRUE(cf.open(file.data(), file.size(), message));
  ASSERT_TRUE(cf.readStream(u"Workbook", stream, message));
  // The second number moves to (row, col); a BLANK and a MULBLANK (cols 250 to 255) follow it.
  auto book = [&](uint16_t firstRow, uint16_t row, uint16_t col, uint16_t blankRow) {
    std::string s = stream;
    Set16(s, s.find(std::string("\x7E\x02\x0A\x00", 4)) + 4, firstRow);
    size_t second = s.rfind(std::string("\x7E\x02\x0A\x00", 4));  // an RK record
    EXPECT_NE(second, std::string::npos);
    Set16(s, second + 4, row);
    Set16(s, second + 6, col);
    std::string blanks("\x01\x02\x06\x00", 4);
    blanks += std::string(6, '\0');
    Set16(blanks, 4, blankRow);
    Set16(blanks, 6, 255);
    std::string mul("\xBE\x00\x12\x00", 4);
    mul += std::string(18, '\0');
    Set16(mul, 4, blankRow);
    Set16(mul, 6, 250);
    Set16(mul, 20, 255);
    s.insert(second + 14, blanks + mul);
    return WriteCompoundFile({{u"Workbook", s}});
  };
  // room: what the budget leaves the read, all it admits when 0.
  auto read = [&](const std::string& bytes, uint64_t maxCells, SheetGrid& got, uint64_t& spent, uint64_t room = 0) {
    ImportBudget budget(nullptr, bytes.size());
    if (room) budget.Spend(budget.Room() - room);
    const uint64_t before = budget.Spent();
    ReadLimits limits{uint64_t(1) << 30, maxCells, &budget};
    XlsBook xls;
    EXPECT_TRUE(xls.open(bytes.data(), bytes.size(), limits)) << xls.error();
    bool ok = false;
    try {
      ok = xls.readSheet(L, 0, got, message);
    } catch (const ImportRefused&) {
      message = "refused";
    }
    spent = budget.Spent() - before;
    return ok;
  };
  const struct {
    const char* name;
    uint16_t firstRow, row, col, blankRow;
    std::vector<uint32_t> widths;
    std::vector<uint32_t> gaps;
  } cases[] = {
      {"A1 and IV65536", 0, 65535, 255, 65535, {1, 256}, {0, 65534}},
      {"A1 and A65536, blanks at IV20000", 0, 65535, 0, 19999, {1, 1}, {0, 65534}},
      {"A1 and B1, blanks at IV65536", 0, 0, 1, 65535, {2}, {0}},
      {"A1 and C4", 0, 3, 2, 0, {1, 3}, {0, 2}},
      {"A3 and C4: the first row stays, empty", 2, 3, 2, 0, {0, 1, 3}, {0, 1, 0}},
  };
  // What stays spent beside the grid's cells, the places of its rows in them (4 bytes a row and
  // the end) and its count of the rows left out before each row (4 bytes a row), learnt from the
  // book as written: one row of two cells.
  SheetGrid base;
  uint64_t beside = 0;
  ASSERT_TRUE(read(file, 2, base, beside)) << message;
  beside -= 2 * sizeof(cellItem) + 2 * sizeof(uint32_t) + sizeof(uint32_t);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t claim = 0;
    for (uint32_t w : c.widths) claim += w;
    std::string bytes = book(c.firstRow, c.row, c.col, c.blankRow);
    for (uint64_t maxCells : {claim, claim - 1}) {
      SheetGrid got;
      uint64_t spent = 0;
      bool ok = read(bytes, maxCells, got, spent);
      if (maxCells < claim) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(message, "sheet too large");
        continue;
      }
      ASSERT_TRUE(ok) << message;
      ASSERT_TRUE(got.wellFormed());
      EXPECT_EQ(got.cells.size(), claim);
      ASSERT_EQ(got.rows, c.widths.size());
      for (uint64_t r = 0; r < got.rows; ++r) EXPECT_EQ(got.width(r), c.widths[r]) << r;
      EXPECT_EQ(got.gapBefore, c.gaps);
      EXPECT_EQ(got.cell(c.firstRow ? 1 : 0, 0).number, 1.0);
      EXPECT_EQ(got.cell(got.rows - 1, c.col).number, 2.0);
      if (c.firstRow) {
        EXPECT_EQ(got.cell(0, 0).type, kCellEmpty);
      }
      EXPECT_EQ(spent, claim * sizeof(cellItem) + (got.rows + 1) * sizeof(uint32_t) +
                           got.rows * sizeof(uint32_t) + beside);
      // While the grid is laid out, the width and then the grid row of each sheet row up to the
      // last that holds a value are held beside it, 4 bytes a row: the read needs that much room
      // more than it keeps.
      const uint64_t layout = (std::max(c.row, c.firstRow) + 1u) * 4u;
      uint64_t kept = 0;
      SheetGrid again;
      EXPECT_TRUE(read(bytes, maxCells, again, kept, spent + layout)) << message;
      EXPECT_EQ(kept, spent);
      EXPECT_FALSE(read(bytes, maxCells, again, kept, spent + layout - 1));
    }
  }
}

TEST_F(Hostile, PartsInflateWithinTheirRatio) {
  // Blanks deflate about a thousandfold: past the ratio once they pass its floor.
  std::string blanks = SheetOf("<row><c><v>1</v></c></row>" + std::string(4u << 20, ' '));
  std::string pkg = ReplacePart(Fixture("hand.xlsx"), "xl/worksheets/sheet1.xml", blanks);
  ImportBudget big(nullptr, uint64_t(1) << 30);
  ReadLimits limits = DefaultReadLimits();
  limits.budget = &big;
  SheetGrid g;
  std::string message;
  EXPECT_EQ(ReadXlsxSheet(L, pkg.data(), pkg.size(), XlsxSheetPick{}, false, limits, g, message),
            XlsxStatus::kBadSheet);
  EXPECT_NE(message.find("inflates beyond its ratio"), std::string::npos) << message;
  EXPECT_LT(big.Spent(), 4096u);  // the parts are freed, their bytes given back: the texts stay spent
  // Without an import budget (the workbook class) only the size limit holds.
  EXPECT_EQ(Xlsx(pkg), XlsxStatus::kOk);
  // A part that understates its size is cut as its bytes pass the ratio.
  std::string lying = pkg;
  const std::string part = "xl/worksheets/sheet1.xml";
  for (size_t at = lying.find(part); at != std::string::npos; at = lying.find(part, at + 1)) {
    if (at >= 46 && lying.compare(at - 46, 4, "PK\x01\x02") == 0) Set32(lying, at - 46 + 24, 100);
    if (at >= 30 && lying.compare(at - 30, 4, "PK\x03\x04") == 0) Set32(lying, at - 30 + 22, 100);
  }
  ASSERT_NE(lying, pkg);
  EXPECT_EQ(ReadXlsxSheet(L, lying.data(), lying.size(), XlsxSheetPick{}, false, limits, g, message),
            XlsxStatus::kBadSheet);
  EXPECT_NE(message.find("inflates beyond its ratio"), std::string::npos) << message;
  // Numbers that vary deflate a few times only: within the ratio.
  std::string rows;
  for (int i = 0; i < 40000; ++i) rows += "<row><c><v>" + std::to_string(i * 7919 % 100003) + "</v></c></row>";
  pkg = ReplacePart(Fixture("hand.xlsx"), "xl/worksheets/sheet1.xml", SheetOf(rows));
  EXPECT_EQ(ReadXlsxSheet(L, pkg.data(), pkg.size(), XlsxSheetPick{}, false, limits, g, message), XlsxStatus::kOk)
      << message;
  EXPECT_EQ(g.rows, 40000u);
}

TEST_F(Hostile, ParsedPagesAreSpentAndGivenBack) {
  std::string xml = "<r>" + std::string(100000, ' ');
  for (int i = 0; i < 20000; ++i) xml += "<a/>";
  xml += "</r>";
  ImportBudget b(nullptr, 0);
  {
    ImportBudget::Charging charging(&b);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(xml.data(), xml.size()));
    EXPECT_GT(b.Spent(), xml.size());  // the copy of the text and the nodes
  }
  EXPECT_EQ(b.Spent(), 0u);
  b.Spend(b.Room() - xml.size());  // no room for the nodes beside the text
  {
    ImportBudget::Charging charging(&b);
    pugi::xml_document doc;
    EXPECT_EQ(doc.load_buffer(xml.data(), xml.size()).status, pugi::status_out_of_memory);
  }
}

TEST_F(Hostile, SharedTextCopiesAreSpentAndNothingIsLeftHalfBuilt) {
  SheetGrid g;
  g.rows = 101;
  g.cols = 1;
  g.cells.assign(101, cellItem{});
  g.at(0, 0) = cellItem{0.0, g.addText("h"), kCellInlineString};
  uint32_t big = g.addText(std::string(1u << 20, 'a'));
  for (uint64_t r = 1; r < g.rows; ++r) g.at(r, 0) = cellItem{0.0, big, kCellSharedString};
  TObject out;
  zol::SetNil(&out);
  {
    // 100 copies of 1 MiB against a floor of 48 MiB.
    ImportBudget b(L, 0);
    EXPECT_THROW(Data2VqTable(L, &out, g, true, false, false, &b), ImportRefused);
    EXPECT_EQ(out.tag, ZOL_TNIL);
  }
  g.rows = 41;  // 40 copies fit
  ImportBudget b(L, 0);
  Data2VqTable(L, &out, g, true, false, false, &b);
  ASSERT_EQ(out.tag, ZOL_THASH);
  EXPECT_EQ(ZOL_StringLen(ZOL_HashGetSZString(L, ZOL_HashGetInt64(out.value.h, 39)->value.h, "h")), 1 << 20);
  ZOL_FreeObjectContent(L, &out);
}

TEST_F(Hostile, CollidingHeaderNamesPayForTheirChains) {
  // The string hash reads the first 21 bytes of a 64-byte text: these names agree there.
  auto grid = [](bool colliding) {
    SheetGrid g;
    g.rows = 2;
    g.cols = 3000;
    g.cells.assign(g.rows * g.cols, cellItem{});
    for (uint64_t c = 0; c < g.cols; ++c) {
      char name[65];
      if (colliding)
        std::snprintf(name, sizeof name, "%s%024llu", std::string(40, 'h').c_str(), (unsigned long long)c);
      else
        std::snprintf(name, sizeof name, "%06llu%s", (unsigned long long)c, std::string(58, 'h').c_str());
      g.at(0, c) = cellItem{0.0, g.addText(name), kCellInlineString};
      g.at(1, c) = cellItem{1.0, 0, kCellNumber};
    }
    return g;
  };
  TObject out;
  zol::SetNil(&out);
  ImportBudget spread(L, 0);
  Data2VqTable(L, &out, grid(false), true, false, false, &spread);
  ASSERT_EQ(out.tag, ZOL_THASH);
  ZOL_FreeObjectContent(L, &out);
  ImportBudget colliding(L, 0);
  EXPECT_THROW(Data2VqTable(L, &out, grid(true), true, false, false, &colliding), ImportRefused);
  EXPECT_EQ(out.tag, ZOL_TNIL);
}
