#pragma once
// Process kind tests.
#include "runtime/base/export.h"

ZOL_API bool ZOL_IsConsole(void);
// Whether a fatal error ends the process: console and CGI processes.
ZOL_API bool MustExit(void);
