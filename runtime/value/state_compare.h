#pragma once
// Text comparison by the code page that a state's host reports.
#include <cstdint>

#include "runtime/base/export.h"

struct ZOL_State;

// ZOL_StrComp_CP with the code page the state's host hook gives for the code
// page operation; code page 0 for a null state or one without a host.
ZOL_API int32_t ZOL_StrComp_L(ZOL_State* L, const char* a, int32_t aLen, const char* b, int32_t bLen,
                              bool caseSensitive);
