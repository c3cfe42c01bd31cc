#pragma once
// Registration of the runtime's native classes for a hosting script engine.
#include <atomic>

#include "runtime/base/export.h"
#include "runtime/value/hostobj.h"

// Registers the stream, INI and string-list classes once per process.
ZOL_API void ZOL_InitZOLNativeClass(void);

// The managers of "tinifile" and "tmeminifile" once registered: sessions hand
// their variable requests to them.
extern std::atomic<_TAnyMan*> IniFileMan;
extern std::atomic<_TAnyMan*> MemIniFileMan;

// Where registrations go: ZOL_RegisterAnyMan; tests watch the order here.
extern void (*RegisterNativeClassSink)(const char* name, _TAnyMan* man);
