#pragma once
// Renaming the keys of a table, and of its nested tables level by level.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

// Renames the keys of h by maps[0] (old key -> new key; a nil new key deletes
// the entry), of h's nested tables by maps[1], and so on to depth levels. A
// nil map skips its level. 1 on success, 0 on failure ("reindex locked" for a
// locked table).
ZOL_API int ZOL_Reindex(ZOL_State* L, Hash* h, TObject* maps, int32_t depth);
ZOL_API int ZOL_Reindex2(ZOL_State* L, Hash* h, Hash* map);
