#pragma once
// Integer writers: decimal, upper-case hexadecimal with a minimum digit
// count, binary and octal, into buffers the caller provides.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/base/export.h"

// Decimal text and NUL. Room: 12 characters for 32-bit values, 21 for 64-bit.
ZOL_API void Vq_IntToStr(int32_t value, char* buf);
ZOL_API void Vq_Int64ToStr(int64_t value, char* buf);
ZOL_API void Vq_UIntToStr(uint32_t value, char* buf);
ZOL_API void Vq_UInt64ToStr(uint64_t value, char* buf);
ZOL_API void Vq_IntToStrW(int32_t value, char16_t* buf);
ZOL_API void Vq_Int64ToStrW(int64_t value, char16_t* buf);
ZOL_API void Vq_UIntToStrW(uint32_t value, char16_t* buf);
ZOL_API void Vq_UInt64ToStrW(uint64_t value, char16_t* buf);

// Upper-case hexadecimal, at least `digits` characters (left-padded with '0';
// 0 with digits <= 0 is the empty text), then NUL. Room: max(digits, 8 or 16) + 1.
ZOL_API void Vq_IntToHex(uint32_t value, char* buf, int digits);
ZOL_API void Vq_Int64ToHex(uint64_t value, char* buf, int digits);
ZOL_API void Vq_IntToHexW(uint32_t value, char16_t* buf, int digits);
ZOL_API void Vq_Int64ToHexW(uint64_t value, char16_t* buf, int digits);

// The 64-bit hexadecimal text as a string (Char: char or char16_t).
template <typename Char>
std::basic_string<Char> IntToHex(uint64_t value, int digits);

// Base-2 / base-8 digits without leading zeros ("0" for zero) and NUL at the
// start of buf, which has room for size + 1 characters. At most size digits
// are written: when the value has more, the low `size` digits are kept.
// Unsigned: uint32_t or uint64_t.
template <typename Unsigned>
void inttobin(Unsigned value, char* buf, size_t size);
template <typename Unsigned>
void inttooct(Unsigned value, char* buf, size_t size);
