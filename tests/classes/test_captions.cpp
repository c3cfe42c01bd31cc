// Captions, resources and the language number, read from INI files in the
// module's directory: a child run of this program through a link in a
// temporary folder makes that folder the module directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "runtime/services/configdirs.h"
#include "runtime/text/base64_blocks.h"
#include "runtime/classes/captions.h"
#include "runtime/base/alloc.h"
#include "tests/support/tempdir.h"

namespace {

std::string Take(char* p) {
  std::string s = p ? p : "<null>";
  ZOL_Free(p);
  return s;
}

TEST(Captions, Alternatives) {
  struct Case {
    const char* caption;
    int language;
    std::string want;
  } cases[] = {
      {"a|b|c", 0, "a"},
      {"a|b|c", 1, "b"},
      {"a|b|c", 2, "c"},
      {"a|b|c", 7, "c"},
      {"a|b|c", -1, "c"},
      {"whole", 3, "whole"},
      {"a||c", 1, ""},
      {"", 0, ""},
      {"^$", 0, ""},
      {"^$no.such.resource|x", 0, "no.such.resource"},  // the key is its own default
      // 0x81 0x7C is one GBK character: its trail byte is no separator.
      {"\x81\x7C|b", 0, "\x81\x7C"},
      {"\x81\x7C|b", 1, "b"},
      {"\xD6\xD0|\xCE\xC4", 1, "\xCE\xC4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetCaptionByLanguageID(c.caption, c.language), c.want) << c.caption << " " << c.language;
    EXPECT_EQ(Take(Vq_GetCaptionByLanguageID(c.caption, c.language)), c.want);
  }
  EXPECT_EQ(GetCaptionByLanguageID(nullptr, 0), "");
}

TEST(Captions, Base64Blocks) {
  EXPECT_EQ(Take(ZOL_EncodeBase64("hello", 5)), "aGVsbG8=");
  EXPECT_EQ(Take(ZOL_EncodeBase64("", 0)), "");
  EXPECT_EQ(ZOL_EncodeBase64(nullptr, 3), nullptr);
  EXPECT_EQ(Take(ZOL_DecodeBase64("aGVsbG8=", 8)), "hello");
  EXPECT_EQ(Take(ZOL_DecodeBase64("aGVsbG8=", 0)), "hello");
  EXPECT_EQ(Take(ZOL_DecodeBase64("YQBi", 4)), "a");  // "a\0b": the zero byte ends the text
}

void WriteIni(const std::string& path, const std::string& text, int stamp) {
  std::ofstream(path, std::ios::binary) << text;
  // A distinct modification time, so that the INI cache sees every rewrite.
  const timespec times[2] = {{1700000000 + stamp, 0}, {1700000000 + stamp, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST(Captions, FilesInTheModuleDirectory) {
  zoltest::TempDir dir;
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const std::string link = dir.Path("captions_probe");
  ASSERT_EQ(symlink(exe, link.c_str()), 0);
  WriteIni(dir.Path("GlobalV.ini"), "[system]\nLanguage=1\n", 0);
  WriteIni(dir.Path("Resource.ini"),
           "[Resources]\ngreet=Hello\\tWorld|\\u4f60\\u597d|third\nempty=\ncn=\xD6\xD0|\xCE\xC4\n", 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("ZOL_CAPTIONS_DIR", dir.path().c_str(), 1);
    execl(link.c_str(), link.c_str(), "--gtest_filter=CaptionsChild.*", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child run failed (its output is above)";
}

// Runs only in the child started above.
TEST(CaptionsChild, ReadsTheModuleDirectory) {
  const char* d = std::getenv("ZOL_CAPTIONS_DIR");
  if (!d) GTEST_SKIP() << "runs as a child of Captions.FilesInTheModuleDirectory";
  const std::string dir = d;
  ASSERT_EQ(std::string(Vq_ModulePath()), dir + "/");
  EXPECT_EQ(std::string(Vq_GetUserConfigHome(2)), dir + "/");
  EXPECT_EQ(std::string(Vq_GetUserConfigHome(1)), dir + "/");  // no plugin/ beside the executable
  EXPECT_EQ(Vq_GetLanguageId(), 1);
  EXPECT_EQ(Take(Vq_LanguageText("zero|one|two")), "one");
  EXPECT_EQ(VqGetResourceString("greet"), "Hello\\tWorld|\\u4f60\\u597d|third");
  EXPECT_EQ(VqGetResourceString("unknown"), "unknown");
  EXPECT_EQ(VqGetResourceString("empty"), "");
  EXPECT_EQ(GetCaptionByLanguageID("^$greet", 0), "Hello\tWorld");
  EXPECT_EQ(GetCaptionByLanguageID("^$greet", 2), "third");
  EXPECT_EQ(GetCaptionByLanguageID("^$cn", 1), "\xCE\xC4");
  EXPECT_EQ(GetCaptionByLanguageID("^$nothing", 1), "nothing");

  // Read once: a changed file counts only after a reset.
  WriteIni(dir + "/GlobalV.ini", "[system]\nLanguage=2\n", 1);
  EXPECT_EQ(Vq_GetLanguageId(), 1);
  ResetLanguageIdForTest();
  EXPECT_EQ(Vq_GetLanguageId(), 2);
  WriteIni(dir + "/GlobalV.ini", "[system]\nLanguage=-4\n", 2);
  ResetLanguageIdForTest();
  EXPECT_EQ(Vq_GetLanguageId(), 0);
  unlink((dir + "/GlobalV.ini").c_str());
  ResetLanguageIdForTest();
  EXPECT_EQ(Vq_GetLanguageId(), 0);
}

}  // namespace
