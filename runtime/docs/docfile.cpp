#include "runtime/docs/docfile.h"

#include <sys/stat.h>

#include <cerrno>

#include "runtime/text/filetransfer.h"

namespace zol::docs {

bool ReadWholeFile(const std::string& path, std::string& out, uint64_t limit) {
  out.clear();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > limit)
    return false;
  if (StrLoadFromFile(path.c_str(), out)) return true;
  out.clear();
  return false;
}

void MakeParentDirs(const std::string& path) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos || cut == 0) return;
  std::string dir = path.substr(0, cut);
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return;
  // Every prefix ending before a '/', then the directory itself.
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      std::string part = dir.substr(0, i);
      if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return;
    }
  }
}

}  // namespace zol::docs
