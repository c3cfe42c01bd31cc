#pragma once
// Files opened under a folder held by descriptor. A name is never checked
// first and opened later: the kernel resolves every component relative to the
// folder's descriptor in the same call that opens it, so a subfolder or a link
// swapped in meanwhile cannot lead out of the folder.
//
// The rule, the same on every kernel: a relative link that stays inside the
// folder is followed; an absolute link, a link through /proc and any ".."
// (in a link's target) that climbs above the folder are refused (EXDEV or
// ELOOP). openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS does it where
// the kernel has it; elsewhere a walk of O_NOFOLLOW opens, one component at a
// time, applies the same rule. Both read a trailing '/' as the kernel does:
// the name must lead to a folder (ENOTDIR for a file), which cannot be
// created or opened for writing (EISDIR).
//
// Non-regular files (FIFOs, devices, sockets) are refused without blocking:
// they are opened O_NONBLOCK (or only as a path) and examined before use.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace zol {

// A descriptor closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The name under which the kernel reopens fd's own file ("/proc/self/fd/N"),
// for code that takes only names.
std::string FdName(int fd);

// The components of a relative GBK name ('\' counts as '/' where it is no
// trail byte of a double-byte character; "." and empty parts
// dropped). False for an absolute or empty name, a ".." component or a NUL.
bool RelativeParts(const std::string& name, std::vector<std::string>& parts);

// open(2) of rel under dirfd by the rule above; -1 with errno. O_CLOEXEC is
// always added. rel may hold ".." only where it stays inside.
int OpenBeneath(int dirfd, const std::string& rel, int flags, mode_t mode = 0);

// The regular file rel under dirfd, open for reading; -1 (errno EINVAL for a
// file that is not regular) otherwise. Never blocks on a FIFO or a device.
int OpenRegularBeneath(int dirfd, const std::string& rel);

// The folder parts[0..n-2] under rootfd (rootfd's own folder for a single
// part), opened for use as a directory descriptor; with create, missing
// folders are made one by one, each under the one before. -1 with errno.
int OpenParentBeneath(int rootfd, const std::vector<std::string>& parts, bool create);

// What lies at leaf under dirfd, for a file about to be written there:
// true when nothing is there, or a regular file (links inside followed);
// false for a folder, a FIFO, a device, a socket or a link that leads out.
bool WritableLeaf(int dirfd, const std::string& leaf);

// A file replaced as a whole: the content goes to a new temporary file in the
// target's folder (created O_EXCL, so nothing there can redirect it), which
// takes the target's name only on Commit (renameat: a link at the target is
// replaced, never followed). The temporary file is made owner-only (mode
// 0600, whatever the folder's default ACL) and has a short name of its own,
// so that no one else can open it while it is written and any name that fits
// the folder can be replaced. On Commit it takes the old file's guards
// (file_owner.h); a new file takes those a file created there with mode 0666
// would have (the umask, or the folder's default ACL), read from an empty
// file made there for the purpose and removed. Dropped uncommitted, the
// temporary file goes.
class Replacement {
 public:
  Replacement() = default;
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  // False when the leaf may not be written (WritableLeaf) or no temporary
  // file can be made. dirfd must stay open until Commit.
  bool Begin(int dirfd, const std::string& leaf);
  int fd() const { return fd_.get(); }
  // Gives the file the old one's guards, closes it (a close error fails) and
  // renames it into place. A guard that cannot be kept fails: the old file
  // stays.
  bool Commit();

 private:
  void Drop();
  Fd fd_;
  Fd old_;  // the file there at Begin (O_PATH), if any
  int dir_ = -1;
  std::string leaf_, temp_;
};

// A name ending in the given last component that leads to fd's own file: a
// link in a private folder (mode 0700, made in the temporary folder) to
// FdName(fd), reached through that folder's descriptor. For libraries that
// take a name and read its suffix. Removed with the object.
class NamedFd {
 public:
  NamedFd(int fd, const std::string& leaf);
  ~NamedFd();
  NamedFd(const NamedFd&) = delete;
  NamedFd& operator=(const NamedFd&) = delete;
  explicit operator bool() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

 private:
  Fd dir_;
  std::string path_, leaf_, name_;
};

// Tests: take the walk even where the kernel has openat2.
void ForceBeneathWalkForTest(bool walk);

}  // namespace zol
