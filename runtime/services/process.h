#pragma once
// Process kind tests and the crash handler.
#include "runtime/export.h"

ZOL_API bool ZOL_IsConsole(void);
ZOL_API bool ZOL_IsCGI(void);
// Crash handler for SIGSEGV and SIGABRT; installed by InitZOLExceptionHandler.
ZOL_API void my_signal_handler(int sig);
