/*
 * Treats every process as a console one, so MustExit returns true without asking ZOL_IsCGI.
 */
#include "runtime/services/process.h"

#include "runtime/services/cgi.h"

bool ZOL_IsConsole(void) { return true; }

bool MustExit(void) { return ZOL_IsConsole() || ZOL_IsCGI(); }
