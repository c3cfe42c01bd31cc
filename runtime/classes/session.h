#pragma once
// Per-user sessions of scripts and the process-wide session manager.
//
// Memory mode (the storage flag off): sessions live in a map of the manager,
// keyed by the lower-case user name and the id; their variables in an INI
// model in memory. File mode (the flag on): the bookkeeping of every session
// lives in the session-manager file "VqSessionMan.INI" (sections
// "<user>:Sessions" with the count of live handles, ":LiveSeconds",
// ":LastActive" and ":Empty"), each session's variables in
// Users/<user>/Sessions/<id>.ini beside it, and every handle owns its own
// session object. A session keeps the mode it was made in.
//
// Names from scripts must be plain (1 to 255 bytes, no '/', '\', "..", NUL,
// control byte, '[', ']' or '='): they become directories and section names.
// Ids have the GUID form and are kept upper case. Anything else answers
// null or nothing and touches no file.
//
// Locks: in file mode the file lock (between processes) first, then the
// manager's mutex, then a session's mutex.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/classes/session_lock.h"

class TIniFile;
class TStringList;

class TZOLSession {
 public:
  // Makes the variable store: in file mode the file's directory and a
  // TIniFile on it, in memory mode a TMemIniFile.
  explicit TZOLSession(const std::string& variableFile);
  ~TZOLSession();
  TZOLSession(const TZOLSession&) = delete;
  TZOLSession& operator=(const TZOLSession&) = delete;

  void AddRef();
  // Drops a handle; in file mode lowers the file's count when the last one
  // goes and deletes the object. True when it deleted itself.
  bool DecRef();
  // In file mode these also write the manager file once the session is named.
  void SetLastActive(double t);
  void SetLiveSeconds(int n);
  void SetEmpty();
  void SetRefs(int n);
  void UpdateTime();
  bool IsEmpty() const { return Empty; }
  // Not held and deleted or past its lifetime.
  bool Expired() const;
  bool FileMode() const { return fileMode_; }

  TIniFile* Variables = nullptr;
  double LastActive = 0;
  int LiveSeconds = 300;
  std::string UserId;
  std::string SessionId;
  int Refs = 0;
  std::recursive_mutex lock;
  bool Empty = false;

 private:
  bool fileMode_;
};

class TZOLSessionMan {
 public:
  using SessionMap = std::map<std::string, TZOLSession*>;

  TZOLSessionMan() = default;
  // Deletes every session of the map, held or not.
  ~TZOLSessionMan();
  TZOLSessionMan(const TZOLSessionMan&) = delete;
  TZOLSessionMan& operator=(const TZOLSessionMan&) = delete;

  // max compares as an unsigned 64-bit number: negative means no limit.
  TZOLSession* NewSession(const char* user, int max);
  // Null or empty id: the first alive session of the user.
  TZOLSession* GetSession(const char* user, const char* id);
  // Marks deleted (without id: every session in memory, the first listed in
  // the file) and reclaims at once.
  void DeleteSession(const char* user, const char* id);
  // The user's inner map or null; the caller holds the manager's mutex.
  SessionMap* GetSessions(const char* user);
  void OnlineSession(const char* user, TStringList* list);
  void OnlineUser(TStringList* list);
  // Drops sessions that are neither held nor alive; unless forced at most once
  // per 300 seconds (and, for the file, 30 seconds since its last pass).
  void Reclaim(bool force);

  std::map<std::string, SessionMap*> Sessions;
  double LastCheck = 0;
  std::recursive_mutex lock;

 private:
  TZOLSession* FileSession(const std::string& user, const std::string& id);
  void ReclaimFile(double now, bool force);
};

// The session-manager file and the one manager of the process, built at load.
// The file has no name until ZOL_NativeClass sets it.
TIniFile& SessionManIni();
TZOLSessionMan& ZOLSessionMan();
// The lock between processes over the manager file, and its path beside it.
TSessionFileLock& SessionFileLock();
std::string SessionLockPath();

// The checks applied to names and ids from scripts; the id is made upper case.
bool PlainSessionUser(const std::string& user);
bool SessionIdForm(std::string& id);
