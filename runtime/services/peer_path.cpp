#include "runtime/services/peer_path.h"

#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "runtime/services/configdirs.h"
#include "runtime/services/rights.h"
#include "runtime/text/textcodec.h"

namespace zol {

namespace {

bool Resolve(const std::string& path, std::string& out) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return false;
  out = buf;
  return true;
}

bool Inside(const std::string& root, const std::string& path) {
  if (path == root) return true;
  if (root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// The name's components; false for an absolute or empty name, "..", NUL.
bool Components(std::string name, std::vector<std::string>& parts) {
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return !parts.empty();
}

}  // namespace

bool PeerFilePath(const std::string& alias, const std::string& name, bool isRead, std::string& out) {
  out.clear();
  if (alias.empty() || alias.find('\0') != std::string::npos) return false;
  std::vector<std::string> parts;
  if (!Components(name, parts)) return false;
  const RightsView rights;
  if (!ListHasName(rights.Value("FileMgr Config", isRead ? "PermitRead" : "PermitWrite", ""), alias)) return false;
  std::string folder = trim_copy(rights.Value(alias.c_str(), "LinDir", ""));
  if (folder.empty()) folder = trim_copy(rights.Value(alias.c_str(), "Dir", ""));
  if (folder.empty()) return false;
  if (folder[0] != '/') folder = std::string(ZOL_GetExecPath()) + folder;
  std::string root;
  if (!Resolve(folder, root)) return false;
  struct stat st;
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Walk down from the folder: every part that exists (a link included) must
  // resolve inside it; below the first missing part nothing can lead out.
  std::string at = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string next = (at == "/" ? "/" : at + "/") + parts[i];
    const bool last = i + 1 == parts.size();
    if (lstat(next.c_str(), &st) == 0) {
      std::string real;
      if (!Resolve(next, real) || !Inside(root, real)) return false;
      if (!last && stat(real.c_str(), &st) != 0) return false;
      if (!last && !S_ISDIR(st.st_mode)) return false;
      at = real;
      continue;
    }
    if (errno != ENOENT) return false;
    if (!last) {
      if (isRead) return false;  // nothing to read below a missing directory
      if (mkdir(next.c_str(), 0777) != 0 && errno != EEXIST) return false;
      std::string real;
      if (!Resolve(next, real) || !Inside(root, real)) return false;
      at = real;
      continue;
    }
    at = next;
  }
  out = at;
  return true;
}

}  // namespace zol
