// Case-folding setters.
#include "runtime/value/casefold_setters.h"

#include <cstring>
#include <string>

#include "runtime/text/zolv2g.h"

namespace {
// Folds a private copy, so the caller's text stays unchanged. The copy ends at the first zero
// byte, and for an empty text &s[0] is the terminator, which gives fold a valid empty string.
int SetFolded(ZOL_State* L, TObject* v, const char* text, char* (*fold)(char*)) {
  std::string s = text ? text : "";
  fold(&s[0]);
  return ZOL_SetStringEx2(L, v, s.data(), s.size(), 0);
}
}  // namespace

int ZOL_SetStringToLower(ZOL_State* L, TObject* v, const char* text) { return SetFolded(L, v, text, zolv2g::strlwr); }

int ZOL_SetStringToUper(ZOL_State* L, TObject* v, const char* text) { return SetFolded(L, v, text, zolv2g::strupr); }

int ZOL_SetStringSymbol(ZOL_State* L, TObject* v, const char* text, bool keepCase) {
  return keepCase ? ZOL_SetString(L, v, text) : ZOL_SetStringToLower(L, v, text);
}
