#pragma once
// Number parsers: integers (decimal or hexadecimal), booleans, doubles with
// spreadsheet-style special texts, currency amounts and fixed-length hex
// fields, for GBK text and (W) UTF-16 text. They report failure only through
// their result and write no message.
#include <cstdint>

#include "runtime/base/export.h"

struct TFormatSettings;

// Leading white space, one sign, a base prefix ('X', 'x', '$', "0x", "0X"
// select hexadecimal), then digits up to the NUL. `length` limits the
// characters read (-1: up to the NUL); once it is used up the parse succeeds
// whatever follows, a text ending before it fails. A value that fits the
// type's unsigned width reads as its two's-complement pattern ("$FFFFFFFF" is
// -1 for 32 bits); one that needs more bits fails. With a minus sign the value
// must lie in the type's signed range ("-2147483649" fails for 32 bits, as does
// "-$FFFFFFFF"). On failure `out` holds the
// unsigned value read so far. Char: char or char16_t; Int: int32_t or int64_t.
template <typename Char, typename Int>
bool TryStrToInt(const Char* s, Int& out, int length);

ZOL_API bool Vq_trystrtoint(const char* s, int32_t* out);
ZOL_API int32_t Vq_strtointdef(const char* s, int32_t def);
ZOL_API bool Vq_trystrtoint64(const char* s, int64_t* out);
ZOL_API int64_t Vq_strtoint64def(const char* s, int64_t def);
// "true" / "false" in any ASCII case, else an integer (non-zero is true), else def.
ZOL_API bool Vq_strtobooldef(const char* s, bool def);
ZOL_API bool Vq_strtobool(const char* s);

ZOL_API bool Vq_trywstrtoint(const char16_t* s, int32_t* out);
ZOL_API int32_t Vq_wstrtointdef(const char16_t* s, int32_t def);
ZOL_API bool Vq_trywstrtoint64(const char16_t* s, int64_t* out);
ZOL_API int64_t Vq_wstrtoint64def(const char16_t* s, int64_t def);
ZOL_API bool Vq_wstrtobooldef(const char16_t* s, bool def);
ZOL_API bool Vq_wstrtobool(const char16_t* s);

// "#DIV/0!" and "NAN" give NaN, "INF" and "-INF" the infinities; anything
// else is read by strtod under the C locale and must be consumed to its NUL
// (out keeps strtod's value even then). Every NaN is the default quiet NaN.
ZOL_API bool Vq_trystrtofloat(const char* s, double* out);
ZOL_API double Vq_strtofloat(const char* s);  // quiet NaN on failure
ZOL_API double Vq_strtofloatdef(const char* s, double def);
ZOL_API bool Vq_trywstrtofloat(const char16_t* s, double* out);
ZOL_API double Vq_wstrtofloat(const char16_t* s);
ZOL_API double Vq_wstrtofloatdef(const char16_t* s, double def);

// A currency amount (at most four decimals, rounded half to even) with the
// settings' DecimalSeparator (null settings: GlobalFormatSet); spaces around,
// an optional sign and exponent. False, with out unchanged, for anything else
// or an amount beyond the signed 64-bit count of 1/10000 units.
ZOL_API bool Vq_TextToCurrencyA(const char* text, double* out, const TFormatSettings* settings);
ZOL_API bool Vq_TextToCurrencyW(const char16_t* text, double* out, const TFormatSettings* settings);

// Exactly the first n characters as hexadecimal digits (n < 1: true with 0).
ZOL_API bool Vq_HexToInt(const char* text, int n, uint32_t* out);
