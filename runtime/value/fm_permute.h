#pragma once
// Transposition and exchange of two dimensions of fixed arrays.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/fixedmatrix.h"

// The transposed array (sizes reversed; one dimension of n becomes n x 1)
// into out, whose content is released first. 1, or 0 with out untouched.
ZOL_API int ZOL_FMTransPose(ZOL_State* L, TFixedMatrix* fm, TObject* out);
// fm with dimensions d1 and d2 exchanged, into out as above.
ZOL_API int ZOL_FMDimExchange(ZOL_State* L, TFixedMatrix* fm, int32_t d1, int32_t d2, TObject* out);
