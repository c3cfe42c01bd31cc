#include "runtime/docs/xlsx_read.h"

#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/docs/import_budget.h"
#include "runtime/docs/iso_date_serial.h"
#include "runtime/docs/number_format_kind.h"
#include "runtime/docs/xlsx_package.h"
#include "runtime/docs/xlsx_xml.h"
#include "runtime/docs/xml_pull.h"

namespace zol::docs {
namespace {

bool AllBlank(const std::string& s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

// The first text child of an element as a tree parser keeps it: character data that is not all
// blanks, a CDATA section, or a run of blanks that is the element's whole content.
class TextCapture {
 public:
  void begin(size_t depth) {
    depth_ = depth;
    active_ = true;
    have_ = inRun_ = blankRun_ = false;
    nodes_ = 0;
    value_.clear();
    run_.clear();
  }
  bool active() const { return active_; }
  // Every event while active; true when the element has ended and value() is ready.
  bool feed(const XmlPull& x, XmlPull::Event e, ImportBudget* budget) {
    if (e == XmlPull::kText) {
      if (x.depth() != depth_) return false;
      if (!inRun_) {
        inRun_ = true;
        cdataRun_ = x.cdata();
        blankRun_ = false;
        run_.clear();
      }
      if (!have_) {
        if (budget) budget->Need(run_.size() + x.text().size());
        run_.append(x.text());
      }
      if (x.textEnds()) {
        inRun_ = false;
        if (!have_) {
          if (cdataRun_ || !AllBlank(run_)) {
            value_.swap(run_);
            have_ = true;
          } else {
            blankRun_ = nodes_ == 0;
          }
        }
        ++nodes_;
      }
      return false;
    }
    if (e == XmlPull::kStart) {
      // A blank run is kept only when the element's end follows it.
      blankRun_ = false;
      if (x.depth() == depth_ + 1) ++nodes_;
      return false;
    }
    if (e == XmlPull::kEnd && x.depth() + 1 == depth_) {
      active_ = false;
      return true;
    }
    return false;
  }
  // The run of blanks kept when it was the element's only content.
  const std::string& value() {
    if (!have_ && blankRun_) {
      value_.swap(run_);
      have_ = true;
    }
    return value_;
  }

 private:
  size_t depth_ = 0;
  bool active_ = false, have_ = false, inRun_ = false, cdataRun_ = false, blankRun_ = false;
  size_t nodes_ = 0;
  std::string value_, run_;
};

// A string item (si or is) as it streams: its t children and the first t of each rich-text run,
// phonetic runs left out, the package's escapes decoded.
class ItemText {
 public:
  void begin(size_t depth) {
    depth_ = depth;
    active_ = true;
    inRun_ = runTaken_ = false;
    utf8_.clear();
  }
  bool active() const { return active_; }
  bool feed(const XmlPull& x, XmlPull::Event e, ImportBudget* budget) {
    if (t_.active()) {
      if (t_.feed(x, e, budget)) {
        const std::string& t = t_.value();
        if (budget) budget->Need(utf8_.size() + t.size());
        AppendUnescaped(utf8_, t.c_str());
      }
      return false;
    }
    size_t d = x.depth();
    if (e == XmlPull::kStart) {
      if (d == depth_ + 1) {
        if (x.localName() == "t") {
          t_.begin(d);
        } else if (x.localName() == "r") {
          inRun_ = true;
          runTaken_ = false;
        }
      } else if (d == depth_ + 2 && inRun_ && !runTaken_ && x.localName() == "t") {
        runTaken_ = true;
        t_.begin(d);
      }
    } else if (e == XmlPull::kEnd) {
      if (d == depth_) inRun_ = false;
      if (d + 1 == depth_) {
        active_ = false;
        return true;
      }
    }
    return false;
  }
  const std::string& utf8() const { return utf8_; }

 private:
  size_t depth_ = 0;
  bool active_ = false, inRun_ = false, runTaken_ = false;
  TextCapture t_;
  std::string utf8_;
};

// A list that spends its growth on the budget and gives it back when it goes. It grows by
// blocks of fixed size, so that a million cells are neither copied as it grows nor touched
// twice in fresh pages.
template <class T>
class ChargedList {
 public:
  explicit ChargedList(ImportBudget* budget) : budget_(budget) {}
  ~ChargedList() {
    if (budget_) budget_->Refund(charged_);
  }
  void push_back(const T& v) {
    if ((size_ & kMask) == 0) {
      if (budget_) {
        budget_->Spend(sizeof(T) * kBlock);
        charged_ += sizeof(T) * kBlock;
      }
      blocks_.emplace_back(new T[kBlock]);
    }
    blocks_[size_ >> kShift][size_ & kMask] = v;
    ++size_;
  }
  size_t size() const { return size_; }
  const T& operator[](size_t i) const { return blocks_[i >> kShift][i & kMask]; }

 private:
  static constexpr size_t kShift = 14, kBlock = size_t(1) << kShift, kMask = kBlock - 1;
  ImportBudget* budget_;
  uint64_t charged_ = 0;
  size_t size_ = 0;
  std::vector<std::unique_ptr<T[]>> blocks_;
};

// A cell with a value, converted as it was read.
struct CellRecord {
  cellItem item;
  uint32_t col;  // from 1
};

// A row with at least one cell of a value.
struct RowRecord {
  uint32_t index;  // from 1
  size_t first, count;
};

// A worksheet's cells as its part streams, then laid out on the grid: the cells of a value
// alone are kept and size it. The positions of all cells are checked before any value counts,
// so a misplaced cell fails the sheet whatever the values before it.
class SheetReader {
 public:
  // sst: the grid text of each shared string (0 for an empty one).
  // formats: the kind of each cell format of a 1904-system book, whose dates are moved to the
  // runtime's count (empty for a 1900-system book, whose numbers stand as they are).
  SheetReader(ZOL_State* L, SheetGrid& grid, std::string& message, const std::vector<uint32_t>& sst,
              const std::vector<SerialKind>& formats, ImportBudget* budget)
      : L_(L),
        grid_(grid),
        message_(message),
        sst_(sst),
        formats_(formats),
        budget_(budget),
        cells_(budget),
        rows_(budget) {}

  // false with the message set; parsed false when the XML itself is bad.
  bool read(XmlPull& x, bool headerRow, const ReadLimits& limits, bool& parsed) {
    parsed = true;
    if (!scan(x, parsed)) return false;
    return layOut(headerRow, limits);
  }

 private:
  bool scan(XmlPull& x, bool& parsed) {
    int root = 0;  // 0 before the document element, 1 inside, 2 after
    bool inSheet = false, sheetSeen = false, inRow = false, inCell = false;
    for (;;) {
      XmlPull::Event e = x.next();
      if (e == XmlPull::kError) {
        parsed = false;
        return false;
      }
      if (e == XmlPull::kDone) break;
      if (v_.active()) {
        if (v_.feed(x, e, budget_)) vText_ = v_.value();
        continue;
      }
      if (is_.active()) {
        is_.feed(x, e, budget_);
        continue;
      }
      size_t d = x.depth();
      if (e == XmlPull::kStart) {
        if (d == 1 && root == 0) {
          root = 1;
        } else if (d == 2 && root == 1 && !sheetSeen && x.localName() == "sheetData") {
          inSheet = sheetSeen = true;
        } else if (d == 3 && inSheet && x.localName() == "row") {
          if (!beginRow(x)) return false;
          inRow = true;
        } else if (d == 4 && inRow && x.localName() == "c") {
          if (!beginCell(x)) return false;
          inCell = true;
        } else if (d == 5 && inCell) {
          if (!hasV_ && x.localName() == "v") {
            hasV_ = true;
            v_.begin(d);
          } else if (!hasIs_ && x.localName() == "is") {
            hasIs_ = true;
            is_.begin(d);
          }
        }
      } else if (e == XmlPull::kEnd) {
        if (d == 0 && root == 1) {
          root = 2;
        } else if (d == 1 && inSheet) {
          inSheet = false;
        } else if (d == 2 && inRow) {
          inRow = false;
          endRow();
        } else if (d == 3 && inCell) {
          inCell = false;
          endCell();
        }
      }
    }
    return true;
  }

  bool beginRow(const XmlPull& x) {
    uint32_t index = nextRow_;
    std::string_view r;
    if (x.attribute("r", r) && !r.empty()) {
      ref_.assign(r);
      if (!ParseUnsigned(ref_.c_str(), ref_.c_str() + std::strlen(ref_.c_str()), index) || index < nextRow_ ||
          index < 1) {
        message_ = "bad row number " + ref_;
        return false;
      }
    }
    if (index > kXlsxMaxRows) {
      message_ = "row beyond the sheet " + ref_;
      return false;
    }
    nextRow_ = index + 1;
    row_ = RowRecord{index, cells_.size(), 0};
    rowLastCol_ = 0;
    nextCol_ = 1;
    if (!anyRow_) {
      anyRow_ = true;
      firstRow_ = index;
    }
    return true;
  }

  bool beginCell(const XmlPull& x) {
    uint32_t col = nextCol_;
    std::string_view r;
    if (x.attribute("r", r) && !r.empty()) {
      ref_.assign(r);
      uint32_t row;
      if (!ParseCellRef(ref_.c_str(), col, row) || col < nextCol_) {
        message_ = "bad cell reference " + ref_;
        return false;
      }
    }
    if (col > kXlsxMaxCols) {
      message_ = "cell beyond the sheet";
      return false;
    }
    nextCol_ = col + 1;
    col_ = col;
    std::string_view t;
    type_.assign(x.attribute("t", t) ? t : std::string_view());
    format_ = 0;
    std::string_view style;
    if (!formats_.empty() && x.attribute("s", style)) {
      ref_.assign(style);
      if (!ParseUnsigned(ref_.c_str(), ref_.c_str() + ref_.size(), format_)) format_ = 0;
    }
    hasV_ = hasIs_ = false;
    return true;
  }

  void endCell() {
    // An empty value element, as a formula without a cached result has, is no value; a
    // shared-string cell must still name its string.
    bool emptyV = hasV_ && vText_.empty() && type_ != "s";
    bool hasValue = (hasV_ && !emptyV) || (hasIs_ && type_ == "inlineStr");
    // A cell without a value, however formatted, sizes nothing.
    if (!hasValue) return;
    rowLastCol_ = col_;
    if (row_.index > 1 && col_ > headerWidth_) ++beyondHeader_;
    CellRecord rec{cellItem{}, col_};
    if (convertFailed_.empty() && !convert(rec.item)) convertFailed_.swap(message_);
    cells_.push_back(rec);
    ++row_.count;
  }

  void endRow() {
    if (row_.index == 1) headerWidth_ = rowLastCol_;
    if (rowLastCol_ > maxCol_) maxCol_ = rowLastCol_;
    if (row_.count) rows_.push_back(row_);
  }

  bool layOut(bool headerRow, const ReadLimits& limits) {
    uint32_t cols = maxCol_;
    bool headerMode = headerRow && anyRow_;
    bool headerTaken = headerMode;
    bool headerPresent = anyRow_ && firstRow_ == 1;
    uint32_t headerWidth = headerPresent ? headerWidth_ : 0;
    if (headerMode) {
      if (headerWidth == cols) {
        headerMode = false;
      } else {
        uint64_t wide = headerWidth + beyondHeader_;
        cols = static_cast<uint32_t>(wide > UINT32_MAX ? UINT32_MAX : wide);
      }
    }
    // The grid holds the header row and the rows that hold values; the empty rows between them
    // are counted, not laid out. Each row holds its cells up to its last value (the header row
    // all columns, its numbered cells among them).
    uint32_t firstData = headerTaken ? 2 : 1;
    const ChargedList<CellRecord>& cells = cells_;
    auto width = [&](const RowRecord& r) {
      uint32_t last = cells[r.first + r.count - 1].col;
      if (!headerMode || last <= headerWidth) return last;
      // Values beyond a narrower header move left, one after another.
      uint32_t beyond = 0;
      for (size_t i = r.first; i < r.first + r.count; ++i) beyond += cells[i].col > headerWidth ? 1 : 0;
      return headerWidth + beyond;
    };
    const uint32_t headerCells = headerMode ? cols : headerWidth;
    uint64_t gridRows = headerTaken ? 1 : 0, total = headerTaken ? headerCells : 0;
    for (size_t ri = 0; ri < rows_.size(); ++ri)
      if (rows_[ri].index >= firstData) {
        ++gridRows;
        total += width(rows_[ri]);
      }
    if (gridRows == 0 || cols == 0) {
      grid_.rows = grid_.cols = 0;
      grid_.cells.clear();
      return true;
    }
    if (!CellsFit(L_, total, gridRows, limits)) {
      message_ = "sheet too large";
      return false;
    }
    if (!convertFailed_.empty()) {
      message_.swap(convertFailed_);
      return false;
    }
    std::vector<uint32_t> widths;  // becomes the grid's row starts, spent with its cells
    widths.reserve(size_t(gridRows) + 1);
    if (headerTaken) widths.push_back(headerCells);
    for (size_t ri = 0; ri < rows_.size(); ++ri)
      if (rows_[ri].index >= firstData) widths.push_back(width(rows_[ri]));
    grid_.shapeRows(std::move(widths));
    if (budget_) budget_->Grow(grid_.gapBefore, size_t(gridRows));
    grid_.gapBefore.assign(size_t(gridRows), 0);

    uint64_t g = headerTaken ? 1 : 0;
    uint32_t previous = firstData - 1;  // the sheet row of the grid row before
    for (size_t ri = 0; ri < rows_.size(); ++ri) {
      const RowRecord& r = rows_[ri];
      if (r.index == 1 && headerTaken) {
        for (size_t i = r.first; i < r.first + r.count; ++i) grid_.at(0, cells[i].col - 1) = cells[i].item;
        continue;
      }
      grid_.gapBefore[g] = r.index - previous - 1;
      previous = r.index;
      uint64_t packed = headerWidth;
      for (size_t i = r.first; i < r.first + r.count; ++i) {
        uint64_t k = cells[i].col - 1;
        grid_.at(g, !headerMode || k < headerWidth ? k : packed++) = cells[i].item;
      }
      ++g;
    }
    if (headerMode) {
      uint64_t counter = 0;
      for (uint64_t c = headerWidth; c < cols; ++c)
        grid_.at(0, c) = cellItem{0.0, addText(std::to_string(counter++)), kCellInlineString};
    }
    return true;
  }

  bool convert(cellItem& cell) {
    const std::string& t = type_;
    if (t == "inlineStr") {
      if (!hasIs_) return true;
      const std::string& utf8 = is_.utf8();
      cell = cellItem{0.0, addText(Utf8ToGbk(utf8.data(), utf8.size())), kCellInlineString};
      return true;
    }
    if (!hasV_) return true;
    const char* text = vText_.c_str();
    if (t.empty() || t == "n") {
      double d;
      if (!ParseXmlNumber(text, d)) return fail("number", text);
      if (format_ < formats_.size()) d = ImportedNumber(d, formats_[format_], true);
      cell = cellItem{d, 0, kCellNumber};
    } else if (t == "s") {
      uint32_t i;
      if (!ParseUnsigned(text, text + std::strlen(text), i) || i >= sst_.size()) return fail("shared string", text);
      cell = cellItem{0.0, sst_[i], kCellSharedString};
    } else if (double serial; t == "d" && IsoDateSerial(text, std::strlen(text), serial)) {
      cell = cellItem{serial, 0, kCellNumber};
    } else if (t == "str" || t == "d") {  // a d cell that names no ISO date stays a text
      cell = cellItem{0.0, addText(Utf8ToGbk(text, std::strlen(text))), kCellFormulaString};
    } else if (t == "b") {
      if (std::strcmp(text, "1") == 0 || std::strcmp(text, "true") == 0)
        cell = cellItem{1.0, 0, kCellBool};
      else if (std::strcmp(text, "0") == 0 || std::strcmp(text, "false") == 0)
        cell = cellItem{0.0, 0, kCellBool};
      else
        return fail("Boolean", text);
    } else if (t == "e") {
      cell = cellItem{0.0, 0, kCellInlineString};
    } else {
      return fail("cell type", t.c_str());
    }
    return true;
  }

  // A text of the grid, spent on the budget with the list's growth.
  uint32_t addText(std::string s) {
    if (budget_ && !s.empty()) {
      budget_->Spend(s.capacity());
      budget_->Grow(grid_.texts);
    }
    return grid_.addText(std::move(s));
  }

  bool fail(const char* what, const char* text) {
    message_ = std::string("bad ") + what + " \"" + std::string(text).substr(0, 40) + "\"";
    return false;
  }

  ZOL_State* L_;
  SheetGrid& grid_;
  std::string& message_;
  const std::vector<uint32_t>& sst_;
  const std::vector<SerialKind>& formats_;
  ImportBudget* budget_;
  ChargedList<CellRecord> cells_;
  ChargedList<RowRecord> rows_;
  TextCapture v_;
  ItemText is_;
  std::string vText_, type_, ref_, convertFailed_;
  RowRecord row_{};
  uint32_t nextRow_ = 1, nextCol_ = 1, col_ = 0, rowLastCol_ = 0, format_ = 0;
  uint32_t headerWidth_ = 0, maxCol_ = 0, firstRow_ = 0;
  uint64_t beyondHeader_ = 0;
  bool anyRow_ = false, hasV_ = false, hasIs_ = false;
};

// Whether the workbook counts its dates from 1904.
bool Date1904(const pugi::xml_node& workbook) {
  const char* v = XmlChild(workbook, "workbookPr").attribute("date1904").value();
  return std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0;
}

// The kind of each cell format (cellXfs) of the styles part: by the book's own code of its
// number format, else by the built-in id. A missing styles part leaves none.
bool ReadFormatKinds(XlsxPackage& pkg, const std::string& part, ImportBudget* budget, std::vector<SerialKind>& kinds,
                     std::string& message) {
  if (!pkg.hasPart(part)) return true;
  std::string xml;
  pugi::xml_document doc;
  if (!pkg.readPart(part, xml)) {
    message = "bad styles: " + pkg.error();
    return false;
  }
  if (pugi::xml_parse_result parsed = doc.load_buffer_inplace(&xml[0], xml.size(), kXlsxParseFlags); !parsed) {
    message = std::string("bad styles: ") + parsed.description();
    return false;
  }
  pugi::xml_node root = doc.document_element();
  auto idOf = [](const pugi::xml_node& n, uint32_t& id) {
    const char* s = n.attribute("numFmtId").value();
    return ParseUnsigned(s, s + std::strlen(s), id);
  };
  std::unordered_map<uint32_t, SerialKind> custom;
  for (pugi::xml_node n = XmlChild(root, "numFmts").first_child(); n; n = n.next_sibling()) {
    uint32_t id;
    if (n.type() != pugi::node_element || !XmlIs(n, "numFmt") || !idOf(n, id)) continue;
    if (budget) budget->Spend(32);
    custom[id] = FormatCodeKind(n.attribute("formatCode").value());
  }
  for (pugi::xml_node x = XmlChild(root, "cellXfs").first_child(); x; x = x.next_sibling()) {
    if (x.type() != pugi::node_element || !XmlIs(x, "xf")) continue;
    uint32_t id = 0;
    if (!idOf(x, id)) id = 0;
    auto it = custom.find(id);
    if (budget) budget->Grow(kinds);
    kinds.push_back(it != custom.end() ? it->second : BuiltinFormatKind(id));
  }
  return true;
}

}  // namespace

namespace {

XlsxStatus ReadFromPackage(ZOL_State* L, XlsxPackage& pkg, const XlsxSheetPick& pick, bool headerRow,
                           const ReadLimits& limits, SheetGrid& grid, std::string& message) {
  if (!pkg.isOpen()) {
    message = pkg.error();
    return XlsxStatus::kNotOpened;
  }
  if (pkg.holdsANameTwice()) {
    message = pkg.error();
    return XlsxStatus::kBadSheet;
  }
  std::vector<XlsxPackage::Relationship> rels;
  std::string workbookPart;
  if (pkg.relationships("", rels))
    for (const auto& r : rels)
      if (RelTypeIs(r.type, "officeDocument")) {
        workbookPart = r.target;
        break;
      }
  std::string xml;
  pugi::xml_document wb;
  if (workbookPart.empty() || !pkg.readPart(workbookPart, xml) ||
      !wb.load_buffer_inplace(&xml[0], xml.size(), kXlsxParseFlags)) {
    message = workbookPart.empty() ? "no workbook" : "bad workbook";
    return XlsxStatus::kNotOpened;
  }
  std::vector<XlsxPackage::Relationship> wbRels;
  pkg.relationships(workbookPart, wbRels);
  auto findRel = [&](const char* id) -> const XlsxPackage::Relationship* {
    for (const auto& r : wbRels)
      if (r.id == id) return &r;
    return nullptr;
  };

  // The chosen sheet entry; by default the first worksheet, a chart sheet before it passed over.
  pugi::xml_node sheets = XmlChild(wb.document_element(), "sheets");
  // The worksheet relationships by id (the first of an id): a book of many tabs is searched
  // in time linear in their number.
  std::unordered_map<std::string_view, const XlsxPackage::Relationship*> worksheets;
  if (pick.kind == XlsxSheetPick::kFirst)
    for (const auto& r : wbRels)
      if (RelTypeIs(r.type, "worksheet")) worksheets.emplace(r.id, &r);
  pugi::xml_node chosen;
  const XlsxPackage::Relationship* sheetRel = nullptr;
  int64_t n = 0;
  for (pugi::xml_node s = sheets.first_child(); s; s = s.next_sibling()) {
    if (s.type() != pugi::node_element || !XmlIs(s, "sheet")) continue;
    ++n;
    if (pick.kind == XlsxSheetPick::kFirst) {
      auto found = worksheets.find(RelId(s));
      if (found == worksheets.end()) continue;
      sheetRel = found->second;
      break;
    }
    if ((pick.kind == XlsxSheetPick::kNumber && n == pick.number) ||
        (pick.kind == XlsxSheetPick::kName && pick.name == s.attribute("name").value())) {
      chosen = s;
      break;
    }
  }
  if (chosen) sheetRel = findRel(RelId(chosen));
  if (!sheetRel || !RelTypeIs(sheetRel->type, "worksheet")) {
    message = pick.kind == XlsxSheetPick::kName ? "no worksheet named " + pick.name : "no such worksheet";
    return XlsxStatus::kNoSheet;
  }

  // The dates of a 1904-system book are known by their cells' formats.
  std::vector<SerialKind> formats;
  if (Date1904(wb.document_element()))
    for (const auto& r : wbRels) {
      if (!RelTypeIs(r.type, "styles")) continue;
      if (!ReadFormatKinds(pkg, r.target, limits.budget, formats, message)) return XlsxStatus::kBadSheet;
      break;
    }

  // Shared strings, converted once; an empty one is the grid's empty text, stored once.
  std::vector<uint32_t> sstTexts;
  bool rootDone = false;
  for (const auto& r : wbRels) {
    if (!RelTypeIs(r.type, "sharedStrings")) continue;
    // A part named but missing is no string at all: only a cell that names one fails.
    if (!pkg.hasPart(r.target)) break;
    if (pkg.openPart(r.target) < 0) {
      message = "bad shared strings: " + pkg.error();
      return XlsxStatus::kBadSheet;
    }
    XmlPull x([&pkg](char* buf, size_t cap) { return pkg.readMore(buf, cap); }, limits.budget);
    ItemText item;
    for (;;) {
      XmlPull::Event e = x.next();
      if (e == XmlPull::kError) {
        message = "bad shared strings: " + (x.sourceFailed() ? pkg.error() : x.error());
        return XlsxStatus::kBadSheet;
      }
      if (e == XmlPull::kDone) break;
      if (item.active()) {
        if (!item.feed(x, e, limits.budget)) continue;
        const std::string& utf8 = item.utf8();
        uint32_t text = 0;
        if (!utf8.empty()) {
          std::string gbk = Utf8ToGbk(utf8.data(), utf8.size());
          if (limits.budget) {
            limits.budget->Spend(gbk.capacity());
            limits.budget->Grow(grid.texts);
          }
          text = grid.addText(std::move(gbk));
        }
        if (limits.budget) limits.budget->Grow(sstTexts);
        sstTexts.push_back(text);
      } else if (e == XmlPull::kStart && x.depth() == 2 && x.localName() == "si" && !rootDone) {
        item.begin(2);
      } else if (e == XmlPull::kEnd && x.depth() == 0) {
        rootDone = true;
      }
    }
    pkg.closePart();
    break;
  }

  // The sheet is read as its part inflates: neither the part nor a tree of it is held whole.
  if (pkg.openPart(sheetRel->target) < 0) {
    message = pkg.error();
    return XlsxStatus::kBadSheet;
  }
  XmlPull x([&pkg](char* buf, size_t cap) { return pkg.readMore(buf, cap); }, limits.budget);
  SheetReader reader(L, grid, message, sstTexts, formats, limits.budget);
  bool parsed = true;
  if (!reader.read(x, headerRow, limits, parsed)) {
    if (!parsed) message = x.sourceFailed() ? pkg.error() : "bad worksheet: " + x.error();
    grid = SheetGrid();
    return XlsxStatus::kBadSheet;
  }
  return XlsxStatus::kOk;
}

}  // namespace

XlsxStatus ReadXlsxSheet(ZOL_State* L, const void* data, size_t size, const XlsxSheetPick& pick, bool headerRow,
                         const ReadLimits& limits, SheetGrid& grid, std::string& message) {
  grid = SheetGrid();
  // The parts and their documents are freed when the sheet is read: what they spent is given
  // back then, and only the grid stays spent.
  ImportBudget::Charging charging(limits.budget);
  XlsxPackage pkg(data, size, limits.maxInflated, limits.budget);
  XlsxStatus status = ReadFromPackage(L, pkg, pick, headerRow, limits, grid, message);
  if (limits.budget) limits.budget->Refund(pkg.spent());
  return status;
}

}  // namespace zol::docs
