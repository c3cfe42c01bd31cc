#include "runtime/text/text_search.h"

#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/text/mbchar.h"
#include "runtime/text/zolv2g.h"

namespace {

inline unsigned char FoldAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
inline char16_t FoldAscii(char16_t c) { return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 32) : c; }

bool InLeadRange(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

struct Narrow {
  using Unit = unsigned char;
  static bool Walks() { return MultibyteSwitch(); }
  // Whether pos starts a character, given a character start `known` <= pos,
  // without walking from `known`: the byte before a run of lead-range bytes
  // (0x81..0xFE) ends a character, and inside the run the bytes pair up (any
  // lead-range byte is a valid trail). So pos is a start when an even number
  // of run bytes precede it, or when the last of them cannot take t[pos] as
  // its trail. Only the run back to `known` is looked at.
  static bool Boundary(const Unit* t, int64_t n, int64_t known, int64_t pos) {
    if (pos <= known || pos >= n) return true;
    int64_t j = pos - 1;
    while (j >= known && InLeadRange(t[j])) --j;
    if (((pos - (j + 1)) & 1) == 0) return true;
    return !ZOL_IsGB18030Char(t[pos - 1], t[pos]);
  }
  // A match may not end on the lead of a multi-byte character (its trail
  // would lie outside the match): the position after it must be a start.
  static bool CutsEnd(const Unit* t, int64_t n, int64_t known, int64_t end) { return !Boundary(t, n, known, end); }
  // Next index from i on holding a or b (both may be equal), or n.
  static int64_t Skip(const Unit* t, int64_t n, int64_t i, Unit a, Unit b) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(static_cast<char>(a)), vb = _mm_set1_epi8(static_cast<char>(b));
    for (; i + 16 <= n; i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
      const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)));
      if (mask) return i + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    while (i < n && t[i] != a && t[i] != b) ++i;
    return i;
  }
};

struct Wide {
  using Unit = char16_t;
  static bool Walks() { return true; }
  static bool High(Unit u) { return u >= 0xD800 && u <= 0xDBFF; }
  static bool Low(Unit u) { return u >= 0xDC00 && u <= 0xDFFF; }
  // Only the low half of a surrogate pair is no character start.
  static bool Boundary(const Unit* t, int64_t n, int64_t, int64_t pos) {
    return pos <= 0 || pos >= n || !(Low(t[pos]) && High(t[pos - 1]));
  }
  static bool CutsEnd(const Unit* t, int64_t, int64_t, int64_t end) { return High(t[end - 1]); }
  static int64_t Skip(const Unit* t, int64_t n, int64_t i, Unit a, Unit b) {
    while (i < n && t[i] != a && t[i] != b) ++i;
    return i;
  }
};

// Knuth-Morris-Pratt over (optionally folded) elements, so that no text, not
// even a long run of lead bytes against a sub of the same bytes, costs more
// than one pass. Character starts are decided from the last known start, which
// only moves forward.
template <typename T>
const typename T::Unit* Find(const typename T::Unit* t, int64_t n, const typename T::Unit* s, int64_t m, bool caseless,
                             bool charAware, bool rejectCutEnd) {
  using Unit = typename T::Unit;
  if (m <= 0 || n < m) return nullptr;
  auto fold = [caseless](Unit c) { return caseless ? FoldAscii(c) : c; };
  int32_t small[64];
  std::unique_ptr<int32_t[]> big;
  int32_t* fail = small;
  if (m > 64) {
    big.reset(new int32_t[static_cast<size_t>(m)]);
    fail = big.get();
  }
  fail[0] = 0;
  for (int64_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && fold(s[i]) != fold(s[k])) k = fail[k - 1];
    if (fold(s[i]) == fold(s[k])) ++k;
    fail[i] = static_cast<int32_t>(k);
  }
  const bool walk = charAware && T::Walks();
  const Unit first = fold(s[0]);
  const Unit firstOther = caseless && first >= 'A' && first <= 'Z' ? static_cast<Unit>(first + 32) : first;
  int64_t b = 0;  // a character start at or before the next candidate
  int64_t e = 0;  // a character start at or before the next match end
  int64_t k = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (k == 0) {
      i = T::Skip(t, n, i, first, firstOther);  // to the next element that can begin a match
      if (i == n) break;
    }
    while (k > 0 && fold(t[i]) != fold(s[k])) k = fail[k - 1];
    if (fold(t[i]) == fold(s[k])) ++k;
    if (k < m) continue;
    const int64_t pos = i - m + 1;
    k = fail[k - 1];
    if (!walk) return t + pos;
    const bool start = T::Boundary(t, n, b, pos);
    b = start ? pos : pos + 1;  // inside a pair: the pair ends at pos
    if (!start) continue;
    if (rejectCutEnd) {
      const int64_t end = i + 1;
      const bool cut = T::CutsEnd(t, n, e > pos ? e : pos, end);
      e = cut ? end + 1 : end;
      if (cut) continue;
    }
    return t + pos;
  }
  return nullptr;
}

template <typename Char>
int64_t Measure(const Char* s, int32_t len) {
  return len < 0 ? static_cast<int64_t>(StrLen(s)) : len;
}

const char* NarrowSearch(const char* text, int32_t textLen, const char* sub, int32_t subLen, bool caseless,
                         bool charAware, bool rejectCutEnd) {
  if (!text || !sub) return nullptr;
  const int64_t n = Measure(text, textLen), m = Measure(sub, subLen);
  auto t = reinterpret_cast<const unsigned char*>(text);
  auto r = Find<Narrow>(t, n, reinterpret_cast<const unsigned char*>(sub), m, caseless, charAware, rejectCutEnd);
  return r ? text + (r - t) : nullptr;
}

const char16_t* WideSearch(const char16_t* text, int32_t textLen, const char16_t* sub, int32_t subLen, bool caseless,
                           bool charAware) {
  if (!text || !sub) return nullptr;
  return Find<Wide>(text, Measure(text, textLen), sub, Measure(sub, subLen), caseless, charAware, charAware);
}

// Membership of a byte in a delimiter set (the NUL never belongs).
struct ByteSet {
  bool in[256] = {};
  explicit ByteSet(const char* d) {
    for (; d && *d; ++d) in[static_cast<unsigned char>(*d)] = true;
  }
  bool operator()(char c) const { return in[static_cast<unsigned char>(c)]; }
};

bool InUnits(const char16_t* d, char16_t u) { return u != 0 && d && zolv2g::u16chr(d, u) != nullptr; }

}  // namespace

const char* StrStr(const char* text, int32_t textLen, const char* sub, int32_t subLen, bool caseless, bool charAware) {
  return NarrowSearch(text, textLen, sub, subLen, caseless, charAware, true);
}

const char16_t* StrStr(const char16_t* text, int32_t textLen, const char16_t* sub, int32_t subLen, bool caseless,
                       bool charAware) {
  return WideSearch(text, textLen, sub, subLen, caseless, charAware);
}

const char* AnsiStrScan(const char* text, char ch) {
  if (!text) return nullptr;
  if (ch == 0) return text + std::strlen(text);
  if (!MultibyteSwitch()) return std::strchr(text, ch);
  for (const char* p = text; *p;) {
    const int n = StrCharLength(p);
    if (n == 1 && *p == ch) return p;
    p += n;
  }
  return nullptr;
}

const char16_t* AnsiStrScan(const char16_t* text, char16_t ch) {
  if (!text) return nullptr;
  if (ch == 0) return text + StrLen(text);
  if (ch >= 0xD800 && ch <= 0xDFFF) return nullptr;
  return zolv2g::u16chr(text, ch);
}

const char* Vq_StrStr(const char* text, int32_t textLen, const char* sub, int32_t subLen, bool ansi) {
  return StrStr(text, textLen, sub, subLen, false, ansi);
}
const char16_t* Vq_StrStrW(const char16_t* text, int32_t textLen, const char16_t* sub, int32_t subLen, bool ansi) {
  return StrStr(text, textLen, sub, subLen, false, ansi);
}
const char* Vq_TextText(const char* text, int32_t textLen, const char* sub, int32_t subLen) {
  return StrStr(text, textLen, sub, subLen, true, true);
}
const char16_t* Vq_TextTextW(const char16_t* text, int32_t textLen, const char16_t* sub, int32_t subLen) {
  return StrStr(text, textLen, sub, subLen, true, true);
}
bool Vq_AnsiContainsStr(const char* text, int32_t textLen, const char* sub, int32_t subLen) {
  return StrStr(text, textLen, sub, subLen, false, true) != nullptr;
}
bool Vq_AnsiContainsStrW(const char16_t* text, int32_t textLen, const char16_t* sub, int32_t subLen) {
  return StrStr(text, textLen, sub, subLen, false, true) != nullptr;
}
bool Vq_ContainsStr(const char* text, int32_t textLen, const char* sub, int32_t subLen) {
  return StrStr(text, textLen, sub, subLen, false, false) != nullptr;
}
bool Vq_ContainsStrW(const char16_t* text, int32_t textLen, const char16_t* sub, int32_t subLen) {
  return StrStr(text, textLen, sub, subLen, false, false) != nullptr;
}
bool Vq_AnsiContainsText(const char* text, int32_t textLen, const char* sub, int32_t subLen) {
  return StrStr(text, textLen, sub, subLen, true, true) != nullptr;
}
bool Vq_AnsiContainsTextW(const char16_t* text, int32_t textLen, const char16_t* sub, int32_t subLen) {
  return StrStr(text, textLen, sub, subLen, true, true) != nullptr;
}
bool Vq_ContainsText(const char* text, int32_t textLen, const char* sub, int32_t subLen) {
  return StrStr(text, textLen, sub, subLen, true, false) != nullptr;
}
bool Vq_ContainsTextW(const char16_t* text, int32_t textLen, const char16_t* sub, int32_t subLen) {
  return StrStr(text, textLen, sub, subLen, true, false) != nullptr;
}

const char* Vq_AnsiStrPos(const char* text, const char* sub) {
  return NarrowSearch(text, -1, sub, -1, false, true, false);
}

int32_t Vq_AnsiPos(const char* sub, const char* text) {
  const char* p = Vq_AnsiStrPos(text, sub);
  if (!p) return -1;
  const int64_t off = p - text;
  if (!MultibyteSwitch()) return static_cast<int32_t>(off);
  int64_t pos = 0, count = 0;
  while (pos < off) {
    pos += StrCharLength(text + pos);
    ++count;
  }
  return static_cast<int32_t>(count);
}

bool Vq_IsDelimiter(const char* delimiters, const char* text, int32_t index) {
  if (!text || !delimiters || index < 0) return false;
  const size_t len = std::strlen(text);
  if (static_cast<size_t>(index) >= len) return false;
  if (ByteTypeIn(text, static_cast<int64_t>(len), index) != mbSingleByte) return false;
  return ByteSet(delimiters)(text[index]);
}

bool Vq_IsDelimiterW(const char16_t* delimiters, const char16_t* text, int32_t index) {
  if (!text || index < 0 || static_cast<size_t>(index) >= StrLen(text)) return false;
  const char16_t u = text[index];
  if (u >= 0xD800 && u <= 0xDFFF) return false;
  return InUnits(delimiters, u);
}

int32_t Vq_LastDelimiter(const char* delimiters, const char* text) {
  if (!text || !delimiters) return -1;
  const ByteSet in(delimiters);
  const int64_t len = static_cast<int64_t>(std::strlen(text));
  int64_t last = -1;
  if (!MultibyteSwitch()) {
    for (int64_t i = len - 1; i >= 0; --i)
      if (in(text[i])) return static_cast<int32_t>(i);
    return -1;
  }
  // One forward walk. Scanning down from the end, a delimiter that is a trail
  // byte is passed over together with its lead; any other delimiter byte is
  // the answer. So a double-byte character offers its lead only when its
  // trail is no delimiter.
  for (int64_t pos = 0; pos < len;) {
    const int n = StrCharLengthIn(text, len, pos);
    if (n == 1 ? in(text[pos]) : in(text[pos]) && !in(text[pos + 1])) last = pos;
    pos += n;
  }
  return static_cast<int32_t>(last);
}

int32_t Vq_LastDelimiterW(const char16_t* delimiters, const char16_t* text) {
  if (!text || !delimiters) return -1;
  for (int64_t i = static_cast<int64_t>(StrLen(text)) - 1; i >= 0;) {
    const char16_t u = text[i];
    if (!InUnits(delimiters, u)) {
      --i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      i -= 2;
    } else {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}
