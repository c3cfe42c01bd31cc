// Source-text form of values, escapes, display texts, URL form encoding and
// home paths.
#include "runtime/value/zoltext.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/base/homedir.h"
#include "runtime/text/FloatFmt.h"
#include "runtime/text/format_settings.h"
#include "runtime/text/rounding.h"
#include "runtime/text/textcodec.h"
#include "runtime/text/zolv2g.h"
#include "runtime/base/alloc.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/lobject.h"
#include "runtime/value/state_format.h"
#include "runtime/value/objtext.h"
#include "runtime/value/ltable.h"
#include "runtime/value/matrix.h"
#include "runtime/value/open_containers.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/gcache.h"
#include "runtime/value/stream/stream.h"

namespace zol {

namespace {

// zoltext.h gives this code and the next as the plain numbers 256 and 100, so a change to either
// constant has to be matched there.
constexpr int kErrCycle = zol_stream::kErrMalformed;
constexpr int kErrLimit = zol_stream::kErrSizeLimit;

// Containers being written on this thread: one met again while it is still
// open contains itself, and its text would never end.
thread_local OpenContainers tOpen;

// Enters a container or throws the cycle failure.
class TextGuard {
 public:
  // The container counts as open for as long as the guard lives, so a writer holds it as a local
  // until its closing bracket is out. A table that appears twice side by side is no cycle. The
  // depth bound shares the cycle's error code.
  explicit TextGuard(const void* p) : guard_(tOpen, p, static_cast<size_t>(zol_stream::kMaxDepth)) {
    // Thrown as a plain int because SourceText catches int and turns it into a null result.
    if (!guard_.entered()) throw int(kErrCycle);
  }

 private:
  OpenGuard guard_;
};

inline void Put(TStream* s, const char* text) { s->Write(text, static_cast<unsigned long>(std::strlen(text))); }
inline void Put(TStream* s, const std::string& text) { s->Write(text.data(), static_cast<unsigned long>(text.size())); }
// Called after writing, since it judges the size the stream has already reached. Each container
// runs it when it closes, and long runs of numbers in a fixed matrix also run it on the way.
inline void CheckLimit(TStream* s) {
  if (ZOL_CheckMaxStreamSize(static_cast<int64_t>(s->size))) throw int(kErrLimit);
}

inline bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
// Whether a lead byte and the next one are written as one character. The
// rows 0xA1..0xA7 and 0xFE have no character with a backslash trail; there
// the lead is escaped instead, as the escape decoder reads it.
inline bool FormsCharacter(unsigned char lead, unsigned char c) {
  // The digits 0x30 to 0x39 let four-byte GB18030 characters through: 81 30 81 30 is taken as two
  // pairs, each a lead byte and a digit.
  if (!((c >= 0x30 && c <= 0x39) || (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE))) return false;
  // Example: 95 5C is one character and its 5C must not be doubled, while in A1 5C the lead
  // becomes \xa1 and the 5C is escaped by itself on the next turn.
  return !(c == '\\' && ((lead >= 0xA1 && lead <= 0xA7) || lead == 0xFE));
}

const char kHex[] = "0123456789abcdef";

inline void PutHexEscape(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

// A null p gives the empty literal "", because EncodeESCBytes returns no text for it.
void PutQuotedBytes(TStream* s, const unsigned char* p, size_t n) {
  s->Write('"');
  Put(s, EncodeESCBytes(p, n));
  s->Write('"');
}

// A global cache is written as the value it holds. A null result means there is nothing to write,
// which each caller has to handle itself.
TObject* Resolve(TObject* obj) {
  if (obj && obj->tag == ZOL_TGLOBALCACHE) {
    VqGlobalCache* c = ZOL_AsGlobalCache(obj);
    return c ? GlobalCacheValue(c) : nullptr;
  }
  return obj;
}

// Writes a real so that it reads back as a real and not as an integer. NaN and the infinities
// become words first, because neither the rounding nor the digit test below applies to them.
void PutReal(ZOL_State* L, TStream* s, double x, int digits) {
  if (std::isnan(x)) return Put(s, "NAN");
  if (std::isinf(x)) return Put(s, x < 0 ? "-INF" : "INF");
  // Whole values skip the rounding. The place is passed as a power of ten: digits 2 gives -2, so
  // 3.14159 becomes 3.14. A negative digits leaves the value as it is.
  if (x - std::trunc(x) != 0 && digits >= 0) x = ZOL_SimpleRoundTo(-digits, x);
  char buf[64];
  // The state's settings carry '.' whatever the locale: the text must read back.
  int n = zolfloat::NumberText(buf, x, ZOL_GetGFormat(L));
  // A text such as 3 would read back as an integer, so it becomes 3.0. One that already has a
  // point or an E, such as 1E20, stays unchanged.
  if (!std::strchr(buf, '.') && !std::strchr(buf, 'E') && n > 0 && buf[n - 1] >= '0' && buf[n - 1] <= '9') {
    buf[n++] = '.';
    buf[n++] = '0';
    buf[n] = 0;
  }
  s->Write(buf, static_cast<unsigned long>(n));
}

void PutInt(TStream* s, int32_t v) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%d", v);
  s->Write(buf, static_cast<unsigned long>(n));
}

void PutInt64(TStream* s, int64_t v) {
  char buf[32];
  // The L suffix keeps the 64-bit type in the source text; without it 5 would look the same as a
  // 32-bit 5. The longest result is 21 characters, well within the buffer.
  int n = std::snprintf(buf, sizeof buf, "%" PRId64 "L", v);
  s->Write(buf, static_cast<unsigned long>(n));
}

// Keeps a null table out of _HashToStr and still writes the same text as for an empty one.
void PutTableOrEmpty(ZOL_State* L, Hash* h, bool arrayWord, TStream* s, int digits) {
  if (h) return _HashToStr(L, h, arrayWord, s, digits);
  Put(s, arrayWord ? "\r\narray()" : "\r\n()");
}

// Writes the column count, the row count, an array of the first cols cells, then the remaining
// cells in storage order. With 2 columns and 3 rows, cells 0 and 1 go into the array and cells 2
// to 7 follow.
void PutMatrix(ZOL_State* L, TMatrix* m, TStream* s, int digits) {
  TextGuard guard(m);
  // Missing cells or a negative count are treated as 0, so the loops below read nothing and the
  // text becomes CreateMatrix(0,0,array()) when there are no cells.
  const int32_t cols = m && m->cells && m->cols > 0 ? m->cols : 0;
  const int32_t rows = m && m->cells && m->rows > 0 ? m->rows : 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "CreateMatrix(%d,%d,array(", cols, rows);
  Put(s, buf);
  for (int32_t c = 0; c < cols; ++c) {
    if (c) s->Write(',');
    _ObjToStr(L, &m->cells[c], true, s, digits);
  }
  s->Write(')');
  // Multiplied in 64 bits because the product of two 32-bit counts can overflow. With no rows the
  // separator is left out too.
  if (static_cast<int64_t>(rows) * cols >= 1) {
    Put(s, ",\r\n");
    for (int64_t i = 0; i < static_cast<int64_t>(rows) * cols; ++i) {
      if (i) s->Write(',');
      _ObjToStr(L, &m->cells[cols + i], true, s, digits);
    }
  }
  s->Write(')');
}

}  // namespace

// ---- escapes ----

std::string EncodeESCBytes(const unsigned char* p, size_t n) {
  std::string out;
  if (!p) return out;
  out.reserve(n + n / 8 + 2);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char b = p[i];
    switch (b) {
      case 0x00:
        out += "\\0";
        continue;
      case 0x07:
        out += "\\a";
        continue;
      case 0x08:
        out += "\\b";
        continue;
      case 0x09:
        out += "\\t";
        continue;
      case 0x0A:
        out += "\\n";
        continue;
      case 0x0B:
        out += "\\v";
        continue;
      case 0x0C:
        out += "\\f";
        continue;
      case 0x0D:
        out += "\\r";
        continue;
      case 0x22:
        out += "\\\"";
        continue;
      case 0x27:
        out += "\\'";
        continue;
      case 0x5C:
        out += "\\\\";
        continue;
      default:
        break;
    }
    // Control bytes without a short escape of their own take the hex form, for example 0x1f as
    // \x1f.
    if (b < 0x20) {
      PutHexEscape(out, b);
    } else if (IsLead(b) && i + 1 < n) {
      if (FormsCharacter(b, p[i + 1])) {
        out += static_cast<char>(b);
        out += static_cast<char>(p[i + 1]);
        // Skips the trail byte just copied; otherwise the next turn would examine it alone and
        // could escape it.
        ++i;
      } else {
        // A lead byte without its trail: written raw, a GBK reader would pair
        // it with the backslash of the next escape.
        PutHexEscape(out, b);
      }
    } else {
      // Plain characters land here, and so does a lead byte that ends the text. A closing quote
      // added after it is 0x22, which lies outside the trail ranges and cannot pair with it.
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::string _EncodeESC(const unsigned char* text, int n) {
  if (!text || n < 0) return std::string();
  // Since 0 asks for the length to be measured, it cannot stand for an empty counted text. With a
  // positive n, zero bytes inside the text are kept and come out as \0.
  const size_t len = n == 0 ? std::strlen(reinterpret_cast<const char*>(text)) : static_cast<size_t>(n);
  return EncodeESCBytes(text, len);
}

std::string _EncodeESCW(const char16_t* text, int n) {
  if (!text || n < 0) return std::string();
  // The conversion comes first, so wide literals go through the same byte rules as narrow ones,
  // including the pairing of lead and trail bytes.
  const std::string gbk = zolv2g::Char16ToString(text, n);
  if (gbk.empty()) return std::string();
  return EncodeESCBytes(reinterpret_cast<const unsigned char*>(gbk.data()), gbk.size());
}

std::string _EncodeESCForInterp(const char* text, int n) {
  return "\"" + _EncodeESC(reinterpret_cast<const unsigned char*>(text), n) + "\"";
}

std::string _EncodeESCForInterpW(const char16_t* text, int n) { return "L\"" + _EncodeESCW(text, n) + "\""; }

// ---- source text ----

void _HashToStr(ZOL_State* L, Hash* h, bool arrayWord, TStream* s, int digits) {
  TextGuard guard(h);
  Put(s, arrayWord ? "\r\narray(" : "\r\n(");
  bool any = false;
  if (h && h->node && h->size > 0) {
    // The first pass only counts the integer keys and finds their range, which decides between the
    // positional form and key:value pairs.
    int64_t count = 0, mn = INT64_MAX, mx = INT64_MIN;
    for (int32_t i = 0; i < h->size; ++i) {
      const TObject& k = h->node[i].key;
      int64_t v;
      if (k.tag == ZOL_TINT)
        v = k.value.i;
      else if (k.tag == ZOL_TINT64)
        v = k.value.i64;
      else
        continue;
      ++count;
      if (v < mn) mn = v;
      if (v > mx) mx = v;
    }
    // Keys are distinct, so a minimum of 0 and a maximum of count - 1 leave no gap. Keys 0, 1, 2
    // pass with count 3 and maximum 2; keys 0 and 2 fail, as count - 1 is 1.
    if (count >= 1 && mn == 0 && mx == count - 1) {
      // Fetched by key and not in node order, because the position in the text is now the only
      // record of the key.
      for (int64_t k = 0; k < count; ++k) {
        TObject* v = ZOL_HashGetInt64(h, k);
        if (v)
          _ObjToStr(L, v, false, s, digits);
        else
          Put(s, "NIL");
        s->Write(',');
      }
      any = true;
    } else if (count > 0) {
      // With a gap or another starting point every integer key is written out, in node order.
      // String keys are skipped here and come from strIndex below.
      for (int32_t i = 0; i < h->size; ++i) {
        Node& n = h->node[i];
        if (n.key.tag != ZOL_TINT && n.key.tag != ZOL_TINT64) continue;
        _ObjToStr(L, &n.key, true, s, digits);
        s->Write(':');
        _ObjToStr(L, &n.val, false, s, digits);
        s->Write(',');
        any = true;
      }
    }
    if (h->strIndex) {
      for (int32_t i = 0; i < h->strCount; ++i) {
        Node* n = h->strIndex[i];
        if (!n) continue;
        _ObjToStr(L, &n->key, true, s, digits);
        s->Write(':');
        _ObjToStr(L, &n->val, false, s, digits);
        s->Write(',');
        any = true;
      }
    }
  }
  // Each entry above ends with a comma, so the last byte is a comma that the closing bracket
  // replaces. A new kind of entry must also end with one, or this would overwrite part of its
  // value.
  if (any)
    s->data[s->size - 1] = ')';
  else
    s->Write(')');
  CheckLimit(s);
}

// Recurses one dimension per level, with element pointing at the start of the current part. A 2 by
// 3 array gives [[1,2,3],\r\n[4,5,6]]. Depth is bounded by dims, so no cycle guard is taken.
void _FixedMatrixToStr(ZOL_State* L, TFixedMatrix* fm, unsigned char* element, int dimension, TStream* s, int digits) {
  s->Write('[');
  const uint64_t n = fm->sizes[dimension];
  // Used as the distance in bytes between neighbours along this dimension: in a 2 by 3 array of
  // int32 without gaps it is 12 for the rows and 4 for the elements.
  const uint64_t step = ZOL_FMGetRawLineSize(fm, dimension);
  if (dimension + 1 < fm->dims) {
    for (uint64_t i = 0; i < n; ++i) {
      if (i) Put(s, ",\r\n");
      _FixedMatrixToStr(L, fm, element + i * step, dimension + 1, s, digits);
    }
  } else {
    for (uint64_t i = 0; i < n; ++i) {
      if (i) s->Write(',');
      const unsigned char* p = element + i * step;
      if (fm->type == ZOL_FM_INT32) {
        int32_t v;
        // Copied out and not read through a cast pointer, which works at any alignment of the
        // buffer.
        std::memcpy(&v, p, 4);
        PutInt(s, v);
      } else if (fm->type == ZOL_FM_INT64) {
        int64_t v;
        std::memcpy(&v, p, 8);
        PutInt64(s, v);
      } else {
        // Any type other than the two integer ones is read as an 8-byte double; FMTypeName makes
        // the same choice for its name.
        double v;
        std::memcpy(&v, p, 8);
        PutReal(L, s, v, digits);
      }
      // Tests the limit after every 1024 elements, so a very long line stops early and not only at
      // its closing bracket.
      if ((i & 1023) == 1023) CheckLimit(s);
    }
  }
  s->Write(']');
  CheckLimit(s);
}

// Writes one value and recurses through the table and matrix writers. arrayWord chooses between
// array( and a bare bracket for a table at this level; _HashToStr passes false for the values it
// holds and true for keys.
void _ObjToStr(ZOL_State* L, TObject* obj, bool arrayWord, TStream* s, int digits) {
  obj = Resolve(obj);
  if (!obj) return Put(s, "NIL");
  switch (obj->tag) {
    case ZOL_TINT:
      return PutInt(s, obj->value.i);
    case ZOL_TREAL:
      return PutReal(L, s, obj->value.d, digits);
    case ZOL_TSTRING: {
      const char* t = obj->value.s;
      // A positive aux is the length plus one: aux 6 means 5 bytes, which may include zeros.
      // Otherwise the text is measured up to its terminator.
      const size_t len = !t ? 0 : obj->aux > 0 ? static_cast<size_t>(obj->aux - 1) : std::strlen(t);
      PutQuotedBytes(s, reinterpret_cast<const unsigned char*>(obj->value.s), len);
      break;
    }
    case ZOL_THASH:
      return PutTableOrEmpty(L, obj->value.h, arrayWord, s, digits);
    case ZOL_TSTRINGINDEX: {
      const TInternString* t = obj->value.ts;
      PutQuotedBytes(s, t ? reinterpret_cast<const unsigned char*>(t->text) : nullptr,
                     t && t->len > 0 ? static_cast<size_t>(t->len) : 0);
      break;
    }
    case ZOL_TGRAPH: {
      Hash *second = nullptr, *first = nullptr;
      char* name = nullptr;
      uint32_t kind = 0;
      // The parts are written as kind, name, second, first, the order in which ZOL_EncodeGraph
      // takes them.
      ZOL_GetGraph(obj, &second, &first, &name, &kind);
      char buf[32];
      std::snprintf(buf, sizeof buf, "encodeGraph(%u,", kind);
      Put(s, buf);
      // The length is capped at 31, so the scan ends there even when no terminator is found.
      PutQuotedBytes(s, reinterpret_cast<const unsigned char*>(name), name ? strnlen(name, 31) : 0);
      s->Write(',');
      PutTableOrEmpty(L, second, true, s, digits);
      s->Write(',');
      PutTableOrEmpty(L, first, true, s, digits);
      s->Write(')');
      break;
    }
    case ZOL_TGRAPHGROUP: {
      Hash *second = nullptr, *first = nullptr;
      ZOL_GetGraphGroup(obj, &second, &first);
      Put(s, "encodeGraphGroup(");
      PutTableOrEmpty(L, second, true, s, digits);
      s->Write(',');
      PutTableOrEmpty(L, first, true, s, digits);
      s->Write(')');
      break;
    }
    case ZOL_TNIL:
      return Put(s, "NIL");
    case ZOL_TBINARY:
      Put(s, "binary(");
      // Here aux is the byte count itself, without the extra one that strings carry.
      PutQuotedBytes(s, obj->value.bin, obj->value.bin && obj->aux > 0 ? static_cast<size_t>(obj->aux) : 0);
      s->Write(')');
      break;
    case ZOL_TMATRIX:
      PutMatrix(L, obj->value.m, s, digits);
      break;
    case ZOL_TINT64:
      return PutInt64(s, obj->value.i64);
    case ZOL_TWSTRING: {
      const std::string gbk = ::WideObjToString(obj);
      Put(s, "L\"");
      Put(s, EncodeESCBytes(reinterpret_cast<const unsigned char*>(gbk.data()), gbk.size()));
      s->Write('"');
      break;
    }
    case ZOL_TFIXEDMATRIX: {
      TFixedMatrix* fm = obj->value.fm;
      Put(s, "fmarray");
      if (!fm || fm->dims < 1 || fm->dims > ZOL_FM_MAXDIMS) {
        Put(s, "[]");
        break;
      }
      unsigned char* first = static_cast<unsigned char*>(ZOL_FMGetBuffer(fm));
      if (!first) {
        // An array without elements may have no buffer; its shape is still written.
        bool empty = false;
        // A single size of 0 means the array has no elements. Sizes 2 and 0 still give
        // fmarray[[],\r\n[]].
        for (int32_t d = 0; d < fm->dims; ++d)
          if (fm->sizes[d] == 0) empty = true;
        static unsigned char none;
        if (!empty) {
          Put(s, "[]");
          break;
        }
        // Gives the recursion a valid address to start from. It is not read: with a size of 0 in
        // some dimension, no call gets as far as copying an element.
        first = &none;
      }
      _FixedMatrixToStr(L, fm, first, 0, s, digits);
      break;
    }
    default:
      // Tags without a source form become a quoted string, so the surrounding text stays complete
      // and the call does not fail.
      return Put(s, "\"N/A\"");
  }
  // The number, nil and default cases return before this test; a container holding them checks the
  // size itself.
  CheckLimit(s);
}

// ---- display text, URL form encoding, home paths ----

std::string HTTPEncode(std::string s) {
  std::string out;
  const size_t n = std::strlen(s.c_str());
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // strchr would also match a zero byte, as the terminator belongs to the searched string, but n
    // stops before the first zero.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("@!$'()*-._", c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // Two lower-case hex digits follow, so a slash becomes %2f.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string ExpandHomes(const char* user) {
  const std::string name = user ? user : "";
  // sysconf may return -1 when the system states no limit; 4096 is then the starting size, and the
  // loop below doubles it while the entry does not fit.
  long want = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = want > 0 ? static_cast<size_t>(want) : 4096;
  std::vector<char> buf(size);
  struct passwd pw;
  struct passwd* res = nullptr;
  int rc;
  // Entries larger than the advertised size are possible; grow within reason.
  while ((rc = getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &res)) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  // getpwnam_r returns 0 with a null res when there is no such user, so both are tested. pw_dir
  // points into buf, and the returned string copies it before buf is gone.
  if (rc == 0 && res && res->pw_dir) return res->pw_dir;
  return "~" + name;
}

std::string ExpandTilde(const char* path) {
  if (!path) return std::string();
  if (path[0] != '~') return path;
  const char* slash = std::strchr(path + 1, '/');
  // True for "~" alone and for "~/rest", which mean the current user; anything else after the
  // tilde is a user name.
  if (slash == path + 1 || (!slash && path[1] == 0)) {
    std::string home = GetHomePath();
    return slash ? home + "/" + (slash + 1) : home;
  }
  const std::string user = slash ? std::string(path + 1, slash) : std::string(path + 1);
  std::string home = ExpandHomes(user.c_str());
  // For an unknown user ExpandHomes returns the name with its tilde, so joining the rest gives the
  // original path again.
  return slash ? home + "/" + (slash + 1) : home;
}

}  // namespace zol

namespace {

// Copies by size and not up to a zero, so decoded text with zero bytes inside survives; the added
// terminator is not part of that size.
char* Dup(const std::string& s) {
  char* p = static_cast<char*>(ZOL_Malloc(s.size() + 1));
  if (!p) return nullptr;
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = 0;
  return p;
}

// Writes obj when it is given, otherwise the table h. The text is built in a local stream and
// copied out only once complete, so a failure leaves no partial result and no exception reaches
// the exported callers.
char* SourceText(ZOL_State* L, TObject* obj, Hash* h, bool arrayWord, int digits) {
  TStream s;
  try {
    if (obj)
      zol::_ObjToStr(L, obj, arrayWord, &s, digits);
    else
      zol::_HashToStr(L, h, arrayWord, &s, digits);
  } catch (int) {
    return nullptr;
  } catch (std::bad_alloc&) {
    return nullptr;
  }
  char* p = static_cast<char*>(ZOL_Malloc(s.size + 1));
  if (!p) return nullptr;
  if (s.size) std::memcpy(p, s.data, s.size);
  p[s.size] = 0;
  return p;
}

const char* FMTypeName(int32_t t) {
  if (t == ZOL_FM_INT32) return "int";
  if (t == ZOL_FM_INT64) return "int64";
  return "double";
}

}  // namespace

char* ZOL_ObjToStrEx(ZOL_State* L, TObject* obj, bool arrayWord, int digits) {
  static TObject nil;
  // SourceText reads a null obj as a request to write the table, so a null value is swapped for a
  // default TObject first.
  return SourceText(L, obj ? obj : &nil, nullptr, arrayWord, digits);
}
char* ZOL_ObjToStr(ZOL_State* L, TObject* obj, bool arrayWord) { return ZOL_ObjToStrEx(L, obj, arrayWord, -1); }
char* ZOL_HashToStrEx(ZOL_State* L, Hash* h, bool arrayWord, int digits) {
  return SourceText(L, nullptr, h, arrayWord, digits);
}
char* ZOL_HashToStr(ZOL_State* L, Hash* h, bool arrayWord) { return ZOL_HashToStrEx(L, h, arrayWord, -1); }

void ZOL_EncodeGraph(ZOL_State* L, TObject* obj, int kind, const char* name, Hash* second, Hash* first) {
  if (!obj) return;
  ZOL_SetType(L, obj, ZOL_TGRAPH);
  TGraph* g = static_cast<TGraph*>(obj->value.p);
  // The tag is read again after ZOL_SetType, so nothing is written through the pointer unless obj
  // really became a graph.
  if (obj->tag != ZOL_TGRAPH || !g) return;
  g->kind = static_cast<uint32_t>(kind);
  std::memset(g->name, 0, sizeof g->name);
  // Copies at most one byte less than the field, and the memset before it leaves that last byte
  // zero, so a long name is cut but still terminated.
  if (name) std::strncpy(g->name, name, sizeof g->name - 1);
  // A null table argument leaves the graph's own table as ZOL_SetType made it.
  if (second && g->second) ZOL_DupHash(L, g->second, second);
  if (first && g->first) ZOL_DupHash(L, g->first, first);
}

void ZOL_EncodeGroupGraph(ZOL_State* L, TObject* obj, Hash* second, Hash* first) {
  if (!obj) return;
  ZOL_SetType(L, obj, ZOL_TGRAPHGROUP);
  TBIGGraph* g = static_cast<TBIGGraph*>(obj->value.p);
  if (obj->tag != ZOL_TGRAPHGROUP || !g) return;
  if (second && g->second) ZOL_DupHash(L, g->second, second);
  if (first && g->first) ZOL_DupHash(L, g->first, first);
}

// Null text or a negative n gives a new empty string; a null result means the allocation failed.
char* ZOL_EncodeESCEx(const unsigned char* text, int n) { return Dup(zol::_EncodeESC(text, n)); }
char* ZOL_EncodeESC(const unsigned char* text) { return ZOL_EncodeESCEx(text, 0); }
char* ZOL_EncodeESCWEx(const char16_t* text, int n) { return Dup(zol::_EncodeESCW(text, n)); }
char* ZOL_EncodeESCW(const char16_t* text) { return ZOL_EncodeESCWEx(text, 0); }

char* ZOL_DecodeESCEx(const char* text, unsigned* length) {
  const std::string out = DecodeESC(text);
  // The decoded text may contain zero bytes, so the length is the way to learn its full extent. It
  // leaves out the terminator.
  if (length) *length = static_cast<unsigned>(out.size());
  return Dup(out);
}
char* ZOL_DecodeESC(const char* text) { return ZOL_DecodeESCEx(text, nullptr); }

// Makes a short text for people, not one to be read back: containers show just their kind and
// size, strings come without quotes or escapes, and 64-bit integers without the L suffix.
char* Vq_ConvertObjToStr(TObject* obj, int digits) {
  if (obj && obj->tag == ZOL_TGLOBALCACHE) {
    obj = zol::Resolve(obj);
    // A cache that holds nothing shows as <NIL>, unlike a null obj, which shows as N/A.
    if (!obj) return ZOL_Strdup("<NIL>");
  }
  if (!obj) return ZOL_Strdup("N/A");
  char buf[96];
  switch (obj->tag) {
    case ZOL_TINT:
      std::snprintf(buf, sizeof buf, "%d", obj->value.i);
      return ZOL_Strdup(buf);
    case ZOL_TREAL:
      return Vq_floattostr(ZOL_SetRealPrecision(digits, obj->value.d));
    case ZOL_TSTRING:
      // Copied up to the first zero byte, whereas the source text of the same string uses its
      // stored length.
      return ZOL_Strdup(obj->value.s ? obj->value.s : "");
    case ZOL_TSTRINGINDEX:
      return ZOL_Strdup(obj->value.ts ? obj->value.ts->text : "");
    case ZOL_THASH:
      std::snprintf(buf, sizeof buf, "<ARRAY[%d]>", obj->value.h ? static_cast<int>(obj->value.h->used) : 0);
      return ZOL_Strdup(buf);
    case ZOL_TFUNCTION:
      return ZOL_Strdup("<function>");
    case ZOL_TGRAPH: {
      char* name = nullptr;
      ZOL_GetGraph(obj, nullptr, nullptr, &name, nullptr);
      std::snprintf(buf, sizeof buf, "<GRAPH(%.31s)>", name ? name : "");
      return ZOL_Strdup(buf);
    }
    case ZOL_TGRAPHGROUP:
      return ZOL_Strdup("<GRAPHGROUP>");
    case ZOL_TNIL:
      return ZOL_Strdup("<NIL>");
    case ZOL_TBINARY:
      return ZOL_Strdup("<BINARY>");
    case ZOL_TEXP:
      return ZOL_Strdup("<EXP>");
    case ZOL_TSTREXP:
      return ZOL_Strdup("<STREXP>");
    case ZOL_TUNKNOWN:
      return ZOL_Strdup("<Unknown>");
    case ZOL_TDISPATCH:
      return ZOL_Strdup("<Dispatch>");
    case ZOL_TANY: {
      _TAny* any = ZOL_GetAny(obj);
      const char* name = any && any->man && any->man->name ? any->man->name : "";
      // Built as a std::string because the type name has no known bound and might not fit buf.
      return ZOL_Strdup(("<type:" + std::string(name) + ">").c_str());
    }
    case ZOL_TMATRIX: {
      const TMatrix* m = obj->value.m;
      std::snprintf(buf, sizeof buf, "<Matrix[%d,%d]>", m ? m->rows : 0, m ? m->cols : 0);
      return ZOL_Strdup(buf);
    }
    case ZOL_TINT64:
      std::snprintf(buf, sizeof buf, "%" PRId64, obj->value.i64);
      return ZOL_Strdup(buf);
    case ZOL_TSELF:
      return ZOL_Strdup("<self>");
    case ZOL_TWSTRING:
      return ZOL_Strdup(::WideObjToString(obj).c_str());
    case ZOL_TCFUNCTION:
      return ZOL_Strdup("<cfunction>");
    case ZOL_TFIXEDMATRIX: {
      const TFixedMatrix* fm = obj->value.fm;
      if (!fm) return ZOL_Strdup("N/A");
      std::string t = std::string("<fmarray[") + FMTypeName(fm->type);
      // Limits the loop to ZOL_FM_MAXDIMS sizes whatever count the header of the array holds. A 2
      // by 3 array of int32 shows as <fmarray[int,2,3]>.
      const int dims = fm->dims < 0 ? 0 : fm->dims > ZOL_FM_MAXDIMS ? ZOL_FM_MAXDIMS : fm->dims;
      for (int d = 0; d < dims; ++d) {
        if (d == 0)
          std::snprintf(buf, sizeof buf, ",%d", static_cast<int>(fm->sizes[d]));
        else
          std::snprintf(buf, sizeof buf, ",%zu", static_cast<size_t>(fm->sizes[d]));
        t += buf;
      }
      t += "]>";
      return ZOL_Strdup(t.c_str());
    }
    case ZOL_TWEAKPTR:
      return ZOL_Strdup("<weakptr>");
    case ZOL_TWEAKFUNCTION:
      return ZOL_Strdup("<weakfunction>");
    case ZOL_TWEAKSELF:
      return ZOL_Strdup("<weakself>");
    default:
      return ZOL_Strdup("N/A");
  }
}
