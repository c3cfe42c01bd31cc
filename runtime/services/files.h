#pragma once
// Small system services: file descriptors, zlib inflation, MD5, text fetch,
// home directory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/export.h"

// mode: bits 0-1 access (0 read, 1 write, 2 both), bits 4-7 share (0x10 locks).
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

// Inflates a complete zlib stream into a new ZOL_Malloc buffer. A non-zero
// initialSize is the caller's plain size: more output than that fails. On
// failure *out may hold a buffer for the caller to ZOL_Free.
ZOL_API bool ZOL_zlibd(const void* src, uint64_t srcLen, void** out, uint64_t* outLen, uint64_t initialSize);
// 32 upper-case hex digits and a NUL into out (33 bytes).
ZOL_API void ZOL_Md5(const void* data, size_t len, char* out);

namespace zol {
// Bytes before the first delim at or after p; p moves past it (or to the NUL).
int Fetch(const char*& p, const char* delim);
// $HOME when set and not empty, else the password entry's home, else "".
std::string GetHomePath();
// ZOL_zlibd with an explicit output limit.
bool InflateBounded(const void* src, uint64_t srcLen, void** out, uint64_t* outLen, uint64_t initialSize,
                    uint64_t limit);
}  // namespace zol
