#pragma once
// Profile-string reads over a process-wide cache of parsed INI files.
#include <cstdint>

#include "runtime/base/export.h"

// Copies the value (or default) into buffer like a bounded string copy of size
// bytes and returns the full length; absent key with a null default gives an
// empty buffer and 0.
ZOL_API uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                                         uint32_t size, const char* file);
ZOL_API int GetPrivateProfileInt(const char* section, const char* key, int def, const char* file);
