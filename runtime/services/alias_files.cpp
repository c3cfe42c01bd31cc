#include "runtime/services/alias_files.h"

#include <memory>

#include "runtime/base/alloc.h"
#include "runtime/services/sandbox.h"
#include "runtime/text/filetransfer.h"

namespace {

struct FreePath {
  void operator()(char* p) const { ZOL_Free(p); }
};
using PathGuard = std::unique_ptr<char, FreePath>;

// The granted path, or null.
PathGuard Granted(ZOL_State* L, const char* alias, const char* fileName, bool write) {
  char* path = nullptr;
  void* other = nullptr;
  if (ZOL_FileSandBox(&path, &other, write ? 1 : 0, L, alias, fileName, nullptr) != 1) {
    ZOL_Free(path);
    return PathGuard();
  }
  return PathGuard(path);
}

}  // namespace

bool StrLoadFromAliasFile(ZOL_State* L, const char* alias, const char* fileName, std::string& out, bool flag) {
  PathGuard path = Granted(L, alias, fileName, false);
  return path && StrLoadFromFile(path.get(), out, flag);
}

bool StrSaveToAliasFile(ZOL_State* L, const char* alias, const char* fileName, std::string& s, bool flag) {
  PathGuard path = Granted(L, alias, fileName, true);
  return path && StrSaveToFile(path.get(), s, flag);
}

bool ZOL_LoadFromAliasFile(ZOL_State* L, const char* alias, const char* fileName, char*& data, size_t& len, bool flag) {
  std::string bytes;
  if (!StrLoadFromAliasFile(L, alias, fileName, bytes, flag)) return false;
  char* copy = ZOL_StrdupEx(bytes.data(), bytes.size());
  if (!copy) return false;
  data = copy;
  len = bytes.size();
  return true;
}

bool ZOL_SaveToAliasFile(ZOL_State* L, const char* alias, const char* fileName, const char* data, size_t len,
                         bool flag) {
  PathGuard path = Granted(L, alias, fileName, true);
  return path && (data || len == 0) && DataPtrSaveToFile(path.get(), data ? data : "", len, flag);
}
