#include "runtime/services/exit_thread.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "runtime/base/exitlist.h"
#include "runtime/base/failurelog.h"
#include "runtime/base/own_threads.h"
#include "runtime/base/zolevent.h"
#include "runtime/services/process.h"
#include "runtime/services/startup.h"
#include "runtime/text/win32emu.h"
#include "runtime/value/stream/stream.h"

namespace {

// Joining: a stop is joining the thread; other stops leave it to that one.
enum class State { None, Waiting, CountingDown, Ended, Joining };

// Never destroyed: the thread may still wait on it while the process exits.
zol::CMyEvent& CalloutEvent() {
  static auto* event = new zol::CMyEvent(false);
  return *event;
}

// Guards the delay, the thread's state and its handle. The delay is written
// under it before the event is set, so the thread reads what was asked.
std::mutex gMutex;
int bCallOutTime = 0;
bool gStopping = false;
State gState = State::None;
pthread_t ntid;

const bool gLoaded = [] {
  CalloutEvent();
  zol_stream::SetExitSink(&CalloutExitProcess);
  ZOL_InitAttach(&ZOL_g_Init_Thread);
  return true;
}();

}  // namespace

void CalloutExitProcess(int ms) {
  if (!MustExit()) return;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    bCallOutTime = ms;
  }
  CalloutEvent().SetEvent();
  WriteToLog("Callout Exit scheduled\r\n");
}

void* ExitThreadProc(void*) {
  if (CalloutEvent().WaitImpl() != 0) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gState == State::Waiting) gState = State::Ended;
    return nullptr;
  }
  int ms;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gStopping || bCallOutTime == 0) {
      if (gState == State::Waiting) gState = State::Ended;
      return nullptr;
    }
    ms = bCallOutTime;
    gState = State::CountingDown;
  }
  zolv2g::Sleep(ms);
  fflush(nullptr);
  // _exit: the host's own exit may be running static destructors meanwhile.
  _exit(255);
}

ZOLInitThread::ZOLInitThread() {
  ZOL_AddExiting(&ZOLpluginInitThreadExit);
  std::lock_guard<std::mutex> lock(gMutex);
  if (gState != State::None) return;
  gStopping = false;
  zol::OwnThreadStart own;
  if (pthread_create(&ntid, nullptr, &ExitThreadProc, nullptr) == 0) gState = State::Waiting;
}

ZOLInitThread::~ZOLInitThread() { stop(); }

void ZOLInitThread::stop() { ZOLpluginInitThreadExit(); }

void ZOLpluginInitThreadExit(void) {
  pthread_t thread;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gState != State::Waiting && gState != State::Ended) return;
    if (gState == State::Waiting) {
      gStopping = true;
      bCallOutTime = 0;
      CalloutEvent().SetEvent();
    }
    thread = ntid;
    gState = State::Joining;
  }
  pthread_join(thread, nullptr);
  std::lock_guard<std::mutex> lock(gMutex);
  gState = State::None;
}

void ZOL_g_Init_Thread(void) { static ZOLInitThread thread; }
