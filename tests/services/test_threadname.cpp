// Thread names as the system sees them.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>

#include <boost/thread/thread.hpp>

#include "runtime/services/threadname.h"

namespace {

// Sets thread names through the service and reads them back with pthread_getname_np, on a helper
// thread that idles until told to stop and on the calling thread.
std::string NameOf(pthread_t t) {
  char buf[64] = {0};
  EXPECT_EQ(pthread_getname_np(t, buf, sizeof buf), 0);
  return buf;
}

TEST(ThreadName, NamesAnotherThreadAndRefusesLongNames) {
  std::atomic<bool> stop{false};
  boost::thread t([&] {
    while (!stop) boost::this_thread::sleep_for(boost::chrono::milliseconds(1));
  });
  struct Case {
    const char* name;
    bool ok;
    const char* after;
  } cases[] = {
      {"io", true, "io"},
      {"http pull", true, "http pull"},
      {"fifteen-chars-x", true, "fifteen-chars-x"},
      {"sixteen-chars-xy", false, "fifteen-chars-x"},
  };
  // The order matters: the refused 16-character name has to leave the 15-character one before it
  // in place.
  for (const Case& c : cases) {
    int rc = SetThreadName(&t, c.name);
    EXPECT_EQ(rc == 0, c.ok) << c.name;
    EXPECT_EQ(NameOf(t.native_handle()), c.after) << c.name;
  }
  // Without this the join would never return.
  stop = true;
  t.join();
}

TEST(ThreadName, CallingThreadAndTheNumericForm) {
  char saved[64] = {0};
  pthread_getname_np(pthread_self(), saved, sizeof saved);
  EXPECT_EQ(SetThisThreadName("worker"), 0);
  EXPECT_EQ(NameOf(pthread_self()), "worker");
  SetThreadName(12345ul, "ignored");
  EXPECT_EQ(NameOf(pthread_self()), "worker");
  EXPECT_EQ(get_boost_thread_id(nullptr), 0ul);
  // Restores the name the test runner's thread had on entry.
  SetThisThreadName(saved);
}

}  // namespace
