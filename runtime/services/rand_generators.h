#pragma once
// Registry of random generators. Not locked: register and remove before
// concurrent use, or under the caller's own lock.
#include <cstdint>

#include "runtime/base/export.h"

typedef int32_t (*ZOL_RandGenerator)(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t,
                                     int32_t* stop);

// 1; a generator registered twice is kept once.
ZOL_API int ZOL_RegisterRandGenerator(ZOL_RandGenerator fn);
// 1 when fn was registered and is removed, else 0.
ZOL_API int ZOL_RemoveRandGenerator(ZOL_RandGenerator fn);
// Asks the generators in ascending order of their addresses: the first answer
// other than -1, or -1 (also when a generator answers -1 and sets *stop).
ZOL_API int32_t ZOL_GenerateRand(int64_t a1, int64_t a2, int64_t a3, int64_t a4, int64_t a5, int64_t a6, int64_t a7,
                                 int64_t a8, int32_t* stop);
