#pragma once
// The client's waits (connect, login, a gateway login's pulls) step in short pieces; at each
// step they ask whether the thread's caller wants them to give up (the Python module checks for
// signals there, so that Ctrl-C ends a wait). A wait that gives up ends as its time-out does.
// The layer above installs the check at start-up; without one no wait gives up early.

// True asks the waiting thread to give up. A login's waits call it holding the client's login
// lock: the check must not wait for anything that itself waits for a login (the Python module's
// takes the GIL, which no thread holds while it waits for a login).
using WaitStepCheck = bool (*)();
void SetWaitStepCheck(WaitStepCheck check);
// Runs the installed check on this thread; false without one.
bool WaitStepInterrupted();
