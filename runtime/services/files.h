#pragma once
// File descriptors with share locks, by UTF-8 or UTF-16 name.
#include <cstdint>

#include "runtime/base/export.h"

// mode: bits 0-1 access (0 read, 1 write, 2 both), bits 4-7 share (0x10 locks).
ZOL_API int ZOL_FileOpenRaw(const char* name, int mode);
ZOL_API int FileOpenRawW(const char16_t* name, int mode);
// Creates or truncates for reading and writing; mode bit 2: the file must not
// exist yet; the share lock is taken before the file is truncated.
ZOL_API int ZOL_FileCreateRaw(const char* name, int mode, int rights);
ZOL_API int FileCreateRawW(const char16_t* name, int mode, int rights);
ZOL_API int ZOL_FileOpen(const char* name, int mode);
ZOL_API int ZOL_FileCreate(const char* name);
ZOL_API int ZOL_FileCreateEx(const char* name, int rights);
// mode bit 2: the file must not exist yet.
ZOL_API int ZOL_FileCreateEx2(const char* name, int mode, int rights);
// UTF-16 names, converted to UTF-8 for the system call.
ZOL_API int ZOL_FileOpenW(const char16_t* name, int mode);
ZOL_API int ZOL_FileCreateW(const char16_t* name);
ZOL_API int ZOL_FileCreateExW(const char16_t* name, int rights);
ZOL_API int ZOL_FileCreateEx2W(const char16_t* name, int mode, int rights);
ZOL_API int64_t ZOL_FileSeek(int fd, int64_t offset, int origin);
ZOL_API int32_t ZOL_FileRead(int fd, void* buffer, int32_t count);
ZOL_API int32_t ZOL_FileWrite(int fd, const void* buffer, int32_t count);
ZOL_API int ZOL_FileClose(int fd);
