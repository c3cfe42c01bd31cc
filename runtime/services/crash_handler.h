#pragma once
// The crash handler for SIGSEGV and SIGABRT. Everything that needs memory,
// a path or the time zone is prepared when it is installed; the handler
// itself keeps to async-signal-safe calls (no malloc, no stdio), since a
// crash may well come from inside the allocator.
#include "runtime/base/export.h"

// Writes <data dir>/backtrace.dump (the raw frame addresses), the stack trace
// and the executable mappings to standard output, appends a dated report to
// <data dir>/backtrace.log, then ends the process by SIGABRT.
ZOL_API void my_signal_handler(int sig);
// With install true: fixes the two file paths under the data directory, opens
// the report (never through a symbolic link, mode 0600) and installs the
// handler for SIGSEGV and SIGABRT. For hosts only; the module never calls it.
ZOL_API void InitZOLExceptionHandler(bool install);
