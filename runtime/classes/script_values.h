#pragma once
// Script values as the native classes' method handlers take and answer them:
// texts in any of the string kinds (a wide one as GBK), numbers, and answers
// in the narrow or wide form the caller asked in.
#include <string>

#include "runtime/value/lobject.h"

namespace zol {

// True, with the GBK text in out, for a narrow, interned, binary or wide string.
bool ScriptTextArg(const TObject* v, std::string& out);
// True for an integer, real or 64-bit integer.
bool ScriptNumberArg(const TObject* v);
// Stores s as a narrow string, or converted to UTF-16 when wide.
void SetScriptText(ZOL_State* L, TObject* result, const std::string& s, bool wide);

}  // namespace zol
