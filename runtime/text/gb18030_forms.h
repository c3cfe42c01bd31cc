#pragma once
// GB18030 four-byte forms in narrow text (lead 0x81..0xFE, digit, lead,
// digit): the characters they stand for, and narrow text to UTF-16 and UTF-8
// with each form, and each two-byte code GBK lacks, as its character. The
// character walk of narrow text never splits a form or a two-byte code;
// documents that carry UTF-16 or UTF-8 must not either.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zolv2g {

// The code point of the four-byte form at p (its four bytes have the form's
// shape), as Python's gb18030 codec reads it; 0 for a form without one
// (beyond U+FFFF's form in the BMP range and U+10FFFF's in the rest).
uint32_t Gb18030FormChar(const unsigned char* p);

// Narrow text as the runtime walks it: two-byte GBK and single bytes are
// converted exactly as the GBK conversions (MultiToU16, ANSIToUTF8) convert
// them, a two-byte code GBK lacks becomes the character Python's gb18030 codec
// reads (Gb18030TwoByteChar), each four-byte form becomes its character (a
// surrogate pair above U+FFFF), and a form without a character, or cut short
// (a lead and a digit not followed by a lead and a digit), is dropped whole,
// digits included.
std::u16string NarrowToU16(const char* s, size_t n);
std::string NarrowToUtf8(const std::string& s);

}  // namespace zolv2g
