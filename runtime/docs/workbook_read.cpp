#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/docs/import_budget.h"
#include "runtime/docs/iso_date_serial.h"
#include "runtime/docs/sheet_grid.h"
#include "runtime/docs/workbook_io.h"
#include "runtime/docs/xlsx_package.h"
#include "runtime/docs/xlsx_xml.h"

namespace zol::docs {
namespace {

// Cells of all sheets, comments and links included, a loaded workbook holds
// at most: each costs far more than its grid cell.
constexpr uint64_t kMaxModelCells = uint64_t(1) << 22;
// What a node of a tree map holds: its links and colour, the allocator's header, rounded up to
// the allocator's 16 bytes.
constexpr uint64_t MapNodeBytes(size_t value) { return (32 + value + 8 + 15) / 16 * 16; }
// A cell of the model beside its texts, and a custom number format beside its code.
constexpr uint64_t kItemCost = MapNodeBytes(sizeof(std::pair<const uint64_t, XCell>));
constexpr uint64_t kMapNodeCost = MapNodeBytes(sizeof(std::pair<const uint32_t, std::string>));

bool ParseDouble(const char* s, double& out) { return ParseXmlNumber(s, out) && std::isfinite(out); }

double AttrDouble(const pugi::xml_node& n, const char* name, double dflt) {
  double d;
  return ParseDouble(n.attribute(name).value(), d) ? d : dflt;
}

// An unsigned attribute within [0, limit]; dflt when absent or outside.
uint32_t AttrIndex(const pugi::xml_node& n, const char* name, uint32_t dflt, uint32_t limit = UINT32_MAX) {
  const char* s = n.attribute(name).value();
  uint32_t v;
  if (!ParseUnsigned(s, s + std::strlen(s), v) || v > limit) return dflt;
  return v;
}

// Boolean attributes: "1"/"true" and "0"/"false"; absent gives dflt.
bool AttrBool(const pugi::xml_node& n, const char* name, bool dflt) {
  pugi::xml_attribute a = n.attribute(name);
  if (!a) return dflt;
  const char* v = a.value();
  if (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0) return true;
  if (std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0) return false;
  return dflt;
}

// A flag element such as <b/> or <b val="0"/>.
bool FlagChild(const pugi::xml_node& n, const char* local) {
  pugi::xml_node c = XmlChild(n, local);
  return c && AttrBool(c, "val", true);
}

XColor ReadColor(const pugi::xml_node& n) {
  XColor c;
  if (!n) return c;
  c.tint = AttrDouble(n, "tint", 0.0);
  const char* rgb = n.attribute("rgb").value();
  size_t len = std::strlen(rgb);
  if (len == 6 || len == 8) {
    char* end;
    unsigned long v = std::strtoul(rgb, &end, 16);
    if (end == rgb + len) {
      c.kind = XColor::kRgb;
      c.value = static_cast<uint32_t>(len == 6 ? (0xFF000000u | v) : v);
      return c;
    }
  }
  if (n.attribute("theme")) {
    c.kind = XColor::kTheme;
    c.value = AttrIndex(n, "theme", 0);
  } else if (n.attribute("indexed")) {
    c.kind = XColor::kIndexed;
    c.value = AttrIndex(n, "indexed", 0);
  } else if (AttrBool(n, "auto", false)) {
    c.kind = XColor::kAuto;
  }
  return c;
}

template <size_t N>
int Lookup(const char* const (&names)[N], const char* s, int dflt) {
  for (size_t i = 0; i < N; ++i)
    if (std::strcmp(names[i], s) == 0) return static_cast<int>(i);
  return dflt;
}

// What a text holds beyond its own record: nothing while it is short enough to live inside it.
uint64_t TextBytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

// Appends to a list of the model, its growth spent on the budget when there is one.
template <typename T>
void Append(ImportBudget* budget, std::vector<T>& list, T&& v) {
  if (budget) budget->Grow(list);
  list.push_back(std::move(v));
}

XFont ReadFont(const pugi::xml_node& f) {
  XFont font;
  if (pugi::xml_node n = XmlChild(f, "name")) font.name = n.attribute("val").value();
  if (pugi::xml_node n = XmlChild(f, "sz")) font.size = AttrDouble(n, "val", 0.0);
  if (pugi::xml_node n = XmlChild(f, "family")) font.family = static_cast<int32_t>(AttrIndex(n, "val", 0, 14));
  if (pugi::xml_node n = XmlChild(f, "scheme")) font.scheme = n.attribute("val").value();
  font.color = ReadColor(XmlChild(f, "color"));
  font.bold = FlagChild(f, "b");
  font.italic = FlagChild(f, "i");
  font.strike = FlagChild(f, "strike");
  font.outline = FlagChild(f, "outline");
  font.shadow = FlagChild(f, "shadow");
  if (pugi::xml_node u = XmlChild(f, "u")) {
    pugi::xml_attribute v = u.attribute("val");
    font.underline = static_cast<uint8_t>(v ? Lookup(kUnderlineNames, v.value(), 0) : 1);
  }
  if (pugi::xml_node v = XmlChild(f, "vertAlign"))
    font.vertAlign = static_cast<uint8_t>(Lookup(kVertAlignNames, v.attribute("val").value(), 0));
  return font;
}

XFill ReadFill(const pugi::xml_node& f, ImportBudget* budget) {
  XFill fill;
  if (pugi::xml_node p = XmlChild(f, "patternFill")) {
    fill.pattern = static_cast<uint8_t>(Lookup(kPatternNames, p.attribute("patternType").value(), 0));
    fill.fg = ReadColor(XmlChild(p, "fgColor"));
    fill.bg = ReadColor(XmlChild(p, "bgColor"));
  } else if (pugi::xml_node g = XmlChild(f, "gradientFill")) {
    fill.kind = 1;
    fill.path = std::strcmp(g.attribute("type").value(), "path") == 0;
    fill.degree = AttrDouble(g, "degree", 0.0);
    fill.left = AttrDouble(g, "left", 0.0);
    fill.right = AttrDouble(g, "right", 0.0);
    fill.top = AttrDouble(g, "top", 0.0);
    fill.bottom = AttrDouble(g, "bottom", 0.0);
    for (pugi::xml_node s = g.first_child(); s; s = s.next_sibling())
      if (s.type() == pugi::node_element && XmlIs(s, "stop"))
        Append(budget, fill.stops, {AttrDouble(s, "position", 0.0), ReadColor(XmlChild(s, "color"))});
  }
  return fill;
}

XBorder ReadBorder(const pugi::xml_node& b) {
  XBorder border;
  border.diagonalUp = AttrBool(b, "diagonalUp", false);
  border.diagonalDown = AttrBool(b, "diagonalDown", false);
  static const char* const kSides[5][2] = {
      {"left", "start"}, {"right", "end"}, {"top", nullptr}, {"bottom", nullptr}, {"diagonal", nullptr}};
  for (int i = 0; i < 5; ++i) {
    pugi::xml_node s = XmlChild(b, kSides[i][0]);
    if (!s && kSides[i][1]) s = XmlChild(b, kSides[i][1]);
    if (!s) continue;
    XBorderSide& side = border.sides[i];
    side.present = true;
    side.style = static_cast<uint8_t>(Lookup(kBorderStyleNames, s.attribute("style").value(), 0));
    side.color = ReadColor(XmlChild(s, "color"));
  }
  return border;
}

XFormat ReadFormat(const pugi::xml_node& x, const Styles& st) {
  XFormat f;
  f.numFmt = AttrIndex(x, "numFmtId", 0);
  f.font = AttrIndex(x, "fontId", 0);
  f.fill = AttrIndex(x, "fillId", 0);
  f.border = AttrIndex(x, "borderId", 0);
  // References to entries the file does not have fall back to the defaults.
  if (f.font >= st.fonts.size()) f.font = 0;
  if (f.fill >= st.fills.size()) f.fill = 0;
  if (f.border >= st.borders.size()) f.border = 0;
  if (pugi::xml_node a = XmlChild(x, "alignment")) {
    f.hasAlignment = true;
    XAlignment& al = f.alignment;
    if (pugi::xml_attribute h = a.attribute("horizontal"))
      al.horizontal = static_cast<int8_t>(Lookup(kHorizontalNames, h.value(), -1));
    if (pugi::xml_attribute v = a.attribute("vertical"))
      al.vertical = static_cast<int8_t>(Lookup(kVerticalNames, v.value(), -1));
    al.indent = static_cast<int32_t>(AttrIndex(a, "indent", 0, 250));
    al.rotation = static_cast<int32_t>(AttrIndex(a, "textRotation", 0, 255));
    al.wrap = AttrBool(a, "wrapText", false);
    al.shrink = AttrBool(a, "shrinkToFit", false);
  }
  if (pugi::xml_node p = XmlChild(x, "protection")) {
    f.hasProtection = true;
    f.locked = AttrBool(p, "locked", true);
    f.hidden = AttrBool(p, "hidden", false);
  }
  return f;
}

template <typename Fn>
void ForEach(const pugi::xml_node& parent, const char* local, Fn fn) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && XmlIs(c, local)) fn(c);
}

// The same, each child removed from the tree once it is read.
template <typename Fn>
void ForEachOnce(pugi::xml_node parent, const char* local, Fn fn) {
  for (pugi::xml_node c = parent.first_child(), next; c; c = next) {
    next = c.next_sibling();
    if (c.type() == pugi::node_element && XmlIs(c, local)) fn(c);
    parent.remove_child(c);
  }
}

// Every list the styles grow is spent on the budget, the texts of their entries and the index
// that shares equal entries included.
void ReadStyles(const pugi::xml_node& root, Styles& st, ImportBudget* budget) {
  Styles fresh;
  st.fonts.clear();
  st.fills.clear();
  st.borders.clear();
  st.xfs.clear();
  st.numFmts.clear();
  ForEach(XmlChild(root, "numFmts"), "numFmt", [&](const pugi::xml_node& n) {
    uint32_t id = AttrIndex(n, "numFmtId", UINT32_MAX);
    if (id == UINT32_MAX) return;
    auto it = st.numFmts.try_emplace(id);
    if (budget) {
      if (it.second) budget->Spend(kMapNodeCost);
      budget->Refund(TextBytes(it.first->second));
    }
    it.first->second = n.attribute("formatCode").value();
    if (budget) budget->Spend(TextBytes(it.first->second));
  });
  ForEach(XmlChild(root, "fonts"), "font", [&](const pugi::xml_node& n) {
    XFont font = ReadFont(n);
    if (budget) budget->Spend(TextBytes(font.name) + TextBytes(font.scheme));
    Append(budget, st.fonts, std::move(font));
  });
  ForEach(XmlChild(root, "fills"), "fill",
          [&](const pugi::xml_node& n) { Append(budget, st.fills, ReadFill(n, budget)); });
  ForEach(XmlChild(root, "borders"), "border",
          [&](const pugi::xml_node& n) { Append(budget, st.borders, ReadBorder(n)); });
  if (st.fonts.empty()) st.fonts = fresh.fonts;
  if (st.fills.empty()) st.fills = fresh.fills;
  if (st.borders.empty()) st.borders = fresh.borders;
  ForEach(XmlChild(root, "cellXfs"), "xf", [&](const pugi::xml_node& n) { Append(budget, st.xfs, ReadFormat(n, st)); });
  if (st.xfs.empty()) st.xfs = fresh.xfs;
  st.reindex(budget);
}

// ISO 8601 date-times of t="d" cells: the runtime's date double.
bool ParseIsoDate(const char* s, double& out) {
  int y, mo, d, h = 0, mi = 0;
  double sec = 0.0;
  int n = 0;
  if (std::sscanf(s, "%4d-%2d-%2d%n", &y, &mo, &d, &n) != 3) return false;
  const char* p = s + n;
  if (*p == 'T' || *p == ' ') {
    int m = 0;
    if (std::sscanf(p + 1, "%2d:%2d%n", &h, &mi, &m) < 2) return false;
    p += 1 + m;
    if (*p == ':') sec = std::strtod(p + 1, nullptr);
  }
  if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || !(sec >= 0 && sec < 61))
    return false;
  // Days from civil date to 1899-12-30.
  int yy = y - (mo <= 2);
  int era = (yy >= 0 ? yy : yy - 399) / 400;
  int yoe = yy - era * 400;
  int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long days = long(era) * 146097 + doe - 719468;  // from 1970-01-01
  out = double(days + 25569) + (h * 3600.0 + mi * 60.0 + sec) / 86400.0;
  return true;
}

class Loader {
 public:
  Loader(XlsxPackage& pkg, const ReadLimits& limits, Workbook& wb, std::string& message)
      : pkg_(pkg),
        budget_(limits.budget),
        wb_(wb),
        message_(message),
        cellsLeft_(limits.maxCells < kMaxModelCells ? limits.maxCells : kMaxModelCells) {}

  bool load() {
    std::vector<XlsxPackage::Relationship> rels;
    std::string workbookPart, corePart;
    pkg_.relationships("", rels);
    for (const auto& r : rels) {
      if (RelTypeIs(r.type, "officeDocument") && workbookPart.empty()) workbookPart = r.target;
      if (RelTypeIs(r.type, "core-properties") && corePart.empty()) corePart = r.target;
    }
    pugi::xml_document wbDoc;
    std::string wbXml;
    if (workbookPart.empty() || !parse(workbookPart, wbXml, wbDoc)) return fail("no workbook in the package");
    pugi::xml_node root = wbDoc.document_element();

    std::vector<XlsxPackage::Relationship> wbRels;
    pkg_.relationships(workbookPart, wbRels);
    for (const auto& r : wbRels) {
      // A part named but missing leaves the defaults: no styles, no shared strings (a cell that
      // names one then fails).
      if (!pkg_.hasPart(r.target)) continue;
      if (RelTypeIs(r.type, "styles")) {
        pugi::xml_document doc;
        std::string xml;
        if (!parse(r.target, xml, doc)) return fail("bad styles: " + pkg_.error());
        ReadStyles(doc.document_element(), wb_.styles, budget_);
      } else if (RelTypeIs(r.type, "sharedStrings")) {
        pugi::xml_document doc;
        std::string xml;
        if (!parse(r.target, xml, doc)) return fail("bad shared strings: " + pkg_.error());
        ForEach(doc.document_element(), "si", [&](const pugi::xml_node& si) {
          if (budget_) budget_->Grow(sst_);
          sst_.emplace_back();
          AppendItemText(si, sst_.back());
          if (budget_) budget_->Spend(TextBytes(sst_.back()));
        });
      }
    }

    if (pugi::xml_node pr = XmlChild(root, "workbookPr")) wb_.date1904 = AttrBool(pr, "date1904", false);
    if (pugi::xml_node calc = XmlChild(root, "calcPr")) {
      wb_.hasCalcPr = true;
      wb_.calcId = AttrIndex(calc, "calcId", 0);
      wb_.fullCalcOnLoad = AttrBool(calc, "fullCalcOnLoad", false);
    }
    size_t activeTab = 0;
    if (pugi::xml_node view = XmlChild(XmlChild(root, "bookViews"), "workbookView"))
      activeTab = AttrIndex(view, "activeTab", 0);

    wb_.sheets.clear();
    // The worksheet relationships by id (the first of an id), and the titles taken: a book of
    // many sheets loads in time linear in their number.
    std::unordered_map<std::string, const XlsxPackage::Relationship*> worksheets;
    for (const auto& r : wbRels)
      if (RelTypeIs(r.type, "worksheet")) worksheets.emplace(r.id, &r);
    // A title refused (invalid, or another's in another case) is replaced by one that no sheet
    // of the book holds, before or after it: no sheet kept by its own title gives it up, and no
    // title names another sheet's cells after a load and a save. The numbers tried only grow.
    TitleSet titles, held;
    ForEach(XmlChild(root, "sheets"), "sheet", [&](const pugi::xml_node& s) {
      if (worksheets.count(RelId(s))) held.add(s.attribute("name").value());
    });
    size_t next = 1;
    bool ok = true;
    ForEach(XmlChild(root, "sheets"), "sheet", [&](const pugi::xml_node& s) {
      if (!ok) return;
      auto found = worksheets.find(RelId(s));
      if (found == worksheets.end()) return;
      auto ws = std::make_shared<Worksheet>();
      ws->title = s.attribute("name").value();
      if (!Workbook::validTitle(ws->title, titles)) {
        next = std::max(next, wb_.sheets.size() + 1);
        ws->title = Workbook::freeTitle(held, next);
        held.add(ws->title);
      }
      titles.add(ws->title);
      ok = loadSheet(found->second->target, *ws);
      wb_.sheets.push_back(ws);
    });
    if (!ok) return false;
    if (wb_.sheets.empty()) return fail("no worksheet in the workbook");
    wb_.active = activeTab < wb_.sheets.size() ? activeTab : 0;

    if (!corePart.empty()) {
      pugi::xml_document doc;
      std::string xml;
      if (parse(corePart, xml, doc)) {
        if (pugi::xml_node v = XmlChild(doc.document_element(), "version")) {
          wb_.hasVersion = true;
          wb_.version = v.child_value();
        }
      }
    }
    return true;
  }

 private:
  bool parse(const std::string& part, std::string& xml, pugi::xml_document& doc) {
    if (!pkg_.readPart(part, xml)) return false;
    // A text is kept in its element rather than in a node of its own: a cell's value costs no
    // node beside its element.
    return static_cast<bool>(doc.load_buffer_inplace(&xml[0], xml.size(), kXlsxParseFlags | pugi::parse_embed_pcdata));
  }

  bool fail(const std::string& m) {
    message_ = m;
    return false;
  }

  // One more cell, merge, link or comment: within the model's count and, with a budget, spent
  // on it as a node of the model (cost: 0 for an element of a list, which Grow charges).
  bool take(uint64_t cost = kItemCost) {
    if (cellsLeft_ == 0) return fail("more cells than a workbook may hold");
    --cellsLeft_;
    if (budget_) budget_->Spend(cost);
    return true;
  }

  // The texts a cell holds: every cell owns its copy, a shared string's included.
  void spendTexts(const XCell& cell) {
    if (budget_) budget_->Spend(TextBytes(cell.text) + TextBytes(cell.formula));
  }

  static bool ParseRange(const char* ref, XRange& r) {
    const char* colon = std::strchr(ref, ':');
    std::string a = colon ? std::string(ref, colon) : std::string(ref);
    std::string b = colon ? std::string(colon + 1) : a;
    if (!ParseCellRef(a.c_str(), r.c1, r.r1) || !ParseCellRef(b.c_str(), r.c2, r.r2)) return false;
    if (r.c2 < r.c1) std::swap(r.c1, r.c2);
    if (r.r2 < r.r1) std::swap(r.r1, r.r2);
    return true;
  }

  bool loadSheet(const std::string& part, Worksheet& ws) {
    pugi::xml_document doc;
    std::string xml;
    if (!parse(part, xml, doc)) return fail("bad worksheet " + part);
    pugi::xml_node root = doc.document_element();

    if (pugi::xml_node pane = XmlChild(XmlChild(XmlChild(root, "sheetViews"), "sheetView"), "pane")) {
      const char* state = pane.attribute("state").value();
      if (std::strcmp(state, "frozen") == 0 || std::strcmp(state, "frozenSplit") == 0) {
        uint32_t c, r;
        if (ParseCellRef(pane.attribute("topLeftCell").value(), c, r)) {
          ws.paneCol = c;
          ws.paneRow = r;
        } else {
          ws.paneCol = AttrIndex(pane, "xSplit", 0, kXlsxMaxCols - 1) + 1;
          ws.paneRow = AttrIndex(pane, "ySplit", 0, kXlsxMaxRows - 1) + 1;
        }
        ws.frozen = ws.paneCol > 1 || ws.paneRow > 1;
      }
    }
    if (pugi::xml_node fmt = XmlChild(root, "sheetFormatPr")) {
      if (fmt.attribute("defaultColWidth")) {
        ws.hasDefaultColWidth = true;
        ws.defaultColWidth = AttrDouble(fmt, "defaultColWidth", 0.0);
      }
      ws.defaultRowHeight = AttrDouble(fmt, "defaultRowHeight", 15.0);
    }
    ForEach(XmlChild(root, "cols"), "col", [&](const pugi::xml_node& c) {
      uint32_t lo = AttrIndex(c, "min", 0, kXlsxMaxCols), hi = AttrIndex(c, "max", 0, kXlsxMaxCols);
      XColProps props{AttrDouble(c, "width", 0.0), AttrBool(c, "hidden", false)};
      if (lo < 1 || hi < lo) return;
      // Spans are charged so that many wide ones cannot stall the load.
      if (colWork_ < hi - lo + 1u) {
        colWork_ = 0;
        return;
      }
      colWork_ -= hi - lo + 1u;
      for (uint32_t i = lo; i <= hi; ++i) ws.cols[i] = props;
    });

    uint32_t nextRow = 1;
    bool ok = true;
    // Each row leaves the tree once read: the parser's pages are given back as they empty, so
    // that the tree shrinks while the cells grow.
    pugi::xml_node sheetData = XmlChild(root, "sheetData");
    ForEachOnce(sheetData, "row", [&](const pugi::xml_node& row) {
      if (!ok) return;
      uint32_t r = nextRow;
      const char* given = row.attribute("r").value();
      if (*given && (!ParseUnsigned(given, given + std::strlen(given), r) || r < 1)) {
        ok = fail("bad row number");
        return;
      }
      if (r > kXlsxMaxRows) {
        ok = fail("row beyond the last row");
        return;
      }
      nextRow = r + 1;
      double ht = AttrDouble(row, "ht", 0.0);
      bool hidden = AttrBool(row, "hidden", false);
      if (ht > 0.0 || hidden) ws.rows[r] = XRowProps{ht, hidden};
      uint32_t nextCol = 1;
      ForEach(row, "c", [&](const pugi::xml_node& c) {
        if (!ok) return;
        uint32_t col = nextCol, cr = r;
        const char* ref = c.attribute("r").value();
        if (*ref && (!ParseCellRef(ref, col, cr) || cr != r)) {
          ok = fail(std::string("bad cell reference ") + std::string(ref).substr(0, 20));
          return;
        }
        if (col > kXlsxMaxCols) {
          ok = fail("cell beyond the last column");
          return;
        }
        nextCol = col + 1;
        if (!take()) {
          ok = false;
          return;
        }
        // Cells come in order as a rule: appended at the end without a search.
        uint64_t key = CellKey(col, r);
        auto hint = ws.cells.empty() || ws.cells.rbegin()->first < key ? ws.cells.end() : ws.cells.lower_bound(key);
        XCell& cell = ws.cells.emplace_hint(hint, key, XCell())->second;
        ok = readCell(c, cell);
        spendTexts(cell);
      });
    });
    if (!ok) return false;

    ForEach(XmlChild(root, "mergeCells"), "mergeCell", [&](const pugi::xml_node& m) {
      XRange range;
      if (ok && ParseRange(m.attribute("ref").value(), range) && (range.c1 != range.c2 || range.r1 != range.r2) &&
          (ok = take(0))) {
        if (budget_) budget_->Grow(ws.merges);
        ws.merges.push_back(range);
      }
    });
    if (!ok) return false;

    std::vector<XlsxPackage::Relationship> inner, outer;
    pkg_.relationships(part, inner);
    pkg_.relationships(part, outer, true);
    ForEach(XmlChild(root, "hyperlinks"), "hyperlink", [&](const pugi::xml_node& h) {
      XRange range;
      if (!ok || !ParseRange(h.attribute("ref").value(), range)) return;
      std::string target;
      const char* id = RelId(h);
      for (const auto& r : outer)
        if (*id && r.id == id) target = r.target;
      if (target.empty() && *h.attribute("location").value())
        target = std::string("#") + h.attribute("location").value();
      if (!target.empty() && (ok = take())) {
        if (budget_) budget_->Spend(target.capacity());
        ws.links[CellKey(range.c1, range.r1)] = std::move(target);
      }
    });
    if (!ok) return false;

    for (const auto& r : inner) {
      if (!RelTypeIs(r.type, "comments")) continue;
      pugi::xml_document cdoc;
      std::string cxml;
      if (!parse(r.target, cxml, cdoc)) return fail("bad comments " + r.target);
      std::vector<std::string> authors;
      pugi::xml_node croot = cdoc.document_element();
      ForEach(XmlChild(croot, "authors"), "author", [&](const pugi::xml_node& a) {
        if (budget_) budget_->Grow(authors);
        authors.push_back(a.child_value());
        if (budget_) budget_->Spend(authors.back().capacity());
      });
      ForEach(XmlChild(croot, "commentList"), "comment", [&](const pugi::xml_node& cm) {
        uint32_t col, row;
        if (!ok || !ParseCellRef(cm.attribute("ref").value(), col, row)) return;
        uint32_t who = AttrIndex(cm, "authorId", UINT32_MAX);
        XComment comment;
        AppendItemText(XmlChild(cm, "text"), comment.text);
        if (who < authors.size()) comment.author = authors[who];
        if ((ok = take())) {
          if (budget_) budget_->Spend(comment.text.capacity() + comment.author.capacity());
          ws.comments[CellKey(col, row)] = std::move(comment);
        }
      });
      if (!ok) return false;
    }
    return true;
  }

  bool readCell(const pugi::xml_node& c, XCell& cell) {
    cell = XCell();
    uint32_t s = AttrIndex(c, "s", 0);
    cell.xf = s < wb_.styles.xfs.size() ? s : 0;
    cell.formatted = static_cast<bool>(c.attribute("s"));
    if (pugi::xml_node f = XmlChild(c, "f")) {
      cell.formula = f.child_value();
      cell.type = xcNumber;
    }
    const char* t = c.attribute("t").value();
    pugi::xml_node v = XmlChild(c, "v");
    // An empty value element, as formula cells without a cached result have, is no value.
    const char* text = v && *v.child_value() ? v.child_value() : nullptr;
    if (std::strcmp(t, "inlineStr") == 0) {
      cell.type = xcInlineString;
      AppendItemText(XmlChild(c, "is"), cell.text);
    } else if (*t == 0 || std::strcmp(t, "n") == 0) {
      if (!text) return true;
      double d;
      if (!ParseXmlNumber(text, d)) return fail("bad number");
      // The model holds finite numbers only: one past the double's range (or an infinity or NaN
      // written out) becomes the error cell a script storing that real makes.
      if (XlsErr e = RealToErr(d); e != xeNone) {
        cell.type = xcError;
        cell.text = e == xeNA ? "#N/A" : xlsErrString[e];
      } else {
        cell.number = d;
        cell.type = xcNumber;
      }
    } else if (std::strcmp(t, "s") == 0) {
      uint32_t i;
      if (!text || !ParseUnsigned(text, text + std::strlen(text), i) || i >= sst_.size())
        return fail("bad shared string");
      cell.type = xcSharedString;
      cell.text = sst_[i];
    } else if (std::strcmp(t, "str") == 0) {
      cell.type = xcFormulaString;
      if (text) cell.text = text;
    } else if (std::strcmp(t, "b") == 0) {
      cell.type = xcBool;
      cell.number = text && (std::strcmp(text, "1") == 0 || std::strcmp(text, "true") == 0) ? 1.0 : 0.0;
    } else if (std::strcmp(t, "e") == 0) {
      cell.type = xcError;
      cell.text = text ? text : "#N/A";
    } else if (std::strcmp(t, "d") == 0) {
      if (!text) return true;
      // A time alone is its fraction of a day; a text that names no date stays a text, as the
      // import reads it, rather than refusing the book.
      if (ParseIsoDate(text, cell.number) || IsoDateSerial(text, std::strlen(text), cell.number)) {
        cell.type = xcDate;
      } else {
        cell.type = xcInlineString;
        cell.text = text;
      }
    } else {
      return fail("bad cell type");
    }
    return true;
  }

  XlsxPackage& pkg_;
  ImportBudget* budget_;
  Workbook& wb_;
  std::string& message_;
  uint64_t cellsLeft_;
  uint64_t colWork_ = uint64_t(4) * kXlsxMaxCols;  // four spans of the whole sheet
  std::vector<std::string> sst_;
};

}  // namespace

bool ReadWorkbook(const void* data, size_t size, const ReadLimits& limits, Workbook& out, std::string& message) {
  // Parts and their trees are spent while they are held and given back when freed; the model
  // stays spent.
  ImportBudget::Charging charging(limits.budget);
  XlsxPackage pkg(data, size, limits.maxInflated, limits.budget);
  if (!pkg.isOpen()) {
    message = pkg.error();
    return false;
  }
  Workbook wb;
  wb.clear();
  bool loaded;
  try {
    if (pkg.holdsANameTwice()) {
      message = pkg.error();
      loaded = false;
    } else {
      Loader loader(pkg, limits, wb, message);
      loaded = loader.load();
    }
  } catch (const ImportRefused&) {
    message = "the workbook costs more than its file admits";
    loaded = false;
  }
  if (limits.budget) limits.budget->Refund(pkg.spent());
  if (!loaded) return false;
  out = std::move(wb);
  return true;
}

}  // namespace zol::docs
