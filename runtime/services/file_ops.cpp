/*
 * Deletes, copies and links files, resolves paths and reports free space through C library and
 * system calls, with the outcome as true or false. For delete, copy and link the UTF-16 form
 * converts its paths with WidePath and runs the narrow function, so a change there reaches both.
 * The UTF-16 real path has a body of its own, since its result must be converted back and fit a
 * fixed buffer.
 */
#include "runtime/services/file_ops.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/services/file_info.h"
#include "runtime/services/wide_path.h"
#include "runtime/text/zolv2g.h"

bool ZOL_DeleteFile(const char* path) { return path && remove(path) == 0; }
bool ZOL_DeleteFileW(const char16_t* path) { return ZOL_DeleteFile(zol::WidePath(path).c_str()); }

bool ZOL_CopyFile(const char* source, const char* target, bool failIfExists) {
  if (!source || !target) return false;
  if (failIfExists && ZOL_FileExists(target, true)) return false;
  FILE* in = fopen(source, "rb");
  if (!in) return false;
  struct stat src, dst;
  // Opening the target truncates it: when it is the source, nothing may be opened.
  if (fstat(fileno(in), &src) != 0 ||
      (stat(target, &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)) {
    fclose(in);
    return false;
  }
  FILE* out = fopen(target, "w+");
  if (!out) {
    fclose(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buf(1 << 16);
  // A read shorter than the buffer means end or error, which ferror tells apart. 150000 bytes come
  // as 65536, 65536 and 18928; exactly 131072 bytes need a third read that returns 0.
  for (;;) {
    size_t n = fread(buf.data(), 1, buf.size(), in);
    if (n > 0 && fwrite(buf.data(), 1, n, out) != n) {
      ok = false;
      break;
    }
    if (n < buf.size()) {
      if (ferror(in)) ok = false;
      break;
    }
  }
  if (ferror(out)) ok = false;
  fclose(in);
  // Closing flushes what stdio still buffers, so a full disk may show up only here.
  if (fclose(out) != 0) ok = false;
  return ok;
}
bool ZOL_CopyFileW(const char16_t* source, const char16_t* target, bool failIfExists) {
  return ZOL_CopyFile(zol::WidePath(source).c_str(), zol::WidePath(target).c_str(), failIfExists);
}

bool ZOL_CreateLink(const char* linkPath, const char* targetPath, bool hard) {
  if (!linkPath || !targetPath) return false;
  // Both calls take the target first, the reverse of this function's order. A symbolic link stores
  // the target text as given, so a relative one is resolved from the link's own folder.
  return (hard ? link(targetPath, linkPath) : symlink(targetPath, linkPath)) == 0;
}
bool ZOL_CreateLinkW(const char16_t* linkPath, const char16_t* targetPath, bool hard) {
  return ZOL_CreateLink(zol::WidePath(linkPath).c_str(), zol::WidePath(targetPath).c_str(), hard);
}

bool ZOL_GetRealPath(const char* path, char* resolved) {
  return path && resolved && realpath(path, resolved) != nullptr;
}

bool ZOL_GetRealPathW(const char16_t* path, char16_t* resolved) {
  if (!path || !resolved) return false;
  char buf[PATH_MAX];
  if (!realpath(zol::WidePath(path).c_str(), buf)) return false;
  std::u16string wide = zolv2g::UTF8ToU16(buf, static_cast<int>(strlen(buf)));
  // 511 units and the terminating NUL fill the 512.
  if (wide.size() > 511) return false;  // a cut path would name another file
  memcpy(resolved, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  return true;
}

bool ZOL_GetDeviceFree(const char* path, int64_t* available, int64_t* total, int64_t* free) {
  struct statfs fs;
  if (!path || statfs(path, &fs) != 0) return false;
  const int64_t block = static_cast<int64_t>(fs.f_bsize);
  // f_bavail leaves out blocks reserved for privileged users, which f_bfree includes, so available
  // may be less than free.
  if (available) *available = static_cast<int64_t>(fs.f_bavail) * block;
  if (total) *total = static_cast<int64_t>(fs.f_blocks) * block;
  if (free) *free = static_cast<int64_t>(fs.f_bfree) * block;
  return true;
}
