#pragma once
// System error texts in GBK.
#include <cstddef>

#include "runtime/base/export.h"

// The system's message for the number (or "System error:%4x"), cut to size - 1
// bytes; always true.
ZOL_API bool ZOL_SysErrorMessage(int errorNumber, char* buffer, size_t size);
