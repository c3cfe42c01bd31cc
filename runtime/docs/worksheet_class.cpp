/*
 * Runs numbered method calls against one worksheet, which the calling object holds only weakly. A
 * call enters at TSheetPluginMethod with a name, is turned into a code and goes through
 * SheetCall::run() to structure() for rows, columns, merges and sheet settings, or to cellCode()
 * and on to style() for a single cell. The outcome is 1 when the call counts as handled and 0 when
 * it does not, and an answer, if there is one, is written into the result object. An unbound sheet
 * is not an error: writes do nothing and most reads answer a neutral value. Cell text is stored as
 * UTF-8 and exchanged as GBK, while formats live in lists shared by the whole workbook.
 */
#include "runtime/docs/worksheet_class.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "runtime/docs/workbook_class.h"
#include "runtime/docs/xlsx_xml.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/lobject.h"
#include "runtime/value/release.h"

namespace zol::docs {

// A null book or an index past the last sheet returns false and leaves an earlier binding as it
// was.
bool TSheet::bind(const std::shared_ptr<Workbook>& book, size_t index) {
  if (!book || index >= book->sheets.size()) return false;
  book_ = book;
  sheet_ = book->sheets[index];
  return true;
}

// Gives back both pointers or neither, so later code may test the sheet alone and then use the
// workbook too. Being alive is not enough: the sheet must still be listed in its workbook, so one
// that was taken out but is kept alive elsewhere counts as unbound.
bool TSheet::lock(std::shared_ptr<Workbook>& book, std::shared_ptr<Worksheet>& sheet) const {
  book = book_.lock();
  sheet = sheet_.lock();
  if (book && sheet)
    for (const auto& s : book->sheets)
      if (s == sheet) return true;
  book.reset();
  sheet.reset();
  return false;
}

// A formula shifts the code to a second set: a plain number gives 5 and one with a formula 6, a
// boolean 2 or 8, an error 3 or 9, text 4 or 7. An empty cell with a formula shares 6 with
// numbers, and a formula string is 7 even when its formula is empty. Code 119 in cellCode()
// accepts the same numbers for writing.
int32_t CellTypeCode(const XCell& c) {
  bool f = !c.formula.empty();
  switch (c.type) {
    case xcEmpty:
      return f ? 6 : 1;
    case xcBool:
      return f ? 8 : 2;
    case xcError:
      return f ? 9 : 3;
    case xcInlineString:
    case xcSharedString:
      return f ? 7 : 4;
    case xcFormulaString:
      return 7;
    default:
      return f ? 6 : 5;
  }
}

namespace {

std::string ToGbk(const std::string& utf8) { return Utf8ToGbk(utf8.data(), utf8.size()); }

void SetText(ZOL_State* L, TObject* target, const std::string& gbk) {
  ZOL_SetStringEx(L, target, gbk.data(), gbk.size());
}

// The table is indexed by the error value itself, so xeNone must be ruled out by the caller; xeNA
// is spelled out here instead of being looked up.
std::string ErrorText(XlsErr e) { return e == xeNA ? "#N/A" : xlsErrString[e]; }

}  // namespace

// Hands over the stored value and ignores the formula. A date goes out as a plain real, a boolean
// as 1 or 0, and every string type as GBK text.
void CellToObj(ZOL_State* L, const Workbook& wb, const XCell& cell, TObject* target) {
  (void)wb;
  switch (cell.type) {
    case xcEmpty:
      // An empty cell has to release what the target held, or the caller would go on seeing the
      // earlier value.
      ZOL_FreeObjectContent(L, target);
      break;
    case xcBool:
      ZOL_SetInt(L, target, cell.number != 0.0 ? 1 : 0);
      break;
    case xcDate:
    case xcNumber:
      ZOL_SetReal(L, target, cell.number);
      break;
    case xcError:
      ErrToObj(L, target, CellToError(cell.text.data(), cell.text.size()));
      break;
    default:
      SetText(L, target, ToGbk(cell.text));
      break;
  }
}

// Replaces the content of a cell but not its format. Type, number and text are set together in
// each case so that nothing of the former value remains, and a stored formula is dropped because
// it no longer belongs to the new value.
void ObjToCell(XCell& cell, const TObject* value) {
  switch (ZOL_GetType(value)) {
    case ZOL_TINT:
    case ZOL_TINT64:
      cell.type = xcNumber;
      cell.number = static_cast<double>(ZOL_AsInt64(value));
      cell.text.clear();
      break;
    case ZOL_TREAL: {
      double d = ZOL_AsDouble(value);
      // A real can stand for an error value, which RealToErr() detects. Such a real becomes an
      // error cell with number 0 and the error's text, from which CellToObj() later works the
      // error out again.
      XlsErr e = RealToErr(d);
      cell.type = e == xeNone ? xcNumber : xcError;
      cell.number = e == xeNone ? d : 0.0;
      cell.text = e == xeNone ? std::string() : ErrorText(e);
      break;
    }
    case ZOL_TSTRING:
    case ZOL_TSTRINGINDEX: {
      const char* s = ZOL_AsString(value);
      int64_t n = ZOL_StringLen(value);
      cell.type = xcInlineString;
      cell.number = 0.0;
      // A null pointer or a length of zero gives an empty string cell, which is not the same as an
      // empty cell.
      cell.text = GbkToUtf8(s && n > 0 ? std::string(s, static_cast<size_t>(n)) : std::string());
      break;
    }
    case ZOL_TWSTRING: {
      const char16_t* w = reinterpret_cast<const char16_t*>(ZOL_AsWString(value));
      int64_t n = ZOL_WStringLen(value);
      cell.type = xcInlineString;
      cell.number = 0.0;
      cell.text = GbkToUtf8(w && n > 0 ? zolv2g::Char16ToString(w, static_cast<int>(n)) : std::string());
      break;
    }
    case ZOL_TNIL:
      cell.type = xcEmpty;
      cell.number = 0.0;
      cell.text.clear();
      break;
    default:
      // Value types without a case return here, before the formula is cleared, so the cell stays
      // exactly as it was.
      return;
  }
  cell.formula.clear();
}

// Fills the grid row by row with one item for each position, stored or not, so that an item's
// place alone tells its row and column. The corners are inclusive and must be in order: the sizes
// are unsigned and a reversed range would wrap around. Columns 2 to 4 of rows 1 to 2 give 2 rows,
// 3 columns and 6 items.
void SheetValues(const Workbook& wb, const Worksheet& ws, SheetGrid& grid, uint32_t c1, uint32_t r1, uint32_t c2,
                 uint32_t r2) {
  grid.rows = r2 - r1 + 1;
  grid.cols = c2 - c1 + 1;
  grid.cells.reserve(grid.cells.size() + grid.rows * grid.cols);
  (void)wb;
  for (uint32_t r = r1; r <= r2; ++r) {
    // One search per row, then the iterator moves only on a match. This depends on the keys of a
    // row lying next to each other in column order. With columns 2 to 4 wanted and only column 3
    // stored, the search lands on column 3; column 2 does not match and gets a default item,
    // column 3 matches and advances, and column 4 gets a default item again.
    auto it = ws.cells.lower_bound(CellKey(c1, r));
    for (uint32_t c = c1; c <= c2; ++c) {
      cellItem item;
      if (it != ws.cells.end() && it->first == CellKey(c, r)) {
        const XCell& x = it->second;
        ++it;
        switch (x.type) {
          case xcBool:
            item = cellItem{x.number != 0.0 ? 1.0 : 0.0, 0, kCellBool};
            break;
          case xcDate:
            item = cellItem{x.number, 0, kCellDate};
            break;
          case xcNumber:
            item = cellItem{x.number, 0, kCellNumber};
            break;
          case xcError:
            // Texts go into the grid's own store and the item carries what addText() returns for
            // them.
            item = cellItem{0.0, grid.addText(x.text), kCellError};
            break;
          // A stored but empty cell keeps the default item, so it looks the same as a cell that
          // was not stored.
          case xcEmpty:
            break;
          default:
            item = cellItem{0.0, grid.addText(ToGbk(x.text)), static_cast<int32_t>(x.type)};
            break;
        }
      }
      grid.cells.push_back(item);
    }
  }
}

namespace {

// Returned by structure() for a code it has no case for; it must differ from 0 and 1, which are
// final outcomes.
constexpr int kNoAnswer = -1;

// One call of the worksheet class: the arguments, and the worksheet with its
// workbook when bound.
class SheetCall {
 public:
  SheetCall(ZOL_State* L, TObject** args, int nargs, TObject* result, bool set, Workbook* wb, Worksheet* ws)
      : L_(L), args_(args), n_(nargs), result_(result), set_(set), wb_(wb), ws_(ws) {}

  int run(int code);

 private:
  // The argument readers do not check k against the number of arguments, so each case has to test
  // n_ before it reads.
  int32_t i(int k) const { return ZOL_AsInt(args_[k]); }
  double d(int k) const { return ZOL_AsDouble(args_[k]); }
  std::string gbk(int k) const {
    const char* s = ZOL_AsString(args_[k]);
    if (!s) return std::string();
    int64_t n = ZOL_StringLen(args_[k]);
    // A length that is not positive falls back to reading up to the terminating zero.
    return n > 0 ? std::string(s, static_cast<size_t>(n)) : std::string(s);
  }
  std::string utf8(int k) const { return GbkToUtf8(gbk(k)); }

  // Columns and rows count from 1. The cast after the test relies on Refuse() not returning, as do
  // the other places that call it.
  static uint32_t Col(int32_t c) {
    if (c < 1 || c > static_cast<int32_t>(kXlsxMaxCols)) Refuse();
    return static_cast<uint32_t>(c);
  }
  static uint32_t Row(int32_t r) {
    if (r < 1 || r > static_cast<int32_t>(kXlsxMaxRows)) Refuse();
    return static_cast<uint32_t>(r);
  }
  // A count of rows or columns; negative ones change nothing.
  static uint32_t Count(int32_t n) { return n > 0 ? static_cast<uint32_t>(n) : 0; }

  void answer(int32_t v) { ZOL_SetInt(L_, result_, v); }
  void answerReal(double v) { ZOL_SetReal(L_, result_, v); }
  void answerText(const std::string& gbkText) { SetText(L_, result_, gbkText); }

  int structure(int code);
  int cellCode(int code);
  int style(int code, XCell* cell, uint32_t col, uint32_t row);

  // A missing cell or an index outside the list falls back to format 0, so the list must hold at
  // least one entry. This is what lets style reads work on cells that do not exist.
  const XFormat& format(const XCell* c) const {
    uint32_t xf = c && c->xf < wb_->styles.xfs.size() ? c->xf : 0;
    return wb_->styles.xfs[xf];
  }
  const XFont& font(const XCell* c) const { return wb_->styles.fonts[format(c).font]; }
  const XFill& fill(const XCell* c) const { return wb_->styles.fills[format(c).fill]; }
  const XBorder& border(const XCell* c) const { return wb_->styles.borders[format(c).border]; }

  template <typename Fn>
  void editFormat(uint32_t col, uint32_t row, Fn fn) {
    // The format is copied, changed and added as an entry of its own, since other cells may point
    // to the same one and must keep their look. The cell reference comes from cell() and not
    // find(), as there may be no cell yet.
    XCell& c = ws_->cell(col, row);
    XFormat f = format(&c);
    fn(f);
    c.xf = wb_->styles.addFormat(f);
    c.formatted = true;
  }
  // Changes one entry a cell's format points to: the changed entry is shared
  // like any other, and the format with it.
  template <typename T, typename Fn>
  void editEntry(uint32_t col, uint32_t row, std::vector<T> Styles::*list, uint32_t XFormat::*field,
                 uint32_t (Styles::*add)(const T&), Fn fn) {
    // Works from the inside out: the font, fill or border is copied and changed, its new index
    // goes into the copied format, and only then does editFormat() add that format. The copy also
    // keeps x valid if adding makes the list grow.
    editFormat(col, row, [&](XFormat& f) {
      T x = (wb_->styles.*list)[f.*field];
      fn(x);
      f.*field = (wb_->styles.*add)(x);
    });
  }
  template <typename Fn>
  void editFont(uint32_t col, uint32_t row, Fn fn) {
    editEntry(col, row, &Styles::fonts, &XFormat::font, &Styles::addFont, fn);
  }
  template <typename Fn>
  void editFill(uint32_t col, uint32_t row, Fn fn) {
    editEntry(col, row, &Styles::fills, &XFormat::fill, &Styles::addFill, fn);
  }
  template <typename Fn>
  void editBorder(uint32_t col, uint32_t row, Fn fn) {
    editEntry(col, row, &Styles::borders, &XFormat::border, &Styles::addBorder, fn);
  }

  // Colour integers: red in the low byte; written colours are opaque.
  static XColor FromInt(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    XColor c;
    c.kind = XColor::kRgb;
    // Swaps the red and blue bytes and sets the top byte to 0xFF. The input 0x332211 has red 0x11,
    // green 0x22 and blue 0x33 and becomes 0xFF112233.
    c.value = 0xFF000000u | (u & 0xFF) << 16 | (u & 0xFF00) | (u >> 16 & 0xFF);
    return c;
  }
  // Reverses FromInt() and drops the top byte, so 0xFF112233 gives 0x332211 again. A colour that
  // is not held as RGB has no such integer and is refused.
  static int32_t ToInt(const XColor& c) {
    if (c.kind != XColor::kRgb) Refuse();
    uint32_t v = c.value;
    return static_cast<int32_t>((v >> 16 & 0xFF) | (v & 0xFF00) | (v & 0xFF) << 16);
  }

  ZOL_State* L_;
  TObject** args_;
  int n_;
  TObject* result_;
  bool set_;
  Workbook* wb_;
  Worksheet* ws_;
};

// Codes that answer or do nothing.
bool Inert(int code) {
  return code == 37 || code == 40 || code == 52 || (code >= 55 && code <= 64) || code == 68 || code == 69 ||
         code == 73 || code == 74 || code == 92 || (code >= 113 && code <= 116) || code == 129 || code == 83;
}

// The order matters: fixed outcomes come first, then the sheet codes, and what is left is taken to
// be a cell code, whose first two arguments are a column and a row.
int SheetCall::run(int code) {
  if (Inert(code)) return 1;
  switch (code) {
    case 71:
      return n_ >= 2 ? 1 : 0;
    case 51:
      return n_ >= 1 && ZOL_IntCheck(args_[0]) ? 1 : 0;
    case 75:
      answer(0);
      return 1;
    case 76:
      return 0;
  }
  int r = structure(code);
  if (r != kNoAnswer) return r;
  return cellCode(code);
}

int SheetCall::structure(int code) {
  switch (code) {
    case 33:
    case 34:
    case 35:
    case 36: {
      if (set_ ? n_ < 2 : n_ < 1) return 0;
      // Without a sheet the row or column number is not range checked; a read answers 0 and a
      // write is dropped.
      if (!ws_) {
        if (!set_) answer(0);
        return 1;
      }
      bool isRow = code == 33 || code == 34;
      uint32_t at = isRow ? Row(i(0)) : Col(i(0));
      if (set_) {
        // Indexing creates the entry on the first write. The reads below use find() so that asking
        // about a row does not add one.
        if (code == 33) ws_->rows[at].height = d(1);
        if (code == 34) ws_->rows[at].hidden = i(1) != 0;
        if (code == 35) ws_->cols[at].width = d(1);
        if (code == 36) ws_->cols[at].hidden = i(1) != 0;
        return 1;
      }
      if (isRow) {
        auto it = ws_->rows.find(at);
        // A height of zero or less counts as not set and gives the sheet's default. The answer is
        // cut to an integer, so 14.25 reads as 14. A column without an entry reads as width 0, not
        // as the default width.
        double h = it != ws_->rows.end() && it->second.height > 0.0 ? it->second.height : ws_->defaultRowHeight;
        answer(code == 33 ? static_cast<int32_t>(h) : (it != ws_->rows.end() && it->second.hidden));
      } else {
        auto it = ws_->cols.find(at);
        double w = it != ws_->cols.end() ? it->second.width : 0.0;
        answer(code == 35 ? static_cast<int32_t>(w) : (it != ws_->cols.end() && it->second.hidden));
      }
      return 1;
    }
    case 38:
    case 39:
      if (!set_) {
        answerText(ws_ ? ToGbk(ws_->title) : std::string());
        return 1;
      }
      if (n_ < 1) return 0;
      if (ws_) {
        // A lone argument is the title; otherwise the second one is.
        std::string t = utf8(n_ >= 2 ? 1 : 0);
        // The check comes before the assignment, so a refused title leaves the old one in place.
        if (!wb_->validTitle(t, ws_)) Refuse();
        ws_->title = t;
      }
      return 1;
    case 41: {
      if (n_ < 1 || !(ZOL_StringCheck(args_[0]) || ZOL_BinCheck(args_[0]))) return 0;
      if (!ws_) return 1;
      std::string ref = gbk(0);
      size_t colon = ref.find(':');
      XRange m;
      // Both ends are required, so a lone "B2" is refused. The test for the colon has to come
      // first, because the substr() calls depend on its position.
      if (colon == std::string::npos || !ParseCellRef(ref.substr(0, colon).c_str(), m.c1, m.r1) ||
          !ParseCellRef(ref.substr(colon + 1).c_str(), m.c2, m.r2))
        Refuse();
      // Columns and rows are ordered separately, so any two opposite corners will do: "C1:A3" is
      // read as columns 3 to 1 and rows 1 to 3 and becomes columns 1 to 3, rows 1 to 3.
      if (m.c2 < m.c1) std::swap(m.c1, m.c2);
      if (m.r2 < m.r1) std::swap(m.r1, m.r2);
      ws_->merge(m);
      return 1;
    }
    case 46:
    case 47: {
      // Merging tolerates extra arguments, while unmerging wants exactly four: column, row,
      // column, row.
      if (code == 46 ? n_ < 4 : n_ != 4) return 0;
      if (!ws_) return 1;
      XRange m{Col(i(0)), Row(i(1)), Col(i(2)), Row(i(3))};
      if (m.c2 < m.c1) std::swap(m.c1, m.c2);
      if (m.r2 < m.r1) std::swap(m.r1, m.r2);
      if (code == 46)
        ws_->merge(m);
      else
        ws_->unmerge(m);
      return 1;
    }
    case 48:
    case 49: {
      if (n_ != 4) return 0;
      if (!ws_) return 1;
      uint32_t c1 = Col(i(0)), r1 = Row(i(1)), c2 = Col(i(2)), r2 = Row(i(3));
      // Unlike the merge codes, a reversed range is not swapped; the call succeeds and the result
      // stays untouched. This also keeps the sizes below from wrapping.
      if (c2 < c1 || r2 < r1) return 1;
      // The size is tested before any item is built, as a range within the sheet limits can still
      // be very large.
      if (!GridFits(L_, r2 - r1 + 1, c2 - c1 + 1)) Refuse();
      SheetGrid grid;
      SheetValues(*wb_, *ws_, grid, c1, r1, c2, r2);
      ZOL_FreeObjectContent(L_, result_);
      Data2VqTable(L_, result_, grid, false, false, false);
      return 1;
    }
    case 50:
      if (ws_) {
        uint32_t high = ws_->highestRow();
        // The second argument is a count: with 5 as the highest row, 4 rows are deleted starting
        // at row 2. Row 1 is then cleared rather than deleted.
        if (high > 1) ws_->deleteRows(2, high - 1);
        ws_->clearRow(1);
      }
      return 1;
    case 53:
      // Only the flag is reset; the pane position stays stored.
      if (ws_) ws_->frozen = false;
      return 1;
    case 54:
      if (n_ < 2 || !ZOL_IntCheck(args_[0]) || !ZOL_IntCheck(args_[1])) return 0;
      if (ws_) {
        ws_->paneCol = Col(i(0));
        ws_->paneRow = Row(i(1));
        // Position 1, 1 has nothing above or to the left of it, so it leaves the sheet unfrozen,
        // while column 1 with row 2 freezes it.
        ws_->frozen = ws_->paneCol > 1 || ws_->paneRow > 1;
      }
      return 1;
    case 65:
    case 66:
    case 67:
    case 70:
    case 72:
      if (n_ < 2) return 0;
      if (!ws_) return 1;
      switch (code) {
        case 65:
          ws_->deleteRows(Row(i(0)), Count(i(1)));
          break;
        case 66: {
          // Here the second argument is the last row, not a count as in the other codes of this
          // group. An end before the start clears nothing, and the end is range checked before the
          // first row is touched.
          uint32_t a = Row(i(0));
          int32_t b = i(1);
          if (b >= static_cast<int32_t>(a)) {
            uint32_t last = Row(b);
            for (uint32_t r = a; r <= last; ++r) ws_->clearRow(r);
          }
          break;
        }
        case 67:
          ws_->insertRows(Row(i(0)), Count(i(1)));
          break;
        case 70:
          ws_->deleteCols(Col(i(0)), Count(i(1)));
          break;
        case 72:
          ws_->insertCols(Col(i(0)), Count(i(1)));
          break;
      }
      return 1;
    case 77:
    case 78:
    case 79:
    case 80: {
      if (n_ < 2) return 0;
      if (!ws_) {
        answer(0);
        return 1;
      }
      XRange m;
      if (code == 80) {
        m = XRange{Col(i(0)), ws_->lowestRow(), Col(i(1)), ws_->highestRow()};
      } else {
        m = XRange{ws_->lowestCol(), Row(i(0)), ws_->highestCol(), Row(i(1))};
      }
      if (m.c2 < m.c1) std::swap(m.c1, m.c2);
      if (m.r2 < m.r1) std::swap(m.r1, m.r2);
      if (code <= 78)
        ws_->merge(m);
      else
        ws_->unmerge(m);
      answer(1);
      return 1;
    }
    case 84:
    case 85:
    case 86:
    case 87:
    case 88:
    case 89:
      if (set_) return 0;
      if (!ws_) {
        answer(0);
        return 1;
      }
      if (code == 84 || code == 88) answer(static_cast<int32_t>(ws_->lowestCol()));
      if (code == 85) answer(static_cast<int32_t>(ws_->highestCol()));
      if (code == 86) answer(static_cast<int32_t>(ws_->lowestRow()));
      if (code == 87 || code == 89) answer(static_cast<int32_t>(ws_->highestRow()));
      return 1;
    case 90:
    case 91:
      if (set_) {
        if (n_ < 1) return 0;
        // A write also answers the value it was given, even when no sheet is bound.
        double v = d(0);
        if (ws_ && code == 90) {
          ws_->hasDefaultColWidth = true;
          ws_->defaultColWidth = v;
        } else if (ws_) {
          ws_->defaultRowHeight = v;
        }
        ZOL_SetReal(L_, result_, v);
        return 1;
      }
      if (!ws_) {
        answer(0);
        return 1;
      }
      // The default column width may be unset, and reading it is then refused; the default row
      // height has no such flag.
      if (code == 90 && !ws_->hasDefaultColWidth) Refuse();
      answer(static_cast<int32_t>(code == 90 ? ws_->defaultColWidth : ws_->defaultRowHeight));
      return 1;
  }
  return kNoAnswer;
}

std::string NumberText(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Checks in a fixed order: whether the code belongs here, whether it may be written, how many
// arguments it needs, and whether a sheet is bound. Only after that are column and row read, so a
// call on an unbound sheet succeeds even with a position out of range.
int SheetCall::cellCode(int code) {
  // Lets through 42 to 45, 81, 82 and everything from 93 up.
  if (code < 42 || code == 46 || code == 47 || (code > 45 && code < 81) || (code > 82 && code < 93)) return 0;
  // Read-only codes refuse writes.
  bool readOnly = (code >= 93 && code <= 107) || code == 110 || code == 117 || code == 118 || code == 120 ||
                  code == 121 || code == 122 || code == 81;
  if (readOnly && set_) return 0;
  bool pairOnly = code == 42 || code == 43 || code == 81 || code == 82;
  int need = pairOnly ? 2 : set_ ? 3 : 2;
  // The fill colours, the border styles and the second border colour codes
  // take one argument more.
  bool wide = code == 130 || code == 131 || (code >= 136 && code <= 144) || (code >= 153 && code <= 159);
  if (wide) need = set_ ? 4 : 3;
  // Has to follow the pairOnly rule, which would ask for only 2: this code reads the link and the
  // display text as arguments 2 and 3.
  if (code == 82) need = 4;
  if (n_ < need) return 0;
  if ((code == 42 || code == 43) && (!ZOL_IntCheck(args_[0]) || !ZOL_IntCheck(args_[1]))) return 0;
  if (!ws_) {
    if (!set_) {
      // The neutral answer keeps the type the code would otherwise give: empty text, a real 0 or
      // an integer 0. Codes 43 and 82 give no answer on a bound sheet either.
      if (code == 44 || code == 45 || (code >= 96 && code <= 105) || code == 111 || code == 112 || code == 133 ||
          code == 134 || code == 145 || code == 146)
        answerText(std::string());
      else if (code == 94 || code == 95 || code == 149)
        answerReal(0.0);
      else if (code != 43 && code != 82)
        answer(0);
    }
    return 1;
  }
  uint32_t col = Col(i(0)), row = Row(i(1));
  // May be null, since looking a cell up does not create it. Cases that write fetch a reference
  // through cell() instead.
  XCell* cell = ws_->find(col, row);
  uint64_t key = CellKey(col, row);
  switch (code) {
    case 42:
      answer(ws_->comments.count(key) ? 1 : 0);
      return 1;
    case 43:
      ws_->comments.erase(key);
      return 1;
    case 44:
    case 45:
      if (set_) {
        // Replaces the whole comment, author included; the fourth argument is optional and names
        // the author.
        ws_->comments[key] = XComment{utf8(2), n_ >= 4 ? utf8(3) : std::string("Delmorax User")};
      } else {
        auto it = ws_->comments.find(key);
        answerText(it == ws_->comments.end() ? std::string() : ToGbk(it->second.text));
      }
      return 1;
    case 81:
      answer(cell && cell->type != xcEmpty ? 1 : 0);
      return 1;
    case 82: {
      ws_->links[key] = utf8(2);
      std::string display = utf8(3);
      XCell& c = ws_->cell(col, row);
      // The content changes only if there is a display text or nothing to keep. Without a display
      // text, an empty cell shows the link itself and a filled cell keeps its value and formula.
      if (!display.empty() || c.type == xcEmpty) {
        c.type = xcInlineString;
        c.text = display.empty() ? ws_->links[key] : display;
        c.formula.clear();
      }
      return 1;
    }
    case 93:
    case 94:
    case 106: {
      double v = 0.0;
      if (cell && cell->type != xcEmpty) {
        // Missing and empty cells count as 0, but text and errors are refused rather than
        // converted. Code 93 then cuts the fraction off, so 3.9 answers 3.
        if (cell->type != xcNumber && cell->type != xcBool && cell->type != xcDate) Refuse();
        v = cell->number;
      }
      if (code == 94)
        answerReal(v);
      else if (code == 106)
        answer(v != 0.0 ? 1 : 0);
      else
        answer(static_cast<int32_t>(v));
      return 1;
    }
    case 95: {
      double v = 0.0;
      if (cell && cell->type == xcDate) {
        v = cell->number;
      } else if (cell && cell->type == xcNumber) {
        // A date cell's number is used as it stands, while a plain number is first converted
        // according to the workbook's date system.
        v = SerialToDate(cell->number, wb_->date1904);
      } else if (cell && cell->type != xcEmpty) {
        Refuse();
      }
      // To the millisecond, as a date-time record holds it.
      double whole = std::floor(v);
      // A day has 86400000 milliseconds. For 1.25 the fraction 0.25 is 21600000 of them, which is
      // whole, so the value stays the same. Taking the floor keeps the fraction positive for
      // negative values: -0.25 splits into -1 and 0.75.
      answerReal(whole + std::round((v - whole) * 86400000.0) / 86400000.0);
      return 1;
    }
    case 107:
      answer(cell && cell->type == xcError ? CellToError(cell->text.data(), cell->text.size()) : 0);
      return 1;
    case 108:
    case 109:
      if (set_)
        ObjToCell(ws_->cell(col, row), args_[2]);
      else if (cell)
        CellToObj(L_, *wb_, *cell, result_);
      else
        ZOL_FreeObjectContent(L_, result_);
      return 1;
    case 110:
      if (cell) {
        // The cell itself stays, and with it its format; only the content goes.
        cell->type = xcEmpty;
        cell->number = 0.0;
        cell->text.clear();
        cell->formula.clear();
      }
      answer(1);
      return 1;
    case 111:
    case 112:
      if (set_) {
        std::string f = utf8(2);
        // Formulas are stored without the leading sign, so "=A1+B1" is kept as "A1+B1". Just one
        // sign is removed.
        if (!f.empty() && f[0] == '=') f.erase(0, 1);
        XCell& c = ws_->cell(col, row);
        c.formula = f;
        // An empty cell that gets a formula becomes a number cell, while a cell with a value keeps
        // type and value. An empty formula text removes the formula and leaves the value.
        if (c.type == xcEmpty && !f.empty()) c.type = xcNumber;
      } else {
        answerText(cell ? ToGbk(cell->formula) : std::string());
      }
      return 1;
    case 117:
      answer(cell && cell->type == xcDate ? 1 : 0);
      return 1;
    case 118:
      answer(cell && cell->type == xcError && !cell->text.empty() ? 1 : 0);
      return 1;
    case 119:
      if (set_) {
        XCell& c = ws_->cell(col, row);
        // Takes the numbers of CellTypeCode(), with the plain and the formula code of a kind
        // treated alike. The formula is not touched, so writing 5 to a cell with a formula reads
        // back as 6.
        switch (i(2)) {
          case 2:
          case 8:
            c.type = xcBool;
            break;
          case 3:
          case 9:
            c.type = xcError;
            // An error cell needs a text that CellToError() recognises; other content is replaced
            // so that later reads find an error.
            if (CellToError(c.text.data(), c.text.size()) == xeNone) c.text = "#N/A";
            break;
          case 4:
            c.type = xcInlineString;
            break;
          case 5:
          case 6:
            c.type = xcNumber;
            break;
          case 7:
            c.type = xcFormulaString;
            break;
          default:
            c.type = xcEmpty;
            c.text.clear();
            c.number = 0.0;
        }
      } else {
        answer(cell ? CellTypeCode(*cell) : 1);
      }
      return 1;
    case 120:
      answer(0);
      return 1;
    case 121: {
      XCell& c = ws_->cell(col, row);
      // Format 0 is the one format() falls back to. The cell still counts as formatted, so code
      // 122 answers 1 afterwards.
      c.xf = 0;
      c.formatted = true;
      return 1;
    }
    case 122:
      answer(cell && cell->formatted ? 1 : 0);
      return 1;
    default:
      break;
  }
  if (code >= 123 && code <= 160) return style(code, cell, col, row);
  // All of these codes give the same text. A date comes out as its bare number, without its number
  // format applied.
  if (code >= 96 && code <= 105) {
    std::string text;
    if (cell) {
      switch (cell->type) {
        case xcEmpty:
          break;
        case xcBool:
          text = cell->number != 0.0 ? "TRUE" : "FALSE";
          break;
        case xcNumber:
        case xcDate:
          text = NumberText(cell->number);
          break;
        default:
          text = ToGbk(cell->text);
          break;
      }
    }
    answerText(text);
    return 1;
  }
  return 0;
}

// Reads go through the cell's format, or format 0 if there is no cell. Writes go through the edit
// helpers and so end in a new format index for this cell alone. A value outside its permitted
// range is ignored but the call still counts as handled.
int SheetCall::style(int code, XCell* cell, uint32_t col, uint32_t row) {
  switch (code) {
    case 123:
      if (set_) {
        int32_t bits = i(2);
        editFormat(col, row, [&](XFormat& f) {
          f.hasProtection = true;
          // Bit 0 is locked and bit 1 is hidden, so 2 means hidden but not locked. A format
          // without protection data reads as 1, that is locked.
          f.locked = bits & 1;
          f.hidden = (bits & 2) != 0;
        });
      } else {
        const XFormat& f = format(cell);
        answer(f.hasProtection ? (f.locked ? 1 : 0) | (f.hidden ? 2 : 0) : 1);
      }
      return 1;
    case 124:
    case 125:
    case 126:
    case 127:
    case 128: {
      if (set_) {
        int32_t v = i(2);
        if ((code == 124 && (v < 0 || v > 7)) || (code == 125 && (v < 0 || v > 4))) return 1;
        editFormat(col, row, [&](XFormat& f) {
          f.hasAlignment = true;
          XAlignment& a = f.alignment;
          if (code == 124) a.horizontal = static_cast<int8_t>(v);
          if (code == 125) a.vertical = static_cast<int8_t>(v);
          if (code == 126) a.indent = v;
          if (code == 127) a.rotation = v;
          if (code == 128) a.wrap = v != 0;
        });
        return 1;
      }
      const XFormat& f = format(cell);
      // Reading is refused when no alignment is stored, and a negative horizontal or vertical
      // value likewise means that none was set. Writing one property creates the alignment, with
      // the others at their defaults.
      if (!f.hasAlignment) Refuse();
      const XAlignment& a = f.alignment;
      if ((code == 124 && a.horizontal < 0) || (code == 125 && a.vertical < 0)) Refuse();
      answer(code == 124   ? a.horizontal
             : code == 125 ? a.vertical
             : code == 126 ? a.indent
             : code == 127 ? a.rotation
                           : (a.wrap ? 1 : 0));
      return 1;
    }
    case 130:
    case 153:
    case 131:
    case 154: {
      bool fg = code == 130 || code == 153;
      if (set_) {
        XColor c = FromInt(i(2));
        editFill(col, row, [&](XFill& f) {
          // A fill of another kind is started afresh, so that none of its data mixes with the new
          // colour. Reading a colour from such a fill is refused.
          if (f.kind != 0) f = XFill{};
          (fg ? f.fg : f.bg) = c;
        });
      } else {
        const XFill& f = fill(cell);
        if (f.kind != 0) Refuse();
        answer(ToInt(fg ? f.fg : f.bg));
      }
      return 1;
    }
    case 132:
      if (set_) {
        int32_t t = i(2);
        if (t < 0 || t > 18) return 1;
        editFill(col, row, [&](XFill& f) {
          if (f.kind != 0) f = XFill{};
          f.pattern = static_cast<uint8_t>(t);
        });
      } else {
        answer(fill(cell).kind);
      }
      return 1;
    case 133:
    case 134:
      if (set_) {
        std::string codeText = utf8(2);
        editFormat(col, row, [&](XFormat& f) { f.numFmt = wb_->styles.addNumFmt(codeText); });
      } else {
        answerText(ToGbk(wb_->styles.numFmtCode(format(cell).numFmt)));
      }
      return 1;
    case 145:
    case 146:
      if (set_) {
        std::string name = utf8(2);
        editFont(col, row, [&](XFont& f) { f.name = name; });
      } else {
        answerText(ToGbk(font(cell).name));
      }
      return 1;
    case 147:
      if (set_) {
        int32_t v = i(2);
        // Any negative family is stored as -1, which stands for not set and is refused on reading.
        editFont(col, row, [&](XFont& f) { f.family = v < 0 ? -1 : v; });
      } else {
        if (font(cell).family < 0) Refuse();
        answer(font(cell).family);
      }
      return 1;
    case 148:
    case 160:
      if (set_) {
        XColor c = FromInt(i(2));
        editFont(col, row, [&](XFont& f) { f.color = c; });
      } else {
        const XColor& c = font(cell).color;
        // Unlike fill and border colours, a font colour not held as RGB reads as 0 instead of
        // being refused.
        answer(c.kind == XColor::kRgb ? ToInt(c) : 0);
      }
      return 1;
    case 149:
      if (set_) {
        double v = d(2);
        editFont(col, row, [&](XFont& f) { f.size = v; });
      } else {
        answerReal(font(cell).size);
      }
      return 1;
    case 150:
      if (set_)
        editFont(col, row, [](XFont& f) { f.bold = f.italic = f.strike = f.outline = f.shadow = true; });
      else
        answer(0);
      return 1;
    case 151:
      if (set_) {
        int32_t v = i(2);
        if (v < 0 || v > 2) return 1;
        editFont(col, row, [&](XFont& f) { f.vertAlign = static_cast<uint8_t>(v); });
      } else {
        answer(font(cell).vertAlign);
      }
      return 1;
    case 152:
      if (set_) {
        int32_t v = i(2);
        if (v < 0 || v > 4) return 1;
        editFont(col, row, [&](XFont& f) { f.underline = static_cast<uint8_t>(v); });
      } else {
        answer(font(cell).underline);
      }
      return 1;
  }
  // Border sides: colour codes 135/155 top, 137/156 left, 139/157 right,
  // 141/158 bottom, 143/159 diagonal; style codes one above the first colour code.
  int side = -1;
  bool isColor = true;
  switch (code) {
    case 135:
    case 155:
      side = 2;
      break;
    case 136:
      side = 2;
      isColor = false;
      break;
    case 137:
    case 156:
      side = 0;
      break;
    case 138:
      side = 0;
      isColor = false;
      break;
    case 139:
    case 157:
      side = 1;
      break;
    case 140:
      side = 1;
      isColor = false;
      break;
    case 141:
    case 158:
      side = 3;
      break;
    case 142:
      side = 3;
      isColor = false;
      break;
    case 143:
    case 159:
      side = 4;
      break;
    case 144:
      side = 4;
      isColor = false;
      break;
    default:
      return 0;
  }
  if (set_) {
    int32_t v = i(2);
    // Styles run from 0 to 13. The limit does not apply to colours, where any integer is valid.
    if (!isColor && (v < 0 || v >= 14)) return 1;
    editBorder(col, row, [&](XBorder& b) {
      XBorderSide& s = b.sides[side];
      // Setting either property makes the side present, so the other one can then be read with its
      // default. A side that is not present refuses both reads.
      s.present = true;
      if (isColor)
        s.color = FromInt(v);
      else
        s.style = static_cast<uint8_t>(v);
    });
    return 1;
  }
  const XBorderSide& s = border(cell).sides[side];
  if (!s.present) Refuse();
  answer(isColor ? ToInt(s.color) : s.style);
  return 1;
}

}  // namespace
}  // namespace zol::docs

// The new object is unbound until bind() succeeds. Exceptions are caught here and reported as
// null, so none passes to the caller.
void* TSheetPluginNew(void) {
  try {
    return new zol::docs::TSheet();
  } catch (...) {
    return nullptr;
  }
}

// Expects a pointer obtained from TSheetPluginNew(), since it is cast back to that type; null is
// harmless to delete.
void TSheetPluginFree(ZOL_State*, void* sheet) { delete static_cast<zol::docs::TSheet*>(sheet); }

int TSheetPluginMethod(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs, TObject* result,
                       int isSet) {
  int code = getdefine("sheet::", name);
  // Only 33 to 160 are sheet codes; other values are turned away before the object is looked at.
  if (code < 33 || code > 160) return 0;
  _TAny* any = self ? ZOL_GetAny(self) : nullptr;
  auto* sheet = any ? static_cast<zol::docs::TSheet*>(ZOL_GetDataFromAny(any)) : nullptr;
  if (!sheet) return 0;
  return zol::docs::GuardedMethod([&] {
    std::shared_ptr<zol::docs::Workbook> book;
    std::shared_ptr<zol::docs::Worksheet> ws;
    // The return value can be ignored because a failed lock leaves both pointers null, which
    // SheetCall treats as an unbound sheet. The two shared pointers must outlive the call object,
    // which holds plain pointers, and so keep workbook and sheet alive until run() returns.
    sheet->lock(book, ws);
    zol::docs::SheetCall call(L, args, nargs, result, isSet != 0, book.get(), ws.get());
    return call.run(code);
  });
}
