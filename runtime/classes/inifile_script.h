#pragma once
// The INI classes as the native classes "tinifile" and "tmeminifile": their
// method handlers and declaration texts, for the managers of the native-class
// layer (the factories are createIniFile and createMemIniFile).
//
// self's class-store record holds the object as a TIniFile* (a derived object
// through its base) under a class name containing "inifile", or
// "meminifile" for the memory class. Writes answer 0 when the class reports
// that the value was not stored (a refused value, an unwritable file).
#include "runtime/classes/native_class.h"
#include "runtime/base/export.h"

// The method handler of both classes' shared members (see ZOL_NativeMethodFn).
// No properties: every write answers 0. Exceptions of the INI classes answer 0.
ZOL_API int TIniFilemethod(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs, TObject* result,
                           int isSet);
// The memory class: Clear, GetStrings, SetStrings and the CaseSensitive
// property; every other request goes to TIniFilemethod.
ZOL_API int TMemIniFilemethod(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs, TObject* result,
                              int isSet);

ZOL_API TZOLClassInfo TIniFileMethodsInfo;
ZOL_API TZOLClassInfo TMemIniFileMethodsInfo;
