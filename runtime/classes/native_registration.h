#pragma once
// Registration of the runtime's native classes for a hosting script engine,
// and the unit's deferred initialiser, queued at load for the runtime's
// start-up, which names the session-manager file and reads the
// session-storage mode from it.
#include <atomic>
#include <string>

#include "runtime/base/export.h"
#include "runtime/value/hostobj.h"

// Registers the stream, INI and string-list classes once per process.
ZOL_API void ZOL_InitZOLNativeClass(void);

// Once per process: the session-manager file becomes "VqSessionMan.INI" in
// this module's configuration directory, and its "CGIMode" of "System
// Section" sets the storage mode.
void ZOL_NativeClass(void);
// The mode a "CGIMode" text stands for: off when empty; "true" in any case
// or a non-zero integer turns it on.
bool SessionStorageMode(const std::string& text);

// The managers of "tinifile" and "tmeminifile" once registered: sessions hand
// their variable requests to them.
extern std::atomic<_TAnyMan*> IniFileMan;
extern std::atomic<_TAnyMan*> MemIniFileMan;

// Where registrations go: ZOL_RegisterAnyMan; tests watch the order here.
extern void (*RegisterNativeClassSink)(const char* name, _TAnyMan* man);
