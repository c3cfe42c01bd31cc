/*
 * Carries text between script values and std::string; the two argument tests answer false for a
 * null value.
 */
#include "runtime/classes/script_values.h"

#include "runtime/text/zolv2g.h"
#include "runtime/value/objtext.h"

namespace zol {

bool ScriptTextArg(const TObject* v, std::string& out) {
  if (!v || !ZOL_StringCheckAll(v)) return false;
  out = ObjToString(v);
  return true;
}

bool ScriptNumberArg(const TObject* v) { return v && ZOL_NumberCheck(v); }

void SetScriptText(ZOL_State* L, TObject* result, const std::string& s, bool wide) {
  if (!wide) {
    ZOL_SetStringEx(L, result, s.data(), s.size());
    return;
  }
  // An empty text skips the conversion, so MultiToU16 is not called with a length of zero.
  const std::u16string w = s.empty() ? std::u16string() : zolv2g::MultiToU16(s.c_str(), static_cast<int>(s.size()));
  ZOL_SetWStringEx(L, result, w.data(), w.size());
}

}  // namespace zol
