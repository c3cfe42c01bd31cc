#include "runtime/services/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <random>

#include "runtime/services/directories.h"
#include "runtime/services/file_owner.h"

namespace zol {

namespace {

// Links followed on one resolution, as the kernel allows.
constexpr int kMaxLinks = 40;
// openat2 fails with EAGAIN when any rename raced the resolution.
constexpr int kRaceRetries = 16;

std::atomic<bool> gForceWalk{false};
// -1 unknown, 0 missing, 1 present.
std::atomic<int> gHasOpenat2{-1};

int RawOpenat2(int dirfd, const char* path, int flags, mode_t mode, uint64_t resolve) {
#ifdef SYS_openat2
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(flags);
  // O_TMPFILE holds the bit of O_DIRECTORY: a plain O_DIRECTORY takes no mode.
  how.mode = ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
  how.resolve = resolve;
  return static_cast<int>(syscall(SYS_openat2, dirfd, path, &how, sizeof how));
#else
  (void)dirfd, (void)path, (void)flags, (void)mode, (void)resolve;
  errno = ENOSYS;
  return -1;
#endif
}

bool HaveOpenat2() {
  int known = gHasOpenat2.load(std::memory_order_relaxed);
  if (known < 0) {
    // A seccomp filter may answer EPERM for a call it does not know.
    const int fd = RawOpenat2(AT_FDCWD, "/", O_PATH | O_CLOEXEC, 0, RESOLVE_NO_MAGICLINKS);
    known = fd >= 0 ? 1 : 0;
    if (fd >= 0) ::close(fd);
    gHasOpenat2.store(known, std::memory_order_relaxed);
  }
  return known == 1 && !gForceWalk.load(std::memory_order_relaxed);
}

void SplitInto(const std::string& path, std::deque<std::string>& out, bool front) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  // A trailing slash asks for a folder, as the kernel reads it: the part
  // before it is walked as a folder (a link there followed). It stays as an
  // empty part, since a create answers it otherwise than a final ".".
  if (!path.empty() && path.back() == '/' && !parts.empty()) parts.push_back(std::string());
  if (front)
    out.insert(out.begin(), parts.begin(), parts.end());
  else
    out.insert(out.end(), parts.begin(), parts.end());
}

// The target of the link fd (opened O_PATH | O_NOFOLLOW) or at name under dirfd.
bool ReadLink(int dirfd, const char* name, std::string& target) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlinkat(dirfd, name, buf, sizeof buf);
  if (n < 0) return false;
  if (size_t(n) >= sizeof buf) {
    errno = ENAMETOOLONG;
    return false;
  }
  target.assign(buf, size_t(n));
  return true;
}

// The walk: what openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS does,
// one O_NOFOLLOW component at a time.
int WalkBeneath(int dirfd, const std::string& rel, int flags, mode_t mode) {
  std::deque<std::string> todo;
  SplitInto(rel, todo, false);
  std::vector<Fd> stack;  // the folders below dirfd on the way
  int links = 0;
  auto top = [&] { return stack.empty() ? dirfd : stack.back().get(); };
  auto follow = [&](const std::string& target) {
    if (++links > kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    if (target.empty()) {
      errno = ENOENT;
      return false;
    }
    if (target[0] == '/') {  // absolute: leaves the folder's view
      errno = EXDEV;
      return false;
    }
    SplitInto(target, todo, true);
    return true;
  };
  // Only trailing slashes left: c is the last name, and asked for as a folder.
  auto slashOnly = [&] {
    return std::all_of(todo.begin(), todo.end(), [](const std::string& p) { return p.empty(); });
  };
  while (!todo.empty()) {
    const std::string c = todo.front();
    todo.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (stack.empty()) {
        errno = EXDEV;
        return -1;
      }
      stack.pop_back();
      continue;
    }
    if (!todo.empty() && (flags & O_CREAT) && slashOnly()) {
      // As the kernel: a create of a name with a trailing slash fails before
      // anything at that name is looked at.
      errno = EISDIR;
      return -1;
    }
    if (!todo.empty()) {
      Fd fd(::openat(top(), c.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!fd) return -1;
      struct stat st;
      if (::fstat(fd.get(), &st) != 0) return -1;
      if (S_ISLNK(st.st_mode)) {
        std::string target;
        if (!ReadLink(fd.get(), "", target) || !follow(target)) return -1;
        continue;
      }
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
      }
      stack.push_back(std::move(fd));
      continue;
    }
    // The last component: opened as asked, but never through a link.
    Fd fd(::openat(top(), c.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd) {
      if (!(flags & O_PATH)) return fd.release();
      struct stat st;
      if (::fstat(fd.get(), &st) != 0) return -1;
      if (!S_ISLNK(st.st_mode)) return fd.release();
      std::string target;
      if (!ReadLink(fd.get(), "", target) || !follow(target)) return -1;
      continue;
    }
    // A link at the end answers ELOOP, or ENOTDIR where a folder is asked for.
    const int err = errno;
    if (err != ELOOP && !(err == ENOTDIR && (flags & O_DIRECTORY))) return -1;
    // Followed by the same rule (O_CREAT|O_EXCL never comes here: it answers
    // EEXIST for a link).
    std::string target;
    if (!ReadLink(top(), c.c_str(), target)) {
      errno = errno == EINVAL ? err : errno;  // no link after all
      return -1;
    }
    if (!follow(target)) return -1;
  }
  // The name ended on a folder ("sub/..", "sub/" or a link to one).
  return ::openat(top(), ".", flags | O_CLOEXEC, mode);
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string FdName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool RelativeParts(const std::string& name, std::vector<std::string>& parts) {
  parts.clear();
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  // A '\' that is the trail byte of a GBK character (錦 is E5 5C) is part of
  // that character, not a delimiter.
  std::string n = name;
  ZOLStandarizeFileName(n);
  if (n[0] == '/') return false;
  size_t start = 0;
  while (start <= n.size()) {
    size_t end = n.find('/', start);
    if (end == std::string::npos) end = n.size();
    const std::string part = n.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return !parts.empty();
}

int OpenBeneath(int dirfd, const std::string& rel, int flags, mode_t mode) {
  if (rel.empty() || rel[0] == '/' || rel.find('\0') != std::string::npos) {
    errno = rel.empty() ? ENOENT : EXDEV;
    return -1;
  }
  if (!HaveOpenat2()) return WalkBeneath(dirfd, rel, flags, mode);
  for (int i = 0; i < kRaceRetries; ++i) {
    const int fd = RawOpenat2(dirfd, rel.c_str(), flags | O_CLOEXEC, mode, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    if (fd >= 0 || errno != EAGAIN) return fd;
  }
  // Renames anywhere keep failing it: the walk holds under renames as well.
  return WalkBeneath(dirfd, rel, flags, mode);
}

int OpenRegularBeneath(int dirfd, const std::string& rel) {
  Fd fd(OpenBeneath(dirfd, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd) return -1;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return -1;
  return fd.release();
}

int OpenParentBeneath(int rootfd, const std::vector<std::string>& parts, bool create) {
  if (parts.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (parts.size() == 1) return ::fcntl(rootfd, F_DUPFD_CLOEXEC, 0);
  std::string prefix;
  Fd at(::fcntl(rootfd, F_DUPFD_CLOEXEC, 0));
  if (!at) return -1;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    prefix += (i ? "/" : "") + parts[i];
    // Resolved from the root each time: a link inside may climb back up.
    Fd next(OpenBeneath(rootfd, prefix, O_RDONLY | O_DIRECTORY));
    if (!next && errno == ENOENT && create) {
      if (::mkdirat(at.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) return -1;
      next.reset(OpenBeneath(rootfd, prefix, O_RDONLY | O_DIRECTORY));
    }
    if (!next) return -1;
    at = std::move(next);
  }
  return at.release();
}

bool WritableLeaf(int dirfd, const std::string& leaf) {
  Fd fd(OpenBeneath(dirfd, leaf, O_PATH));
  if (!fd) return errno == ENOENT;
  struct stat st;
  return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

Replacement::~Replacement() { Drop(); }

void Replacement::Drop() {
  if (!temp_.empty()) ::unlinkat(dir_, temp_.c_str(), 0);
  temp_.clear();
  fd_.reset();
  old_.reset();
}

namespace {

// A new file beside leaf in dirfd under a short name of its own (the leaf's
// start, for a stray file to say whose it is, and a random tag), created
// O_EXCL with mode; -1 with errno.
int CreateBeside(int dirfd, const std::string& leaf, mode_t mode, std::string& name) {
  std::random_device rd;
  for (int i = 0; i < 8; ++i) {
    char tag[24];
    std::snprintf(tag, sizeof tag, ".%08x%08x.tmp", rd(), rd());
    name = "." + leaf.substr(0, 64) + tag;
    const int fd = ::openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool Replacement::Begin(int dirfd, const std::string& leaf) {
  Drop();
  if (dirfd < 0 || leaf.empty() || leaf.find('/') != std::string::npos) return false;
  // What lies there now: nothing, or a regular file (WritableLeaf) whose
  // guards the new file takes over.
  {
    Fd cur(OpenBeneath(dirfd, leaf, O_PATH));
    struct stat st;
    if (cur) {
      if (::fstat(cur.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
      old_ = std::move(cur);
    } else if (errno != ENOENT) {
      return false;
    }
  }
  dir_ = dirfd;
  leaf_ = leaf;
  // Owner-only before the first byte: the mode also masks a default ACL
  // inherited from the folder. The umask may narrow it, but the process's
  // own read and write stay, for the writers that reopen the file by its
  // descriptor's name.
  std::string name;
  fd_.reset(CreateBeside(dirfd, leaf, S_IRUSR | S_IWUSR, name));
  if (!fd_) return false;
  temp_ = name;
  if (::fchmod(fd_.get(), S_IRUSR | S_IWUSR) != 0) {
    Drop();
    return false;
  }
  return true;
}

bool Replacement::Commit() {
  if (!fd_ || temp_.empty()) return false;
  bool kept;
  if (old_) {
    kept = KeepGuards(fd_.get(), old_.get(), leaf_);
  } else {
    // A new file: the guards of an empty file made here as open(2) makes
    // one, which never holds a byte.
    std::string name;
    const Fd probe(CreateBeside(dir_, leaf_, 0666, name));
    kept = probe && KeepGuards(fd_.get(), probe.get(), leaf_);
    if (probe) ::unlinkat(dir_, name.c_str(), 0);
  }
  if (!kept) {
    Drop();
    return false;
  }
  const int fd = fd_.release();
  if (::close(fd) != 0 || ::renameat(dir_, temp_.c_str(), dir_, leaf_.c_str()) != 0) {
    Drop();
    return false;
  }
  temp_.clear();
  old_.reset();
  return true;
}

NamedFd::NamedFd(int fd, const std::string& leaf) {
  if (fd < 0 || leaf.empty() || leaf == "." || leaf == ".." || leaf.find('/') != std::string::npos) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/zolfd.XXXXXX";
  if (!::mkdtemp(&templ[0])) return;
  path_ = templ;
  dir_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!dir_ || ::fstat(dir_.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return;
  if (::symlinkat(FdName(fd).c_str(), dir_.get(), leaf.c_str()) != 0) return;
  leaf_ = leaf;
  // Through the folder's descriptor: a rename of the folder changes nothing.
  name_ = FdName(dir_.get()) + "/" + leaf;
}

NamedFd::~NamedFd() {
  if (dir_ && !leaf_.empty()) ::unlinkat(dir_.get(), leaf_.c_str(), 0);
  if (!path_.empty()) ::rmdir(path_.c_str());
}

void ForceBeneathWalkForTest(bool walk) { gForceWalk.store(walk); }

}  // namespace zol
