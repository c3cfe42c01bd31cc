#pragma once
// Floats by a picture such as #,##0.00;(#,##0.00);zero: digit placeholders,
// decimal point, thousands marker, exponent marker and literal text, in up to
// three sections for positive, negative and zero values. Values the picture
// cannot show fall back to the general layout.
#include <string>

#include "runtime/base/export.h"

struct TFormatSettings;

namespace zolfloat {
// The text of value by picture (len units); settings null: GlobalFormatSet.
std::string FloatToTextFmt(double value, bool isCurrency, const char* picture, size_t len,
                           const TFormatSettings* settings);
std::u16string FloatToTextFmt(double value, bool isCurrency, const char16_t* picture, size_t len,
                              const TFormatSettings* settings);
}  // namespace zolfloat

// The C entries write the text and a NUL into buf and return the length. buf
// must hold 2 * (picture length) + 64 units, which no output exceeds.
ZOL_API int FloatToTextFmtA(char* buf, double value, bool isCurrency, const char* picture,
                            const TFormatSettings* settings);
ZOL_API int FloatToTextFmtW(char16_t* buf, double value, bool isCurrency, const char16_t* picture,
                            const TFormatSettings* settings);
