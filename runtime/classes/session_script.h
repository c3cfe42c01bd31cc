#pragma once
// Sessions as the native classes "tsession" and "tsessionman". The data of a
// "tsessionman" object is the process's session manager itself; the data of
// a "tsession" object is a session holding one handle, which the release
// gives back. Requests a session does not answer itself go to the INI method
// handler of its variable store.
#include "runtime/base/export.h"
#include "runtime/classes/native_class.h"
#include "runtime/value/hostobj.h"

class TZOLSession;

// Registers the two classes once per process; the INI classes first, since
// sessions hand their variables to those handlers.
ZOL_API void ZOL_RegisterSessionClass(void);

// Ignores its arguments: the one manager of the process.
ZOL_API void* NewSessionMan(ZOL_State* L, TObject* args, int nargs);
ZOL_API void freeSessionMan(ZOL_State* L, void* data, int tag);
// Touches the session's last activity and drops the handle.
ZOL_API void freeSession(ZOL_State* L, void* data, int tag);
ZOL_API int SessionManMethod(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs, TObject* result,
                             int isSet);
ZOL_API int SessionMethod(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs, TObject* result,
                          int isSet);

// The managers of the two classes, made on first use.
_TAnyMan* SessionMan();
_TAnyMan* SessionManMan();
// value becomes a "tsession" object holding the session's handle.
void SetSession(ZOL_State* L, TObject* value, TZOLSession* session);
