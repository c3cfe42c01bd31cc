#include "runtime/services/file_owner.h"

#include <linux/limits.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/base/failurelog.h"
#include "runtime/services/beneath.h"
#include "runtime/services/rights.h"

namespace zol {

namespace {

// Attributes a write by someone other than the owner takes away, or that
// vouch for the old content.
bool Dropped(const std::string& attr) {
  return attr == "security.capability" || attr == "security.ima" || attr == "security.evm";
}

// Namespaces whose attributes the new file holds exactly as the old one did.
bool Exact(const std::string& attr) {
  return attr.compare(0, 7, "system.") == 0 || attr.compare(0, 8, "trusted.") == 0 || attr.compare(0, 5, "user.") == 0;
}

bool Carried(const std::string& attr) { return Exact(attr) || attr.compare(0, 9, "security.") == 0; }

// get(buffer, size) fills at most size bytes as the xattr calls do; the
// kernel's own bound (64 KiB) caps a list and a value, and a size that
// changes under the call is asked again a few times.
template <typename Get>
bool Fetch(Get get, std::vector<char>& out) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t need = get(nullptr, 0);
    if (need < 0) return false;
    if (need > XATTR_SIZE_MAX) {
      errno = E2BIG;
      return false;
    }
    out.resize(static_cast<size_t>(need) + 1);
    const ssize_t got = get(out.data(), out.size());
    if (got >= 0) {
      out.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

std::vector<std::string> Names(const std::vector<char>& list) {
  std::vector<std::string> names;
  for (size_t at = 0; at < list.size();) {
    const size_t end = std::find(list.begin() + static_cast<std::ptrdiff_t>(at), list.end(), '\0') - list.begin();
    if (end > at) names.emplace_back(list.data() + at, end - at);
    at = end + 1;
  }
  return names;
}

bool Fail(const std::string& name, const std::string& what, int err) {
  WriteToLog(("replaced file " + LogSafe(name) + ": " + what + " not kept (" + std::strerror(err) + ")").c_str());
  errno = err;
  return false;
}

// The attributes of old onto fd, and those of fd that old lacks away.
bool KeepAttributes(int fd, int old, const std::string& name) {
  const std::string from = FdName(old);
  std::vector<char> list, mine;
  if (!Fetch([&](char* b, size_t n) { return ::listxattr(from.c_str(), b, n); }, list))
    return errno == ENOTSUP || Fail(name, "attribute list", errno);
  if (!Fetch([&](char* b, size_t n) { return ::flistxattr(fd, b, n); }, mine) && errno != ENOTSUP)
    return Fail(name, "attribute list", errno);
  const std::vector<std::string> theirs = Names(list), ours = Names(mine);
  std::vector<char> value, present;
  for (const std::string& attr : theirs) {
    if (Dropped(attr) || !Carried(attr)) continue;
    if (!Fetch([&](char* b, size_t n) { return ::getxattr(from.c_str(), attr.c_str(), b, n); }, value)) {
      if (errno == ENODATA) continue;  // gone meanwhile
      return Fail(name, "attribute " + attr, errno);
    }
    // A label the system gave the new file already may be one the process
    // could not set.
    if (Fetch([&](char* b, size_t n) { return ::fgetxattr(fd, attr.c_str(), b, n); }, present) && present == value)
      continue;
    if (::fsetxattr(fd, attr.c_str(), value.data(), value.size(), 0) != 0)
      return Fail(name, "attribute " + attr, errno);
  }
  for (const std::string& attr : ours) {
    if (!Exact(attr) || std::find(theirs.begin(), theirs.end(), attr) != theirs.end()) continue;
    if (::fremovexattr(fd, attr.c_str()) != 0 && errno != ENODATA) return Fail(name, "attribute " + attr, errno);
  }
  return true;
}

}  // namespace

bool KeepGuards(int fd, int old, const std::string& name) {
  struct stat was, now;
  if (::fstat(old, &was) != 0 || ::fstat(fd, &now) != 0) return false;
  if (!KeepAttributes(fd, old, name)) return false;
  if (now.st_uid != was.st_uid || now.st_gid != was.st_gid) {
    if (::fchown(fd, was.st_uid, was.st_gid) != 0) {
      const int err = errno;
      // Without the right to give files away, the group may still be one the
      // process belongs to.
      if (now.st_gid != was.st_gid) (void)::fchown(fd, static_cast<uid_t>(-1), was.st_gid);
      WriteToLog(("replaced file " + LogSafe(name) + ": owner " + std::to_string(was.st_uid) + ":" +
                  std::to_string(was.st_gid) + " not kept (" + std::strerror(err) + ")")
                     .c_str());
    }
  }
  // After the owner: chown clears set-id bits, chmod sets the mode and the
  // ACL's mask, owner and other entries, which agree with it.
  return ::fchmod(fd, was.st_mode & 01777) == 0;
}

}  // namespace zol
