/*
 * Each loader or saver asks the sandbox to grant the alias and name, then opens the file and works
 * on it under the name the sandbox object reports. The steps are chained with &&, so the first
 * failure ends the request, and a save succeeds only once Commit does.
 */
#include "runtime/services/alias_files.h"

#include "runtime/base/alloc.h"
#include "runtime/services/sandbox.h"
#include "runtime/text/filetransfer.h"

bool StrLoadFromAliasFile(ZOL_State* L, const char* alias, const char* fileName, std::string& out, bool flag) {
  zol::SandboxFile file;
  return file.Grant(L, alias, fileName, true) == 1 && file.OpenRead() && StrLoadFromFile(file.name().c_str(), out, flag);
}

bool StrSaveToAliasFile(ZOL_State* L, const char* alias, const char* fileName, std::string& s, bool flag) {
  zol::SandboxFile file;
  return file.Grant(L, alias, fileName, false) == 1 && file.OpenReplace() &&
         StrSaveToFile(file.name().c_str(), s, flag) && file.Commit();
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
  // Null data with length 0 asks for an empty file and is passed on as "" below; null data with a
  // length is refused.
  if (!data && len != 0) return false;
  zol::SandboxFile file;
  return file.Grant(L, alias, fileName, false) == 1 && file.OpenReplace() &&
         DataPtrSaveToFile(file.name().c_str(), data ? data : "", len, flag) && file.Commit();
}
