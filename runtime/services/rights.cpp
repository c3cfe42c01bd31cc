#include "runtime/services/rights.h"

#include <dlfcn.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/services/configdirs.h"
#include "runtime/base/failurelog.h"
#include "runtime/services/profile_ex.h"
#include "runtime/base/zol_os.h"
#include "runtime/text/textcodec.h"

namespace {

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsEmptyUser(const char* user) { return !user || !*user; }

// The last key line of the section whose trimmed key is key.
bool FindKey(const char* section, const char* key, const std::string& file, std::string& value) {
  if (file.empty()) return false;
  const std::string want = trim_copy(key);
  bool found = false;
  for (auto& kv : zol::ReadProfileSection(section, file.c_str())) {
    if (SameText(trim_copy(kv.first), want)) {
      value = std::move(kv.second);
      found = true;
    }
  }
  return found;
}

// A whole decimal number, as the profile helpers read one; else def.
int WholeInt(const std::string& text, int def) {
  if (text.empty()) return def;
  errno = 0;
  char* end = nullptr;
  long v = strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end || errno == ERANGE || v < INT_MIN || v > INT_MAX) return def;
  return static_cast<int>(v);
}

thread_local bool tLastAliasIsUTF8 = false;

const char kLocal[] = "local";

}  // namespace

namespace zol {

std::string RightsValue(const char* section, const char* key, const std::string& def) {
  if (!section || !key) return def;
  std::string value = def;
  FindKey(section, key, FileMgrIniName(), value);
  FindKey(section, key, FileMgrIniNameAlter(), value);
  return value;
}

bool ListHasName(const std::string& list, const std::string& name) {
  if (name.empty()) return false;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = trim_copy(list.substr(start, end - start));
    if (!entry.empty() && SameText(entry, name)) return true;
    start = end + 1;
  }
  return false;
}

std::string LogSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char esc[5];
      snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace zol

const std::string& FileMgrIniName() {
  static std::once_flag once;
  static std::string* name;
  std::call_once(once, [] {
    if (ZOL_OS::is_set_data_dir()) {
      const char* d = ZOL_OS::data_dir();
      name = new std::string(zol::JoinPath(zol::JoinPath(d ? d : "", "plugin"), "FileMgr.ini"));
    } else {
      name = new std::string(std::string(Vq_GetUserConfigHome(1)) + "plugin/FileMgr.ini");
    }
  });
  return *name;
}

const std::string& FileMgrIniNameAlter() {
  static std::once_flag once;
  static std::string* name;
  std::call_once(once, [] { name = new std::string(std::string(Vq_ModulePath()) + "plugin/FileMgr.ini"); });
  return *name;
}

uint32_t ZOL_FileMgrGetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                                            uint32_t size) {
  std::string v = zol::RightsValue(section, key, def ? def : "");
  if (buffer && size) {
    size_t n = v.size() < size - 1 ? v.size() : size - 1;
    memcpy(buffer, v.data(), n);
    buffer[n] = 0;
  }
  return static_cast<uint32_t>(v.size());
}

int ZOL_FileMgrGetPrivateProfileInt(const char* section, const char* key, int def) {
  return WholeInt(zol::RightsValue(section, key, std::to_string(def)), def);
}

const char* ZOL_NotifyFileMgrIni(void) { return "plugin/FileMgr.ini"; }
bool ZOL_IsNotifyFileMgrIni(const char* name) { return name && strcasecmp(name, "plugin/FileMgr.ini") == 0; }

int ZOL_GetMaxStrLen(void) {
  static const int maxLen = ZOL_FileMgrGetPrivateProfileInt("FileMgr Config", "MaxStrLen", 150000000);
  return maxLen;
}

bool ZOL_AliasIsUTF8(const char* alias) {
  const std::string global = zol::RightsValue("FileMgr Config", "FileNameEncoding", "");
  const bool globalUtf8 = strcasecmp(global.c_str(), "utf8") == 0;
  bool answer = globalUtf8;
  if (alias && *alias)
    answer = strcasecmp(zol::RightsValue(alias, "FileNameEncoding", globalUtf8 ? "utf8" : "").c_str(), "utf8") == 0;
  tLastAliasIsUTF8 = answer;
  return answer;
}

bool ZOL_GetLastAliasIsUTF8(void) { return tLastAliasIsUTF8; }

const char* ZOL_GetOrigUserIDFromL(ZOL_State* L) {
  if (!L || !L->hook) return nullptr;
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(L->hook(L, ZOL_HOOK_ORIGUSERID, 0, 0, 0)));
}

const char* ZOL_GetUserNameFromL(ZOL_State* L) {
  if (!L || L->userId == 0) return kLocal;
  const char* id = ZOL_GetOrigUserIDFromL(L);
  // A state with an identity is never "local": a host that cannot name its
  // user gets the unknown user, which every test refuses.
  if (!id || !*id || strcmp(id, kLocal) == 0) return "";
  return id;
}

bool ZOL_CheckSecurity(const char* section, const char* user) {
  if (user && strcmp(user, kLocal) == 0) return true;
  if (IsEmptyUser(user) || !section) return false;
  if (ZOL_FileMgrGetPrivateProfileInt(section, "DefaultPermit", 0) != 0)
    return !zol::ListHasName(zol::RightsValue(section, "DenyUsers", ""), user);
  return zol::ListHasName(zol::RightsValue(section, "PermitUsers", ""), user);
}

bool ZOL_CheckWriteSecurity(const char* user) { return ZOL_CheckSecurity("Write Settings", user); }

bool ZOL_CheckSysRight(const char* user) {
  if (user && strcmp(user, kLocal) == 0) return true;
  return ZOL_CheckSecurity("System Rights", user);
}

int64_t ZOL_GetHighLevelSecurity(const char* user) {
  if (ZOL_CheckSysRight(user)) return -1;
  if (IsEmptyUser(user)) return 0;
  const std::string def = zol::RightsValue("HighLevel Rights", "Default", "");
  const std::string mask = zol::RightsValue("HighLevel Rights", user, def);
  if (mask.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(mask.c_str(), &end, 10);
  if (end == mask.c_str() || *end || errno == ERANGE) return 0;
  return v;
}

bool ZOL_CheckHighLevelSecurity(const char* user, int64_t mask) { return (ZOL_GetHighLevelSecurity(user) & mask) != 0; }

bool ZOL_CheckEngine(const char* user, const char* section) {
  if (IsEmptyUser(user) || !section) return false;
  if (ZOL_CheckSysRight(user)) return true;
  if (ZOL_FileMgrGetPrivateProfileInt(section, "EnginePermit", 0) != 0) return true;
  return zol::ListHasName(zol::RightsValue(section, "EnginePermitUser", ""), user);
}

bool ZOL_CheckClassSecurity(const char* user, const char* className) {
  if (IsEmptyUser(user) || !className) return false;
  if (ZOL_CheckSysRight(user)) return true;
  if (zol::ListHasName(zol::RightsValue("Class Config", "DefaultPermit", ""), className)) return true;
  if (zol::ListHasName(zol::RightsValue((std::string("Class:") + className).c_str(), "Permit", ""), user)) return true;
  WriteToLog(
      ("CheckClassSecurity not pass,user:" + zol::LogSafe(user) + " ClassName:" + zol::LogSafe(className) + "\r\n")
          .c_str());
  return false;
}

void* ZOL_GetFileMgrModule(void) {
  static std::mutex m;
  static void* handle = nullptr;
  std::lock_guard<std::mutex> lock(m);
  if (handle) return handle;
  // Absolute paths only: a relative name would depend on the working directory.
  for (const char* dir : {Vq_ModulePath(), Vq_GetUserConfigHome(1)}) {
    if (!dir || dir[0] != '/') continue;
    handle = dlopen((std::string(dir) + "plugin/libFileMgr.so").c_str(), RTLD_NOW);
    if (handle) break;
  }
  return handle;
}

uint32_t GetPrivateProfileStringAlter(const char* section, const char* key, const char* alternativeKey, const char* def,
                                      char* buffer, uint32_t size, const char* file) {
  uint32_t n = zol::ReadProfileString(section, key, def, buffer, size, file);
  const bool empty = !buffer || !size || buffer[0] == 0;
  const bool isDefault = buffer && size && def && strncmp(buffer, def, size) == 0;
  if (empty || isDefault) return zol::ReadProfileString(section, alternativeKey, def, buffer, size, file);
  return n;
}

int GetPrivateProfileIntAlter(const char* section, const char* key, const char* alternativeKey, int def,
                              const char* file) {
  int v = zol::ReadProfileInt(section, key, def, file);
  if (v == def) return zol::ReadProfileInt(section, alternativeKey, def, file);
  return v;
}
