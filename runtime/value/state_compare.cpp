/*
 * Asks the state's hook for a code page, then hands both texts and that page to ZOL_StrComp_CP.
 */
#include "runtime/value/state_compare.h"

#include "runtime/text/text_compare.h"
#include "runtime/value/lobject.h"

int32_t ZOL_StrComp_L(ZOL_State* L, const char* a, int32_t aLen, const char* b, int32_t bLen, bool caseSensitive) {
  int32_t cp = 0;
  if (L && L->hook) cp = static_cast<int32_t>(L->hook(L, ZOL_HOOK_CODEPAGE, 0, 0));
  return ZOL_StrComp_CP(cp, a, aLen, b, bLen, caseSensitive);
}
