#pragma once
// Process kind tests and the crash handler.
#include "runtime/base/export.h"

ZOL_API bool ZOL_IsConsole(void);
ZOL_API bool ZOL_IsCGI(void);
// Crash handler for SIGSEGV and SIGABRT; installed by InitZOLExceptionHandler.
ZOL_API void my_signal_handler(int sig);
// Whether a fatal error ends the process: console and CGI processes.
ZOL_API bool MustExit(void);
// Installs the crash handler for SIGSEGV and SIGABRT; for hosts only.
ZOL_API void InitZOLExceptionHandler(bool install);
