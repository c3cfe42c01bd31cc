// The xlsx and xls readers against what openpyxl and xlrd read from the same
// workbooks (tests/data/docs/expected.txt, written by
// tests/tools/gen_sheet_fixtures.py), then hostile workbooks: every one gives
// false in bounded time, no sanitizer report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/docs/ole2.h"
#include "runtime/docs/sheet_grid.h"
#include "runtime/docs/workbook_io.h"
#include "runtime/docs/workbook_model.h"
#include "runtime/docs/xls_read.h"
#include "runtime/docs/xls_write.h"
#include "runtime/docs/xlsx_read.h"
#include "runtime/docs/xlsx_write.h"
#include "runtime/docs/xlsx_xml.h"
#include "runtime/text/zolv2g.h"
#include "support/bytes.h"
#include "support/value_fixture.h"
#include "support/test_data.h"
#include "support/zip_parts.h"

namespace {

using namespace zol::docs;

std::string DataDir() { return zoltest::DataPath("docs/"); }

// Binary mode keeps the bytes as they are on every platform. A file that cannot be opened gives an
// empty string rather than an error, which is why the oracle test asserts that its bytes are not
// empty.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// An empty text is written as "-" in expected.txt, since the fields are split at blanks and an
// empty one could not be read back.
std::string FromHex(const std::string& hex) {
  if (hex == "-") return "";
  auto b = zoltest::HexToBytes(hex);
  return std::string(b.begin(), b.end());
}

// One workbook, the sheet to pick from it and what reading it should give. rows, cols and cells
// are filled only for the outcome "ok"; the positions count from 0 and are those of the sheet, not
// of the reader's grid.
struct Case {
  std::string file, pickKind, pickArg;
  std::string outcome;  // ok, nosheet, fail
  uint64_t rows = 0, cols = 0;
  struct Cell {
    uint64_t r, c;
    char kind;
    std::string value;
  };
  std::vector<Cell> cells;
};

// Each "file" line starts a case and the lines after it fill cases.back(), so it has to come
// before them. A missing expected.txt gives no cases, which the caller asserts against.
std::vector<Case> LoadCases() {
  std::ifstream f(DataDir() + "expected.txt");
  std::vector<Case> cases;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "file") {
      Case c;
      // The second word is read only to step over it.
      std::string pick;
      in >> c.file >> pick >> c.pickKind >> c.pickArg;
      cases.push_back(c);
    } else if (word == "ok") {
      cases.back().outcome = "ok";
      in >> cases.back().rows >> cases.back().cols;
    } else if (word == "nosheet" || word == "fail") {
      cases.back().outcome = word;
    } else if (word != "end" && !word.empty()) {
      // Any other first word is taken as the row number of a cell; std::stoull throws if it does
      // not start with a number.
      Case::Cell cell;
      cell.r = std::stoull(word);
      in >> cell.c >> cell.kind >> cell.value;
      cases.back().cells.push_back(cell);
    }
  }
  return cases;
}

// The grid as kind letters and values, empty cells left out, at the sheet positions of its rows
// (a reader's grid leaves out the empty rows between those that hold values).
void ExpectGrid(const Case& c, const SheetGrid& g) {
  // No gapBefore at all means that no row was left out; otherwise it has one count for each row
  // held.
  ASSERT_TRUE(g.gapBefore.empty() || g.gapBefore.size() == g.rows) << c.file;
  std::vector<uint64_t> sheetRow(g.rows);
  uint64_t at = 0;
  for (uint64_t r = 0; r < g.rows; ++r) {
    // Two rows with gaps 1 and 2 stand at sheet rows 1 and 4, and at ends as 5, the sheet's row
    // count.
    at += g.gap(r);
    sheetRow[r] = at++;
  }
  // This has to hold before gridRow is filled: it keeps each sheetRow value below c.rows. A failed
  // ASSERT leaves only this function, so the caller goes on to its next case.
  ASSERT_EQ(at, c.rows) << c.file;
  ASSERT_EQ(g.cols, c.cols) << c.file;
  // The way back from sheet row to grid row; UINT64_MAX marks a row the reader left out.
  std::vector<uint64_t> gridRow(c.rows, UINT64_MAX);
  for (uint64_t r = 0; r < g.rows; ++r) gridRow[sheetRow[r]] = r;
  std::vector<bool> listed(g.rows * g.cols, false);
  for (const auto& want : c.cells) {
    SCOPED_TRACE(c.file + " cell " + std::to_string(want.r) + "," + std::to_string(want.c));
    ASSERT_LT(want.r, c.rows);
    ASSERT_LT(want.c, g.cols);
    ASSERT_NE(gridRow[want.r], UINT64_MAX) << "a row that holds a value is left out";
    listed[gridRow[want.r] * g.cols + want.c] = true;
    const cellItem& got = g.cell(gridRow[want.r], want.c);
    switch (want.kind) {
      case 'n':
        EXPECT_EQ(got.type, kCellNumber);
        // Compared without tolerance: the reader must arrive at the same double as strtod.
        EXPECT_EQ(got.number, std::strtod(want.value.c_str(), nullptr));
        break;
      case 'b':
        EXPECT_EQ(got.type, kCellBool);
        EXPECT_EQ(got.number, want.value == "1" ? 1.0 : 0.0);
        break;
      default:
        EXPECT_TRUE(IsTextKind(got.type)) << got.type;
        EXPECT_EQ(g.textOf(got), FromHex(want.value));
    }
  }
  // Each row holds its cells up to its last value, no further.
  for (uint64_t r = 0; r < g.rows; ++r) {
    // A value that expected.txt does not list must not turn up in the grid either.
    for (uint64_t col = 0; col < g.width(r); ++col)
      if (!listed[r * g.cols + col]) {
        EXPECT_EQ(g.at(r, col).type, kCellEmpty) << c.file << " " << r << "," << col;
      }
    // Width 0 is skipped because width - 1 would wrap around in unsigned arithmetic.
    if (g.width(r) > 0) {
      EXPECT_NE(g.at(r, g.width(r) - 1).type, kCellEmpty) << c.file << " row " << r;
    }
  }
}

class SheetReaders : public zoltest::ValueTest {};

TEST_F(SheetReaders, FixturesReadAsTheOraclesRead) {
  std::vector<Case> cases = LoadCases();
  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " pick " + c.pickKind + " " + c.pickArg);
    std::string bytes = Slurp(DataDir() + c.file);
    ASSERT_FALSE(bytes.empty());
    SheetGrid grid;
    std::string message;
    // The length test comes first: for a name under five characters size() - 5 would wrap and
    // compare would throw.
    if (c.file.size() > 5 && c.file.compare(c.file.size() - 5, 5, ".xlsx") == 0) {
      XlsxSheetPick pick;
      if (c.pickKind == "num") {
        pick.kind = XlsxSheetPick::kNumber;
        pick.number = std::stoll(c.pickArg);
      } else if (c.pickKind == "name") {
        pick.kind = XlsxSheetPick::kName;
        // The xlsx reader is given the name in UTF-8, while the xls book below takes the ANSI
        // bytes as they are.
        pick.name = ANSIToUTF8(FromHex(c.pickArg));
      }
      XlsxStatus st = ReadXlsxSheet(L, bytes.data(), bytes.size(), pick, false, DefaultReadLimits(), grid, message);
      if (c.outcome == "ok") {
        ASSERT_EQ(st, XlsxStatus::kOk) << message;
        ExpectGrid(c, grid);
      } else if (c.outcome == "nosheet") {
        EXPECT_EQ(st, XlsxStatus::kNoSheet) << message;
      } else {
        EXPECT_EQ(st, XlsxStatus::kBadSheet) << message;
        EXPECT_FALSE(message.empty());
      }
    } else {
      XlsBook book;
      bool opened = book.open(bytes.data(), bytes.size(), DefaultReadLimits());
      // An xls case marked "fail" has to fail on opening, whereas an xlsx one fails in the single
      // call that reads the sheet.
      if (c.outcome == "fail") {
        EXPECT_FALSE(opened);
        continue;
      }
      ASSERT_TRUE(opened) << book.error();
      size_t index = book.activeSheet();
      if (c.pickKind == "num") {
        size_t n = std::stoul(c.pickArg);
        if (c.outcome == "nosheet") {
          // Sheet numbers count from 0, so n equal to the sheet count is already one past the
          // last.
          EXPECT_GE(n, book.sheetCount());
          continue;
        }
        index = n;
      } else if (c.pickKind == "name") {
        index = book.sheetNamed(FromHex(c.pickArg).c_str());
        // An index equal to sheetCount() is a name that was not found; the expected cells are then
        // those of the first sheet.
        if (index == book.sheetCount()) index = 0;
      }
      ASSERT_TRUE(book.readSheet(L, index, grid, message)) << message;
      ExpectGrid(c, grid);
    }
  }
}

}  // namespace

// Cell texts the way a tree parser keeps them: the streaming grid reader against the workbook
// model's reader, which reads the same part through pugixml, for each form a value may take.
TEST_F(SheetReaders, StreamedCellsAgreeWithTheTreeReader) {
  // Puts an entity, a line end and a character reference behind runs of 70000 and 65530 letters,
  // so they are met deep inside one long text.
  const std::string mid = std::string(70000, 'm') + "&lt;" + std::string(65530, 'n') + "\r\n" + "&#x4e2d;";
  // The two readers are compared with each other, not with spelled-out values, so an error they
  // share would pass here. The cells carry no r attribute: their order alone gives the column.
  const std::vector<std::string> cells = {
      "<c t=\"inlineStr\"><is><t xml:space=\"preserve\"> </t></is></c>",
      "<c t=\"inlineStr\"><is><t>a&amp;b&#x4e2d;&quot;</t></is></c>",
      "<c t=\"inlineStr\"><is><r><t>x</t></r><r><rPr/><t>y</t><t>not this</t></r><rPh><t>nor this</t></rPh></is></c>",
      "<c t=\"inlineStr\"><is><t><![CDATA[<c>&amp;]]></t></is></c>",
      "<c t=\"inlineStr\"><is><t>line\r\nnext\rlast</t></is></c>",
      "<c t=\"inlineStr\"><is><t>a</t><!-- between --><t>b</t></is></c>",
      "<c t=\"inlineStr\"><is><t>_x0041__x000D_</t></is></c>",
      "<c t=\"inlineStr\"><is><t>" + mid + "</t></is></c>",
      "<c t=\"inlineStr\"><x:is xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:t>pre</x:t>"
      "</x:is></c>",
      "<c><v><![CDATA[2.5]]></v></c>",
      "<c><v>1<!-- a comment -->2</v></c>",
      "<c><v>&#x31;e3</v></c>",
      "<c t=\"s\"><v>2</v></c>",
      "<c t=\"str\"><v>f&gt;x</v></c>",
      "<c t=\"b\"><v>1</v></c>",
  };
  std::string row;
  for (const std::string& c : cells) row += c;
  const std::string sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                            "<sheetData><row r=\"1\">" + row + "</row></sheetData></worksheet>";
  // Only the sheet part is replaced. The cell with t="s" therefore takes its text from the shared
  // strings hand.xlsx already has.
  const std::string pkg = zoltest::ReplacePart(Slurp(DataDir() + "hand.xlsx"), "xl/worksheets/sheet1.xml", sheet);

  SheetGrid grid;
  std::string message;
  ASSERT_EQ(ReadXlsxSheet(L, pkg.data(), pkg.size(), XlsxSheetPick{}, false, DefaultReadLimits(), grid, message),
            XlsxStatus::kOk)
      << message;
  Workbook wb;
  ASSERT_TRUE(ReadWorkbook(pkg.data(), pkg.size(), DefaultReadLimits(), wb, message)) << message;
  ASSERT_EQ(grid.rows, 1u);
  ASSERT_EQ(grid.cols, cells.size());
  for (uint32_t c = 0; c < cells.size(); ++c) {
    SCOPED_TRACE(cells[c].substr(0, 70));
    const cellItem& g = grid.cell(0, c);
    // The model counts columns and rows from 1, column first; the grid counts from 0, row first.
    const XCell* m = wb.sheets.at(0)->find(c + 1, 1);
    ASSERT_NE(m, nullptr);
    if (IsTextKind(g.type)) {
      // The grid keeps GBK and the model UTF-8. The check for a non-empty text below stops two
      // readers that both lost it from agreeing.
      EXPECT_EQ(GbkToUtf8(grid.textOf(g)), m->text);
      EXPECT_FALSE(m->text.empty());
    } else {
      EXPECT_EQ(g.number, m->number);
      EXPECT_NE(g.type, kCellEmpty);
    }
  }
}

// A BIFF5 text that loses bytes says so once a book, however many of its texts lose them: a
// byte its code page leaves undefined, and every byte outside ASCII of a page nothing converts.
TEST_F(SheetReaders, Biff5LostBytesLogOneLineABook) {
  zoltest::TempDataDir logs;
  // Counts over the whole log, so the numbers expected below add up from book to book: 0, 1, 2, 3.
  auto lines = [&] {
    const std::string log = logs.DayLog();
    size_t n = 0;
    for (size_t at = log.find("xls book in code page"); at != std::string::npos;
         at = log.find("xls book in code page", at + 1))
      ++n;
    return n;
  };
  // Reads the same sheet twice from one open book, so a line logged per read or per text would
  // push the count past one. Each call opens a new book.
  auto readTwice = [&](const std::string& file) {
    const std::string bytes = Slurp(DataDir() + file);
    XlsBook book;
    ASSERT_TRUE(book.open(bytes.data(), bytes.size(), DefaultReadLimits())) << book.error();
    SheetGrid grid;
    std::string message;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(book.readSheet(L, 0, grid, message)) << message;
  };
  readTwice("gen_biff5_cp10029.xls");  // every byte has its character
  EXPECT_EQ(lines(), 0u);
  readTwice("gen_biff5_cp1253.xls");
  EXPECT_EQ(lines(), 1u);
  EXPECT_NE(logs.DayLog().find("xls book in code page 1253: bytes without a character dropped"), std::string::npos);
  readTwice("gen_biff5_cp1253.xls");  // another book, another line
  EXPECT_EQ(lines(), 2u);
  readTwice("gen_biff5_cp12345.xls");
  EXPECT_EQ(lines(), 3u);
  EXPECT_NE(logs.DayLog().find("xls book in code page 12345: no converter, bytes outside ASCII dropped"),
            std::string::npos);
}

// A refused compound file names what failed in it: a damaged stream is not an absent one.
TEST_F(SheetReaders, RefusedCompoundFileNamesItsFailure) {
  const std::string cut = Slurp(DataDir() + "short_root_cut.xls");
  // The same object is used for both files, so the second open must also replace the error left by
  // the first.
  XlsBook book;
  EXPECT_FALSE(book.open(cut.data(), cut.size(), DefaultReadLimits()));
  EXPECT_EQ(book.error(), "mini sector outside the mini stream");
  // A well-formed compound file whose only stream has a name the book does not look for.
  const std::string other = WriteCompoundFile({{u"Other", std::string(4096, 'x')}});
  EXPECT_FALSE(book.open(other.data(), other.size(), DefaultReadLimits()));
  EXPECT_EQ(book.error(), "no such stream");
}
