#pragma once
// zlib inflation into allocator buffers, bounded in output.
#include <cstdint>

#include "runtime/base/export.h"

// Inflates a complete zlib stream into a new ZOL_Malloc buffer. A non-zero
// initialSize is the caller's plain size: more output than that fails. On
// failure *out may hold a buffer for the caller to ZOL_Free.
ZOL_API bool ZOL_zlibd(const void* src, uint64_t srcLen, void** out, uint64_t* outLen, uint64_t initialSize);

namespace zol {
// ZOL_zlibd with an explicit output limit.
bool InflateBounded(const void* src, uint64_t srcLen, void** out, uint64_t* outLen, uint64_t initialSize,
                    uint64_t limit);
}  // namespace zol
