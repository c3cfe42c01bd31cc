// Process-wide basics: the data directory, the day log's retries (only where they can help) and
// the exit list.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/exitlist.h"
#include "runtime/base/failurelog.h"
#include "runtime/base/zol_os.h"
#include "support/tempdir.h"

namespace {

// Runs f in a child process (the data directory is process-wide state) and
// answers its exit code.
template <typename F>
int InChild(F f) {
  pid_t pid = fork();
  if (pid == 0) _exit(f());
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(DataDir, SetAndInitRules) {
  zoltest::TempDir tmp;
  const std::string a = tmp.Path("a"), b = tmp.Path("b");
  EXPECT_EQ(InChild([&] {
              unsetenv("VQ_DATA_PATH");
              if (ZOL_OS::is_set_data_dir() != 0 || std::string(ZOL_OS::data_dir()) != ZOL_OS::path()) return 1;
              std::string before = ZOL_OS::data_dir();
              const char* prev = ZOL_OS::set_data_dir(a.c_str());
              if (before != prev || a != ZOL_OS::data_dir() || ZOL_OS::is_set_data_dir() != 1) return 2;
              const char* kept = ZOL_OS::data_dir();
              ZOL_OS::set_data_dir(b.c_str());
              if (a != kept) return 3;  // an earlier text stays valid
              if (ZOL_OS::ini_path("x.ini") != b + "/x.ini") return 4;
              return 0;
            }),
            0);
  // init: the option wins over the environment; --cwd moves there.
  mkdir(a.c_str(), 0777);
  EXPECT_EQ(InChild([&] {
              setenv("VQ_DATA_PATH", b.c_str(), 1);
              std::string opt = "--data-dir=" + a;
              const char* argv[] = {"prog", opt.c_str(), "--cwd", nullptr};
              ZOL_OS::init(3, const_cast<char**>(argv), false);
              char cwd[4096];
              if (a != ZOL_OS::data_dir() || !getcwd(cwd, sizeof cwd) || a != cwd) return 1;
              return 0;
            }),
            0);
  EXPECT_EQ(InChild([&] {
              unsetenv("VQ_DATA_PATH");
              const char* argv[] = {"prog", "-d", "/srv/d", nullptr};
              ZOL_OS::init(3, const_cast<char**>(argv), false);  // -d unknown: passed over
              if (std::string(ZOL_OS::data_dir()) != ZOL_OS::path() || ZOL_OS::is_set_data_dir()) return 1;
              ZOL_OS::init(3, const_cast<char**>(argv), true);
              if (std::string(ZOL_OS::data_dir()) != "/srv/d") return 2;
              return 0;
            }),
            0);
  EXPECT_EQ(InChild([&] {
              setenv("VQ_DATA_PATH", b.c_str(), 1);
              const char* argv[] = {"prog", "--data-dir=/x", "--data-dir=/y", nullptr};
              ZOL_OS::init(3, const_cast<char**>(argv), false);  // twice: an error line, then the environment
              return b == ZOL_OS::data_dir() ? 0 : 1;
            }),
            0);
  EXPECT_EQ(
      InChild([&] {
        unsetenv("VQ_DATA_PATH");
        const char* first = ZOLSVR_INI_PATH();
        ZOL_OS::set_data_dir("/elsewhere");
        return std::string(first) == ZOLSVR_INI_PATH() && std::string(MARKET_INI_PATH()) == "/elsewhere/market.ini" ? 0
                                                                                                                    : 1;
      }),
      0);
  char s[] = "a\\b\\c\r\n\r\n";
  EXPECT_STREQ(standardfilename(s), "a/b/c\r\n\r\n");
  ZOL_OS::chomp(s);
  EXPECT_STREQ(s, "a/b/c");
  EXPECT_EQ(EVENT_PROGRAM_PATH("/opt/x"), "/opt/x/event");
  EXPECT_EQ(EVENT_PROGRAM_PATH("/opt/x/"), "/opt/x/event");
  EXPECT_EQ(MEMDB64_PROGRAM_PATH(""), "memdb64");
}

// Today's day file under a data directory.
std::string DayFile(const std::string& dir) {
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  char name[64];
  snprintf(name, sizeof name, "/log/%04d-%02d-%02d.log", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
  return dir + name;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(DayLog, GivesUpAtOnceWhereWaitingCannotHelpAndTellsItOnce) {
  zoltest::TempDir tmp;
  const std::string file = tmp.Path("plain");
  std::ofstream(file) << "x";
  const std::string logIsAFile = tmp.Path("data");
  ASSERT_EQ(mkdir(logIsAFile.c_str(), 0755), 0);
  std::ofstream(logIsAFile + "/log") << "x";
  const std::string told = tmp.Path("stderr");
  // Below a regular file (nothing can be made), a regular file as the data
  // directory, a regular file where its "log" folder goes: ten lines each.
  const std::vector<std::string> dirs = {file + "/sub", file, logIsAFile};
  const int failed = InChild([&] {
    const int err = open(told.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || dup2(err, 2) != 2) return 90;
    int bad = 0;
    for (const std::string& dir : dirs) {
      setenv("VQ_DATA_PATH", dir.c_str(), 1);
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < 10; ++i) WriteToLog("lost\r\n");
      // Ten lines used to cost 4.5 s (ten opens 50 ms apart each) where the folder existed.
      if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(1)) bad += 1;
    }
    return bad;
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(ReadAll(told), "the day log cannot be written at " + DayFile(file + "/sub") +
                               " (Not a directory): its lines are lost; VQ_DATA_PATH names a folder to hold it\n");
  EXPECT_EQ(ReadAll(file), "x");
  EXPECT_EQ(ReadAll(logIsAFile + "/log"), "x");
}

// The descriptor to close, once every one is taken; closed 200 ms later.
std::atomic<int> gLast{-1};
void* FreeOneLater(void*) {
  while (gLast.load() < 0) usleep(1000);
  usleep(200 * 1000);
  close(gLast.load());
  return nullptr;
}

TEST(DayLog, WaitsWhileNoDescriptorIsFree) {
  zoltest::TempDir tmp;
  const std::string told = tmp.Path("stderr");
  // Every descriptor taken, one freed 200 ms later: the line waits for it.
  const int failed = InChild([&] {
    const int err = open(told.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || dup2(err, 2) != 2) return 90;
    setenv("VQ_DATA_PATH", tmp.path().c_str(), 1);
    DayFile(tmp.path());  // the time zone is read before the descriptors go
    // A plain thread, made first: a sanitizer's checks around std::thread may need
    // descriptors of their own.
    pthread_t freeOne;
    if (pthread_create(&freeOne, nullptr, FreeOneLater, nullptr) != 0) return 91;
    struct rlimit lim = {64, 64};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 92;
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
    const bool full = errno == EMFILE && !taken.empty();
    gLast.store(full ? taken.back() : 0);
    if (!full) {
      pthread_join(freeOne, nullptr);
      return 93;
    }
    auto t0 = std::chrono::steady_clock::now();
    WriteToLog("kept\r\n");
    const auto took = std::chrono::steady_clock::now() - t0;
    pthread_join(freeOne, nullptr);
    return took >= std::chrono::milliseconds(150) ? 0 : 94;
  });
  EXPECT_EQ(failed, 0);
  EXPECT_NE(ReadAll(DayFile(tmp.path())).find(" kept\r\n"), std::string::npos);
  EXPECT_EQ(ReadAll(told), "");
}

std::vector<int>* gOrder;
void First() { gOrder->push_back(1); }
void Second() { gOrder->push_back(2); }

TEST(ExitList, RunsInOrderOfRegistration) {
  std::vector<int> order;
  gOrder = &order;
  std::vector<std::thread> threads;
  ZOL_AddExiting(&First);
  ZOL_AddExiting(nullptr);
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { ZOL_AddExiting(&Second); });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(ZOL_GetExiting());
  ZOL_SetExiting();
  EXPECT_TRUE(ZOL_GetExiting());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 2, 2, 2}));
}

}  // namespace
