// The table of sockets a forked child closes at the fork, past its first block of entries: a
// process with more connections than one block holds forks, and the child has none of them.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "net/fork_sockets.h"
#include "support/child.h"

namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(ForkSockets, TheChildClosesEveryRegisteredSocketPastTheFirstBlock) {
  // One block holds 128 entries; 140 sockets need a second one (other tests of this program may
  // hold entries of the first already).
  constexpr int kRegistered = 140;
  std::vector<int> registered, unregistered, other;
  for (int i = 0; i < kRegistered; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << i;
    zolnet::RegisterSocket(fd);
    registered.push_back(fd);
  }
  // A socket unregistered before its close stays open in the child, as do descriptors never
  // registered.
  for (int i = 0; i < 3; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    zolnet::RegisterSocket(fd);
    zolnet::UnregisterSocket(fd);
    unregistered.push_back(fd);
  }
  other.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  other.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_GE(other[0], 0);
  ASSERT_GE(other[1], 0);

  // The child's status: how many registered sockets it kept (at most 100), plus 128 when one it
  // must keep was closed.
  const zoltest::ChildResult r = zoltest::RunInChild([&] {
    int kept = 0;
    for (int fd : registered) kept += IsOpen(fd) ? 1 : 0;
    bool lost = false;
    for (int fd : unregistered) lost = lost || !IsOpen(fd);
    for (int fd : other) lost = lost || !IsOpen(fd);
    return (kept > 100 ? 100 : kept) + (lost ? 128 : 0);
  });
  ASSERT_FALSE(r.timedOut);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
  const int status = WEXITSTATUS(r.status);
  EXPECT_EQ(status % 128, 0) << "registered sockets the child kept: " << status % 128;
  EXPECT_LT(status, 128) << "the child closed a descriptor that was not registered";

  // The parent's own are untouched by the child's closes.
  for (int fd : registered) {
    EXPECT_TRUE(IsOpen(fd)) << fd;
    zolnet::UnregisterSocket(fd);
    close(fd);
  }
  for (int fd : unregistered) close(fd);
  for (int fd : other) close(fd);
}

}  // namespace
