#include "runtime/docs/dbf_table.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/docs/dbf_file.h"
#include "runtime/docs/import_budget.h"
#include "runtime/docs/import_refusal.h"
#include "runtime/text/DateUtils.h"
#include "runtime/text/mbchar.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/guards.h"
#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/table_shape.h"

namespace {

// ---- reading

int Digits(const char* p, int n, bool* ok) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned d = unsigned(uint8_t(p[i])) - '0';
    if (d > 9)
      *ok = false;
    else
      v = v * 10 + int(d);
  }
  return v;
}

uint64_t LittleEndian(const char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | uint8_t(p[i]);
  return v;
}

// dBase's logical letters: 1 true, 0 false, -1 none (a blank or '?' is its unset logical).
int Logical(char c) {
  switch (c) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
      return 1;
    case 'F':
    case 'f':
    case 'N':
    case 'n':
      return 0;
    default:
      return -1;
  }
}

// Visual FoxPro's date-time: the Julian day number, then the milliseconds since midnight, both
// little-endian. Day 0 is its empty field; it lies before year 1, as the days no date has.
bool FoxDateTime(const char* p, double* out) {
  constexpr int64_t kJulianDayOfDay0 = 2415019;  // 1899-12-30, day 0 of the runtime's dates
  static const double first = Vq_EncodeDate(1, 1, 1), last = Vq_EncodeDate(9999, 12, 31);
  const double day = double(int64_t(LittleEndian(p, 4)) - kJulianDayOfDay0);
  const uint64_t ms = LittleEndian(p + 4, 4);
  if (day < first || day > last || ms >= 86400000) return false;
  *out = Vq_ComposeDateTime(day, double(ms) / 86400000.0);
  return true;
}

// What surrounds a number in its field, or fills a field that holds none.
bool IsNoNumber(char c) { return c == ' ' || c == '*' || (c >= '\t' && c <= '\r'); }

void ReadValue(ZOL_State* L, TObject* cell, const TDBFField& f, const char* p) {
  const int len = int(f.length);
  switch (f.type) {
    case 'C': {
      size_t n = strnlen(p, size_t(len));
      while (n > 0 && p[n - 1] == ' ') --n;
      ZOL_SetStringEx(L, cell, p, n);
      return;
    }
    case 'N':
    case 'F': {
      // Blanks are how dBase leaves an empty number, a run of '*' how shapefile writers store a
      // missing one: both read as no number, not as 0. A '*' padding a number is dropped with them.
      size_t b = 0, e = strnlen(p, size_t(len));
      while (b < e && IsNoNumber(p[b])) ++b;
      while (e > b && IsNoNumber(p[e - 1])) --e;
      if (b == e) return;
      std::string text(p + b, e - b);
      ZOL_SetReal(L, cell, std::strtod(text.c_str(), nullptr));
      return;
    }
    case 'D': {
      // No date (blanks, zeros), one the calendar lacks or a width no form has: nil, not day 0,
      // which is a date of its own, and no text in the place of a date.
      bool ok = true;
      int y, m, d;
      if (len == 8) {
        y = Digits(p, 4, &ok), m = Digits(p + 4, 2, &ok), d = Digits(p + 6, 2, &ok);
      } else if (len == 10) {
        m = Digits(p, 2, &ok), d = Digits(p + 3, 2, &ok), y = Digits(p + 6, 4, &ok);
      } else {
        return;
      }
      double day;
      if (ok && Vq_TryEncodeDate(uint16_t(y), uint16_t(m), uint16_t(d), &day)) ZOL_SetReal(L, cell, day);
      return;
    }
    case 'T': {
      // As a date; a clock time that does not exist (24:00, a 60th minute or second) is nil too.
      if (len == 8) {
        double v;
        if (FoxDateTime(p, &v)) ZOL_SetReal(L, cell, v);
        return;
      }
      if (len != 14 && len != 19) return;
      bool ok = true;
      int y, mo, d, h, mi, s;
      if (len == 14) {
        y = Digits(p, 4, &ok), mo = Digits(p + 4, 2, &ok), d = Digits(p + 6, 2, &ok);
        h = Digits(p + 8, 2, &ok), mi = Digits(p + 10, 2, &ok), s = Digits(p + 12, 2, &ok);
      } else {
        mo = Digits(p, 2, &ok), d = Digits(p + 3, 2, &ok), y = Digits(p + 6, 4, &ok);
        h = Digits(p + 11, 2, &ok), mi = Digits(p + 14, 2, &ok), s = Digits(p + 17, 2, &ok);
      }
      double day, time;
      if (ok && Vq_TryEncodeDate(uint16_t(y), uint16_t(mo), uint16_t(d), &day) &&
          Vq_TryEncodeTime(uint16_t(h), uint16_t(mi), uint16_t(s), 0, &time))
        ZOL_SetReal(L, cell, Vq_ComposeDateTime(day, time));
      return;
    }
    case 'I':
    case '+':
      if (len >= 4) ZOL_SetInt(L, cell, int32_t(uint32_t(LittleEndian(p, 4))));
      return;
    case 'B':
    case 'O':
    case 'Y': {
      if (len < 8) return;
      const uint64_t bits = LittleEndian(p, 8);
      if (f.type == 'Y') return ZOL_SetReal(L, cell, double(int64_t(bits)) / 10000.0);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      ZOL_SetReal(L, cell, d);
      return;
    }
    case 'L': {
      if (len == 0 || p[0] == 0) return;
      // The letter may follow another byte in a wider field; anything but dBase's letters is nil.
      int v = Logical(p[0]);
      if (v < 0 && len > 1) v = Logical(p[1]);
      if (v >= 0) ZOL_SetInt(L, cell, v);
      return;
    }
    case 'M':
      ZOL_SetString(L, cell, "Memo");
      return;
    case 'G':
      ZOL_SetString(L, cell, "General");
      return;
    case 'P':
      ZOL_SetString(L, cell, "Picture");
      return;
    default:
      ZOL_SetString(L, cell, "Other");
      return;
  }
}

// ---- writing

struct Column {
  TObject key;    // the rows' key record
  char name[11];  // as written
  char type;
  uint32_t width;
  uint32_t dec;
};

bool IsText(const TObject* v) { return v->tag == ZOL_TSTRING || v->tag == ZOL_TSTRINGINDEX; }
bool IsInteger(const TObject* v) { return v->tag == ZOL_TINT || v->tag == ZOL_TINT64; }

bool LooksLikeDate(const char* s, size_t n) {
  std::string lower(s, n);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (lower.find("date") != std::string::npos || lower.find("day") != std::string::npos ||
      lower.find("time") != std::string::npos)
    return true;
  // The words for day and time, matched on character boundaries.
  for (size_t i = 0; i < n;) {
    if (n - i >= 2 && std::memcmp(s + i, "\xC8\xD5", 2) == 0) return true;
    if (n - i >= 4 && std::memcmp(s + i, "\xCA\xB1\xBC\xE4", 4) == 0) return true;
    i += IsLeadChar(uint8_t(s[i])) && i + 1 < n ? 2 : 1;
  }
  return false;
}

std::string DateDigits(double day) {
  uint16_t y, m, d;
  Vq_DecodeDate(double(int64_t(day)), &y, &m, &d);
  return fmtstring::format("%d", y * 10000 + m * 100 + d);
}

std::string DateTimeDigits(double v) {
  uint16_t y, mo, d, h, mi, s, ms;
  Vq_DecodeDateTime(v, &y, &mo, &d, &h, &mi, &s, &ms);
  return fmtstring::format(
      "%lld", (long long)y * 10000000000LL + mo * 100000000LL + d * 1000000LL + h * 10000LL + mi * 100LL + s);
}

// The text a number-like value takes in its field; false for values stored
// otherwise (blank, binary, plain text).
bool NumberText(const Column& c, const TObject* v, std::string* out) {
  if (v->tag == ZOL_TNIL) return false;
  switch (c.type) {
    case 'N':
      if (c.dec == 0)
        *out = fmtstring::format("%lld", (long long)ZOL_AsInt64(v));
      else
        *out = fmtstring::format("%.*f", int(c.dec), ZOL_AsDouble(v));
      return true;
    case 'D':
      *out = DateDigits(ZOL_AsInt(v));
      return true;
    case 'T':
      *out = DateTimeDigits(ZOL_AsDouble(v));
      return true;
    case 'C':
      if (v->tag == ZOL_TINT)
        *out = fmtstring::format("%d", v->value.i);
      else if (v->tag == ZOL_TINT64)
        *out = fmtstring::format("%lld", (long long)v->value.i64);
      else if (v->tag == ZOL_TREAL)
        *out = fmtstring::format("%f", v->value.d);
      else
        return false;
      return true;
    default:
      return false;
  }
}

void Infer(ZOL_State* L, Hash* rows, int64_t n, Column& c) {
  bool days = true, stamps = true, ints = true, numbers = true, seen = false;
  size_t longest = 0;
  uint32_t intWidth = 10, realWidth = 20;
  for (int64_t k = 0; k < n; ++k) {
    TObject* row = ZOL_HashGetInt64(rows, k);
    if (!row || row->tag != ZOL_THASH) continue;
    TObject* v = ZOL_HashGet(L, row->value.h, &c.key);
    seen = true;
    switch (v->tag) {
      case ZOL_TINT:
        if (v->value.i < 25569 || v->value.i > 63555) days = false;
        intWidth = std::max<uint32_t>(intWidth, uint32_t(fmtstring::format("%d", v->value.i).size()));
        realWidth = std::max<uint32_t>(realWidth, uint32_t(fmtstring::format("%.5f", double(v->value.i)).size()));
        break;
      case ZOL_TREAL: {
        const double d = v->value.d;
        ints = false;
        if (d != std::floor(d)) days = false;
        if (!(d >= 25569) || !(d <= 63555)) days = stamps = false;
        realWidth = std::max<uint32_t>(realWidth, uint32_t(fmtstring::format("%.5f", d).size()));
        break;
      }
      case ZOL_TINT64:
        days = ints = false;
        realWidth = std::max<uint32_t>(realWidth, uint32_t(fmtstring::format("%.5f", double(v->value.i64)).size()));
        break;
      case ZOL_TSTRING:
      case ZOL_TSTRINGINDEX:
      case ZOL_TBINARY:
        longest = std::max<size_t>(longest, size_t(ZOL_StringLen(v)));
        days = stamps = ints = numbers = false;
        break;
      default:
        days = stamps = ints = numbers = false;
        break;
    }
  }
  const bool dateName = LooksLikeDate(c.key.value.ts->text, size_t(c.key.value.ts->len));
  c.dec = 0;
  if (!seen)
    c.type = 'C', c.width = 10;
  else if (dateName && days)
    c.type = 'D', c.width = 8;
  else if (dateName && stamps)
    c.type = 'T', c.width = 14;
  else if (ints)
    c.type = 'N', c.width = intWidth;
  else if (numbers)
    c.type = 'N', c.width = realWidth, c.dec = 5;
  else
    c.type = 'C', c.width = uint32_t(std::min<size_t>(std::max<size_t>(longest, 18), 255));
}

bool IntegerOf(TObject* v, int64_t* out) {
  if (!IsInteger(v)) return false;
  *out = v->tag == ZOL_TINT ? v->value.i : v->value.i64;
  return true;
}

// Column information of one field, when the table gives it; false for a bad entry.
bool ColumnFromInfo(ZOL_State* L, Hash* info, Column& c, bool* given) {
  *given = false;
  if (!info) return true;
  TObject* e = ZOL_HashGet(L, info, &c.key);
  if (e->tag != ZOL_THASH) return true;
  *given = true;
  TObject* type = ZOL_HashGetSZString(L, e->value.h, "Type");
  int64_t width, dec;
  if (!IsText(type) || ZOL_StringLen(type) != 1) return false;
  if (!IntegerOf(ZOL_HashGetSZString(L, e->value.h, "Width"), &width) || width <= 0) return false;
  if (!IntegerOf(ZOL_HashGetSZString(L, e->value.h, "Dec"), &dec)) return false;
  if (width > 255 || dec < 0 || dec > width - 1) return false;
  c.type = ZOL_AsString(type)[0];
  c.width = uint32_t(width);
  c.dec = uint32_t(dec);
  return true;
}

void PutValue(TDBF& dbf, int index, const Column& c, TObject* v) {
  if (v->tag == ZOL_TNIL) return;
  std::string text;
  switch (c.type) {
    case 'B': {
      const double d = ZOL_AsDouble(v);
      char b[8];
      std::memcpy(b, &d, 8);
      dbf.SetField(index, b, 8);
      return;
    }
    case 'I': {
      const uint32_t x = uint32_t(ZOL_AsInt(v));
      const char b[4] = {char(x), char(x >> 8), char(x >> 16), char(x >> 24)};
      dbf.SetField(index, b, 4);
      return;
    }
    case 'C':
      // A text too long for its field loses its last whole characters; a binary keeps its bytes.
      if (IsText(v)) {
        const char* s = ZOL_AsString(v);
        dbf.SetField(index, s, DBFTextCut(s, size_t(ZOL_StringLen(v)), c.width));
        return;
      }
      if (v->tag == ZOL_TBINARY) {
        dbf.SetField(index, ZOL_AsString(v), size_t(ZOL_StringLen(v)));
        return;
      }
      if (v->tag == ZOL_TWSTRING) {
        const std::string g =
            zolv2g::Char16ToString(reinterpret_cast<char16_t*>(ZOL_AsWString(v)), int(ZOL_WStringLen(v)));
        dbf.SetField(index, g.data(), DBFTextCut(g.data(), g.size(), c.width));
        return;
      }
      if (NumberText(c, v, &text)) dbf.SetField(index, text.data(), text.size());
      return;
    case 'D':
    case 'T':
      if (NumberText(c, v, &text)) dbf.SetField(index, text.data(), text.size());
      return;
    case 'N':
      if (NumberText(c, v, &text)) {
        std::string right(c.width - text.size(), ' ');  // fits: checked before the file was made
        dbf.SetField(index, (right + text).data(), c.width);
      }
      return;
    case 'L': {
      // A number (non-zero is true: -1 is true to many programs) or a text of dBase's letters is
      // a truth value; any other value names none, stored as dBase's unknown.
      int truth = -1;
      if (v->tag == ZOL_TINT || v->tag == ZOL_TINT64 || (v->tag == ZOL_TREAL && !std::isnan(v->value.d)))
        truth = ZOL_AsDouble(v) != 0;
      else if (IsText(v) && ZOL_StringLen(v) == 1)
        truth = Logical(ZOL_AsString(v)[0]);
      else if (v->tag == ZOL_TWSTRING && ZOL_WStringLen(v) == 1) {
        char16_t u;
        std::memcpy(&u, ZOL_AsWString(v), sizeof u);
        if (u < 0x80) truth = Logical(char(u));
      }
      dbf.SetField(index, truth < 0 ? "?" : truth ? "T" : "F", 1);
      return;
    }
    default:
      return;
  }
}

bool Write(ZOL_State* L, const char* fileName, TObject* value, TObject* colInfo) {
  if (!fileName || !value || value->tag != ZOL_THASH) return false;
  Hash* rows = value->value.h;
  const int64_t n = ZOL_IsSequenceArray(L, value);
  if (n <= 0) return false;
  Hash* info = nullptr;
  if (colInfo) {
    if (colInfo->tag != ZOL_THASH) return false;
    info = colInfo->value.h;
  }
  // Field names: the rows' keys in the order first met, rows in key order.
  std::vector<Column> cols;
  TObject seenKeys;
  Hash* seen = ZOL_ForceTable(L, &seenKeys, 16);
  struct Release {
    ZOL_State* L;
    TObject* v;
    ~Release() { ZOL_FreeObjectContent(L, v); }
  } release{L, &seenKeys};
  for (int64_t k = 0; k < n; ++k) {
    TObject* row = ZOL_HashGetInt64(rows, k);
    if (!row || row->tag != ZOL_THASH) return false;  // every row is checked before the file exists
    Hash* r = row->value.h;
    if (ZOL_HashRawGetN(r) != r->strCount) return false;  // a key that is no string
    for (int32_t i = 0; i < r->strCount; ++i) {
      const int64_t before = ZOL_HashRawGetN(seen);
      ZOL_HashSet(L, seen, &r->strIndex[i]->key);
      if (ZOL_HashRawGetN(seen) == before) continue;
      Column c{};
      c.key = r->strIndex[i]->key;
      cols.push_back(c);
    }
  }
  if (cols.empty() || cols.size() > 2046) return false;
  uint64_t recordLength = 1;
  for (size_t i = 0; i < cols.size(); ++i) {
    Column& c = cols[i];
    const TInternString* ts = c.key.value.ts;
    const size_t cut = DBFTextCut(ts->text, size_t(ts->len), 10);
    std::memset(c.name, 0, sizeof c.name);
    std::memcpy(c.name, ts->text, cut);
    for (size_t j = 0; j < i; ++j)
      if (std::memcmp(cols[j].name, c.name, sizeof c.name) == 0) return false;
    bool given;
    if (!ColumnFromInfo(L, info, c, &given)) return false;
    if (!given) Infer(L, rows, n, c);
    if (c.width == 0 || c.width > 255 || c.dec > c.width - 1) return false;
    if ((c.type == 'I' && c.width != 4) || (c.type == 'B' && c.width != 8)) return false;
    recordLength += c.width;
  }
  if (recordLength > 65535) return false;
  // Numbers never get cut: one that does not fit refuses the whole table.
  std::string text;
  for (int64_t k = 0; k < n; ++k) {
    Hash* r = ZOL_HashGetInt64(rows, k)->value.h;
    for (const Column& c : cols)
      if (NumberText(c, ZOL_HashGet(L, r, &c.key), &text) && text.size() > c.width) return false;
  }
  std::vector<TDBFField> fields(cols.size());
  for (size_t i = 0; i < cols.size(); ++i) {
    std::memcpy(fields[i].name, cols[i].name, sizeof fields[i].name);
    fields[i].type = cols[i].type;
    fields[i].length = cols[i].width;
    fields[i].decimals = cols[i].dec;
  }
  TDBF dbf;
  dbf.New(fileName, fields.data(), int(fields.size()));
  if (dbf.Error()) return false;
  for (int64_t k = 0; k < n; ++k) {
    Hash* r = ZOL_HashGetInt64(rows, k)->value.h;
    dbf.ClearRecordBuffer();
    for (size_t i = 0; i < cols.size(); ++i) PutValue(dbf, int(i), cols[i], ZOL_HashGet(L, r, &cols[i].key));
    dbf.AppendRecord();
    if (dbf.Error()) return false;
  }
  dbf.Close();
  return true;
}

// A table not read says why in the runtime log; false.
bool Refused(const char* fileName, const char* why) { return zol::docs::LogImportRefused("DBF", fileName, why); }

}  // namespace

bool ReadDBF(ZOL_State* L, const char* fileName, TObject* result) {
  try {
    if (!result) return false;
    TDBF dbf;
    dbf.Open(fileName, DBF_NOLOCK | DBF_READONLY);
    // A header of 33 bytes is the 32 of the table and the terminator: no field, not damage.
    if (dbf.Error() == DBF_ERR_SHORTHEAD && dbf.Head().headLength == 33) return Refused(fileName, "it has no fields");
    if (dbf.Error()) return Refused(fileName, dbf.Error() == DBF_ERR_OPEN ? "it cannot be opened" : "its header is damaged");
    if (dbf.FieldCount() == 0) return Refused(fileName, "it has no fields");
    const uint32_t hint = dbf.RecordsInFile();
    const bool made = result->tag != ZOL_THASH;
    if (!L && !made) L = result->value.h->owner;
    // Bounded by the bytes of the records present: a record of a few bytes still makes a row
    // table, so a file of millions of them is refused. The table of rows counts from the start:
    // made for all the records at once, it holds a node for each, however few bytes they have;
    // one the budget has no room for grows as the rows come instead.
    zol::docs::ImportBudget budget(L, uint64_t(dbf.Head().headLength) + uint64_t(hint) * dbf.Head().recordLength);
    uint32_t rows = std::min<uint32_t>(hint, 1u << 24);
    if (uint64_t(2) * rows * ZOL_CHARGE_NODE > budget.Room()) rows = 0;
    Hash* h = made ? ZOL_ForceTable(L, result, int32_t(rows)) : result->value.h;
    if (!L) L = h->owner;
    const int nf = dbf.FieldCount();
    std::vector<TObject> keys;
    for (int i = 0; i < nf; ++i) {
      const char* name = dbf.GetFieldInfo(i)->name;
      uint64_t steps = 0;
      TObject k{};
      k.tag = ZOL_TSTRINGINDEX;
      k.value.ts = zol::SNewLstrCounted(L, name, strnlen(name, 11), &steps);
      budget.SpendSteps(steps);
      keys.push_back(k);
    }
    int64_t next = 0;
    try {
      for (uint32_t n = 1; n <= dbf.Head().records; ++n) {
        dbf.ReadRecord(n);
        if (dbf.Error()) return Refused(fileName, "a record cannot be read");
        const char* rec = dbf.RecordBuffer();
        if (rec[0] == '*') continue;
        Hash* row = ZOL_ForceTable(L, ZOL_HashSetInt64(L, h, next++), nf);
        budget.Spend(zol::docs::ImportBudget::kTableCost);
        for (int i = 0; i < nf; ++i) {
          const TDBFField& f = *dbf.GetFieldInfo(i);
          uint64_t steps = 0;
          TObject* slot = zol::HashSetCounted(L, row, &keys[size_t(i)], &steps);
          budget.SpendSteps(steps);
          ReadValue(L, slot, f, rec + f.offset);
          budget.Spend(zol::docs::ImportBudget::kValueCost);
        }
      }
    } catch (const zol::docs::ImportRefused&) {
      // Refused as a damaged file is: the rows read so far go again.
      if (made)
        ZOL_FreeObjectContent(L, result);
      else
        for (int64_t i = 0; i < next; ++i) ZOL_FreeObjectContent(L, ZOL_HashSetInt64(L, h, i));
      return Refused(fileName, "it would cost far more memory or work than its size admits");
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool ReadDBFColInfo(ZOL_State* L, const char* fileName, TObject* result) {
  try {
    if (!result) return false;
    TDBF dbf;
    dbf.Open(fileName, DBF_NOLOCK | DBF_READONLY);
    if (dbf.Error()) return false;
    Hash* h = ZOL_ForceTable(L, result, dbf.FieldCount());
    for (int i = 0; i < dbf.FieldCount(); ++i) {
      const TDBFField& f = *dbf.GetFieldInfo(i);
      Hash* e = ZOL_ForceTable(L, ZOL_HashSetSZStringEx(L, h, f.name, strnlen(f.name, 11)), 3);
      const char type[2] = {f.type, 0};
      ZOL_SetString(L, ZOL_HashSetSZString(L, e, "Type"), type);
      ZOL_SetInt(L, ZOL_HashSetSZString(L, e, "Width"), int32_t(f.length));
      ZOL_SetInt(L, ZOL_HashSetSZString(L, e, "Dec"), int32_t(f.decimals));
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool WriteDBFWithColInfo(ZOL_State* L, const char* fileName, TObject* value, TObject* colInfo) {
  try {
    return Write(L, fileName, value, colInfo);
  } catch (...) {
    return false;
  }
}

bool WriteDBF(ZOL_State* L, const char* fileName, TObject* value) {
  return WriteDBFWithColInfo(L, fileName, value, nullptr);
}
