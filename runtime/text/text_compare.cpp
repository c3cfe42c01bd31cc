/*
 * Compares pointer-and-length texts and tests prefixes and suffixes without allocating or keeping
 * any state. The explicit-length comparisons share one scheme: look at the common part first, and
 * let the length difference decide only when that part ties. The prefix and suffix functions are
 * thin wrappers over two templates, which pass the same length for both sides so that the
 * tie-break drops out and only the elements count. Narrow and UTF-16 text go through the same
 * templates, with small overloads choosing the element view and the exact comparison.
 */
#include "runtime/text/text_compare.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "runtime/text/mbchar.h"

namespace {

// aLen - bLen without overflow for lengths of any sign.
int32_t LengthDiff(int32_t aLen, int32_t bLen) {
  // Lengths of opposite sign can differ by more than 32 bits hold: INT32_MAX and -1 give 2^31,
  // which is clamped to INT32_MAX. The lower clamp is -INT32_MAX, so a result can be negated
  // without overflow.
  int64_t d = static_cast<int64_t>(aLen) - bLen;
  if (d > INT32_MAX) return INT32_MAX;
  if (d < -INT32_MAX) return -INT32_MAX;
  return static_cast<int32_t>(d);
}

// Elements both texts have; 0 when either is missing.
int32_t Common(const void* a, int32_t aLen, const void* b, int32_t bLen) {
  if (!a || !b) return 0;
  // A negative length counts as nothing in common, which keeps it from becoming a huge size_t in
  // the memcmp calls.
  int32_t m = aLen < bLen ? aLen : bLen;
  return m > 0 ? m : 0;
}

// The first differing pair decides, whatever the lengths: "abc" against "ABD" ties twice, then
// gives 'C' - 'D' = -1.
template <typename Elem>
int32_t TextCompare(const Elem* a, int32_t aLen, const Elem* b, int32_t bLen) {
  int32_t m = Common(a, aLen, b, bLen);
  for (int32_t i = 0; i < m; ++i)
    if (int32_t d = Vq_charcmp(a[i], b[i])) return d;
  return LengthDiff(aLen, bLen);
}

// Overloads let the caseless branches of Starts and Ends call TextCompare for either element type;
// narrow bytes get the same signed view as in Vq_textcmp.
const signed char* AsCmp(const char* p) { return reinterpret_cast<const signed char*>(p); }
const char16_t* AsCmp(const char16_t* p) { return p; }
int32_t Exact(const char* a, int32_t aLen, const char* b, int32_t bLen);
int32_t Exact(const char16_t* a, int32_t aLen, const char16_t* b, int32_t bLen);

}  // namespace

// memcmp orders bytes as unsigned, so 0x80 sorts above ASCII here but below it in Vq_textcmp.
// Embedded NULs are compared like other bytes.
int32_t Vq_strcmp(const char* a, int32_t aLen, const char* b, int32_t bLen) {
  int32_t m = Common(a, aLen, b, bLen);
  if (m > 0)
    if (int r = std::memcmp(a, b, static_cast<size_t>(m))) return r;
  return LengthDiff(aLen, bLen);
}

// Because memory bytes are compared, the sign need not follow code unit order: on a little-endian
// machine U+0100 (00 01) sorts before U+0001 (01 00). Equality is unaffected.
int32_t Vq_wcscmp(const char16_t* a, int32_t aLen, const char16_t* b, int32_t bLen) {
  int32_t m = Common(a, aLen, b, bLen);
  if (m > 0)
    if (int r = std::memcmp(a, b, static_cast<size_t>(m) * 2)) return r;
  return LengthDiff(aLen, bLen);
}

int32_t Vq_charcmp(int32_t c1, int32_t c2) {
  if (c1 == c2) return 0;
  // Clearing bit 0x20 turns a-z into A-Z, but also '{' into '['. Hence both results must be
  // letters before they are used; '{' against '[' falls through to the plain difference, 32.
  int32_t u1 = c1 & ~0x20, u2 = c2 & ~0x20;
  if (u1 >= 'A' && u1 <= 'Z' && u2 >= 'A' && u2 <= 'Z') return u1 - u2;
  int64_t d = static_cast<int64_t>(c1) - c2;
  return d > INT32_MAX ? INT32_MAX : d < -INT32_MAX ? -INT32_MAX : static_cast<int32_t>(d);
}

int32_t Vq_textcmp(const char* a, int32_t aLen, const char* b, int32_t bLen) {
  return TextCompare(reinterpret_cast<const signed char*>(a), aLen, reinterpret_cast<const signed char*>(b), bLen);
}

int32_t Vq_wtextcmp(const char16_t* a, int32_t aLen, const char16_t* b, int32_t bLen) {
  return TextCompare(a, aLen, b, bLen);
}

namespace {
int32_t Exact(const char* a, int32_t aLen, const char* b, int32_t bLen) { return Vq_strcmp(a, aLen, b, bLen); }
int32_t Exact(const char16_t* a, int32_t aLen, const char16_t* b, int32_t bLen) { return Vq_wcscmp(a, aLen, b, bLen); }
}  // namespace

bool Vq_sametext(const char* a, int32_t aLen, const char* b, int32_t bLen) {
  // Folding never changes the number of elements, so unequal lengths settle the answer before any
  // element is read.
  return aLen == bLen && Vq_textcmp(a, aLen, b, bLen) == 0;
}

bool Vq_wsametext(const char16_t* a, int32_t aLen, const char16_t* b, int32_t bLen) {
  return aLen == bLen && Vq_wtextcmp(a, aLen, b, bLen) == 0;
}

// The code page is ignored, and a null text is treated as empty.
int32_t ZOL_StrComp_CP(int32_t, const char* a, int32_t aLen, const char* b, int32_t bLen, bool caseSensitive) {
  if (!a) a = "";
  if (!b) b = "";
  // Only when both lengths are negative do the terminators alone bound the comparison; strcasecmp
  // folds by the current C locale, unlike Vq_charcmp.
  if (aLen < 0 && bLen < 0) return caseSensitive ? std::strcmp(a, b) : strcasecmp(a, b);
  if (aLen < 0) aLen = static_cast<int32_t>(std::min<size_t>(std::strlen(a), INT32_MAX));
  if (bLen < 0) bLen = static_cast<int32_t>(std::min<size_t>(std::strlen(b), INT32_MAX));
  const size_t m = static_cast<size_t>(aLen < bLen ? aLen : bLen);
  if (m > 0) {
    // strncmp stops where a NUL-terminated copy of the first m bytes would.
    int r = caseSensitive ? std::strncmp(a, b, m) : strncasecmp(a, b, m);
    if (r != 0) return r;
  }
  // Reached on a tie: "abc" with length 3 against "abcd" with length -1 measures 4, ties over 3
  // bytes and returns -1.
  return LengthDiff(aLen, bLen);
}

namespace {

// An empty sub matches, since no element is left to differ.
template <typename Char>
bool Starts(const Char* sub, int32_t subLen, const Char* text, int32_t textLen, bool caseless) {
  if (textLen < subLen) return false;
  if (caseless) return TextCompare(AsCmp(text), subLen, AsCmp(sub), subLen) == 0;
  return Exact(text, subLen, sub, subLen) == 0;
}

template <typename Char>
bool Ends(const Char* sub, int32_t subLen, const Char* text, int32_t textLen, bool caseless) {
  // A negative subLen must be refused before the subtraction: textLen 5 and subLen -1 would put
  // the tail at text + 6.
  if (textLen < subLen || subLen < 0) return false;
  const Char* tail = text + (textLen - subLen);
  if (caseless) return TextCompare(AsCmp(tail), subLen, AsCmp(sub), subLen) == 0;
  return Exact(tail, subLen, sub, subLen) == 0;
}

// The tail of the suffix must not start on a trail byte.
bool TailOnBoundary(const char* text, int32_t subLen, int32_t textLen) {
  // An empty suffix has no first byte to classify; its index would be textLen, one past the last
  // byte.
  return subLen == 0 || ByteTypeIn(text, textLen, textLen - subLen) != mbTrailByte;
}

}  // namespace

bool Vq_AnsiStartsStr(const char* sub, int32_t subLen, const char* text, int32_t textLen) {
  return Starts(sub, subLen, text, textLen, false);
}
bool Vq_StartsStr(const char* sub, int32_t subLen, const char* text, int32_t textLen) {
  return Starts(sub, subLen, text, textLen, false);
}
bool Vq_AnsiStartsText(const char* sub, int32_t subLen, const char* text, int32_t textLen) {
  return Starts(sub, subLen, text, textLen, true);
}
bool Vq_StartsText(const char* sub, int32_t subLen, const char* text, int32_t textLen) {
  return Starts(sub, subLen, text, textLen, true);
}
bool Vq_AnsiEndsStr(const char* sub, int32_t subLen, const char* text, int32_t textLen) {
  // Ends must run first: it establishes 0 <= subLen <= textLen, which keeps the index
  // TailOnBoundary computes inside the text.
  return Ends(sub, subLen, text, textLen, false) && TailOnBoundary(text, subLen, textLen);
}
bool Vq_AnsiEndsText(const char* sub, int32_t subLen, const char* text, int32_t textLen) {
  return Ends(sub, subLen, text, textLen, true) && TailOnBoundary(text, subLen, textLen);
}
// Bytes only: if 0xD6 0x41 is one double-byte character, the suffix "A" matches here, while
// Vq_AnsiEndsStr rejects it when 0x41 is classified as a trail byte.
bool Vq_EndsStr(const char* sub, int32_t subLen, const char* text, int32_t textLen) {
  return Ends(sub, subLen, text, textLen, false);
}
bool Vq_EndsText(const char* sub, int32_t subLen, const char* text, int32_t textLen) {
  return Ends(sub, subLen, text, textLen, true);
}
bool Vq_AnsiStartsStrW(const char16_t* sub, int32_t subLen, const char16_t* text, int32_t textLen) {
  return Starts(sub, subLen, text, textLen, false);
}
bool Vq_StartsStrW(const char16_t* sub, int32_t subLen, const char16_t* text, int32_t textLen) {
  return Starts(sub, subLen, text, textLen, false);
}
bool Vq_AnsiStartsTextW(const char16_t* sub, int32_t subLen, const char16_t* text, int32_t textLen) {
  return Starts(sub, subLen, text, textLen, true);
}
bool Vq_StartsTextW(const char16_t* sub, int32_t subLen, const char16_t* text, int32_t textLen) {
  return Starts(sub, subLen, text, textLen, true);
}
// With the text D83D DE00, a single surrogate pair, the suffix DE00 alone matches.
bool Vq_AnsiEndsStrW(const char16_t* sub, int32_t subLen, const char16_t* text, int32_t textLen) {
  return Ends(sub, subLen, text, textLen, false);
}
bool Vq_EndsStrW(const char16_t* sub, int32_t subLen, const char16_t* text, int32_t textLen) {
  return Ends(sub, subLen, text, textLen, false);
}
// Only ASCII letters fold, so U+00E9 and U+00C9 stay different although they are 0x20 apart.
bool Vq_AnsiEndsTextW(const char16_t* sub, int32_t subLen, const char16_t* text, int32_t textLen) {
  return Ends(sub, subLen, text, textLen, true);
}
bool Vq_EndsTextW(const char16_t* sub, int32_t subLen, const char16_t* text, int32_t textLen) {
  return Ends(sub, subLen, text, textLen, true);
}
