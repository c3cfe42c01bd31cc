#pragma once
// UTF-16 <-> UTF-8 into a buffer the caller provides. Invalid input is dropped
// (the rules of Boost.Locale's utf_to_utf with the method skip); the result is
// the converted length + 1 when that fits the destination, else -1 with the
// destination untouched. A negative length, or a null source with a non-zero
// length, gives -1. No terminator is written or searched for.
#include "runtime/base/export.h"

ZOL_API int Vq_unicodetoutf8(char* dst, int dstSize, const char16_t* src, int srcUnits);
ZOL_API int Vq_utf8tounicode(char16_t* dst, int dstUnits, const char* src, int srcBytes);
