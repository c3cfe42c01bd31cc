// Decimal conversion of doubles and the float text layouts.
// The last digits depend on the exact order of the double operations below;
// keep them as they are (no fast-math, no contraction into fused multiply-adds).
#include "runtime/text/FloatFmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "runtime/text/format_settings.h"
#include "runtime/text/rounding.h"
#include "runtime/text/zolv2g.h"
#include "runtime/base/alloc.h"

namespace zolfloat {

// 10^22 is the last power of ten that a double holds exactly, since 5^22 still fits the 53-bit
// significand and 5^23 does not. Extending the table would add rounded entries.
const double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

namespace {

// Negative s occurs when a value has more integer digits than are wanted, so it must reach
// std::pow and not index the table.
inline double Pow10(int s) {
  if (s >= 0 && s <= 22) return kExactPow10[s];
  return std::pow(10.0, s);
}

// (a - floor(a)) * 10^s rounded, plus 10^s * floor(a), in this order.
// Beyond 10^308 the scale is applied in two steps so the tiniest values
// (subnormals included) keep their own leading digits; a < 1 there.
double Scale(double a, int s) {
  double ip = std::floor(a);
  // 10^309 is already infinite as a double. The smallest subnormal, about 4.94e-324, needs s = 339
  // for 16 digits: times 1e308 it is about 4.94e-16, and times 1e31 about 4.94e15.
  if (s > 308) {
    double t = (a - ip) * 1e308;
    t = t * std::pow(10.0, s - 308);
    return ZOL_SimpleRound(t);
  }
  // Splitting off the integer part rounds the fraction's contribution alone: 1.5 with s = 15 gives
  // 5e14 + 1e15. With a negative s the product p * ip may itself have a fraction, which the caller
  // rounds.
  double p = Pow10(s);
  return ZOL_SimpleRound((a - ip) * p) + p * ip;
}

// Rounds toward minus infinity where C++ division goes toward zero: -19728 gives -1, not 0. The
// exponent estimate for values below 1 depends on this.
inline int FloorDiv65536(int v) { return v >= 0 ? v / 65536 : -((-v + 65535) / 65536); }

// Shortens the string in place; a string of zeros becomes empty, which is how the record
// represents zero.
void StripTrailingZeros(char* d) {
  size_t n = std::strlen(d);
  while (n > 0 && d[n - 1] == '0') d[--n] = 0;
}

// Scales the magnitude to an integer of exactly D digits, writes those digits, then rounds the
// text to the requested length. There are thus two roundings, first to D digits and then at
// position n, and the second sees the result of the first.
template <int D>
void ExtToDecimalD(double value, long long decimals, int precision, TFloatRec& rec) {
  // The scaled value must lie in [kLow, kHigh), that is, have D digits before the point; the
  // exponent is corrected until it does.
  constexpr double kHigh = D == 18 ? 1e18 : 1e16;
  constexpr double kLow = D == 18 ? 1e17 : 1e15;
  constexpr uint64_t kLimit = D == 18 ? 1000000000000000000ULL : 10000000000000000ULL;

  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // The sign comes from the bit pattern because a comparison with zero would miss -0.0, which is
  // recorded as Negative with no digits.
  rec.Negative = static_cast<uint8_t>(bits >> 63);
  rec.Digits[0] = 0;
  const int e = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t m = bits & ((1ULL << 52) - 1);
  if (e == 0 && m == 0) {
    rec.Exponent = 0;
    return;
  }
  if (e == 2047) {
    if (m == 0) {
      rec.Exponent = 2047;
    } else {
      // Finite doubles have decimal exponents from -323 to 309 here, so 2047 and 2048 cannot
      // collide with a real one. NaN drops its sign and prints without a minus.
      rec.Exponent = 2048;
      rec.Negative = 0;
    }
    return;
  }
  const double a = std::fabs(value);
  // b is the binary exponent, floor(log2(a)). A subnormal has no implicit leading bit, so its top
  // set bit is located instead; m is nonzero at this point, as __builtin_clzll requires.
  const int b = e != 0 ? e - 1023 : (63 - __builtin_clzll(m)) - 1074;
  // 19728 / 65536 is about 0.30103, log10(2), so this estimates the decimal exponent from b,
  // possibly one off. For 1000, b is 9 and 177552 / 65536 floors to 2, giving E = 3; the scaled
  // value is then 1e16, and the next step corrects it to E = 4 and 1e15.
  int E = FloorDiv65536(b * 19728) + 1;

  double r = Scale(a, D - E);
  if (r >= kHigh) {
    ++E;
    r = r / 10;
  } else if (r < kLow) {
    --E;
    // Scaling again from a, instead of multiplying r by 10, recovers the digit that rounding in
    // the first attempt removed. The new rounding can reach kHigh, hence the second check.
    r = Scale(a, D - E);
    if (r >= kHigh) {
      ++E;
      r = r / 10;
    }
  }
  uint64_t N = static_cast<uint64_t>(ZOL_Round(r));
  if (N >= kLimit) {  // not reachable with IEEE doubles; keeps the digit count at D
    ++E;
    N /= 10;
  }
  for (int i = D - 1; i >= 0; --i) {
    rec.Digits[i] = static_cast<char>('0' + N % 10);
    N /= 10;
  }
  rec.Digits[D] = 0;
  rec.Exponent = static_cast<int16_t>(E);

  // n is the number of leading digits to keep: 1234.567 with 2 decimals has E = 4, so n = 6 and
  // the text becomes 123457. The sum is 64-bit so that a huge decimals value cannot overflow it.
  long long n = E + decimals;
  // With n below 0 the value is under a tenth of the last wanted place and becomes zero. With n
  // equal to 0 the first digit still decides: 0.06 to one decimal rounds up to 0.1.
  if (n < 0) {
    rec.Exponent = 0;
    rec.Digits[0] = 0;
    return;
  }
  if (precision < 0) precision = 0;
  if (n > precision) n = precision;
  if (n >= D) {
    StripTrailingZeros(rec.Digits);
    return;
  }
  // Half rounds away from zero, judged by this one digit; CurrToDecimal instead rounds halves to
  // even.
  if (rec.Digits[n] >= '5') {
    rec.Digits[n] = 0;
    // Nines that carry would turn into trailing zeros, so they are cut off. 9.99 to one decimal
    // loses all three digits and becomes "1" with the exponent raised from 1 to 2, meaning 10. The
    // digit that receives the carry is nonzero, so no stripping is needed afterwards.
    long long i = n - 1;
    while (i >= 0 && rec.Digits[i] == '9') rec.Digits[i--] = 0;
    if (i < 0) {
      rec.Digits[0] = '1';
      rec.Digits[1] = 0;
      rec.Exponent = static_cast<int16_t>(rec.Exponent + 1);
    } else {
      ++rec.Digits[i];
    }
    return;
  }
  rec.Digits[n] = 0;
  StripTrailingZeros(rec.Digits);
}

}  // namespace

void ExtToDecimal(double value, int decimals, int precision, TFloatRec& rec) {
  if (decimals == 17 || decimals == 18)
    ExtToDecimalD<18>(value, decimals, precision, rec);
  else
    ExtToDecimalD<16>(value, decimals, precision, rec);
}

// Works on a whole number of ten-thousandths, so an amount is rounded to four decimals first and
// to fewer in a second step on the digit text.
void CurrToDecimal(double value, int decimals, TFloatRec& rec) {
  rec.Exponent = 0;
  rec.Negative = 0;
  rec.Digits[0] = 0;
  // Outside the amount range: NaN and infinities keep their markers, finite
  // amounts saturate instead of overflowing the integer conversion.
  if (std::isnan(value)) {
    rec.Exponent = 2048;
    return;
  }
  if (std::isinf(value)) {
    rec.Exponent = 2047;
    rec.Negative = value < 0;
    return;
  }
  const double scaled = ZOL_Round(value * 10000);
  int64_t c;
  // As a double this literal is 2^63, one more than INT64_MAX, so equality must saturate too;
  // casting 2^63 to int64_t would be undefined.
  if (scaled >= 9223372036854775807.0)
    c = INT64_MAX;
  else if (scaled <= -9223372036854775807.0)
    c = -INT64_MAX;
  else
    c = static_cast<int64_t>(scaled);
  // Amounts that round to nothing leave the record as a plain zero with Negative clear, so
  // -0.00001 prints without a minus.
  if (c == 0) return;

  char t[24];
  const uint64_t mag = c < 0 ? 0 - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
  int L = std::snprintf(t + 1, sizeof t - 1, "%llu", static_cast<unsigned long long>(mag));
  char* p = t + 1;  // t[0] is room for a carry past the first digit
  if (decimals < 4) {
    // k counts the fractional digits to drop, out of four. A negative decimals acts as 0, so
    // rounding does not reach into the integer part.
    const int k = 4 - (decimals > 0 ? decimals : 0);
    // Fewer digits than k means the amount is below a tenth of the last kept place: 0.0049 to one
    // decimal is "49" with k = 3, and the zero record set at the start stands.
    if (L < k) return;
    const int first = L - k;
    const char f = p[first];
    bool up = f > '5';
    // An exact half goes to the even neighbour: 0.125 to two decimals is "1250", where 2 is even,
    // giving 0.12, while 0.375 gives 0.38. With no digit before the half the neighbour counts as
    // 0, so 0.5 to no decimals becomes 0.
    if (f == '5') {
      bool laterNonZero = false;
      for (int i = first + 1; i < L; ++i)
        if (p[i] != '0') laterNonZero = true;
      up = laterNonZero || (first > 0 && ((p[first - 1] - '0') & 1));
    }
    // The dropped digits become zeros and keep their places, because the exponent below is derived
    // from the length L.
    for (int i = first; i < L; ++i) p[i] = '0';
    if (up) {
      int i = first - 1;
      while (i >= 0 && p[i] == '9') p[i--] = '0';
      // A carry out of the first digit uses the spare character in front: 9.96 to one decimal goes
      // from "99600" to "100000", and L grows to 6 for an exponent of 2.
      if (i < 0) {
        --p;
        p[0] = '1';
        ++L;
      } else {
        ++p[i];
      }
    }
  }
  // The decimal point sits four digits from the right, so this must be taken before trailing zeros
  // shorten L: 12.5 is "125000", giving exponent 2 and digits "125".
  const int exponent = L - 4;
  while (L > 0 && p[L - 1] == '0') --L;
  if (L == 0) return;
  std::memcpy(rec.Digits, p, static_cast<size_t>(L));
  rec.Digits[L] = 0;
  rec.Exponent = static_cast<int16_t>(exponent);
  rec.Negative = c < 0;
}

// The currency path ignores precision; amounts are limited by decimals alone.
void FloatToDecimal(TFloatRec& rec, double value, bool isCurrency, int precision, int decimals) {
  if (isCurrency)
    CurrToDecimal(value, decimals, rec);
  else
    ExtToDecimal(value, decimals, precision, rec);
}

namespace {

// Output cursor without a bounds check; the caller's buffer must have room for the whole text.
template <typename Char>
struct Writer {
  Char* p;
  void Put(Char c) { *p++ = c; }
  void PutSep(Char c) {
    if (c != 0) *p++ = c;
  }
  void PutAscii(const char* s) {
    while (*s) *p++ = static_cast<Char>(*s++);
  }
};

// Digit i of the record, '0' past the last one.
inline char DigitAt(const TFloatRec& rec, int i, int count) { return i < count ? rec.Digits[i] : '0'; }

// The record's form 0.d1d2... puts its exponent one above that of d1.d2..., hence the minus 1.
// digits is the minimum width up to 4, and 5 or more means no padding: an exponent of 20 with
// digits 4 prints E+0020 in ffExponent and E0020 in the general layout.
template <typename Char>
void PutExponent(Writer<Char>& w, const TFloatRec& rec, int count, int format, int digits) {
  const int m = digits < 5 ? digits : 0;
  int x = count > 0 ? rec.Exponent - 1 : 0;
  w.Put('E');
  if (x < 0) {
    w.Put('-');
    x = -x;
  } else if (format == ffExponent) {
    w.Put('+');
  }
  char tmp[16];
  int len = 0;
  do {
    tmp[len++] = static_cast<char>('0' + x % 10);
    x /= 10;
  } while (x > 0);
  for (int i = len; i < m; ++i) w.Put('0');
  while (len > 0) w.Put(static_cast<Char>(tmp[--len]));
}

// Integer part with optional grouping, then exactly c decimals (c = digits
// capped at 17; a negative c leaves only the separator).
template <typename Char>
void PutNumberBody(Writer<Char>& w, const TFloatRec& rec, int count, int format, int digits,
                   const FloatLayout<Char>& lay) {
  const int c = digits > 17 ? 17 : digits;
  const int E = rec.Exponent;
  int di = 0;
  if (E > 0) {
    const bool group = format == ffNumber || format == ffCurrency;
    for (int left = E; left > 0; --left) {
      w.Put(static_cast<Char>(DigitAt(rec, di++, count)));
      // Groups are counted from the decimal point leftwards, so the separator goes in when a
      // multiple of three integer digits remains: 1234567 breaks after 1 and after 4.
      if (group && left - 1 > 0 && (left - 1) % 3 == 0) w.PutSep(lay.thousandSep);
    }
  } else {
    w.Put('0');
  }
  if (c == 0) return;
  w.PutSep(lay.decimalSep);
  int written = 0;
  // A negative exponent is the number of zeros between the point and the first digit: 0.05 has E =
  // -1 and digits "5". These zeros use up the c decimals as well.
  if (E < 0) {
    for (int z = -E; z > 0 && written < c; --z, ++written) w.Put('0');
  }
  for (; written < c; ++written) w.Put(static_cast<Char>(DigitAt(rec, di++, count)));
}

// In the templates '$' stands for the currency string, '*' for the number and '@' for the end;
// other characters are copied. The last two negative entries fill all five places and have no '@',
// so a reader must also stop at five.
const char kPosCurrency[4][6] = {"$*@@@", "*$@@@", "$ *@@", "* $@@"};
const char kNegCurrency[16][6] = {"($*)@", "-$*@@", "$-*@@", "$*-@@", "(*$)@", "-*$@@", "*-$@@", "*$-@@",
                                  "-* $@", "-$ *@", "* $-@", "$ *-@", "$ -*@", "*- $@", "($ *)", "(* $)"};

// Rounds first, then chooses the layout, then writes the sign, body and NUL. ffCurrency is the one
// layout whose sign comes from a template.
template <typename Char>
int FormatFloatT(Char* buf, double value, bool isCurrency, int format, int precision, int digits,
                 const FloatLayout<Char>& lay) {
  TFloatRec rec;
  int P;
  // The digits are rounded for the layout as given; an unknown layout rounds
  // to digits decimals like ffFixed and only then prints as general.
  if (!isCurrency) {
    P = precision < 2 ? 2 : precision > 17 ? 17 : precision;
    const int decimals = (format == ffGeneral || format == ffExponent) ? 9999 : digits;
    FloatToDecimal(rec, value, false, P, decimals);
  } else {
    const int decimals = (format == ffFixed || format == ffNumber || format == ffCurrency) ? digits : 9999;
    CurrToDecimal(value, decimals, rec);
    // An int64_t amount has at most 19 digits, four of them decimals, so its exponent stays at 15
    // or below and the switch to the general layout for oversized values does not affect amounts.
    P = 19;
  }
  Writer<Char> w{buf};
  if (rec.Exponent == 2047 || rec.Exponent == 2048) {
    if (rec.Negative) w.Put('-');
    w.PutAscii(rec.Exponent == 2047 ? "INF" : "NAN");
    *w.p = 0;
    return static_cast<int>(w.p - buf);
  }
  if (format < ffGeneral || format > ffCurrency) format = ffGeneral;
  // A value with more integer digits than the precision has no meaningful digits for a fixed
  // layout: 1e20 with ffFixed and precision 15 prints as 1E20. From then on digits sets the
  // exponent's width, not the number of decimals.
  if (format != ffExponent && rec.Exponent > P) format = ffGeneral;
  const int count = static_cast<int>(std::strlen(rec.Digits));
  const int E = rec.Exponent;

  switch (format) {
    case ffGeneral:
      if (rec.Negative) w.Put('-');
      // The lower limit keeps three zeros after the point: 0.0001 has E = -3 and prints in full,
      // while 0.00001 has E = -4 and prints as 1E-5.
      if (E > P || E < -3) {
        w.Put(static_cast<Char>(DigitAt(rec, 0, count)));
        if (count > 1) {
          w.PutSep(lay.decimalSep);
          for (int i = 1; i < count; ++i) w.Put(static_cast<Char>(rec.Digits[i]));
        }
        PutExponent(w, rec, count, format, digits);
      } else if (E <= 0) {
        w.Put('0');
        if (count > 0) {
          w.PutSep(lay.decimalSep);
          for (int z = -E; z > 0; --z) w.Put('0');
          for (int i = 0; i < count; ++i) w.Put(static_cast<Char>(rec.Digits[i]));
        }
      } else {
        // Trailing zeros were stripped from the record, so integer places past its end are
        // refilled: 1200 is held as "12" with E = 4.
        for (int i = 0; i < E; ++i) w.Put(static_cast<Char>(DigitAt(rec, i, count)));
        if (count > E) {
          w.PutSep(lay.decimalSep);
          for (int i = E; i < count; ++i) w.Put(static_cast<Char>(rec.Digits[i]));
        }
      }
      break;
    case ffExponent:
      if (rec.Negative) w.Put('-');
      w.Put(static_cast<Char>(DigitAt(rec, 0, count)));
      w.PutSep(lay.decimalSep);
      // Prints exactly P significant digits, padded with zeros; P is at least 2, so a digit always
      // follows the separator.
      for (int i = 1; i < P; ++i) w.Put(static_cast<Char>(DigitAt(rec, i, count)));
      PutExponent(w, rec, count, format, digits);
      break;
    case ffFixed:
    case ffNumber:
      if (rec.Negative) w.Put('-');
      PutNumberBody(w, rec, count, format, digits, lay);
      break;
    default: {  // ffCurrency: the template alone places the sign
      const char* tpl = rec.Negative
                            ? kNegCurrency[lay.negCurrFormat > 15 || lay.negCurrFormat < 0 ? 15 : lay.negCurrFormat]
                            : kPosCurrency[lay.currencyFormat > 3 || lay.currencyFormat < 0 ? 3 : lay.currencyFormat];
      // An index outside either table, negative ones included, has already been mapped to the last
      // template.
      for (int i = 0; i < 5 && tpl[i] != '@'; ++i) {
        if (tpl[i] == '$') {
          for (int k = 0; k < lay.currencyLen; ++k) w.Put(lay.currency[k]);
        } else if (tpl[i] == '*') {
          PutNumberBody(w, rec, count, format, digits, lay);
        } else {
          w.Put(static_cast<Char>(tpl[i]));
        }
      }
      break;
    }
  }
  *w.p = 0;
  return static_cast<int>(w.p - buf);
}

const TFormatSettings& Settings(const TFormatSettings* s) { return s ? *s : GlobalFormatSet; }

}  // namespace

int FormatFloat(char* buf, double value, bool isCurrency, int format, int precision, int digits,
                const FloatLayout<char>& layout) {
  return FormatFloatT(buf, value, isCurrency, format, precision, digits, layout);
}

int FormatFloat(char16_t* buf, double value, bool isCurrency, int format, int precision, int digits,
                const FloatLayout<char16_t>& layout) {
  return FormatFloatT(buf, value, isCurrency, format, precision, digits, layout);
}

int FloatToText(char* buf, double value, bool isCurrency, int format, int precision, int digits,
                const TFormatSettings* settings) {
  const TFormatSettings& fs = Settings(settings);
  FloatLayout<char> lay{fs.DecimalSeparator,      fs.ThousandSeparator,
                        fs.CurrencyString.data(), static_cast<int>(fs.CurrencyString.size()),
                        fs.CurrencyFormat,        fs.NegCurrFormat};
  return FormatFloatT(buf, value, isCurrency, format, precision, digits, lay);
}

int FloatToText(char16_t* buf, double value, bool isCurrency, int format, int precision, int digits,
                const TFormatSettings* settings) {
  const TFormatSettings& fs = Settings(settings);
  // Separator bytes are single GBK units; a byte of 0x80 or above is no
  // character on its own and is written as its Latin-1 code unit.
  auto unit = [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); };
  // The layout stores just a pointer to the currency text, so cur must live until FormatFloatT
  // returns. It is converted for ffCurrency alone; other layouts do not read it.
  std::u16string cur;
  if (!fs.CurrencyString.empty() && format == ffCurrency)
    cur = zolv2g::MultiToU16(fs.CurrencyString.c_str(), static_cast<int>(fs.CurrencyString.size()));
  FloatLayout<char16_t> lay{unit(fs.DecimalSeparator),    unit(fs.ThousandSeparator), cur.data(),
                            static_cast<int>(cur.size()), fs.CurrencyFormat,          fs.NegCurrFormat};
  return FormatFloatT(buf, value, isCurrency, format, precision, digits, lay);
}

int NumberText(char* buf, double value, const TFormatSettings* settings) {
  const int n = FloatToText(buf, value, false, ffGeneral, 15, 0, settings);
  // Below 1e308 the 15 digits round to at most 1E308: finite.
  if (!std::isfinite(value) || std::fabs(value) < 1e308) return n;
  TFloatRec rec;
  FloatToDecimal(rec, value, false, 15, 9999);
  char digits[48];
  const int count = static_cast<int>(std::strlen(rec.Digits));
  // Rebuilds the 15-digit result as an integer with an exponent so it can be read back. The
  // largest double becomes 179769313486232e294, which is out of range and leads to the longer form
  // below.
  std::snprintf(digits, sizeof digits, "%se%d", rec.Digits, rec.Exponent - count);
  double back = 0;
  const auto read = std::from_chars(digits, digits + std::strlen(digits), back);
  if (read.ec != std::errc::result_out_of_range && std::isfinite(back)) return n;
  // Shortest round trip, laid out as the general layout's exponent form.
  char sci[48];
  // to_chars without a precision yields the shortest digits that read back exactly. It writes no
  // NUL, so made.ptr marks the end.
  const auto made = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* e = std::find(sci, made.ptr, 'e');
  const TFormatSettings& fs = Settings(settings);
  char* w = buf;
  // The loop copies any minus sign along with the digits and replaces the point with the
  // configured separator, or drops it when that is 0. With the '+' of the exponent skipped
  // afterwards, the largest double reads 1.7976931348623157E308 when the separator is '.'.
  for (const char* p = sci; p != e; ++p) {
    if (*p != '.')
      *w++ = *p;
    else if (fs.DecimalSeparator)
      *w++ = fs.DecimalSeparator;
  }
  *w++ = 'E';
  for (const char* p = e + 1; p != made.ptr; ++p)
    if (*p != '+') *w++ = *p;
  *w = 0;
  return static_cast<int>(w - buf);
}

}  // namespace zolfloat

// Returns -1 for a character that is not a digit in the chosen base, so test the result before
// using it: 'F' is 15 with allowHex and -1 without.
int DigitCharValue(int c, bool allowHex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (allowHex) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return -1;
}

int FloatToTextA(char* buf, double value, bool isCurrency, int format, int precision, int digits,
                 const TFormatSettings* settings) {
  return zolfloat::FloatToText(buf, value, isCurrency, format, precision, digits, settings);
}

int FloatToTextW(char16_t* buf, double value, bool isCurrency, int format, int precision, int digits,
                 const TFormatSettings* settings) {
  return zolfloat::FloatToText(buf, value, isCurrency, format, precision, digits, settings);
}

char* Vq_floattostr(double value) {
  // The text is built in a local buffer that ends with this call, so a duplicate is returned. Null
  // settings make NumberText use GlobalFormatSet.
  char buf[64] = {0};
  zolfloat::NumberText(buf, value, nullptr);
  return ZOL_Strdup(buf);
}
