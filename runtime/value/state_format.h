#pragma once
// Format settings of a state: those of the code page its host names.
#include "runtime/base/export.h"
#include "runtime/text/format_settings.h"
#include "runtime/value/lobject.h"

// GlobalFormatSet for a null state, a state without a host hook or without a
// code page; else per-thread settings for the state's code page (refilled in
// place when the code page changes). Never null, never freed by the caller.
ZOL_API TFormatSettings* ZOL_GetGFormat(ZOL_State* L);
