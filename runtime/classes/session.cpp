/*
 * Creates, finds, counts and retires per-user sessions, kept either as objects in the manager's
 * map or as entries in a shared INI file with one object per handle. NewSession and GetSession
 * check the names, take the locks, run a throttled Reclaim and hand out a session with its
 * reference already added; DecRef gives it back. In memory a released session stays in the map
 * until Reclaim drops it, while in file mode the object deletes itself and its file entries wait
 * for ReclaimFile. DeleteSession only marks, then forces that same pass. Reclaim takes no manager
 * lock itself, so it must run under ManagerGuard.
 */
#include "runtime/classes/session.h"

#include <strings.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/base/alloc.h"
#include "runtime/classes/inifile.h"
#include "runtime/classes/inifile_classes.h"
#include "runtime/classes/native_class.h"
#include "runtime/classes/stringlist.h"
#include "runtime/services/directories.h"
#include "runtime/services/guid.h"
#include "runtime/text/DateUtils.h"
#include "runtime/text/DateUtils_calc.h"
#include "runtime/text/date_format.h"
#include "runtime/text/date_parse.h"
#include "runtime/text/mbchar.h"
#include "runtime/text/number_parse.h"
#include "runtime/value/state_format.h"

namespace {

const char kSessions[] = ":Sessions";
const char kLiveSeconds[] = ":LiveSeconds";
const char kLastActive[] = ":LastActive";
const char kEmpty[] = ":Empty";
const char kSystem[] = "System Section";
// Date-times count in days, so a second is 1/86400 and the 300-second interval in Reclaim is about
// 0.00347.
constexpr double kSecond = 1.0 / 86400;

bool FileModeOn() { return ZOL_GetCGIMode(); }

const std::string& ManFile() { return SessionManIni().FileName; }

// The user's key in memory mode: two GBK characters stay two users, as their
// sections stay two in file mode.
std::string Lower(std::string s) {
  FoldAsciiLetters(s, false);
  return s;
}

bool EndsWithSessions(const std::string& name) {
  const size_t n = sizeof kSessions - 1;
  // The suffix has 9 bytes, so the size test keeps a shorter name from moving the pointer before
  // its start.
  return name.size() > 8 && strcasecmp(name.c_str() + name.size() - n, kSessions) == 0;
}

// The session tree sits beside the manager file, in this module's
// configuration directory once ZOL_NativeClass has named the file.
std::string UsersDir(const std::string& user) {
  const std::string& file = ManFile();
  // For "/a/b.INI" and user "bob" this gives "/a/Users/bob/Sessions/". Without a slash, npos + 1
  // wraps to 0 and the directory is relative.
  return file.substr(0, file.rfind('/') + 1) + "Users/" + user + "/Sessions/";
}

std::string VariableFile(const std::string& user, const std::string& id) { return UsersDir(user) + id + ".ini"; }

// Returns copies of the key names, so callers can write to the manager file while walking them.
std::vector<std::string> Keys(const std::string& section) {
  TStringList list(nullptr);
  SessionManIni().ReadSection(section.c_str(), &list);
  std::vector<std::string> keys;
  for (int64_t i = 0; i < list.Count(); ++i) keys.emplace_back(list.Strings(i));
  return keys;
}

std::string NewId() {
  unsigned char guid[16];
  char text[64];
  ZOL_CreateGuid(guid);
  ZOL_GuidToString(guid, text, sizeof text);
  std::string id = text;
  // Puts the letters in upper case, the form in which ids serve as map keys and file names.
  SessionIdForm(id);
  return id;
}

// Date-times as TIniFile writes them, for the manager file loaded whole.
std::string DateTimeText(double t) {
  char* s = Vq_DateTimeToStr(t, ZOL_GetGFormat(nullptr));
  std::string text = s ? s : "";
  ZOL_Free(s);
  return text;
}

// Empty or unparsable text gives def; the reclaim pass uses 0, which makes such a time look long
// past.
double DateTimeOf(const std::string& text, double def) {
  double d = 0;
  return !text.empty() && Vq_TryStrToDateTime(text.c_str(), &d, ZOL_GetGFormat(nullptr)) ? d : def;
}

// A held session is alive whatever its age or Empty mark, so a reclaim does not free an object
// under a handle. Refs and Empty change under the session's mutex, so callers hold it here.
bool Alive(const TZOLSession& s, double now) {
  return s.Refs != 0 || (!s.Empty && now <= Vq_IncSecond(s.LastActive, s.LiveSeconds));
}

// The locks of one manager operation: the file lock in file mode, then the mutex.
class ManagerGuard {
 public:
  explicit ManagerGuard(TZOLSessionMan& man)
      : file_(SessionFileLock(), FileModeOn(), SessionLockPath()), lock_(man.lock) {}

 private:
  // Members are built in declaration order and destroyed in reverse, so file_ must stay ahead of
  // lock_ to keep the file lock outermost.
  TSessionFileGuard file_;
  std::lock_guard<std::recursive_mutex> lock_;
};

// The locks of one session update.
class SessionGuard {
 public:
  // Follows the session's own mode, not the current flag, which may have changed since the session
  // was made.
  explicit SessionGuard(TZOLSession& s) : file_(SessionFileLock(), s.FileMode(), SessionLockPath()), lock_(s.lock) {}

 private:
  TSessionFileGuard file_;
  std::lock_guard<std::recursive_mutex> lock_;
};

}  // namespace

bool PlainSessionUser(const std::string& user) {
  if (user.empty() || user.size() > 255 || user.find("..") != std::string::npos) return false;
  // Unsigned, so that bytes from 0x80 up, as in GBK text, do not turn negative and fail the
  // control-byte test.
  for (unsigned char c : user)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '[' || c == ']' || c == '=') return false;
  return true;
}

// Checks the 38 characters against the pattern and raises a to f in place, so "{0a" at the start
// becomes "{0A". A mismatch returns at once and may leave earlier letters already changed, so use
// id only after true.
bool SessionIdForm(std::string& id) {
  static const char kForm[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (id.size() != sizeof kForm - 1) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char& c = id[i];
    if (kForm[i] != 'X') {
      if (c != kForm[i]) return false;
    } else if (c >= 'a' && c <= 'f') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

TIniFile& SessionManIni() {
  static TIniFile* ini = new TIniFile(nullptr, "");  // lives until exit, after every session
  return *ini;
}

TZOLSessionMan& ZOLSessionMan() {
  static TZOLSessionMan man;
  return man;
}

TSessionFileLock& SessionFileLock() {
  // Allocated once and not deleted, so a guard taken during process exit still finds the lock.
  static TSessionFileLock* lock = new TSessionFileLock();
  return *lock;
}

std::string SessionLockPath() { return ManFile() + ".lock"; }

// ---- TZOLSession

TZOLSession::TZOLSession(const std::string& variableFile) : fileMode_(FileModeOn()) {
  if (fileMode_) {
    ZOL_ForceDirectoriesForFile(variableFile.c_str());
    Variables = new TIniFile(nullptr, variableFile.c_str());
  } else {
    Variables = new TMemIniFile(nullptr);
  }
  // UserId and SessionId are still empty here, so this sets the time in the object without writing
  // the manager file.
  SetLastActive(Vq_Now());
}

TZOLSession::~TZOLSession() { delete Variables; }

// Changes only this object's count, so it needs no file lock; the file's count is raised once per
// object, by NewSession or FileSession.
void TZOLSession::AddRef() {
  std::lock_guard<std::recursive_mutex> l(lock);
  ++Refs;
}

// Memory mode returns false even at zero, because the object stays in the map for a later
// GetSession or Reclaim. In file mode, after true, the caller must not touch the session again.
bool TZOLSession::DecRef() {
  bool last;
  {
    SessionGuard g(*this);
    --Refs;
    last = Refs == 0;
    if (last && fileMode_) {
      const std::string section = UserId + kSessions;
      // The default of -1 and the test for a positive count keep a missing entry from being
      // created anew and the count from going negative: 2 becomes 1, 1 becomes 0.
      const int64_t count = SessionManIni().ReadInteger(section.c_str(), SessionId.c_str(), -1);
      if (count > 0) SessionManIni().WriteInteger(section.c_str(), SessionId.c_str(), count - 1);
    }
  }
  // The guard's block has ended by here: the mutex is a member, so it must be released before the
  // object is deleted.
  if (!(last && fileMode_)) return false;
  delete this;
  return true;
}

void TZOLSession::SetLastActive(double t) {
  SessionGuard g(*this);
  LastActive = t;
  if (fileMode_ && !UserId.empty() && !SessionId.empty())
    SessionManIni().WriteDateTime((UserId + kLastActive).c_str(), SessionId.c_str(), t);
}

void TZOLSession::SetLiveSeconds(int n) {
  SessionGuard g(*this);
  LiveSeconds = n;
  if (fileMode_ && !UserId.empty() && !SessionId.empty())
    SessionManIni().WriteInteger((UserId + kLiveSeconds).c_str(), SessionId.c_str(), n);
}

void TZOLSession::SetEmpty() {
  SessionGuard g(*this);
  Empty = true;
}

void TZOLSession::SetRefs(int n) {
  SessionGuard g(*this);
  Refs = n;
}

void TZOLSession::UpdateTime() { SetLastActive(Vq_Now()); }

bool TZOLSession::Expired() const {
  if (Refs != 0) return false;
  if (Empty) return true;
  return Vq_Now() > Vq_IncSecond(LastActive, LiveSeconds);
}

// ---- TZOLSessionMan

TZOLSessionMan::~TZOLSessionMan() {
  // Only memory-mode sessions are in this map; file-mode objects belong to their handles.
  for (auto& user : Sessions) {
    for (auto& s : *user.second) delete s.second;
    delete user.second;
  }
}

TZOLSessionMan::SessionMap* TZOLSessionMan::GetSessions(const char* user) {
  auto it = Sessions.find(Lower(user ? user : ""));
  return it == Sessions.end() ? nullptr : it->second;
}

TZOLSession* TZOLSessionMan::NewSession(const char* userText, int max) {
  const std::string user = userText ? userText : "";
  if (!PlainSessionUser(user)) return nullptr;
  const bool file = FileModeOn();
  if (file && ManFile().empty()) return nullptr;
  ManagerGuard g(*this);
  // Runs before the user's map is fetched, because it may delete emptied maps, and before the
  // limit is checked, so that dropped sessions make room.
  Reclaim(false);
  // With sign extension -1 becomes 2^64 - 1, which no count reaches; 0 refuses every new session
  // and 3 refuses the fourth.
  const uint64_t limit = static_cast<uint64_t>(static_cast<int64_t>(max));
  std::string id;
  SessionMap* inner = nullptr;
  if (file) {
    const std::vector<std::string> keys = Keys(user + kSessions);
    if (limit <= keys.size()) return nullptr;
    // Draws ids until one is not listed, comparing without case so that an id spelled in other
    // case still counts as taken.
    for (bool taken = true; taken;) {
      id = NewId();
      taken = false;
      for (const std::string& k : keys) taken = taken || strcasecmp(k.c_str(), id.c_str()) == 0;
    }
    // The count starts at 1 for the handle returned below, since AddRef raises only the object's
    // own Refs.
    SessionManIni().WriteString((user + kSessions).c_str(), id.c_str(), "1");
    ZOL_ForceDirectories(UsersDir(user).c_str());
  } else {
    // A reference to the map's slot, so a first session stores its new inner map in Sessions. If
    // the limit then refuses, the empty map is left for a later Reclaim to remove.
    SessionMap*& slot = Sessions[Lower(user)];
    if (!slot) slot = new SessionMap();
    inner = slot;
    if (limit <= inner->size()) return nullptr;
    do id = NewId();
    while (inner->count(id));
  }
  TZOLSession* s = new TZOLSession(VariableFile(user, id));
  s->UserId = user;
  s->SessionId = id;
  if (inner) (*inner)[id] = s;
  s->AddRef();
  if (file) {
    // FileSession takes a missing lifetime or time for no session, so both entries must be written
    // before the guard is released.
    SessionManIni().WriteInteger((user + kLiveSeconds).c_str(), id.c_str(), s->LiveSeconds);
    SessionManIni().WriteDateTime((user + kLastActive).c_str(), id.c_str(), s->LastActive);
  }
  return s;
}

// A new handle's object on a session of the file, or null when the entry is
// missing, deleted or past its lifetime.
TZOLSession* TZOLSessionMan::FileSession(const std::string& user, const std::string& id) {
  TIniFile& ini = SessionManIni();
  // Here -1 means a missing entry, while 0 is a listed session that no handle holds and that may
  // still be opened.
  const int64_t count = ini.ReadInteger((user + kSessions).c_str(), id.c_str(), -1);
  if (count < 0) return nullptr;
  // A logged-out session stays gone even before the next reclaim.
  if (ini.ReadBoolean((user + kEmpty).c_str(), id.c_str(), false)) return nullptr;
  const int64_t live = ini.ReadInteger((user + kLiveSeconds).c_str(), id.c_str(), 0);
  const double last = ini.ReadDateTime((user + kLastActive).c_str(), id.c_str(), 0);
  // With last at 45000.5 and live at 300, the session can be opened until about 45000.50347.
  if (live == 0 || last == 0 || Vq_Now() > last + static_cast<double>(live) / 86400) return nullptr;
  // Counts the new object in the file; its last DecRef takes this one off again. A session made
  // and then opened once more stands at 2.
  ini.WriteInteger((user + kSessions).c_str(), id.c_str(), count + 1);
  TZOLSession* s = new TZOLSession(VariableFile(user, id));
  s->LiveSeconds = static_cast<int>(live);
  s->UserId = user;
  s->SessionId = id;
  return s;
}

TZOLSession* TZOLSessionMan::GetSession(const char* userText, const char* idText) {
  const std::string user = userText ? userText : "";
  std::string id = idText ? idText : "";
  if (!PlainSessionUser(user) || (!id.empty() && !SessionIdForm(id))) return nullptr;
  const bool file = FileModeOn();
  if (file && ManFile().empty()) return nullptr;
  ManagerGuard g(*this);
  Reclaim(false);
  TZOLSession* found = nullptr;
  if (file) {
    if (id.empty()) {
      for (const std::string& k : Keys(user + kSessions)) {
        TIniFile& ini = SessionManIni();
        if (ini.ReadInteger((user + kLiveSeconds).c_str(), k.c_str(), 0) != 0 &&
            ini.ReadDateTime((user + kLastActive).c_str(), k.c_str(), 0) != 0) {
          id = k;
          break;
        }
      }
      // The form check also refuses a listed key that is not an id, before it can become part of a
      // file name.
      if (id.empty() || !SessionIdForm(id)) return nullptr;
    }
    found = FileSession(user, id);
  } else {
    SessionMap* inner = GetSessions(user.c_str());
    if (!inner || inner->empty()) return nullptr;
    const double now = Vq_Now();
    if (id.empty()) {
      for (auto& s : *inner) {
        // Each session is judged under its own mutex, because handles change Refs and Empty
        // without the manager's mutex.
        std::lock_guard<std::recursive_mutex> l(s.second->lock);
        if (Alive(*s.second, now)) {
          found = s.second;
          break;
        }
      }
    } else {
      auto it = inner->find(id);
      if (it != inner->end()) {
        std::lock_guard<std::recursive_mutex> l(it->second->lock);
        if (Alive(*it->second, now)) found = it->second;
      }
    }
  }
  if (!found) return nullptr;
  // The manager guard is still held, so no guarded reclaim can free the session between the lookup
  // and AddRef. The new time also restarts the lifetime.
  found->SetLastActive(Vq_Now());
  found->AddRef();
  return found;
}

void TZOLSessionMan::DeleteSession(const char* userText, const char* idText) {
  const std::string user = userText ? userText : "";
  std::string id = idText ? idText : "";
  if (!PlainSessionUser(user) || (!id.empty() && !SessionIdForm(id))) return;
  const bool file = FileModeOn();
  if (file && ManFile().empty()) return;
  ManagerGuard g(*this);
  if (file) {
    const std::vector<std::string> keys = Keys(user + kSessions);
    if (id.empty()) {
      if (keys.empty()) return;
      id = keys.front();
    }
    // Only a listed session gets a mark: a mark of nothing would never be reclaimed.
    if (SessionManIni().ReadInteger((user + kSessions).c_str(), id.c_str(), -1) >= 0)
      SessionManIni().WriteString((user + kEmpty).c_str(), id.c_str(), "1");
  } else {
    SessionMap* inner = GetSessions(user.c_str());
    if (!inner || inner->empty()) return;
    if (!id.empty()) {
      auto it = inner->find(id);
      if (it != inner->end()) it->second->SetEmpty();
    } else {
      for (auto& s : *inner) s.second->SetEmpty();
    }
  }
  // Forced, so neither interval delays it. A session still held survives with its mark, and goes
  // in a later pass once its last handle is dropped.
  Reclaim(true);
}

void TZOLSessionMan::OnlineSession(const char* userText, TStringList* list) {
  if (!list) return;
  const std::string user = userText ? userText : "";
  const bool file = FileModeOn();
  ManagerGuard g(*this);
  list->Clear();
  if (!PlainSessionUser(user)) return;
  if (file) {
    if (ManFile().empty()) return;
    for (const std::string& k : Keys(user + kSessions)) list->Add(k.c_str());
    return;
  }
  SessionMap* inner = GetSessions(user.c_str());
  if (!inner) return;
  const double now = Vq_Now();
  for (auto& s : *inner) {
    std::lock_guard<std::recursive_mutex> l(s.second->lock);
    if (Alive(*s.second, now)) list->Add(s.first.c_str());
  }
}

namespace {
// Section names as their header lines spell them, in file order.
std::vector<std::string> HeaderNames(const CIniFile& ini) {
  std::vector<std::string> names;
  // Cuts the first and last character, so "[Bob:Sessions]" gives "Bob:Sessions"; the length test
  // keeps the subtraction from wrapping.
  for (const INIFILE_ENTRY* e = ini.Head; e; e = e->Next)
    if (e->LineKind == 1 && e->LineText.size() >= 2) names.push_back(e->LineText.substr(1, e->LineText.size() - 2));
  return names;
}
}  // namespace

void TZOLSessionMan::OnlineUser(TStringList* list) {
  if (!list) return;
  const bool file = FileModeOn();
  ManagerGuard g(*this);
  list->Clear();
  if (file) {
    if (ManFile().empty()) return;
    // Loaded as a list of lines, since HeaderNames needs the header lines themselves to keep the
    // user's spelling.
    CIniFile ini;
    ini.OpenIniFile(ManFile().c_str());
    for (const std::string& name : HeaderNames(ini))
      if (EndsWithSessions(name)) list->Add(name.substr(0, name.size() - (sizeof kSessions - 1)));
    return;
  }
  // These are the map's keys, so the names come out with ASCII letters in lower case.
  for (auto& user : Sessions) list->Add(user.first.c_str());
}

void TZOLSessionMan::Reclaim(bool force) {
  const double now = Vq_Now();
  if (!force && now - LastCheck < 300 * kSecond) return;
  // Moves on forced passes too, so each of them puts off the next unforced one.
  LastCheck = now;
  // Swept in file mode as well, since sessions made in memory mode stay in the map if the flag
  // changes.
  for (auto u = Sessions.begin(); u != Sessions.end();) {
    SessionMap& inner = *u->second;
    for (auto it = inner.begin(); it != inner.end();) {
      bool drop;
      {
        // This block ends before the delete below, since the mutex is part of the session being
        // freed.
        std::lock_guard<std::recursive_mutex> l(it->second->lock);
        drop = !Alive(*it->second, now);
      }
      if (drop) {
        delete it->second;
        it = inner.erase(it);
      } else {
        ++it;
      }
    }
    if (inner.empty()) {
      delete u->second;
      u = Sessions.erase(u);
    } else {
      ++u;
    }
  }
  if (FileModeOn() && !ManFile().empty()) ReclaimFile(now, force);
}

// Loads the file once, collects the dead entries, removes them from the loaded copy and writes it
// back whole. The file lock must be held throughout, or a change made by another process between
// load and write would be lost.
void TZOLSessionMan::ReclaimFile(double now, bool force) {
  const std::string& path = ManFile();
  CIniFile ini;
  ini.OpenIniFile(path.c_str());
  if (ini.LoadRefused()) return;  // a file never read whole is never rewritten
  // LastCheck is per process, but this time is kept in the file, so processes sharing the file
  // share the 30-second interval. A missing time reads as 0 and lets the pass run.
  if (!force && now - DateTimeOf(ini.ReadString(kSystem, "LastCheckTime", ""), 0) < 30 * kSecond) return;
  ini.WriteString(kSystem, "LastCheckTime", DateTimeText(now).c_str());
  struct Gone {
    std::string user, id;
  };
  std::vector<Gone> gone;
  for (const INIFILE_ENTRY* e = ini.Head; e; e = e->Next) {
    if (e->LineKind != 1 || e->LineText.size() < 2) continue;
    const std::string name = e->LineText.substr(1, e->LineText.size() - 2);
    if (!EndsWithSessions(name)) continue;
    // The user as the header spells it: its files were made under that name.
    const std::string user = name.substr(0, name.size() - (sizeof kSessions - 1));
    if (!PlainSessionUser(user)) continue;  // a forged section names no file
    // Walks the lines up to the next header, taking the text before '=' as the id.
    for (const INIFILE_ENTRY* k = e->Next; k && k->LineKind != 1; k = k->Next) {
      if (k->LineKind != 2) continue;
      const std::string id = k->LineText.substr(0, k->LineText.find('='));
      const int64_t count = Vq_strtoint64def(ini.ReadString((user + kSessions).c_str(), id.c_str(), ""), 0);
      if (count >= 1) continue;
      const bool empty = Vq_strtobooldef(ini.ReadString((user + kEmpty).c_str(), id.c_str(), ""), false);
      const int64_t live = Vq_strtoint64def(ini.ReadString((user + kLiveSeconds).c_str(), id.c_str(), ""), 300);
      const double last = DateTimeOf(ini.ReadString((user + kLastActive).c_str(), id.c_str(), ""), 0);
      // An entry without a last-active time reads as 0 and so counts as expired; one without a
      // lifetime gets 300 seconds.
      if (!empty && now <= last + static_cast<double>(live) / 86400) continue;
      gone.push_back({user, id});
    }
  }
  // Removal waits until the walk is over, because deleting lines would change the list that e and
  // k run through.
  for (const Gone& g : gone) {
    for (const char* suffix : {kSessions, kLiveSeconds, kLastActive, kEmpty})
      ini.WriteString((g.user + suffix).c_str(), g.id.c_str(), nullptr);
    std::string id = g.id;
    // The file is removed only for an id already in the upper-case form; a key of another shape
    // loses its entries but never becomes a path.
    if (SessionIdForm(id) && id == g.id) unlink(VariableFile(g.user, id).c_str());
  }
  // Written even when nothing was removed, which saves the new LastCheckTime.
  ini.WriteIniFile(path.c_str());
}
