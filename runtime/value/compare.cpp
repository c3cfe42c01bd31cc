// Value comparison.
#include "runtime/value/compare.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/text/zolv2g.h"
#include "runtime/value/table_shape.h"

namespace {

inline int Sign3(bool less, bool greater) { return less ? -1 : greater ? 1 : 0; }

// A text of explicit length read as a number: all of it, or a number followed
// by exactly one "%" (then divided by 100). The empty text reads as 0.
bool TextNumber(const char* p, int64_t len, double* out) {
  if (len <= 0) {
    *out = 0;
    return true;
  }
  char small[64];
  std::string big;
  char* buf;
  // strtod needs a terminated text, which p need not be. Up to 63 bytes are copied to the stack,
  // leaving room for the zero; longer texts go through the string.
  if (len < static_cast<int64_t>(sizeof small)) {
    memcpy(small, p, static_cast<size_t>(len));
    small[len] = 0;
    buf = small;
  } else {
    big.assign(p, static_cast<size_t>(len));
    buf = &big[0];
  }
  char* end = nullptr;
  locale_t c = zolv2g::CLocale();
  double d = c ? strtod_l(buf, &end, c) : strtod(buf, &end);
  int64_t used = end - buf;
  // Must come before the percent test: for "%" alone used is 0 and len - 1 is 0 as well, so it
  // would otherwise read as 0.
  if (used == 0) return false;
  if (used == len) {
    *out = d;
    return true;
  }
  // "50%" stops at used = 2 with len = 3 and gives 0.5; "50%%" stops at 2 with len = 4 and is no
  // number.
  if (used == len - 1 && buf[used] == '%') {
    *out = d / 100;
    return true;
  }
  return false;
}

int CompareNumbers(const TObject* a, const TObject* b) {
  // Two integers are compared as int64, so neighbours above 2^53 stay distinct. As soon as one
  // side is a real, both become doubles and such neighbours may tie.
  if (a->tag != ZOL_TREAL && b->tag != ZOL_TREAL) {
    int64_t x = a->tag == ZOL_TINT ? a->value.i : a->value.i64;
    int64_t y = b->tag == ZOL_TINT ? b->value.i : b->value.i64;
    return Sign3(x<y, x> y);
  }
  double x = a->tag == ZOL_TREAL ? a->value.d : a->tag == ZOL_TINT ? a->value.i : static_cast<double>(a->value.i64);
  double y = b->tag == ZOL_TREAL ? b->value.d : b->tag == ZOL_TINT ? b->value.i : static_cast<double>(b->value.i64);
  bool nx = std::isnan(x), ny = std::isnan(y);
  // NaN sorts before every number and equals another NaN, which gives a sort a definite place for
  // it.
  if (nx || ny) return nx && ny ? 0 : nx ? -1 : 1;
  return Sign3(x<y, x> y);
}

inline int CompareTags(uint8_t a, uint8_t b) {
  // Tags order as signed bytes, so 0xFF counts as -1 and comes before 0.
  int8_t x = static_cast<int8_t>(a), y = static_cast<int8_t>(b);
  return Sign3(x<y, x> y);
}

inline const char* TextOf(const TObject* v) {
  const char* s = ZOL_AsString(v);
  return s ? s : "";
}

}  // namespace

int ZOL_CompStr(const char* a, int64_t lenA, const char* b, int64_t lenB, bool* numText) {
  if (!a) lenA = 0;
  if (!b) lenB = 0;
  if (lenA < 0) lenA = 0;
  if (lenB < 0) lenB = 0;
  // While the flag is set, "10" against "9" gives 1 as numbers; once some pair has cleared it, the
  // same two give -1 by their first bytes.
  if (numText && *numText) {
    double x, y;
    if (TextNumber(a, lenA, &x) && TextNumber(b, lenB, &y)) return y > x ? -1 : x > y ? 1 : 0;
    *numText = false;
  }
  int64_t n = lenA < lenB ? lenA : lenB;
  if (n > 0) {
    int r = memcmp(a, b, static_cast<size_t>(n));
    if (r) return r < 0 ? -1 : 1;
  }
  // With an equal common part the shorter text comes first: "ab" before "abc".
  return Sign3(lenA<lenB, lenA> lenB);
}

int ZOL_CompObj(const TObject* a, const TObject* b, bool* numText, bool nilFirst, bool byTag) {
  if (a == b) return 0;
  if (a->tag == ZOL_TSTRINGINDEX && b->tag == ZOL_TSTRINGINDEX && a->value.ts == b->value.ts) return 0;
  if (ZOL_TypeMatch(a->tag, b->tag)) {
    switch (a->tag) {
      case ZOL_TINT:
      case ZOL_TREAL:
      case ZOL_TINT64:
        return CompareNumbers(a, b);
      case ZOL_TSTRING:
      case ZOL_TSTRINGINDEX:
        return ZOL_CompStr(TextOf(a), ZOL_StringLen(a), TextOf(b), ZOL_StringLen(b), numText);
      case ZOL_TWSTRING: {
        // A flag of its own, already false, keeps numeric reading off here and leaves the caller's
        // flag untouched.
        bool never = false;
        return ZOL_CompStr(TextOf(a), ZOL_StringLen(a), TextOf(b), ZOL_StringLen(b), &never);
      }
      case ZOL_THASH: {
        uint64_t x = a->value.h ? a->value.h->used : 0, y = b->value.h ? b->value.h->used : 0;
        return Sign3(x<y, x> y);
      }
      case ZOL_TINTPTR:
        return Sign3(a->value.u64<b->value.u64, a->value.u64> b->value.u64);
      case ZOL_TNIL:
        // Without nilFirst two separate nil objects go on to the tag rule: 0 with byTag, else 3.
        if (nilFirst) return 0;
        break;
      default:
        break;
    }
    return byTag ? CompareTags(a->tag, b->tag) : 3;
  }
  if (nilFirst) {
    if (a->tag == ZOL_TNIL) return -1;
    if (b->tag == ZOL_TNIL) return 1;
  }
  return byTag ? CompareTags(a->tag, b->tag) : 3;
}

bool ZOL_CompObjLess(const TObject* a, const TObject* b, bool* numText) {
  // Two reals, the commonest pair in a sort, without the general dispatch.
  if (a->tag == ZOL_TREAL && b->tag == ZOL_TREAL) {
    double x = a->value.d, y = b->value.d;
    if (x < y) return true;
    // Keeps to the NaN rule of CompareNumbers, so the shortcut and the general path order reals
    // alike.
    return std::isnan(x) && !std::isnan(y);
  }
  return ZOL_CompObj(a, b, numText, true, true) == -1;
}
