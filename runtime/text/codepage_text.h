#pragma once
// 8-bit text of a numbered code page, as a book's CODEPAGE record names it,
// read into UTF-16.
//
// Apple's single-byte pages come from the runtime's own tables; every other
// page goes to iconv under the name iconv knows it by (Windows, KOI8,
// ISO-8859, UTF-8, the DOS and CJK pages). A byte without a character is
// dropped alone, never the whole text; a page nothing converts (UTF-16 and
// UTF-32 among them: they are no 8-bit pages) keeps only its ASCII bytes.
#include <cstddef>
#include <string>

namespace zolv2g {

struct CodePageText {
  std::u16string text;
  size_t dropped = 0;     // bytes without a character, or outside ASCII where nothing converts
  bool converted = true;  // false when nothing converts the page
};

CodePageText CodePageToU16(const char* s, size_t n, int codePage);

}  // namespace zolv2g
