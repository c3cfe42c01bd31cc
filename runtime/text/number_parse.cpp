#include "runtime/text/number_parse.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <limits>
#include <type_traits>

#include "runtime/text/format_settings.h"
#include "runtime/text/text_compare.h"
#include "runtime/text/zolv2g.h"

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsSpace(char16_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

template <typename Char>
bool IsDigit(Char c) {
  return c >= '0' && c <= '9';
}

template <typename Char>
int DigitOf(Char c, unsigned base) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (base == 16) {
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a') + 10;
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A') + 10;
  }
  return -1;
}

template <typename Char>
Char Fold(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c + 32) : c;
}

// r < 0 reads up to the NUL. `measured` stands for a limit of exactly the
// text's length, which differs from no limit only in that nothing may be left
// after the sign: the text needs no measuring pass.
template <typename Char, typename Int>
bool ParseInt(const Char* s, Int& out, int64_t r, bool measured) {
  using U = std::make_unsigned_t<Int>;
  out = 0;
  if (!s) return false;
  auto use = [&r] {
    if (r > 0) --r;
  };
  while (IsSpace(*s)) {
    ++s;
    use();
  }
  bool negative = false;
  if (*s == '-' || *s == '+') {
    negative = *s == '-';
    ++s;
    use();
  }
  if (r == 0 || (measured && *s == 0)) return false;
  unsigned base = 10;
  if (*s == 'X' || *s == 'x' || *s == '$') {
    base = 16;
    ++s;
    use();
  } else if (*s == '0' && (s[1] == 'x' || s[1] == 'X') && (r < 0 || r >= 2)) {
    // A limit that ends between '0' and 'x' leaves the '0' a decimal digit.
    base = 16;
    s += 2;
    use();
    use();
  }
  U v = 0;
  for (;; ++s) {
    if (*s == 0) {
      if (r > 0) return false;
      break;
    }
    if (r == 0) break;
    int d = DigitOf(*s, base);
    if (d < 0) return false;
    U next;
    if (__builtin_mul_overflow(v, static_cast<U>(base), &next) ||
        __builtin_add_overflow(next, static_cast<U>(d), &next))
      return false;  // needs more bits than the type has
    v = next;
    out = static_cast<Int>(v);
    use();
  }
  if (negative) {
    // A minus sign reaches down to the type's minimum and no further: the
    // magnitude of a negative value has one bit less than the unsigned width.
    if (v > (U(1) << (sizeof(U) * 8 - 1))) return false;
    out = static_cast<Int>(static_cast<U>(U(0) - v));
  }
  return true;
}

double QuietNaN() { return std::numeric_limits<double>::quiet_NaN(); }

// "#DIV/0!", "NAN", "INF", "-INF" (letters in any case, nothing after).
template <typename Char>
bool SpecialFloat(const Char* s, double& v) {
  if (s[0] == '#' && Fold(s[1]) == 'd' && Fold(s[2]) == 'i' && Fold(s[3]) == 'v' && s[4] == '/' && s[5] == '0' &&
      s[6] == '!' && s[7] == 0) {
    v = QuietNaN();
    return true;
  }
  if (Fold(s[0]) == 'n' && Fold(s[1]) == 'a' && Fold(s[2]) == 'n' && s[3] == 0) {
    v = QuietNaN();
    return true;
  }
  const Char* p = s[0] == '-' ? s + 1 : s;
  if (Fold(p[0]) == 'i' && Fold(p[1]) == 'n' && Fold(p[2]) == 'f' && p[3] == 0) {
    v = p == s ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    return true;
  }
  return false;
}

bool ParseFloat(const char* s, double& v) {
  if (SpecialFloat(s, v)) return true;
  char* end = nullptr;
  locale_t c = zolv2g::CLocale();
  v = c ? strtod_l(s, &end, c) : std::strtod(s, &end);
  if (std::isnan(v)) v = QuietNaN();  // strtod's "-nan" would keep its sign
  return end != s && *end == 0;
}

bool ParseFloat(const char16_t* s, double& v) {
  if (SpecialFloat(s, v)) return true;
  char16_t* end = nullptr;
  v = zolv2g::u16tod(s, &end);
  if (std::isnan(v)) v = QuietNaN();
  // u16tod leaves end null once the whole text is consumed.
  return s[0] != 0 && end == nullptr;
}

// An exponent is read up to this magnitude: anything larger already moves
// every digit out of (or far beyond) the 19 digits an amount can have.
constexpr int64_t kExponentCap = 1000000000;
constexpr uint64_t kTwo63 = uint64_t(1) << 63;

template <typename Char>
bool TextToCurrency(const Char* t, double* out, const TFormatSettings* settings) {
  if (!t) return false;
  const TFormatSettings& fs = settings ? *settings : GlobalFormatSet;
  const Char sep = static_cast<Char>(static_cast<unsigned char>(fs.DecimalSeparator));
  size_t i = 0;
  while (t[i] == ' ') ++i;
  if (t[i] == 0) return false;
  bool negative = false;
  if (t[i] == '+' || t[i] == '-') {
    negative = t[i] == '-';
    ++i;
    if (t[i] == 0) return false;
  }
  const size_t iBeg = i;
  while (IsDigit(t[i])) ++i;
  const size_t nI = i - iBeg;
  size_t fBeg = i, nF = 0;
  if (sep != 0 && t[i] == sep) {
    fBeg = ++i;
    while (IsDigit(t[i])) ++i;
    nF = i - fBeg;
  }
  int64_t x = 0;
  if (t[i] == 'E' || t[i] == 'e') {
    ++i;
    bool expNegative = false;
    if (t[i] == '+' || t[i] == '-') {
      expNegative = t[i] == '-';
      ++i;
    }
    for (; IsDigit(t[i]); ++i)
      if (x < kExponentCap) x = x * 10 + (t[i] - '0');
    if (expNegative) x = -x;
  }
  if (nI == 0 && nF == 0) return false;
  while (t[i] == ' ') ++i;
  if (t[i] != 0) return false;

  // The digits I and F read as one run D; the point sits after q of them once
  // it moved four places right (units of 1/10000) and x places more. Leading
  // zeros are dropped first: they change neither the value nor the rounding.
  const size_t nD = nI + nF;
  auto digit = [&](size_t j) -> int { return static_cast<int>(j < nI ? t[iBeg + j] - '0' : t[fBeg + (j - nI)] - '0'); };
  size_t lead = 0;
  while (lead < nD && digit(lead) == 0) ++lead;
  uint64_t n = 0;
  if (lead < nD) {
    const int64_t q = static_cast<int64_t>(nI) + x + 4 - static_cast<int64_t>(lead);
    if (q > 19) return false;  // at least 10^19 units
    if (q >= 0) {
      for (int64_t j = 0; j < q; ++j) {
        size_t at = lead + static_cast<size_t>(j);
        n = n * 10 + static_cast<uint64_t>(at < nD ? digit(at) : 0);
      }
      if (n > kTwo63) return false;
      const size_t f = lead + static_cast<size_t>(q);  // first digit after the point
      if (f < nD) {
        int f0 = digit(f);
        bool up = f0 > 5;
        if (f0 == 5) {
          bool rest = false;
          for (size_t j = f + 1; j < nD && !rest; ++j) rest = digit(j) != 0;
          up = rest || (n & 1) != 0;
        }
        if (up) ++n;
      }
    }
    // q < 0: the first digit after the point is a padding zero, so 0.
  }
  if (!negative && n >= kTwo63) return false;
  if (negative && n > kTwo63) return false;
  const int64_t v = negative ? static_cast<int64_t>(uint64_t(0) - n) : static_cast<int64_t>(n);
  *out = static_cast<double>(v % 10000) / 10000 + static_cast<double>(v / 10000);
  return true;
}

}  // namespace

template <typename Char, typename Int>
bool TryStrToInt(const Char* s, Int& out, int length) {
  return ParseInt<Char, Int>(s, out, length, false);
}
template bool TryStrToInt<char, int32_t>(const char*, int32_t&, int);
template bool TryStrToInt<char, int64_t>(const char*, int64_t&, int);
template bool TryStrToInt<char16_t, int32_t>(const char16_t*, int32_t&, int);
template bool TryStrToInt<char16_t, int64_t>(const char16_t*, int64_t&, int);

namespace {
template <typename Char, typename Int>
bool TryMeasured(const Char* s, Int* out) {
  Int v = 0;
  bool ok = s && ParseInt<Char, Int>(s, v, -1, true);
  if (out) *out = v;
  return ok;
}
}  // namespace

bool Vq_trystrtoint(const char* s, int32_t* out) { return TryMeasured(s, out); }
int32_t Vq_strtointdef(const char* s, int32_t def) {
  int32_t v;
  return TryMeasured(s, &v) ? v : def;
}
bool Vq_trystrtoint64(const char* s, int64_t* out) { return TryMeasured(s, out); }
int64_t Vq_strtoint64def(const char* s, int64_t def) {
  int64_t v;
  return TryMeasured(s, &v) ? v : def;
}
bool Vq_trywstrtoint(const char16_t* s, int32_t* out) { return TryMeasured(s, out); }
int32_t Vq_wstrtointdef(const char16_t* s, int32_t def) {
  int32_t v;
  return TryMeasured(s, &v) ? v : def;
}
bool Vq_trywstrtoint64(const char16_t* s, int64_t* out) { return TryMeasured(s, out); }
int64_t Vq_wstrtoint64def(const char16_t* s, int64_t def) {
  int64_t v;
  return TryMeasured(s, &v) ? v : def;
}

bool Vq_strtobooldef(const char* s, bool def) {
  if (!s) return def;
  if (strcasecmp(s, "true") == 0) return true;
  if (strcasecmp(s, "false") == 0) return false;
  int64_t v;
  return TryMeasured(s, &v) ? v != 0 : def;
}
bool Vq_strtobool(const char* s) { return Vq_strtobooldef(s, false); }

bool Vq_wstrtobooldef(const char16_t* s, bool def) {
  if (!s) return def;
  const int n = static_cast<int>(std::min<size_t>(zolv2g::u16cslen(s), 8));
  if (Vq_wsametext(s, n, u"true", 4)) return true;
  if (Vq_wsametext(s, n, u"false", 5)) return false;
  int64_t v;
  return TryMeasured(s, &v) ? v != 0 : def;
}
bool Vq_wstrtobool(const char16_t* s) { return Vq_wstrtobooldef(s, false); }

bool Vq_trystrtofloat(const char* s, double* out) {
  double v = 0;
  bool ok = s && ParseFloat(s, v);
  if (out) *out = v;
  return ok;
}
double Vq_strtofloat(const char* s) {
  double v;
  return s && ParseFloat(s, v) ? v : QuietNaN();
}
double Vq_strtofloatdef(const char* s, double def) {
  double v;
  return s && ParseFloat(s, v) ? v : def;
}
bool Vq_trywstrtofloat(const char16_t* s, double* out) {
  double v = 0;
  bool ok = s && ParseFloat(s, v);
  if (out) *out = v;
  return ok;
}
double Vq_wstrtofloat(const char16_t* s) {
  double v;
  return s && ParseFloat(s, v) ? v : QuietNaN();
}
double Vq_wstrtofloatdef(const char16_t* s, double def) {
  double v;
  return s && ParseFloat(s, v) ? v : def;
}

bool Vq_TextToCurrencyA(const char* text, double* out, const TFormatSettings* settings) {
  double v;
  if (!out || !TextToCurrency(text, &v, settings)) return false;
  *out = v;
  return true;
}
bool Vq_TextToCurrencyW(const char16_t* text, double* out, const TFormatSettings* settings) {
  double v;
  if (!out || !TextToCurrency(text, &v, settings)) return false;
  *out = v;
  return true;
}

bool Vq_HexToInt(const char* text, int n, uint32_t* out) {
  uint32_t v = 0;
  if (out) *out = 0;
  if (n < 1) return true;
  if (!text || text[0] == 0) return false;
  for (int i = 0; i < n; ++i) {
    if (text[i] == 0) return false;
    int d = DigitOf(text[i], 16);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
    if (out) *out = v;
  }
  return true;
}
