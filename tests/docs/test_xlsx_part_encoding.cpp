// The parts of an xlsx package as their XML is read: UTF-16 parts (by byte-order mark or by a
// declaration, either end first) come out as the UTF-8 of the same text, whatever piece sizes
// they are read in, and cost the import what they hold; the part-name table keeps the first
// of two names equal but for case.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/docs/import_budget.h"
#include "runtime/docs/sheet_grid.h"
#include "runtime/docs/xlsx_package.h"
#include "runtime/docs/xlsx_read.h"
#include "support/utf8_of.h"
#include "support/value_fixture.h"
#include "support/zip_parts.h"

namespace {

using namespace zol::docs;
using namespace std::string_literals;

// The two encodings of a text given as code points, written here from their definitions.
using zoltest::Utf8Of;

std::string Utf16Of(const std::vector<uint32_t>& cps, bool little) {
  std::string out;
  auto unit = [&](uint32_t u) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += little ? lo : hi;
    out += little ? hi : lo;
  };
  for (uint32_t c : cps) {
    if (c < 0x10000) {
      unit(c);
    } else {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::vector<uint32_t> CodePoints(const std::string& ascii) { return std::vector<uint32_t>(ascii.begin(), ascii.end()); }

// A part of markup whose texts mix ASCII, CJK and characters beyond the BMP, long enough to be
// read in several pieces; pad shifts every pair of surrogates by that many units, so that the
// ends of the pieces fall both between and inside pairs.
std::vector<uint32_t> Markup(size_t pad, bool declared) {
  std::vector<uint32_t> cps =
      CodePoints(declared ? "<?xml version=\"1.0\" encoding=\"UTF-16\"?><sst>" : "<sst>");
  for (size_t i = 0; i < pad; ++i) cps.push_back('x');
  for (int i = 0; i < 30000; ++i) {
    cps.push_back(0x20000 + static_cast<uint32_t>(i % 977));  // CJK extension B: a surrogate pair
    if (i % 7 == 0) cps.push_back(0x4E2D);                     // 中
    if (i % 11 == 0) cps.push_back('<'), cps.push_back('b'), cps.push_back('/'), cps.push_back('>');
  }
  for (uint32_t c : CodePoints("</sst>")) cps.push_back(c);
  return cps;
}

struct Form {
  const char* name;
  bool little, bom;
};
const Form kForms[] = {{"LE BOM", true, true}, {"BE BOM", false, true}, {"LE declared", true, false},
                       {"BE declared", false, false}};

std::string Encoded(const Form& f, const std::vector<uint32_t>& cps) {
  std::string bom = f.little ? std::string("\xFF\xFE", 2) : std::string("\xFE\xFF", 2);
  return (f.bom ? bom : std::string()) + Utf16Of(cps, f.little);
}

// The part read in pieces of at most cap bytes.
std::string Streamed(XlsxPackage& pkg, const char* name, size_t cap) {
  std::string out;
  EXPECT_GE(pkg.openPart(name), 0) << pkg.error();
  std::vector<char> buf(cap);
  for (;;) {
    int64_t n = pkg.readMore(buf.data(), cap);
    EXPECT_GE(n, 0) << pkg.error();
    if (n <= 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  pkg.closePart();
  return out;
}

// The part p.xml, alone in a package of its bytes, reads whole as want, and so it does streamed in
// steps of cap bytes when cap is not 0.
void ExpectOnlyPart(const std::string& bytes, const std::string& want, size_t cap) {
  SCOPED_TRACE(::testing::PrintToString(bytes));
  const std::string pkgBytes = zoltest::PackageOf({{"p.xml", bytes}});
  XlsxPackage pkg(pkgBytes.data(), pkgBytes.size(), uint64_t(1) << 30);
  std::string out;
  ASSERT_TRUE(pkg.readPart("p.xml", out)) << pkg.error();
  EXPECT_EQ(out, want);
  if (cap != 0) {
    EXPECT_EQ(Streamed(pkg, "p.xml", cap), want);
  }
}

TEST(XlsxPartEncoding, Utf16PartsReadAsTheUtf8OfTheirText) {
  for (const Form& f : kForms)
    for (size_t pad = 0; pad < 2; ++pad) {
      SCOPED_TRACE(std::string(f.name) + " pad " + std::to_string(pad));
      const std::vector<uint32_t> cps = Markup(pad, !f.bom);
      const std::string want = Utf8Of(cps);
      const std::string pkgBytes = zoltest::PackageOf({{"p.xml", Encoded(f, cps)}});
      XlsxPackage pkg(pkgBytes.data(), pkgBytes.size(), uint64_t(1) << 30);
      std::string whole;
      ASSERT_TRUE(pkg.readPart("p.xml", whole)) << pkg.error();
      EXPECT_TRUE(whole == want) << whole.size() << " bytes, want " << want.size();
      for (size_t cap : {size_t(1), size_t(3), size_t(65536)}) EXPECT_TRUE(Streamed(pkg, "p.xml", cap) == want) << cap;
    }
}

TEST(XlsxPartEncoding, Utf8PartsKeepTheirBytesWithoutTheirByteOrderMark) {
  const std::string text = "<?xml version=\"1.0\"?><a>\xE4\xB8\xAD</a>";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {text, text}, {"\xEF\xBB\xBF" + text, text}, {"<a/>", "<a/>"}, {"<a", "<a"}, {"", ""}};
  for (const auto& c : cases) ExpectOnlyPart(c.first, c.second, 2);
}

// Units no character stands for are dropped, as the runtime's transcoder drops them: a high
// surrogate at the end, an odd last byte, a lone low surrogate.
TEST(XlsxPartEncoding, BrokenUnitsAreDropped) {
  const std::string le = "\xFF\xFE<\0a\0/\0>\0"s;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {le, "<a/>"}, {le + "\x3D\xD8"s, "<a/>"}, {le + "x"s, "<a/>"}, {"\xFF\xFE\x00\xDC<\0a\0/\0>\0"s, "<a/>"},
      {"\xFF\xFE"s, ""}, {"\xFE\xFF\0<\0a\0/\0>\xD8\x3D"s, "<a/>"}};
  for (const auto& c : cases) ExpectOnlyPart(c.first, c.second, 0);
}

// A UTF-16 part of ASCII markup holds half its bytes: that is what it costs (with the
// converter's buffers), not its own size.
TEST(XlsxPartEncoding, TranscodedPartCostsWhatItHolds) {
  std::string ascii = "<a>";
  // Varied numbers, so that the part stays within the ratio a zip member may inflate by.
  for (uint64_t i = 1; ascii.size() < (size_t(1) << 20); ++i) ascii += "<b>" + std::to_string(i * 7919 % 1000003) + "</b>";
  ascii += "</a>";
  const std::string pkgBytes = zoltest::PackageOf({{"p.xml", Encoded(kForms[0], CodePoints(ascii))}});
  ImportBudget budget(nullptr, 0, 0, uint64_t(64) << 20);
  std::string out;
  {
    XlsxPackage pkg(pkgBytes.data(), pkgBytes.size(), uint64_t(1) << 30, &budget);
    ASSERT_TRUE(pkg.readPart("p.xml", out)) << pkg.error();
    EXPECT_TRUE(out == ascii);
    // The part's own bytes are twice what it holds; the converter's buffers are some 130 KB.
    EXPECT_LT(budget.Spent(), ascii.size() + (uint64_t(256) << 10)) << budget.Spent();
    budget.Refund(pkg.spent());
  }
}

// The converter's buffers are spent once a package, however many of its parts are UTF-16: a
// package of such parts reads within what one of them costs beside the same parts in UTF-8, to
// the unit, and is refused one unit below.
TEST(XlsxPartEncoding, ConverterIsChargedOnceAPackage) {
  const int kParts = 6;
  auto name = [](int i) { return "p" + std::to_string(i) + ".xml"; };
  auto text = [](int i) { return "<p>" + std::to_string(i * 7919) + "</p>"; };
  auto package = [&](int wide) {  // the first `wide` parts in UTF-16, the others in UTF-8
    std::vector<std::pair<std::string, std::string>> parts;
    for (int i = 0; i < kParts; ++i)
      parts.push_back({name(i), i < wide ? Encoded(kForms[0], CodePoints(text(i))) : text(i)});
    return zoltest::PackageOf(parts);
  };
  // What reading every part costs under a budget of that limit; 0 when the budget refuses it.
  auto cost = [&](int wide, uint64_t limit) -> uint64_t {
    const std::string bytes = package(wide);
    ImportBudget budget(nullptr, 0, 0, limit);
    XlsxPackage pkg(bytes.data(), bytes.size(), uint64_t(1) << 30, &budget);
    try {
      for (int i = 0; i < kParts; ++i) EXPECT_EQ(Streamed(pkg, name(i).c_str(), 4096), text(i)) << wide << " " << i;
    } catch (const ImportRefused&) {
      return 0;
    }
    return budget.Spent();
  };
  const uint64_t plenty = uint64_t(1) << 30;
  const uint64_t narrow = cost(0, plenty), one = cost(1, plenty);
  ASSERT_GT(narrow, 0u);
  EXPECT_GT(one, narrow + (uint64_t(64) << 10));  // a piece of UTF-16, its units and their UTF-8
  EXPECT_EQ(cost(kParts, plenty), one);
  EXPECT_EQ(cost(kParts, one), one);
  EXPECT_EQ(cost(kParts, one - 1), 0u);
}

// Two part names equal but for case are one part held twice: readers disagree over which is
// meant (the first in the directory, or the one the relationship names exactly), so the sheet
// is refused, the first named, whichever of them comes first.
class XlsxPartNames : public zoltest::ValueTest {};

TEST_F(XlsxPartNames, OfTwoNamesEqualButForCaseNeitherIsRead) {
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  auto sheet = [&](int v) {
    return "<worksheet " + ns + "><sheetData><row r=\"1\"><c r=\"A1\"><v>" + std::to_string(v) +
           "</v></c></row></sheetData></worksheet>";
  };
  const std::pair<std::string, std::string> common[] = {
      {"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"rId1\" Type=\"" + rel + "officeDocument\" Target=\"xl/workbook.xml\"/>"
                      "</Relationships>"},
      {"xl/workbook.xml", "<workbook " + ns + " xmlns:r=\"" + rel.substr(0, rel.size() - 1) +
                              "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" + rel + "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"}};
  for (bool exactFirst : {true, false}) {
    SCOPED_TRACE(exactFirst ? "the exact name first" : "the other case first");
    std::vector<std::pair<std::string, std::string>> parts(std::begin(common), std::end(common));
    std::pair<std::string, std::string> exact{"xl/worksheets/sheet1.xml", sheet(exactFirst ? 1 : 2)};
    std::pair<std::string, std::string> other{"xl/Worksheets/SHEET1.xml", sheet(exactFirst ? 2 : 1)};
    parts.push_back(exactFirst ? exact : other);
    parts.push_back(exactFirst ? other : exact);
    const std::string pkg = zoltest::PackageOf(parts);
    SheetGrid grid;
    std::string message;
    EXPECT_EQ(ReadXlsxSheet(L, pkg.data(), pkg.size(), XlsxSheetPick{}, false, DefaultReadLimits(), grid, message),
              XlsxStatus::kBadSheet);
    EXPECT_EQ(message, "the package holds part " + (exactFirst ? exact : other).first + " twice");
    EXPECT_EQ(grid.rows, 0u);
  }
}

}  // namespace
