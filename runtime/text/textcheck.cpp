// HZ decoding and the UTF-8 plausibility tests.
#include "runtime/text/textcheck.h"

#include <cstring>

#include "runtime/base/alloc.h"

namespace {

inline unsigned char U(char c) { return static_cast<unsigned char>(c); }

inline bool IsCont(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// A four-byte sequence within Unicode's range: F0 must not be overlong (second
// byte 90..BF) and F4 must stay at or below U+10FFFF (second byte 80..8F).
inline bool IsFourByte(unsigned char c, unsigned char c1, unsigned char c2, unsigned char c3) {
  if (c < 0xF0 || c > 0xF4 || !IsCont(c1) || !IsCont(c2) || !IsCont(c3)) return false;
  if (c == 0xF0) return c1 >= 0x90;
  if (c == 0xF4) return c1 <= 0x8F;
  return true;
}

}  // namespace

// One pass over the text. The decoder's defining form rescans the whole text
// after every block; this keeps the same answers by noting that the decoded
// part never holds "~{" or "~}" itself: only its last byte, a '~' when a block
// decoded to nothing, can pair with the next input byte.
std::string UnHZCode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;  // input still to decode: text[i..n)
  for (;;) {
    // The current text is out + text[i..n); a match may start on out's last byte.
    const bool tildeEnd = !out.empty() && out.back() == '~';
    auto at = [&](size_t k) -> char { return k == 0 && tildeEnd ? '~' : text[i + k - (tildeEnd ? 1 : 0)]; };
    const size_t len = n - i + (tildeEnd ? 1 : 0);
    size_t open = len, close = len;
    for (size_t k = 0; k + 1 < len && (open == len || close == len); ++k) {
      if (at(k) != '~') continue;
      const char c = at(k + 1);
      if (c == '{' && open == len) open = k;
      if (c == '}' && close == len) {
        close = k;
        if (open == len) break;  // "~}" first: decoding ends
      }
    }
    if (open == len || close == len || close < open) break;
    // Local position k is text[base + k]; with tildeEnd, position 0 is out's last byte.
    const size_t start = tildeEnd ? 1 : 0;
    const size_t base = i - start;
    if (tildeEnd && open == 0) out.pop_back();
    out.append(text, base + start, open > start ? open - start : 0);
    for (size_t k = base + open + 2; k < base + close; ++k)
      if (!(U(text[k]) & 0x80)) out += static_cast<char>(U(text[k]) | 0x80);
    i = base + close + 2;
  }
  out.append(text, i, std::string::npos);
  return out;
}

char* Vq_UnHZCode(const char* text) {
  if (!text) return nullptr;
  const std::string r = UnHZCode(text);
  return ZOL_StrdupEx(r.data(), r.size());
}

double ErrorCountUTF8(const char* text, size_t n, size_t* good, size_t* total) {
  size_t g = 0, t = 0;
  auto byteAt = [&](size_t k) -> unsigned char { return k < n ? U(text[k]) : 0; };
  for (size_t i = 0; i < n;) {
    const unsigned char c = U(text[i]);
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC0 && c <= 0xDF && IsCont(byteAt(i + 1))) {
      g += 2, t += 2, i += 2;
    } else if (c >= 0xE0 && c <= 0xEF && IsCont(byteAt(i + 1)) && IsCont(byteAt(i + 2))) {
      g += 3, t += 3, i += 3;
    } else if (IsFourByte(c, byteAt(i + 1), byteAt(i + 2), byteAt(i + 3))) {
      g += 4, t += 4, i += 4;
    } else {
      ++t, ++i;
    }
  }
  if (good) *good = g;
  if (total) *total = t;
  return t == 0 ? 1.0 : static_cast<double>(g) / static_cast<double>(t);
}

bool Vq_IsUTF8(const char* text) {
  if (!text) return false;
  size_t good = 0, total = 0;
  ErrorCountUTF8(text, std::strlen(text), &good, &total);
  return good >= 1 && static_cast<double>(good) > 0.95 * static_cast<double>(total);
}

int ZOL_StrCheckType(const char* text) {
  if (!text || !*text) return 0;
  int expect = 0;
  bool high = false;
  for (const char* p = text; *p; ++p) {
    const unsigned char c = U(*p);
    if (expect > 0) {
      if (!IsCont(c)) return 0;
      --expect;
      continue;
    }
    if (c <= 127) continue;
    high = true;
    if (c <= 0xBF) return 0;
    if (c <= 0xDF)
      expect = 1;
    else if (c <= 0xEF)
      expect = 2;
    else if (c <= 0xF7)
      expect = 3;
    else if (c == 0xFC || c == 0xFD)
      expect = 5;
    else
      expect = 4;
  }
  return expect > 0 ? 0 : (high ? 1 : 2);
}
