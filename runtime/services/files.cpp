#include "runtime/services/sysutil.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "runtime/text/zolv2g.h"
#include "runtime/value/alloc.h"

// The stream size limit lives with the stream unit; 1 GiB until it is linked.
extern "C" int64_t ZOL_GetMaxStreamSize() __attribute__((weak));

namespace {
constexpr uint64_t kDefaultPlainLimit = 0x40000000;

bool PlaceShareLock(int fd, int share) {
  if ((share >> 4) != 1) return true;  // only the exclusive share mode locks
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &fl) == 0) return true;
  return errno == EINVAL || errno == EOPNOTSUPP;
}
}  // namespace

int ZOL_FileOpen(const char* name, int mode) {
  if (!name) return -1;
  struct stat st;
  if (stat(name, &st) != 0) return -1;
  int access = mode & 3;
  int share = mode & 0xF0;
  if (access == 3 || (mode & 0xFF) > 0x3F || share > 0x30) return -1;
  int fd = open(name, access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR);
  if (fd < 0) return -1;
  if (!PlaceShareLock(fd, share)) {
    close(fd);
    return -1;
  }
  return fd;
}

int ZOL_FileCreateEx2(const char* name, int mode, int rights) {
  if (!name) return -1;
  int share = mode & 0xF0;
  if ((mode & 0xFF) > 0x3F || share > 0x30) return -1;
  int flags = O_RDWR | O_CREAT | O_TRUNC;
  if (mode & 4) flags |= O_EXCL;
  int fd = open(name, flags, rights);
  if (fd < 0) return -1;
  if (!PlaceShareLock(fd, share)) {
    close(fd);
    return -1;
  }
  return fd;
}

int ZOL_FileCreateEx(const char* name, int rights) { return ZOL_FileCreateEx2(name, 0x10, rights); }
int ZOL_FileCreate(const char* name) { return ZOL_FileCreateEx(name, 0666); }

namespace {
// A UTF-16 path as UTF-8; false when it cannot name a file.
bool WideName(const char16_t* name, std::string* out) {
  if (!name) return false;
  size_t n = zolv2g::u16cslen(name);
  if (n > INT_MAX) return false;
  *out = zolv2g::U16ToUTF8FromPtr(name, (int)n);
  return !out->empty() && out->find('\0') == std::string::npos;
}
}  // namespace

int ZOL_FileOpenW(const char16_t* name, int mode) {
  std::string u;
  return WideName(name, &u) ? ZOL_FileOpen(u.c_str(), mode) : -1;
}
int ZOL_FileCreateEx2W(const char16_t* name, int mode, int rights) {
  std::string u;
  return WideName(name, &u) ? ZOL_FileCreateEx2(u.c_str(), mode, rights) : -1;
}
int ZOL_FileCreateExW(const char16_t* name, int rights) { return ZOL_FileCreateEx2W(name, 0x10, rights); }
int ZOL_FileCreateW(const char16_t* name) { return ZOL_FileCreateExW(name, 0666); }

int64_t ZOL_FileSeek(int fd, int64_t offset, int origin) {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  return lseek(fd, offset, whence);
}

int32_t ZOL_FileRead(int fd, void* buffer, int32_t count) {
  if (count < 0) return -1;
  return (int32_t)read(fd, buffer, (size_t)count);
}

int32_t ZOL_FileWrite(int fd, const void* buffer, int32_t count) {
  if (count < 0) return -1;
  return (int32_t)write(fd, buffer, (size_t)count);
}

int ZOL_FileClose(int fd) { return close(fd); }

namespace zol {

bool InflateBounded(const void* src, uint64_t srcLen, void** out, uint64_t* outLen, uint64_t initialSize,
                    uint64_t limit) {
  if (out) *out = nullptr;
  if (outLen) *outLen = 0;
  if (!out || !outLen || (!src && srcLen)) return false;
  if (initialSize && initialSize < limit) limit = initialSize;
  uint64_t step = (srcLen + 255) / 256 * 256;
  if (step == 0) step = 256;
  // Without a stated size, start at a typical deflate ratio to spare regrowth.
  uint64_t cap = initialSize ? initialSize : (step > (UINT64_MAX / 4) ? step : step * 4);
  if (cap > limit) cap = limit;
  // Deflate expands at most 1032 to 1: a stated size beyond what the input
  // can hold is not allocated up front (the buffer still grows to it).
  uint64_t most = srcLen > (UINT64_MAX - 1024) / 1032 ? UINT64_MAX : srcLen * 1032 + 1024;
  if (cap > most) cap = most;
  if (cap == 0) cap = 1;
  unsigned char* buf = static_cast<unsigned char*>(ZOL_Malloc(cap));
  if (!buf) return false;
  *out = buf;
  *outLen = cap;

  z_stream zs;
  memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return false;
  const unsigned char* in = static_cast<const unsigned char*>(src);
  uint64_t inLeft = srcLen;
  uint64_t produced = 0;
  bool ok = false;
  for (;;) {
    if (zs.avail_in == 0 && inLeft > 0) {
      uInt chunk = inLeft > UINT_MAX ? UINT_MAX : (uInt)inLeft;
      zs.next_in = const_cast<unsigned char*>(in);
      zs.avail_in = chunk;
      in += chunk;
      inLeft -= chunk;
    }
    if (produced == cap) {
      // Geometric growth, never past the limit.
      if (cap >= limit) {
        // Full at the limit: only the stream's trailer may still follow.
        zs.next_out = buf + produced;
        zs.avail_out = 0;
        if (inflate(&zs, Z_NO_FLUSH) == Z_STREAM_END) ok = true;
        break;
      }
      uint64_t ncap = cap < step ? step : cap * 2;
      if (ncap > limit || ncap < cap) ncap = limit;
      unsigned char* nb = static_cast<unsigned char*>(ZOL_Realloc2(buf, ncap));
      if (!nb) break;
      buf = nb;
      cap = ncap;
      *out = buf;
      *outLen = cap;
    }
    uint64_t room = cap - produced;
    zs.next_out = buf + produced;
    zs.avail_out = room > UINT_MAX ? UINT_MAX : (uInt)room;
    uInt before_out = zs.avail_out;
    uInt before_in = zs.avail_in;
    int rc = inflate(&zs, Z_NO_FLUSH);
    produced += before_out - zs.avail_out;
    if (rc == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (rc == Z_BUF_ERROR || rc == Z_OK) {
      bool progress = zs.avail_out != before_out || zs.avail_in != before_in;
      if (!progress && produced < cap) break;  // input ended before the stream did
      continue;
    }
    break;  // data or memory error
  }
  int endrc = inflateEnd(&zs);
  if (!ok || endrc != Z_OK) return false;
  if (produced == 0) {
    ZOL_Free(buf);
    *out = nullptr;
    *outLen = 0;
    return true;
  }
  if (produced < cap) {
    unsigned char* nb = static_cast<unsigned char*>(ZOL_Realloc2(buf, produced));
    if (nb) buf = nb;
  }
  *out = buf;
  *outLen = produced;
  return true;
}

int Fetch(const char*& p, const char* delim) {
  if (!p) return 0;
  size_t dl = delim ? strlen(delim) : 0;
  const char* hit = dl ? strstr(p, delim) : nullptr;
  if (!hit) {
    size_t n = strlen(p);
    p += n;
    return (int)n;
  }
  int n = (int)(hit - p);
  p = hit + dl;
  return n;
}

std::string GetHomePath() {
  const char* h = getenv("HOME");
  if (h && *h) return h;
  struct passwd pw;
  struct passwd* res = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) return res->pw_dir;
  return std::string();
}

}  // namespace zol

bool ZOL_zlibd(const void* src, uint64_t srcLen, void** out, uint64_t* outLen, uint64_t initialSize) {
  uint64_t limit = kDefaultPlainLimit;
  if (ZOL_GetMaxStreamSize) {
    int64_t m = ZOL_GetMaxStreamSize();
    if (m > 0) limit = (uint64_t)m;
  }
  return zol::InflateBounded(src, srcLen, out, outLen, initialSize, limit);
}

void ZOL_Md5(const void* data, size_t len, char* out) {
  if (!out) return;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdlen = 0;
  static const char hex[] = "0123456789ABCDEF";
  memset(out, 0, 33);
  if (!data && len) return;
  if (EVP_Digest(data ? data : "", len, md, &mdlen, EVP_md5(), nullptr) != 1 || mdlen != 16) return;
  for (unsigned i = 0; i < 16; ++i) {
    out[2 * i] = hex[md[i] >> 4];
    out[2 * i + 1] = hex[md[i] & 15];
  }
  out[32] = 0;
}
