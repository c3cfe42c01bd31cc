/*
 * Answers questions about files by path or descriptor and changes their times and permissions, on
 * top of the POSIX stat family. Modes are translated to and from a 32-bit attribute word that
 * holds type, permission, read-only and hidden bits. The attribute and mode getters all end in
 * InternalPosixFileGetAttrModeRaw, and the char16_t forms convert the path through zol::WidePath
 * and call the narrow ones. Failure is reported differently from one family to another (-1, false,
 * 0 or an errno value), so check the convention before swapping calls.
 */
#include "runtime/services/file_info.h"

#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/services/wide_path.h"
#include "runtime/text/DateUtils.h"

namespace {

constexpr double kUnixEpochDate = 25569.0;

// Days with the time as the fraction, in UTC: 43200 seconds after the epoch gives 25569.5.
double UtcDate(time_t t) { return static_cast<double>(t) / 86400.0 + kUnixEpochDate; }

// A path ending in a slash has an empty name part, so "/home/.x/" does not count as hidden while
// "/home/.x" does.
const char* NamePart(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// A regular file with mode 0644 gives 0x80 for the type plus 0x20000, 0x40000, 0x100000 and
// 0x800000, together 0x960080.
uint32_t TypeAndPermissions(uint32_t mode) {
  uint32_t a = 0;
  switch (mode & S_IFMT) {
    case S_IFDIR:
      a |= 0x10;
      break;
    case S_IFBLK:
      a |= 0x40;
      break;
    case S_IFREG:
      a |= 0x80;
      break;
    case S_IFLNK:
      a |= 0x400;
      break;
    case S_IFSOCK:
      a |= 0x10000000;
      break;
    case S_IFCHR:
      a |= 0x20000000;
      break;
    case S_IFIFO:
      // This value is the socket and character device bits combined, so a test for one of those
      // types must compare both bits.
      a |= 0x30000000;
      break;
    default:
      break;
  }
  static const struct {
    uint32_t mode, attr;
  } kBits[] = {
      {01000, 0x8000}, {0400, 0x20000}, {0200, 0x40000}, {0100, 0x80000}, {040, 0x100000},      {020, 0x200000},
      {010, 0x400000}, {04, 0x800000},  {02, 0x1000000}, {01, 0x2000000}, {04000, 0x40000000u}, {02000, 0x80000000u},
  };
  for (const auto& b : kBits)
    if (mode & b.mode) a |= b.attr;
  return a;
}

// "." and ".." are not hidden, but ".x" and "..." are.
bool IsHiddenName(const char* name) { return name[0] == '.' && name[1] && strcmp(name, "..") != 0; }

// The attribute word with the access and link tests on `probe` and the hidden
// rule on `name`.
uint32_t AttrOf(uint32_t mode, const char* probe, const char* name) {
  uint32_t a = TypeAndPermissions(mode);
  if (probe) {
    // Tested for the effective user, following links. Any failure sets the bit, so a link with a
    // missing target counts as read-only too.
    if (euidaccess(probe, W_OK) != 0) a |= 0x1;
    // Reached only when the mode came from lstat, since stat never reports a link. A link to a
    // directory then carries both 0x400 and 0x10.
    if (S_ISLNK(mode)) {
      struct stat st;
      if (stat(probe, &st) == 0 && S_ISDIR(st.st_mode)) a |= 0x10;
    }
  }
  if (name && IsHiddenName(name)) a |= 0x2;
  return a;
}

}  // namespace

// Follows links. On failure both the result and *size become -1, so a caller may check either;
// size may be null.
double ZOL_GetFileTimeSize(const char* path, int64_t* size) {
  struct stat st;
  if (!path || stat(path, &st) != 0) {
    if (size) *size = -1;
    return -1.0;
  }
  if (size) *size = st.st_size;
  return UtcDate(st.st_mtime);
}
double ZOL_GetFileTime(const char* path) { return ZOL_GetFileTimeSize(path, nullptr); }
int64_t ZOL_GetFileSize(const char* path) {
  int64_t size = -1;
  ZOL_GetFileTimeSize(path, &size);
  return size;
}
double ZOL_GetFileTimeSizeW(const char16_t* path, int64_t* size) {
  return ZOL_GetFileTimeSize(zol::WidePath(path).c_str(), size);
}
double ZOL_GetFileTimeW(const char16_t* path) { return ZOL_GetFileTime(zol::WidePath(path).c_str()); }
int64_t ZOL_GetFileSizeW(const char16_t* path) { return ZOL_GetFileSize(zol::WidePath(path).c_str()); }

int32_t ZOL_FileAge(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return -1;
  return static_cast<int32_t>(st.st_mtime);
}
int32_t ZOL_FileAgeW(const char16_t* path) { return ZOL_FileAge(zol::WidePath(path).c_str()); }

// The date is written only on success and may be null when only the answer matters. With
// followLink false, a link reports its own time.
bool ZOL_FileAge2(const char* path, double* date, bool followLink) {
  struct stat st;
  if (!path || (followLink ? stat(path, &st) : lstat(path, &st)) != 0) return false;
  if (date) *date = Vq_FileDateToDateTime(static_cast<int64_t>(st.st_mtime));
  return true;
}
bool ZOL_FileAge2W(const char16_t* path, double* date, bool followLink) {
  return ZOL_FileAge2(zol::WidePath(path).c_str(), date, followLink);
}

int32_t FileGetDate(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return static_cast<int32_t>(st.st_mtime);
}

// Sets access and modification time alike, in whole seconds. The result is 0 or the errno value
// itself, not -1.
int ZOL_FileSetDate(const char* path, int32_t unixTime) {
  if (!path) return EINVAL;
  struct utimbuf t;
  t.actime = t.modtime = unixTime;
  return utime(path, &t) == 0 ? 0 : errno;
}
int ZOL_FileSetDateW(const char16_t* path, int32_t unixTime) {
  return ZOL_FileSetDate(zol::WidePath(path).c_str(), unixTime);
}

// Whatever is not a directory counts, devices and sockets included. The first look is at the link
// itself: without followLink a link is enough, even one that is broken or leads to a directory;
// with it the target must exist and not be a directory.
bool ZOL_FileExists(const char* path, bool followLink) {
  struct stat st;
  if (!path || lstat(path, &st) != 0) return false;
  if (!S_ISLNK(st.st_mode)) return !S_ISDIR(st.st_mode);
  if (!followLink) return true;
  return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}
bool ZOL_FileExistsW(const char16_t* path, bool followLink) {
  return ZOL_FileExists(zol::WidePath(path).c_str(), followLink);
}

// Links are followed first whatever followLink says; the flag only decides whether a broken link
// counts. ZOL_ForceDirectories passes true, so a broken link is missing to it. Character and block
// devices answer true as well.
bool ZOL_DirectoryExists(const char* path, bool followLink) {
  if (!path) return false;
  struct stat st;
  if (stat(path, &st) == 0) return S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
  // A link whose target is missing.
  return !followLink && lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}
bool ZOL_DirectoryExistsW(const char16_t* path, bool followLink) {
  return ZOL_DirectoryExists(zol::WidePath(path).c_str(), followLink);
}

// The name serves both tests: a relative one is probed from the working directory, and the hidden
// rule looks at its first character without cutting off folders. A null name skips both.
uint32_t ZOL_ModeToAttr(uint32_t mode, const char* name) { return AttrOf(mode, name, name); }

uint32_t ZOL_AttrToMode(uint32_t attr) {
  uint32_t mode;
  if (attr & 0x1)
    mode = S_IFIFO;
  else if (attr & 0x400)
    mode = S_IFLNK;
  else if (attr & 0x10)
    mode = S_IFDIR;
  else if (attr & 0x40)
    mode = S_IFBLK;
  else
    mode = S_IFREG;
  // The sticky, set-user and set-group bits have no entry here, so they are lost on the way back
  // from an attribute word. 0x960080 gives a regular file with 0644 again.
  static const struct {
    uint32_t attr, mode;
  } kBits[] = {
      {0x20000, 0400}, {0x40000, 0200}, {0x80000, 0100}, {0x100000, 040}, {0x200000, 020},
      {0x400000, 010}, {0x800000, 04},  {0x1000000, 02}, {0x2000000, 01},
  };
  for (const auto& b : kBits)
    if (attr & b.attr) mode |= b.mode;
  return mode;
}

// With st given, the caller also gets the full stat record, filled by the same call that produced
// the result. Compare the result with -1 rather than testing its sign: the set-group bit is
// 0x80000000, which makes a valid attribute word negative.
int32_t InternalPosixFileGetAttrModeRaw(const char* path, bool followLink, struct stat* st, bool asAttr) {
  struct stat local;
  if (!st) st = &local;
  if (!path || (followLink ? stat(path, st) : lstat(path, st)) != 0) return -1;
  if (!asAttr) return static_cast<int32_t>(st->st_mode);
  // The tests look at the path itself, not at its name relative to the
  // working directory.
  return static_cast<int32_t>(AttrOf(st->st_mode, path, NamePart(path)));
}
int32_t InternalPosixFileGetAttrRaw(const char* path, bool followLink, struct stat* st) {
  return InternalPosixFileGetAttrModeRaw(path, followLink, st, true);
}
int32_t InternalPosixFileGetAttr(const char* path, bool followLink) {
  return InternalPosixFileGetAttrModeRaw(path, followLink, nullptr, true);
}
int32_t InternalPosixFileGetModeRaw(const char* path, bool followLink, struct stat* st) {
  return InternalPosixFileGetAttrModeRaw(path, followLink, st, false);
}
int32_t InternalPosixFileGetMode(const char* path, bool followLink) {
  return InternalPosixFileGetAttrModeRaw(path, followLink, nullptr, false);
}
int32_t InternalPosixFileGetAttrW(const char16_t* path, bool followLink) {
  return InternalPosixFileGetAttr(zol::WidePath(path).c_str(), followLink);
}
int32_t InternalPosixFileGetModeW(const char16_t* path, bool followLink) {
  return InternalPosixFileGetMode(zol::WidePath(path).c_str(), followLink);
}
int32_t ZOL_FileGetAttr(const char* path, bool followLink) { return InternalPosixFileGetAttr(path, followLink); }
int32_t ZOL_FileGetAttrW(const char16_t* path, bool followLink) { return InternalPosixFileGetAttrW(path, followLink); }
int32_t ZOL_FileGetMode(const char* path, bool followLink) { return InternalPosixFileGetMode(path, followLink); }
int32_t ZOL_FileGetModeW(const char16_t* path, bool followLink) { return InternalPosixFileGetModeW(path, followLink); }

// Returns 0 or -1. A null path fails before chmod is called, so errno then says nothing about it.
int ZOL_FileSetMode(const char* path, uint32_t mode) { return path && chmod(path, mode) == 0 ? 0 : -1; }
int ZOL_FileSetModeW(const char16_t* path, uint32_t mode) { return ZOL_FileSetMode(zol::WidePath(path).c_str(), mode); }
int ZOL_FileSetAttr(const char* path, uint32_t word) { return ZOL_FileSetMode(path, word); }
int ZOL_FileSetAttrW(const char16_t* path, uint32_t attr) {
  return ZOL_FileSetMode(zol::WidePath(path).c_str(), ZOL_AttrToMode(attr));
}

// The file must be readable as well, so a missing or unreadable one answers 0 rather than 1.
int FileIsReadOnly(const char* path) {
  if (!path) return 0;
  return euidaccess(path, R_OK) == 0 && euidaccess(path, W_OK) != 0 ? 1 : 0;
}
int FileIsReadOnlyW(const char16_t* path) { return FileIsReadOnly(zol::WidePath(path).c_str()); }

// Returns 1 on success, the reverse of ZOL_FileSetMode. The change applies to the target of a
// link.
int FileSetReadOnly(const char* path, bool readOnly) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return 0;
  mode_t mode = st.st_mode & 07777;
  // Write permission goes or comes for owner, group and others together: 0644 becomes 0444, and
  // clearing read-only then gives 0666, as the earlier bits are not remembered.
  mode = readOnly ? (mode & ~0222) : (mode | 0222);
  return chmod(path, mode) == 0 ? 1 : 0;
}
int FileSetReadOnlyW(const char16_t* path, bool readOnly) {
  return FileSetReadOnly(zol::WidePath(path).c_str(), readOnly);
}
