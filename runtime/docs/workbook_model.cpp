/*
 * Keeps an editable workbook consistent in memory. Style entries live in lists that formats refer
 * to by index, and byte keys built from their fields let an equal entry be found again instead of
 * stored twice. A worksheet holds cells, links and comments in maps whose keys sort by row and
 * then column, and inserting or deleting rows or columns rebuilds those maps along with the sizes
 * and merges. Titles are compared through case-folded keys, and the index of the active sheet
 * follows insertions and removals. Positions start at 1, which leaves 0 free to mean a position
 * that is gone.
 */
#include "runtime/docs/workbook_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <boost/locale/utf.hpp>

#include "runtime/docs/import_budget.h"
#include "runtime/docs/xlsx_xml.h"
#include "runtime/text/case_fold.h"

namespace zol::docs {

const char* const kUnderlineNames[5] = {"none", "single", "double", "singleAccounting", "doubleAccounting"};
const char* const kVertAlignNames[3] = {"baseline", "subscript", "superscript"};
// A fill's pattern is an index into this list, so the order must stay: the 17 set in the Styles
// constructor is gray125.
const char* const kPatternNames[19] = {"none",           "solid",           "mediumGray",    "darkGray",  "lightGray",
                                       "darkHorizontal", "darkVertical",    "darkDown",      "darkUp",    "darkGrid",
                                       "darkTrellis",    "lightHorizontal", "lightVertical", "lightDown", "lightUp",
                                       "lightGrid",      "lightTrellis",    "gray125",       "gray0625"};
const char* const kBorderStyleNames[14] = {
    "none",         "thin",    "medium",        "dashed",     "dotted",           "thick",       "double", "hair",
    "mediumDashed", "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};
const char* const kHorizontalNames[8] = {"general", "left",    "center",           "right",
                                         "fill",    "justify", "centerContinuous", "distributed"};
const char* const kVerticalNames[5] = {"top", "center", "bottom", "justify", "distributed"};

namespace {

// Keys that make equal entries collide: the fields in a fixed byte layout.
template <typename T>
void Put(std::string& k, const T& v) {
  // The raw bytes go in, so pass single fields and not structs, whose padding could make equal
  // entries differ. Doubles compare by their bits: 0.0 and -0.0 give different keys.
  k.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void PutText(std::string& k, const std::string& s) {
  // The length in front keeps neighbouring texts apart: without it "ab" then "c" would give the
  // same key as "a" then "bc".
  Put(k, s.size());
  k += s;
}
void PutColor(std::string& k, const XColor& c) {
  Put(k, c.kind);
  Put(k, c.value);
  Put(k, c.tint);
}

std::string FontKey(const XFont& f) {
  std::string k;
  PutText(k, f.name);
  PutText(k, f.scheme);
  Put(k, f.size);
  Put(k, f.family);
  PutColor(k, f.color);
  // One bit a flag: bold with strike gives 1 | 4 = 5.
  uint8_t flags = uint8_t(f.bold | f.italic << 1 | f.strike << 2 | f.outline << 3 | f.shadow << 4);
  Put(k, flags);
  Put(k, f.underline);
  Put(k, f.vertAlign);
  return k;
}

std::string FillKey(const XFill& f) {
  std::string k;
  Put(k, f.kind);
  Put(k, f.pattern);
  PutColor(k, f.fg);
  PutColor(k, f.bg);
  // Gradient fields count only for a gradient, so leftovers in a pattern fill do not split equal
  // fills. The stops need no count in front because nothing follows them.
  if (f.kind == 1) {
    Put(k, f.path);
    for (double d : {f.degree, f.left, f.right, f.top, f.bottom}) Put(k, d);
    for (const XGradientStop& s : f.stops) {
      Put(k, s.position);
      PutColor(k, s.color);
    }
  }
  return k;
}

std::string BorderKey(const XBorder& b) {
  std::string k;
  for (const XBorderSide& s : b.sides) {
    Put(k, s.present);
    Put(k, s.style);
    PutColor(k, s.color);
  }
  Put(k, b.diagonalUp);
  Put(k, b.diagonalDown);
  return k;
}

std::string FormatKey(const XFormat& f) {
  std::string k;
  Put(k, f.numFmt);
  Put(k, f.font);
  Put(k, f.fill);
  Put(k, f.border);
  Put(k, f.hasAlignment);
  // Alignment that is switched off stays out of the key: formats differing only there share one
  // entry, the first one added.
  if (f.hasAlignment) {
    const XAlignment& a = f.alignment;
    Put(k, a.horizontal);
    Put(k, a.vertical);
    Put(k, a.indent);
    Put(k, a.rotation);
    Put(k, a.wrap);
    Put(k, a.shrink);
  }
  Put(k, f.hasProtection);
  if (f.hasProtection) {
    Put(k, f.locked);
    Put(k, f.hidden);
  }
  return k;
}

template <typename T, typename KeyFn>
uint32_t AddShared(std::vector<T>& list, std::unordered_map<std::string, uint32_t>& index, const T& v, KeyFn key) {
  // The emplace offers the next free index and leaves an existing key alone. The third distinct
  // entry gets 2, and adding its equal later returns 2 with the list unchanged. This holds only
  // while the index matches the list, so a list filled directly needs reindex first.
  auto it = index.emplace(key(v), static_cast<uint32_t>(list.size()));
  if (it.second) list.push_back(v);
  return it.first->second;
}

// The built-in number formats every spreadsheet program knows by id.
struct BuiltinFormat {
  uint32_t id;
  const char* code;
};
const BuiltinFormat kBuiltinFormats[] = {
    {0, "General"},
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/??"},
    {14, "mm-dd-yy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yy h:mm"},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mmss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
};

}  // namespace

// The lists start empty, so the order of the calls fixes the indexes: font 0, fills 0 and 1,
// border 0, format 0.
Styles::Styles() {
  XFont font;
  font.name = "Calibri";
  font.size = 11.0;
  font.family = 2;
  font.scheme = "minor";
  font.color.kind = XColor::kTheme;
  font.color.value = 1;
  addFont(font);
  // Spreadsheet programs take the first two fills as none and gray125, so the workbook's own fills
  // have to start at index 2.
  addFill(XFill{});
  XFill gray;
  gray.pattern = 17;
  addFill(gray);
  XBorder border;
  for (XBorderSide& s : border.sides) s.present = true;
  addBorder(border);
  addFormat(XFormat{});
}

uint32_t Styles::addFont(const XFont& f) { return AddShared(fonts, fontIdx_, f, FontKey); }
uint32_t Styles::addFill(const XFill& f) { return AddShared(fills, fillIdx_, f, FillKey); }
uint32_t Styles::addBorder(const XBorder& b) { return AddShared(borders, borderIdx_, b, BorderKey); }
uint32_t Styles::addFormat(const XFormat& f) { return AddShared(xfs, xfIdx_, f, FormatKey); }

// A built-in code returns its fixed id and adds nothing. Otherwise one pass looks for the code and
// also works out the next id, one above the highest in use and at least 164: with 164 and 170
// taken, a new code gets 171, and gaps are not filled.
uint32_t Styles::addNumFmt(const std::string& code) {
  for (const BuiltinFormat& b : kBuiltinFormats)
    if (code == b.code) return b.id;
  uint32_t next = 164;
  for (const auto& kv : numFmts) {
    if (kv.second == code) return kv.first;
    if (kv.first >= next) next = kv.first + 1;
  }
  numFmts[next] = code;
  return next;
}

std::string Styles::numFmtCode(uint32_t id) const {
  // The workbook's own codes come first, so a file that defines a built-in id itself gets its own
  // text. An unknown id gives an empty code.
  auto it = numFmts.find(id);
  if (it != numFmts.end()) return it->second;
  for (const BuiltinFormat& b : kBuiltinFormats)
    if (b.id == id) return b.code;
  return "";
}

namespace {

// An entry of an index: its node (link, key record, value, cached hash) with the allocator's
// header, its key's bytes, and its share of the buckets (one to two a key, both arrays held
// while they are rehashed).
uint64_t IndexEntryBytes(const std::string& key) {
  // Up to 15 bytes sit inside the string object and cost no allocation: 64 + 24 = 88. A capacity
  // of 40 adds 64, rounded to 16-byte steps, for 152 in all.
  return 64 + (key.capacity() > 15 ? (key.capacity() + 1 + 8 + 15) / 16 * 16 : 0) + 24;
}

template <typename T, typename KeyFn>
void Index(const std::vector<T>& list, std::unordered_map<std::string, uint32_t>& index, KeyFn key,
           ImportBudget* budget) {
  index.clear();
  // The first of equal entries is the one shared from now on.
  for (uint32_t i = 0; i < list.size(); ++i) {
    std::string k = key(list[i]);
    if (budget) {
      // A repeated key adds no entry and so costs nothing. A new one is paid for before it is
      // stored, so the index does not grow ahead of its budget.
      if (index.count(k)) continue;
      budget->Spend(IndexEntryBytes(k));
    }
    index.emplace(std::move(k), i);
  }
}

}  // namespace

// Needed after the lists were filled without the add methods. Duplicates stay in the lists because
// formats refer to entries by position: for fonts A, B, A the index maps A to 0 and B to 1, and
// entry 2 remains.
void Styles::reindex(ImportBudget* budget) {
  Index(fonts, fontIdx_, FontKey, budget);
  Index(fills, fillIdx_, FillKey, budget);
  Index(borders, borderIdx_, BorderKey, budget);
  Index(xfs, xfIdx_, FormatKey, budget);
}

// ---- worksheet ----

XCell* Worksheet::find(uint32_t col, uint32_t row) {
  auto it = cells.find(CellKey(col, row));
  return it == cells.end() ? nullptr : &it->second;
}

// Creates an empty cell where there is none, and that cell then counts in the lowest and highest
// rows and columns. Use find to look without adding.
XCell& Worksheet::cell(uint32_t col, uint32_t row) { return cells[CellKey(col, row)]; }

// Keys sort by row first, so the ends of the map give the row range directly; columns need a pass
// over all cells. An empty sheet answers 1 for each bound.
uint32_t Worksheet::lowestRow() const { return cells.empty() ? 1 : KeyRow(cells.begin()->first); }
uint32_t Worksheet::highestRow() const { return cells.empty() ? 1 : KeyRow(cells.rbegin()->first); }
uint32_t Worksheet::lowestCol() const {
  uint32_t c = UINT32_MAX;
  for (const auto& kv : cells) c = std::min(c, KeyCol(kv.first));
  return cells.empty() ? 1 : c;
}
uint32_t Worksheet::highestCol() const {
  uint32_t c = 0;
  for (const auto& kv : cells) c = std::max(c, KeyCol(kv.first));
  return cells.empty() ? 1 : c;
}

namespace {

constexpr uint32_t kLastRow = 1048576, kLastCol = 16384;

// Where a position goes when count positions are inserted at `at` (count > 0)
// or deleted from `at` on (count < 0); 0 when it is deleted or pushed out.
uint32_t Shift(uint32_t x, uint32_t at, int64_t count, uint32_t last) {
  // With at 3, inserting 2 moves 5 to 7 and leaves 2 alone; deleting 2 turns 3 and 4 into 0 and
  // moves 5 to 3. The 64-bit sums keep large counts from wrapping round.
  if (x < at) return x;
  if (count >= 0) {
    int64_t y = int64_t(x) + count;
    return y > last ? 0 : static_cast<uint32_t>(y);
  }
  int64_t n = -count;
  if (int64_t(x) < int64_t(at) + n) return 0;
  return static_cast<uint32_t>(x - n);
}

template <typename V>
void ShiftKeyed(std::map<uint64_t, V>& m, bool byRow, uint32_t at, int64_t count) {
  // A second map keeps a moved entry from meeting one that has not moved yet. Shifting preserves
  // the order of the survivors, so the hint at the end is right. The values move into new nodes,
  // so pointers from find do not outlive the call.
  std::map<uint64_t, V> out;
  for (auto& kv : m) {
    uint32_t r = KeyRow(kv.first), c = KeyCol(kv.first);
    uint32_t& x = byRow ? r : c;
    x = Shift(x, at, count, byRow ? kLastRow : kLastCol);
    if (x) out.emplace_hint(out.end(), CellKey(c, r), std::move(kv.second));
  }
  m.swap(out);
}

template <typename V>
void ShiftIndexed(std::map<uint32_t, V>& m, uint32_t at, int64_t count, uint32_t last) {
  std::map<uint32_t, V> out;
  for (auto& kv : m) {
    uint32_t x = Shift(kv.first, at, count, last);
    if (x) out.emplace_hint(out.end(), x, std::move(kv.second));
  }
  m.swap(out);
}

void ShiftMerges(std::vector<XRange>& merges, bool byRow, uint32_t at, int64_t count) {
  uint32_t last = byRow ? kLastRow : kLastCol;
  std::vector<XRange> out;
  for (XRange m : merges) {
    uint32_t& lo = byRow ? m.r1 : m.c1;
    uint32_t& hi = byRow ? m.r2 : m.c2;
    if (count >= 0) {
      // A merge that spans the insertion point grows with it.
      if (lo >= at) lo = Shift(lo, at, count, last);
      // Inserting 2 at 3 turns a merge over 2 to 4 into 2 to 6, while one over 3 to 4 moves whole
      // to 5 to 6.
      hi = Shift(hi, at, count, last);
      // A start pushed past the last position drops the merge; if only its end is pushed out, the
      // merge is cut off at the edge.
      if (!lo) continue;
      if (!hi) hi = last;
    } else {
      // The first position after the deleted ones. Deleting 3 from 3 on gives 6, so a merge over 4
      // to 8 becomes 3 to 5; one over 3 to 5 would become 3 to 2 and is dropped.
      uint32_t end = static_cast<uint32_t>(std::min<int64_t>(int64_t(at) - count, int64_t(last) + 1));
      uint32_t nlo = lo < at ? lo : (lo >= end ? lo - (end - at) : at);
      uint32_t nhi = hi < at ? hi : (hi >= end ? hi - (end - at) : at - 1);
      if (nhi < nlo || nhi == 0) continue;
      lo = nlo;
      hi = nhi;
    }
    // A deletion can shrink a merge to a single cell, which is no merge any more.
    if (m.c1 == m.c2 && m.r1 == m.r2) continue;
    out.push_back(m);
  }
  merges.swap(out);
}

}  // namespace

void Worksheet::insertRows(uint32_t at, uint32_t count) {
  if (at < 1 || at > kLastRow || count == 0) return;
  // Cells, links, comments, row settings and merges must shift by the same amounts, or they would
  // end up beside the wrong cells.
  ShiftKeyed(cells, true, at, count);
  ShiftKeyed(links, true, at, count);
  ShiftKeyed(comments, true, at, count);
  ShiftIndexed(rows, at, count, kLastRow);
  ShiftMerges(merges, true, at, count);
}

void Worksheet::deleteRows(uint32_t at, uint32_t count) {
  if (at < 1 || at > kLastRow || count == 0) return;
  // The count is widened before it is negated; negated as a uint32_t, 2 would become 4294967294
  // and count as an insertion.
  ShiftKeyed(cells, true, at, -int64_t(count));
  ShiftKeyed(links, true, at, -int64_t(count));
  ShiftKeyed(comments, true, at, -int64_t(count));
  ShiftIndexed(rows, at, -int64_t(count), kLastRow);
  ShiftMerges(merges, true, at, -int64_t(count));
}

void Worksheet::insertCols(uint32_t at, uint32_t count) {
  if (at < 1 || at > kLastCol || count == 0) return;
  ShiftKeyed(cells, false, at, count);
  ShiftKeyed(links, false, at, count);
  ShiftKeyed(comments, false, at, count);
  ShiftIndexed(cols, at, count, kLastCol);
  ShiftMerges(merges, false, at, count);
}

void Worksheet::deleteCols(uint32_t at, uint32_t count) {
  if (at < 1 || at > kLastCol || count == 0) return;
  ShiftKeyed(cells, false, at, -int64_t(count));
  ShiftKeyed(links, false, at, -int64_t(count));
  ShiftKeyed(comments, false, at, -int64_t(count));
  ShiftIndexed(cols, at, -int64_t(count), kLastCol);
  ShiftMerges(merges, false, at, -int64_t(count));
}

void Worksheet::clearRow(uint32_t row) {
  // Columns start at 1, so the keys from column 0 of this row up to column 0 of the next take in
  // the whole row. Links, comments, row settings and merges stay.
  cells.erase(cells.lower_bound(CellKey(0, row)), cells.lower_bound(CellKey(0, row + 1)));
}

// Merges that overlap the new one go first, so merges added here never overlap. A range of one
// cell only unmerges.
void Worksheet::merge(const XRange& r) {
  unmerge(r);
  if (r.c1 != r.c2 || r.r1 != r.r2) merges.push_back(r);
}

// One shared cell is enough: unmerging B2 alone removes a merge over A1:C3.
void Worksheet::unmerge(const XRange& r) {
  merges.erase(
      std::remove_if(merges.begin(), merges.end(),
                     [&](const XRange& m) { return m.c1 <= r.c2 && r.c1 <= m.c2 && m.r1 <= r.r2 && r.r1 <= m.r2; }),
      merges.end());
}

// ---- workbook ----

Workbook::Workbook() { insertSheet(0, "Sheet1"); }

// Leaves no sheet at all, unlike a new workbook with its Sheet1, so one must be inserted before
// the workbook can be written.
void Workbook::clear() {
  sheets.clear();
  active = 0;
  hasVersion = false;
  version.clear();
  hasCalcPr = false;
  calcId = 0;
  fullCalcOnLoad = false;
  date1904 = false;
  styles = Styles();
}

namespace {

namespace butf = boost::locale::utf;

// The code point of the well-formed UTF-8 sequence at p (advanced past it), or
// kBadByte for a byte that starts none (p advanced by one).
constexpr char32_t kBadByte = 0xFFFFFFFF;

char32_t NextCodePoint(const char*& p, const char* end) {
  const char* at = p;
  butf::code_point cp = butf::utf_traits<char>::decode(p, end);
  if (cp == butf::illegal || cp == butf::incomplete) {
    // A failed decode may have read several bytes. Going back to one past the start lets the
    // following bytes be tried as starts of their own.
    p = at + 1;
    return kBadByte;
  }
  return static_cast<char32_t>(cp);
}

// A title the format holds: well-formed UTF-8 of 1 to 31 UTF-16 units (the
// measure of the format's text limits), none of the characters the format
// reserves, no apostrophe at either end, and no character the package holds
// only as its "_xHHHH_" escape: readers take that escape in a title for the
// text it spells, so "a\x01b" would be saved as the title "a_x0001_b" is.
bool WellFormedTitle(const std::string& title) {
  size_t units = 0;
  for (const char *p = title.data(), *end = p + title.size(); p < end;) {
    const char32_t cp = NextCodePoint(p, end);
    if (cp == kBadByte || HeldAsEscape(cp)) return false;
    // Characters above 0xFFFF take two units, so 16 of them make 32 and are refused where 31
    // letters pass.
    units += cp > 0xFFFF ? 2 : 1;
  }
  // The test for no units comes before front and back, which need a title that is not empty.
  if (units == 0 || units > 31 || title.find_first_of("[]:*?/\\") != std::string::npos) return false;
  return title.front() != '\'' && title.back() != '\'';
}

}  // namespace

// "Sheet1" and "SHEET1" give the same key. Bytes that are not UTF-8 are copied unchanged, so
// damaged titles still have a key.
std::string TitleSet::Key(const std::string& title) {
  std::string k;
  k.reserve(title.size());
  for (const char *p = title.data(), *end = p + title.size(); p < end;) {
    const char* at = p;
    const char32_t cp = NextCodePoint(p, end);
    if (cp == kBadByte)
      k.append(at, p);
    else
      AppendUtf8(k, zolv2g::CaseFold(cp));
  }
  return k;
}

bool Workbook::validTitle(const std::string& title, const Worksheet* except) const {
  if (!WellFormedTitle(title)) return false;
  // Leaving out the sheet being renamed lets it take its own title in another case. The set is
  // built on each call; for many titles use the overload that takes a set.
  TitleSet taken;
  for (const auto& s : sheets)
    if (s.get() != except) taken.add(s->title);
  return !taken.has(title);
}

bool Workbook::validTitle(const std::string& title, const TitleSet& taken) {
  return WellFormedTitle(title) && !taken.has(title);
}

std::string Workbook::freeTitle() const {
  TitleSet taken;
  for (const auto& s : sheets) taken.add(s->title);
  // Starts one above the number of sheets: three sheets try "Sheet4" first, then go up past taken
  // titles.
  size_t n = sheets.size() + 1;
  return freeTitle(taken, n);
}

// n stays at the number found, so a caller that adds the title to the set can go on from there
// without trying lower numbers again.
std::string Workbook::freeTitle(const TitleSet& taken, size_t& n) {
  for (;; ++n) {
    std::string t = "Sheet" + std::to_string(n);
    if (!taken.has(t)) return t;
  }
}

// The title is stored without a check, so callers validate it first. A position beyond the end
// appends.
std::shared_ptr<Worksheet> Workbook::insertSheet(size_t at, const std::string& title) {
  auto ws = std::make_shared<Worksheet>();
  ws->title = title;
  if (at > sheets.size()) at = sheets.size();
  sheets.insert(sheets.begin() + static_cast<long>(at), ws);
  // Keeps the same sheet active: with 1 active, inserting at 0 or 1 makes it 2. The first sheet of
  // an empty workbook leaves it at 0.
  if (sheets.size() > 1 && at <= active) ++active;
  return ws;
}

void Workbook::removeSheet(size_t at) {
  if (at >= sheets.size()) return;
  sheets.erase(sheets.begin() + static_cast<long>(at));
  // With three sheets and 2 active, removing 0 or 2 gives 1. Removing an active sheet that is not
  // the last leaves the index, now that of the next sheet.
  if (active > at || active >= sheets.size()) active = active ? active - 1 : 0;
}

// Compares exact bytes, unlike TitleSet: "sheet1" does not find "Sheet1", though validTitle counts
// it as taken.
long Workbook::indexOf(const std::string& title) const {
  for (size_t i = 0; i < sheets.size(); ++i)
    if (sheets[i]->title == title) return static_cast<long>(i);
  return -1;
}

// The result counts days from 30 December 1899. The 1904 system starts 1462 days later. The 1900
// system counts a 29 February 1900 that never was as serial 60, so earlier serials move up by one:
// 59, 28 February, gives 60, and 61, 1 March, stays 61.
double SerialToDate(double serial, bool date1904) {
  if (date1904) return serial + 1462.0;
  return serial >= 0.0 && serial < 60.0 ? serial + 1.0 : serial;
}

}  // namespace zol::docs
