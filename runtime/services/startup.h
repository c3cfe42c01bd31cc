#pragma once
// Runtime start-up for a hosting program: initialisers deferred until start-up,
// the one-time ZOL_InitPubkrnl that reads pubkrnl.ini, FunCache.ini and
// ExecSql.ini, the per-thread hook ZOLThreadInitial, INI change notification,
// the debug print and the SQL error holder. Loading the module runs none of it:
// queued initialisers wait and the settings keep their defaults.
#include <string>
#include <vector>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

// Runs fn now when start-up is done, else queues it. fn may itself call
// ZOL_InitAttach (the lock is recursive); it then runs at once too.
ZOL_API void ZOL_InitAttach(void (*fn)(void));
// Once per process, whichever thread comes first; the others wait for it.
ZOL_API void ZOL_InitPubkrnl(void);
// starting true when a host thread starts, false when it ends: start-up, the
// thread's echo output released at its end, then the registered callbacks.
ZOL_API void ZOLThreadInitial(bool starting);
// Adds fn (add true) or removes every entry equal to it. Before start-up it
// only logs and changes nothing.
ZOL_API void SetZOLThreadInitial(void (*fn)(bool starting), bool add);
ZOL_API void AddIniNotify(void (*fn)(const char* name), bool add);
// Every callback with name; one that throws does not stop the others.
ZOL_API void CallIniNotify(const char* name);
ZOL_API void SelfIniNotify(const char* name);
ZOL_API void InitPubkrnlIni(void);
ZOL_API void InitExecSqlIni(void);

// Whether FunCache.ini is used; when it is, its two names.
ZOL_API bool ZOL_GetUseFunCacheIni(std::string& first, std::string& second);
ZOL_API const char* ZOL_GetExtPaths(void);
// Keeps text and, with FunCache.ini in use, writes it there; the list from
// start-up does not change.
ZOL_API bool ZOL_SetExtPaths(const char* text);
// i = -1: the number of entries (as an integer in the pointer); an entry
// otherwise; null outside the list.
ZOL_API const char* Get_extPathList(int i);
ZOL_API bool ZOL_SQLGetIsDebug(void);
ZOL_API bool ZOL_SQLGetKeepDBConnection(void);
ZOL_API bool ZOL_SQLGetKeepCoInitialize(void);

// "<time>-><text>\r\n" on standard output when enabled in a console process
// that is not a CGI process; true when it printed.
ZOL_API bool ZOL_DebugPrint(const char* text);
ZOL_API void ZOL_DebugPrintOrWriteToLog(const char* text);
ZOL_API void ZOL_DebugPrintAndWriteToLog(const char* text);
// Logs text (when given) and hands it to the host hook (operation 15); the
// hook's answer, 0 without one.
ZOL_API int ZOL_SetSQLError(ZOL_State* L, const char* text);
ZOL_API int ZOL_ClearSQLError(ZOL_State* L);
// A table of rows (integer keys only, each a table) of which one row holds a
// non-empty table.
ZOL_API bool ZOL_CheckCanBeExtract(ZOL_State* L, TObject* value);
ZOL_API void ZOL_CoInitialize(void);
ZOL_API void ZOL_CoUninitialize(void);

namespace zol {
// Whether ZOL_InitPubkrnl has completed.
bool StartupDone();
// Start-up's split of "extpaths": every piece before a ';' (empty ones too),
// the last piece only when not empty.
void SplitExtPaths(const std::string& text, std::vector<std::string>& out);
}  // namespace zol
