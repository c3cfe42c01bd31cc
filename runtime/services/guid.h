#pragma once
// GUIDs: 16 bytes from libuuid, shown in registry form.
#include <cstddef>

#include "runtime/base/export.h"

ZOL_API void ZOL_CreateGuid(unsigned char* guid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": the first three groups read as
// little-endian numbers, the rest byte by byte; cut to size; returns buffer.
ZOL_API char* ZOL_GuidToString(const unsigned char* guid, char* buffer, size_t size);
