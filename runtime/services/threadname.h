#pragma once
// Operating-system names of threads (at most 15 characters on Linux).
#include <boost/thread/thread.hpp>

// pthread_setname_np on the thread's native handle: 0, or the error number
// (a name longer than 15 characters is refused and the name stays).
int SetThreadName(boost::thread* thread, const char* name);
int SetThisThreadName(const char* name);
// A numeric thread id names nothing on this platform.
void SetThreadName(unsigned long threadId, const char* name);
unsigned long get_boost_thread_id(boost::thread* thread);
