// The named file lock: exclusion between objects and processes, depth,
// bounded waits, and the safety of lock files in world-writable /tmp.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "runtime/text/filelock.h"
#include "tests/support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Unique per process: the plain and sanitizer runs, and other checkouts, may run at once.
std::string Name(const char* what) { return "zoltest_lock_" + std::to_string(getpid()) + "_" + what; }

// Declared before the lock objects, it is destroyed after them, so the file goes once they have
// closed it. It also runs when an ASSERT leaves the test early.
struct Cleanup {
  std::string path;
  ~Cleanup() { std::remove(path.c_str()); }
};

TEST(FileLock, TwoObjectsExcludeEachOther) {
  const std::string n = Name("pair");
  Cleanup c{"/tmp/" + n};
  // With false as second argument the constructor opens the file without taking the lock.
  vqmutexStore a(n.c_str(), false), b(n.c_str(), false);
  ASSERT_EQ(a.WaitFor(0), 0);
  const auto t0 = Clock::now();
  // 258 reports that the time ran out while another object held the lock.
  EXPECT_EQ(b.WaitFor(50), 258);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  // The lower bound proves the wait lasted its full time; the upper one is loose so that a busy
  // machine does not fail the test.
  EXPECT_GE(ms, 50);
  EXPECT_LT(ms, 2000);
  EXPECT_EQ(b.WaitFor(0), 258);  // ms 0 still tries for a whole millisecond
  EXPECT_EQ(a.Release(), 1);
  EXPECT_EQ(b.WaitFor(50), 0);
  EXPECT_EQ(b.Release(), 1);
}

TEST(FileLock, DepthAndRelease) {
  const std::string n = Name("depth");
  Cleanup c{"/tmp/" + n};
  vqmutexStore a(n.c_str(), false), b(n.c_str(), false);
  EXPECT_EQ(a.Release(), 0);  // not held
  EXPECT_EQ(a.WaitFor(10), 0);
  EXPECT_EQ(a.WaitFor(10), 0);
  EXPECT_EQ(a.Release(), 1);
  // Two successful waits need two releases before another object gets in.
  EXPECT_EQ(b.WaitFor(0), 258);  // still held once
  EXPECT_EQ(a.Release(), 1);
  EXPECT_EQ(b.WaitFor(0), 0);
  EXPECT_EQ(b.Release(), 1);
  EXPECT_EQ(b.Release(), 0);
  {
    // With true the constructor takes the lock itself, so a finds it held on the next line.
    vqmutexStore now(n.c_str(), true);
    EXPECT_EQ(a.WaitFor(0), 258);
    EXPECT_EQ(now.Release(), 1);
    EXPECT_EQ(a.WaitFor(0), 0);
    EXPECT_EQ(a.Release(), 1);
    EXPECT_EQ(now.WaitFor(0), 0);
  }  // destroyed while held: the lock goes with it
  EXPECT_EQ(a.WaitFor(0), 0);
  EXPECT_EQ(a.Release(), 1);
}

TEST(FileLock, ExcludesAnotherProcess) {
  const std::string n = Name("fork");
  Cleanup c{"/tmp/" + n};
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    vqmutexStore held(n.c_str(), false);
    char b = held.WaitFor(1000) == 0 ? 'L' : 'F';
    (void)!write(toParent[1], &b, 1);
    (void)!read(toChild[0], &b, 1);  // hold until told
    b = held.Release() == 1 ? 'R' : 'F';
    (void)!write(toParent[1], &b, 1);
    // _exit skips the test program's exit handlers and buffered output, which the child copied
    // from its parent.
    _exit(0);
  }
  char b = 0;
  // Blocks until the child reports 'L', so the timed wait below surely meets a held lock.
  ASSERT_EQ(read(toParent[0], &b, 1), 1);
  ASSERT_EQ(b, 'L');
  vqmutexStore mine(n.c_str(), false);
  EXPECT_EQ(mine.WaitFor(50), 258);
  (void)!write(toChild[1], "g", 1);
  // 'R' arrives after the release, so the next wait has no race with it.
  ASSERT_EQ(read(toParent[0], &b, 1), 1);
  EXPECT_EQ(b, 'R');
  EXPECT_EQ(mine.WaitFor(50), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(mine.Release(), 1);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST(FileLock, NoLockFileFails) {
  const std::string n = Name("dir");
  const std::string path = "/tmp/" + n;
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  vqmutexStore a(n.c_str(), true);  // waits without limit on nothing: must not hang
  // -1 means there is no usable lock file, as distinct from 258 for a timeout.
  EXPECT_EQ(a.WaitFor(10), -1);
  EXPECT_EQ(a.Release(), 0);
  rmdir(path.c_str());
}

TEST(FileLock, PlantedSymlinkIsNotFollowed) {
  zoltest::TempDir dir;
  const std::string target = dir.Path("victim");
  const std::string n = Name("link");
  Cleanup c{"/tmp/" + n};
  ASSERT_EQ(symlink(target.c_str(), ("/tmp/" + n).c_str()), 0);
  vqmutexStore a(n.c_str(), false);
  EXPECT_EQ(a.WaitFor(10), -1);
  struct stat st;
  // The link points at a name that does not exist, so finding the target would prove that opening
  // the lock created it.
  EXPECT_NE(stat(target.c_str(), &st), 0) << "the create went through the link";
}

// The descriptor that refers to path in this process, or -1.
int FindDescriptor(const std::string& path) {
  DIR* d = opendir("/proc/self/fd");
  int found = -1;
  while (dirent* e = readdir(d)) {
    // readlink adds no terminator; the zeroed buffer and the size less one supply it.
    char target[512] = {};
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 && path == target) found = std::atoi(e->d_name);
  }
  closedir(d);
  return found;
}

TEST(FileLock, DescriptorIsClosedOnExec) {
  const std::string n = Name("exec");
  Cleanup c{"/tmp/" + n};
  vqmutexStore a(n.c_str(), false);
  const int fd = FindDescriptor("/tmp/" + n);
  ASSERT_GE(fd, 0);
  // Without the flag a program started by exec would inherit the descriptor.
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
}

TEST(FileLock, DescriptorZeroIsALockFile) {
  const std::string n = Name("stdin");
  Cleanup c{"/tmp/" + n};
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);
  // Results are stored and checked after descriptor 0 is restored, so a failure can't leave the
  // test program without its standard input.
  int rc = -2, other = -2, released = -2, reopened = -2;
  {
    // open returns the lowest free number, which is 0 after the close above.
    vqmutexStore a(n.c_str(), false);  // takes descriptor 0
    vqmutexStore b(n.c_str(), false);
    rc = a.WaitFor(0);
    other = b.WaitFor(0);
    released = a.Release();
  }
  // Both objects are gone, so a descriptor still found here was not closed, as would happen if 0
  // were taken to mean "no file".
  reopened = FindDescriptor("/tmp/" + n);
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(other, 258);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(reopened, -1) << "descriptor 0 leaked";
}

}  // namespace
