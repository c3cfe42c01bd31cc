#pragma once
// Decimal conversion of doubles and the float text layouts of the runtime.
// The digits follow a fixed sequence of double operations and the runtime's
// two rounding functions, ZOL_Round and ZOL_SimpleRound (not a correctly
// rounded expansion); build without fast-math and with -ffp-contract=off.
#include <cstdint>

#include "runtime/base/export.h"

struct TFormatSettings;

// Layouts of FloatToText; any other value prints as ffGeneral.
enum TFloatFormat : int {
  ffGeneral = 0,
  ffExponent = 1,
  ffFixed = 2,
  ffNumber = 3,
  ffCurrency = 4,
};

// Value = 0.d1d2d3... x 10^Exponent. Exponent 2047 is an infinity, 2048 NaN.
struct TFloatRec {
  int16_t Exponent;
  uint8_t Negative;
  char Digits[21];
};

namespace zolfloat {

// decimals 9999 means no limit on the digits after the point.
void FloatToDecimal(TFloatRec& rec, double value, bool isCurrency, int precision, int decimals);
// D = 18 when decimals is 17 or 18, else D = 16.
void ExtToDecimal(double value, int decimals, int precision, TFloatRec& rec);
void CurrToDecimal(double value, int decimals, TFloatRec& rec);

// Separators and currency layout read from a settings record.
template <typename Char>
struct FloatLayout {
  Char decimalSep;       // 0: none written
  Char thousandSep;      // 0: none written
  const Char* currency;  // may be null
  int currencyLen;
  int currencyFormat;  // 0..3, above 3 uses 3
  int negCurrFormat;   // 0..15, above 15 uses 15
};

// Core formatter. buf must hold the text and the NUL: 64 units plus the
// length of the currency string always suffice. Returns the length.
int FormatFloat(char* buf, double value, bool isCurrency, int format, int precision, int digits,
                const FloatLayout<char>& layout);
int FormatFloat(char16_t* buf, double value, bool isCurrency, int format, int precision, int digits,
                const FloatLayout<char16_t>& layout);

// settings null: the process-wide settings.
int FloatToText(char* buf, double value, bool isCurrency, int format, int precision, int digits,
                const TFormatSettings* settings);
int FloatToText(char16_t* buf, double value, bool isCurrency, int format, int precision, int digits,
                const TFormatSettings* settings);

// The runtime's number text of a real: the general layout with 15
// significant digits, except where those digits round a finite value past
// the largest double (from 1.7976931348623147E308 up, either sign, they give
// 1.79769313486232E308): such a text would read back infinite, so the
// shortest digits that read back as the same double are written instead.
// buf: 64 characters.
int NumberText(char* buf, double value, const TFormatSettings* settings);

// Exact powers 1e0..1e22 (equal to pow(10, s) bit for bit, checked by a test).
extern const double kExactPow10[23];

}  // namespace zolfloat

ZOL_API int DigitCharValue(int c, bool allowHex);
ZOL_API int FloatToTextA(char* buf, double value, bool isCurrency, int format, int precision, int digits,
                         const TFormatSettings* settings);
ZOL_API int FloatToTextW(char16_t* buf, double value, bool isCurrency, int format, int precision, int digits,
                         const TFormatSettings* settings);
// General layout, 15 digits (more where they would read back infinite:
// zolfloat::NumberText), '.' as decimal separator; release with ZOL_Free.
ZOL_API char* Vq_floattostr(double value);
