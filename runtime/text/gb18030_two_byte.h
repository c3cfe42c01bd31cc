#pragma once
// GB18030 two-byte codes that the GBK conversions have no character for: the
// euro sign A2E3, the user-defined areas (AAA1-AFFE, F8A1-FEFE, A140-A7A0),
// and the codes GB18030 filled in (A6D9, A8BC, FE50-FEA0, ...).
#include <cstdint>

namespace zolv2g {

// The code point Python's gb18030 codec reads for the two-byte code lead,
// trail when GBK has no character there; 0 for a code GBK has, and for bytes
// that are no two-byte code (a trail outside 0x40..0xFE, or 0x7F).
uint32_t Gb18030TwoByteChar(unsigned char lead, unsigned char trail);

}  // namespace zolv2g
