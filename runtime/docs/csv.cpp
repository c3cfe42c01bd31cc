#include "runtime/docs/csv.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "runtime/docs/array_shape.h"
#include "runtime/docs/import_budget.h"
#include "runtime/docs/import_refusal.h"
#include "runtime/text/FloatFmt.h"
#include "runtime/text/number_parse.h"
#include "runtime/text/utf_transcode.h"
#include "runtime/text/zolv2g.h"
#include "runtime/base/alloc.h"
#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"
#include "runtime/value/matrix.h"
#include "runtime/services/stream_classes.h"
#include "runtime/value/zoltext.h"

namespace {

using zol::docs::ImportBudget;
using zol::docs::ImportRefused;

// ---- splitting

struct Span {
  size_t off, len;
  bool quoted;
};

// Byte classes of the splitter: 1 for the bytes that end a plain run.
struct SpecialBytes {
  bool is[256] = {};
  SpecialBytes() { is[uint8_t(',')] = is[uint8_t('\r')] = is[uint8_t('\n')] = is[uint8_t('"')] = true; }
};
const SpecialBytes kSpecial;

enum class Step { kRecord, kEnd, kMore };

// Walks the text one record at a time; the cells of a record are spans of buf.
// Unless the text is the last of it, a record is only taken once its line end
// (and the LF after a CR) is in sight; one that runs into the end answers
// kMore and is read again, whole, from the text that follows more bytes.
class Splitter {
 public:
  Splitter(const char* p, const char* end, bool last) : p_(p), end_(end), last_(last) {}

  Step Next(std::string& buf, std::vector<Span>& cells) {
    buf.clear();
    cells.clear();
    const char* const begin = p_;
    auto more = [&] {
      p_ = begin;
      return Step::kMore;
    };
    if (p_ >= end_) return last_ ? Step::kEnd : Step::kMore;
    size_t start = 0;
    bool quoted = false;
    auto endField = [&] {
      cells.push_back({start, buf.size() - start, quoted});
      start = buf.size();
      quoted = false;
    };
    while (p_ < end_) {
      const char* run = p_;
      while (p_ < end_ && !kSpecial.is[uint8_t(*p_)]) ++p_;
      buf.append(run, size_t(p_ - run));
      if (p_ >= end_) break;
      const char c = *p_++;
      if (c == ',') {
        endField();
      } else if (c == '\r' || c == '\n') {
        if (c == '\r') {
          if (p_ < end_) {
            if (*p_ == '\n') ++p_;
          } else if (!last_) {
            return more();
          }
        }
        endField();
        return Step::kRecord;
      } else {  // a quoted section, wherever it starts in the field
        bool closed = false;
        while (p_ < end_) {
          const char* q = static_cast<const char*>(std::memchr(p_, '"', size_t(end_ - p_)));
          if (!q) {
            buf.append(p_, size_t(end_ - p_));
            p_ = end_;
            break;
          }
          buf.append(p_, size_t(q - p_));
          p_ = q + 1;
          if (p_ < end_ && *p_ == '"') {
            buf.push_back('"');
            ++p_;
            continue;
          }
          if (p_ >= end_ && !last_) return more();  // a doubled quote may follow
          closed = true;
          break;
        }
        if (closed) {
          while (p_ < end_ && (*p_ == ' ' || *p_ == '\t')) ++p_;
          quoted = true;
        }
      }
    }
    if (!last_) return more();
    if (cells.empty() && buf.size() == start) return Step::kEnd;
    endField();
    return Step::kRecord;
  }

  const char* Pos() const { return p_; }

 private:
  const char* p_;
  const char* end_;
  bool last_;
};

// ---- typing

inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Leading blanks, one sign, decimal digits, nothing after; within int64.
bool ParseDecimalInt(const char* s, size_t n, int64_t* out) {
  size_t i = 0;
  while (i < n && IsSpace(s[i])) ++i;
  bool neg = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == n) return false;
  uint64_t v = 0;
  const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; i < n; ++i) {
    const unsigned d = unsigned(uint8_t(s[i])) - '0';
    if (d > 9) return false;
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = neg ? int64_t(0 - v) : int64_t(v);
  return true;
}

// A number as the runtime's float parser reads it, hexadecimal forms excluded.
bool ParseReal(const char* s, size_t n, double* out) {
  if (n == 0) return false;
  const char c = s[0];
  if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
    double d;
    auto r = std::from_chars(s, s + n, d, std::chars_format::general);
    if (r.ec == std::errc() && r.ptr == s + n) {
      // from_chars also takes "inf" and "nan"; those go the long way.
      if (std::isfinite(d)) {
        *out = d;
        return true;
      }
    }
  }
  // The long way takes blanks, a sign, a digit or a point first, or "#DIV/0!",
  // INF and NAN: any other first byte is text, decided without the copy.
  const bool mayBe = IsSpace(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '#' || c == 'i' ||
                     c == 'I' || c == 'n' || c == 'N';
  if (!mayBe) return false;
  if (std::memchr(s, 0, n) || std::memchr(s, 'x', n) || std::memchr(s, 'X', n)) return false;
  std::string z(s, n);
  return Vq_trystrtofloat(z.c_str(), out);
}

bool Is(const char* s, size_t n, const char* word) { return std::strlen(word) == n && std::memcmp(s, word, n) == 0; }

void SetCellValue(ZOL_State* L, TObject* slot, const char* s, size_t n, bool quoted) {
  if (!quoted) {
    if (n <= 7 && n >= 3) {
      if (Is(s, n, "NIL")) {
        ZOL_FreeObjectContent(L, slot);
        return;
      }
      if (Is(s, n, "#DIV/0!") || Is(s, n, "NAN")) return ZOL_SetReal(L, slot, std::numeric_limits<double>::quiet_NaN());
      if (Is(s, n, "INF")) return ZOL_SetReal(L, slot, HUGE_VAL);
      if (Is(s, n, "-INF")) return ZOL_SetReal(L, slot, -HUGE_VAL);
    }
    int64_t i;
    if (ParseDecimalInt(s, n, &i)) return ZOL_SetIntAuto(L, slot, i);
    double d;
    if (ParseReal(s, n, &d)) return ZOL_SetReal(L, slot, d);
  }
  ZOL_SetStringEx(L, slot, s, n);
}

// A key record: an integer for an unquoted decimal integer, else an interned
// string (interned texts live as long as the state).
TObject IntKey(int64_t i);

TObject KeyOf(ZOL_State* L, const char* s, size_t n, bool quoted) {
  TObject k;
  int64_t i;
  if (!quoted && ParseDecimalInt(s, n, &i)) return IntKey(i);
  k.tag = ZOL_TSTRINGINDEX;
  k.value.ts = ZOL_SNewLstr(L, s, n);
  return k;
}

TObject IntKey(int64_t i) {
  TObject k;
  if (i >= INT32_MIN && i <= INT32_MAX) {
    k.tag = ZOL_TINT;
    k.value.i64 = 0;
    k.value.i = int32_t(i);
  } else {
    k.tag = ZOL_TINT64;
    k.value.i64 = i;
  }
  return k;
}

// Builds the table from the records as the splitter hands them over: the
// first gives the column count and, with a header row, the column keys. Every
// row table has the same keys placed in the same order, so the first is built
// once by insertion as a shape with nil values and each row is a copy of it:
// at its final size, with the cells written straight into their nodes.
class TableBuilder {
 public:
  TableBuilder(ZOL_State* L, TObject* result, bool indexColumn, bool headerRow, bool singleColumn)
      : L_(L), index_(indexColumn), header_(headerRow), single_(singleColumn), first_(indexColumn ? 1 : 0) {
    ZOL_FreeObjectContent(L, result);
    h_ = ZOL_ForceTable(L, result, 0);
    if (!L_) L_ = h_->owner;
    budget_.emplace(L_, 0, ImportBudget::kTextPerByte, ImportBudget::kTextBase);
  }
  ~TableBuilder() {
    if (shape_) ZOL_GCFreeTable(L_, shape_);
  }
  TableBuilder(const TableBuilder&) = delete;
  TableBuilder& operator=(const TableBuilder&) = delete;

  // A record whose bytes end read bytes into the input.
  void Take(const std::string& buf, const std::vector<Span>& cells, uint64_t read) {
    if (ignore_) return;
    budget_->Read(read);
    if (!started_) {
      started_ = true;
      cols_ = cells.size();
      if (cols_ <= first_) {
        ignore_ = true;
        return;
      }
      colKeys_.reserve(cols_ - first_);
      for (size_t c = first_; c < cols_; ++c) {
        colKeys_.push_back(header_ ? Key(buf.data() + cells[c].off, cells[c].len, cells[c].quoted)
                                   : IntKey(int64_t(c - first_)));
        if (colKeys_.back().tag == ZOL_TSTRINGINDEX) ++stringKeys_;
      }
      if (!single_) MakeShape();
      if (header_) return;
    }
    Row(buf, cells);
  }

 private:
  TObject Key(const char* s, size_t n, bool quoted) {
    int64_t i;
    if (!quoted && ParseDecimalInt(s, n, &i)) return IntKey(i);
    TObject k;
    k.tag = ZOL_TSTRINGINDEX;
    uint64_t steps = 0;
    k.value.ts = zol::SNewLstrCounted(L_, s, n, &steps);
    budget_->SpendSteps(steps);
    return k;
  }

  TObject* Set(Hash* h, const TObject* key) {
    uint64_t steps = 0;
    TObject* slot = zol::HashSetCounted(L_, h, key, &steps);
    budget_->SpendSteps(steps);
    return slot;
  }

  void MakeShape() {
    // A new row's string-key index sized for every column at once instead of growing three times.
    shape_ = ZOL_NewHashEx(L_, int32_t(colKeys_.size()), stringKeys_ ? int32_t(stringKeys_ + 1) : 0);
    for (const TObject& k : colKeys_) Set(shape_, &k);
    budget_->Spend(0);
    slots_.reserve(colKeys_.size());
    for (const TObject& k : colKeys_) slots_.push_back(uint32_t(ZOL_HashNodeGet(shape_, &k) - shape_->node));
  }

  void Row(const std::string& buf, const std::vector<Span>& cells) {
    auto cell = [&](size_t c, const char** s, size_t* n, bool* q) {
      if (c < cells.size()) {
        *s = buf.data() + cells[c].off;
        *n = cells[c].len;
        *q = cells[c].quoted;
      } else {
        *s = "";
        *n = 0;
        *q = false;
      }
    };
    const char* s;
    size_t n;
    bool q;
    TObject* entry;
    if (index_) {
      cell(0, &s, &n, &q);
      TObject k = Key(s, n, q);
      entry = Set(h_, &k);
    } else {
      entry = ZOL_HashSetInt64(L_, h_, rowNo_);
    }
    ++rowNo_;
    if (single_) {
      cell(first_, &s, &n, &q);
      SetCellValue(L_, entry, s, n, q);
      return budget_->Spend(ImportBudget::kValueCost);
    }
    const size_t ncols = colKeys_.size();
    // A row costs at least its table and a byte per cell.
    budget_->Need(ZOL_CHARGE_HASH + ZOL_CHARGE_NODE * uint64_t(shape_->size) +
                  ZOL_CHARGE_INDEX * uint64_t(shape_->strCapacity) + (ImportBudget::kValueCost + 1) * ncols);
    if (entry->tag == ZOL_TNIL) {
      Hash* row = ZOL_NewHashFromHash(L_, shape_);
      row->changes = shape_->changes;
      entry->tag = ZOL_THASH;
      entry->value.h = row;
      entry->aux = 0;
      entry->own = ZOL_OWN_OWNED;
      for (size_t c = 0; c < ncols; ++c) {
        cell(c + first_, &s, &n, &q);
        SetCellValue(L_, &row->node[slots_[c]].val, s, n, q);
      }
    } else {  // a row key seen before: its cells are overwritten
      Hash* row = ZOL_ForceTable(L_, entry, int32_t(ncols));
      for (size_t c = 0; c < ncols; ++c) {
        cell(c + first_, &s, &n, &q);
        SetCellValue(L_, Set(row, &colKeys_[c]), s, n, q);
      }
    }
    budget_->Spend(ImportBudget::kValueCost * ncols);
  }

  ZOL_State* L_;
  Hash* h_;
  Hash* shape_ = nullptr;
  std::optional<ImportBudget> budget_;  // made once the state is known
  const bool index_, header_, single_;
  const size_t first_;
  bool started_ = false, ignore_ = false;
  size_t cols_ = 0, stringKeys_ = 0;
  std::vector<TObject> colKeys_;
  std::vector<uint32_t> slots_;  // node of each column in a row table
  int64_t rowNo_ = 0;
};

// The import as a whole fails when it would cost beyond its budget: nothing of
// it is left in result, and the runtime log says why.
template <class Build>
bool WithinBudget(ZOL_State* L, TObject* result, Build build) {
  try {
    return build();
  } catch (const ImportRefused&) {
    ZOL_FreeObjectContent(L, result);
    return zol::docs::LogImportRefused("CSV", nullptr, "it would cost far more memory or work than its size admits");
  }
}

const char kUtf8Mark[] = "\xEF\xBB\xBF";

// The UTF-8 text after a byte-order mark, as GBK; converted in slices that end
// on character boundaries, since the converter takes an int length.
std::string Utf8ToGbk(const char* s, size_t n) {
  std::string out;
  const size_t kSlice = size_t(1) << 28;
  while (n > 0) {
    size_t take = n;
    if (take > kSlice) {
      take = kSlice;
      while (take > 0 && (uint8_t(s[take]) & 0xC0) == 0x80) --take;
      if (take == 0) take = kSlice;
    }
    out += UTF8ToMulti(s, int(take));
    s += take;
    n -= take;
  }
  return out;
}

// What a text's first bytes say it is: a UTF-8 or UTF-16 byte-order mark, or none (GBK).
enum class Form { kGbk, kUtf8, kUtf16LE, kUtf16BE };

Form FormOf(const char* s, size_t n, size_t* mark) {
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  *mark = 0;
  if (n >= 3 && std::memcmp(s, kUtf8Mark, 3) == 0) {
    *mark = 3;
    return Form::kUtf8;
  }
  if (n >= 2 && ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF))) {
    *mark = 2;
    return u[0] == 0xFF ? Form::kUtf16LE : Form::kUtf16BE;
  }
  return Form::kGbk;
}

inline bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Unit i of UTF-16 bytes in the order given.
char16_t UnitAt(const char* s, size_t i, bool little) {
  const auto* u = reinterpret_cast<const unsigned char*>(s) + 2 * i;
  return little ? char16_t(u[0] | (u[1] << 8)) : char16_t((u[0] << 8) | u[1]);
}

// The n units of UTF-16 at s, as GBK: through UTF-8, converted as the text after a UTF-8 mark
// is. A surrogate without its pair is dropped alone, the units beside it kept.
std::string Utf16ToGbk(const char* s, size_t n, bool little) {
  const size_t kSlice = size_t(1) << 16;
  std::string out;
  std::u16string units;
  std::string utf8;
  units.reserve(std::min(n, kSlice) + 1);
  for (size_t i = 0; i < n;) {
    units.clear();
    // A slice ends after a whole pair, never between its units.
    while (i < n && units.size() < kSlice) {
      const char16_t u = UnitAt(s, i++, little);
      if (IsHighSurrogate(u)) {
        if (i < n && IsLowSurrogate(UnitAt(s, i, little))) {
          units.push_back(u);
          units.push_back(UnitAt(s, i++, little));
        }
      } else if (!IsLowSurrogate(u)) {
        units.push_back(u);
      }
    }
    utf8.resize(3 * units.size() + 1);
    const int made = Vq_unicodetoutf8(&utf8[0], int(utf8.size()), units.data(), int(units.size()));
    if (made > 1) out += Utf8ToGbk(utf8.data(), size_t(made - 1));
  }
  return out;
}

// ---- writing

struct ShortWrite {};

// Pieces collect in a buffer that goes to the stream in large writes.
class Writer {
 public:
  explicit Writer(TAbsStream* s) : s_(s) { buf_.reserve(kCap); }
  void Put(const char* p, size_t n) {
    if (buf_.size() + n > kCap) Flush();
    if (n > kCap) return WriteOut(p, n);
    buf_.append(p, n);
  }
  void Put(const std::string& s) { Put(s.data(), s.size()); }
  void Put(char c) {
    if (buf_.size() == kCap) Flush();
    buf_.push_back(c);
  }
  // A field, quoted when it holds a comma, a quote or a line end.
  void Field(const char* p, size_t n) {
    bool plain = true;
    for (size_t i = 0; i < n && plain; ++i) plain = !(kSpecial.is[uint8_t(p[i])]);
    if (plain) return Put(p, n);
    Put('"');
    for (size_t i = 0; i < n; ++i) {
      if (p[i] == '"') Put('"');
      Put(p[i]);
    }
    Put('"');
  }
  void Flush() {
    WriteOut(buf_.data(), buf_.size());
    buf_.clear();
  }

 private:
  static constexpr size_t kCap = 1 << 16;
  void WriteOut(const char* p, size_t n) {
    while (n > 0) {
      const int part = n > size_t(INT_MAX) ? INT_MAX : int(n);
      if (s_->Write(p, part) != part) throw ShortWrite{};
      p += part;
      n -= size_t(part);
    }
  }
  TAbsStream* s_;
  std::string buf_;
};

void PutInt(Writer& w, int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  w.Put(b, size_t(r.ptr - b));
}

void PutDisplay(Writer& w, TObject* v) {
  char* text = Vq_ConvertObjToStr(v, -1);
  if (!text) throw 255;
  try {
    w.Field(text, std::strlen(text));
  } catch (...) {
    ZOL_Free(text);
    throw;
  }
  ZOL_Free(text);
}

void PutKey(Writer& w, TObject* k) {
  switch (k->tag) {
    case ZOL_TINT:
      return PutInt(w, k->value.i);
    case ZOL_TINT64:
      return PutInt(w, k->value.i64);
    case ZOL_TSTRINGINDEX:
      if (k->value.ts) return w.Field(k->value.ts->text, size_t(k->value.ts->len));
      return;
    case ZOL_TSTRING:
      if (k->value.s) return w.Field(k->value.s, k->aux > 0 ? size_t(k->aux - 1) : std::strlen(k->value.s));
      return;
    default:
      return PutDisplay(w, k);
  }
}

// A cell as Vq_ConvertObjToStr shows it, without the copy for common kinds.
void PutCell(Writer& w, TObject* v) {
  switch (v->tag) {
    case ZOL_TINT:
      return PutInt(w, v->value.i);
    case ZOL_TINT64:
      return PutInt(w, v->value.i64);
    case ZOL_TREAL: {
      char b[64] = {0};
      int n = zolfloat::NumberText(b, v->value.d, nullptr);
      return w.Field(b, size_t(n));
    }
    case ZOL_TSTRING: {
      const char* s = v->value.s ? v->value.s : "";
      return w.Field(s, std::strlen(s));
    }
    case ZOL_TSTRINGINDEX: {
      const char* s = v->value.ts ? v->value.ts->text : "";
      return w.Field(s, std::strlen(s));
    }
    case ZOL_TNIL:
      return w.Put("<NIL>", 5);
    default:
      return PutDisplay(w, v);
  }
}

struct KeyBlock {
  TObject* p = nullptr;
  int32_t n = 0;
  ~KeyBlock() { ZOL_Free(p); }
};

}  // namespace

void DeQuotedCSVStr(const char* text, CSVCellList& rows) {
  rows.clear();
  if (!text) return;
  Splitter sp(text, text + std::strlen(text), true);
  std::string buf;
  std::vector<Span> cells;
  while (sp.Next(buf, cells) == Step::kRecord) {
    std::vector<CSVCell> row;
    row.reserve(cells.size());
    for (const Span& c : cells) row.push_back({buf.substr(c.off, c.len), c.quoted});
    rows.push_back(std::move(row));
  }
}

std::string QuotedCSVStr(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

void CellToObj(const CSVCellList& rows, size_t row, size_t col, ZOL_State* L, TObject* out, bool asKey) {
  static const CSVCell missing;
  const CSVCell& c = row < rows.size() && col < rows[row].size() ? rows[row][col] : missing;
  if (!asKey) return SetCellValue(L, out, c.text.data(), c.text.size(), c.quoted);
  TObject k = KeyOf(L, c.text.data(), c.text.size(), c.quoted);
  ZOL_FreeObjectContent(L, out);
  std::memcpy(static_cast<void*>(out), &k, sizeof k);
}

bool ImportFromCSV(ZOL_State* L, TObject* result, const char* text, uint64_t size, bool indexColumn, bool headerRow,
                   bool singleColumn) {
  if (!result) return false;
  if (!text) size = 0;
  size_t mark;
  if (FormOf(text, size_t(std::min<uint64_t>(size, 3)), &mark) != Form::kGbk) {
    // Converted piece by piece, so that no second copy of the whole text is made.
    uint64_t at = 0;
    auto read = [&](char* dst, size_t cap) {
      const size_t n = size_t(std::min<uint64_t>(cap, size - at));
      std::memcpy(dst, text + at, n);
      at += n;
      return int64_t(n);
    };
    return ImportCSVPieces(L, result, read, kCSVPiece, indexColumn, headerRow, singleColumn);
  }
  return WithinBudget(L, result, [&] {
    TableBuilder table(L, result, indexColumn, headerRow, singleColumn);
    Splitter sp(text, text + size, true);
    std::string buf;
    std::vector<Span> cells;
    while (sp.Next(buf, cells) == Step::kRecord) table.Take(buf, cells, uint64_t(sp.Pos() - text));
    return true;
  });
}

bool ImportCSVPieces(ZOL_State* L, TObject* result, const std::function<int64_t(char*, size_t)>& read, size_t piece,
                     bool indexColumn, bool headerRow, bool singleColumn) {
  if (!result) return false;
  if (piece == 0) piece = 1;
  return WithinBudget(L, result, [&] {
    TableBuilder table(L, result, indexColumn, headerRow, singleColumn);
    std::string raw;   // bytes read and not yet taken into text
    std::string text;  // GBK text not yet split
    bool last = false, marked = false;
    Form form = Form::kGbk;
    // The input the budget grows with: the bytes read so far, or for UTF-16 the GBK text they
    // made (what the same text is allowed in GBK, not the twice as many bytes of its units).
    uint64_t total = 0, made = 0;
    std::string buf;
    std::vector<Span> cells;
    for (;;) {
      // At least as much as is waiting: a record longer than a piece costs
      // rereads that add up to twice its length, not its square.
      const size_t want = std::max(piece, text.size() + raw.size());
      const size_t at = raw.size();
      raw.resize(at + want);
      const int64_t n = read(&raw[at], want);
      if (n < 0 || uint64_t(n) > want) {
        ZOL_FreeObjectContent(L, result);
        return false;
      }
      raw.resize(at + size_t(n));
      total += uint64_t(n);
      last = n == 0;
      if (!marked) {
        if (raw.size() < 3 && !last) continue;
        marked = true;
        size_t mark;
        form = FormOf(raw.data(), raw.size(), &mark);
        raw.erase(0, mark);
      }
      const bool utf16 = form == Form::kUtf16LE || form == Form::kUtf16BE;
      if (form == Form::kGbk) {
        text += raw;
        raw.clear();
      } else if (utf16) {
        // Whole units, a high surrogate held for its pair until the end, where an odd byte
        // and a surrogate without its pair are dropped.
        size_t units = raw.size() / 2;
        if (!last && units > 0 && IsHighSurrogate(UnitAt(raw.data(), units - 1, form == Form::kUtf16LE))) --units;
        const std::string gbk = Utf16ToGbk(raw.data(), units, form == Form::kUtf16LE);
        made += gbk.size();
        text += gbk;
        raw.erase(0, last ? raw.size() : 2 * units);
      } else {
        // Up to the last ASCII byte: no character runs past it, so pieces
        // convert exactly as the whole text would.
        size_t cut = raw.size();
        if (!last)
          while (cut > 0 && uint8_t(raw[cut - 1]) >= 0x80) --cut;
        text += Utf8ToGbk(raw.data(), cut);
        raw.erase(0, cut);
      }
      Splitter sp(text.data(), text.data() + text.size(), last);
      Step step;
      while ((step = sp.Next(buf, cells)) == Step::kRecord) table.Take(buf, cells, utf16 ? made : total);
      if (step == Step::kEnd) return true;
      text.erase(0, size_t(sp.Pos() - text.data()));
    }
  });
}

bool ExportToCSV(ZOL_State* L, TObject* value, TAbsStream* stream, int* rowOrder, bool indexColumn, bool headerRow) {
  if (!stream) return false;
  return ExportToCSVOpening(L, value, [stream] { return stream; }, rowOrder, indexColumn, headerRow);
}

bool ExportToCSVOpening(ZOL_State* L, TObject* value, const std::function<TAbsStream*()>& open, int* rowOrder,
                        bool indexColumn, bool headerRow) {
  try {
    KeyBlock rows, cols;
    uint8_t shape = ZOL_SHAPE_NONE;
    ZOL_GetDoubleArrayIndex(L, value, &rows.p, &rows.n, &cols.p, &cols.n, &shape, 0);
    if (rowOrder)
      for (int32_t i = 0; i < rows.n; ++i)
        if (rowOrder[i] < 0 || rowOrder[i] >= rows.n) return false;
    TAbsStream* stream = open();
    if (!stream) return false;
    Writer w(stream);
    const bool two = ZOL_isDoubleArray(shape);
    if (headerRow) {
      if (indexColumn) w.Put("INDEX,", 6);
      if (two) {
        for (int32_t j = 0; j < cols.n; ++j) {
          PutKey(w, &cols.p[j]);
          w.Put(j + 1 < cols.n ? "," : "\r\n", j + 1 < cols.n ? 1 : 2);
        }
      } else {
        w.Put("SINGLEARRAY\r\n", 13);
      }
    }
    const bool matrix = value && value->tag == ZOL_TMATRIX;
    Hash* h = value && value->tag == ZOL_THASH ? value->value.h : nullptr;
    TObject* nil = ZOL_GetGlobalNilObj();
    for (int32_t i = 0; i < rows.n; ++i) {
      TObject* key = &rows.p[rowOrder ? rowOrder[i] : i];
      if (indexColumn) {
        PutKey(w, key);
        w.Put(',');
      }
      if (!two) {
        PutCell(w, h ? ZOL_HashGet(L, h, key) : nil);
        w.Put("\r\n", 2);
        continue;
      }
      Hash* row = nullptr;
      if (!matrix && h) {
        TObject* r = ZOL_HashGet(L, h, key);
        if (r->tag == ZOL_THASH) row = r->value.h;
      }
      for (int32_t j = 0; j < cols.n; ++j) {
        TObject* cell = matrix ? ZOL_Matrix_Get(L, value, key, &cols.p[j])
                        : row  ? ZOL_HashGet(L, row, &cols.p[j])
                               : nil;
        PutCell(w, cell ? cell : nil);
        w.Put(j + 1 < cols.n ? "," : "\r\n", j + 1 < cols.n ? 1 : 2);
      }
    }
    w.Flush();
    return true;
  } catch (...) {
    return false;
  }
}
