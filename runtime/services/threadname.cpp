/*
 * Sets thread names through pthread_setname_np, answering EINVAL for null arguments; the
 * numeric-id functions are placeholders that do nothing and return 0.
 */
#include "runtime/services/threadname.h"

#include <pthread.h>

int SetThreadName(boost::thread* thread, const char* name) {
  if (!thread || !name) return EINVAL;
  return pthread_setname_np(thread->native_handle(), name);
}

int SetThisThreadName(const char* name) {
  if (!name) return EINVAL;
  return pthread_setname_np(pthread_self(), name);
}

void SetThreadName(unsigned long, const char*) {}

unsigned long get_boost_thread_id(boost::thread*) { return 0; }
