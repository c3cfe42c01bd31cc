#pragma once
// Packing a value, a one-dimensional array or a two-dimensional table into a
// native record layout driven by a format string. Pointer fields point into
// the values, so the bytes are valid only while those values live unchanged.
//
// Field characters: i int32, f float, b bool byte, F double, I and P int64,
// s text pointer, S u32 length then text pointer. "1" and "2" start an array
// format: one character per element or column; "." after a character repeats
// it for every later element. Each field of s bytes is followed by align - s
// zero bytes when align (1, 2, 4 or 8; 0 means 1) is larger.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

struct TStream;

// Appends the packed form of obj to out: 1, or 0 on refusal (bytes appended
// before a refusal stay). counts: elements (rows and first-row cells for "2");
// rowBytes: the bytes of the first row of a "2" format.
ZOL_API int ZOL_AsBufEx(ZOL_State* L, TObject* obj, const char* format, int align, TStream& out, int* counts,
                        int* rowBytes);
// The packed bytes in a new ZOL_Malloc buffer, or null on refusal or when
// nothing was packed.
ZOL_API void* ZOL_AsBuf(ZOL_State* L, TObject* obj, const char* format, int align, int* counts, int* rowBytes);
