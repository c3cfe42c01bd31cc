#pragma once
// The exit thread: once told to, it ends the process after a delay. Only the
// runtime start-up creates it (ZOL_g_Init_Thread is queued at load); without
// it, CalloutExitProcess only logs. The value core reaches CalloutExitProcess
// through its exit sink.
#include <pthread.h>

#include "runtime/base/export.h"

// Ends the process with status 255 ms milliseconds from now (stdio flushed,
// no exit handlers run); 0 ends the exit thread and leaves the process alone.
ZOL_API void CalloutExitProcess(int ms);
// Stops a thread that still waits; one already counting down is left to end
// the process. Run by the exit list.
ZOL_API void ZOLpluginInitThreadExit(void);
// The deferred initialiser: builds the one exit thread.
ZOL_API void ZOL_g_Init_Thread(void);

class ZOLInitThread {
 public:
  // Registers the stop action with the exit list and starts the thread.
  ZOLInitThread();
  ~ZOLInitThread();
  ZOLInitThread(const ZOLInitThread&) = delete;
  ZOLInitThread& operator=(const ZOLInitThread&) = delete;
  void stop();
};

void* ExitThreadProc(void* arg);
