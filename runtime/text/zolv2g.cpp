#include "runtime/text/zolv2g.h"

#include <errno.h>
#include <iconv.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include <boost/locale/encoding_utf.hpp>
#include <boost/locale/utf.hpp>

#include "runtime/base/huge_pages.h"

std::string tostring(const char* s, int n) {
  if (!s || n <= 0) return std::string();
  return std::string(s, static_cast<size_t>(n));
}

namespace zolv2g {

namespace {

namespace bconv = boost::locale::conv;
namespace butf = boost::locale::utf;

// Converters are costly to open and these conversions run on every text that
// crosses to Python, so each thread keeps the few it uses open.
class ConverterCache {
 public:
  ~ConverterCache() {
    for (auto& e : entries_) iconv_close(e.cd);
  }

  // A converter in its initial state, or (iconv_t)-1 when it cannot be opened.
  iconv_t Get(const char* to, const char* from) {
    for (auto& e : entries_) {
      if (e.to == to && e.from == from) {
        e.used = ++clock_;
        iconv(e.cd, nullptr, nullptr, nullptr, nullptr);
        return e.cd;
      }
    }
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) return cd;
    // Charset names may come from callers; keep the cache small.
    if (entries_.size() >= kMaxEntries) {
      auto lru = std::min_element(entries_.begin(), entries_.end(),
                                  [](const Entry& x, const Entry& y) { return x.used < y.used; });
      iconv_close(lru->cd);
      entries_.erase(lru);
    }
    entries_.push_back(Entry{to, from, cd, ++clock_});
    return cd;
  }

 private:
  struct Entry {
    std::string to, from;
    iconv_t cd;
    uint64_t used;
  };
  static constexpr size_t kMaxEntries = 16;
  std::vector<Entry> entries_;
  uint64_t clock_ = 0;
};

// The calling thread's cache, or null once the thread's objects are being
// torn down (a destructor of another such object may still convert). The
// flags live outside the owner: stores in a destructor to its own members may
// be dropped by the optimiser.
thread_local ConverterCache* tls_cache = nullptr;
thread_local bool tls_cache_gone = false;

ConverterCache* ThreadCache() {
  if (tls_cache_gone) return nullptr;
  if (!tls_cache) {
    struct Owner {
      ~Owner() {
        delete tls_cache;
        tls_cache = nullptr;
        tls_cache_gone = true;
      }
    };
    thread_local Owner owner;
    (void)owner;
    tls_cache = new ConverterCache;
  }
  return tls_cache;
}

// A converter for one conversion: the thread's cached one, or one opened for
// this call alone after the cache is gone.
class Converter {
 public:
  Converter(const char* to, const char* from) {
    if (ConverterCache* c = ThreadCache()) {
      cd_ = c->Get(to, from);
    } else {
      cd_ = iconv_open(to, from);
      owned_ = true;
    }
  }
  ~Converter() {
    if (owned_ && ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != (iconv_t)-1; }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
  bool owned_ = false;
};

// Drops `unit` bytes of input that the converter will not take.
struct SkipUnit {
  size_t unit;
  size_t operator()(const char*, size_t left) const { return std::min(unit, left); }
};

// Runs all of [in, in+inlen) through cd into out, growing out when it is full.
// On an invalid or unconvertible sequence: with stop set, return false with
// out holding what was converted; otherwise drop skip(ip, left) bytes and go
// on. A converter opened with //IGNORE may report a failure after it skipped
// input itself and stop early, so a failure after progress is simply retried.
template <class C, class Skip>
bool RunIconv(iconv_t cd, const char* in, size_t inlen, Skip skip, bool stop, std::basic_string<C>& out,
              size_t room_bytes) {
  size_t cap_units = room_bytes / sizeof(C) + 8;
  // A large text is written whole: its pages are advised before the first touch.
  out.reserve(cap_units);
  zol::AdviseHugePages(&out[0], out.capacity() * sizeof(C));
  out.resize(cap_units);
  size_t cap = cap_units * sizeof(C);
  size_t written = 0;
  char* ip = const_cast<char*>(in);
  size_t ileft = inlen;
  bool ok = true;
  auto grow = [&] {
    out.resize(out.size() * 2);
    cap = out.size() * sizeof(C);
  };
  while (ileft > 0) {
    char* op = reinterpret_cast<char*>(&out[0]) + written;
    size_t oleft = cap - written;
    char* before = ip;
    size_t r = iconv(cd, &ip, &ileft, &op, &oleft);
    int err = errno;
    written = cap - oleft;
    if (r != (size_t)-1) {
      if (ileft > 0 && ip == before) {  // no progress without a report: never loop
        size_t k = std::min(ileft, std::max<size_t>(1, skip(ip, ileft)));
        ip += k;
        ileft -= k;
      }
      continue;
    }
    if (err == E2BIG) {
      grow();
      continue;
    }
    if (err != EILSEQ && err != EINVAL) {
      ok = false;
      break;
    }
    if (stop) {
      ok = false;
      break;
    }
    if (ip != before) continue;
    size_t k = std::min(ileft, std::max<size_t>(1, skip(ip, ileft)));
    ip += k;
    ileft -= k;
  }
  if (ok) {
    // Return to the initial shift state (stateful targets).
    for (;;) {
      char* op = reinterpret_cast<char*>(&out[0]) + written;
      size_t oleft = cap - written;
      size_t r = iconv(cd, nullptr, nullptr, &op, &oleft);
      written = cap - oleft;
      if (r == (size_t)-1 && errno == E2BIG) {
        grow();
        continue;
      }
      break;
    }
  }
  out.resize(written / sizeof(C));
  return ok;
}

// Converts with a cached converter, dropping what cannot be converted. Dropping
// one byte of narrow input at a time is exactly how the library route skips.
// Returns false when the converter cannot be opened.
template <class C, class Skip = SkipUnit>
bool Convert(const char* to, const char* from, const char* in, size_t inlen, Skip skip, size_t room_bytes,
             std::basic_string<C>& out) {
  out.clear();
  Converter cd(to, from);
  if (!cd.ok()) return false;
  if (inlen == 0) return true;
  RunIconv(cd.get(), in, inlen, skip, false, out, room_bytes);
  return true;
}

size_t MeasureNarrow(const char* s, int n) {
  if (!s) return 0;
  return n > 0 ? static_cast<size_t>(n) : std::strlen(s);
}

size_t MeasureU16(const char16_t* s, int n) {
  if (!s) return 0;
  return n > 0 ? static_cast<size_t>(n) : u16cslen(s);
}

// Length of the leading ASCII run.
size_t AsciiRun(const char* s, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// Bytes of the well-formed UTF-8 character at p (shortest form, no
// surrogates, at most U+10FFFF), or 0 when there is none.
size_t Utf8CharLen(const char* s, size_t left) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  if (left == 0) return 0;
  unsigned c = p[0];
  auto trail = [](unsigned char t) { return (t & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && trail(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return left >= 3 && p[1] >= lo && p[1] <= hi && trail(p[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return left >= 4 && p[1] >= lo && p[1] <= hi && trail(p[2]) && trail(p[3]) ? 4 : 0;
  }
  return 0;
}

// What to drop where the converter stops in UTF-8 input, as the route
// UTF-8 -> wchar_t -> UTF-8 -> GBK drops it: a character without a GBK form
// goes whole; a sequence the wchar_t step rejects goes with every byte that
// step's decoder consumed for it (a cut sequence takes its next byte along).
struct SkipUtf8 {
  size_t operator()(const char* p, size_t left) const {
    if (size_t k = Utf8CharLen(p, left)) return k;
    const char* q = p;
    butf::utf_traits<char>::decode(q, p + left);
    return static_cast<size_t>(q - p);
  }
};

std::string Utf8ToGbk(const char* s, size_t n) {
  std::string out;
  if (n == 0) return out;
  // ASCII is the same in both, and many texts are nothing else.
  if (AsciiRun(s, n) == n) return std::string(s, n);
  Convert("GBK", "UTF-8", s, n, SkipUtf8{}, n, out);
  return out;
}

std::string GbkToUtf8(const char* s, size_t n) {
  std::string out;
  if (n == 0) return out;
  if (AsciiRun(s, n) == n) return std::string(s, n);
  Convert("UTF-8", "GBK", s, n, SkipUnit{1}, n + n / 2, out);
  return out;
}

std::wstring GbkToWide(const char* s, size_t n) {
  std::wstring out;
  if (n == 0) return out;
  static_assert(sizeof(wchar_t) == 4, "wchar_t holds one code point");
  Convert("UTF-32LE", "GBK", s, n, SkipUnit{1}, n * 4, out);
  return out;
}

std::string WideToGbk(const wchar_t* s, size_t n) {
  if (n == 0) return std::string();
  std::string utf8 = bconv::utf_to_utf<char, wchar_t>(s, s + n, bconv::skip);
  return Utf8ToGbk(utf8.data(), utf8.size());
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

// Bytes per code unit of a source charset: what to drop when a converter is
// stuck on input it will not skip by itself.
size_t UnitOf(const std::string& charset) {
  for (const char* p : {"UTF-16", "UTF16", "UCS-2", "UCS2", "UNICODE"})
    if (StartsWithNoCase(charset, p)) return 2;
  for (const char* p : {"UTF-32", "UTF32", "UCS-4", "UCS4", "WCHAR_T"})
    if (StartsWithNoCase(charset, p)) return 4;
  return 1;
}

std::string U16To(const char16_t* s, size_t units, const char* charset) {
  std::string out;
  if (units == 0) return out;
  if (!Convert(charset, "UTF-16LE", reinterpret_cast<const char*>(s), units * 2, SkipUnit{2}, units * 2, out))
    return std::string();
  return out;
}

std::string Char16To(const char16_t* s, int n, const char* charset) { return U16To(s, MeasureU16(s, n), charset); }

std::u16string GbkToU16(const char* s, size_t len, const char* charset) {
  std::u16string out;
  if (len == 0) return out;
  if (!Convert("UTF-16LE", charset, s, len, SkipUnit{1}, len * 2, out)) return std::u16string();
  return out;
}

inline bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

template <class Out>
void JoinSurrogates(const char16_t* s, size_t n, Out put) {
  for (size_t i = 0; i < n; ++i) {
    char16_t u = s[i];
    if (IsHigh(u) && i + 1 < n && IsLow(s[i + 1])) {
      put(static_cast<wchar_t>((((u & 0x3FF) << 10) | (s[i + 1] & 0x3FF)) + 0x10000));
      ++i;
    } else {
      put(static_cast<wchar_t>(u));
    }
  }
}

template <class Out>
void SplitSurrogates(const wchar_t* s, size_t n, Out put) {
  for (size_t i = 0; i < n; ++i) {
    int32_t v = static_cast<int32_t>(s[i]);
    if (v > 0xFFFF) {
      put(static_cast<char16_t>(((v - 0x10000) >> 10) | 0xD800));
      put(static_cast<char16_t>((v & 0x3FF) | 0xDC00));
    } else {
      put(static_cast<char16_t>(v));
    }
  }
}

inline char16_t Fold(char16_t u) { return (u >= 'a' && u <= 'z') ? static_cast<char16_t>(u - 32) : u; }

const char16_t kEmpty16[1] = {0};
inline const char16_t* OrEmpty(const char16_t* s) { return s ? s : kEmpty16; }

template <bool kFold>
const char16_t* Search(const char16_t* hay, const char16_t* needle) {
  size_t hn = u16cslen(hay), nn = u16cslen(needle);
  if (nn == 0) return hay;
  if (nn > hn) return nullptr;
  for (size_t i = 0; i + nn <= hn; ++i) {
    size_t k = 0;
    if (kFold) {
      while (k < nn && Fold(hay[i + k]) == Fold(needle[k])) ++k;
    } else {
      while (k < nn && hay[i + k] == needle[k]) ++k;
    }
    if (k == nn) return hay + i;
  }
  return nullptr;
}

template <bool kFold>
int Compare(const char16_t* a, const char16_t* b) {
  a = OrEmpty(a);
  b = OrEmpty(b);
  for (;; ++a, ++b) {
    char16_t x = kFold ? Fold(*a) : *a, y = kFold ? Fold(*b) : *b;
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

// Numbers are ASCII: the parser stops at the first byte a non-ASCII unit
// would become, so only the leading ASCII units take part. Reading them
// directly keeps the end position on the right unit.
std::string AsciiPrefix(const char16_t* s) {
  std::string t;
  if (!s) return t;
  for (; *s && *s < 0x80; ++s) t += static_cast<char>(*s);
  return t;
}

}  // namespace

std::u16string GbkBytesToU16(const char* s, size_t n, const char* charset) { return GbkToU16(s, n, charset); }
bool CharsetBytesToU16(const char* s, size_t n, const char* charset, std::u16string& out, size_t& dropped) {
  dropped = 0;
  struct CountedSkip {
    size_t* dropped;
    size_t operator()(const char*, size_t left) const {
      size_t k = std::min<size_t>(1, left);
      *dropped += k;
      return k;
    }
  };
  return Convert("UTF-16LE", charset, s, n, CountedSkip{&dropped}, n * 2, out);
}
std::wstring GbkBytesToWide(const char* s, size_t n) { return GbkToWide(s, n); }
std::string U16ToCharset(const char16_t* s, size_t units, const char* charset) { return U16To(s, units, charset); }
std::wstring U16ToWide(const char16_t* s, size_t units) {
  std::wstring out;
  out.reserve(units);
  JoinSurrogates(s, units, [&](wchar_t c) { out.push_back(c); });
  return out;
}

locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// ---- UTF-16 string functions

size_t u16cslen(const char16_t* s) {
  if (!s) return 0;
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

int u16cscmp(const char16_t* a, const char16_t* b) { return Compare<false>(a, b); }

int u16cscasecmp(const char16_t* a, const char16_t* b) { return Compare<true>(a, b); }

int u16csncasecmp(const char16_t* a, const char16_t* b, int n) {
  a = OrEmpty(a);
  b = OrEmpty(b);
  for (int i = 0; i < n; ++i) {
    char16_t x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

const char16_t* u16csstr(const char16_t* hay, const char16_t* needle) { return Search<false>(hay, needle); }

const char16_t* u16cscasestr(const char16_t* hay, const char16_t* needle) { return Search<true>(hay, needle); }

char16_t* u16cscpy(char16_t* dst, const char16_t* src) {
  src = OrEmpty(src);
  size_t i = 0;
  while ((dst[i] = src[i]) != 0) ++i;
  return dst;
}

void u16csncpy(char16_t* dst, const char16_t* src, int n) {
  src = OrEmpty(src);
  for (int i = 0; i < n; ++i) {
    dst[i] = src[i];
    if (src[i] == 0) break;
  }
}

const char16_t* u16chr(const char16_t* s, char16_t c) {
  if (!s || c == 0) return nullptr;
  for (; *s; ++s)
    if (*s == c) return s;
  return nullptr;
}

int u16toi(const char16_t* s) { return static_cast<int>(u16tol(s)); }

long u16tol(const char16_t* s) {
  std::string t = AsciiPrefix(s);
  locale_t c = CLocale();
  return c ? strtol_l(t.c_str(), nullptr, 10, c) : std::strtol(t.c_str(), nullptr, 10);
}

double u16tof(const char16_t* s) { return u16tod(s, nullptr); }

double u16tod(const char16_t* s, char16_t** end) {
  std::string t = AsciiPrefix(s);
  char* stop = nullptr;
  locale_t c = CLocale();
  double v = c ? strtod_l(t.c_str(), &stop, c) : std::strtod(t.c_str(), &stop);
  size_t used = static_cast<size_t>(stop - t.c_str());
  if (end) *end = (!s || s[used] == 0) ? nullptr : const_cast<char16_t*>(s) + used;
  return v;
}

char* strupr(char* s) {
  if (!s) return s;
  for (char* p = s; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
  return s;
}

char* strlwr(char* s) {
  if (!s) return s;
  for (char* p = s; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
  return s;
}

// ---- GBK / UTF-8 / wchar_t back ends

std::wstring UTF8ToUnicodeLinux(const char* s, int n) {
  if (!s || n <= 0) return std::wstring();
  return bconv::utf_to_utf<wchar_t, char>(s, s + n, bconv::skip);
}

std::string UnicodeToUTF8Linux(const wchar_t* s, int n) {
  if (!s || n <= 0) return std::string();
  return bconv::utf_to_utf<char, wchar_t>(s, s + n, bconv::skip);
}

std::string WideToStringLinux(const wchar_t* s, int n) {
  if (!s || n <= 0) return std::string();
  return WideToGbk(s, static_cast<size_t>(n));
}

std::wstring MultiToWStringLinux(const char* s, int n) { return GbkToWide(s, MeasureNarrow(s, n)); }

bool GbkIsExact(const char* s, size_t n) {
  if (AsciiRun(s, n) == n) return true;
  // The converter reads a lone 0x80 as the euro sign; GBK has no such byte.
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x80) return false;
    i += c >= 0x81 && c <= 0xFE ? 2 : 1;
  }
  std::string out;
  Converter cd("UTF-8", "GBK");
  return cd.ok() && RunIconv(cd.get(), s, n, SkipUnit{1}, true, out, n * 2);
}

bool U16IsExact(const char16_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (IsHigh(s[i]) && i + 1 < n && IsLow(s[i + 1]))
      ++i;
    else if (IsHigh(s[i]) || IsLow(s[i]))
      return false;
  }
  return true;
}

// ---- Conversions with UTF-16

std::u16string MultiToU16(const char* s, int n) { return MultiToU16Ex(s, n, nullptr); }

std::u16string MultiToU16Ex(const char* s, int n, const char* charset) {
  return GbkToU16(s, MeasureNarrow(s, n), charset ? charset : "GBK");
}

std::string Char16ToString(const char16_t* s, int n) { return Char16To(s, n, "GBK"); }

std::string Char16ToStringEx(const char16_t* s, int n, const char* charset) {
  if (!charset) return Char16To(s, n, "GBK");
  std::string name(charset, strnlen(charset, 127));
  return Char16To(s, n, name.c_str());
}

std::u16string UTF8ToU16(const char* s, int n) {
  size_t len = MeasureNarrow(s, n);
  std::u16string out;
  if (len == 0) return out;
  if (!Convert("UTF-16LE", "UTF-8", s, len, SkipUnit{1}, len * 2, out)) return std::u16string();
  return out;
}

std::string U16ToUTF8FromPtr(const char16_t* s, int n) {
  std::wstring w = u16toWString(s, n);
  return UnicodeToUTF8(w);
}

std::wstring u16toWString(const char16_t* s, int n) {
  size_t len = MeasureU16(s, n);
  std::wstring out;
  out.reserve(len);
  JoinSurrogates(s, len, [&](wchar_t c) { out.push_back(c); });
  return out;
}

std::u16string WtoU16String(const wchar_t* s, int n) {
  size_t len = !s ? 0 : (n > 0 ? static_cast<size_t>(n) : std::wcslen(s));
  std::u16string out;
  out.reserve(len);
  SplitSurrogates(s, len, [&](char16_t u) { out.push_back(u); });
  return out;
}

size_t _wcsu16_utf162wcs(const char16_t* src, wchar_t* dst, size_t n) {
  if (!src || !dst) return 0;
  size_t k = 0;
  JoinSurrogates(src, n, [&](wchar_t c) { dst[k++] = c; });
  return k;
}

int _wcsu16_wcs2utf16(const wchar_t* src, char16_t* dst, int n) {
  if (!src || !dst || n <= 0) return 0;
  int k = 0;
  SplitSurrogates(src, static_cast<size_t>(n), [&](char16_t u) { dst[k++] = u; });
  return k;
}

bool StrConvBetweenLinux(const std::string& in, std::string& out, const std::string& toCharset,
                         const std::string& fromCharset, int mode) {
  std::string to = toCharset;
  if (mode == 0)
    to += "//IGNORE";
  else if (mode == 1)
    to += "//TRANSLIT";
  Converter cd(to.c_str(), fromCharset.c_str());
  if (!cd.ok()) return false;
  std::string result;
  bool ok = in.empty() ? true
                       : RunIconv(cd.get(), in.data(), in.size(), SkipUnit{UnitOf(fromCharset)}, mode != 0, result,
                                  in.size() * 4);
  out.swap(result);
  return ok;
}

}  // namespace zolv2g

// ---- GBK / UTF-8 / wchar_t

std::string UTF8ToMulti(const char* s, int n) {
  size_t len = zolv2g::MeasureNarrow(s, n);
  return zolv2g::Utf8ToGbk(s, len);
}

std::string MultiToUTF8(const char* s, int n) { return zolv2g::GbkToUtf8(s, zolv2g::MeasureNarrow(s, n)); }

std::string UTF8ToANSI(const std::string& s) { return zolv2g::Utf8ToGbk(s.data(), s.size()); }

std::string ANSIToUTF8(const std::string& s) { return zolv2g::GbkToUtf8(s.data(), s.size()); }

std::string WideToString(const wchar_t* s, int n, int*) { return zolv2g::WideToStringLinux(s, n); }

std::wstring MultiToWString(const char* s, int n) { return zolv2g::MultiToWStringLinux(s, n); }

std::string UnicodeToUTF8FromPtr(const wchar_t* s, int n) { return zolv2g::UnicodeToUTF8Linux(s, n); }

std::string UnicodeToUTF8(const std::wstring& s) {
  if (s.empty()) return std::string();
  return boost::locale::conv::utf_to_utf<char, wchar_t>(s.data(), s.data() + s.size(), boost::locale::conv::skip);
}

std::wstring UTF8ToUnicodeFromPtr(const char* s, int n) { return zolv2g::UTF8ToUnicodeLinux(s, n); }

std::wstring UTF8ToUnicode(const std::string& s) {
  if (s.empty()) return std::wstring();
  return boost::locale::conv::utf_to_utf<wchar_t, char>(s.data(), s.data() + s.size(), boost::locale::conv::skip);
}

bool StrConvBetween(const std::string& in, std::string& out, const std::string& toCharset,
                    const std::string& fromCharset, int mode) {
  return zolv2g::StrConvBetweenLinux(in, out, toCharset, fromCharset, mode);
}

bool StrConvBetweenLinux(const std::string& in, std::string& out, const std::string& toCharset,
                         const std::string& fromCharset, int mode) {
  return zolv2g::StrConvBetweenLinux(in, out, toCharset, fromCharset, mode);
}
