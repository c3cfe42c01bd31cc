#pragma once
// User rights from the rights file plugin/FileMgr.ini: who a state's user is
// and what that user may do. The user "local" (a state without a user
// identity) passes every test; a state whose identity the host cannot name
// has the unknown user "", which fails every test.
//
// Lists are ';'-separated; entries are trimmed, compared without regard to
// ASCII case, and an empty entry or name never matches. Key names of the
// rights file are compared trimmed too ("DenyUsers = bob" names DenyUsers).
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

// The main file (under the data directory when one was given, else under the
// application directory) and the alternate file beside this module; fixed at
// first use.
const std::string& FileMgrIniName();
const std::string& FileMgrIniNameAlter();

// A key of the main file that the alternate file may override, else def.
// Copies at most size - 1 bytes and a NUL; returns the full length.
ZOL_API uint32_t ZOL_FileMgrGetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                                                    uint32_t size);
ZOL_API int ZOL_FileMgrGetPrivateProfileInt(const char* section, const char* key, int def);
ZOL_API const char* ZOL_NotifyFileMgrIni(void);
ZOL_API bool ZOL_IsNotifyFileMgrIni(const char* name);
// "MaxStrLen" of "FileMgr Config" as read at the first call.
ZOL_API int ZOL_GetMaxStrLen(void);
// File names of the alias are UTF-8; also kept as the calling thread's flag.
ZOL_API bool ZOL_AliasIsUTF8(const char* alias);
ZOL_API bool ZOL_GetLastAliasIsUTF8(void);

// The host hook's answer to operation 35 (null without a hook).
ZOL_API const char* ZOL_GetOrigUserIDFromL(ZOL_State* L);
// "local" for a state without identity; else the host's name for the user,
// or "" when the host gives none (null, empty or "local").
ZOL_API const char* ZOL_GetUserNameFromL(ZOL_State* L);

ZOL_API bool ZOL_CheckSecurity(const char* section, const char* user);
ZOL_API bool ZOL_CheckWriteSecurity(const char* user);
ZOL_API bool ZOL_CheckSysRight(const char* user);
// -1 for a user with system rights, else the user's mask (or "Default").
ZOL_API int64_t ZOL_GetHighLevelSecurity(const char* user);
ZOL_API bool ZOL_CheckHighLevelSecurity(const char* user, int64_t mask);
ZOL_API bool ZOL_CheckEngine(const char* user, const char* section);
// A refusal writes one line to the day log.
ZOL_API bool ZOL_CheckClassSecurity(const char* user, const char* className);
// plugin/libFileMgr.so of the module's folder, then of the application's;
// loaded once (a failed load is tried again on the next call).
ZOL_API void* ZOL_GetFileMgrModule(void);

// Reads key; when that gives "" or def, reads alternativeKey instead.
ZOL_API uint32_t GetPrivateProfileStringAlter(const char* section, const char* key, const char* alternativeKey,
                                              const char* def, char* buffer, uint32_t size, const char* file);
ZOL_API int GetPrivateProfileIntAlter(const char* section, const char* key, const char* alternativeKey, int def,
                                      const char* file);

namespace zol {

struct RightsFileCopy;

// The rights files as one call sees them: each file's status is taken once,
// at the view's first read, and the sections are kept per file version
// (modification time, size, identity, and the writes of the INI engine), so a
// check asking many keys costs two status calls instead of two per key, and a
// changed file is read again by the next view. Views of several threads share
// the kept sections safely; one view belongs to one call on one thread.
class RightsView {
 public:
  // The value of a rights key (main file, then the alternate file), or def.
  std::string Value(const char* section, const char* key, const std::string& def) const;
  // A whole decimal number, else def.
  int Int(const char* section, const char* key, int def) const;

 private:
  void Take() const;
  mutable bool taken_ = false;
  mutable std::shared_ptr<RightsFileCopy> main_, alter_;
};

// ZOL_CheckSecurity and ZOL_CheckSysRight on a view.
bool CheckSecurity(const RightsView& rights, const char* section, const char* user);
bool CheckSysRight(const RightsView& rights, const char* user);
// ZOL_AliasIsUTF8 on a view, without the thread's flag.
bool AliasIsUtf8(const RightsView& rights, const char* alias);

// The value of a rights key (main file, then the alternate file), or def.
std::string RightsValue(const char* section, const char* key, const std::string& def);
// True when a trimmed entry of list equals name without regard to ASCII case.
bool ListHasName(const std::string& list, const std::string& name);
// A log-safe copy: bytes below 0x20 and 0x7F as \xNN.
std::string LogSafe(const std::string& text);

}  // namespace zol
