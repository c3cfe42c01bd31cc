#pragma once
// What the runtime asks about a file: times and sizes, existence, attribute
// words and modes, the read-only state. Dates as date doubles count days from
// 1899-12-30. Narrow paths go to the system unchanged; the W twins take
// NUL-terminated UTF-16 paths.
#include <sys/stat.h>

#include <cstdint>

#include "runtime/base/export.h"

// Modification date (UTC) and size; -1.0 and size -1 when the path cannot be
// examined. Links are followed.
ZOL_API double ZOL_GetFileTimeSize(const char* path, int64_t* size);
ZOL_API double ZOL_GetFileTime(const char* path);
ZOL_API int64_t ZOL_GetFileSize(const char* path);
ZOL_API double ZOL_GetFileTimeSizeW(const char16_t* path, int64_t* size);
ZOL_API double ZOL_GetFileTimeW(const char16_t* path);
ZOL_API int64_t ZOL_GetFileSizeW(const char16_t* path);
// Modification time in Unix seconds, or -1.
ZOL_API int32_t ZOL_FileAge(const char* path);
ZOL_API int32_t ZOL_FileAgeW(const char16_t* path);
// The local modification date; without followLink a link itself is examined.
ZOL_API bool ZOL_FileAge2(const char* path, double* date, bool followLink);
ZOL_API bool ZOL_FileAge2W(const char16_t* path, double* date, bool followLink);
ZOL_API int32_t FileGetDate(int fd);
// Access and modification time set to unixTime: 0, else the error number.
ZOL_API int ZOL_FileSetDate(const char* path, int32_t unixTime);
ZOL_API int ZOL_FileSetDateW(const char16_t* path, int32_t unixTime);

// Anything but a directory; a link counts as it is (followLink false) or as
// its existing target.
ZOL_API bool ZOL_FileExists(const char* path, bool followLink);
ZOL_API bool ZOL_FileExistsW(const char16_t* path, bool followLink);
// A directory or a device (links followed); a dangling link only when
// followLink is false.
ZOL_API bool ZOL_DirectoryExists(const char* path, bool followLink);
ZOL_API bool ZOL_DirectoryExistsW(const char16_t* path, bool followLink);

// Attribute word of a mode: type, permission and set-id bits; with a name also
// read-only (no write access for the effective user), hidden (a dot name
// other than "..") and, for a link, the directory bit of its target.
ZOL_API uint32_t ZOL_ModeToAttr(uint32_t mode, const char* name);
// Mode of an attribute word; read-only maps to the FIFO type, as it always has.
ZOL_API uint32_t ZOL_AttrToMode(uint32_t attr);

// stat or lstat into st; -1 on failure, else the raw mode or the attribute
// word (access and link tests on the path itself, hidden rule on its name).
ZOL_API int32_t InternalPosixFileGetAttrModeRaw(const char* path, bool followLink, struct stat* st, bool asAttr);
ZOL_API int32_t InternalPosixFileGetAttrRaw(const char* path, bool followLink, struct stat* st);
ZOL_API int32_t InternalPosixFileGetAttr(const char* path, bool followLink);
ZOL_API int32_t InternalPosixFileGetModeRaw(const char* path, bool followLink, struct stat* st);
ZOL_API int32_t InternalPosixFileGetMode(const char* path, bool followLink);
ZOL_API int32_t InternalPosixFileGetAttrW(const char16_t* path, bool followLink);
ZOL_API int32_t InternalPosixFileGetModeW(const char16_t* path, bool followLink);
ZOL_API int32_t ZOL_FileGetAttr(const char* path, bool followLink);
ZOL_API int32_t ZOL_FileGetAttrW(const char16_t* path, bool followLink);
ZOL_API int32_t ZOL_FileGetMode(const char* path, bool followLink);
ZOL_API int32_t ZOL_FileGetModeW(const char16_t* path, bool followLink);
// chmod: 0 or -1. SetAttr passes its word as the mode; SetAttrW converts it.
ZOL_API int ZOL_FileSetMode(const char* path, uint32_t mode);
ZOL_API int ZOL_FileSetModeW(const char16_t* path, uint32_t mode);
ZOL_API int ZOL_FileSetAttr(const char* path, uint32_t word);
ZOL_API int ZOL_FileSetAttrW(const char16_t* path, uint32_t attr);
// 1 when the effective user may read but not write the path.
ZOL_API int FileIsReadOnly(const char* path);
ZOL_API int FileIsReadOnlyW(const char16_t* path);
// Clears (readOnly) or sets the three write bits: 1 on success.
ZOL_API int FileSetReadOnly(const char* path, bool readOnly);
ZOL_API int FileSetReadOnlyW(const char16_t* path, bool readOnly);
