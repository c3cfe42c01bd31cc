#include "runtime/docs/xlsx_read.h"

#include <charconv>
#include <cstring>
#include <pugixml.hpp>
#include <vector>

#include "runtime/docs/import_budget.h"
#include "runtime/docs/xlsx_package.h"
#include "runtime/docs/xlsx_xml.h"

namespace zol::docs {
namespace {

// Only the column: the row comes from the row element.
bool ParseCellCol(const char* ref, uint32_t& col) {
  uint32_t row;
  return ParseCellRef(ref, col, row);
}

bool ParseNumber(const char* s, double& out) {
  size_t n = std::strlen(s);
  if (n == 0) return false;
  auto r = std::from_chars(s, s + n, out);
  return r.ec == std::errc() && r.ptr == s + n;
}

struct RowInfo {
  uint32_t index;  // from 1
  pugi::xml_node node;
  uint32_t lastCol = 0;       // from 1; 0 for a row without cells
  uint32_t beyondHeader = 0;  // cells with a value right of the header row
  bool anyValue = false;
};

// Whether a cell element carries a value at all (a formula without a cached
// value does not).
bool HasValue(const pugi::xml_node& c) {
  if (XmlChild(c, "v")) return true;
  return std::strcmp(c.attribute("t").value(), "inlineStr") == 0 && XmlChild(c, "is");
}

class SheetReader {
 public:
  // sst: the grid text of each shared string (0 for an empty one).
  SheetReader(ZOL_State* L, SheetGrid& grid, std::string& message, const std::vector<uint32_t>& sst,
              ImportBudget* budget)
      : L_(L), grid_(grid), message_(message), sst_(sst), budget_(budget) {}

  bool read(const pugi::xml_node& sheetData, bool headerRow, const ReadLimits& limits) {
    if (!collect(sheetData)) return false;
    uint32_t cols = 0;
    for (const RowInfo& r : rows_) cols = r.lastCol > cols ? r.lastCol : cols;

    bool headerMode = headerRow && !rows_.empty();
    bool headerTaken = headerMode;
    uint32_t headerWidth = 0;
    const RowInfo* headerInfo = nullptr;
    if (headerMode) {
      if (rows_[0].index == 1) headerInfo = &rows_[0];
      headerWidth = headerInfo ? headerInfo->lastCol : 0;
      if (headerWidth == cols) {
        headerMode = false;
      } else {
        uint64_t counter = 0;
        for (const RowInfo& r : rows_)
          if (r.index > 1) counter += r.beyondHeader;
        cols = static_cast<uint32_t>(headerWidth + counter > UINT32_MAX ? UINT32_MAX : headerWidth + counter);
      }
    }
    uint32_t firstData = headerTaken ? 2 : 1;
    uint32_t lastData = 0;
    for (const RowInfo& r : rows_)
      if (r.anyValue && r.index >= firstData) lastData = r.index;
    uint64_t gridRows = (headerTaken ? 1 : 0) + (lastData >= firstData ? lastData - firstData + 1 : 0);
    if (gridRows == 0 || cols == 0) {
      grid_.rows = grid_.cols = 0;
      grid_.cells.clear();
      return true;
    }
    if (!GridFits(L_, gridRows, cols, limits)) {
      message_ = "sheet too large";
      return false;
    }
    grid_.rows = gridRows;
    grid_.cols = cols;
    grid_.cells.assign(gridRows * cols, cellItem{});

    if (headerTaken) {
      if (headerInfo && !fillHeader(*headerInfo, headerWidth)) return false;
      if (headerMode) {
        uint64_t counter = 0;
        for (uint64_t c = headerWidth; c < cols; ++c)
          grid_.at(0, c) = cellItem{0.0, addText(std::to_string(counter++)), kCellInlineString};
      }
    }
    for (const RowInfo& r : rows_) {
      if (r.index < firstData || r.index > lastData) continue;
      uint64_t g = (headerTaken ? 1 : 0) + (r.index - firstData);
      uint32_t next = 1;
      uint64_t packed = headerWidth;
      for (pugi::xml_node c = r.node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || !XmlIs(c, "c")) continue;
        uint32_t col = next;
        const char* ref = c.attribute("r").value();
        if (*ref) ParseCellCol(ref, col);  // checked by collect()
        next = col + 1;
        uint64_t k = col - 1;
        if (!headerMode || k < headerWidth) {
          if (!convert(c, grid_.at(g, k))) return false;
        } else if (HasValue(c)) {
          if (!convert(c, grid_.at(g, packed++))) return false;
        }
      }
    }
    return true;
  }

 private:
  bool fillHeader(const RowInfo& info, uint32_t headerWidth) {
    uint32_t next = 1;
    for (pugi::xml_node c = info.node.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || !XmlIs(c, "c")) continue;
      uint32_t col = next;
      const char* ref = c.attribute("r").value();
      if (*ref) ParseCellCol(ref, col);
      next = col + 1;
      if (col - 1 < headerWidth && col - 1 < grid_.cols && !convert(c, grid_.at(0, col - 1))) return false;
    }
    return true;
  }

  // Row and cell positions, checked, with what the header logic needs.
  bool collect(const pugi::xml_node& sheetData) {
    uint32_t nextRow = 1;
    uint32_t headerWidth = 0;
    for (pugi::xml_node row = sheetData.first_child(); row; row = row.next_sibling()) {
      if (row.type() != pugi::node_element || !XmlIs(row, "row")) continue;
      uint32_t index = nextRow;
      const char* r = row.attribute("r").value();
      if (*r && (!ParseUnsigned(r, r + std::strlen(r), index) || index < nextRow || index < 1)) {
        message_ = std::string("bad row number ") + r;
        return false;
      }
      if (index > kXlsxMaxRows) {
        message_ = std::string("row beyond the sheet ") + r;
        return false;
      }
      nextRow = index + 1;
      RowInfo info{index, row};
      uint32_t next = 1;
      for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || !XmlIs(c, "c")) continue;
        uint32_t col = next;
        const char* ref = c.attribute("r").value();
        if (*ref && (!ParseCellCol(ref, col) || col < next)) {
          message_ = std::string("bad cell reference ") + ref;
          return false;
        }
        if (col > kXlsxMaxCols) {
          message_ = "cell beyond the sheet";
          return false;
        }
        next = col + 1;
        info.lastCol = col;
        if (HasValue(c)) {
          info.anyValue = true;
          if (index > 1 && col > headerWidth) ++info.beyondHeader;
        }
      }
      if (index == 1) headerWidth = info.lastCol;
      rows_.push_back(info);
    }
    return true;
  }

  bool convert(const pugi::xml_node& c, cellItem& cell) {
    const char* t = c.attribute("t").value();
    pugi::xml_node v = XmlChild(c, "v");
    if (std::strcmp(t, "inlineStr") == 0) {
      pugi::xml_node is = XmlChild(c, "is");
      if (!is) return true;
      std::string utf8;
      AppendItemText(is, utf8);
      cell = cellItem{0.0, addText(Utf8ToGbk(utf8.data(), utf8.size())), kCellInlineString};
      return true;
    }
    if (!v) return true;
    const char* text = v.child_value();
    if (*t == 0 || std::strcmp(t, "n") == 0) {
      double d;
      if (!ParseNumber(text, d)) return fail("number", text);
      cell = cellItem{d, 0, kCellNumber};
    } else if (std::strcmp(t, "s") == 0) {
      uint32_t i;
      if (!ParseUnsigned(text, text + std::strlen(text), i) || i >= sst_.size()) return fail("shared string", text);
      cell = cellItem{0.0, sst_[i], kCellSharedString};
    } else if (std::strcmp(t, "str") == 0 || std::strcmp(t, "d") == 0) {
      cell = cellItem{0.0, addText(Utf8ToGbk(text, std::strlen(text))), kCellFormulaString};
    } else if (std::strcmp(t, "b") == 0) {
      if (std::strcmp(text, "1") == 0 || std::strcmp(text, "true") == 0)
        cell = cellItem{1.0, 0, kCellBool};
      else if (std::strcmp(text, "0") == 0 || std::strcmp(text, "false") == 0)
        cell = cellItem{0.0, 0, kCellBool};
      else
        return fail("Boolean", text);
    } else if (std::strcmp(t, "e") == 0) {
      cell = cellItem{0.0, 0, kCellInlineString};
    } else {
      return fail("cell type", t);
    }
    return true;
  }

  // A text of the grid, spent on the budget.
  uint32_t addText(std::string s) {
    if (budget_ && !s.empty()) budget_->Spend(sizeof(std::string) + s.capacity());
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
  ImportBudget* budget_;
  std::vector<RowInfo> rows_;
};

}  // namespace

namespace {

XlsxStatus ReadFromPackage(ZOL_State* L, XlsxPackage& pkg, const XlsxSheetPick& pick, bool headerRow,
                           const ReadLimits& limits, SheetGrid& grid, std::string& message) {
  if (!pkg.isOpen()) {
    message = pkg.error();
    return XlsxStatus::kNotOpened;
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

  // The chosen sheet entry.
  pugi::xml_node sheets = XmlChild(wb.document_element(), "sheets");
  pugi::xml_node chosen;
  int64_t n = 0;
  for (pugi::xml_node s = sheets.first_child(); s; s = s.next_sibling()) {
    if (s.type() != pugi::node_element || !XmlIs(s, "sheet")) continue;
    ++n;
    if ((pick.kind == XlsxSheetPick::kFirst && n == 1) || (pick.kind == XlsxSheetPick::kNumber && n == pick.number) ||
        (pick.kind == XlsxSheetPick::kName && pick.name == s.attribute("name").value())) {
      chosen = s;
      break;
    }
  }
  const XlsxPackage::Relationship* sheetRel = chosen ? findRel(RelId(chosen)) : nullptr;
  if (!sheetRel || !RelTypeIs(sheetRel->type, "worksheet")) {
    message = pick.kind == XlsxSheetPick::kName ? "no worksheet named " + pick.name : "no such worksheet";
    return XlsxStatus::kNoSheet;
  }

  // Shared strings, converted once; an empty one is the grid's empty text, stored once.
  std::vector<uint32_t> sstTexts;
  for (const auto& r : wbRels) {
    if (!RelTypeIs(r.type, "sharedStrings")) continue;
    pugi::xml_document sst;
    if (!pkg.readPart(r.target, xml) || !sst.load_buffer_inplace(&xml[0], xml.size(), kXlsxParseFlags)) {
      message = "bad shared strings: " + pkg.error();
      return XlsxStatus::kBadSheet;
    }
    std::string utf8;
    for (pugi::xml_node si = sst.document_element().first_child(); si; si = si.next_sibling()) {
      if (si.type() != pugi::node_element || !XmlIs(si, "si")) continue;
      utf8.clear();
      AppendItemText(si, utf8);
      uint32_t text = 0;
      if (!utf8.empty()) {
        std::string gbk = Utf8ToGbk(utf8.data(), utf8.size());
        if (limits.budget) limits.budget->Spend(sizeof(std::string) + gbk.capacity());
        text = grid.addText(std::move(gbk));
      }
      if (limits.budget) limits.budget->Spend(sizeof(uint32_t));
      sstTexts.push_back(text);
    }
    break;
  }

  pugi::xml_document ws;
  if (!pkg.readPart(sheetRel->target, xml)) {
    message = pkg.error();
    return XlsxStatus::kBadSheet;
  }
  pugi::xml_parse_result parsed = ws.load_buffer_inplace(&xml[0], xml.size(), kXlsxParseFlags);
  if (!parsed) {
    message = std::string("bad worksheet: ") + parsed.description();
    return XlsxStatus::kBadSheet;
  }
  SheetReader reader(L, grid, message, sstTexts, limits.budget);
  if (!reader.read(XmlChild(ws.document_element(), "sheetData"), headerRow, limits)) {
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
