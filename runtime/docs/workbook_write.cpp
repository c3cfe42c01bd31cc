/*
 * Turns an in-memory Workbook into the XML parts of an xlsx package and hands them to
 * WritePackage. WriteWorkbook first has CollectStyles copy the formats that cells use into a fresh
 * style table, which also yields a map from old format indexes to new ones. That must come before
 * the sheets, because SheetWriter looks cell formats up in the map while it writes. The sheet
 * writers append to one shared part list and one shared content-types string, and the
 * workbook-level parts are put in front of theirs at the end. Text or formulas that are too long
 * stop the whole write with false and a message.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <unordered_map>
#include <vector>

#include "runtime/docs/workbook_io.h"
#include "runtime/docs/xlsx_write.h"
#include "runtime/docs/xlsx_xml.h"

namespace zol::docs {
namespace {

// Counted in UTF-16 units, not bytes or code points. It applies to cell text, comment text and the
// stored text result of a formula.
constexpr size_t kMaxCellChars = 32767;
const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char kMainNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char kPkgRelNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
// A prefix: Rel appends the short type name, such as "styles", to it.
const char kRelType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The order matches the indexes of XBorder::sides and is also the order in which the format
// expects the side elements, so the two must change together.
const char* const kSideNames[] = {"left", "right", "top", "bottom", "diagonal"};

// to_chars gives the shortest digits that read back as the same double and ignores the locale, so
// the decimal separator is a point everywhere. It writes no terminating zero, which is why the
// string is built from r.ptr. 32 bytes hold the longest result for a double.
std::string Num(double d) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// The leading space lets calls be chained straight after an element name. Only the value goes
// through AppendAttr; the name is written as it stands and must already be a valid XML name.
void Attr(std::string& out, const char* name, const std::string& value) {
  out += ' ';
  out += name;
  out += "=\"";
  AppendAttr(out, value);
  out += '"';
}

// The type is a suffix to kRelType, so a relationship from another namespace can't be made here. A
// target is resolved as a part inside the package unless external is set, which web links need.
std::string Rel(const std::string& id, const char* type, const std::string& target, bool external = false) {
  std::string r = "<Relationship";
  Attr(r, "Id", id);
  Attr(r, "Type", std::string(kRelType) + type);
  Attr(r, "Target", target);
  if (external) r += " TargetMode=\"External\"";
  return r + "/>";
}

// Writes nothing at all for kNone, so a caller whose parent element must have a colour has to
// replace kNone first, as AppendFill does for gradient stops.
void AppendColor(std::string& out, const char* element, const XColor& c) {
  if (c.kind == XColor::kNone) return;
  out += '<';
  out += element;
  char buf[16];
  switch (c.kind) {
    case XColor::kRgb:
      // Padded to eight hex digits, two for each of alpha, red, green and blue: 0xFF00 becomes
      // "0000FF00".
      std::snprintf(buf, sizeof buf, "%08X", c.value);
      Attr(out, "rgb", buf);
      break;
    case XColor::kTheme:
      Attr(out, "theme", std::to_string(c.value));
      break;
    case XColor::kIndexed:
      Attr(out, "indexed", std::to_string(c.value));
      break;
    default:
      out += " auto=\"1\"";
      break;
  }
  if (c.tint != 0.0) Attr(out, "tint", Num(c.tint));
  out += "/>";
}

// Unset properties are left out instead of being written with a default: underline 0, vertAlign 0,
// a size of zero or less, a negative family and empty strings produce no element.
void AppendFont(std::string& out, const XFont& f) {
  out += "<font>";
  if (f.bold) out += "<b/>";
  if (f.italic) out += "<i/>";
  if (f.strike) out += "<strike/>";
  if (f.outline) out += "<outline/>";
  if (f.shadow) out += "<shadow/>";
  // The remainder keeps the index inside the name table whatever number the font carries. The same
  // guard is used for patterns, border styles and alignments.
  if (f.underline) out += std::string("<u val=\"") + kUnderlineNames[f.underline % 5] + "\"/>";
  if (f.vertAlign) out += f.vertAlign == 1 ? "<vertAlign val=\"subscript\"/>" : "<vertAlign val=\"superscript\"/>";
  if (f.size > 0.0) out += "<sz val=\"" + Num(f.size) + "\"/>";
  AppendColor(out, "color", f.color);
  if (!f.name.empty()) {
    out += "<name";
    Attr(out, "val", f.name);
    out += "/>";
  }
  if (f.family >= 0) out += "<family val=\"" + std::to_string(f.family) + "\"/>";
  if (!f.scheme.empty()) {
    out += "<scheme";
    Attr(out, "val", f.scheme);
    out += "/>";
  }
  out += "</font>";
}

// Kind 1 is a gradient and every other kind is written as a pattern. Gradient attributes equal to
// zero are skipped, since zero is what a reader assumes when they are absent.
void AppendFill(std::string& out, const XFill& f) {
  out += "<fill>";
  if (f.kind == 1) {
    out += "<gradientFill";
    if (f.path) out += " type=\"path\"";
    if (f.degree != 0.0) Attr(out, "degree", Num(f.degree));
    if (f.left != 0.0) Attr(out, "left", Num(f.left));
    if (f.right != 0.0) Attr(out, "right", Num(f.right));
    if (f.top != 0.0) Attr(out, "top", Num(f.top));
    if (f.bottom != 0.0) Attr(out, "bottom", Num(f.bottom));
    out += '>';
    for (const XGradientStop& s : f.stops) {
      out += "<stop position=\"" + Num(s.position) + "\">";
      XColor c = s.color;
      // A stop has to contain a colour element, and AppendColor would write none for kNone, so an
      // unset colour becomes automatic. The change is made on a copy because the fill is const.
      if (c.kind == XColor::kNone) c.kind = XColor::kAuto;
      AppendColor(out, "color", c);
      out += "</stop>";
    }
    out += "</gradientFill>";
  } else {
    out += std::string("<patternFill patternType=\"") + kPatternNames[f.pattern % 19] + '"';
    if (f.fg.kind == XColor::kNone && f.bg.kind == XColor::kNone) {
      out += "/>";
    } else {
      out += '>';
      AppendColor(out, "fgColor", f.fg);
      AppendColor(out, "bgColor", f.bg);
      out += "</patternFill>";
    }
  }
  out += "</fill>";
}

// A side that isn't present is skipped, while one that is present without style or colour still
// gets an empty element such as <left/>.
void AppendBorder(std::string& out, const XBorder& b) {
  out += "<border";
  if (b.diagonalUp) out += " diagonalUp=\"1\"";
  if (b.diagonalDown) out += " diagonalDown=\"1\"";
  out += '>';
  for (int i = 0; i < 5; ++i) {
    const XBorderSide& s = b.sides[i];
    if (!s.present) continue;
    out += '<';
    out += kSideNames[i];
    if (s.style) out += std::string(" style=\"") + kBorderStyleNames[s.style % 14] + '"';
    if (s.color.kind == XColor::kNone) {
      out += "/>";
    } else {
      out += '>';
      AppendColor(out, "color", s.color);
      out += "</";
      out += kSideNames[i];
      out += '>';
    }
  }
  out += "</border>";
}

// The ids are positions in the lists StylesXml writes, so the format must come from the same
// Styles object as those lists. xfId 0 refers to the single cellStyleXfs entry written there. The
// apply flags follow from nonzero ids, because id 0 is the default anyway.
void AppendFormat(std::string& out, const XFormat& f) {
  out += "<xf numFmtId=\"" + std::to_string(f.numFmt) + "\" fontId=\"" + std::to_string(f.font) + "\" fillId=\"" +
         std::to_string(f.fill) + "\" borderId=\"" + std::to_string(f.border) + "\" xfId=\"0\"";
  if (f.numFmt) out += " applyNumberFormat=\"1\"";
  if (f.font) out += " applyFont=\"1\"";
  if (f.fill) out += " applyFill=\"1\"";
  if (f.border) out += " applyBorder=\"1\"";
  if (f.hasAlignment) out += " applyAlignment=\"1\"";
  if (f.hasProtection) out += " applyProtection=\"1\"";
  if (!f.hasAlignment && !f.hasProtection) {
    out += "/>";
    return;
  }
  out += '>';
  if (f.hasAlignment) {
    const XAlignment& a = f.alignment;
    out += "<alignment";
    if (a.horizontal >= 0) out += std::string(" horizontal=\"") + kHorizontalNames[a.horizontal % 8] + '"';
    if (a.vertical >= 0) out += std::string(" vertical=\"") + kVerticalNames[a.vertical % 5] + '"';
    if (a.rotation) out += " textRotation=\"" + std::to_string(a.rotation) + '"';
    if (a.wrap) out += " wrapText=\"1\"";
    if (a.shrink) out += " shrinkToFit=\"1\"";
    if (a.indent) out += " indent=\"" + std::to_string(a.indent) + '"';
    out += "/>";
  }
  if (f.hasProtection)
    out += std::string("<protection locked=\"") + (f.locked ? "1" : "0") + "\" hidden=\"" + (f.hidden ? "1" : "0") +
           "\"/>";
  out += "</xf>";
}

// The formats the cells use, each once, in order of first use after the
// default; remap gives each old format index its new one.
struct UsedStyles {
  Styles out;
  std::vector<uint32_t> remap;
};

// UINT32_MAX in remap marks a format not taken yet, so a format shared by thousands of cells is
// copied once. The source must hold at least one format, font, fill and border, since entry 0 is
// the fallback for an index out of range.
void CollectStyles(const Workbook& wb, UsedStyles& used) {
  const Styles& st = wb.styles;
  used.remap.assign(st.xfs.size(), UINT32_MAX);
  auto take = [&](uint32_t xf) {
    if (xf >= st.xfs.size()) xf = 0;
    if (used.remap[xf] != UINT32_MAX) return;
    // A copy, because its font, fill, border and number format ids are rewritten to point into the
    // new table before it is added.
    XFormat f = st.xfs[xf];
    f.font = used.out.addFont(st.fonts[f.font < st.fonts.size() ? f.font : 0]);
    f.fill = used.out.addFill(st.fills[f.fill < st.fills.size() ? f.fill : 0]);
    f.border = used.out.addBorder(st.borders[f.border < st.borders.size() ? f.border : 0]);
    // Ids below 164 are built-in number formats and keep their meaning in any workbook. Higher
    // ones are custom, so the code text is registered again under a new id; an id without a code
    // falls back to 0, the general format.
    if (f.numFmt >= 164) {
      std::string code = st.numFmtCode(f.numFmt);
      f.numFmt = code.empty() ? 0 : used.out.addNumFmt(code);
    }
    used.remap[xf] = used.out.addFormat(f);
  };
  // The default format stays first, whatever the workbook's first entry is.
  used.out.xfs.clear();
  // xfs was emptied directly and not through a Styles method, so the table is reindexed before
  // addFormat is used on it. The other lists stay as a new Styles has them.
  used.out.reindex();
  take(0);
  for (const auto& ws : wb.sheets)
    for (const auto& kv : ws->cells) take(kv.second.xf);
}

// The schema fixes the order of these sections, and spreadsheet programs may reject a file that
// changes it. numFmts is left out when there are no custom formats; the other sections are always
// written.
std::string StylesXml(const Styles& st) {
  std::string x = kXmlHead;
  x += "<styleSheet xmlns=\"" + std::string(kMainNs) + "\">";
  if (!st.numFmts.empty()) {
    x += "<numFmts count=\"" + std::to_string(st.numFmts.size()) + "\">";
    for (const auto& kv : st.numFmts) {
      x += "<numFmt numFmtId=\"" + std::to_string(kv.first) + '"';
      Attr(x, "formatCode", kv.second);
      x += "/>";
    }
    x += "</numFmts>";
  }
  x += "<fonts count=\"" + std::to_string(st.fonts.size()) + "\">";
  for (const XFont& f : st.fonts) AppendFont(x, f);
  x += "</fonts><fills count=\"" + std::to_string(st.fills.size()) + "\">";
  for (const XFill& f : st.fills) AppendFill(x, f);
  x += "</fills><borders count=\"" + std::to_string(st.borders.size()) + "\">";
  for (const XBorder& b : st.borders) AppendBorder(x, b);
  x += "</borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
       "</cellStyleXfs><cellXfs count=\"" +
       std::to_string(st.xfs.size()) + "\">";
  for (const XFormat& f : st.xfs) AppendFormat(x, f);
  x += "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
       "</styleSheet>";
  return x;
}

// Column and row are one-based, as in the file format, and ColumnName gets the column minus one. A
// column of 0 would wrap around to a huge unsigned number.
std::string Ref(uint32_t col, uint32_t row) { return ColumnName(col - 1) + std::to_string(row); }

std::string IsoDate(double date) {
  // Runtime days from 1899-12-30 to a civil date-time, to the millisecond.
  double whole = std::floor(date);
  long ms = std::lround((date - whole) * 86400000.0);
  // Moves the day count first to 1970-01-01 and then to 0000-03-01. Starting years in March puts
  // the leap day last, so the month arithmetic below needs no leap-year case. For 45000.5 this
  // gives 738899.
  long days = static_cast<long>(whole) - 25569 + 719468;
  // Rounding can fill up the day: a fraction of 0.999999999 gives 86400000 ms, which has to become
  // 00:00 of the next day and not hour 24.
  if (ms >= 86400000) {
    ms -= 86400000;
    ++days;
  }
  // 146097 days make a 400-year cycle. Integer division truncates toward zero, so the shift for
  // negative counts makes it round down and keeps doe in 0 to 146096. 738899 gives era 5 and doe
  // 8414.
  long era = (days >= 0 ? days : days - 146096) / 146097;
  long doe = days - era * 146097;
  // Takes out the leap days before dividing by 365. For doe 8414: (8414 - 5 + 0 - 0) / 365 = 23,
  // so y is 2023 and doy is 14.
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long y = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0. With doy 14, mp is 0, d is 15 and m is 3, so 45000.5 ends up as
  // 2023-03-15T12:00:00.000.
  long mp = (5 * doy + 2) / 153;
  long d = doy - (153 * mp + 2) / 5 + 1;
  long m = mp + (mp < 10 ? 3 : -9);
  // January and February belong to the March-based year that began the year before, so they need
  // one added.
  y += m <= 2;
  char buf[160];
  std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ldT%02ld:%02ld:%02ld.%03ld", y, m, d, ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return buf;
}

// Writes one worksheet with its relationships and comments. It keeps references to the workbook,
// sheet, remap and message, so these must outlive it. index is zero-based, while part names and
// sheet ids use index + 1.
class SheetWriter {
 public:
  SheetWriter(const Workbook& wb, const Worksheet& ws, size_t index, const std::vector<uint32_t>& remap,
              std::string& message)
      : wb_(wb), ws_(ws), index_(index), remap_(remap), message_(message) {}

  // The sections follow the order the worksheet schema demands, so a new one has to go in its
  // proper place and not just at the end. On failure, parts and contentTypes may already hold
  // earlier sheets, and the caller must drop them.
  bool write(std::vector<PackagePart>& parts, std::string& contentTypes) {
    std::string n = std::to_string(index_ + 1);
    std::string rels;
    // Links and comments draw from this one counter, which keeps the ids unique within the sheet's
    // relationships part.
    int nextRel = 1;
    std::string x = kXmlHead;
    x += "<worksheet xmlns=\"" + std::string(kMainNs) + "\" xmlns:r=\"" + kRelNs + "\">";
    if (!ws_.cells.empty())
      x += "<dimension ref=\"" + Ref(ws_.lowestCol(), ws_.lowestRow()) + ':' + Ref(ws_.highestCol(), ws_.highestRow()) +
           "\"/>";
    x += "<sheetViews><sheetView workbookViewId=\"0\"";
    if (index_ == wb_.active) x += " tabSelected=\"1\"";
    // paneCol and paneRow name the first cell that still scrolls, so 1 means nothing is frozen in
    // that direction. Column 2 with row 3 gives xSplit 1, ySplit 2 and the active pane
    // bottomRight.
    if (ws_.frozen && (ws_.paneCol > 1 || ws_.paneRow > 1)) {
      x += "><pane";
      if (ws_.paneCol > 1) x += " xSplit=\"" + std::to_string(ws_.paneCol - 1) + '"';
      if (ws_.paneRow > 1) x += " ySplit=\"" + std::to_string(ws_.paneRow - 1) + '"';
      const char* pane = ws_.paneCol > 1 && ws_.paneRow > 1 ? "bottomRight"
                         : ws_.paneCol > 1                  ? "topRight"
                                                            : "bottomLeft";
      x += " topLeftCell=\"" + Ref(ws_.paneCol, ws_.paneRow) + "\" activePane=\"" + pane +
           "\" state=\"frozen\"/><selection pane=\"" + pane + "\"/></sheetView>";
    } else {
      x += "/>";
    }
    x += "</sheetViews><sheetFormatPr";
    if (ws_.hasDefaultColWidth) x += " defaultColWidth=\"" + Num(ws_.defaultColWidth) + '"';
    x += " defaultRowHeight=\"" + Num(ws_.defaultRowHeight) + "\"/>";
    if (!ws_.cols.empty()) {
      x += "<cols>";
      for (const auto& kv : ws_.cols) {
        std::string c = std::to_string(kv.first);
        // The width falls back from the column's own value to the sheet default and then to a
        // constant. customWidth is set just for the first case, so a column kept only for its
        // hidden flag isn't marked as resized.
        double width =
            kv.second.width > 0.0 ? kv.second.width : (ws_.hasDefaultColWidth ? ws_.defaultColWidth : 9.140625);
        x += "<col min=\"" + c + "\" max=\"" + c + "\" width=\"" + Num(width) + '"';
        if (kv.second.width > 0.0) x += " customWidth=\"1\"";
        if (kv.second.hidden) x += " hidden=\"1\"";
        x += "/>";
      }
      x += "</cols>";
    }
    if (!sheetData(x)) return false;
    if (!ws_.merges.empty()) {
      x += "<mergeCells count=\"" + std::to_string(ws_.merges.size()) + "\">";
      for (const XRange& m : ws_.merges) x += "<mergeCell ref=\"" + Ref(m.c1, m.r1) + ':' + Ref(m.c2, m.r2) + "\"/>";
      x += "</mergeCells>";
    }
    if (!ws_.links.empty()) {
      x += "<hyperlinks>";
      for (const auto& kv : ws_.links) {
        x += "<hyperlink ref=\"" + Ref(KeyCol(kv.first), KeyRow(kv.first)) + '"';
        // A link starting with '#' points inside the workbook: "#Sheet2!A1" is stored as location
        // "Sheet2!A1" and needs no relationship. Any other link becomes an external relationship
        // referred to by id.
        if (!kv.second.empty() && kv.second[0] == '#') {
          Attr(x, "location", kv.second.substr(1));
        } else {
          std::string id = "rId" + std::to_string(nextRel++);
          x += " r:id=\"" + id + '"';
          rels += Rel(id, "hyperlink", kv.second, true);
        }
        x += "/>";
      }
      x += "</hyperlinks>";
    }
    x += "<pageMargins left=\"0.75\" right=\"0.75\" top=\"1\" bottom=\"1\" header=\"0.5\" footer=\"0.5\"/>";
    if (!ws_.comments.empty()) {
      // After two external links the comments get rId3 and the drawing rId4. The sheet XML
      // mentions only the drawing; the comments part is found through its relationship type.
      std::string commentsId = "rId" + std::to_string(nextRel++);
      std::string vmlId = "rId" + std::to_string(nextRel++);
      x += "<legacyDrawing r:id=\"" + vmlId + "\"/>";
      rels += Rel(commentsId, "comments", "../comments" + n + ".xml");
      rels += Rel(vmlId, "vmlDrawing", "../drawings/vmlDrawing" + n + ".vml");
      if (!comments(parts, n)) return false;
      // The drawing part needs no override here, because WriteWorkbook declares a default content
      // type for the vml extension.
      contentTypes +=
          "<Override PartName=\"/xl/comments" + n +
          ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml\"/>";
    }
    x += "</worksheet>";
    parts.push_back({"xl/worksheets/sheet" + n + ".xml", std::move(x)});
    // A part's relationships must sit in a _rels folder beside it under the same name plus
    // ".rels", or readers won't find them.
    if (!rels.empty())
      parts.push_back(
          {"xl/worksheets/_rels/sheet" + n + ".xml.rels",
           std::string(kXmlHead) + "<Relationships xmlns=\"" + kPkgRelNs + "\">" + rels + "</Relationships>"});
    contentTypes +=
        "<Override PartName=\"/xl/worksheets/sheet" + n +
        ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    return true;
  }

 private:
  // Shared by inline cell strings and comments, so both obey the same length limit. Where
  // NeedsPreserve says so, xml:space keeps a reader from dropping white space.
  bool text(std::string& x, const std::string& s) {
    if (Utf16Units(s) > kMaxCellChars) {
      message_ = "text longer than a cell holds";
      return false;
    }
    x += NeedsPreserve(s) ? "<t xml:space=\"preserve\">" : "<t>";
    AppendEscapedText(x, s);
    x += "</t>";
    return true;
  }

  // Merges two ordered sequences, the cells and the row properties, into one run of rising row
  // numbers. It relies on ws_.cells iterating by row and then by column. Cells in rows 2 and 5
  // with properties for rows 3 and 5 give rows 2, 3 and 5, where row 3 is empty and row 5 has
  // both.
  bool sheetData(std::string& x) {
    x += "<sheetData>";
    auto cell = ws_.cells.begin();
    auto props = ws_.rows.begin();
    while (cell != ws_.cells.end() || props != ws_.rows.end()) {
      // UINT32_MAX stands for "no cells left", so that any remaining property row compares lower
      // and is chosen.
      uint32_t row = cell != ws_.cells.end() ? KeyRow(cell->first) : UINT32_MAX;
      if (props != ws_.rows.end() && props->first < row) row = props->first;
      x += "<row r=\"" + std::to_string(row) + '"';
      if (props != ws_.rows.end() && props->first == row) {
        if (props->second.height > 0.0) x += " ht=\"" + Num(props->second.height) + "\" customHeight=\"1\"";
        if (props->second.hidden) x += " hidden=\"1\"";
        ++props;
      }
      x += '>';
      for (; cell != ws_.cells.end() && KeyRow(cell->first) == row; ++cell)
        if (!writeCell(x, KeyCol(cell->first), row, cell->second)) return false;
      x += "</row>";
    }
    x += "</sheetData>";
    return true;
  }

  // Plain strings are written inline, so the package needs no shared string table. A string with a
  // formula is written as type "str" instead, with the text as the formula's stored result.
  bool writeCell(std::string& x, uint32_t col, uint32_t row, const XCell& c) {
    x += "<c r=\"" + Ref(col, row) + '"';
    // An index out of range becomes the default format, the same fallback CollectStyles uses. The
    // attribute is left out for 0, which readers assume.
    uint32_t xf = c.xf < remap_.size() ? remap_[c.xf] : 0;
    if (xf) x += " s=\"" + std::to_string(xf) + '"';
    bool hasValue = true;
    switch (c.type) {
      case xcBool:
        x += " t=\"b\"";
        break;
      case xcError:
        x += " t=\"e\"";
        break;
      case xcDate:
        x += " t=\"d\"";
        break;
      case xcInlineString:
      case xcSharedString:
        if (c.formula.empty()) {
          x += " t=\"inlineStr\"><is>";
          if (!text(x, c.text)) return false;
          x += "</is></c>";
          return true;
        }
        x += " t=\"str\"";
        break;
      case xcFormulaString:
        x += " t=\"str\"";
        break;
      case xcNumber:
        // A formula whose number is 0 is written without a stored value, so a reader sees no
        // cached result. A plain 0 without a formula still gets its <v>.
        hasValue = !(c.formula.size() && c.number == 0.0);
        break;
      // The remaining types have no value, but the cell is still written so that its format and
      // any formula are kept.
      default:
        hasValue = false;
        break;
    }
    x += '>';
    if (!c.formula.empty()) {
      if (Utf16Units(c.formula) > 8192) {
        message_ = "formula longer than a cell holds";
        return false;
      }
      x += "<f>";
      AppendEscaped(x, c.formula);
      x += "</f>";
    }
    if (hasValue) {
      x += "<v>";
      switch (c.type) {
        case xcBool:
          x += c.number != 0.0 ? '1' : '0';
          break;
        case xcDate:
          x += IsoDate(c.number);
          break;
        case xcNumber:
          x += Num(c.number);
          break;
        // Reached for errors and for text results of formulas; strings without a formula have
        // returned above.
        default:
          if (Utf16Units(c.text) > kMaxCellChars) {
            message_ = "text longer than a cell holds";
            return false;
          }
          AppendEscaped(x, c.text);
      }
      x += "</v>";
    }
    x += "</c>";
    return true;
  }

  // Builds two parts that must agree: the comment texts with their authors, and a VML drawing with
  // one hidden note box per comment. Both are added to parts only after every comment has been
  // written, so a text that is too long adds neither.
  bool comments(std::vector<PackagePart>& parts, const std::string& n) {
    std::vector<std::string> authors;
    std::unordered_map<std::string, size_t> authorIdx;
    // emplace succeeds only for an author not seen before, and the size taken before the push is
    // that author's position. Authors a, b, a give the list a, b and the ids 0, 1, 0.
    for (const auto& kv : ws_.comments)
      if (authorIdx.emplace(kv.second.author, authors.size()).second) authors.push_back(kv.second.author);
    std::string c = kXmlHead;
    c += "<comments xmlns=\"" + std::string(kMainNs) + "\"><authors>";
    for (const std::string& a : authors) {
      c += "<author>";
      AppendEscaped(c, a);
      c += "</author>";
    }
    c += "</authors><commentList>";
    std::string vml =
        "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
        "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
        "<o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"" +
        std::to_string(index_ + 1) +
        "\"/></o:shapelayout>"
        "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" path=\"m,l,21600r21600,l21600,xe\">"
        "<v:stroke joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>";
    // Shape ids are handed out in blocks of 1024, with the block number declared in the idmap
    // above. The first sheet starts at 1025 and the second at 2049, so ids from different sheets
    // start in separate blocks.
    size_t shape = (index_ + 1) * 1024 + 1;
    for (const auto& kv : ws_.comments) {
      uint32_t col = KeyCol(kv.first), row = KeyRow(kv.first);
      c += "<comment ref=\"" + Ref(col, row) + "\" authorId=\"" + std::to_string(authorIdx[kv.second.author]) +
           "\"><text>";
      if (!text(c, kv.second.text)) return false;
      c += "</text></comment>";
      // The anchor lists column, offset, row and offset for the top left and then the bottom right
      // corner, with zero-based cells. A comment in column 3, row 5 gives "3, 15, 4, 2, 5, 15, 8,
      // 16", a box starting one column to the right of its cell. Row 4 and Column 2 in the client
      // data tie the box to that cell.
      vml +=
          "<v:shape id=\"_x0000_s" + std::to_string(shape++) +
          "\" type=\"#_x0000_t202\" style=\"position:absolute;margin-left:59.25pt;margin-top:1.5pt;"
          "width:108pt;height:59.25pt;z-index:1;visibility:hidden\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\">"
          "<v:fill color2=\"#ffffe1\"/><v:shadow on=\"t\" color=\"black\" obscured=\"t\"/>"
          "<v:path o:connecttype=\"none\"/><v:textbox style=\"mso-direction-alt:auto\"><div style=\"text-align:left\">"
          "</div></v:textbox><x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/><x:Anchor>" +
          std::to_string(col) + ", 15, " + std::to_string(row - 1) + ", 2, " + std::to_string(col + 2) + ", 15, " +
          std::to_string(row + 3) + ", 16</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>" + std::to_string(row - 1) +
          "</x:Row><x:Column>" + std::to_string(col - 1) + "</x:Column></x:ClientData></v:shape>";
    }
    c += "</commentList></comments>";
    vml += "</xml>";
    parts.push_back({"xl/comments" + n + ".xml", std::move(c)});
    parts.push_back({"xl/drawings/vmlDrawing" + n + ".vml", std::move(vml)});
    return true;
  }

  const Workbook& wb_;
  const Worksheet& ws_;
  size_t index_;
  const std::vector<uint32_t>& remap_;
  std::string& message_;
};

}  // namespace

// out is cleared first, so a failure before WritePackage leaves it empty. A workbook must have at
// least one sheet, which the file format requires as well.
bool WriteWorkbook(const Workbook& wb, std::string& out, std::string& message) {
  out.clear();
  if (wb.sheets.empty()) {
    message = "a workbook without sheets";
    return false;
  }
  UsedStyles used;
  CollectStyles(wb, used);

  std::vector<PackagePart> parts;
  // Left open on purpose: the sheet writers add their overrides in the loop below, and the closing
  // tag follows once they are done.
  std::string types =
      std::string(kXmlHead) +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Default Extension=\"vml\" ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
      "<Override PartName=\"/docProps/core.xml\" "
      "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>";

  std::string book = kXmlHead;
  book += "<workbook xmlns=\"" + std::string(kMainNs) + "\" xmlns:r=\"" + kRelNs + "\">";
  if (wb.date1904) book += "<workbookPr date1904=\"1\"/>";
  // An active index past the last sheet falls back to the first, since activeTab has to name an
  // existing sheet.
  book += "<bookViews><workbookView activeTab=\"" + std::to_string(wb.active < wb.sheets.size() ? wb.active : 0) +
          "\"/></bookViews><sheets>";
  std::string bookRels = std::string(kXmlHead) + "<Relationships xmlns=\"" + kPkgRelNs + "\">";
  for (size_t i = 0; i < wb.sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    book += "<sheet";
    Attr(book, "name", wb.sheets[i]->title);
    book += " sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    // Sheets take rId1 onwards in workbook order, matching the r:id written just above. Styles get
    // the next number, so with three sheets they are rId4.
    bookRels += Rel("rId" + n, "worksheet", "worksheets/sheet" + n + ".xml");
    SheetWriter writer(wb, *wb.sheets[i], i, used.remap, message);
    if (!writer.write(parts, types)) return false;
  }
  book += "</sheets>";
  if (wb.hasCalcPr) {
    book += "<calcPr calcId=\"" + std::to_string(wb.calcId) + '"';
    if (wb.fullCalcOnLoad) book += " fullCalcOnLoad=\"1\"";
    book += "/>";
  }
  book += "</workbook>";
  bookRels += Rel("rId" + std::to_string(wb.sheets.size() + 1), "styles", "styles.xml") + "</Relationships>";
  types += "</Types>";

  std::string core = std::string(kXmlHead) +
                     "<cp:coreProperties "
                     "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                     "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                     "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  if (wb.hasVersion) {
    core += "<cp:version>";
    AppendEscaped(core, wb.version);
    core += "</cp:version>";
  }
  core += "</cp:coreProperties>";

  // The core-properties relationship is spelled out by hand because its type lies under the
  // package namespace, not under the prefix that Rel adds.
  std::string pkgRels = std::string(kXmlHead) + "<Relationships xmlns=\"" + kPkgRelNs + "\">" +
                        Rel("rId1", "officeDocument", "xl/workbook.xml") +
                        "<Relationship Id=\"rId2\" "
                        "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                        "core-properties\" Target=\"docProps/core.xml\"/></Relationships>";

  // Runs last because the content types, workbook and relationships strings are complete only
  // after the loop, and they are moved from here. The content types go in front, the customary
  // place for them in such packages.
  parts.insert(parts.begin(), {{"[Content_Types].xml", std::move(types)},
                               {"_rels/.rels", std::move(pkgRels)},
                               {"docProps/core.xml", std::move(core)},
                               {"xl/workbook.xml", std::move(book)},
                               {"xl/_rels/workbook.xml.rels", std::move(bookRels)},
                               {"xl/styles.xml", StylesXml(used.out)}});
  return WritePackage(parts, out, message);
}

}  // namespace zol::docs
