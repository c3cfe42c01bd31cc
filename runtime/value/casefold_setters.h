#pragma once
// Setters that store a text folded to lower or upper case (ASCII letters).
#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

// Store a folded copy of text (null stores an empty string); 1 on success.
ZOL_API int ZOL_SetStringToLower(ZOL_State* L, TObject* v, const char* text);
ZOL_API int ZOL_SetStringToUper(ZOL_State* L, TObject* v, const char* text);
// ZOL_SetString when keepCase, else ZOL_SetStringToLower.
ZOL_API int ZOL_SetStringSymbol(ZOL_State* L, TObject* v, const char* text, bool keepCase);
