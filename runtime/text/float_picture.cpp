/*
 * Writes a number through a picture such as "#,##0.00;(0)". Picture chooses the section by the
 * sign of the value, Analyse measures its placeholders, and the value is turned into decimal
 * digits rounded to fit. A second walk over the section then mixes those digits with the literal
 * text. An absent picture and values the picture cannot hold go to the general format instead. The
 * two buffer functions at the end copy the finished text out.
 */
#include "runtime/text/float_picture.h"

#include <cstring>

#include "runtime/text/FloatFmt.h"
#include "runtime/text/format_settings.h"
#include "runtime/text/zolv2g.h"

namespace zolfloat {
namespace {

// A half-open view into the caller's picture; nothing is copied.
template <typename Char>
struct Section {
  const Char* begin;
  const Char* end;
};

// End of the quoted text opened at q (the closing quote, or end).
template <typename Char>
const Char* QuoteEnd(const Char* q, const Char* end) {
  const Char* p = q + 1;
  while (p < end && *p != *q) ++p;
  return p;
}

// Finds section n, counted from 0, and falls back to the first one when it is missing or empty:
// "0;;z" with n of 1 uses "0". A ';' inside quotes does not separate.
template <typename Char>
Section<Char> ChooseSection(const Char* pic, const Char* end, int n) {
  auto sectionEnd = [&](const Char* p) {
    while (p < end && *p != ';') {
      if (*p == '"' || *p == '\'') {
        p = QuoteEnd(p, end);
        if (p == end) return end;
      }
      ++p;
    }
    return p;
  };
  const Char* start = pic;
  for (int i = 0; i < n; ++i) {
    const Char* p = start;
    bool found = false;
    while (p < end) {
      if (*p == '"' || *p == '\'') {
        p = QuoteEnd(p, end);
        if (p == end) break;  // an unterminated quote ends the search
        ++p;
        continue;
      }
      if (*p == ';') {
        found = true;
        break;
      }
      ++p;
    }
    // A ';' as the very last unit opens no section.
    if (!found || p + 1 >= end) {
      start = nullptr;
      break;
    }
    start = p + 1;
  }
  if (start) {
    const Section<Char> s{start, sectionEnd(start)};
    if (s.begin != s.end) return s;
  }
  return Section<Char>{pic, sectionEnd(pic)};
}

// An E without a sign after it is literal text. The bound is tested before p[1] is read.
inline bool IsExpMark(const char16_t* p, const char16_t* end) {
  return (*p == 'E' || *p == 'e') && p + 1 < end && (p[1] == '+' || p[1] == '-');
}
inline bool IsExpMark(const char* p, const char* end) {
  return (*p == 'E' || *p == 'e') && p + 1 < end && (p[1] == '+' || p[1] == '-');
}

// Positions count placeholders, not characters. "#,##0.00" gives 6 placeholders, decimalIndex 4,
// beforeFirstZero 3 and upToLastZero 6; -1 stands for "not seen yet".
template <typename Char>
struct Analysis {
  int placeholders = 0;
  int decimalIndex = -1;
  int beforeFirstZero = -1;
  int upToLastZero = 0;
  bool scientific = false;
  bool thousands = false;
};

template <typename Char>
Analysis<Char> Analyse(const Section<Char>& s) {
  Analysis<Char> a;
  for (const Char* p = s.begin; p < s.end; ++p) {
    const Char c = *p;
    if (c == '"' || c == '\'') {
      // Stops on the closing quote; the loop's own step moves past it.
      p = QuoteEnd(p, s.end);
      if (p == s.end) break;
    } else if (c == '0' || c == '#') {
      if (c == '0') {
        if (a.beforeFirstZero < 0) a.beforeFirstZero = a.placeholders;
        a.upToLastZero = a.placeholders + 1;
      }
      ++a.placeholders;
    } else if (c == '.') {
      if (a.decimalIndex < 0) a.decimalIndex = a.placeholders;
    } else if (c == ',') {
      a.thousands = true;
    } else if (IsExpMark(p, s.end)) {
      // The zeros after the marker are exponent digits, not placeholders.
      a.scientific = true;
      p += 1;
      while (p + 1 < s.end && p[1] == '0') ++p;
    }
  }
  // Without a dot the decimal point lies behind the last placeholder.
  if (a.decimalIndex < 0) a.decimalIndex = a.placeholders;
  if (a.beforeFirstZero < 0) a.beforeFirstZero = a.placeholders;
  return a;
}

template <typename Char>
std::basic_string<Char> General(double value, bool isCurrency, const TFormatSettings* settings) {
  Char buf[128];
  const int n = FloatToText(buf, value, isCurrency, ffGeneral, 15, 0, settings);
  return std::basic_string<Char>(buf, n);
}

template <typename Char>
std::basic_string<Char> Picture(double value, bool isCurrency, const Char* pic, size_t len,
                                const TFormatSettings* settings) {
  const TFormatSettings& fs = settings ? *settings : GlobalFormatSet;
  // An empty first section selects the general format for every sign, even if later sections have
  // text.
  if (!pic || len == 0 || pic[0] == ';') return General<Char>(value, isCurrency, settings);
  const Char* const end = pic + len;
  // Decided on the unrounded value: 0.001 uses the positive section even if it prints as 0.
  const int n = value > 0 ? 0 : value < 0 ? 1 : 2;
  const Section<Char> sec = ChooseSection(pic, end, n);
  const bool section0 = sec.begin == pic;
  const Analysis<Char> a = Analyse(sec);
  // Least number of integer digits, and below it the lowest decimal position to fill, as a value
  // of 0 or less. "#,##0.00" gives 1 and -2.
  const int reqInt = a.decimalIndex - a.beforeFirstZero > 0 ? a.decimalIndex - a.beforeFirstZero : 0;
  const int reqDec = a.decimalIndex - a.upToLastZero < 0 ? a.decimalIndex - a.upToLastZero : 0;

  TFloatRec rec;
  if (a.scientific) {
    if (isCurrency)
      CurrToDecimal(value, 9999, rec);
    else
      ExtToDecimal(value, 9999, a.placeholders, rec);
  } else {
    const int decimals = a.placeholders - a.decimalIndex;
    if (isCurrency)
      CurrToDecimal(value, decimals, rec);
    else
      ExtToDecimal(value, decimals, 17, rec);
  }
  const bool finite = rec.Exponent != 2047 && rec.Exponent != 2048;
  // Non-finite values carry 2047 or 2048 and so end up here as well, in scientific pictures too.
  if (rec.Exponent >= 18 && !(a.scientific && finite)) return General<Char>(value, isCurrency, settings);
  // Rounding may leave no digits (0.001 by "0.##"): the value is then 0.
  if (rec.Digits[0] == 0) rec.Exponent = 0;

  // Going through unsigned char keeps a byte above 0x7F from being sign-extended into a wide unit.
  // A separator of 0 is left out of the output.
  const Char decSep = static_cast<Char>(static_cast<unsigned char>(fs.DecimalSeparator));
  const Char thSep = static_cast<Char>(static_cast<unsigned char>(fs.ThousandSeparator));
  std::basic_string<Char> out;
  // Only the first section gets an automatic minus; a separate negative section supplies its own
  // mark, so -5 by "0;(0)" gives "(5)".
  if (rec.Negative && section0) out.push_back('-');
  // p counts down the integer positions still to write; 0 is the first decimal. extra is how many
  // integer digits exceed the placeholders, or how many are lacking if negative. 1234 by "0.00"
  // starts with p 4 and extra 3.
  int p = a.decimalIndex;
  int extra = 0;
  if (!a.scientific) {
    extra = rec.Exponent - a.decimalIndex;
    if (extra >= 0) p = rec.Exponent;
  }
  int di = 0;  // next digit of rec.Digits
  auto emit = [&](Char d) {
    // The separator waits for the first decimal digit, so 3 by "0.##" prints "3" without a
    // dangling point.
    if (p == 0) {
      if (decSep) out.push_back(decSep);
      out.push_back(d);
    } else {
      out.push_back(d);
      if (a.thousands && p - 1 > 0 && (p - 1) % 3 == 0 && thSep) out.push_back(thSep);
    }
    --p;
  };
  auto nextDigit = [&]() -> bool {
    if (di < 21 && rec.Digits[di]) {
      emit(static_cast<Char>(rec.Digits[di++]));
      return true;
    }
    return false;
  };
  for (const Char* q = sec.begin; q < sec.end; ++q) {
    const Char c = *q;
    if (c == '0' || c == '#') {
      // The number is shorter than the picture: leading positions are skipped until reqInt remain,
      // then filled with zeros. 5 gives "5" by "##0" and "005" by "000".
      if (extra < 0) {
        ++extra;
        if (p > reqInt)
          --p;
        else
          emit('0');
      } else {
        auto position = [&] {
          if (nextDigit()) return;
          // The digits have run out. Integer positions are above 0 and always filled, as the zeros
          // of 1200 need; decimals are filled only down to reqDec.
          if (reqDec < p)
            emit('0');
          else
            --p;
        };
        // The first placeholder reached takes all surplus digits besides its own, so 1234 by
        // "0.00" writes "1234" at the first '0'.
        for (; extra > 0; --extra) position();
        position();
      }
    } else if (c == '.' || c == ',') {
    } else if (c == '"' || c == '\'') {
      const Char* close = QuoteEnd(q, sec.end);
      const Char* stop = close < sec.end ? close : sec.end - 1;  // never the section's last unit
      for (const Char* k = q + 1; k < stop; ++k) out.push_back(*k);
      q = close;
      if (q >= sec.end) break;
    } else if (IsExpMark(q, sec.end)) {
      out.push_back(c);
      const bool plus = q[1] == '+';
      ++q;
      int zeros = 0;
      while (q + 1 < sec.end && q[1] == '0') {
        ++q;
        ++zeros;
      }
      if (zeros > 4) zeros = 4;
      // The mantissa shows decimalIndex integer digits, so the exponent shrinks by that many:
      // 1234.5 by "0.00E+00" has 4 - 1 = 3 and gives "1.23E+03".
      const int x = rec.Exponent - a.decimalIndex;
      if (x < 0)
        out.push_back('-');
      else if (plus)
        out.push_back('+');
      char num[16];
      int k = 0;
      unsigned u = x < 0 ? 0u - static_cast<unsigned>(x) : static_cast<unsigned>(x);
      // Digits come out lowest first and are written back in reverse, after zeros up to the
      // requested width.
      do {
        num[k++] = static_cast<char>('0' + u % 10);
        u /= 10;
      } while (u);
      for (int z = k; z < zeros; ++z) out.push_back('0');
      while (k) out.push_back(static_cast<Char>(num[--k]));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string FloatToTextFmt(double value, bool isCurrency, const char* picture, size_t len,
                           const TFormatSettings* settings) {
  return Picture<char>(value, isCurrency, picture, len, settings);
}

std::u16string FloatToTextFmt(double value, bool isCurrency, const char16_t* picture, size_t len,
                              const TFormatSettings* settings) {
  return Picture<char16_t>(value, isCurrency, picture, len, settings);
}

}  // namespace zolfloat

// No buffer size is passed: buf must have room for the whole text and a terminator, which the
// returned length leaves out.
int FloatToTextFmtA(char* buf, double value, bool isCurrency, const char* picture, const TFormatSettings* settings) {
  if (!buf) return 0;
  const std::string s =
      zolfloat::FloatToTextFmt(value, isCurrency, picture, picture ? std::strlen(picture) : 0, settings);
  std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = 0;
  return static_cast<int>(s.size());
}

int FloatToTextFmtW(char16_t* buf, double value, bool isCurrency, const char16_t* picture,
                    const TFormatSettings* settings) {
  if (!buf) return 0;
  const std::u16string s =
      zolfloat::FloatToTextFmt(value, isCurrency, picture, picture ? zolv2g::u16cslen(picture) : 0, settings);
  // The length is in units, memcpy counts bytes.
  std::memcpy(buf, s.data(), s.size() * sizeof(char16_t));
  buf[s.size()] = 0;
  return static_cast<int>(s.size());
}
