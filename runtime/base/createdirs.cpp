/*
 * Creates directory chains from the top down, testing each growing prefix with stat and calling
 * mkdir only where that fails.
 */
#include "runtime/base/createdirs.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

namespace ZOL {

int DirIsExists(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 ? 1 : 0;
}

void CreateDirs(const char* base, const char* rel) {
  // The nested call gets a null base, so it goes no deeper than one level.
  if (base && *base && !DirIsExists(base)) CreateDirs(nullptr, base);
  if (!rel || !*rel) return;
  std::string path = base ? base : "";
  if (!path.empty() && path.back() == '/') path.pop_back();
  const bool absolute = rel[0] == '/';
  // No length limit and no recursion: a long chain costs time, never a cut.
  const char* p = rel;
  while (*p) {
    const char* end = strchr(p, '/');
    const size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    // Empty components are skipped: "a//b/" makes "a", then "a/b".
    if (n > 0) {
      if (!path.empty() || absolute) path += '/';
      path.append(p, n);
      if (!DirIsExists(path.c_str())) mkdir(path.c_str(), 0777);
    }
    if (!end) break;
    p = end + 1;
  }
}

void CreateFileDirs(const char* base, const char* file) {
  if (!file) return;
  const char* cut = strrchr(file, '/');
  // "log/x.txt" goes on with "log"; a bare name or "/x.txt" needs no directory.
  if (!cut || cut == file) return;
  if (base && *base && !DirIsExists(base)) CreateDirs(nullptr, base);
  const std::string dir(file, cut - file);
  if (!dir.empty()) CreateDirs(base, dir.c_str());
}

}  // namespace ZOL
