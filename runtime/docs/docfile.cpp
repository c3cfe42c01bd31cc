#include "runtime/docs/docfile.h"

#include <sys/stat.h>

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

}  // namespace zol::docs
