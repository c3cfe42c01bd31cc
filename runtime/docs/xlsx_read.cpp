#include "runtime/docs/xlsx_read.h"

#include <charconv>
#include <cstring>
#include <pugixml.hpp>
#include <vector>

#include "runtime/docs/xlsx_package.h"
#include "runtime/text/zolv2g.h"

namespace zol::docs {
namespace {

constexpr uint32_t kXlsxMaxRows = 1048576;
constexpr uint32_t kXlsxMaxCols = 16384;
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata_single;

const char* LocalName(const char* n) {
  const char* c = std::strrchr(n, ':');
  return c ? c + 1 : n;
}
bool Is(const pugi::xml_node& n, const char* local) { return std::strcmp(LocalName(n.name()), local) == 0; }
pugi::xml_node Child(const pugi::xml_node& n, const char* local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && Is(c, local)) return c;
  return pugi::xml_node();
}
// The relationship id of a sheet entry: the attribute "id" of any prefix.
const char* RelId(const pugi::xml_node& n) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    const char* colon = std::strchr(a.name(), ':');
    if (colon && std::strcmp(colon + 1, "id") == 0) return a.value();
  }
  return "";
}

std::string Utf8ToGbk(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return UTF8ToANSI(std::string(s, n));
  return std::string(s, n);
}

// The text of a string item: its <t>, or its runs' <t> joined; phonetic runs
// (<rPh>) are left out.
void AppendItemText(const pugi::xml_node& si, std::string& utf8) {
  for (pugi::xml_node c = si.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (Is(c, "t")) {
      utf8 += c.child_value();
    } else if (Is(c, "r")) {
      pugi::xml_node t = Child(c, "t");
      if (t) utf8 += t.child_value();
    }
  }
}

bool ParseUnsigned(const char* s, const char* end, uint32_t& out) {
  if (s == end || end - s > 9) return false;
  uint32_t v = 0;
  for (; s < end; ++s) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + static_cast<uint32_t>(*s - '0');
  }
  out = v;
  return true;
}

// "B12" -> column 2; false for a reference outside the format.
bool ParseCellRef(const char* ref, uint32_t& col) {
  const char* p = ref;
  uint32_t c = 0;
  int letters = 0;
  for (; *p; ++p, ++letters) {
    char ch = *p;
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    if (ch < 'A' || ch > 'Z') break;
    if (letters == 3) return false;
    c = c * 26 + static_cast<uint32_t>(ch - 'A' + 1);
  }
  uint32_t row;
  if (letters == 0 || c > kXlsxMaxCols || !ParseUnsigned(p, p + std::strlen(p), row) || row < 1 ||
      row > kXlsxMaxRows)
    return false;
  col = c;
  return true;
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
  uint32_t lastCol = 0;  // from 1; 0 for a row without cells
  uint32_t beyondHeader = 0;  // cells with a value right of the header row
  bool anyValue = false;
};

// Whether a cell element carries a value at all (a formula without a cached
// value does not).
bool HasValue(const pugi::xml_node& c) {
  if (Child(c, "v")) return true;
  return std::strcmp(c.attribute("t").value(), "inlineStr") == 0 && Child(c, "is");
}

class SheetReader {
 public:
  SheetReader(ZOL_State* L, SheetGrid& grid, std::string& message, size_t sstCount)
      : L_(L), grid_(grid), message_(message), sstCount_(sstCount) {}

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
    if (!GridFits(L_, gridRows, cols, limits.maxCells)) {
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
          grid_.at(0, c) = cellItem{0.0, grid_.addText(std::to_string(counter++)), kCellInlineString};
      }
    }
    for (const RowInfo& r : rows_) {
      if (r.index < firstData || r.index > lastData) continue;
      uint64_t g = (headerTaken ? 1 : 0) + (r.index - firstData);
      uint32_t next = 1;
      uint64_t packed = headerWidth;
      for (pugi::xml_node c = r.node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || !Is(c, "c")) continue;
        uint32_t col = next;
        const char* ref = c.attribute("r").value();
        if (*ref) ParseCellRef(ref, col);  // checked by collect()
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
      if (c.type() != pugi::node_element || !Is(c, "c")) continue;
      uint32_t col = next;
      const char* ref = c.attribute("r").value();
      if (*ref) ParseCellRef(ref, col);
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
      if (row.type() != pugi::node_element || !Is(row, "row")) continue;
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
        if (c.type() != pugi::node_element || !Is(c, "c")) continue;
        uint32_t col = next;
        const char* ref = c.attribute("r").value();
        if (*ref && (!ParseCellRef(ref, col) || col < next)) {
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
    pugi::xml_node v = Child(c, "v");
    if (std::strcmp(t, "inlineStr") == 0) {
      pugi::xml_node is = Child(c, "is");
      if (!is) return true;
      std::string utf8;
      AppendItemText(is, utf8);
      cell = cellItem{0.0, grid_.addText(Utf8ToGbk(utf8.data(), utf8.size())), kCellInlineString};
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
      if (!ParseUnsigned(text, text + std::strlen(text), i) || i >= sstCount_) return fail("shared string", text);
      cell = cellItem{0.0, i + 1, kCellSharedString};
    } else if (std::strcmp(t, "str") == 0 || std::strcmp(t, "d") == 0) {
      cell = cellItem{0.0, grid_.addText(Utf8ToGbk(text, std::strlen(text))), kCellFormulaString};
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

  bool fail(const char* what, const char* text) {
    message_ = std::string("bad ") + what + " \"" + std::string(text).substr(0, 40) + "\"";
    return false;
  }

  ZOL_State* L_;
  SheetGrid& grid_;
  std::string& message_;
  size_t sstCount_;
  std::vector<RowInfo> rows_;
};

}  // namespace

XlsxStatus ReadXlsxSheet(ZOL_State* L, const void* data, size_t size, const XlsxSheetPick& pick, bool headerRow,
                         const ReadLimits& limits, SheetGrid& grid, std::string& message) {
  grid = SheetGrid();
  XlsxPackage pkg(data, size, limits.maxInflated);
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
      !wb.load_buffer_inplace(&xml[0], xml.size(), kParseFlags)) {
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
  pugi::xml_node sheets = Child(wb.document_element(), "sheets");
  pugi::xml_node chosen;
  int64_t n = 0;
  for (pugi::xml_node s = sheets.first_child(); s; s = s.next_sibling()) {
    if (s.type() != pugi::node_element || !Is(s, "sheet")) continue;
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

  // Shared strings, converted once.
  for (const auto& r : wbRels) {
    if (!RelTypeIs(r.type, "sharedStrings")) continue;
    pugi::xml_document sst;
    if (!pkg.readPart(r.target, xml) || !sst.load_buffer_inplace(&xml[0], xml.size(), kParseFlags)) {
      message = "bad shared strings: " + pkg.error();
      return XlsxStatus::kBadSheet;
    }
    std::string utf8;
    for (pugi::xml_node si = sst.document_element().first_child(); si; si = si.next_sibling()) {
      if (si.type() != pugi::node_element || !Is(si, "si")) continue;
      utf8.clear();
      AppendItemText(si, utf8);
      grid.texts.push_back(Utf8ToGbk(utf8.data(), utf8.size()));
    }
    break;
  }
  size_t sstCount = grid.texts.size() - 1;

  pugi::xml_document ws;
  if (!pkg.readPart(sheetRel->target, xml)) {
    message = pkg.error();
    return XlsxStatus::kBadSheet;
  }
  pugi::xml_parse_result parsed = ws.load_buffer_inplace(&xml[0], xml.size(), kParseFlags);
  if (!parsed) {
    message = std::string("bad worksheet: ") + parsed.description();
    return XlsxStatus::kBadSheet;
  }
  SheetReader reader(L, grid, message, sstCount);
  if (!reader.read(Child(ws.document_element(), "sheetData"), headerRow, limits)) {
    grid = SheetGrid();
    return XlsxStatus::kBadSheet;
  }
  return XlsxStatus::kOk;
}

}  // namespace zol::docs
