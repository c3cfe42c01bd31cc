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
// The section's key lines, each "key=value" and a NUL, then one more NUL when
// there is room; the bytes placed. Lines that do not fit are left out.
ZOL_API uint32_t GetPrivateProfileSection(const char* section, char* buffer, uint32_t size, const char* file);
