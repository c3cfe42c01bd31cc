/*
 * Chooses format settings by the code page that the state's hook reports at each call.
 */
#include "runtime/value/state_format.h"

#include <cstdint>

TFormatSettings* ZOL_GetGFormat(ZOL_State* L) {
  if (!L || !L->hook) return &GlobalFormatSet;
  const int cp = static_cast<int>(static_cast<int64_t>(L->hook(L, ZOL_HOOK_CODEPAGE, 0, 0)));
  return FormatSettingsOfCodePage(cp);
}
