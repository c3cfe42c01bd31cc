/*
 * Turns integers into decimal, hexadecimal, binary and octal text in buffers the caller provides.
 * The exported functions only pick a character type and width for the templates in the unnamed
 * namespace. Decimal, binary and octal digits arise lowest first, so they are built from the end
 * of a buffer and then moved to the front, while hexadecimal walks the nibbles from the top. The
 * decimal and hexadecimal writers take no buffer length, so the caller must provide the room the
 * header states.
 */
#include "runtime/text/int_format.h"

#include <cstring>
#include <limits>

namespace {

const char HexChars[] = "0123456789ABCDEF";

// Digits from the last one backwards into a local buffer, then copied with NUL.
template <typename Char, typename Unsigned>
void WriteUnsigned(Unsigned v, bool negative, Char* buf) {
  // The longest text is 20 digits for an unsigned 64-bit value, or 19 and a sign. The elements are
  // char whatever Char is, so sizeof tmp is also their count.
  char tmp[24];
  int i = sizeof tmp;
  do {
    tmp[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) tmp[--i] = '-';
  for (; i < static_cast<int>(sizeof tmp); ++i) *buf++ = static_cast<Char>(tmp[i]);
  *buf = 0;
}

template <typename Char>
void WriteConst(const char* text, Char* buf) {
  while ((*buf++ = static_cast<Char>(*text++)) != 0) {
  }
}

template <typename Char, typename Signed, typename Unsigned>
void WriteSigned(Signed v, Char* buf, const char* mostNegative) {
  // The most negative value has no positive counterpart in its type.
  if (v == std::numeric_limits<Signed>::min()) {
    WriteConst(mostNegative, buf);
    return;
  }
  if (v < 0)
    WriteUnsigned<Char, Unsigned>(static_cast<Unsigned>(-v), true, buf);
  else
    WriteUnsigned<Char, Unsigned>(static_cast<Unsigned>(v), false, buf);
}

// W nibbles, most significant first; a nibble is written once a non-zero one
// was, when it is non-zero, or when no more than `digits` nibbles are left.
template <typename Char, int W>
Char* WriteHex(uint64_t value, Char* buf, int digits) {
  for (int k = digits; k > W; --k) *buf++ = '0';
  bool started = false;
  for (int k = W; k >= 1; --k) {
    unsigned nib = static_cast<unsigned>(value >> ((k - 1) * 4)) & 15u;
    // With W 8 and digits 4, 0x1F skips four zero nibbles and gives 001F; with digits 1 it gives
    // 1F, since digits only sets a minimum.
    if (started || nib != 0 || k <= digits) {
      *buf++ = static_cast<Char>(HexChars[nib]);
      started = true;
    }
  }
  *buf = 0;
  return buf;
}

template <typename Unsigned>
void WriteBase(Unsigned value, char* buf, size_t size, unsigned shift) {
  // One digit is shift bits wide: shift 1 gives mask 1, shift 3 gives mask 7.
  const Unsigned mask = static_cast<Unsigned>((1u << shift) - 1);
  size_t pos = size;
  do {
    if (pos == 0) break;  // no room for more: the low digits are kept
    buf[--pos] = static_cast<char>('0' + (value & mask));
    value = static_cast<Unsigned>(value >> shift);
  } while (value != 0);
  size_t n = size - pos;
  // Source and target may overlap, hence memmove. Binary 5 with size 8 is built at 5 to 7 and
  // moves to 0 to 2; with size 2 only 01 is kept.
  std::memmove(buf, buf + pos, n);
  buf[n] = 0;
}

}  // namespace

void Vq_IntToStr(int32_t value, char* buf) { WriteSigned<char, int32_t, uint32_t>(value, buf, "-2147483648"); }
void Vq_Int64ToStr(int64_t value, char* buf) {
  WriteSigned<char, int64_t, uint64_t>(value, buf, "-9223372036854775808");
}
void Vq_UIntToStr(uint32_t value, char* buf) { WriteUnsigned<char, uint32_t>(value, false, buf); }
void Vq_UInt64ToStr(uint64_t value, char* buf) { WriteUnsigned<char, uint64_t>(value, false, buf); }
void Vq_IntToStrW(int32_t value, char16_t* buf) { WriteSigned<char16_t, int32_t, uint32_t>(value, buf, "-2147483648"); }
void Vq_Int64ToStrW(int64_t value, char16_t* buf) {
  WriteSigned<char16_t, int64_t, uint64_t>(value, buf, "-9223372036854775808");
}
void Vq_UIntToStrW(uint32_t value, char16_t* buf) { WriteUnsigned<char16_t, uint32_t>(value, false, buf); }
void Vq_UInt64ToStrW(uint64_t value, char16_t* buf) { WriteUnsigned<char16_t, uint64_t>(value, false, buf); }

void Vq_IntToHex(uint32_t value, char* buf, int digits) { WriteHex<char, 8>(value, buf, digits); }
void Vq_Int64ToHex(uint64_t value, char* buf, int digits) { WriteHex<char, 16>(value, buf, digits); }
void Vq_IntToHexW(uint32_t value, char16_t* buf, int digits) { WriteHex<char16_t, 8>(value, buf, digits); }
void Vq_Int64ToHexW(uint64_t value, char16_t* buf, int digits) { WriteHex<char16_t, 16>(value, buf, digits); }

template <typename Char>
std::basic_string<Char> IntToHex(uint64_t value, int digits) {
  // Room for 16 nibbles or the padded width, whichever is longer, and the NUL that WriteHex
  // stores. The returned end then gives the real length.
  std::basic_string<Char> s(static_cast<size_t>(digits > 16 ? digits : 16) + 1, Char(0));
  Char* end = WriteHex<Char, 16>(value, &s[0], digits);
  s.resize(static_cast<size_t>(end - s.data()));
  return s;
}
// The template body is in this file, so other files can link just the character types instantiated
// here.
template std::string IntToHex<char>(uint64_t, int);
template std::u16string IntToHex<char16_t>(uint64_t, int);

template <typename Unsigned>
void inttobin(Unsigned value, char* buf, size_t size) {
  WriteBase<Unsigned>(value, buf, size, 1);
}
template <typename Unsigned>
void inttooct(Unsigned value, char* buf, size_t size) {
  WriteBase<Unsigned>(value, buf, size, 3);
}
template void inttobin<uint32_t>(uint32_t, char*, size_t);
template void inttobin<uint64_t>(uint64_t, char*, size_t);
template void inttooct<uint32_t>(uint32_t, char*, size_t);
template void inttooct<uint64_t>(uint64_t, char*, size_t);
