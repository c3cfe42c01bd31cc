#pragma once
// printf-like formatting of an array of values into a caller's buffer: the
// engine of the script language's format(). Integers (d u x o b), reals
// (e f g n m), texts (s) and host words (p), with argument indexes, left
// justification, width and precision, both also from arguments.
#include "runtime/base/export.h"

struct TObject;
struct TFormatSettings;

// Characters written (NUL not counted); -1 for an error in the format or the
// arguments; -2 when buf is too small (what fits stays, without NUL). buf is
// NUL-terminated when room is left. Null buf or fmt: 0. settings null:
// GlobalFormatSet. Char: char (GBK) or char16_t.
template <typename Char>
int FormatBuf(Char* buf, int bufLen, const Char* fmt, int fmtLen, const TObject* args, int argCount,
              const TFormatSettings* settings);

// Widths above this are an error.
constexpr int kMaxFormatWidth = 10485760;

ZOL_API int FormatBufA(char* buf, int bufLen, const char* fmt, int fmtLen, const TObject* args, int argCount,
                       const TFormatSettings* settings);
// bufLen 2147483647 stands for an unlimited buffer.
ZOL_API int FormatBufW(char16_t* buf, int bufLen, const char16_t* fmt, int fmtLen, const TObject* args, int argCount,
                       const TFormatSettings* settings);
