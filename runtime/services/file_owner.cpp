#include "runtime/services/file_owner.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/base/failurelog.h"
#include "runtime/services/rights.h"

namespace zol {

bool KeepModeAndOwner(int fd, const struct stat& old, const std::string& name) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return false;
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      const int err = errno;
      // Without the right to give files away, the group may still be one the
      // process belongs to.
      if (now.st_gid != old.st_gid) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
      WriteToLog(("replaced file " + LogSafe(name) + ": owner " + std::to_string(old.st_uid) + ":" +
                  std::to_string(old.st_gid) + " not kept (" + std::strerror(err) + ")")
                     .c_str());
    }
    if (::fstat(fd, &now) != 0) return false;
  }
  // chown clears the set-id bits: the mode goes on after it. A set-id bit is
  // kept only with the owner it belongs to.
  mode_t mode = old.st_mode & 01777;
  if (now.st_uid == old.st_uid) mode |= old.st_mode & S_ISUID;
  if (now.st_gid == old.st_gid) mode |= old.st_mode & S_ISGID;
  return ::fchmod(fd, mode) == 0;
}

}  // namespace zol
