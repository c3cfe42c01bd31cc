#pragma once
// Whole-file operations: delete, copy, link, real path, free space.
#include <cstdint>

#include "runtime/base/export.h"

// remove(): files and empty directories.
ZOL_API bool ZOL_DeleteFile(const char* path);
ZOL_API bool ZOL_DeleteFileW(const char16_t* path);
// True when the whole content was copied. With failIfExists an existing
// target fails; a target that is the source itself (same path, hard or
// symbolic link) fails before anything is opened for writing.
ZOL_API bool ZOL_CopyFile(const char* source, const char* target, bool failIfExists);
ZOL_API bool ZOL_CopyFileW(const char16_t* source, const char16_t* target, bool failIfExists);
// link(target, linkPath) when hard, else symlink(target, linkPath).
ZOL_API bool ZOL_CreateLink(const char* linkPath, const char* targetPath, bool hard);
ZOL_API bool ZOL_CreateLinkW(const char16_t* linkPath, const char16_t* targetPath, bool hard);
// realpath into resolved (4096 bytes). The W form fills 512 units and fails
// when the UTF-16 path needs more than 511 of them.
ZOL_API bool ZOL_GetRealPath(const char* path, char* resolved);
ZOL_API bool ZOL_GetRealPathW(const char16_t* path, char16_t* resolved);
// Byte counts of the file system holding path; outputs untouched on failure.
ZOL_API bool ZOL_GetDeviceFree(const char* path, int64_t* available, int64_t* total, int64_t* free);
