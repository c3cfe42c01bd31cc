/*
 * Reads, converts and fills TObject values according to their tag. Conversions take numbers, text
 * and fixed-matrix cell references and give 0 for other tags; the Check forms also tell whether
 * the result counts. Setters release old content that may own something, write the new tag,
 * payload and ownership, and charge owned buffers to the state. ZOL_SetInt, ZOL_SetInt64 and
 * ZOL_SetReal write into the matrix when given a cell reference. The meaning of aux follows the
 * tag: length plus one for text, plain length for binary, cell offset for references, weak record
 * for weak values.
 */
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/base/alloc.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/lcore.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/matrix.h"
#include "runtime/value/release.h"

namespace {

using zol::Charge;
using zol::Uncharge;

// Float to integer without undefined conversions: NaN is 0, out of range saturates.
int32_t TruncI32(double d) {
  if (std::isnan(d)) return 0;
  // Both limits are exact as doubles, so the cast below sees nothing outside the range: 3e9
  // returns 2147483647.
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return (int32_t)d;
}
using zol::TruncToInt64;
// Moves a real away from zero before truncation, so one that rounding left just short of an
// integer still reaches it: 2.9999999 becomes 3.0000009 and truncates to 3, while 2.9 still gives
// 2. Zero moves to -1e-6 and truncates back to 0.
double Nudge(double d) { return d > 0 ? d + 1e-6 : d - 1e-6; }

// Cell of a fixed-matrix reference.
struct Cell {
  int type;  // 0 i32, 1 f64, 18/20 i64, else not a number
  // Points into the matrix's own buffer. It is read and written with memcpy, which puts no demand
  // on alignment.
  void* p;
};
// The bits of aux above the low six are the cell's offset: aux 453 shifted right by 6 gives 7. The
// unsigned cast keeps a set top bit from spreading. The cell may be used when this returns true,
// not otherwise.
bool GetCell(const TObject* v, Cell* c) {
  if (v->tag != ZOL_TFMREF || !v->value.fm) return false;
  c->type = ZOL_FMGetType(v->value.fm);
  c->p = ZOL_FMGetBufferByOffset(v->value.fm, (uint64_t)v->aux >> 6);
  return c->p != nullptr;
}
int64_t CellI64(const Cell& c) {
  switch (c.type) {
    case 0: {
      int32_t x;
      memcpy(&x, c.p, 4);
      return x;
    }
    case 1: {
      double d;
      memcpy(&d, c.p, 8);
      // No Nudge here: a matrix cell holding 2.9999999 reads as 2.
      return TruncToInt64(d);
    }
    case 18:
    case 20: {
      int64_t x;
      memcpy(&x, c.p, 8);
      return x;
    }
    default:
      return 0;
  }
}
double CellF64(const Cell& c) {
  if (c.type == 1) {
    double d;
    memcpy(&d, c.p, 8);
    return d;
  }
  // Integers pass through CellI64; beyond 2^53 the double may be rounded.
  return (double)CellI64(c);
}
// Stores x in the element type of the matrix, which does not change. A 32-bit cell keeps the low
// 32 bits, so 4294967297 is stored as 1; a cell that is not a number is left alone.
void CellSetI64(const Cell& c, int64_t x) {
  if (c.type == 0) {
    int32_t y = (int32_t)x;
    memcpy(c.p, &y, 4);
  } else if (c.type == 1) {
    double d = (double)x;
    memcpy(c.p, &d, 8);
  } else if (c.type == 18 || c.type == 20) {
    memcpy(c.p, &x, 8);
  }
}
// A real is brought into the cell's range before it is stored. Handing 3e9 to CellSetI64 as a
// 64-bit integer would cut it to -1294967296; through TruncI32 the cell gets 2147483647.
void CellSetF64(const Cell& c, double d) {
  if (c.type == 1)
    memcpy(c.p, &d, 8);
  else if (c.type == 0)
    CellSetI64(c, TruncI32(d));
  else
    CellSetI64(c, TruncToInt64(d));
}

// The text of a wide value in GBK; errno is left as the caller had it, so a
// checked conversion judges only the number parse.
std::string WideToText(const TObject* v) {
  // aux is units + 1, so 1 is an empty text. It must return here, since it would otherwise give n
  // = 0, the same as a value with no stored length.
  if (!v->value.ws || v->aux == 1) return std::string();
  int n = 0;
  if (v->aux > 1) n = v->aux - 1 > INT32_MAX ? INT32_MAX : (int)(v->aux - 1);
  int saved = errno;
  std::string s = zolv2g::Char16ToString(v->value.ws, n);
  errno = saved;
  return s;
}

// The record stays readable after its target dies, because this value holds a reference to it; a
// null target is the sign of death.
bool WeakAlive(const TObject* v) {
  TWeakRecord* w = reinterpret_cast<TWeakRecord*>(v->aux);
  return w && w->target;
}

void Release(ZOL_State* L, TObject* v) {
  // Without a state nothing is released, so a null L suits values that own nothing.
  if (L) ZOL_FreeObjectContent(L, v);
}

// The hook hears about an over-long text only when there is one.
int TooLong(ZOL_State* L, const char* msg) {
  if (L && L->hook) L->hook(L, ZOL_HOOK_ERROR, (uint64_t)(uintptr_t)msg, 0);
  // The setters pass this 0 on as their failure result; v has already been released by then.
  return 0;
}

}  // namespace

// ---- predicates ----

int ZOL_GetType(const TObject* v) { return v->tag; }
// The plain tag tests read v without a null check, so callers must pass a value; ZOL_NumberCheck
// and ZOL_CallCheck do accept null.
bool ZOL_NilCheck(const TObject* v) { return v->tag == ZOL_TNIL; }
bool ZOL_IntCheck(const TObject* v) { return v->tag == ZOL_TINT; }
bool ZOL_Int64Check(const TObject* v) { return v->tag == ZOL_TINT64; }
bool ZOL_DoubleCheck(const TObject* v) { return v->tag == ZOL_TREAL; }
bool ZOL_NoneCheck(const TObject* v) { return v->tag == ZOL_TNONE; }
bool ZOL_NumberCheck(const TObject* v) { return v && zol::IsNumberTag(v->tag); }
bool ZOL_DispCheck(const TObject* v) { return v->tag == ZOL_TDISPATCH; }
bool ZOL_UnknownCheck(const TObject* v) { return v->tag == ZOL_TUNKNOWN; }
bool ZOL_StringCheck(const TObject* v) { return v->tag == ZOL_TSTRING; }
bool ZOL_WStringCheck(const TObject* v) { return v->tag == ZOL_TWSTRING; }
bool ZOL_StringIndexCheck(const TObject* v) { return v->tag == ZOL_TSTRINGINDEX; }
bool ZOL_BinCheck(const TObject* v) { return v->tag == ZOL_TBINARY; }
// The text tests widen step by step: ZOL_StringCheckCompatible takes plain and interned text, this
// one adds binary, ZOL_StringCheckAll adds wide text.
bool ZOL_StringCheck2(const TObject* v) {
  return v->tag == ZOL_TSTRING || v->tag == ZOL_TSTRINGINDEX || v->tag == ZOL_TBINARY;
}
bool ZOL_StringCheckCompatible(const TObject* v) { return v->tag == ZOL_TSTRING || v->tag == ZOL_TSTRINGINDEX; }
bool ZOL_StringCheckAll(const TObject* v) { return ZOL_StringCheck2(v) || v->tag == ZOL_TWSTRING; }
bool ZOL_HashCheck(const TObject* v) { return v->tag == ZOL_THASH; }
bool ZOL_MatrixCheck(const TObject* v) { return v->tag == ZOL_TMATRIX; }

// Non-empty text counts as callable, and a weak function counts as long as its target lives.
bool ZOL_CallCheck(const TObject* v) {
  if (!v) return false;
  switch (v->tag) {
    case ZOL_TSTRING:
      return v->value.s && v->value.s[0];
    case ZOL_TFUNCTION:
    case ZOL_TSELF:
    case ZOL_TCFUNCTION:
      return true;
    case ZOL_TWEAKFUNCTION:
    case ZOL_TWEAKSELF:
      return WeakAlive(v);
    default:
      return false;
  }
}

// ---- conversions ----

int32_t ZOL_AsInt(const TObject* v) {
  if (!v) return 0;
  Cell c;
  switch (v->tag) {
    case ZOL_TINT:
      return v->value.i;
    case ZOL_TREAL:
      // Reals saturate, whereas the 64-bit integers below keep their low 32 bits: 4294967297 as a
      // real gives 2147483647, as an integer 1.
      return TruncI32(Nudge(v->value.d));
    case ZOL_TINT64:
      return (int32_t)v->value.i64;
    case ZOL_TSTRING:
      // Parsing stops at the first character that does not fit, so "12abc" gives 12.
      return v->value.s ? (int32_t)strtol(v->value.s, nullptr, 10) : 0;
    case ZOL_TWSTRING:
      return (int32_t)strtol(WideToText(v).c_str(), nullptr, 10);
    case ZOL_TFMREF:
      if (!GetCell(v, &c)) return 0;
      // A real cell goes through its double so that it saturates; by way of CellI64 the cast would
      // cut it to 32 bits.
      return c.type == 1 ? TruncI32(CellF64(c)) : (int32_t)CellI64(c);
    default:
      return 0;
  }
}

// Follows the same cases as ZOL_AsInt in 64 bits, so a 64-bit integer comes back unchanged.
int64_t ZOL_AsInt64(const TObject* v) {
  if (!v) return 0;
  Cell c;
  switch (v->tag) {
    case ZOL_TINT:
      return v->value.i;
    case ZOL_TREAL:
      return TruncToInt64(Nudge(v->value.d));
    case ZOL_TINT64:
      return v->value.i64;
    case ZOL_TSTRING:
      return v->value.s ? strtoll(v->value.s, nullptr, 10) : 0;
    case ZOL_TWSTRING:
      return strtoll(WideToText(v).c_str(), nullptr, 10);
    case ZOL_TFMREF:
      return GetCell(v, &c) ? CellI64(c) : 0;
    default:
      return 0;
  }
}

int64_t ZOL_AsIntPtr(const TObject* v) { return ZOL_AsInt64(v); }

double ZOL_AsDouble(const TObject* v) {
  if (!v) return 0.0;
  Cell c;
  switch (v->tag) {
    case ZOL_TINT:
      return v->value.i;
    case ZOL_TREAL:
      return v->value.d;
    case ZOL_TINT64:
      return (double)v->value.i64;
    case ZOL_TSTRING:
      return v->value.s ? strtod(v->value.s, nullptr) : 0.0;
    case ZOL_TWSTRING:
      return strtod(WideToText(v).c_str(), nullptr);
    case ZOL_TFMREF:
      return GetCell(v, &c) ? CellF64(c) : 0.0;
    default:
      return 0.0;
  }
}

namespace {
// Judges the conversion that has just run. Numbers and cell references pass, text passes unless
// the parse set errno, as it does for a number out of range, and other tags fail.
bool CheckResult(const TObject* v) {
  switch (v->tag) {
    case ZOL_TINT:
    case ZOL_TREAL:
    case ZOL_TINT64:
    case ZOL_TFMREF:
      return true;
    case ZOL_TSTRING:
    case ZOL_TWSTRING:
      return errno == 0;
    default:
      return false;
  }
}
}  // namespace

bool ZOL_AsIntCheck(const TObject* v, int32_t* out) {
  if (!v) return false;
  // The C parsers set errno on failure but do not clear it on success, so an old error would
  // otherwise fail a good text.
  errno = 0;
  int32_t x = ZOL_AsInt(v);
  // The value is stored even when the check then fails, so callers must look at the result before
  // using it.
  if (out) *out = x;
  return CheckResult(v);
}
bool ZOL_AsInt64Check(const TObject* v, int64_t* out) {
  if (!v) return false;
  errno = 0;
  int64_t x = ZOL_AsInt64(v);
  if (out) *out = x;
  return CheckResult(v);
}
bool ZOL_AsIntPtrCheck(const TObject* v, int64_t* out) { return ZOL_AsInt64Check(v, out); }
bool ZOL_AsDoubleCheck(const TObject* v, double* out) {
  if (!v) return false;
  errno = 0;
  double x = ZOL_AsDouble(v);
  if (out) *out = x;
  return CheckResult(v);
}

int64_t ZOL_AsNoneInt(const TObject* v) { return v && v->tag == ZOL_TNONE ? v->value.i64 : 0; }

// True for a table with at least one entry. String keys are tested first; used counts both kinds
// of key.
bool ZOL_HashAsBool(Hash* h) {
  if (!h) return false;
  if (h->strCount > 0) return true;
  if (h->size <= 0) return false;
  return h->used > 0;
}

bool ZOL_AsBool(const TObject* v) {
  if (!v) return false;
  switch (v->tag) {
    case ZOL_TINT:
      return v->value.i != 0;
    case ZOL_TINT64:
      return v->value.i64 != 0;
    case ZOL_TREAL:
      return v->value.d != 0;  // NaN is true
    case ZOL_TSTRING:
      if (!v->value.s) return false;
      // aux of 2 or more means at least one stored byte, so a text that begins with a NUL but has
      // a length is true.
      return v->value.s[0] != 0 || v->aux >= 2;
    case ZOL_TWSTRING:
      if (!v->value.ws) return false;
      return v->value.ws[0] != 0 || v->aux >= 2;
    case ZOL_THASH:
      return ZOL_HashAsBool(v->value.h);
    case ZOL_TBINARY:
      return v->aux != 0 && v->value.p;
    case ZOL_TMATRIX: {
      int32_t cols = 0;
      TObject* cells = nullptr;
      uint32_t rows = ZOL_Matrix_GetSize(nullptr, v, &cols, &cells);
      // No rows and the result 0xFFFFFFFF both read as false.
      return rows != 0 && rows != 0xFFFFFFFFu;
    }
    case ZOL_TWEAKPTR:
      return WeakAlive(v);
    case ZOL_TNIL:
    case ZOL_TNONE:
      return false;
    default:
      // Tags without a case of their own, such as functions and Any values, are true whatever they
      // hold.
      return true;
  }
}

// Returns the value's own buffer, not a copy, so it lives no longer than the value's content. For
// wide text the pointer leads to char16_t units; ZOL_StringLen gives the matching size in bytes.
char* ZOL_AsString(const TObject* v) {
  if (!v) return nullptr;
  switch (v->tag) {
    case ZOL_TSTRING:
    case ZOL_TBINARY:
    case ZOL_TWSTRING:
      return v->value.s;
    case ZOL_TSTRINGINDEX:
      return v->value.ts ? v->value.ts->text : nullptr;
    default:
      return nullptr;
  }
}
char* ZOL_AsWString(const TObject* v) { return ZOL_AsString(v); }

int64_t ZOL_StringLen(const TObject* v) {
  if (!v) return 0;
  switch (v->tag) {
    case ZOL_TSTRING:
      // aux is length + 1, so "abc" carries 4 and yields 3. With aux 0 no length is stored and the
      // text is scanned for its NUL.
      if (v->aux > 0) return v->aux - 1;
      return v->value.s ? (int64_t)strlen(v->value.s) : 0;
    case ZOL_TSTRINGINDEX:
      return v->value.ts ? v->value.ts->len : 0;
    case ZOL_TBINARY:
      // Binary stores its length as it is, without the extra one.
      return v->aux;
    case ZOL_TWSTRING:
      // The length is in bytes, two for each wide unit: aux 4 means 3 units and 6 bytes.
      if (v->aux > 0) return 2 * (v->aux - 1);
      return 2 * (int64_t)zolv2g::u16cslen(v->value.ws);
    default:
      return 0;
  }
}

// Counts units. Other values give half their byte length, with an odd byte dropped: 5 bytes count
// as 2.
int64_t ZOL_WStringLen(const TObject* v) {
  if (!v) return 0;
  if (v->tag == ZOL_TWSTRING) return v->aux > 0 ? v->aux - 1 : (int64_t)zolv2g::u16cslen(v->value.ws);
  return ZOL_StringLen(v) / 2;
}

// Parses a number and reports how the text ended. Status 0 means the whole text was used and -1 a
// percentage, so "50%" gives 0.5. Status 1 means null or nothing parsed, and a larger one is the
// 1-based place of the first character left over: "12x" gives 12 and status 3.
double ZOL_GetStrValue(const char* text, int* outStatus) {
  int st = 1;
  double d = 0.0;
  if (text) {
    char* end = nullptr;
    // The C rules: a host's decimal-comma locale must not turn "1.5" into 1.
    locale_t c = zolv2g::CLocale();
    d = c ? strtod_l(text, &end, c) : strtod(text, &end);
    if (end == text)
      st = 1;
    else if (*end == 0)
      st = 0;
    else if (end[0] == '%' && end[1] == 0) {
      d /= 100;
      st = -1;
    } else {
      // At least one character was read here, so this is 2 or more and cannot be mistaken for the
      // 1 above.
      st = (int)(end - text) + 1;
    }
  }
  if (outStatus) *outStatus = st;
  return d;
}

// ---- setters ----

void ZOL_SetInt(ZOL_State* L, TObject* v, int32_t x) {
  // A cell reference stays a reference: the number goes into the matrix and v itself is not
  // changed.
  if (v->tag == ZOL_TFMREF) {
    Cell c;
    if (GetCell(v, &c)) CellSetI64(c, x);
    return;
  }
  if (!zol::IsPlainTag(v->tag)) Release(L, v);
  v->tag = ZOL_TINT;
  v->value.i64 = x;
  // Clears what an earlier value left in aux, such as the 160 set by ZOL_SetBool.
  v->aux = 0;
  v->own = ZOL_OWN_OWNED;
}

void ZOL_SetBool(ZOL_State* L, TObject* v, int32_t b) {
  if (!zol::IsPlainTag(v->tag)) Release(L, v);
  v->tag = ZOL_TINT;
  v->value.i64 = b;
  // This aux sets a bool apart from an integer written by ZOL_SetInt, where it is 0. b is stored
  // as given, so 5 stays 5.
  v->aux = 160;
  v->own = ZOL_OWN_OWNED;
}

void ZOL_SetInt64(ZOL_State* L, TObject* v, int64_t x) {
  switch (v->tag) {
    case ZOL_TFMREF: {
      Cell c;
      if (GetCell(v, &c)) CellSetI64(c, x);
      return;
    }
    case ZOL_TINT:
    case ZOL_TREAL:
    case ZOL_TNIL:
    case ZOL_TINTPTR:
    case ZOL_TINT64:
      break;  // aux kept
    default:
      Release(L, v);
      // The old aux was a length, pointer or the like of the content just released and means
      // nothing for a number.
      v->aux = 0;
      break;
  }
  v->tag = ZOL_TINT64;
  v->value.i64 = x;
  v->own = ZOL_OWN_OWNED;
}

void ZOL_SetIntPtr(ZOL_State* L, TObject* v, int64_t x) { ZOL_SetInt64(L, v, x); }

// Picks the 32-bit tag when x fits: 2147483647 becomes ZOL_TINT, 2147483648 becomes ZOL_TINT64.
void ZOL_SetIntAuto(ZOL_State* L, TObject* v, int64_t x) {
  if (x >= INT32_MIN && x <= INT32_MAX)
    ZOL_SetInt(L, v, (int32_t)x);
  else
    ZOL_SetInt64(L, v, x);
}
void ZOL_SetIntIndex(ZOL_State* L, TObject* v, int64_t x) { ZOL_SetIntAuto(L, v, x); }

void ZOL_SetReal(ZOL_State* L, TObject* v, double x) {
  switch (v->tag) {
    case ZOL_TFMREF: {
      Cell c;
      // The real is converted to the matrix's element type, so an integer cell loses the fraction.
      if (GetCell(v, &c)) CellSetF64(c, x);
      return;
    }
    case ZOL_TINT:
    case ZOL_TREAL:
    case ZOL_TNIL:
    case ZOL_TINTPTR:
    case ZOL_TINT64:
      break;
    default:
      Release(L, v);
      v->aux = 0;
      break;
  }
  v->tag = ZOL_TREAL;
  v->value.d = x;
  v->own = ZOL_OWN_OWNED;
}

namespace {
// Stores an owned narrow text of len bytes (buffer already holds the NUL).
void PutString(ZOL_State* L, TObject* v, char* buf, size_t len) {
  v->tag = ZOL_TSTRING;
  v->value.s = buf;
  // Counting the NUL keeps an empty text, aux 1, apart from aux 0, which stands for no stored
  // length. v must already be released, since its fields are simply overwritten.
  v->aux = (int64_t)len + 1;
  v->own = ZOL_OWN_OWNED;
  Charge(L, len + 1);
}
void PutWString(ZOL_State* L, TObject* v, char16_t* buf, size_t units) {
  v->tag = ZOL_TWSTRING;
  v->value.ws = buf;
  v->aux = (int64_t)units + 1;
  v->own = ZOL_OWN_OWNED;
  // The charge is in bytes, terminator included: 3 units cost 8.
  Charge(L, 2 * (units + 1));
}

// The buffer of a setter mode: the caller's own (1, adopt), else n + 1 new
// elements holding a copy of src (0) or zeros (reserve, or no source).
template <typename T>
T* ModeBuffer(const T* src, size_t n, int mode) {
  // An adopted buffer is used as it stands, so it must already have its terminator at index n.
  // Adopt with no source falls through to a new zeroed buffer.
  if (mode == 1 && src) return const_cast<T*>(src);
  T* buf = static_cast<T*>(ZOL_Malloc((n + 1) * sizeof(T)));
  if (!buf) return nullptr;
  if (mode == 0 && src)
    memcpy(buf, src, n * sizeof(T));
  else
    memset(buf, 0, n * sizeof(T));
  // The extra element always ends the new buffer, even for binary data, where it is not part of
  // the length.
  buf[n] = 0;
  return buf;
}
}  // namespace

int ZOL_SetString2(ZOL_State* L, TObject* v, const char* text, bool adopt) {
  // The old content goes before text is read, so text must not point into v. This holds for the
  // copying setters below as well.
  Release(L, v);
  size_t len = text ? strlen(text) : 0;
  // Refused before ModeBuffer runs, so a buffer offered for adoption still belongs to the caller;
  // a 0 after a failed allocation leaves it there too.
  if (len > ZOL_MAX_STRING) return TooLong(L, "string size too long");
  char* buf = ModeBuffer(text, len, adopt ? 1 : 0);
  if (!buf) return 0;
  PutString(L, v, buf, len);
  return 1;
}

int ZOL_SetString(ZOL_State* L, TObject* v, const char* text) { return ZOL_SetString2(L, v, text, false); }

// Takes the length from the caller, so NULs inside the text are kept. A mode other than 0 or 1
// reserves len zero bytes to be filled in afterwards.
int ZOL_SetStringEx2(ZOL_State* L, TObject* v, const char* bytes, size_t len, int mode) {
  Release(L, v);
  if (len > ZOL_MAX_STRING) return TooLong(L, "string size too long");
  char* buf = ModeBuffer(bytes, len, mode);
  if (!buf) return 0;
  PutString(L, v, buf, len);
  return 1;
}

int ZOL_SetStringEx(ZOL_State* L, TObject* v, const char* bytes, size_t len) {
  return ZOL_SetStringEx2(L, v, bytes, len, 0);
}

int ZOL_SetWString2(ZOL_State* L, TObject* v, const char16_t* text, bool adopt) {
  Release(L, v);
  size_t units = text ? zolv2g::u16cslen(text) : 0;
  if (units > ZOL_MAX_WSTRING) return TooLong(L, "string size too long");
  char16_t* buf = ModeBuffer(text, units, adopt ? 1 : 0);
  if (!buf) return 0;
  PutWString(L, v, buf, units);
  return 1;
}

int ZOL_SetWString(ZOL_State* L, TObject* v, const char16_t* text) { return ZOL_SetWString2(L, v, text, false); }

// units counts char16_t elements, not bytes; the modes are those of ZOL_SetStringEx2.
int ZOL_SetWStringEx2(ZOL_State* L, TObject* v, const char16_t* text, size_t units, int mode) {
  Release(L, v);
  if (units > ZOL_MAX_WSTRING) return TooLong(L, "string size too long");
  char16_t* buf = ModeBuffer(text, units, mode);
  if (!buf) return 0;
  PutWString(L, v, buf, units);
  return 1;
}

int ZOL_SetWStringEx(ZOL_State* L, TObject* v, const char16_t* text, size_t units) {
  return ZOL_SetWStringEx2(L, v, text, units, 0);
}

// Stores the pointer without copying or charging, so text must outlive v and its copies that share
// it. Null becomes a static empty text.
void ZOL_SetConstStringEx(ZOL_State* L, TObject* v, const char* text, size_t len) {
  Release(L, v);
  static const char empty[1] = {0};
  if (!text) {
    text = empty;
    len = 0;
  }
  v->tag = ZOL_TSTRING;
  v->value.s = const_cast<char*>(text);
  v->aux = (int64_t)len + 1;
  v->own = ZOL_OWN_CONST;
}

void ZOL_SetConstString(ZOL_State* L, TObject* v, const char* text) {
  ZOL_SetConstStringEx(L, v, text, text ? strlen(text) : 0);
}

void ZOL_SetConstWStringEx(ZOL_State* L, TObject* v, const char16_t* text, size_t units) {
  Release(L, v);
  // This setter returns nothing, so the error hook is the one sign of refusal; v has then lost its
  // old content and received no new text.
  if (units > ZOL_MAX_WSTRING) {
    TooLong(L, "string size too long");
    return;
  }
  static const char16_t empty[1] = {0};
  if (!text) {
    text = empty;
    units = 0;
  }
  v->tag = ZOL_TWSTRING;
  v->value.ws = const_cast<char16_t*>(text);
  v->aux = (int64_t)units + 1;
  v->own = ZOL_OWN_CONST;
}

void ZOL_SetConstWString(ZOL_State* L, TObject* v, const char16_t* text) {
  ZOL_SetConstWStringEx(L, v, text, text ? zolv2g::u16cslen(text) : 0);
}

int ZOL_SetBin2(ZOL_State* L, TObject* v, const void* bytes, size_t len, int mode) {
  Release(L, v);
  if (len > ZOL_MAX_STRING) return TooLong(L, "bin size too long");
  unsigned char* buf = ModeBuffer(static_cast<const unsigned char*>(bytes), len, mode);
  if (!buf) return 0;
  v->tag = ZOL_TBINARY;
  v->value.bin = buf;
  v->aux = (int64_t)len;
  v->own = ZOL_OWN_OWNED;
  // One more than aux, because the buffer carries a terminator; ZOL_GetBin takes off the same
  // amount.
  Charge(L, len + 1);
  return 1;
}

int ZOL_SetBin(ZOL_State* L, TObject* v, const void* bytes, size_t len) { return ZOL_SetBin2(L, v, bytes, len, 0); }

// Hands out the bytes in one of three ways: borrowed, with v still the owner; copied, when v does
// not own its buffer; or given away, when it does.
int ZOL_GetBin(ZOL_State* L, TObject* v, void** outBuf, int64_t* outLen, bool borrow) {
  if (!v || v->tag != ZOL_TBINARY) return 0;
  int64_t len = v->aux > 0 ? v->aux : 0;
  if (borrow) {
    if (outBuf) *outBuf = v->value.p;
    if (outLen) *outLen = len;
    return borrow;
  }
  if (v->own != ZOL_OWN_OWNED) {
    void* copy = len && v->value.p ? ZOL_Malloc((size_t)len) : nullptr;
    if (copy) memcpy(copy, v->value.p, (size_t)len);
    if (outBuf) *outBuf = copy;
    // An empty value or a failed allocation gives null and length 0, still with result 1.
    if (outLen) *outLen = copy ? len : 0;
    return 1;
  }
  if (outBuf) *outBuf = v->value.p;
  if (outLen) *outLen = len;
  // The buffer now belongs to the caller, while v goes on pointing at it and must not be read
  // after the caller frees it. A second call finds v borrowed and returns a copy.
  v->own = ZOL_OWN_BORROWED;
  // The state no longer pays for the buffer: 10 bytes were charged as 11 and 11 are taken off.
  Uncharge(L, (uint64_t)len + 1);
  return 1;
}

int ZOL_SetStringIndexEx(ZOL_State* L, TObject* v, const char* bytes, size_t len) {
  // Interned text belongs to a state, so nothing can be made without one; v is left as it was.
  if (!L) return 0;
  Release(L, v);
  if (len > ZOL_MAX_STRING) return TooLong(L, "string size too long");
  TInternString* ts = ZOL_SNewLstr(L, bytes ? bytes : "", bytes ? len : 0);
  v->tag = ZOL_TSTRINGINDEX;
  v->value.ts = ts;
  // The length lives in the interned record, where ZOL_StringLen reads it, so aux stays 0.
  v->aux = 0;
  v->own = ZOL_OWN_OWNED;
  return 1;
}

int ZOL_SetStringIndex(ZOL_State* L, TObject* v, const char* text) {
  if (!L) return 0;
  Release(L, v);
  TInternString* ts = ZOL_SNew(L, text ? text : "");
  v->tag = ZOL_TSTRINGINDEX;
  v->value.ts = ts;
  v->aux = 0;
  v->own = ZOL_OWN_OWNED;
  return 1;
}

// ---- tables held by values ----

namespace {
// Null for anything but a table, which lets the wrappers below return null for a wrong value
// instead of touching its payload.
Hash* TableOf(TObject* v) { return v && v->tag == ZOL_THASH ? v->value.h : nullptr; }
}  // namespace

TObject* ZOL_HashSetItem(ZOL_State* L, TObject* v, const TObject* key) {
  Hash* h = TableOf(v);
  return h ? ZOL_HashSet(L, h, key) : nullptr;
}
TObject* ZOL_HashSetItemInt(ZOL_State* L, TObject* v, int32_t key) {
  Hash* h = TableOf(v);
  return h ? ZOL_HashSetInt(L, h, key) : nullptr;
}
TObject* ZOL_HashSetItemSZString(ZOL_State* L, TObject* v, const char* key) {
  Hash* h = TableOf(v);
  return h ? ZOL_HashSetSZString(L, h, key) : nullptr;
}
TObject* ZOL_HashSetItemSZStringEx(ZOL_State* L, TObject* v, const char* key, size_t len) {
  Hash* h = TableOf(v);
  return h ? ZOL_HashSetSZStringEx(L, h, key, len) : nullptr;
}
TObject* ZOL_HashSetItemWStringEx(ZOL_State* L, TObject* v, const char16_t* key, int units) {
  Hash* h = TableOf(v);
  return h ? ZOL_HashSetWStringEx(L, h, key, units) : nullptr;
}
TObject* ZOL_HashGetItem(ZOL_State* L, TObject* v, const TObject* key) {
  Hash* h = TableOf(v);
  return h ? ZOL_HashGet(L, h, key) : nullptr;
}
TObject* ZOL_HashGetItemInt(ZOL_State*, TObject* v, int32_t key) {
  Hash* h = TableOf(v);
  return h ? ZOL_HashGetInt(h, key) : nullptr;
}
TObject* ZOL_HashGetItemSZString(ZOL_State* L, TObject* v, const char* key) {
  Hash* h = TableOf(v);
  return h ? ZOL_HashGetSZString(L, h, key) : nullptr;
}
TObject* ZOL_HashGetItemSZStringEx(ZOL_State* L, TObject* v, const char* key, size_t len) {
  Hash* h = TableOf(v);
  return h ? ZOL_HashGetSZStringEx(L, h, key, len) : nullptr;
}
TObject* ZOL_HashGetItemWStringEx(ZOL_State* L, TObject* v, const char16_t* key, int units) {
  Hash* h = TableOf(v);
  return h ? ZOL_HashGetWStringEx(L, h, key, units) : nullptr;
}
int ZOL_HashGetItemSize(ZOL_State*, TObject* v, int64_t* outIntKeys, int64_t* outStrKeys) {
  Hash* h = TableOf(v);
  if (!h) return 0;
  // used counts both kinds of key, so the rest are the non-string ones: used 10 with strCount 3
  // gives 7.
  if (outIntKeys) *outIntKeys = (int64_t)(h->used - (uint64_t)h->strCount);
  if (outStrKeys) *outStrKeys = h->strCount;
  return 1;
}
int ZOL_HashGetItemMaxSize(ZOL_State* L, TObject* v, int64_t* outIntKeys, int64_t* outStrKeys) {
  return ZOL_HashGetItemSize(L, v, outIntKeys, outStrKeys);
}
Hash* ZOL_GetHash(const TObject* v) { return v && v->tag == ZOL_THASH ? v->value.h : nullptr; }

TFixedMatrix* ZOL_GetFM(ZOL_State*, const TObject* v) {
  // A cell reference yields the whole matrix it points into; its offset in aux is not reported.
  if (v && (v->tag == ZOL_TFIXEDMATRIX || v->tag == ZOL_TFMREF || v->tag == 29)) return v->value.fm;
  return nullptr;
}

// The outputs point into the graph itself, name included, so they are good as long as the graph
// lives. The second table comes before the first in the parameters.
int ZOL_GetGraph(const TObject* v, Hash** outSecond, Hash** outFirst, char** outName, uint32_t* outKind) {
  if (!v || v->tag != ZOL_TGRAPH || !v->value.p) return 0;
  TGraph* g = static_cast<TGraph*>(v->value.p);
  if (outSecond) *outSecond = g->second;
  if (outFirst) *outFirst = g->first;
  if (outName) *outName = g->name;
  if (outKind) *outKind = g->kind;
  return 1;
}

// Same borrowing and the same second-before-first order as ZOL_GetGraph; on 0 the outputs are not
// written.
int ZOL_GetGraphGroup(const TObject* v, Hash** outSecond, Hash** outFirst) {
  if (!v || v->tag != ZOL_TGRAPHGROUP || !v->value.p) return 0;
  TBIGGraph* g = static_cast<TBIGGraph*>(v->value.p);
  if (outSecond) *outSecond = g->second;
  if (outFirst) *outFirst = g->first;
  return 1;
}
