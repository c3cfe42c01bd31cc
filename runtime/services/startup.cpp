/*
 * Brings the runtime up once per process and then serves the settings it read. ZOL_InitPubkrnl
 * runs RunPubkrnl under a once flag: it works out the INI names, loads the settings, registers the
 * reload callback, runs the queued initialisers and finally marks start-up as done. The settings
 * live in one shared object without a lock, while the initialiser queue and the two callback lists
 * each have their own mutex. A change notification leads through SelfIniNotify back into the same
 * two loading functions, which use the names found at start-up.
 */
#include "runtime/services/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/base/alloc.h"
#include "runtime/base/failurelog.h"
#include "runtime/base/zol_os.h"
#include "runtime/services/cgi.h"
#include "runtime/services/configdirs.h"
#include "runtime/services/process.h"
#include "runtime/services/profile_ex.h"
#include "runtime/text/DateUtils.h"
#include "runtime/text/date_format.h"
#include "runtime/text/number_parse.h"
#include "runtime/text/textcodec.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/ltable.h"
#include "runtime/value/state_format.h"
#include "runtime/value/stream/gcache.h"
#include "runtime/value/stream/stream.h"

namespace {

// Function-local so that static initialisers of other units may queue before
// this unit's own statics are built.
struct InitList {
  std::recursive_mutex mutex;
  std::vector<void (*)(void)> queued;
  bool done = false;
};
// Never deleted, so the list also stays usable while static objects are being destroyed at exit.
// The callback lists and the settings are held the same way.
InitList& Inits() {
  static auto* list = new InitList;
  return *list;
}

// Entries are not checked for duplicates: a function added twice is called twice, and one removal
// drops both. The mutex is not recursive and is held while the callbacks run, so a callback must
// not add to, remove from or call its own list.
template <typename Fn>
struct CallbackList {
  std::mutex mutex;
  std::vector<Fn> fns;
  void Set(Fn fn, bool add) {
    if (!fn) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (add)
      fns.push_back(fn);
    else
      fns.erase(std::remove(fns.begin(), fns.end(), fn), fns.end());
  }
  // Every callback in order; one that throws does not stop the rest.
  template <typename Arg>
  void CallAll(Arg arg) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto fn : fns) {
      try {
        fn(arg);
      } catch (...) {
      }
    }
  }
};
CallbackList<void (*)(bool)>& ThreadInitial() {
  static auto* list = new CallbackList<void (*)(bool)>;
  return *list;
}
CallbackList<void (*)(const char*)>& IniNotifyList() {
  static auto* list = new CallbackList<void (*)(const char*)>;
  return *list;
}

std::once_flag gPubOnce;
// Set as the very last step, later than InitList::done. A queued initialiser therefore still sees
// StartupDone() false, and a SetZOLThreadInitial call made from it is ignored. It must not call
// ZOL_InitPubkrnl or ZOLThreadInitial either, since that would enter the running call_once again.
std::atomic<bool> gPubDone{false};

// Settings: written during start-up (and by a notification), read afterwards.
struct Settings {
  std::string pubIni1, pubIni2;
  std::string funCache1, funCache2;
  std::string execSql, alterExecSql;
  bool debugPrint = true;
  bool useFunCacheIni = false;
  bool isDebug = false;
  bool keepDBConnection = false;
  bool keepCoInitialize = false;
  std::string extPaths;
  std::vector<std::string> extPathList;
};
Settings& S() {
  static auto* s = new Settings;
  return *s;
}

std::string ReadEx(const char* section, const char* key, const char* def, size_t size, const std::string& a,
                   const std::string& b) {
  // Filled with zeros, so the result is an empty text if the reader stores nothing.
  std::vector<char> buf(size, 0);
  ZOL::GetPrivateProfileStringEx(section, key, def, buf.data(), static_cast<unsigned>(size), a.c_str(), b.c_str());
  return std::string(buf.data());
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// Whatever exists and is not a directory counts, links being followed to their target.
bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Picks the two names under which ExecSql.ini is read. An existing file wins, looked for in the
// data directory, then the current directory, then the executable's; both names are then the same.
// With no file found, the presence of libExecSql.so beside the executable decides which pair of
// user and program directories is used, and those files need not exist.
void FindExecSqlIni() {
  const std::string tail = "plugin/ExecSql.ini";
  std::string found;
  if (ZOL_OS::is_set_data_dir() && ZOL_OS::data_dir()) {
    std::string p = zol::JoinPath(ZOL_OS::data_dir(), tail);
    if (IsFile(p)) found = p;
  }
  if (found.empty()) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) {
      std::string p = zol::JoinPath(cwd, tail);
      if (IsFile(p)) found = p;
    }
  }
  Settings& s = S();
  if (!found.empty()) {
    s.execSql = s.alterExecSql = found;
    return;
  }
  const std::string base = Vq_ExecPath();
  if (IsFile(base + tail)) {
    s.execSql = s.alterExecSql = base + tail;
  } else if (IsFile(base + "plugin/libExecSql.so")) {
    s.execSql = std::string(Vq_GetUserConfigHome(0)) + tail;
    s.alterExecSql = base + tail;
  } else {
    s.execSql = std::string(Vq_GetUserConfigHome(2)) + tail;
    s.alterExecSql = std::string(Vq_ModulePath()) + tail;
  }
}

void RunPubkrnl() {
  Settings& s = S();
  s.pubIni1 = std::string(Vq_GetUserConfigHome(0)) + "pubkrnl.ini";
  s.pubIni2 = std::string(ZOL::get_path2()) + "pubkrnl.ini";
  // Needs the two names set just above, as it reads through them.
  InitPubkrnlIni();
  s.useFunCacheIni = Vq_strtobool(ReadEx("FunCache", "UseIni", "1", 64, s.pubIni1, s.pubIni2).c_str());
  if (s.useFunCacheIni) {
    // A plugin directory beside the executable selects the FunCache.ini pair there and in the
    // matching user directory; without one the pair comes from the other user directory and the
    // module's path.
    if (!IsDirectory(std::string(ZOL::get_path2()) + "plugin/")) {
      s.funCache1 = std::string(Vq_GetUserConfigHome(2)) + "FunCache.ini";
      s.funCache2 = std::string(ZOL::get_modulepath()) + "FunCache.ini";
    } else {
      s.funCache1 = std::string(Vq_GetUserConfigHome(0)) + "FunCache.ini";
      s.funCache2 = std::string(ZOL::get_path2()) + "FunCache.ini";
    }
    s.extPaths = ReadEx("system", "extpaths", "", 256, s.funCache1, s.funCache2);
    trim(s.extPaths);
    zol::SplitExtPaths(s.extPaths, s.extPathList);
  }
  // The search has to come before InitExecSqlIni, which takes its file names from the settings
  // filled here.
  FindExecSqlIni();
  InitExecSqlIni();
  AddIniNotify(&SelfIniNotify, true);
  InitList& inits = Inits();
  // Held until the function returns, so another thread calling ZOL_InitAttach waits until the
  // queued initialisers have run. The starting thread can enter again because the mutex is
  // recursive.
  std::lock_guard<std::recursive_mutex> lock(inits.mutex);
  inits.done = true;
  // An initialiser that queues another gets it run at once (done is set).
  std::vector<void (*)(void)> queued;
  queued.swap(inits.queued);
  for (auto fn : queued) fn();
  InitReclaimThread();
  gPubDone.store(true);
}

bool SameText(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

}  // namespace

namespace zol {
bool StartupDone() { return gPubDone.load(); }

// Appends to out without clearing it. "a;;b;" adds "a", "" and "b": the empty piece between the
// separators is kept, and nothing is added after the last one.
void SplitExtPaths(const std::string& text, std::vector<std::string>& out) {
  if (text.empty()) return;
  size_t start = 0;
  for (;;) {
    size_t semi = text.find(';', start);
    if (semi == std::string::npos) {
      if (start < text.size()) out.push_back(text.substr(start));
      return;
    }
    out.push_back(text.substr(start, semi - start));
    start = semi + 1;
  }
}
}  // namespace zol

// fn runs with the lock held, so initialisers from different threads do not overlap, and a slow
// one holds up the others.
void ZOL_InitAttach(void (*fn)(void)) {
  if (!fn) return;
  InitList& inits = Inits();
  std::lock_guard<std::recursive_mutex> lock(inits.mutex);
  if (inits.done)
    fn();
  else
    inits.queued.push_back(fn);
}

void ZOL_InitPubkrnl(void) { std::call_once(gPubOnce, RunPubkrnl); }

// Also runs again on a change notification, and the new stream limit is then applied at once.
// MaxStrmSize is in bytes and MaxStrmSize64 in kilobytes; the second decides, the first only
// supplies its default. With neither key set, 50000000 / 1024 * 4 gives 195312 kilobytes, a limit
// of 199999488 bytes.
void InitPubkrnlIni(void) {
  Settings& s = S();
  std::string base = ReadEx("Memory", "MaxStrmSize", "50000000", 64, s.pubIni1, s.pubIni2);
  int64_t bytes = Vq_strtoint64def(base.c_str(), 50000000);
  if (bytes <= 0) bytes = 50000000;
  char def[32];
  snprintf(def, sizeof def, "%lld", static_cast<long long>(bytes / 1024 * 4));
  std::string kb = ReadEx("Memory", "MaxStrmSize64", def, 64, s.pubIni1, s.pubIni2);
  int64_t kilobytes = Vq_strtoint64def(kb.c_str(), 0);
  // A broken value must not leave every stream without room.
  if (kilobytes <= 0) kilobytes = bytes / 1024 * 4;
  const int64_t cap = 1900000000;
  // Compared in kilobytes before multiplying, so a huge setting cannot overflow the product.
  // Anything above 1855468 kilobytes becomes the cap itself.
  ZOL_SetMaxStreamSize(kilobytes > cap / 1024 ? cap : kilobytes * 1024);
  s.debugPrint = Vq_strtobool(ReadEx("Debug", "DebugPrint", "1", 64, s.pubIni1, s.pubIni2).c_str());
}

// On a reload, a missing IsDebug key turns debugging off, whereas the two Keep settings pass their
// current value as the default and so stay as they were.
void InitExecSqlIni(void) {
  Settings& s = S();
  const char* a = s.execSql.c_str();
  const char* b = s.alterExecSql.c_str();
  s.isDebug = ZOL::GetPrivateProfileIntEx("Debug", "IsDebug", 0, a, b) != 0;
  s.keepDBConnection = ZOL::GetPrivateProfileIntEx("ExecSql Config", "KeepDBConnection", s.keepDBConnection, a, b) != 0;
  s.keepCoInitialize = ZOL::GetPrivateProfileIntEx("ExecSql Config", "KeepCoInitialize", s.keepCoInitialize, a, b) != 0;
}

void ZOLThreadInitial(bool starting) {
  // Comes first so that callbacks find the settings loaded, even when the host never called
  // start-up itself.
  ZOL_InitPubkrnl();
  if (!starting) zol::ReleaseThreadEcho();
  ThreadInitial().CallAll(starting);
}

void SetZOLThreadInitial(void (*fn)(bool), bool add) {
  if (!gPubDone.load()) {
    WriteToLog("SetZOLThreadInitial called before the runtime start-up; ignored\r\n");
    return;
  }
  ThreadInitial().Set(fn, add);
}

// Unlike SetZOLThreadInitial this has no start-up check; RunPubkrnl relies on that when it
// registers SelfIniNotify before start-up is marked as done.
void AddIniNotify(void (*fn)(const char*), bool add) { IniNotifyList().Set(fn, add); }

void CallIniNotify(const char* name) { IniNotifyList().CallAll(name); }

// Names are compared without regard to case, but the path must be written exactly as
// "plugin/execsql.ini", with the forward slash. Other names are ignored, so a change to
// FunCache.ini does not alter the settings held here.
void SelfIniNotify(const char* name) {
  if (!name) return;
  if (SameText(name, "pubkrnl.ini"))
    InitPubkrnlIni();
  else if (SameText(name, "plugin/execsql.ini"))
    InitExecSqlIni();
}

// On false both strings are left as the caller passed them.
bool ZOL_GetUseFunCacheIni(std::string& first, std::string& second) {
  Settings& s = S();
  if (s.useFunCacheIni) {
    first = s.funCache1;
    second = s.funCache2;
  }
  return s.useFunCacheIni;
}

// Points into the stored text, so the pointer must not be used after a later ZOL_SetExtPaths.
const char* ZOL_GetExtPaths(void) { return S().extPaths.c_str(); }

bool ZOL_SetExtPaths(const char* text) {
  Settings& s = S();
  s.extPaths = text ? text : "";
  // False here means only that nothing was written to a file; the new text is already kept in
  // memory.
  if (!s.useFunCacheIni) return false;
  return zol::WriteProfileString("system", "extpaths", s.extPaths.c_str(), s.funCache1.c_str());
}

const char* Get_extPathList(int i) {
  const auto& list = S().extPathList;
  // With three entries the returned pointer has the value 3 and must not be dereferenced; an empty
  // list gives null.
  if (i == -1) return reinterpret_cast<const char*>(static_cast<intptr_t>(list.size()));
  if (i < 0 || static_cast<size_t>(i) >= list.size()) return nullptr;
  return list[static_cast<size_t>(i)].c_str();
}

bool ZOL_SQLGetIsDebug(void) { return S().isDebug; }
bool ZOL_SQLGetKeepDBConnection(void) { return S().keepDBConnection; }
bool ZOL_SQLGetKeepCoInitialize(void) { return S().keepCoInitialize; }

// The result tells the caller whether the text was shown, which ZOL_DebugPrintOrWriteToLog uses to
// fall back to the log. The time text is owned here and released after printing.
bool ZOL_DebugPrint(const char* text) {
  if (!S().debugPrint || !ZOL_IsConsole() || ZOL_IsCGI()) return false;
  char* now = Vq_TimeToStr(Vq_Now(), ZOL_GetGFormat(nullptr));
  printf("%s->%s\r\n", now ? now : "", text ? text : "");
  ZOL_Free(now);
  return true;
}

void ZOL_DebugPrintOrWriteToLog(const char* text) {
  if (!ZOL_DebugPrint(text)) WriteToLog(text ? text : "");
}

void ZOL_DebugPrintAndWriteToLog(const char* text) {
  ZOL_DebugPrint(text);
  WriteToLog(text ? text : "");
}

// A null text is not logged but still reaches the hook, as an empty string; ZOL_ClearSQLError
// relies on this. The hook receives the address of the text as an integer.
int ZOL_SetSQLError(ZOL_State* L, const char* text) {
  if (text) WriteToLog(text);
  if (!L || !L->hook) return 0;
  return static_cast<int>(zol::CallHook(L, ZOL_HOOK_SQLERROR, reinterpret_cast<uint64_t>(text ? text : "")));
}

int ZOL_ClearSQLError(ZOL_State* L) { return ZOL_SetSQLError(L, nullptr); }

bool ZOL_CheckCanBeExtract(ZOL_State*, TObject* value) {
  if (!value || value->tag != ZOL_THASH || !value->value.h) return false;
  Hash* h = value->value.h;
  if (h->strCount != 0) return false;
  bool found = false;
  for (int32_t i = 0; i < h->size; ++i) {
    const Node& n = h->node[i];
    if (n.key.tag == ZOL_TNIL) continue;
    if (n.key.tag != ZOL_TINT && n.key.tag != ZOL_TINT64) continue;
    if (n.val.tag != ZOL_THASH || !n.val.value.h) return false;
    // The scan goes on after a match because a later entry can still refuse the table. If row 1
    // holds a non-empty table but key 2 holds a number, the answer is false.
    if (found) continue;
    Hash* row = n.val.value.h;
    for (int32_t j = 0; j < row->size && !found; ++j) {
      const Node& c = row->node[j];
      if (c.key.tag != ZOL_TNIL && c.val.tag == ZOL_THASH && c.val.value.h && ZOL_HashRawGetN(c.val.value.h) > 0)
        found = true;
    }
  }
  return found;
}

// Both calls do nothing here, so a host may keep its paired calls without effect.
void ZOL_CoInitialize(void) {}
void ZOL_CoUninitialize(void) {}
