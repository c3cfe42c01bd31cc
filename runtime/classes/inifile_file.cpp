// The INI model and its file: loading, replacing the file, the reload test.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "runtime/classes/inifile.h"
#include "runtime/services/beneath.h"
#include "runtime/value/stream/stream.h"

namespace {

constexpr size_t kReadChunk = 1 << 16;
// What one line costs besides its text (entry, allocation, index node): a
// file of empty lines must not cost a hundred times its size.
constexpr size_t kLineCharge = 128;
constexpr size_t kWriteChunk = 1 << 20;

bool WriteAll(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The file a path names once its symbolic links are followed, dangling ones
// included (a write creates their target, as opening the link would).
std::string FollowLinks(std::string p) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat ls;
    if (lstat(p.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode)) return p;
    std::string link(4096, '\0');
    ssize_t n = readlink(p.c_str(), &link[0], link.size());
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) return p;
    link.resize(static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    p = (link[0] == '/' || slash == std::string::npos) ? link : p.substr(0, slash + 1) + link;
  }
  return p;  // a loop: the stat that follows fails with ELOOP
}

}  // namespace

IniFileStamp CIniFile::StampOf(const struct stat& st) {
  IniFileStamp s;
  s.Known = true;
  s.MTime = st.st_mtim;
  s.Size = st.st_size;
  s.Inode = st.st_ino;
  s.Device = st.st_dev;
  return s;
}

bool CIniFile::SameStamp(const IniFileStamp& s) const {
  return FileTime.Known && s.Known && s.MTime.tv_sec == FileTime.MTime.tv_sec &&
         s.MTime.tv_nsec == FileTime.MTime.tv_nsec && s.Size == FileTime.Size && s.Inode == FileTime.Inode &&
         s.Device == FileTime.Device;
}

bool CIniFile::checkreload(const char* path) {
  if (!path) {
    OpenIniFile(path);
    return true;
  }
  return checkreload(zol::HeldName(path));
}

bool CIniFile::checkreload(const zol::HeldName& name) {
  struct stat st;
  if (name.Stat(st) == 0 && SameStamp(StampOf(st))) return false;
  OpenIniFile(name);
  return true;
}

bool CIniFile::OpenIniFile(const char* path) {
  if (path) return OpenIniFile(zol::HeldName(path));
  CloseIniFile();
  LoadRefused_ = false;
  return false;
}

bool CIniFile::OpenIniFile(const zol::HeldName& name) {
  struct stat st;
  // A file that cannot be examined leaves no stamp: whatever is found there
  // next, even the same file back with its old stamp, is loaded again.
  FileTime = name.Stat(st) == 0 ? StampOf(st) : IniFileStamp();
  CloseIniFile();
  LoadRefused_ = false;
  // Non-blocking open, then regular files only: a FIFO or a device would hang
  // the load or never end.
  int fd = name.Open(O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    LoadRefused_ = errno != ENOENT && errno != ENOTDIR;
    return false;
  }
  const uint64_t budget = static_cast<uint64_t>(ZOL_GetMaxStreamSize());
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > budget ||
      fcntl(fd, F_SETFL, 0) != 0 || !(OpenFile = fdopen(fd, "rb"))) {
    ::close(fd);
    LoadRefused_ = true;
    return false;
  }
  bool ok = true;
  try {
    std::unique_ptr<char[]> buf(new char[kReadChunk]);
    std::string cur, carry;
    uint64_t charged = 0;
    bool afterCR = false, first = true;
    // One line ends at every CR and at every LF not right after a CR.
    auto emit = [&](std::string_view line) {
      charged += line.size() + kLineCharge;
      return charged <= budget && AddLine(line, cur);
    };
    size_t n;
    while (ok && (n = std::fread(buf.get(), 1, kReadChunk, OpenFile)) > 0) {
      const char* p = buf.get();
      size_t start = 0;
      if (first && n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) start = 3;
      first = false;
      for (size_t i = start; i < n; ++i) {
        char c = p[i];
        if (c != '\n' && c != '\r') {
          afterCR = false;
          continue;
        }
        if (c == '\n' && afterCR) {
          afterCR = false;
          start = i + 1;
          continue;
        }
        afterCR = c == '\r';
        if (carry.empty()) {
          ok = emit(std::string_view(p + start, i - start));
        } else {
          carry.append(p + start, i - start);
          ok = emit(carry);
          carry.clear();
        }
        start = i + 1;
        if (!ok) break;
      }
      if (ok && start < n) {
        afterCR = false;
        carry.append(p + start, n - start);
        ok = carry.size() + charged <= budget;
      }
    }
    if (ok && std::ferror(OpenFile)) ok = false;
    if (ok && !carry.empty()) ok = emit(carry);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  std::fclose(OpenFile);
  OpenFile = nullptr;
  if (!ok) {
    Clear();
    LoadRefused_ = true;
  }
  return ok;
}

bool CIniFile::WriteLines(int fd) const {
  bool ok = true;
  try {
    std::string out;
    for (const INIFILE_ENTRY* p = Head; ok && p; p = p->Next) {
      if (p->LineKind == 0) continue;
      out += p->LineText;
      out += '\n';
      if (out.size() >= kWriteChunk) {
        ok = WriteAll(fd, out.data(), out.size());
        out.clear();
      }
    }
    ok = ok && WriteAll(fd, out.data(), out.size()) && fsync(fd) == 0;
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  return ok;
}

bool CIniFile::WriteIniFile(const char* path) {
  if (OpenFile) {
    std::fclose(OpenFile);
    OpenFile = nullptr;
  }
  if (!path || !*path || LoadRefused_) return false;
  try {
    std::string target = FollowLinks(path);
    struct stat st;
    bool exists = stat(target.c_str(), &st) == 0;
    if (exists) {
      if (!S_ISREG(st.st_mode) || faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
    } else if (errno != ENOENT) {
      return false;
    }
    // The new file is made and renamed in the target's folder, as on the
    // held road: owner-only while written, under a short name of its own.
    const size_t slash = target.rfind('/');
    const std::string folderName = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    // O_PATH: a folder the process may search and write but not list will do.
    const zol::Fd folder(::open(folderName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    zol::Replacement file;
    if (!folder || !file.Begin(folder.get(), target.substr(slash + 1)) || !WriteLines(file.fd()) || !file.Commit())
      return false;
    if (stat(path, &st) == 0) FileTime = StampOf(st);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CIniFile::WriteIniFile(const zol::HeldName& name) {
  if (!name.held()) return WriteIniFile(name.path().c_str());
  if (OpenFile) {
    std::fclose(OpenFile);
    OpenFile = nullptr;
  }
  if (LoadRefused_) return false;
  try {
    std::string leaf;
    const zol::Fd folder(name.OpenFolder(leaf));
    if (!folder) return false;
    {
      // A file there must be one the process may write, as on a plain path.
      const zol::Fd cur(zol::OpenBeneath(folder.get(), leaf, O_PATH));
      if (cur && faccessat(AT_FDCWD, zol::FdName(cur.get()).c_str(), W_OK, AT_EACCESS) != 0) return false;
    }
    // The new file is made in the folder's descriptor and renamed there: a
    // link at the name is replaced, and nothing else is followed.
    zol::Replacement file;
    if (!file.Begin(folder.get(), leaf) || !WriteLines(file.fd()) || !file.Commit()) return false;
    struct stat st;
    if (name.Stat(st) == 0) FileTime = StampOf(st);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
