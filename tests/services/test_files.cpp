// Files and directories: existence, attribute words, dates, directory
// creation, the path normaliser, copy, links, real paths, share locks across
// processes, GUID text, system messages and the random-generator registry.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "runtime/services/directories.h"
#include "runtime/services/file_info.h"
#include "runtime/services/file_ops.h"
#include "runtime/services/guid.h"
#include "runtime/services/rand_generators.h"
#include "runtime/services/sys_error.h"
#include "runtime/services/files.h"
#include "support/bytes.h"
#include "support/file_bytes.h"
#include "support/gbk_table.h"
#include "support/link_table.h"
#include "support/tempdir.h"

namespace {

using zoltest::FileBytes;

// The file services are run against real entries in a temporary directory, and their results are
// compared with what the system calls and the bytes on disk show. Spit writes the input files, the
// fixture Files supplies the directory, and Kinds adds one entry of several types. Many calls have
// a UTF-16 twin, which is fed the same path widened unit by unit. Tests that change process-wide
// state, such as the working directory or the generator registry, put it back before they end.
void Spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Each byte becomes one UTF-16 unit with no decoding, so this is right for ASCII only.
std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// GoogleTest builds a new fixture object for each test, so every test starts with its own empty
// directory and names can be reused.
class Files : public ::testing::Test {
 protected:
  std::string P(const std::string& name) const { return dir_.Path(name); }
  zoltest::TempDir dir_;
};

// Every kind of directory entry the existence tests tell apart.
class Kinds : public Files {
 protected:
  void SetUp() override {
    Spit(P("file"), "x");
    mkdir(P("dir").c_str(), 0777);
    symlink(P("file").c_str(), P("lfile").c_str());
    symlink(P("dir").c_str(), P("ldir").c_str());
    // Nothing creates "none", so this link leads nowhere, and "none" doubles as the missing path
    // in the tests.
    symlink(P("none").c_str(), P("dangling").c_str());
    mkfifo(P("fifo").c_str(), 0600);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", P("sock").c_str());
    // bind creates the directory entry, and the entry outlives the descriptor, which can therefore
    // be closed at once. If the socket cannot be made or bound, the flag stays false and Existence
    // leaves the socket out.
    socketOk_ = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (s >= 0) close(s);
  }
  bool socketOk_ = false;
};

TEST_F(Kinds, Existence) {
  // The columns are file and directory, each without and with following links. Unfollowed, a link
  // to a directory and a dangling link count as both kinds, while a link to a file counts only as
  // a file. Followed, a link takes the kind of its target, and a dangling one is neither.
  struct Case {
    std::string path;
    bool file, fileFollow, dir, dirFollow;
  } cases[] = {
      {P("file"), true, true, false, false},     {P("dir"), false, false, true, true},
      {P("lfile"), true, true, false, false},    {P("ldir"), true, false, true, true},
      {P("dangling"), true, false, true, false}, {P("none"), false, false, false, false},
      {"/dev/null", true, true, true, true},     {P("fifo"), true, true, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZOL_FileExists(c.path.c_str(), false), c.file) << c.path;
    EXPECT_EQ(ZOL_FileExists(c.path.c_str(), true), c.fileFollow) << c.path;
    EXPECT_EQ(ZOL_DirectoryExists(c.path.c_str(), false), c.dir) << c.path;
    EXPECT_EQ(ZOL_DirectoryExists(c.path.c_str(), true), c.dirFollow) << c.path;
    // The temporary paths are expected to be ASCII, so widening each character gives the same
    // path.
    std::u16string w(c.path.begin(), c.path.end());
    EXPECT_EQ(ZOL_FileExistsW(w.c_str(), true), c.fileFollow) << c.path;
    EXPECT_EQ(ZOL_DirectoryExistsW(w.c_str(), false), c.dir) << c.path;
  }
  if (socketOk_) {
    EXPECT_TRUE(ZOL_FileExists(P("sock").c_str(), true));
  }
  EXPECT_FALSE(ZOL_FileExists(nullptr, true));
}

TEST(Attributes, ModeWords) {
  // This word and S_IFREG | 0644 convert into each other; the opposite direction is checked below.
  // A null name simply leaves out the test for a hidden file.
  EXPECT_EQ(ZOL_ModeToAttr(S_IFREG | 0644, nullptr), 0x960080u);
  EXPECT_EQ(ZOL_ModeToAttr(S_IFDIR | 04777, nullptr) & 0x40000010u, 0x40000010u);
  EXPECT_EQ(ZOL_ModeToAttr(S_IFIFO | 02000 | 01000, nullptr), 0x30000000u | 0x80000000u | 0x8000u);
  EXPECT_EQ(ZOL_ModeToAttr(S_IFSOCK, nullptr), 0x10000000u);
  EXPECT_EQ(ZOL_ModeToAttr(S_IFCHR, nullptr), 0x20000000u);
  EXPECT_EQ(ZOL_ModeToAttr(S_IFBLK, nullptr), 0x40u);
  EXPECT_EQ(ZOL_ModeToAttr(S_IFLNK, nullptr), 0x400u);
  // Names relative to the working directory: a hidden one, and ".." which is not.
  EXPECT_EQ(ZOL_ModeToAttr(S_IFREG | 0644, ".profile") & 0x2u, 0x2u);
  EXPECT_EQ(ZOL_ModeToAttr(S_IFREG | 0644, "..") & 0x2u, 0u);
  EXPECT_EQ(ZOL_ModeToAttr(S_IFREG | 0644, ".") & 0x2u, 0u);

  EXPECT_EQ(ZOL_AttrToMode(0x960080u), static_cast<uint32_t>(S_IFREG | 0644));
  EXPECT_EQ(ZOL_AttrToMode(0x1u | 0x10u), static_cast<uint32_t>(S_IFIFO));
  // With both 0x400 and 0x10 set, the link type wins over the directory type.
  EXPECT_EQ(ZOL_AttrToMode(0x410u), static_cast<uint32_t>(S_IFLNK));
  EXPECT_EQ(ZOL_AttrToMode(0x10u | 0x2000000u), static_cast<uint32_t>(S_IFDIR | 01));
  EXPECT_EQ(ZOL_AttrToMode(0x40u | 0x40000000u), static_cast<uint32_t>(S_IFBLK));
}

TEST_F(Kinds, AttributesOfPaths) {
  chmod(P("file").c_str(), 0640);
  EXPECT_EQ(ZOL_FileGetMode(P("file").c_str(), true), static_cast<int32_t>(S_IFREG | 0640));
  EXPECT_EQ(ZOL_FileGetAttr(P("ldir").c_str(), false) & 0x410, 0x410);  // a link leading to a directory
  // Without a target there is no directory bit, so only the link bit remains of the two tested.
  EXPECT_EQ(ZOL_FileGetAttr(P("dangling").c_str(), false) & 0x410, 0x400);
  EXPECT_EQ(ZOL_FileGetAttr(P("none").c_str(), false), -1);
  Spit(P(".hidden"), "");
  EXPECT_EQ(ZOL_FileGetAttr(P(".hidden").c_str(), true) & 0x2, 0x2);
  EXPECT_EQ(ZOL_FileSetMode(P("file").c_str(), 0600), 0);
  EXPECT_EQ(ZOL_FileGetMode(P("file").c_str(), true) & 0777, 0600);
  EXPECT_EQ(ZOL_FileSetAttrW(u"/nonexistent/x", 0x960080u), -1);
  EXPECT_EQ(FileSetReadOnly(P("file").c_str(), true), 1);
  // Setting read-only takes the write bit away from 0600 and leaves 0400.
  EXPECT_EQ(ZOL_FileGetMode(P("file").c_str(), true) & 0777, 0400);
  if (geteuid() != 0) {  // root may write whatever the bits say
    EXPECT_EQ(FileIsReadOnly(P("file").c_str()), 1);
    EXPECT_EQ(ZOL_FileGetAttr(P("file").c_str(), true) & 0x1, 0x1);
  }
  EXPECT_EQ(FileSetReadOnly(P("file").c_str(), false), 1);
  // Clearing read-only does not restore the earlier mode: it adds write permission for owner,
  // group and others, so 0400 | 0222 = 0622.
  EXPECT_EQ(ZOL_FileGetMode(P("file").c_str(), true) & 0777, 0622);
  EXPECT_EQ(FileIsReadOnly(P("file").c_str()), 0);
  EXPECT_EQ(FileSetReadOnly(P("none").c_str(), true), 0);
}

TEST_F(Files, DatesAndSizes) {
  int64_t size = 0;
  EXPECT_EQ(ZOL_GetFileTimeSize(P("none").c_str(), &size), -1.0);
  // A missing file also overwrites the size with -1, so the earlier 0 does not survive.
  EXPECT_EQ(size, -1);
  EXPECT_EQ(ZOL_GetFileSize(P("none").c_str()), -1);
  EXPECT_EQ(ZOL_FileAge(P("none").c_str()), -1);
  Spit(P("f"), "12345");
  EXPECT_EQ(ZOL_FileSetDate(P("f").c_str(), 86400), 0);
  // Dates are day numbers in which 1970-01-01 is 25569. 86400 seconds is one day later, giving
  // 25570.0, with no time zone applied.
  EXPECT_EQ(ZOL_GetFileTimeSize(P("f").c_str(), &size), 25570.0);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(ZOL_GetFileTimeW(u"/nonexistent"), -1.0);
  EXPECT_EQ(ZOL_FileAge(P("f").c_str()), 86400);
  // This call reports failure as the errno value itself, unlike the neighbours that return -1.
  EXPECT_EQ(ZOL_FileSetDate(P("none").c_str(), 1), ENOENT);
  int fd = open(P("f").c_str(), O_RDONLY);
  EXPECT_EQ(FileGetDate(fd), 86400);
  close(fd);
  EXPECT_EQ(FileGetDate(-1), -1);
  // The local date: a link examined itself or followed.
  ASSERT_EQ(symlink(P("f").c_str(), P("l").c_str()), 0);
  double followed = 0, itself = 0;
  ASSERT_TRUE(ZOL_FileAge2(P("l").c_str(), &followed, true));
  ASSERT_TRUE(ZOL_FileAge2(P("l").c_str(), &itself, false));
  time_t t = 86400;
  struct tm lt;
  localtime_r(&t, &lt);
  // Here the result is in local time, so the zone offset is added as a fraction of a day: at
  // UTC+8, 28800 / 86400 gives about 25570.333.
  EXPECT_NEAR(followed, 25569.0 + 1.0 + lt.tm_gmtoff / 86400.0, 1e-9);
  // The file's date was set to 1970 but the link's own was not, so the two lie many thousands of
  // days apart.
  EXPECT_GT(itself, followed + 10000);  // the link is new
  EXPECT_FALSE(ZOL_FileAge2(P("none").c_str(), &itself, true));
}

// Example names, plus a table generated from posixpath.normpath.
TEST(ExpandFileNameTest, Examples) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"/", "/"},
      {"/.", "/"},
      {"/..", "/"},
      {"/a/b/../c", "/a/c"},
      {"/a/./c", "/a/c"},
      {"/a/b/..", "/a"},
      {"/a/b/.", "/a/b"},
      {"/a//b", "/a/b"},
      {"/a/../..", ""},
      {"/a/../../b", "/b"},
      {"/a/b/", "/a/b"},
      {"/a/..", "/"},
      {"/.x/..y/x.", "/.x/..y/x."},
      // A GBK lead byte before '/' does not hide the '/' from the kernel.
      {"/d/\x81/../x", "/d/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandFileName(c.in), c.out) << c.in;
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // A relative name is joined to the working directory.
  EXPECT_EQ(ExpandFileName("x"), std::string(cwd) + "/x");
  const char* home = getenv("HOME");
  if (home && home[0] == '/') {
    // Both sides pass through ExpandFileName, so a HOME that is not in normal form still compares
    // equal.
    EXPECT_EQ(ExpandFileName("~/q/../r"), ExpandFileName(std::string(home) + "/r"));
  }
}

TEST(ExpandFileNameTest, AgreesWithPosixNormpath) {
  const char* data = std::getenv("ZOL_TEST_DATA");
  ASSERT_TRUE(data);
  std::ifstream f(std::string(data) + "/services/expand_cases.txt");
  ASSERT_TRUE(f.good());
  std::string line;
  int n = 0;
  // Lines: the name and posixpath.normpath of it, in hex, tab-separated.
  while (std::getline(f, line)) {
    size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    // Hex lets a name hold bytes that would otherwise break the line format, such as tabs and
    // newlines.
    auto in = zoltest::HexToBytes(line.substr(0, tab)), out = zoltest::HexToBytes(line.substr(tab + 1));
    std::string name(in.begin(), in.end()), norm(out.begin(), out.end());
    EXPECT_EQ(ExpandFileName(name), norm) << line;
    ++n;
  }
  // The count catches a shortened table, which would otherwise pass with fewer cases.
  EXPECT_EQ(n, 400);
}

// The folder part of a file name is cut by characters: the trail byte 0x5C of
// a GBK character is no '\'. From a bare name nothing is made; from "k\C.csv"
// only the folder k.
TEST_F(Files, FolderOfAFileNameWithTrailBytes) {
  const std::vector<std::string> chars = zoltest::GbkTrailBackslashChars();
  ASSERT_EQ(chars.size(), 118u);  // Python's gbk codec
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Bare names resolve against the working directory, so it is moved into the empty temporary one,
  // where any folder made by mistake shows up in the listing.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  for (const std::string& c : chars) {
    // EXPECT rather than ASSERT keeps the loop going, so that the working directory is restored
    // afterwards.
    EXPECT_TRUE(ZOL_ForceDirectoriesForFile((c + ".csv").c_str())) << zoltest::BytesToHex(c);
    // The first backslash is a real separator, the one inside c is not. A cut by bytes would leave
    // an extra folder under k named after the lead byte.
    EXPECT_TRUE(ZOL_ForceDirectoriesForFile(("k\\" + c + ".csv").c_str())) << zoltest::BytesToHex(c);
  }
  const std::vector<std::string> made = zoltest::TreeNames(dir_.path());
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(made, std::vector<std::string>{"k/"});
}

TEST_F(Files, ForceDirectories) {
  const std::string base = P("a");
  EXPECT_TRUE(ZOL_ForceDirectories((base + "/b/c/").c_str()));
  EXPECT_TRUE(ZOL_DirectoryExists((base + "/b/c").c_str(), true));
  // A directory that already exists counts as success, unlike with ZOL_CreateDir below.
  EXPECT_TRUE(ZOL_ForceDirectories((base + "/b").c_str()));
  EXPECT_FALSE(ZOL_ForceDirectories(""));
  EXPECT_FALSE(ZOL_ForceDirectories(nullptr));
  Spit(P("plain"), "x");
  // A regular file in the place of a parent folder makes the call fail.
  EXPECT_FALSE(ZOL_ForceDirectories((P("plain") + "/sub").c_str()));
  EXPECT_TRUE(ZOL_ForceDirectoriesForFile((P("w") + "/x/f.txt").c_str()));
  EXPECT_TRUE(ZOL_DirectoryExists((P("w") + "/x").c_str(), true));
  EXPECT_TRUE(ZOL_ForceDirectoriesForFileW(u"bare-name.txt"));
  // A name without a folder part succeeds with nothing to do, and the file itself is not created.
  EXPECT_FALSE(ZOL_FileExists("bare-name.txt", false));
  EXPECT_TRUE(ZOL_ForceDirectoriesForFile("/only-root.txt"));
  std::string w = P("wide") + "\\sub\\f";
  std::u16string w16(w.begin(), w.end());
  EXPECT_TRUE(ZOL_ForceDirectoriesForFileW(w16.c_str()));  // '\' cuts the UTF-16 form too
  // Only the last '\' cuts. The earlier one stays in the name, so on Linux this is a single
  // directory called "wide\sub".
  EXPECT_TRUE(ZOL_DirectoryExists((P("wide") + "\\sub").c_str(), true));
  // Deep chains: no recursion that could run out of stack.
  std::string deep = P("d");
  // 300 levels add 600 characters, which is deep but still well within the path limit.
  for (int i = 0; i < 300; ++i) deep += "/q";
  EXPECT_TRUE(ZOL_ForceDirectories(deep.c_str()));
  // A name over the length limit fails at once; what follows is only parsed.
  std::string tooDeep = P("t") + "/" + std::string(300, 'n');
  for (int i = 0; i < 100000; ++i) tooDeep += "/q";
  EXPECT_FALSE(ZOL_ForceDirectories(tooDeep.c_str()));
  EXPECT_TRUE(ZOL_CreateDir(P("e").c_str()));
  EXPECT_FALSE(ZOL_CreateDir(P("e").c_str()));
  EXPECT_TRUE(ZOL_RemoveDirW(U16(P("e")).c_str()));
}

TEST(PathTexts, StandardNames) {
  std::string gbk = "a\\b\x95\\c";  // the '\' after 0x95 is a trail byte
  ZOLStandarizeFileName(gbk);
  // The first '\' becomes '/', but the second belongs to the two-byte character begun by 0x95 and
  // must stay. UTF-16 has no trail bytes, so below both are replaced.
  EXPECT_EQ(gbk, "a/b\x95\\c");
  std::u16string w = u"a\\b\x0095\\c";
  ZOLStandarizeFileNameW(w);
  EXPECT_EQ(w, u"a/b\x0095/c");
  EXPECT_FALSE(CheckFileName("a/../b"));
  // Two adjacent dots are refused even inside a name, not only as a path component.
  EXPECT_FALSE(CheckFileName("a..b"));
  EXPECT_TRUE(CheckFileName("a.b/c"));
}

TEST_F(Files, CopyFile) {
  // The fixed seed gives the same bytes on every run, zeros and newlines among them.
  std::mt19937 rng(7);
  std::string bytes(200000, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  Spit(P("src"), bytes);
  EXPECT_TRUE(ZOL_CopyFile(P("src").c_str(), P("dst").c_str(), false));
  EXPECT_EQ(FileBytes(P("dst")), bytes);
  Spit(P("dst"), "keep");
  // With the last argument true an existing target is refused and its content kept.
  EXPECT_FALSE(ZOL_CopyFile(P("src").c_str(), P("dst").c_str(), true));
  EXPECT_EQ(FileBytes(P("dst")), "keep");
  EXPECT_FALSE(ZOL_CopyFile(P("none").c_str(), P("dst").c_str(), false));
  // A missing source must be noticed before the target is truncated, or "keep" would be lost.
  EXPECT_EQ(FileBytes(P("dst")), "keep");
  // The target is the source: by name, by hard link, by symbolic link.
  ASSERT_TRUE(ZOL_CreateLink(P("hard").c_str(), P("src").c_str(), true));
  ASSERT_TRUE(ZOL_CreateLinkW(U16(P("soft")).c_str(), U16(P("src")).c_str(), false));
  // Truncating any of these targets would empty the source itself, so the copy has to compare file
  // identity and not just names.
  for (const char* target : {"src", "hard", "soft"}) {
    EXPECT_FALSE(ZOL_CopyFile(P("src").c_str(), P(target).c_str(), false)) << target;
    EXPECT_EQ(FileBytes(P("src")), bytes) << target;
  }
  // Writes to /dev/full fail with ENOSPC, so this checks that a write error reaches the caller.
  EXPECT_FALSE(ZOL_CopyFile(P("src").c_str(), "/dev/full", false));
  // Deletion removes the link and not its target, which the last check of this test confirms.
  EXPECT_TRUE(ZOL_DeleteFileW(U16(P("soft")).c_str()));
  EXPECT_FALSE(ZOL_DeleteFile(P("soft").c_str()));
  EXPECT_TRUE(ZOL_FileExists(P("src").c_str(), true));
}

TEST_F(Files, RealPaths) {
  Spit(P("f"), "");
  symlink(P("f").c_str(), P("l").c_str());
  char real[4096], expect[4096];
  // The expected value also goes through realpath, because the temporary directory may itself lie
  // behind a link.
  ASSERT_TRUE(realpath(P("f").c_str(), expect));
  EXPECT_TRUE(ZOL_GetRealPath(P("l").c_str(), real));
  EXPECT_STREQ(real, expect);
  EXPECT_FALSE(ZOL_GetRealPath(P("none").c_str(), real));
  // 512 units hold a path of 511 and the terminating zero, which sets the limit tested below.
  char16_t wide[512];
  std::u16string l16 = U16(P("l"));
  EXPECT_TRUE(ZOL_GetRealPathW(l16.c_str(), wide));
  EXPECT_EQ(std::u16string(wide), std::u16string(expect, expect + strlen(expect)));
  // A real path of 511 UTF-16 units fits, one of 512 does not.
  std::string dir = expect;
  dir = dir.substr(0, dir.rfind('/'));
  for (size_t want : {511u, 512u}) {
    std::string name = dir + "/";
    std::string leaf(want - name.size(), 'n');
    std::string path = name + leaf;
    if (leaf.size() > 255) {  // split into folders to stay under the name limit
      path = name;
      // Starting from a 21-character prefix with want = 511, the path grows to 222 and then 423.
      // Another folder would overshoot, so 88 letters remain for the file name. The strict
      // comparison always leaves at least one letter.
      while (path.size() + 201 < want) {
        path += std::string(200, 'd');
        mkdir(path.c_str(), 0777);
        path += "/";
      }
      path += std::string(want - path.size(), 'n');
    }
    Spit(path, "");
    ASSERT_EQ(path.size(), want);
    std::u16string p16(path.begin(), path.end());
    // The fill value shows whether a refused call wrote to the buffer.
    for (auto& u : wide) u = 0x5555;
    EXPECT_EQ(ZOL_GetRealPathW(p16.c_str(), wide), want == 511u) << want;
    if (want == 512u) {
      EXPECT_EQ(wide[0], 0x5555);  // untouched
    }
  }
  int64_t avail = -7, total = -7, freeBytes = -7;
  EXPECT_TRUE(ZOL_GetDeviceFree(dir.c_str(), &avail, &total, &freeBytes));
  EXPECT_GT(total, 0);
  // Space available to ordinary users can be less than the free space, since a file system may
  // reserve blocks for root.
  EXPECT_LE(avail, freeBytes);
  avail = -7;
  EXPECT_FALSE(ZOL_GetDeviceFree(P("none").c_str(), &avail, &total, &freeBytes));
  EXPECT_EQ(avail, -7);
}

TEST_F(Files, ShareLocksAndCreate) {
  const std::string f = P("locked");
  Spit(f, "first process's bytes");
  EXPECT_EQ(ZOL_FileOpen(f.c_str(), 0x40), -1);
  EXPECT_EQ(ZOL_FileOpen(f.c_str(), 3), -1);
  EXPECT_EQ(ZOL_FileOpen(P("none").c_str(), 0), -1);
  // The 0x10 part asks for a share lock; the child below uses 0x00 to open without one.
  int fd = ZOL_FileOpen(f.c_str(), 0x12);
  ASSERT_GE(fd, 0);
  int again = ZOL_FileOpenRaw(f.c_str(), 0x12);  // the same process holds it twice
  EXPECT_GE(again, 0);
  pid_t pid = fork();
  if (pid == 0) {
    // Another process: both the open and the create are refused, and the
    // refused create leaves the bytes alone.
    int a = ZOL_FileOpen(f.c_str(), 0x10);
    int b = ZOL_FileCreate(f.c_str());
    int c = ZOL_FileCreateEx2W(std::u16string(f.begin(), f.end()).c_str(), 0x10, 0644);
    int d = ZOL_FileOpen(f.c_str(), 0x00);  // no share lock asked
    // The child passes its verdict through the exit code, as a failed EXPECT there would not reach
    // the parent. _exit also skips the fixture's destructor, which would otherwise clean up the
    // directory while the parent still uses it.
    _exit(a == -1 && b == -1 && c == -1 && d >= 0 ? 0 : 1);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(FileBytes(f), "first process's bytes");
  ZOL_FileClose(again);
  ZOL_FileClose(fd);
  int created = ZOL_FileCreate(f.c_str());
  ASSERT_GE(created, 0);
  // The parent has closed both descriptors, so the create now gets its lock and may empty the
  // file.
  EXPECT_EQ(FileBytes(f), "");  // truncated once the lock is held
  ZOL_FileClose(created);
  EXPECT_EQ(ZOL_FileCreateEx2(f.c_str(), 0x14, 0644), -1);  // must be new
  EXPECT_EQ(ZOL_FileCreateEx2(f.c_str(), 0x40, 0644), -1);
  int devnull = ZOL_FileCreateEx2("/dev/null", 0x00, 0644);
  EXPECT_GE(devnull, 0);  // devices are not truncated, and need not be
  ZOL_FileClose(devnull);
}

TEST(Guid, TextForm) {
  unsigned char g[16];
  for (int i = 0; i < 16; ++i) g[i] = static_cast<unsigned char>(i);
  char buf[39];
  // The first three groups are stored low byte first, so bytes 00 01 02 03 print as 03020100,
  // while the last eight bytes print in order. The text has 38 characters and needs 39 with the
  // terminating zero.
  EXPECT_STREQ(ZOL_GuidToString(g, buf, sizeof buf), "{03020100-0504-0706-0809-0A0B0C0D0E0F}");
  char small[10];
  // Ten bytes leave room for nine characters and the zero; the text is cut, not refused.
  EXPECT_STREQ(ZOL_GuidToString(g, small, sizeof small), "{03020100");
  unsigned char a[16], b[16];
  ZOL_CreateGuid(a);
  ZOL_CreateGuid(b);
  EXPECT_NE(memcmp(a, b, 16), 0);
}

TEST(SysError, Messages) {
  char buf[256];
  EXPECT_TRUE(ZOL_SysErrorMessage(ENOENT, buf, sizeof buf));
  EXPECT_STREQ(buf, strerror(ENOENT));
  EXPECT_TRUE(ZOL_SysErrorMessage(99999, buf, sizeof buf));
  // An unknown number is shown in hexadecimal: 99999 is 0x1869f.
  EXPECT_STREQ(buf, "System error:1869f");
  char tiny[4];
  EXPECT_TRUE(ZOL_SysErrorMessage(ENOENT, tiny, sizeof tiny));
  // The message is cut to three characters and the zero, and the call still reports success.
  EXPECT_EQ(std::string(tiny), std::string(strerror(ENOENT)).substr(0, 3));
}

// A result of -1 means that the generator has no answer, so the registry can ask the next one.
int32_t GenA(int64_t a1, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int32_t*) {
  return a1 == 1 ? 11 : -1;
}
int32_t GenStop(int64_t a1, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int32_t* stop) {
  if (a1 == 2) *stop = 1;
  return a1 == 3 ? 33 : -1;
}

TEST(RandGenerators, Registry) {
  int32_t stop = 9;
  EXPECT_EQ(ZOL_GenerateRand(1, 0, 0, 0, 0, 0, 0, 0, &stop), -1);
  // The flag is cleared even when no generator is registered; starting from 9 makes that visible.
  EXPECT_EQ(stop, 0);
  EXPECT_EQ(ZOL_RegisterRandGenerator(&GenA), 1);
  // Registering the same function again reports success without storing it twice, as the removals
  // below show.
  EXPECT_EQ(ZOL_RegisterRandGenerator(&GenA), 1);
  EXPECT_EQ(ZOL_RegisterRandGenerator(&GenStop), 1);
  EXPECT_EQ(ZOL_GenerateRand(1, 0, 0, 0, 0, 0, 0, 0, &stop), 11);
  // GenA declines 3 with -1, so the search goes on to GenStop.
  EXPECT_EQ(ZOL_GenerateRand(3, 0, 0, 0, 0, 0, 0, 0, &stop), 33);
  EXPECT_EQ(ZOL_GenerateRand(4, 0, 0, 0, 0, 0, 0, 0, &stop), -1);
  EXPECT_EQ(ZOL_RemoveRandGenerator(&GenA), 1);
  EXPECT_EQ(ZOL_RemoveRandGenerator(&GenA), 0);  // kept once, removed once
  EXPECT_EQ(ZOL_GenerateRand(1, 0, 0, 0, 0, 0, 0, 0, &stop), -1);
  // Removing the last generator leaves the registry empty for whatever runs later in this process.
  EXPECT_EQ(ZOL_RemoveRandGenerator(&GenStop), 1);
}

}  // namespace
