// User configuration in a temporary data directory: values fall back to the
// defaults section, writes land in the caller's section of IniMgr.INI, the
// merge of a section with the defaults, and the buffer rules of the text
// readers. The file's name is fixed at first use, so the directory is made
// before any test runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "runtime/classes/user_config.h"
#include "runtime/text/DateUtils.h"
#include "support/file_bytes.h"
#include "support/value_fixture.h"

namespace {

using zoltest::FileBytes;
using zoltest::WriteFileBytes;

// Valid only between SetUp and TearDown of the environment below, so IniPath and SetFile may be
// called from test bodies but not from static initializers.
zoltest::TempDataDir* gDir = nullptr;

class DataDirEnvironment : public testing::Environment {
 public:
  void SetUp() override { gDir = new zoltest::TempDataDir; }
  void TearDown() override {
    delete gDir;
    gDir = nullptr;
  }
};
// Registration happens during static initialization, before the tests are started. gtest takes
// ownership of the environment and deletes it, so nothing here may delete gEnv; the variable
// exists only to give the call a place to run.
const auto* const gEnv = testing::AddGlobalTestEnvironment(new DataDirEnvironment);

std::string IniPath() { return gDir->path() + "/IniMgr.INI"; }

// Replaces the file; a pause keeps the engine's change check honest.
void SetFile(const std::string& text) {
  // The pause is 20 ms and comes before the write, which separates the new content from whatever
  // the previous step did to the same file.
  usleep(20000);
  WriteFileBytes(IniPath(), text);
}

TEST(UserConfig, PublishedNames) {
  EXPECT_STREQ(VqGetIniMgrName(), "IniMgr.INI");
  EXPECT_STREQ(VqGetIniMgrSystemSec(), "IniMgr Config");
  EXPECT_STREQ(VqGetIniMgrTypeSec(), "Type defination");
}

TEST(UserConfig, SectionFallsBackToTheDefaults) {
  // Section S exists but is empty, so each value read below has to come from the defaults section.
  SetFile("[IniMgr Config]\nwidth=80\nflag=true\nratio=2.5\nname=dflt\n[S]\n");
  EXPECT_EQ(VqReadUserConfigInt("S", "width"), 80);
  EXPECT_TRUE(VqReadUserConfigBool("S", "flag"));
  EXPECT_EQ(VqReadUserConfigFloat("S", "ratio"), 2.5);
  char buf[16] = {0};
  EXPECT_EQ(VqReadUserConfigString("S", "name", buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(VqReadConfigType("width"), 80);
  // The file is replaced between reads in one process, so the readers have to notice the new
  // content: S now answers 100 while the defaults still hold 80.
  SetFile("[IniMgr Config]\nwidth=80\n[S]\nwidth=100\n");
  EXPECT_EQ(VqReadUserConfigInt("S", "width"), 100);
  EXPECT_EQ(VqReadConfigType("width"), 80) << "the defaults section only";
  // Neither the section nor the key exists anywhere, and the readers answer with zero, false or
  // the zero date rather than an error.
  EXPECT_EQ(VqReadUserConfigInt("T", "absent"), 0);
  EXPECT_FALSE(VqReadUserConfigBool("T", "absent"));
  EXPECT_EQ(VqReadUserConfigDate("T", "absent"), 0.0);
}

TEST(UserConfig, StringBufferRules) {
  SetFile("[S]\ns=abcdef\n");
  char buf[8];
  // The filler shows how far the reader writes. With room for 4 of the 6 characters it stores
  // "abcd", and buf[4] is still '#'.
  memset(buf, '#', sizeof buf);
  // The return value is the full length of the text, not the number of bytes stored, so a result
  // larger than the size passed in tells the caller that the text was cut.
  EXPECT_EQ(VqReadUserConfigString("S", "s", buf, 4), 6);
  EXPECT_EQ(std::string(buf, 5), "abcd#") << "no NUL when the text fills the buffer";
  // A null buffer of size 0 asks for the length alone.
  EXPECT_EQ(VqReadUserConfigString("S", "s", nullptr, 0), 6);
}

TEST(UserConfig, WritersGoToTheCallersSection) {
  SetFile("[IniMgr Config]\nkeep=1\n");
  VqWriteUserConfigInt("W", "i", -42);
  VqWriteUserConfigBool("W", "b", true);
  VqWriteUserConfigFloat("W", "f", 0.125);
  const double day = Vq_EncodeDate(2024, 2, 29);
  const double time = 0.5;  // 12:00:00
  // The whole part is the day and the fraction the time of day, so 0.75 stands for 18:00.
  const double both = day + 0.75;
  VqWriteUserConfigDate("W", "d", day);
  VqWriteUserConfigTime("W", "t", time);
  VqWriteUserConfigDateTime("W", "dt", both);
  VqWriteUserConfigString("W", "s", "text value");
  EXPECT_EQ(VqReadUserConfigInt("W", "i"), -42);
  EXPECT_TRUE(VqReadUserConfigBool("W", "b"));
  // 0.125 is exact in binary, so equality can be asked for; the times below get a tolerance
  // instead, where 1e-6 of a day is about 0.09 seconds.
  EXPECT_EQ(VqReadUserConfigFloat("W", "f"), 0.125);
  EXPECT_EQ(VqReadUserConfigDate("W", "d"), day);
  EXPECT_NEAR(VqReadUserConfigTime("W", "t"), time, 1e-9);
  EXPECT_NEAR(VqReadUserConfigDateTime("W", "dt"), both, 1e-6);
  char buf[32];
  EXPECT_EQ(VqReadUserConfigString("W", "s", buf, sizeof buf), 10);
  EXPECT_STREQ(buf, "text value");
  const std::string file = FileBytes(IniPath());
  // Position 0 means that the defaults section still heads the file with its one key and nothing
  // added.
  EXPECT_EQ(file.find("[IniMgr Config]\nkeep=1\n"), 0u) << file;
  EXPECT_NE(file.find("[W]"), std::string::npos) << file;
  EXPECT_NE(file.find("i=-42"), std::string::npos) << file;
  // Here the defaults section is itself the one being read, so a stray write of i to it would show
  // directly.
  EXPECT_EQ(VqReadUserConfigInt("IniMgr Config", "i"), 0) << "nothing written to the defaults";
}

TEST(UserConfig, SectionMergedWithTheDefaults) {
  SetFile("[IniMgr Config]\na=5\nb=2\n[S]\na=1\n");
  char buf[64] = {0};
  // Key a is in both sections and the caller's value wins; b exists only in the defaults and is
  // added. Lines are joined by CR LF with none at the end, so the length is 3 + 2 + 3 = 8.
  int n = VqReadUserConfigs("S", buf, sizeof buf);
  EXPECT_EQ(std::string(buf), "a=1\r\nb=2");
  EXPECT_EQ(n, static_cast<int>(strlen(buf)));
  // Cleared so that text left from the first call cannot be taken for the second result.
  memset(buf, 0, sizeof buf);
  EXPECT_EQ(VqReadUserConfigs("Empty", buf, sizeof buf), 8);
  EXPECT_EQ(std::string(buf), "a=5\r\nb=2");
}

TEST(UserConfig, NullNamesChangeNothing) {
  SetFile("[IniMgr Config]\nx=1\n[S]\ny=2\n");
  VqWriteUserConfigInt("S", nullptr, 5);
  VqWriteUserConfigString(nullptr, "y", "z");
  EXPECT_EQ(VqReadUserConfigInt(nullptr, "x"), 0);
  EXPECT_EQ(VqReadUserConfigInt("S", nullptr), 0);
  EXPECT_EQ(VqReadUserConfigs(nullptr, nullptr, 0), 0);
  // The comparison covers the whole file, so the two writes with a null name must neither add a
  // key nor reformat what is there.
  EXPECT_EQ(FileBytes(IniPath()), "[IniMgr Config]\nx=1\n[S]\ny=2\n");
}

}  // namespace
