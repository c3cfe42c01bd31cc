#pragma once
// Apple's single-byte code pages that iconv lacks or knows in an older form,
// by their Windows numbers (10000 Roman, 10029 Central European, ...). Their
// lower halves are ASCII.

namespace zolv2g {

// The 128 characters of bytes 0x80-0xFF (0 where a byte has none), or null
// when codePage is none of these.
const char16_t* MacCodePageHigh(int codePage);

}  // namespace zolv2g
