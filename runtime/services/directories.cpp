#include "runtime/services/directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/services/file_info.h"
#include "runtime/services/wide_path.h"
#include "runtime/text/file_paths.h"
#include "runtime/text/text_search.h"
#include "runtime/base/alloc.h"
#include "runtime/value/zoltext.h"

namespace {

// The working directory into small when it fits, else into big; null when it
// cannot be read.
const char* WorkingDirectory(char* small, size_t size, std::vector<char>& big) {
  if (getcwd(small, size)) return small;
  if (errno != ERANGE) return nullptr;
  big.resize(size * 2);
  while (!getcwd(big.data(), big.size())) {
    if (errno != ERANGE || big.size() > (1u << 20)) return nullptr;
    big.resize(big.size() * 2);
  }
  return big.data();
}

// Appends the components of n bytes at s to out ("/a/b"): "." and empty ones
// go, ".." removes the last one or, with none left, marks a climb above the
// root, which a later component undoes.
void AppendComponents(const char* s, size_t n, std::string& out, bool& aboveRoot) {
  // The kernel splits at every '/' byte; so does this, whatever bytes stand
  // before it, so that the result names what the system would open.
  size_t i = 0;
  while (i < n) {
    while (i < n && s[i] == '/') ++i;
    const size_t start = i;
    while (i < n && s[i] != '/') ++i;
    const size_t len = i - start;
    if (len == 0 || (len == 1 && s[start] == '.')) continue;
    if (len == 2 && s[start] == '.' && s[start + 1] == '.') {
      if (out.empty())
        aboveRoot = true;
      else
        out.resize(out.rfind('/'));
      continue;
    }
    aboveRoot = false;
    out += '/';
    out.append(s + start, len);
  }
}

std::string WithoutTrailingDelimiter(const char* path) {
  char* cut = Vq_ExcludeTrailingPathDelimiter(path);
  std::string d = cut ? cut : path;
  ZOL_Free(cut);
  return d;
}

}  // namespace

std::string ExpandFileName(const std::string& name) {
  if (name.empty()) return std::string();
  if (name == "/" || name == "/." || name == "/..") return "/";
  std::string tilde;
  const std::string* text = &name;
  if (name[0] == '~') {
    tilde = zol::ExpandTilde(name.c_str());
    text = &tilde;
  }
  std::string out;
  bool aboveRoot = false;
  if (text->empty() || (*text)[0] != '/') {
    // Only a relative name asks for the working directory: a system call.
    char small[512];
    std::vector<char> big;
    const char* cwd = WorkingDirectory(small, sizeof small, big);
    if (!cwd) return std::string();
    const size_t n = std::strlen(cwd);
    out.reserve(n + 1 + text->size());
    AppendComponents(cwd, n, out, aboveRoot);
  } else {
    out.reserve(text->size());
  }
  AppendComponents(text->data(), text->size(), out, aboveRoot);
  if (out.empty()) return aboveRoot ? std::string() : std::string("/");
  return out;
}

bool ZOL_CreateDir(const char* path) { return path && mkdir(path, 0777) == 0; }
bool ZOL_CreateDirW(const char16_t* path) { return ZOL_CreateDir(zol::WidePath(path).c_str()); }
bool ZOL_RemoveDir(const char* path) { return path && rmdir(path) == 0; }
bool ZOL_RemoveDirW(const char16_t* path) { return ZOL_RemoveDir(zol::WidePath(path).c_str()); }

bool ZOL_ForceDirectories(const char* path) {
  if (!path || !*path) return false;
  std::string d = WithoutTrailingDelimiter(path);
  if (ZOL_DirectoryExists(d.c_str(), true)) return true;
  std::string full = ExpandFileName(d);
  if (full.empty()) return !d.empty() && d[0] == '/';  // the root, or no working directory
  // From the top down, creating what is missing: no recursion, however deep.
  for (size_t cut = full.find('/', 1);; cut = full.find('/', cut + 1)) {
    std::string part = full.substr(0, cut);
    if (!ZOL_DirectoryExists(part.c_str(), true) && mkdir(part.c_str(), 0777) != 0 &&
        !ZOL_DirectoryExists(part.c_str(), true))
      return false;
    if (cut == std::string::npos) return true;
  }
}
bool ZOL_ForceDirectoriesW(const char16_t* path) {
  if (!path || !*path) return false;
  return ZOL_ForceDirectories(zol::WidePath(path).c_str());
}

bool ZOL_ForceDirectoriesForFile(const char* path) {
  if (!path) return false;
  // A '\' counts only where it is no trail byte of a GBK character (錦 is
  // E5 5C): a folder of half a character must not be made.
  const char* slash = strrchr(path, '/');
  const int32_t cut = slash ? int32_t(slash - path) : Vq_LastDelimiter("\\", path);
  if (cut <= 0) return true;
  return ZOL_ForceDirectories(std::string(path, size_t(cut)).c_str());
}
bool ZOL_ForceDirectoriesForFileW(const char16_t* path) {
  if (!path) return false;
  const char16_t* cut = nullptr;
  for (const char16_t* p = path; *p; ++p)
    if (*p == u'/' || *p == u'\\') cut = p;
  if (!cut || cut == path) return true;
  std::u16string dir(path, cut - path);
  return ZOL_ForceDirectoriesW(dir.c_str());
}

void ZOLStandarizeFileName(std::string& name) {
  if (name.empty()) return;
  // Vq_AnsiStrPos stops at a NUL: walk the pieces between NULs.
  size_t off = 0;
  while (off < name.size()) {
    const char* base = name.c_str() + off;
    const char* hit = Vq_AnsiStrPos(base, "\\");
    if (!hit) {
      off += strlen(base) + 1;
      continue;
    }
    name[off + (hit - base)] = '/';
    off += (hit - base) + 1;
  }
}

void ZOLStandarizeFileNameW(std::u16string& name) {
  for (char16_t& c : name)
    if (c == u'\\') c = u'/';
}

bool CheckFileName(const char* name) { return !name || !strstr(name, ".."); }
