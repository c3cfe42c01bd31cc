#pragma once
// The string list as the native classes "tstringlist" and "thashedstringlist"
// (the second is the same class): factory, method handler, operator handler
// and declaration text, for the managers of the native-class layer.
#include <cstdint>

#include "runtime/classes/native_class.h"
#include "runtime/classes/stringlist.h"
#include "runtime/base/export.h"

// 1, with the list in *out, when the value stands for a string list (a native
// object whose class name contains "stringlist", else what the host answers
// for "TStringList" or "THashedStringList"); 0 leaves *out alone.
ZOL_API int ZOL_isTStringList(ZOL_State* L, TObject* value, TStringList** out);

// A new list owned by L in a class-store record; null with any argument.
ZOL_API void* createTStringList(ZOL_State* L, void* args, int nargs);

// The method handler (see ZOL_NativeMethodFn). Integer exception 255 of the
// list passes through.
ZOL_API int TStringListmethod(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs, TObject* result,
                              int isSet);

// Operators: 101 index read (operand: the key), 102 index write (operand: key
// and value, two consecutive values). Keys: a string or wide string reads or
// writes Values, a 32-bit or 64-bit integer a string by position (narrow or
// wide result). 1 when done; 0 otherwise and for every other code.
ZOL_API int64_t TStringListOperator(ZOL_State* L, int operation, TObject* self, int64_t operand, void* result);

enum { ZOL_OP_INDEX_READ = 101, ZOL_OP_INDEX_WRITE = 102 };

ZOL_API TZOLClassInfo TStringListMethodsInfo;
