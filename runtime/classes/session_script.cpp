/*
 * Answers script requests on sessions and on the session manager by member name, ignoring case. A
 * manager request checks its arguments, calls the process's one manager and wraps a session it
 * gets as a script object; a session request is answered from the session's fields or passed to
 * the INI handler over its variables. A refused request answers 0. An object's class is told by
 * the free function of its manager, so both method handlers start from DataOf.
 */
#include "runtime/classes/session_script.h"

#include <strings.h>

#include <climits>
#include <mutex>
#include <string>

#include "runtime/classes/inifile_classes.h"
#include "runtime/classes/native_registration.h"
#include "runtime/classes/session.h"
#include "runtime/classes/stringlist_script.h"
#include "runtime/text/DateUtils.h"
#include "runtime/value/objtext.h"
#include "runtime/value/release.h"

namespace {

struct Managers {
  _TAnyMan* session;
  _TAnyMan* sessionMan;
};

const Managers& TheManagers() {
  // A function-local static is built once even when threads race, and the pair then lasts as long
  // as the process.
  static const Managers m = {
      ZOL_NewAnyMan("tsession", nullptr, &freeSession, reinterpret_cast<void*>(&SessionMethod), nullptr, nullptr),
      ZOL_NewAnyMan("tsessionman", reinterpret_cast<ZOL_AnyCreateFn>(&NewSessionMan), &freeSessionMan,
                    reinterpret_cast<void*>(&SessionManMethod), nullptr, nullptr)};
  return m;
}

bool Is(const char* name, const char* member) { return name && strcasecmp(name, member) == 0; }

// The data of self when its manager is the one given.
void* DataOf(TObject* self, ZOL_AnyFreeFn free) {
  // The free function serves as the class mark: a "tsession" object handed to SessionManMethod has
  // freeSession here, not freeSessionMan, and gives null.
  if (!self || self->tag != ZOL_TANY) return nullptr;
  _TAny* any = ZOL_GetAny(self);
  return any && any->man && any->man->free == free ? any->data : nullptr;
}

// A narrow text without NUL bytes: the manager takes C texts, which would
// stop at one and name another user or session.
bool Text(const TObject* v, std::string& out) {
  if (!v || !ZOL_StringCheck(v)) return false;
  out = ObjToString(v);
  return out.find('\0') == std::string::npos;
}

// A missing session reaches the script as the integer 0 instead of an object.
void Answer(ZOL_State* L, TObject* result, TZOLSession* s) {
  if (s)
    SetSession(L, result, s);
  else
    ZOL_SetInt(L, result, 0);
}

// The request on the session's variable store, through the INI class's handler
// with a temporary object that leaves the store alone when released.
int StoreRequest(ZOL_State* L, TZOLSession& s, const char* name, TObject** args, int nargs, TObject* result,
                 int isSet) {
  _TAnyMan* man = s.FileMode() ? IniFileMan.load() : MemIniFileMan.load();
  if (!man || !man->fourth) return 0;
  // The file lock comes before the session's own lock, and the scope releases them in reverse;
  // taking them in another order elsewhere could deadlock. Outside file mode the guard does
  // nothing.
  TSessionFileGuard file(SessionFileLock(), s.FileMode(), SessionLockPath());
  std::lock_guard<std::recursive_mutex> l(s.lock);
  auto* store = new TSafeClassStore(false, s.Variables, nullptr, nullptr, man->name);
  TObject self;
  ZOL_SetTypeAny(L, &self, ZOL_NewAnyWithDataEx(L, man, store));
  const int answer = reinterpret_cast<ZOL_NativeMethodFn>(man->fourth)(L, &self, name, args, nargs, result, isSet);
  ZOL_FreeObjectContent(L, &self);
  return answer;
}

}  // namespace

_TAnyMan* SessionMan() { return TheManagers().session; }
_TAnyMan* SessionManMan() { return TheManagers().sessionMan; }

void ZOL_RegisterSessionClass(void) {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterNativeClassSink("tsession", SessionMan());
    RegisterNativeClassSink("tsessionman", SessionManMan());
  });
}

void* NewSessionMan(ZOL_State*, TObject*, int) { return &ZOLSessionMan(); }

// The manager belongs to the process, so there is nothing to release; the function's address still
// marks the class for DataOf.
void freeSessionMan(ZOL_State*, void*, int) {}

void freeSession(ZOL_State*, void* data, int) {
  if (!data) return;
  TZOLSession* s = static_cast<TZOLSession*>(data);
  // The time is set first, because after DecRef this code no longer holds a handle and must not
  // touch the session.
  s->SetLastActive(Vq_Now());
  s->DecRef();
}

void SetSession(ZOL_State* L, TObject* value, TZOLSession* session) {
  ZOL_SetTypeAny(L, value, ZOL_NewAnyWithDataEx(L, SessionMan(), session));
}

int SessionManMethod(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs, TObject* result,
                     int isSet) {
  auto* man = static_cast<TZOLSessionMan*>(DataOf(self, &freeSessionMan));
  if (!man || isSet || !name || nargs < 0 || (nargs > 0 && !args)) return 0;
  for (int i = 0; i < nargs; ++i)
    if (!args[i]) return 0;
  std::string user, id;
  if (Is(name, "NewSession")) {
    if (nargs < 1 || !result || !Text(args[0], user)) return 0;
    int max = INT_MAX;
    if (nargs >= 2) {
      if (!ZOL_NumberCheck(args[1])) return 0;
      max = ZOL_AsInt(args[1]);
    }
    Answer(L, result, man->NewSession(user.c_str(), max));
    return 1;
  }
  if (Is(name, "GetSession") || Is(name, "DeleteSession")) {
    if (nargs < 1 || !Text(args[0], user) || (nargs >= 2 && !Text(args[1], id))) return 0;
    // A null idText tells the manager that no id was given, which differs from an id that is an
    // empty text.
    const char* idText = nargs >= 2 ? id.c_str() : nullptr;
    if (Is(name, "GetSession")) {
      if (!result) return 0;
      Answer(L, result, man->GetSession(user.c_str(), idText));
    } else {
      man->DeleteSession(user.c_str(), idText);
    }
    return 1;
  }
  TStringList* list = nullptr;
  if (Is(name, "OnlineUser")) {
    if (nargs != 1 || !ZOL_isTStringList(L, args[0], &list)) return 0;
    man->OnlineUser(list);
    return 1;
  }
  if (Is(name, "OnlineSession")) {
    if (nargs != 2 || !Text(args[0], user) || !ZOL_isTStringList(L, args[1], &list)) return 0;
    man->OnlineSession(user.c_str(), list);
    return 1;
  }
  return 0;
}

int SessionMethod(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs, TObject* result,
                  int isSet) {
  auto* s = static_cast<TZOLSession*>(DataOf(self, &freeSession));
  if (!s || !name || !result || nargs < 0 || (nargs > 0 && !args)) return 0;
  for (int i = 0; i < nargs; ++i)
    if (!args[i]) return 0;
  if (isSet) {
    // For a set, result carries the new value in. LiveSeconds is the one field set here; setting
    // any other name, UserId included, goes to the variable store.
    if (!Is(name, "LiveSeconds")) return StoreRequest(L, *s, name, args, nargs, result, isSet);
    if (!ZOL_NumberCheck(result)) return 0;
    s->SetLiveSeconds(ZOL_AsInt(result));
    return 1;
  }
  // The session's own names are tried first, so a store member with one of them cannot be reached
  // by a read.
  if (Is(name, "LastActive"))
    ZOL_SetReal(L, result, s->LastActive);
  else if (Is(name, "Refs"))
    ZOL_SetInt(L, result, s->Refs);
  else if (Is(name, "LiveSeconds"))
    ZOL_SetInt(L, result, s->LiveSeconds);
  else if (Is(name, "UserId"))
    ZOL_SetStringEx(L, result, s->UserId.data(), s->UserId.size());
  else if (Is(name, "SessionId"))
    ZOL_SetStringEx(L, result, s->SessionId.data(), s->SessionId.size());
  else if (Is(name, "UpdateTime"))
    s->UpdateTime();
  else
    return StoreRequest(L, *s, name, args, nargs, result, isSet);
  return 1;
}
