#pragma once
// Actions run when the host says the process is exiting. Registration may
// come from any thread (the cache's reclaim thread registers when it starts).
#include "runtime/base/export.h"

// Appends fn; the list only grows.
ZOL_API void ZOL_AddExiting(void (*fn)(void));
// Sets the exiting flag, then runs every action in the order registered.
ZOL_API void ZOL_SetExiting(void);
ZOL_API bool ZOL_GetExiting(void);
