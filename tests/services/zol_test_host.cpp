// A hosting program as the runtime expects one: command line and logging,
// the crash handler, start-up on its thread, both class registrations, the
// session storage mode, then each registered class driven through its
// manager (create, a method, a property write and read, release), and the exit
// callbacks at shutdown. Prints one line per step; exit status 0 when every
// step did what it should. Ends after 60 s whatever happens.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/base/exitlist.h"
#include "runtime/base/zol_os.h"
#include "runtime/classes/native_class.h"
#include "runtime/classes/native_registration.h"
#include "runtime/classes/session_script.h"
#include "runtime/services/crash_handler.h"
#include "runtime/services/logging.h"
#include "runtime/services/startup.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/release.h"

namespace {

int gFailures = 0;
int gThreadCalls = 0;

void OnThread(bool starting) {
  if (starting) ++gThreadCalls;
}

void Step(const char* what, bool ok) {
  printf("%s %s\n", what, ok ? "ok" : "FAILED");
  if (!ok) ++gFailures;
}

// One object of a class: created with args, then Size (streams) or Count
// (string lists) written and read back where the class allows it.
bool Drive(ZOL_State* L, _TAnyMan* man, std::vector<TObject>& args, const char* property, int64_t value,
           int64_t expected) {
  if (!man || !man->create || !man->fourth) return false;
  void* data = man->create(L, args.empty() ? nullptr : args.data(), static_cast<int>(args.size()));
  if (!data) return false;
  _TAny* any = ZOL_NewAnyWithDataEx(L, man, data);
  TObject self;
  ZOL_SetTypeAny(L, &self, any);
  auto method = reinterpret_cast<ZOL_NativeMethodFn>(man->fourth);
  bool ok = true;
  if (value >= 0) {
    TObject v;
    ZOL_SetInt64(L, &v, value);
    ok = method(L, &self, property, nullptr, 0, &v, 1) != 0;
  }
  TObject result;
  ok = ok && method(L, &self, property, nullptr, 0, &result, 0) != 0;
  ok = ok && (result.tag == ZOL_TINT ? result.value.i : result.value.i64) == expected;
  ZOL_FreeObjectContent(L, &result);
  ZOL_FreeObjectContent(L, &self);
  return ok;
}

// A session made by the session manager, and its user read back.
bool DriveSessions(ZOL_State* L) {
  _TAnyMan* man = ZOL_FindAnyMan("tsessionman");
  if (!man || !man->create || !man->fourth || !ZOL_FindAnyMan("tsession")) return false;
  void* data = man->create(L, nullptr, 0);
  if (!data) return false;
  TObject self;
  ZOL_SetTypeAny(L, &self, ZOL_NewAnyWithDataEx(L, man, data));
  TObject user, session, id;
  ZOL_SetString(L, &user, "alice");
  TObject* args[] = {&user};
  auto method = reinterpret_cast<ZOL_NativeMethodFn>(man->fourth);
  bool ok = method(L, &self, "NewSession", args, 1, &session, 0) != 0 && session.tag == ZOL_TANY;
  if (ok) {
    _TAnyMan* sessionMan = ZOL_GetAnyManFromAny(ZOL_GetAny(&session));
    auto sessionMethod = reinterpret_cast<ZOL_NativeMethodFn>(sessionMan ? sessionMan->fourth : nullptr);
    ok = sessionMethod && sessionMethod(L, &session, "UserId", nullptr, 0, &id, 0) != 0 && id.tag == ZOL_TSTRING &&
         strcmp(id.value.s, "alice") == 0;
  }
  for (TObject* v : {&id, &session, &user, &self}) ZOL_FreeObjectContent(L, v);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  alarm(60);
  ZOL_OS::init(argc, argv, false);
  ZOL_Logging_V2::Init(argc, argv, false);
  InitZOLExceptionHandler(true);
  ZOLThreadInitial(true);
  // Callbacks are taken only once start-up ran: one registered now runs on the next call.
  SetZOLThreadInitial(OnThread, true);
  ZOLThreadInitial(true);
  SetZOLThreadInitial(OnThread, false);
  Step("startup", gThreadCalls == 1);
  ZOL_InitZOLNativeClass();
  ZOL_RegisterSessionClass();
  ZOL_SetCGIMode(false);
  Step("cgi-mode", !ZOL_GetCGIMode());

  ZOL_State state;
  memset(static_cast<void*>(&state), 0, sizeof state);
  ZOL_SInit(&state);
  ZOL_State* L = &state;
  const std::string dir = ZOL_OS::data_dir();
  const std::string file = dir + "/host_stream.bin";
  {
    std::vector<TObject> none;
    Step("tmemorystream", Drive(L, ZOL_FindAnyMan("tmemorystream"), none, "Size", 5, 5));
    Step("tstringlist", Drive(L, ZOL_FindAnyMan("tstringlist"), none, "Count", -1, 0));
    Step("thashedstringlist", Drive(L, ZOL_FindAnyMan("thashedstringlist"), none, "Count", -1, 0));
  }
  {
    std::vector<TObject> fileArgs(3);
    ZOL_SetString(L, &fileArgs[0], "");
    ZOL_SetString(L, &fileArgs[1], file.c_str());
    ZOL_SetInt(L, &fileArgs[2], 0xFF00 | 2);  // create, read and write
    Step("tfilestream", Drive(L, ZOL_FindAnyMan("tfilestream"), fileArgs, "Size", 3, 3));
    for (auto& a : fileArgs) ZOL_FreeObjectContent(L, &a);
  }
  {
    int fd = open(file.c_str(), O_RDWR);
    std::vector<TObject> handleArgs(1);
    ZOL_SetInt(L, &handleArgs[0], fd);
    Step("thandlestream", fd >= 0 && Drive(L, ZOL_FindAnyMan("thandlestream"), handleArgs, "Size", -1, 3));
    if (fd >= 0) close(fd);
  }
  Step("tsessionman", DriveSessions(L));
  ZOL_SFreeAll(L);

  ZOLThreadInitial(false);
  ZOL_SetExiting();
  Step("exiting", ZOL_GetExiting());
  printf("failures %d\n", gFailures);
  fflush(stdout);
  return gFailures == 0 ? 0 : 1;
}
