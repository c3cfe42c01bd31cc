#include "runtime/docs/xls_read.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "runtime/base/failurelog.h"
#include "runtime/docs/import_budget.h"
#include "runtime/docs/ole2.h"
#include "runtime/text/codepage_text.h"
#include "runtime/text/gb18030_forms.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/guards.h"

namespace zol::docs {
namespace {

enum : uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kDateMode = 0x0022,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kWindow1 = 0x003D,
  kCodePage = 0x0042,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kMulBlank = 0x00BE,
  kRString = 0x00D6,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kBlank = 0x0201,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kFormula4 = 0x0406,
  kXf = 0x00E0,
  kFormat = 0x041E,
  kBof = 0x0809,
};
constexpr size_t kMaxRecord = 8224;
constexpr uint32_t kMaxRows = 65536;
constexpr uint32_t kMaxCols = 256;

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
double F64(const unsigned char* p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}
double RkValue(uint32_t rk) {
  double v;
  if (rk & 2) {
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, 8);
  }
  return (rk & 1) ? v / 100.0 : v;
}

std::string U16ToGbk(const std::u16string& s) {
  bool ascii = true;
  for (char16_t c : s)
    if (c >= 0x80 || c == 0) {
      ascii = false;
      break;
    }
  if (ascii) return std::string(s.begin(), s.end());
  return zolv2g::Char16ToString(s.data(), static_cast<int>(s.size()));
}

struct Record {
  uint16_t id;
  uint16_t len;
  const unsigned char* p;
};

// Walks the records of the workbook stream; a record longer than the format
// allows or past the end of the stream stops the walk with an error.
class Records {
 public:
  Records(const std::string& s, size_t pos) : s_(s), pos_(pos) {}
  // 1 a record, 0 the end of the stream, -1 damage.
  int next(Record& r) {
    if (pos_ + 4 > s_.size()) return 0;
    const unsigned char* h = reinterpret_cast<const unsigned char*>(s_.data()) + pos_;
    r.id = U16(h);
    r.len = U16(h + 2);
    if (r.len > kMaxRecord || pos_ + 4 + r.len > s_.size()) return -1;
    r.p = h + 4;
    pos_ += 4 + r.len;
    return 1;
  }
  bool peekContinue() const {
    return pos_ + 4 <= s_.size() && U16(reinterpret_cast<const unsigned char*>(s_.data()) + pos_) == kContinue;
  }

 private:
  const std::string& s_;
  size_t pos_;
};

// A record with its CONTINUE records: one byte run with the places where each
// piece ends, since character data resumes after a piece boundary with a new
// option byte.
class Pieces {
 public:
  void add(const Record& r) {
    buf_.append(reinterpret_cast<const char*>(r.p), r.len);
    ends_.push_back(buf_.size());
  }
  void gather(Records& recs, const Record& first) {
    add(first);
    Record r;
    while (recs.peekContinue() && recs.next(r) == 1) add(r);
  }
  bool raw(size_t n, const unsigned char*& p) {
    if (n > buf_.size() - pos_) return false;
    p = reinterpret_cast<const unsigned char*>(buf_.data()) + pos_;
    pos_ += n;
    while (piece_ + 1 < ends_.size() && pos_ > ends_[piece_]) ++piece_;
    return true;
  }
  bool skip(uint64_t n) {
    if (n > buf_.size() - pos_) return false;
    const unsigned char* p;
    return raw(static_cast<size_t>(n), p);
  }
  // cch characters, 8-bit or 16-bit as the option bit says, switching at
  // every piece boundary by that piece's option byte.
  bool chars(uint32_t cch, bool wide, std::u16string& out) {
    out.clear();
    while (cch > 0) {
      size_t avail = ends_[piece_] - pos_;
      if (pos_ > ends_[piece_]) avail = 0;
      if (avail == 0) {
        if (piece_ + 1 >= ends_.size() || pos_ >= buf_.size()) return false;
        ++piece_;
        wide = (static_cast<unsigned char>(buf_[pos_++]) & 1) != 0;
        continue;
      }
      size_t unit = wide ? 2 : 1;
      size_t n = std::min<size_t>(cch, avail / unit);
      if (n == 0) return false;  // half a character before the boundary
      const unsigned char* p = reinterpret_cast<const unsigned char*>(buf_.data()) + pos_;
      for (size_t i = 0; i < n; ++i) out.push_back(wide ? static_cast<char16_t>(U16(p + 2 * i)) : p[i]);
      pos_ += n * unit;
      cch -= static_cast<uint32_t>(n);
    }
    return true;
  }
  size_t left() const { return buf_.size() - pos_; }

 private:
  std::string buf_;
  std::vector<size_t> ends_;
  size_t pos_ = 0;
  size_t piece_ = 0;
};

// A BIFF8 unicode string: count (1 or 2 bytes), options, run and extension
// sizes, characters, then the runs and extension skipped.
bool ReadUnicode(Pieces& in, bool shortCount, std::u16string& out) {
  const unsigned char* p;
  uint32_t cch;
  if (shortCount) {
    if (!in.raw(1, p)) return false;
    cch = p[0];
  } else {
    if (!in.raw(2, p)) return false;
    cch = U16(p);
  }
  if (!in.raw(1, p)) return false;
  uint8_t flags = p[0];
  uint32_t runs = 0, ext = 0;
  if (flags & 0x08) {
    if (!in.raw(2, p)) return false;
    runs = U16(p);
  }
  if (flags & 0x04) {
    if (!in.raw(4, p)) return false;
    ext = U32(p);
  }
  if (!in.chars(cch, (flags & 1) != 0, out)) return false;
  return in.skip(4ull * runs) && in.skip(ext);
}

struct Placed {
  uint32_t row;
  uint32_t col;
  cellItem cell;
};

}  // namespace

std::string XlsBook::text8(const char* p, size_t n) const {
  bool ascii = true;
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80 || p[i] == 0) {
      ascii = false;
      break;
    }
  if (ascii) return std::string(p, n);
  if (codePage_ == 936) return std::string(p, n);
  return U16ToGbk(text8U16(p, n));
}

std::u16string XlsBook::text8U16(const char* p, size_t n) const {
  if (codePage_ == 936) return zolv2g::NarrowToU16(p, n);
  int page = codePage_;
  switch (page) {
    case 367:
      page = 20127;
      break;
    case 1200:  // a BIFF8 mark in a BIFF5 book: its texts are 8-bit all the same
    case 32769:
      page = 1252;
      break;
    case 32768:
      page = 10000;
      break;
    default:
      break;
  }
  zolv2g::CodePageText t = zolv2g::CodePageToU16(p, n, page);
  if (t.dropped > 0 && !lossLogged_.exchange(true)) {
    // One line a book: a damaged book may lose bytes in every cell.
    if (t.converted)
      WriteToLog(fmtstring::format("xls book in code page %d: bytes without a character dropped", codePage_).c_str());
    else
      WriteToLog(
          fmtstring::format("xls book in code page %d: no converter, bytes outside ASCII dropped", codePage_).c_str());
  }
  return t.text;
}

size_t XlsBook::sheetNamed(const char* narrow) const {
  const std::u16string want = zolv2g::NarrowToU16(narrow, std::strlen(narrow));
  for (size_t i = 0; i < sheets_.size(); ++i)
    if (sheets_[i].name == want) return i;
  return sheets_.size();
}

bool XlsBook::open(const void* data, size_t size, const ReadLimits& limits) {
  limits_ = limits;
  lossLogged_ = false;
  sheets_.clear();
  sst_.clear();
  CompoundFileReader cf;
  if (!cf.open(data, size, error_)) return false;
  if (!cf.readStream(u"Workbook", stream_, error_)) {
    // BIFF5 names its stream Book; a damaged Workbook stream keeps its own failure.
    std::string why;
    if (!cf.readStream(u"Book", stream_, why)) {
      if (!cf.hasStream(u"Workbook")) error_ = why;
      return false;
    }
  }
  return readGlobals();
}

bool XlsBook::readGlobals() {
  Records recs(stream_, 0);
  Record r;
  if (recs.next(r) != 1 || r.id != kBof || r.len < 4) {
    error_ = "no workbook BOF";
    return false;
  }
  uint16_t version = U16(r.p);
  if (version == 0x0600)
    biff8_ = true;
  else if (version == 0x0500)
    biff8_ = false;
  else {
    error_ = "unsupported BIFF version";
    return false;
  }
  if (U16(r.p + 2) != 0x0005) {
    error_ = "first substream is not the workbook globals";
    return false;
  }
  codePage_ = biff8_ ? 1200 : 1252;
  date1904_ = false;
  xfKinds_.clear();
  std::unordered_map<uint16_t, SerialKind> formats;  // the book's own codes by id
  std::vector<uint16_t> xfFormats;
  bool window = false;
  for (;;) {
    int got = recs.next(r);
    if (got == 0) break;  // globals without EOF: take what was read
    if (got < 0) {
      error_ = "damaged record";
      return false;
    }
    if (r.id == kEof) break;
    switch (r.id) {
      case kFilePass:
        error_ = "encrypted workbook";
        return false;
      case kCodePage:
        if (r.len >= 2) codePage_ = U16(r.p);
        break;
      case kDateMode:
        if (r.len >= 2) date1904_ = U16(r.p) == 1;
        break;
      case kFormat: {
        if (r.len < 3) break;
        std::string code;
        if (biff8_) {
          Pieces in;
          in.add(Record{r.id, static_cast<uint16_t>(r.len - 2), r.p + 2});
          std::u16string u;
          if (!ReadUnicode(in, false, u)) break;
          // Only the ASCII letters of a code tell its kind.
          for (char16_t c : u) code.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        } else {
          code.assign(reinterpret_cast<const char*>(r.p + 3), std::min<size_t>(r.p[2], r.len - 3u));
        }
        formats[U16(r.p)] = FormatCodeKind(code);
        break;
      }
      case kXf:
        if (r.len >= 4) {
          if (limits_.budget) limits_.budget->Grow(xfFormats);
          xfFormats.push_back(U16(r.p + 2));
        }
        break;
      case kWindow1:
        if (!window && r.len >= 12) {
          active_ = U16(r.p + 10);
          window = true;
        }
        break;
      case kBoundSheet: {
        if (r.len < 8) break;
        Sheet s{U32(r.p), std::u16string()};
        if (biff8_) {
          Pieces in;
          in.add(Record{r.id, static_cast<uint16_t>(r.len - 6), r.p + 6});
          if (!ReadUnicode(in, true, s.name)) s.name.clear();
        } else {
          size_t n = std::min<size_t>(r.p[6], r.len - 7u);
          s.name = text8U16(reinterpret_cast<const char*>(r.p + 7), n);
        }
        sheets_.push_back(std::move(s));
        break;
      }
      case kSst: {
        if (!biff8_ || r.len < 8) break;
        Pieces in;
        in.gather(recs, r);
        in.skip(8);
        uint32_t unique = U32(r.p + 4);
        sst_.reserve(std::min<size_t>(unique, in.left() / 3));
        std::u16string s;
        for (uint32_t i = 0; i < unique && in.left() > 0; ++i) {
          if (!ReadUnicode(in, false, s)) {
            error_ = "damaged shared string table";
            return false;
          }
          sst_.push_back(U16ToGbk(s));
        }
        break;
      }
      default:
        break;
    }
  }
  if (sheets_.empty()) {
    error_ = "no sheets";
    return false;
  }
  if (date1904_) {
    xfKinds_.reserve(xfFormats.size());
    for (uint16_t id : xfFormats) {
      auto it = formats.find(id);
      xfKinds_.push_back(it != formats.end() ? it->second : BuiltinFormatKind(id));
    }
  }
  return true;
}

bool XlsBook::readSheet(ZOL_State* L, size_t index, SheetGrid& grid, std::string& message) const {
  grid = SheetGrid();
  if (index >= sheets_.size()) {
    message = "no such sheet";
    return false;
  }
  Records recs(stream_, sheets_[index].offset);
  Record r;
  if (recs.next(r) != 1 || r.id != kBof) {
    message = "sheet without BOF";
    return false;
  }
  std::vector<Placed> cells;
  uint64_t rows = 0, cols = 0;
  std::vector<std::string> texts;  // beyond the shared strings
  size_t sstBase = 1;
  size_t textBase = 1 + sst_.size();
  int64_t pendingString = -1;  // a FORMULA waiting for its STRING
  int depth = 1;

  auto extend = [&](uint32_t row, uint32_t col) {
    if (col >= kMaxCols) {
      message = "cell beyond the sheet";
      return false;
    }
    rows = std::max<uint64_t>(rows, uint64_t(row) + 1);
    cols = std::max<uint64_t>(cols, uint64_t(col) + 1);
    return true;
  };
  ImportBudget* budget = limits_.budget;
  auto place = [&](uint32_t row, uint32_t col, const cellItem& c) {
    if (!extend(row, col)) return false;
    if (budget) budget->Grow(cells);
    cells.push_back(Placed{row, col, c});
    return true;
  };
  auto addText = [&](std::string s) -> uint32_t {
    if (s.empty()) return 0;
    if (budget) {
      budget->Spend(s.capacity());
      budget->Grow(texts);
    }
    texts.push_back(std::move(s));
    return static_cast<uint32_t>(textBase + texts.size() - 1);
  };
  auto unicodeCell = [&](const Record& rec, size_t at, std::string& out) {
    if (biff8_) {
      Pieces in;
      in.add(Record{rec.id, static_cast<uint16_t>(rec.len - at), rec.p + at});
      std::u16string s;
      if (!ReadUnicode(in, false, s)) return false;
      out = U16ToGbk(s);
      return true;
    }
    if (rec.len < at + 2) return false;
    size_t n = U16(rec.p + at);
    if (n > rec.len - at - 2u) return false;
    out = text8(reinterpret_cast<const char*>(rec.p + at + 2), n);
    return true;
  };

  for (;;) {
    int got = recs.next(r);
    if (got == 0) break;
    if (got < 0) {
      message = "damaged record";
      return false;
    }
    if (r.id == kBof) {
      ++depth;
      continue;
    }
    if (r.id == kEof) {
      if (--depth == 0) break;
      continue;
    }
    if (depth > 1) continue;  // an embedded chart
    if (r.id == kString) {
      std::string text;
      if (pendingString >= 0) {
        if (biff8_) {
          Pieces in;
          in.gather(recs, r);
          std::u16string s;
          if (!ReadUnicode(in, false, s)) {
            message = "damaged formula string";
            return false;
          }
          text = U16ToGbk(s);
        } else if (!unicodeCell(r, 0, text)) {
          message = "damaged formula string";
          return false;
        }
        cells[static_cast<size_t>(pendingString)].cell.text = addText(std::move(text));
      }
      pendingString = -1;
      continue;
    }
    bool cellRecord = true;
    bool ok = true;
    switch (r.id) {
      case kBlank:  // a formatted cell without a value sizes nothing
        ok = r.len >= 6;
        break;
      case kNumber:
        ok = r.len >= 14 && place(U16(r.p), U16(r.p + 2), cellItem{number(F64(r.p + 6), U16(r.p + 4)), 0, kCellNumber});
        break;
      case kRk:
        ok = r.len >= 10 &&
             place(U16(r.p), U16(r.p + 2), cellItem{number(RkValue(U32(r.p + 6)), U16(r.p + 4)), 0, kCellNumber});
        break;
      case kMulRk: {
        if (r.len < 6) {
          ok = false;
          break;
        }
        uint32_t row = U16(r.p), first = U16(r.p + 2);
        size_t n = (r.len - 6u) / 6u;
        for (size_t i = 0; i < n && ok; ++i) {
          const unsigned char* rk = r.p + 4 + 6 * i;  // its format, then its value
          ok = place(row, first + static_cast<uint32_t>(i),
                     cellItem{number(RkValue(U32(rk + 2)), U16(rk)), 0, kCellNumber});
        }
        break;
      }
      case kMulBlank: {
        if (r.len < 6) {
          ok = false;
          break;
        }
        break;
      }
      case kLabel:
      case kRString: {
        std::string text;
        ok = r.len >= 8 && unicodeCell(r, 6, text) &&
             place(U16(r.p), U16(r.p + 2), cellItem{0.0, addText(std::move(text)), kCellInlineString});
        break;
      }
      case kLabelSst: {
        if (r.len < 10 || U32(r.p + 6) >= sst_.size()) {
          ok = false;
          break;
        }
        ok = place(U16(r.p), U16(r.p + 2),
                   cellItem{0.0, static_cast<uint32_t>(sstBase + U32(r.p + 6)), kCellSharedString});
        break;
      }
      case kBoolErr:
        if (r.len < 8) {
          ok = false;
        } else if (r.p[7] == 0) {
          ok = place(U16(r.p), U16(r.p + 2), cellItem{r.p[6] ? 1.0 : 0.0, 0, kCellBool});
        } else {
          ok = place(U16(r.p), U16(r.p + 2), cellItem{0.0, 0, kCellInlineString});
        }
        break;
      case kFormula:
      case kFormula4: {
        if (r.len < 14) {
          ok = false;
          break;
        }
        uint32_t row = U16(r.p), col = U16(r.p + 2);
        const unsigned char* v = r.p + 6;
        if (U16(v + 6) != 0xFFFF) {
          ok = place(row, col, cellItem{number(F64(v), U16(r.p + 4)), 0, kCellNumber});
        } else if (v[0] == 1) {
          ok = place(row, col, cellItem{v[2] ? 1.0 : 0.0, 0, kCellBool});
        } else {
          // A text result (its STRING record follows), an error or an empty text.
          ok = place(row, col, cellItem{0.0, 0, v[0] == 2 ? kCellInlineString : kCellFormulaString});
          if (ok && v[0] == 0) {
            pendingString = static_cast<int64_t>(cells.size() - 1);
            cellRecord = false;
          }
        }
        break;
      }
      default:
        cellRecord = false;
        break;
    }
    if (!ok) {
      if (message.empty()) message = "damaged cell record";
      return false;
    }
    if (cellRecord) pendingString = -1;
  }

  if (rows == 0 || cols == 0) return true;
  // The grid holds the first sheet row (a header whether or not it holds values) and the rows
  // that hold values, each up to its last value; the empty rows between them are counted, not
  // laid out. (Of at most the format's 65,536 rows: the width of each sheet row, then its grid
  // row, held for the layout alone.)
  const uint64_t layoutBytes = rows * sizeof(uint32_t);
  if (budget) budget->Spend(layoutBytes);
  std::vector<uint32_t> gridRowOf(size_t(rows), 0);
  for (const Placed& p : cells) gridRowOf[p.row] = std::max(gridRowOf[p.row], p.col + 1);
  uint64_t gridRows = 0, total = 0;
  for (size_t row = 0; row < gridRowOf.size(); ++row)
    if (gridRowOf[row] > 0 || row == 0) {
      ++gridRows;
      total += gridRowOf[row];
    }
  if (!CellsFit(L, total, gridRows, limits_)) {
    if (budget) budget->Refund(layoutBytes);
    message = "sheet too large";
    return false;
  }
  std::vector<uint32_t> widths;  // becomes the grid's row starts, spent with its cells
  widths.reserve(size_t(gridRows) + 1);
  for (size_t row = 0; row < gridRowOf.size(); ++row) {
    if (gridRowOf[row] == 0 && row > 0) continue;
    widths.push_back(gridRowOf[row]);
    gridRowOf[row] = static_cast<uint32_t>(widths.size());  // from 1: 0 is a row left out
  }
  if (budget) {
    // The grid takes its own copy of the shared strings, and a place for each of the texts, and
    // counts the rows left out before each of its rows.
    uint64_t sstBytes = 0;
    for (const std::string& t : sst_) sstBytes += sizeof(std::string) + t.capacity();
    budget->Spend(sstBytes + sizeof(std::string) * texts.size());
    budget->Spend(gridRows * sizeof(uint32_t));
  }
  grid.texts.reserve(1 + sst_.size() + texts.size());
  grid.texts.insert(grid.texts.end(), sst_.begin(), sst_.end());
  for (std::string& t : texts) grid.texts.push_back(std::move(t));
  grid.shapeRows(std::move(widths));
  grid.gapBefore.assign(size_t(gridRows), 0);
  uint64_t empty = 0;
  for (size_t row = 0; row < gridRowOf.size(); ++row) {
    if (gridRowOf[row] == 0) {
      ++empty;
      continue;
    }
    grid.gapBefore[gridRowOf[row] - 1] = static_cast<uint32_t>(empty);
    empty = 0;
  }
  for (const Placed& p : cells) grid.at(gridRowOf[p.row] - 1, p.col) = p.cell;
  if (budget) budget->Refund(layoutBytes);
  return true;
}

}  // namespace zol::docs
