/*
 * Turns the text held in a value into standard strings, converting between GBK, UTF-16, wide and
 * UTF-8. The value's tag picks the path: narrow kinds are first reduced to a pointer and a length,
 * wide ones are measured in units, and the result is then converted. File names go through the
 * wide form to reach UTF-8.
 */
#include "runtime/value/objtext.h"

#include <cstring>

#include "runtime/text/zolv2g.h"

namespace {

// Borrowed bytes: a view must not outlive the value it was taken from.
struct TextView {
  const char* p = nullptr;
  size_t n = 0;
};

// Narrow bytes of tags 2, 6 and 11; empty for any other tag.
TextView NarrowOf(const TObject* o) {
  TextView t;
  if (!o) return t;
  switch (o->tag) {
    case ZOL_TSTRING:
      t.p = o->value.s;
      // An aux of 6 means 5 bytes of text. Zero bytes inside are kept, unlike when strlen has to
      // measure.
      if (t.p) t.n = o->aux > 0 ? static_cast<size_t>(o->aux - 1) : std::strlen(t.p);
      break;
    case ZOL_TSTRINGINDEX:
      if (o->value.ts && o->value.ts->len > 0) {
        t.p = o->value.ts->text;
        t.n = static_cast<size_t>(o->value.ts->len);
      }
      break;
    case ZOL_TBINARY:
      if (o->value.s && o->aux > 0) {
        t.p = o->value.s;
        // Binary data has no terminator to take off, so aux is the length itself.
        t.n = static_cast<size_t>(o->aux);
      }
      break;
    default:
      break;
  }
  return t;
}

// Units of a tag 24 value.
size_t WideLen(const TObject* o) {
  if (!o || o->tag != ZOL_TWSTRING || !o->value.ws) return 0;
  return o->aux > 0 ? static_cast<size_t>(o->aux - 1) : zolv2g::u16cslen(o->value.ws);
}

}  // namespace

std::u16string MultiObjToU16String(const TObject* o) {
  // Stricter than NarrowOf: interned and binary values give an empty result here.
  if (!o || o->tag != ZOL_TSTRING) return std::u16string();
  TextView t = NarrowOf(o);
  return zolv2g::GbkBytesToU16(t.p, t.n, "GBK");
}

std::wstring MultiObjToWString(const TObject* o) {
  if (!o || o->tag != ZOL_TSTRING) return std::wstring();
  TextView t = NarrowOf(o);
  return zolv2g::GbkBytesToWide(t.p, t.n);
}

std::string WideObjToString(const TObject* o) {
  size_t n = WideLen(o);
  return n ? zolv2g::U16ToCharset(o->value.ws, n, "GBK") : std::string();
}

std::string ObjToString(const TObject* o) {
  if (o && o->tag == ZOL_TWSTRING) return WideObjToString(o);
  TextView t = NarrowOf(o);
  return t.n ? std::string(t.p, t.n) : std::string();
}

std::wstring ObjToWString(const TObject* o) {
  if (o && o->tag == ZOL_TWSTRING) {
    return zolv2g::U16ToWide(o->value.ws, WideLen(o));
  }
  TextView t = NarrowOf(o);
  return zolv2g::GbkBytesToWide(t.p, t.n);
}

std::string ObjToFileString(const TObject* o) { return UnicodeToUTF8(ObjToWString(o)); }
