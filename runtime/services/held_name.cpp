/*
 * Resolves a granted name below its folder's descriptor for status calls, opens and replacements.
 * Folder::Get supplies that descriptor to all three, and copies of a HeldName share it through
 * folder_. Without a folder, Stat and Open use the plain path.
 */
#include "runtime/services/held_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zol {

HeldName::HeldName(std::string path, std::string rel, Opener open)
    : path_(std::move(path)), rel_(std::move(rel)), folder_(std::make_shared<Folder>()) {
  folder_->open = std::move(open);
}

int HeldName::Folder::Get() {
  // Held across the opener, so threads arriving together open the folder once. A failed open
  // leaves fd empty and the next call tries again.
  std::lock_guard<std::mutex> guard(lock);
  if (!fd && open) fd.reset(open());
  if (!fd) return -1;
  return fd.get();
}

int HeldName::Stat(struct stat& st) const {
  if (!folder_) return ::stat(path_.c_str(), &st);
  const int dir = folder_->Get();
  if (dir < 0) return -1;
  // O_PATH is enough for fstat and needs no read permission on the file.
  Fd fd(OpenBeneath(dir, rel_, O_PATH));
  if (!fd) return -1;
  return ::fstat(fd.get(), &st);
}

int HeldName::Open(int flags, mode_t mode) const {
  if (!folder_) return ::open(path_.c_str(), flags | O_CLOEXEC, mode);
  const int dir = folder_->Get();
  if (dir < 0) return -1;
  return OpenBeneath(dir, rel_, flags, mode);
}

int HeldName::OpenFolder(std::string& leaf) const {
  std::vector<std::string> parts;
  if (!folder_ || !RelativeParts(rel_, parts)) {
    errno = EINVAL;
    return -1;
  }
  const int dir = folder_->Get();
  if (dir < 0) return -1;
  leaf = parts.back();
  return OpenParentBeneath(dir, parts, false);
}

}  // namespace zol
