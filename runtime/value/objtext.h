#pragma once
// Text of a value record in the encodings the runtime speaks. Tag 2 and 24
// lengths come from aux (terminator included; 0 or less: measured); null
// gives "".
#include <string>

#include "runtime/value/lobject.h"

std::u16string MultiObjToU16String(const TObject* o);  // tag 2
std::wstring MultiObjToWString(const TObject* o);      // tag 2
std::string WideObjToString(const TObject* o);         // tag 24, to GBK
// Tag 2: the bytes; 6: the interned text; 11: all aux bytes; 24: GBK; else "".
std::string ObjToString(const TObject* o);
// Tags 2, 6 and 11 read as GBK; 24 as UTF-16; else empty.
std::wstring ObjToWString(const TObject* o);
// The UTF-8 file-system form of a file name held in a value.
std::string ObjToFileString(const TObject* o);
