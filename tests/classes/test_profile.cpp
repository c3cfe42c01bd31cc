// Profile-string functions: packed section lists, writes and their failures
// (read-only target, full disk, missing directory), reloads by another
// writer, the bounded cache and concurrent writers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "runtime/classes/profile.h"
#include "runtime/value/stream/stream.h"
#include "support/file_bytes.h"
#include "support/child.h"
#include "support/tempdir.h"

namespace {

using zoltest::FileBytes;
using zoltest::InChild;
using zoltest::SetFileTimes;
using zoltest::TempDir;
using zoltest::WriteFileBytes;

// The answer is cut by the returned count, so a wrong count shows up as wrong text. The default
// "<absent>" tells a missing key apart from a key with an empty value.
std::string Get(const std::string& file, const char* section, const char* key, const char* def = "<absent>") {
  std::vector<char> buf(1 << 16);
  uint32_t n = GetPrivateProfileString(section, key, def, buf.data(), static_cast<uint32_t>(buf.size()), file.c_str());
  return std::string(buf.data(), n);
}

class ProfileFileTest : public ::testing::Test {
 protected:
  // Only the name is formed here. Until a test writes p.ini the file does not exist, and
  // ConcurrentWritersKeepEveryKey starts from that state.
  void SetUp() override { path_ = dir_.Path("p.ini"); }
  TempDir dir_;
  std::string path_;
};

TEST_F(ProfileFileTest, SectionsArePacked) {
  WriteFileBytes(path_, "[S]\na=1\n; c\nb=2\n[E]\n; only\n[b]\n[A]\nk = v \n");
  // The whole list for S is "a=1", NUL, "b=2", NUL and a closing NUL, 9 bytes, with the comment
  // line dropped. Size 8 holds both entries but no closing NUL. In 6 the second entry does not fit
  // whole, so the first and a closing NUL make 5. Size 3 cannot take even one entry and gets a
  // lone NUL.
  struct {
    const char* section;
    uint32_t size;
    std::string want;  // the bytes placed, the result being their count
  } rows[] = {
      {"S", 100, std::string("a=1\0b=2\0\0", 9)},
      {"S", 8, std::string("a=1\0b=2\0", 8)},
      {"S", 6, std::string("a=1\0\0", 5)},
      {"S", 4, std::string("a=1\0", 4)},
      {"s", 3, std::string("\0", 1)},
      {"A", 100, std::string("k = v \0\0", 8)},
      {"E", 100, std::string("\0", 1)},
      {"missing", 100, std::string("\0", 1)},
      {"S", 0, ""},
  };
  for (auto& r : rows) {
    // The filler is longer than the largest size passed, so buf[n] is always inside the string and
    // a byte written past the result replaces a '~'.
    std::string buf(128, '~');
    uint32_t n = GetPrivateProfileSection(r.section, &buf[0], r.size, path_.c_str());
    EXPECT_EQ(buf.substr(0, n), r.want) << r.section << " " << r.size;
    EXPECT_EQ(buf[n], '~') << "nothing beyond the result";
  }
  std::string buf(64, '~');
  uint32_t n = GetPrivateProfileSectionNames(&buf[0], 64, path_.c_str());
  EXPECT_EQ(buf.substr(0, n), std::string("A\0B\0E\0S\0\0", 9)) << "folded and in byte order";
  // Two names with their NULs take 4 bytes and the closing NUL the fifth; E and S are left out
  // whole.
  n = GetPrivateProfileSectionNames(&buf[0], 5, path_.c_str());
  EXPECT_EQ(buf.substr(0, n), std::string("A\0B\0\0", 5));
  // A missing file and a null file name both answer like an empty list, one NUL counted as 1,
  // while a null buffer answers 0.
  EXPECT_EQ(GetPrivateProfileSectionNames(&buf[0], 100, dir_.Path("none.ini").c_str()), 1u);
  EXPECT_EQ(GetPrivateProfileSectionNames(nullptr, 100, path_.c_str()), 0u);
  EXPECT_EQ(GetPrivateProfileSection("S", &buf[0], 100, nullptr), 1u);
  EXPECT_EQ(GetPrivateProfileBOM(path_.c_str()), 0);
}

TEST_F(ProfileFileTest, DoublesAndIntegersThroughTheCache) {
  // Each value tries one parsing rule: "bad" starts with a space and so yields the caller's
  // default, 9, and 077 must not be read as octal, which would give 63.
  WriteFileBytes(path_, "[N]\nd=-2.5e3\nbad= 1\ninf=-INF\ni=077\n");
  EXPECT_EQ(GetPrivateProfileDouble("N", "d", 0, path_.c_str()), -2500.0);
  EXPECT_EQ(GetPrivateProfileDouble("N", "bad", 9, path_.c_str()), 9.0);
  EXPECT_TRUE(std::isinf(GetPrivateProfileDouble("N", "inf", 0, path_.c_str())));
  EXPECT_EQ(GetPrivateProfileDouble("N", "absent", 3, path_.c_str()), 3.0);
  EXPECT_EQ(GetPrivateProfileDouble("N", "d", 4, nullptr), 4.0);
  EXPECT_EQ(GetPrivateProfileInt("N", "i", 0, path_.c_str()), 77) << "base 10";
  EXPECT_EQ(WritePrivateProfileInt("N", "w", -12, path_.c_str()), 1);
  EXPECT_EQ(Get(path_, "N", "w"), "-12");
}

TEST_F(ProfileFileTest, WritesRewriteTheFile) {
  // A null section rewrites the file unchanged; on a missing file it makes an empty one.
  WriteFileBytes(path_, "\xEF\xBB\xBF; keep\r\n[S]\r\n k = 1\r\n");
  // The rewrite drops the byte order mark and the carriage returns but keeps the comment and the
  // spaces in " k = 1". With a null section the key and value passed are ignored.
  EXPECT_EQ(WritePrivateProfileString(nullptr, "k", "v", path_.c_str()), 1);
  EXPECT_EQ(FileBytes(path_), "; keep\n[S]\n k = 1\n");
  std::string fresh = dir_.Path("fresh.ini");
  EXPECT_EQ(WritePrivateProfileString(nullptr, nullptr, nullptr, fresh.c_str()), 1);
  EXPECT_EQ(FileBytes(fresh), "");
  // Empty contents alone do not show that a file was made, so its presence is checked separately.
  EXPECT_EQ(access(fresh.c_str(), F_OK), 0);
  // Set, add, delete a key, delete a section.
  EXPECT_EQ(WritePrivateProfileString("S", "K", "2", path_.c_str()), 1);
  // A key is matched without regard to case but is not trimmed when passed in: "K" replaced the
  // line " k = 1", while " k " matches nothing and becomes a line of its own. The later delete of
  // "k" takes K=2 and leaves " k =3".
  EXPECT_EQ(WritePrivateProfileString("S", " k ", "3", path_.c_str()), 1);
  EXPECT_EQ(WritePrivateProfileString("T", "x", "y", path_.c_str()), 1);
  EXPECT_EQ(FileBytes(path_), "; keep\n[S]\nK=2\n k =3\n[T]\nx=y\n");
  EXPECT_EQ(WritePrivateProfileString("S", "k", nullptr, path_.c_str()), 1);
  EXPECT_EQ(WritePrivateProfileString("t", nullptr, "ignored", path_.c_str()), 1);
  EXPECT_EQ(FileBytes(path_), "; keep\n[S]\n k =3\n");
  // Refused writes leave the file alone.
  WriteFileBytes(path_, "[S]\na=1\n");
  // Written as they stand, these texts would break the line structure: "1\n[T]" would open a
  // second section.
  for (auto* value : {"1\n[T]", "x\rb=2"}) EXPECT_EQ(WritePrivateProfileString("S", "a", value, path_.c_str()), 0);
  for (auto* key : {"a=b", "[k", "k]", "a\nb"}) EXPECT_EQ(WritePrivateProfileString("S", key, "v", path_.c_str()), 0);
  EXPECT_EQ(WritePrivateProfileString("S\n[T", "a", "v", path_.c_str()), 0);
  EXPECT_EQ(FileBytes(path_), "[S]\na=1\n");
  // The refused value must not stay behind in the cache either.
  EXPECT_EQ(Get(path_, "S", "a"), "1");
  EXPECT_EQ(WritePrivateProfileString("S", "a", "v", nullptr), 0);
}

TEST_F(ProfileFileTest, MissingDirectoryLosesTheWrite) {
  // The folder "no" is not created for the write. Unlike with a read-only target, the value is not
  // kept in memory, so the read finds nothing.
  std::string lost = dir_.Path("no/dir.ini");
  EXPECT_EQ(WritePrivateProfileString("S", "k", "v", lost.c_str()), 0);
  EXPECT_EQ(Get(lost, "S", "k"), "<absent>");
}

TEST_F(ProfileFileTest, AnotherWriterIsSeen) {
  WriteFileBytes(path_, "[S]\nk=1\n");
  // Pinning the time makes both versions equal in age, so only the size, 8 bytes against 10, can
  // reveal the second one.
  SetFileTimes(path_, 1700000000);
  EXPECT_EQ(Get(path_, "S", "k"), "1");
  WriteFileBytes(path_, "[S]\nk=123\n");
  SetFileTimes(path_, 1700000000);
  EXPECT_EQ(Get(path_, "S", "k"), "123") << "same time, another size";
  // The file goes away and comes back.
  unlink(path_.c_str());
  EXPECT_EQ(Get(path_, "S", "k"), "<absent>");
  WriteFileBytes(path_, "[S]\nk=4\n");
  EXPECT_EQ(Get(path_, "S", "k"), "4");
  // A child process writes between two calls of this one.
  EXPECT_EQ(InChild(false, [&] { return WritePrivateProfileString("S", "k", "5", path_.c_str()) == 1 ? 0 : 1; }), 0);
  // The child changed only its own copy of the cache, so the parent must reread the file. Both
  // "k=4" and "k=5" give 8 bytes, so the size does not reveal this change.
  EXPECT_EQ(Get(path_, "S", "k"), "5");
}

TEST_F(ProfileFileTest, FullDiskKeepsTheOldFile) {
  const std::string old = "[S]\nk=1\n" + std::string(100, ';') + "\n";
  WriteFileBytes(path_, old);
  std::string big(8192, 'v');
  int failures = InChild(false, [&] {
    // By default SIGXFSZ kills the process that exceeds the limit. Ignored, it lets the write fail
    // with an error, as on a full disk. The limit is set in the child so that the test process
    // keeps its own.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    return WritePrivateProfileString("S", "big", big.c_str(), path_.c_str()) != 0;
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(FileBytes(path_), old);
  size_t entries = 0;
  // The old file must be the only entry; a leftover from the failed write would make it 2.
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "no temporary file left";
}

TEST_F(ProfileFileTest, ReadOnlyTargetKeepsTheWriteInMemory) {
  // The write answers 0 and leaves the file; later calls of this process see
  // the value, even after more files than the cache holds.
  chmod(dir_.path().c_str(), 0755);
  WriteFileBytes(path_, "[S]\nk=1\n");
  chmod(path_.c_str(), 0444);
  std::string others = dir_.Path("others");
  mkdir(others.c_str(), 0755);
  for (int i = 0; i < 1100; ++i)
    WriteFileBytes(others + "/" + std::to_string(i) + ".ini", "[S]\ni=" + std::to_string(i) + "\n");
  // Root would get past mode 0444, so the child runs with the first argument true, as an
  // unprivileged user.
  int failures = InChild(true, [&] {
    int bad = 0;
    bad += WritePrivateProfileString("S", "k", "2", path_.c_str()) != 0;
    bad += Get(path_, "S", "k") != "2";
    for (int i = 0; i < 1100; ++i) bad += Get(others + "/" + std::to_string(i) + ".ini", "S", "i") != std::to_string(i);
    // By now 0.ini has been followed by 1099 other files, so this checks that a file read long ago
    // still answers correctly.
    bad += Get(others + "/0.ini", "S", "i") != "0";
    bad += Get(path_, "S", "k") != "2";
    // An exit status keeps only eight bits, so 256 failures would look like 0 without the cap.
    return bad > 99 ? 99 : bad;
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(FileBytes(path_), "[S]\nk=1\n");
}

TEST_F(ProfileFileTest, TooLargeFileIsNeitherReadNorOverwritten) {
  const std::string text = "[S]\nk=1\n" + std::string(5000, ';') + "\n";
  WriteFileBytes(path_, text);
  int64_t limit = ZOL_GetMaxStreamSize();
  // The text is 5009 bytes, above this limit. The limit is not tied to the fixture, so it has to
  // be put back for later tests.
  ZOL_SetMaxStreamSize(4096);
  EXPECT_EQ(Get(path_, "S", "k"), "<absent>");
  // If the unread file were taken for an empty one, this write would replace all its text with a
  // single key.
  EXPECT_EQ(WritePrivateProfileString("S", "k", "2", path_.c_str()), 0);
  ZOL_SetMaxStreamSize(limit);
  EXPECT_EQ(FileBytes(path_), text);
}

TEST_F(ProfileFileTest, ConcurrentWritersKeepEveryKey) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Each write rewrites the whole file, so two unguarded writers would erase each other's
      // keys. Every thread has its own keys: thread 3 at step 4 writes k3_4=304.
      for (int i = 0; i < 10; ++i) {
        std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
        WritePrivateProfileString("S", key.c_str(), std::to_string(t * 100 + i).c_str(), path_.c_str());
        char buf[16];
        GetPrivateProfileString("S", key.c_str(), "", buf, sizeof buf, path_.c_str());
      }
    });
  for (auto& th : threads) th.join();
  std::string text = FileBytes(path_);
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 10; ++i) {
      // The closing line break makes the match exact at the end, so a longer value cannot pass for
      // the wanted one.
      std::string line = "k" + std::to_string(t) + "_" + std::to_string(i) + "=" + std::to_string(t * 100 + i) + "\n";
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

}  // namespace
