/*
 * Opens, creates, reads, writes, seeks and closes files by plain descriptor, with an optional lock
 * on the whole file. The shorter creation calls fill in default mode and rights and end in
 * ZOL_FileCreateRaw; opens end in ZOL_FileOpenRaw. The UTF-16 forms first turn the name into UTF-8
 * through WideName and then join the same path. Failures come back as -1, and a descriptor whose
 * lock is refused is closed before returning.
 */
#include "runtime/services/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "runtime/text/zolv2g.h"

namespace {
// The zeroed l_start and l_len cover the file from its first byte to any later end. F_SETLK does
// not wait, so a conflicting lock held by another process fails at once. The two errors let
// through mean that the file cannot be locked at all, and it is then used unlocked.
bool PlaceShareLock(int fd, int share) {
  if ((share >> 4) != 1) return true;  // only the exclusive share mode locks
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &fl) == 0) return true;
  return errno == EINVAL || errno == EOPNOTSUPP;
}

// O_TRUNC's effect: regular files only (devices and FIFOs ignore it).
bool TruncateRegular(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return !S_ISREG(st.st_mode) || ftruncate(fd, 0) == 0;
}
}  // namespace

int ZOL_FileOpenRaw(const char* name, int mode) {
  if (!name) return -1;
  struct stat st;
  if (stat(name, &st) != 0) return -1;
  int access = mode & 3;
  int share = mode & 0xF0;
  // Only the low eight bits are checked. 0x12 means read and write with the lock; 3 and 0x40 are
  // refused.
  if (access == 3 || (mode & 0xFF) > 0x3F || share > 0x30) return -1;
  int fd = open(name, access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR);
  if (fd < 0) return -1;
  if (!PlaceShareLock(fd, share)) {
    close(fd);
    return -1;
  }
  return fd;
}
int ZOL_FileOpen(const char* name, int mode) { return ZOL_FileOpenRaw(name, mode); }

int ZOL_FileCreateRaw(const char* name, int mode, int rights) {
  if (!name) return -1;
  int share = mode & 0xF0;
  if ((mode & 0xFF) > 0x3F || share > 0x30) return -1;
  // Truncated only once the lock is held: a create refused by another
  // process's lock must leave that process's bytes alone.
  int flags = O_RDWR | O_CREAT;
  if (mode & 4) flags |= O_EXCL;
  int fd = open(name, flags, rights);
  if (fd < 0) return -1;
  // The lock must come first, and either failure has to release the descriptor.
  if (!PlaceShareLock(fd, share) || !TruncateRegular(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}
int ZOL_FileCreateEx2(const char* name, int mode, int rights) { return ZOL_FileCreateRaw(name, mode, rights); }

// 0x10 asks for the lock and leaves bit 2 clear, so an existing file is accepted and emptied.
int ZOL_FileCreateEx(const char* name, int rights) { return ZOL_FileCreateEx2(name, 0x10, rights); }
int ZOL_FileCreate(const char* name) { return ZOL_FileCreateEx(name, 0666); }

namespace {
// A UTF-16 path as UTF-8; false when it cannot name a file.
bool WideName(const char16_t* name, std::string* out) {
  if (!name) return false;
  size_t n = zolv2g::u16cslen(name);
  // Keeps the cast to int below from changing the length.
  if (n > INT_MAX) return false;
  *out = zolv2g::U16ToUTF8FromPtr(name, (int)n);
  // c_str() would end at an inner NUL and name a different file.
  return !out->empty() && out->find('\0') == std::string::npos;
}
}  // namespace

int FileOpenRawW(const char16_t* name, int mode) {
  std::string u;
  return WideName(name, &u) ? ZOL_FileOpenRaw(u.c_str(), mode) : -1;
}
int ZOL_FileOpenW(const char16_t* name, int mode) { return FileOpenRawW(name, mode); }
int FileCreateRawW(const char16_t* name, int mode, int rights) {
  std::string u;
  return WideName(name, &u) ? ZOL_FileCreateRaw(u.c_str(), mode, rights) : -1;
}
int ZOL_FileCreateEx2W(const char16_t* name, int mode, int rights) { return FileCreateRawW(name, mode, rights); }
int ZOL_FileCreateExW(const char16_t* name, int rights) { return ZOL_FileCreateEx2W(name, 0x10, rights); }
int ZOL_FileCreateW(const char16_t* name) { return ZOL_FileCreateExW(name, 0666); }

int64_t ZOL_FileSeek(int fd, int64_t offset, int origin) {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  // -1 can mark a bad origin because the three SEEK constants are not negative.
  if (whence < 0) return -1;
  return lseek(fd, offset, whence);
}

int32_t ZOL_FileRead(int fd, void* buffer, int32_t count) {
  // A negative count would turn into a huge size_t. The result may be smaller than count, and 0
  // means end of file.
  if (count < 0) return -1;
  return (int32_t)read(fd, buffer, (size_t)count);
}

int32_t ZOL_FileWrite(int fd, const void* buffer, int32_t count) {
  if (count < 0) return -1;
  return (int32_t)write(fd, buffer, (size_t)count);
}

// The system drops the process's record locks on a file when any of its descriptors for that file
// is closed.
int ZOL_FileClose(int fd) { return close(fd); }
