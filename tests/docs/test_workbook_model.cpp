// The workbook model: inserting and deleting rows and columns, shared formats,
// date serials, and its package reader on damaged and hostile packages.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "runtime/docs/workbook_io.h"
#include "runtime/docs/workbook_model.h"
#include "support/case_fold_oracle.h"
#include "support/utf8_of.h"
#include "support/zip_parts.h"

namespace {

using namespace zol::docs;

std::string Merges(const Worksheet& ws) {
  std::string s;
  for (const XRange& m : ws.merges)
    s += std::to_string(m.c1) + "," + std::to_string(m.r1) + ":" + std::to_string(m.c2) + "," + std::to_string(m.r2) +
         " ";
  return s;
}

TEST(WorkbookModel, RowAndColumnShifts) {
  struct Case {
    const char* what;
    bool rows, insert;
    uint32_t at, count;
    const char* merges;  // of B2:C4 after the change
    uint32_t col, row;   // where the cell of C3 is then; 0 when it went
  } cases[] = {
      {"insert above", true, true, 1, 2, "2,4:3,6 ", 3, 5},
      {"insert inside", true, true, 3, 1, "2,2:3,5 ", 3, 4},
      {"insert below", true, true, 5, 3, "2,2:3,4 ", 3, 3},
      {"delete above", true, false, 1, 1, "2,1:3,3 ", 3, 2},
      {"delete inside", true, false, 3, 1, "2,2:3,3 ", 0, 0},
      {"delete over the top", true, false, 1, 3, "2,1:3,1 ", 0, 0},
      {"delete all", true, false, 2, 3, "", 0, 0},
      {"insert left", false, true, 1, 1, "3,2:4,4 ", 4, 3},
      {"delete left", false, false, 1, 1, "1,2:2,4 ", 2, 3},
      {"delete one of two", false, false, 3, 1, "2,2:2,4 ", 0, 0},
      {"delete both", false, false, 2, 2, "", 0, 0},
      {"count zero", true, false, 2, 0, "2,2:3,4 ", 3, 3},
  };
  for (const Case& c : cases) {
    Worksheet ws;
    ws.merges.push_back(XRange{2, 2, 3, 4});
    ws.cell(3, 3).number = 33;
    ws.comments[CellKey(3, 3)] = XComment{"n", "a"};
    ws.links[CellKey(3, 3)] = "http://x/";
    ws.rows[3].height = 20;
    ws.cols[3].width = 30;
    if (c.rows)
      c.insert ? ws.insertRows(c.at, c.count) : ws.deleteRows(c.at, c.count);
    else
      c.insert ? ws.insertCols(c.at, c.count) : ws.deleteCols(c.at, c.count);
    EXPECT_EQ(Merges(ws), c.merges) << c.what;
    if (c.col) {
      ASSERT_EQ(ws.cells.size(), 1u) << c.what;
      XCell* moved = ws.find(c.col, c.row);
      ASSERT_NE(moved, nullptr) << c.what;
      EXPECT_EQ(moved->number, 33) << c.what;
      EXPECT_EQ(ws.comments.count(CellKey(c.col, c.row)), 1u) << c.what;
      EXPECT_EQ(ws.links.count(CellKey(c.col, c.row)), 1u) << c.what;
      EXPECT_EQ(ws.rows.count(c.row), 1u) << c.what;
      EXPECT_EQ(ws.cols.count(c.col), 1u) << c.what;
    } else {
      EXPECT_TRUE(ws.cells.empty()) << c.what;
      EXPECT_TRUE(ws.comments.empty()) << c.what;
    }
  }
  // What is pushed past the last row is lost.
  Worksheet ws;
  ws.cell(1, 1048575).number = 1;
  ws.cell(1, 1048576).number = 2;
  ws.insertRows(1048575, 1);
  ASSERT_EQ(ws.cells.size(), 1u);
  EXPECT_EQ(ws.find(1, 1048576)->number, 1);
}

TEST(WorkbookModel, EqualFormatsShareOneEntry) {
  Styles st;
  XFont f;
  f.name = "Arial";
  uint32_t a = st.addFont(f), b = st.addFont(f);
  EXPECT_EQ(a, b);
  f.bold = true;
  EXPECT_NE(st.addFont(f), a);
  XFormat x, y;
  x.font = a;
  y.font = a;
  y.hasAlignment = true;
  EXPECT_EQ(st.addFormat(x), st.addFormat(x));
  EXPECT_NE(st.addFormat(x), st.addFormat(y));
  EXPECT_EQ(st.addNumFmt("0.00"), 2u);
  EXPECT_EQ(st.addNumFmt("0.0000"), 164u);
  EXPECT_EQ(st.addNumFmt("0.0000"), 164u);
  EXPECT_EQ(st.addNumFmt("#"), 165u);
  EXPECT_EQ(st.numFmtCode(164), "0.0000");
  EXPECT_EQ(st.numFmtCode(0), "General");

  // The written package keeps only the formats its cells use.
  Workbook wb;
  Worksheet& ws = *wb.sheets[0];
  for (uint32_t r = 1; r <= 50; ++r) {
    XFormat fm;
    XFill fill;
    fill.pattern = static_cast<uint8_t>(1 + r % 3);
    fm.fill = wb.styles.addFill(fill);
    ws.cell(1, r).xf = wb.styles.addFormat(fm);
  }
  for (uint32_t r = 1; r <= 40; ++r) ws.cell(1, r).xf = 0;  // 41..50 keep theirs
  std::string pkg, message;
  ASSERT_TRUE(WriteWorkbook(wb, pkg, message)) << message;
  Workbook back;
  ASSERT_TRUE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), back, message)) << message;
  EXPECT_EQ(back.styles.xfs.size(), 4u);  // the default and three fills
}

TEST(WorkbookModel, DateSerials) {
  struct Case {
    double serial;
    bool date1904;
    double day;  // days since 1899-12-30
  } cases[] = {
      {1, false, 2},   {59, false, 60},   {60, false, 60},
      {61, false, 61}, {0.5, false, 1.5}, {45000.25, false, 45000.25},
      {0, true, 1462}, {1, true, 1463},
  };
  for (const Case& c : cases) EXPECT_EQ(SerialToDate(c.serial, c.date1904), c.day) << c.serial;
}

// A package with every part the reader follows.
std::string RichPackage() {
  Workbook wb;
  wb.insertSheet(1, "second");
  Worksheet& ws = *wb.sheets[0];
  for (uint32_t r = 1; r <= 3; ++r)
    for (uint32_t c = 1; c <= 3; ++c) {
      XCell& x = ws.cell(c, r);
      x.type = (r + c) % 2 ? xcNumber : xcInlineString;
      x.number = r * c;
      x.text = "t" + std::to_string(r * c);
    }
  XFormat f;
  XFont font;
  font.name = "Arial";
  f.font = wb.styles.addFont(font);
  f.hasAlignment = true;
  f.alignment.horizontal = 2;
  ws.cell(1, 1).xf = wb.styles.addFormat(f);
  ws.cell(2, 2).formula = "A1*2";
  ws.comments[CellKey(1, 2)] = XComment{"note", "me"};
  ws.links[CellKey(2, 3)] = "http://example.com/";
  ws.merges.push_back(XRange{1, 5, 2, 6});
  ws.frozen = true;
  ws.paneRow = 2;
  ws.cols[2].width = 20;
  ws.rows[2].hidden = true;
  std::string pkg, message;
  WriteWorkbook(wb, pkg, message);
  return pkg;
}

TEST(WorkbookModel, CutAndFlippedPackagesNeverCrash) {
  const std::string pkg = RichPackage();
  std::string message;
  Workbook wb;
  ASSERT_TRUE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message)) << message;
  ASSERT_EQ(wb.sheets.size(), 2u);
  // Cut anywhere: the central directory is gone, so nothing loads.
  for (size_t n = 0; n < pkg.size(); ++n) {
    Workbook cut;
    EXPECT_FALSE(ReadWorkbook(pkg.data(), n, DefaultReadLimits(), cut, message)) << n;
  }
  // Flipped bytes load or fail, within bounds.
  for (size_t i = 0; i < pkg.size(); i += 3) {
    std::string bad = pkg;
    bad[i] = static_cast<char>(bad[i] ^ 0x5A);
    Workbook w;
    if (ReadWorkbook(bad.data(), bad.size(), DefaultReadLimits(), w, message)) {
      ASSERT_FALSE(w.sheets.empty());
      for (const auto& s : w.sheets)
        for (const auto& kv : s->cells) ASSERT_LT(kv.second.xf, w.styles.xfs.size());
    }
  }
}

std::string WithSheetXml(const std::string& sheet) {
  return zoltest::PackageOf({
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
       "Id=\"r1\" Type=\"http://x/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" r:id=\"r1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"r1\" Type=\"http://x/worksheet\" Target=\"s.xml\"/></Relationships>"},
      {"xl/s.xml", sheet},
  });
}

TEST(WorkbookModel, HostilePackagesStayWithinBounds) {
  std::string message;
  // A sheet of a hand-written package loads, cells without references included.
  {
    Workbook wb;
    std::string pkg = WithSheetXml(
        "<worksheet><sheetData><row><c><v>1</v></c><c t=\"b\"><v>1</v></c></row>"
        "<row r=\"3\"><c r=\"C3\" t=\"e\"><v>#REF!</v></c><c t=\"d\"><v>1900-03-01T12:00:00</v></c>"
        "<c t=\"d\"><v>18:00:00</v></c><c t=\"d\"><v>soon</v></c></row>"
        "</sheetData></worksheet>");
    ASSERT_TRUE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message)) << message;
    Worksheet& ws = *wb.sheets[0];
    EXPECT_EQ(ws.find(1, 1)->number, 1);
    EXPECT_EQ(ws.find(2, 1)->type, xcBool);
    EXPECT_EQ(ws.find(3, 3)->text, "#REF!");
    EXPECT_EQ(ws.find(4, 3)->type, xcDate);
    EXPECT_EQ(ws.find(4, 3)->number, 61.5);
    // A time alone is a time of day; a text that is no date stays that text.
    EXPECT_EQ(ws.find(5, 3)->type, xcDate);
    EXPECT_EQ(ws.find(5, 3)->number, 0.75);
    EXPECT_EQ(ws.find(6, 3)->type, xcInlineString);
    EXPECT_EQ(ws.find(6, 3)->text, "soon");
  }
  struct Case {
    const char* what;
    std::string sheet;
    bool loads;
  } cases[] = {
      {"row past the last", "<worksheet><sheetData><row r=\"1048577\"/></sheetData></worksheet>", false},
      {"column past the last", "<worksheet><sheetData><row><c r=\"XFE1\"/></row></sheetData></worksheet>", false},
      {"cell of another row", "<worksheet><sheetData><row r=\"2\"><c r=\"A1\"/></row></sheetData></worksheet>", false},
      {"unknown type", "<worksheet><sheetData><row><c t=\"q\"><v>1</v></c></row></sheetData></worksheet>", false},
      {"bad number", "<worksheet><sheetData><row><c><v>1x</v></c></row></sheetData></worksheet>", false},
      {"missing shared string", "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>",
       false},
      {"not XML", "<worksheet><sheetData><row>", false},
      {"style index past the list",
       "<worksheet><sheetData><row><c s=\"99999\"><v>1</v></c></row></sheetData></worksheet>", true},
  };
  for (const Case& c : cases) {
    Workbook wb;
    std::string pkg = WithSheetXml(c.sheet);
    EXPECT_EQ(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message), c.loads) << c.what;
  }

  // More cells than the limit.
  std::string many = "<worksheet><sheetData><row>";
  for (int i = 0; i < 2000; ++i) many += "<c><v>1</v></c>";
  many += "</row></sheetData></worksheet>";
  std::string pkg = WithSheetXml(many);
  Workbook wb;
  EXPECT_FALSE(ReadWorkbook(pkg.data(), pkg.size(), ReadLimits{uint64_t(1) << 30, 1000}, wb, message));
  EXPECT_TRUE(ReadWorkbook(pkg.data(), pkg.size(), ReadLimits{uint64_t(1) << 30, 3000}, wb, message));

  // An inflation bomb stops at the budget.
  std::string bomb = "<worksheet><sheetData>" + std::string(16 << 20, ' ') + "</sheetData></worksheet>";
  pkg = WithSheetXml(bomb);
  bomb.clear();
  bomb.shrink_to_fit();
  EXPECT_LT(pkg.size(), 1u << 20);
  EXPECT_FALSE(ReadWorkbook(pkg.data(), pkg.size(), ReadLimits{uint64_t(4) << 20, 1000}, wb, message));

  // Wide column spans, many times over, cost no more than as many narrow ones.
  auto timeCols = [&](const char* span) {
    std::string cols = "<worksheet><cols>";
    for (int i = 0; i < 20000; ++i) cols += std::string("<col min=\"1\" max=\"") + span + "\" width=\"3\"/>";
    cols += "</cols><sheetData/></worksheet>";
    std::string p = WithSheetXml(cols);
    Workbook w;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(ReadWorkbook(p.data(), p.size(), DefaultReadLimits(), w, message));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  // Best of three, and a margin of a second: a busy machine must not fail this,
  // while spans expanded cell by cell would take far longer.
  auto best = [&](const char* span) { return std::min({timeCols(span), timeCols(span), timeCols(span)}); };
  double narrow = best("1");
  double wide = best("16384");
  EXPECT_LT(wide, 10 * narrow + 1.0);
}

// The parts of a book of one-cell sheets under the titles given, the cell holding the sheet's
// number. links has a letter per title ('r' when it is short): 'r' a relationship to the sheet's
// part, '-' no r:id, '?' an r:id that names no relationship; the part is there all the same.
std::vector<std::pair<std::string, std::string>> SheetsParts(const std::vector<std::string>& titles,
                                                             const std::string& links = "") {
  std::string book = "<workbook><sheets>", rels = "<Relationships>";
  std::vector<std::pair<std::string, std::string>> parts;
  for (size_t i = 0; i < titles.size(); ++i) {
    std::string n = std::to_string(i + 1);
    const char link = i < links.size() ? links[i] : 'r';
    book += "<sheet name=\"" + titles[i] + "\"";
    if (link != '-') book += std::string(" r:id=\"") + (link == '?' ? "x" : "r") + n + "\"";
    book += "/>";
    if (link == 'r')
      rels += "<Relationship Id=\"r" + n + "\" Type=\"http://x/worksheet\" Target=\"worksheets/s" + n + ".xml\"/>";
    parts.push_back({"xl/worksheets/s" + n + ".xml",
                     "<worksheet><sheetData><row><c><v>" + n + "</v></c></row></sheetData></worksheet>"});
  }
  parts.push_back({"_rels/.rels",
                   "<Relationships><Relationship Id=\"r1\" Type=\"http://x/officeDocument\" "
                   "Target=\"xl/workbook.xml\"/></Relationships>"});
  parts.push_back({"xl/workbook.xml", book + "</sheets></workbook>"});
  parts.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
  return parts;
}

TEST(WorkbookModel, ManySheetsLoadInLinearTime) {
  std::string message;
  // Titles keep their rules: a title taken in another case, or not a valid one, becomes the
  // first "SheetN" from the sheet's own number on that no title of the book holds.
  auto load = [&](size_t n, Workbook& wb) {
    std::vector<std::string> titles;
    for (size_t i = 1; i <= n; ++i) titles.push_back("T" + std::to_string(i));
    titles[1] = "t1";
    titles[2] = "bad[3]";
    titles[3] = "Sheet5";
    titles[4] = "sheet5";
    std::string pkg = zoltest::StoredPackageOf(SheetsParts(titles));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message)) << message;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(wb.sheets.size(), n);
    const char* want[] = {"T1", "Sheet2", "Sheet3", "Sheet5", "Sheet6", "T6"};
    for (size_t i = 0; i < 6 && i < wb.sheets.size(); ++i) EXPECT_EQ(wb.sheets[i]->title, want[i]) << i;
    if (wb.sheets.size() == n) {
      EXPECT_EQ(wb.sheets[n - 1]->find(1, 1)->number, double(n));
    }
    return s;
  };
  // Half the titles refused, the other half "Sheet1".."SheetN/2" after them: each refused one
  // passes over every later "SheetN" its number would take.
  auto loadHeld = [&](size_t n, Workbook& wb) {
    std::vector<std::string> titles;
    for (size_t i = 1; i <= n / 2; ++i) titles.push_back("bad[" + std::to_string(i) + "]");
    for (size_t i = 1; i <= n / 2; ++i) titles.push_back("Sheet" + std::to_string(i));
    std::string pkg = zoltest::StoredPackageOf(SheetsParts(titles));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message)) << message;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(wb.sheets.size(), n);
    if (wb.sheets.size() == n) {
      EXPECT_EQ(wb.sheets[0]->title, "Sheet" + std::to_string(n / 2 + 1));
      EXPECT_EQ(wb.sheets[n / 2 - 1]->title, "Sheet" + std::to_string(n));
      EXPECT_EQ(wb.sheets[n / 2]->title, "Sheet1");
      EXPECT_EQ(wb.sheets[n - 1]->title, "Sheet" + std::to_string(n / 2));
    }
    return s;
  };
  // A control of 1,000 sheets against 16 times as many, in the same run: lookups that scan every
  // part or every title before them would take some 250 times as long, not 16.
  Workbook wb;
  double small = std::min(load(1000, wb), load(1000, wb));
  double large = load(16000, wb);
  EXPECT_LT(large, 48 * small + 1.0) << large << " s against " << small << " s";
  small = std::min(loadHeld(1000, wb), loadHeld(1000, wb));
  large = loadHeld(16000, wb);
  EXPECT_LT(large, 48 * small + 1.0) << large << " s against " << small << " s";
}

// A package's titles keep the rules the classes keep: a title empty, equal to one before it
// under Unicode's simple case folding, over 31 UTF-16 units, not UTF-8, or holding a character
// the package holds only as its escape becomes the first "SheetN" that no title of the book
// holds, before or after it, as every other title the workbook refuses does. Every sheet keeps
// its own cells.
TEST(WorkbookModel, LoadedTitlesKeepTheTitleRules) {
  const std::string u20000 = "\xF0\xA0\x80\x80";
  std::string pairs31, pairs16, pairs15;
  for (int i = 0; i < 31; ++i) pairs31 += u20000;
  for (int i = 0; i < 16; ++i) pairs16 += u20000;
  for (int i = 0; i < 15; ++i) pairs15 += u20000;
  struct Case {
    std::vector<std::string> titles, want;
    const char* what;
    std::string links = "";  // as SheetsParts takes them
  } cases[] = {
      {{"\xC3\x89", "\xC3\xA9"}, {"\xC3\x89", "Sheet2"}, "\u00c9 \u00e9"},
      {{"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x82"}, {"\xCE\xA3\xCE\xA3", "Sheet2"}, "\u03a3\u03a3 \u03c3\u03c2"},
      {{"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"}, {"\xF0\x90\x90\x80", "Sheet2"}, "\U00010400 \U00010428"},
      {{"\xC3\x9F", "SS"}, {"\xC3\x9F", "SS"}, "\u00df SS: apart"},
      {{"\xC3\x9F", "SS", "Sheet2"}, {"\xC3\x9F", "SS", "Sheet2"}, "\u00df SS Sheet2: apart"},
      {{"\xE1\xBA\x9E", "\xC3\x9F", "ss"}, {"\xE1\xBA\x9E", "Sheet2", "ss"}, "\u1e9e \u00df ss"},
      {{"\xCF\x82", "\xCF\x83", "Sheet2"}, {"\xCF\x82", "Sheet3", "Sheet2"}, "\u03c2 \u03c3 Sheet2"},
      {{"'ab", "Sheet1"}, {"Sheet2", "Sheet1"}, "'ab Sheet1"},
      {{std::string(32, 'a'), "Sheet1"}, {"Sheet2", "Sheet1"}, "32 units, Sheet1"},
      {{"Sheet2", "sheet2", "x", "SHEET3"}, {"Sheet2", "Sheet4", "x", "SHEET3"}, "Sheet2 sheet2 x SHEET3"},
      {{"", "a"}, {"Sheet1", "a"}, "empty"},
      {{"a", ""}, {"a", "Sheet2"}, "empty after a"},
      {{"\xE2\x84\xAA", "k", "K"}, {"\xE2\x84\xAA", "Sheet2", "Sheet3"}, "Kelvin sign, k, K"},
      {{"\xC3\x9F", "s"}, {"\xC3\x9F", "s"}, "\u00df s: apart"},
      {{pairs31, pairs16, pairs15 + "a"}, {"Sheet1", "Sheet2", pairs15 + "a"}, "62, 32 and 31 units"},
      {{"a&#1;b", "a_x0001_b", "c&#x1F;", "d&#xFFFF;", "t&#9;u"},
       {"Sheet1", "a_x0001_b", "Sheet3", "Sheet4", "t\tu"},
       "escapes"},
      // Bytes that are no UTF-8: a surrogate's form, an overlong slash, a lone byte, a cut form.
      {{"a\xED\xA0\x80", "b\xC0\xAF", "c\xFF", "d\xE4\xB8", "\xE4\xB8\xAD"},
       {"Sheet1", "Sheet2", "Sheet3", "Sheet4", "\xE4\xB8\xAD"},
       "not UTF-8"},
      // A sheet never loaded, for want of a relationship, holds no title.
      {{"a", "A"}, {"A"}, "a without r:id, A", "-r"},
      {{"A", "a", "Sheet2"}, {"A", "Sheet2"}, "A a, Sheet2 without r:id", "rr-"},
      {{"Sheet2", "A", "a"}, {"A", "Sheet2"}, "Sheet2 of no relationship, A a", "?rr"},
      {{"a", "Sheet2", "A", "Sheet3"}, {"a", "Sheet2", "Sheet3"}, "a, Sheet2 unloaded, A Sheet3", "r-rr"},
  };
  for (const Case& c : cases) {
    std::string message;
    std::string pkg = zoltest::StoredPackageOf(SheetsParts(c.titles, c.links));
    Workbook wb;
    ASSERT_TRUE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message)) << message;
    std::vector<double> numbers;  // of the sheets loaded, in their order
    for (size_t i = 0; i < c.titles.size(); ++i)
      if (i >= c.links.size() || c.links[i] == 'r') numbers.push_back(double(i + 1));
    ASSERT_EQ(wb.sheets.size(), numbers.size()) << c.what;
    std::vector<std::string> got;
    for (size_t i = 0; i < wb.sheets.size(); ++i) {
      got.push_back(wb.sheets[i]->title);
      const XCell* own = wb.sheets[i]->find(1, 1);
      EXPECT_TRUE(own && own->number == numbers[i]) << c.what << ": sheet " << i;
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// Every code point whose simple fold (by Python's case data, the oracle) is not itself is one
// title with its fold, either way round: after one, the other is refused.
TEST(WorkbookModel, EveryCaseFoldTwinIsTaken) {
  const std::map<char32_t, char32_t> folds = zoltest::PythonSimpleCaseFolds();
  ASSERT_GT(folds.size(), 1400u);
  size_t in = 0;
  for (const auto& f : folds) {
    const std::string one = zoltest::Utf8Of(f.first);
    const std::string other = zoltest::Utf8Of(f.second);
    TitleSet first, second;
    first.add(one);
    second.add(other);
    ASSERT_TRUE(Workbook::validTitle(one, TitleSet())) << std::hex << static_cast<uint32_t>(f.first);
    ASSERT_TRUE(Workbook::validTitle(other, TitleSet())) << std::hex << static_cast<uint32_t>(f.first);
    for (bool twinIn : {Workbook::validTitle(other, first), Workbook::validTitle(one, second)})
      if (twinIn && ++in <= 20) ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(f.first);
  }
  EXPECT_EQ(in, 0u) << "of " << 2 * folds.size();
}

// Texts that Unicode's full case folding makes one (Python's casefold()), pair by pair: those the
// simple folding keeps apart (ß and SS, ﬁ and FI, ŉ and ʼN, İ and i̇), as the format's tools
// do, are two titles whichever comes first, and a book holding both loads with both; those it
// makes one (É and é, ẞ and ß, K and the Kelvin sign) are one title, and the second of them in a
// book loads as "Sheet2".
TEST(WorkbookModel, TitlesFullFoldingJoinsAreOneOrTwoAsTheSimpleFoldingSays) {
  const std::vector<zoltest::FoldPair> pairs = zoltest::PythonFullFoldPairs();
  // Unicode 14: 1,938 pairs, 286 of them apart; a broken oracle must not pass for an empty one.
  ASSERT_GT(pairs.size(), 1800u);
  size_t apart = 0, apartJoined = 0, one = 0, oneApart = 0;
  for (const zoltest::FoldPair& p : pairs) {
    std::string a, b;
    for (char32_t c : p.a) a += zoltest::Utf8Of(c);
    for (char32_t c : p.b) b += zoltest::Utf8Of(c);
    (p.one ? one : apart) += 1;
    TitleSet hasA, hasB;
    hasA.add(a);
    hasB.add(b);
    const bool added = Workbook::validTitle(b, hasA) && Workbook::validTitle(a, hasB);
    std::string message;
    std::string pkg = zoltest::StoredPackageOf(SheetsParts({a, b}));
    Workbook wb;
    ASSERT_TRUE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message)) << message;
    ASSERT_EQ(wb.sheets.size(), 2u);
    const std::vector<std::string> want = {a, p.one ? "Sheet2" : b};
    const bool loaded = wb.sheets[0]->title == want[0] && wb.sheets[1]->title == want[1];
    if (added != !p.one || !loaded) {
      ++(p.one ? oneApart : apartJoined);
      if (apartJoined + oneApart <= 20) ADD_FAILURE() << a << " | " << b << (p.one ? ": one" : ": apart");
    }
  }
  EXPECT_EQ(apartJoined, 0u) << "of " << apart << " pairs apart";
  EXPECT_EQ(oneApart, 0u) << "of " << one << " pairs one";
}

TEST(WorkbookModel, NumbersReadAsTheSchemaCollapsesThem) {
  struct Case {
    const char* v;
    bool loads;
    double number;  // NaN: an empty cell
  } cases[] = {
      {" 41", true, 41},
      {"41 ", true, 41},
      {"\n41\n", true, 41},
      {"\t-4.5\r", true, -4.5},
      {" \t\r\n1E+20 ", true, 1e20},
      {"", true, NAN},
      {"41", true, 41},
      {"4 1", false, 0},
      {" ", false, 0},
      {"\n", false, 0},
      {"41 x", false, 0},
      {"\v41", false, 0},
  };
  std::string message;
  for (const Case& c : cases) {
    Workbook wb;
    std::string pkg = WithSheetXml(std::string("<worksheet><sheetData><row><c><v>") + c.v +
                                   "</v></c><c><v>2</v></c></row></sheetData></worksheet>");
    ASSERT_EQ(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message), c.loads) << c.v;
    if (!c.loads) continue;
    const XCell* cell = wb.sheets[0]->find(1, 1);
    if (std::isnan(c.number)) {
      EXPECT_TRUE(!cell || cell->type == xcEmpty) << c.v;
    } else {
      EXPECT_EQ(cell->number, c.number) << c.v;
    }
  }
}

TEST(WorkbookModel, NumbersPastTheRangeLoadAsTheirErrorCells) {
  // What Python's float() makes of each text; an infinity the model keeps as the error cell a
  // script storing it makes, so that the book still saves as one Excel reads.
  const double maxDouble = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct Case {
    const char* v;
    const char* error;  // "" for a number
    double number;
  } cases[] = {
      {"1.7976931348623157e+308", "", maxDouble},
      {"1.79769313486232e+308", "#DIV/0!", 0},
      {"-1e309", "#DIV/0!", 0},
      {" 1E+400\n", "#DIV/0!", 0},
      {"-Infinity", "#DIV/0!", 0},
      {"NaN", "#NUM!", 0},
      {"5e-324", "", tiny},
      {"2.5e-324", "", tiny},
      {"2.4703282292062328e-324", "", tiny},
      {"2.4703282292062327e-324", "", 0.0},
      {"2e-324", "", 0.0},
      {"1e-400", "", 0.0},
      {"-1e-400", "", -0.0},
  };
  std::string message;
  for (const Case& c : cases) {
    Workbook wb;
    std::string pkg = WithSheetXml(std::string("<worksheet><sheetData><row><c><v>") + c.v +
                                   "</v></c><c><v>2</v></c></row></sheetData></worksheet>");
    ASSERT_TRUE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message)) << c.v << ": " << message;
    // Saved and loaded again, the cell stays what it was.
    std::string saved;
    ASSERT_TRUE(WriteWorkbook(wb, saved, message)) << message;
    Workbook back;
    ASSERT_TRUE(ReadWorkbook(saved.data(), saved.size(), DefaultReadLimits(), back, message)) << message;
    for (const Workbook* w : {&wb, &back}) {
      const XCell* cell = w->sheets[0]->find(1, 1);
      ASSERT_TRUE(cell) << c.v;
      if (*c.error) {
        EXPECT_EQ(cell->type, xcError) << c.v;
        EXPECT_EQ(cell->text, c.error) << c.v;
      } else {
        EXPECT_EQ(cell->type, xcNumber) << c.v;
        EXPECT_EQ(std::memcmp(&cell->number, &c.number, sizeof(double)), 0) << c.v << " read as " << cell->number;
      }
      EXPECT_EQ(w->sheets[0]->find(2, 1)->number, 2) << c.v;
    }
  }
  // Still no number: the range lends no text a form it has not.
  for (const char* v : {"1e309x", "1e-400 5", "--1e309", "1e30 9"}) {
    Workbook wb;
    std::string pkg =
        WithSheetXml(std::string("<worksheet><sheetData><row><c><v>") + v + "</v></c></row></sheetData></worksheet>");
    EXPECT_FALSE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message)) << v;
    EXPECT_EQ(message, "bad number") << v;
  }
}

// Two parts of names of one length, the second renamed in the package's bytes (its local
// header and its directory entry) to the name given: libzip adds no name twice itself.
std::string WithSecondSheetNamed(const char* name, const std::string& first, const std::string& second) {
  std::string pkg = zoltest::PackageOf({
      {"_rels/.rels",
       "<Relationships><Relationship Id=\"r1\" Type=\"http://x/officeDocument\" Target=\"xl/workbook.xml\"/>"
       "</Relationships>"},
      {"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" r:id=\"r1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"r1\" Type=\"http://x/worksheet\" Target=\"s.xml\"/></Relationships>"},
      {"xl/s.xml", first},
      {"xl/t.xml", second},
  });
  const std::string from = "xl/t.xml";
  EXPECT_EQ(std::strlen(name), from.size());
  int renamed = 0;
  for (size_t at = pkg.find(from); at != std::string::npos; at = pkg.find(from, at + 1), ++renamed)
    pkg.replace(at, from.size(), name);
  EXPECT_EQ(renamed, 2);
  return pkg;
}

TEST(WorkbookModel, PackageHoldingANameTwiceIsRefused) {
  auto sheet = [](int v) {
    return "<worksheet><sheetData><row><c><v>" + std::to_string(v) + "</v></c></row></sheetData></worksheet>";
  };
  std::string message;
  Workbook wb;
  std::string pkg = WithSecondSheetNamed("xl/s.xml", sheet(1), sheet(2));
  EXPECT_FALSE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message));
  EXPECT_EQ(message, "the package holds part xl/s.xml twice");
  // A name that differs in ASCII case only is the same part held twice, named as stored first.
  pkg = WithSecondSheetNamed("XL/S.xml", sheet(1), sheet(2));
  EXPECT_FALSE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message));
  EXPECT_EQ(message, "the package holds part xl/s.xml twice");
}

// Parts are found without regard to ASCII case: a name spelled another way in case only is the
// part held twice, whichever entry comes first, and the first is named. Names that differ by
// more, or in letters beyond ASCII, are parts of their own.
TEST(WorkbookModel, NamesEqualButForCaseAreOnePartHeldTwice) {
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml", "<Types/>"},
      {"_rels/.rels",
       "<Relationships><Relationship Id=\"r1\" Type=\"http://x/officeDocument\" Target=\"xl/workbook.xml\"/>"
       "</Relationships>"},
      {"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" r:id=\"r1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"r1\" Type=\"http://x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"r2\" Type=\"http://x/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml", "<sst><si><t>one</t></si></sst>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet><sheetData><row><c><v>1</v></c><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>"},
  };
  const struct {
    const char *part, *twin;
    bool twinFirst;
    const char* named;  // nullptr: the book loads
  } cases[] = {
      {"xl/worksheets/sheet1.xml", "XL/WORKSHEETS/SHEET1.XML", true, "XL/WORKSHEETS/SHEET1.XML"},
      {"xl/worksheets/sheet1.xml", "XL/WORKSHEETS/SHEET1.XML", false, "xl/worksheets/sheet1.xml"},
      {"xl/worksheets/sheet1.xml", "xl/worksheets/Sheet1.xml", true, "xl/worksheets/Sheet1.xml"},
      {"[Content_Types].xml", "[CONTENT_TYPES].XML", true, "[CONTENT_TYPES].XML"},
      {"[Content_Types].xml", "[content_types].xml", false, "[Content_Types].xml"},
      {"_rels/.rels", "_RELS/.RELS", false, "_rels/.rels"},
      {"xl/_rels/workbook.xml.rels", "XL/_rels/workbook.xml.rels", true, "XL/_rels/workbook.xml.rels"},
      {"xl/workbook.xml", "xl/WorkBook.xml", false, "xl/workbook.xml"},
      {"xl/sharedStrings.xml", "xl/SharedStrings.xml", true, "xl/SharedStrings.xml"},
      // The letters' edges and what lies beside them.
      {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", true, nullptr},
      {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml@", true, nullptr},
      {"xl/worksheets/sheet1.xml", "xl/[orksheets/sheet1.xml", false, nullptr},
      {"xl/worksheets/sheet1.xml", "xl/{orksheets/sheet1.xml", false, nullptr},
      {"xl/worksheets/sheet1.xml", "Xl/worksheets/sheet1.xml", false, "xl/worksheets/sheet1.xml"},
      {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xmL", false, "xl/worksheets/sheet1.xml"},
      {"xl/sharedStrings.xml", "xl/sharedStrings.xml\xC3\xA9", true, nullptr},
      {"xl/sharedStrings.xml\xC3\xA9", "xl/sharedStrings.xml\xC3\x89", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.part) + " " + c.twin);
    auto with = parts;
    auto same = std::find_if(with.begin(), with.end(), [&](const auto& p) { return p.first == c.part; });
    const std::string content = same == with.end() ? "x" : same->second;
    if (same == with.end()) with.push_back({c.part, content});
    const std::string pkg = zoltest::PackageOf(zoltest::WithEntryBeside(with, c.part, {c.twin, content}, c.twinFirst));
    Workbook wb;
    std::string message;
    if (!c.named) {
      ASSERT_TRUE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message)) << message;
      const XCell* shared = wb.sheets[0]->find(2, 1);
      ASSERT_NE(shared, nullptr);
      EXPECT_EQ(shared->text, "one");
      continue;
    }
    EXPECT_FALSE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message));
    EXPECT_EQ(message, std::string("the package holds part ") + c.named + " twice");
  }
}

// A name stored without the UTF-8 flag in bytes that are no UTF-8 is read as code page 437 (as
// Python's zipfile reads it): 0x82 is U+00E9, so "s\x82.xml" finds the part its UTF-8 name
// "s\xC3\xA9.xml" finds, and the two are one part held twice.
TEST(WorkbookModel, NamesThatReadAlikeInTheirEncodingsAreOnePart) {
  const std::string sheet1 = "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>";
  const std::string sheet2 = "<worksheet><sheetData><row><c><v>2</v></c></row></sheetData></worksheet>";
  const struct {
    const char *first, *second, *named;
  } cases[] = {
      {"xl/s\xC3\xA9.xml", "xl/s\x82.xml", "xl/s\xC3\xA9.xml"},
      {"xl/s\x82.xml", "xl/s\xC3\xA9.xml", "xl/s\x82.xml"},
      {"xl/s\xC3\xA9.xml", "xl/s\x90.xml", nullptr},  // U+00C9: another letter, not folded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + c.second);
    const std::string pkg = zoltest::StoredPackageOf({
        {"_rels/.rels",
         "<Relationships><Relationship Id=\"r1\" Type=\"http://x/officeDocument\" Target=\"xl/workbook.xml\"/>"
         "</Relationships>"},
        {"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" r:id=\"r1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"r1\" Type=\"http://x/worksheet\" Target=\"s\xC3\xA9.xml\"/>"
         "</Relationships>"},
        {c.first, sheet1},
        {c.second, sheet2},
    });
    Workbook wb;
    std::string message;
    if (!c.named) {
      ASSERT_TRUE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message)) << message;
      EXPECT_EQ(wb.sheets[0]->find(1, 1)->number, 1);
      continue;
    }
    EXPECT_FALSE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message));
    EXPECT_EQ(message, std::string("the package holds part ") + c.named + " twice");
  }
}

TEST(WorkbookModel, FirstOfTwoEqualRelationshipIdsNamesTheSheet) {
  auto book = [](const std::string& firstTarget, const std::string& secondTarget) {
    auto rel = [](const std::string& target) {
      return "<Relationship Id=\"r1\" Type=\"http://x/worksheet\" Target=\"" + target + "\"/>";
    };
    return zoltest::PackageOf({
        {"_rels/.rels",
         "<Relationships><Relationship Id=\"r1\" Type=\"http://x/officeDocument\" Target=\"xl/workbook.xml\"/>"
         "</Relationships>"},
        {"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" r:id=\"r1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", "<Relationships>" + rel(firstTarget) + rel(secondTarget) + "</Relationships>"},
        {"xl/s.xml", "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>"},
        {"xl/t.xml", "<worksheet><sheetData><row><c><v>2</v></c></row></sheetData></worksheet>"},
    });
  };
  std::string message;
  for (auto [first, second, want] : {std::make_tuple("s.xml", "t.xml", 1.0), std::make_tuple("t.xml", "s.xml", 2.0)}) {
    Workbook wb;
    std::string pkg = book(first, second);
    ASSERT_TRUE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message)) << message;
    ASSERT_EQ(wb.sheets.size(), 1u);
    EXPECT_EQ(wb.sheets[0]->find(1, 1)->number, want) << first;
  }
}

TEST(WorkbookModel, PartsNamedButMissingMatterOnlyToACellThatNeedsThem) {
  auto book = [](const std::string& cells) {
    return zoltest::PackageOf({
        {"_rels/.rels",
         "<Relationships><Relationship Id=\"r1\" Type=\"http://x/officeDocument\" Target=\"xl/workbook.xml\"/>"
         "</Relationships>"},
        {"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" r:id=\"r1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"r1\" Type=\"http://x/worksheet\" Target=\"s.xml\"/>"
         "<Relationship Id=\"r2\" Type=\"http://x/styles\" Target=\"styles.xml\"/>"
         "<Relationship Id=\"r3\" Type=\"http://x/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/s.xml", "<worksheet><sheetData><row>" + cells + "</row></sheetData></worksheet>"},
    });
  };
  std::string message;
  Workbook wb;
  std::string pkg = book("<c><v>1</v></c><c t=\"inlineStr\"><is><t>x</t></is></c>");
  ASSERT_TRUE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message)) << message;
  EXPECT_EQ(wb.sheets[0]->find(1, 1)->number, 1);
  EXPECT_EQ(wb.sheets[0]->find(2, 1)->text, "x");
  EXPECT_EQ(wb.styles.xfs.size(), Styles().xfs.size());
  pkg = book("<c><v>1</v></c><c t=\"s\"><v>0</v></c>");
  EXPECT_FALSE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message));
  // A part that is there but damaged still fails the load.
  pkg = zoltest::ReplacePart(book("<c><v>1</v></c>"), "xl/s.xml", "<worksheet><sheetData>");
  EXPECT_FALSE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message));
}

}  // namespace
