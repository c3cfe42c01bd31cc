#pragma once
// A file name kept with the folder it was granted under, for code that opens
// the same file again and again (the INI class): every status call, open and
// replacement resolves the name below that folder's descriptor by the rule of
// beneath.h, so a folder or link swapped in after the grant cannot lead out.
// The folder is opened at the first use that finds it and kept from then on.
// A name without a folder is a plain path, used as it stands.
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/services/beneath.h"

namespace zol {

class HeldName {
 public:
  // Opens the folder: a descriptor, or -1 with errno.
  using Opener = std::function<int()>;

  HeldName() = default;
  explicit HeldName(std::string path) : path_(std::move(path)) {}
  // rel below the folder that open opens; path is the name as granted.
  HeldName(std::string path, std::string rel, Opener open);

  // The name as granted: for messages, and the key of shared caches.
  const std::string& path() const { return path_; }
  bool held() const { return folder_ != nullptr; }
  // stat(2) of what the name leads to (links inside followed); 0, or -1 with errno.
  int Stat(struct stat& st) const;
  // open(2); a descriptor, or -1 with errno.
  int Open(int flags, mode_t mode = 0) const;
  // Held names only: the folder that holds the file, opened, and the file's
  // name in it; -1 with errno.
  int OpenFolder(std::string& leaf) const;

 private:
  struct Folder {
    std::mutex lock;
    Fd fd;
    Opener open;
    int Get();
  };
  std::string path_, rel_;
  std::shared_ptr<Folder> folder_;
};

}  // namespace zol
