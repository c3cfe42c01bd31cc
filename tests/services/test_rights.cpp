// User rights from the rights file: list matching, the rights sections, the
// user of a state, alias encodings and the profile helpers with an alternate
// file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "runtime/classes/profile.h"
#include "runtime/services/profile_ex.h"
#include "runtime/services/rights.h"
#include "support/rights_file.h"
#include "support/tempdir.h"

namespace {

using zoltest::RightsFile;

// Lines of the day log written while f runs.
template <typename F>
std::string NewLogLines(F f) {
  // The log's length before the call marks where the new text starts. This holds only while the
  // log grows; a shorter second reading would make substr throw.
  const std::string before = RightsFile::Get().DayLog();
  f();
  return RightsFile::Get().DayLog().substr(before.size());
}

TEST(Rights, FileNameFollowsTheDataDirectory) {
  EXPECT_EQ(FileMgrIniName(), RightsFile::Get().path());
  EXPECT_STREQ(ZOL_NotifyFileMgrIni(), "plugin/FileMgr.ini");
  EXPECT_TRUE(ZOL_IsNotifyFileMgrIni("PLUGIN/filemgr.INI"));
  EXPECT_FALSE(ZOL_IsNotifyFileMgrIni("plugin/FileMgr.ini.bak"));
  EXPECT_FALSE(ZOL_IsNotifyFileMgrIni(nullptr));
}

TEST(Rights, CheckSecurityTable) {
  struct Case {
    const char* file;
    const char* user;
    bool pass;
  } cases[] = {
      {"", "local", true},
      {"", "Local", false},  // only the exact name is the local user
      {"", "bob", false},
      {"", "", false},
      {"[S]\nDefaultPermit=1\nDenyUsers=bob;eve\n", "Bob", false},
      {"[S]\nDefaultPermit=1\nDenyUsers=bob;eve\n", "EVE", false},
      {"[S]\nDefaultPermit=1\nDenyUsers=bob;eve\n", "bo", true},
      {"[S]\nDefaultPermit=1\nDenyUsers=bob;eve\n", "", false},  // the unknown user
      {"[S]\nDefaultPermit=1\n", "anyone", true},
      {"[S]\nDefaultPermit=0\n", "bob", false},
      {"[S]\nPermitUsers=alice;bob\n", "bob", true},
      {"[S]\nPermitUsers=alice;bob\n", "alice;bob", false},
      {"[S]\nPermitUsers=alice;bob\n", "bo", false},
      // Blanks around keys and entries fail closed, not open.
      {"[S]\nDefaultPermit = 1\nDenyUsers = bob ; eve \n", "bob", false},
      {"[S]\nDefaultPermit = 1\nDenyUsers = bob ; eve \n", "eve", false},
      {"[S]\nDefaultPermit = 1\nDenyUsers = bob ; eve \n", "carl", true},
      {"[S]\n PermitUsers = alice ; bob \n", "bob", true},
      // Empty entries never match an empty name.
      {"[S]\nPermitUsers=;;\n", "", false},
      {"[S]\nDefaultPermit=1\nDenyUsers=;\n", "x", true},
  };
  for (const auto& c : cases) {
    RightsFile::Get().Write(c.file);
    EXPECT_EQ(ZOL_CheckSecurity("S", c.user), c.pass) << c.file << " user " << c.user;
  }
  RightsFile::Get().Write("[Write Settings]\nPermitUsers=bob\n");
  EXPECT_TRUE(ZOL_CheckWriteSecurity("bob"));
  EXPECT_FALSE(ZOL_CheckWriteSecurity("eve"));
}

TEST(Rights, HighLevelMasks) {
  // root1 and the local user get -1, all bits set. A user's own entry replaces Default and is not
  // merged with it: carl has 9, not 6|9 = 15. An entry that is empty or no number gives 0 and does
  // not fall back to 6. The unknown user gets 0 despite the Default.
  RightsFile::Get().Write("[System Rights]\nPermitUsers=root1\n[HighLevel Rights]\nDefault=6\ncarl=9\ndave=x\nerin=\n");
  EXPECT_EQ(ZOL_GetHighLevelSecurity("root1"), -1);
  EXPECT_EQ(ZOL_GetHighLevelSecurity("local"), -1);
  EXPECT_EQ(ZOL_GetHighLevelSecurity("bob"), 6);
  EXPECT_EQ(ZOL_GetHighLevelSecurity("carl"), 9);
  EXPECT_EQ(ZOL_GetHighLevelSecurity("dave"), 0);
  EXPECT_EQ(ZOL_GetHighLevelSecurity("erin"), 0);
  EXPECT_EQ(ZOL_GetHighLevelSecurity(""), 0);
  EXPECT_FALSE(ZOL_CheckHighLevelSecurity("bob", 1));
  EXPECT_TRUE(ZOL_CheckHighLevelSecurity("bob", 4));
  EXPECT_TRUE(ZOL_CheckSysRight("root1"));
  EXPECT_FALSE(ZOL_CheckSysRight("bob"));
}

TEST(Rights, EnginesAndClasses) {
  RightsFile::Get().Write(
      "[Eng]\nEnginePermitUser=alice;bob\n[Open]\nEnginePermit=1\n"
      "[Class Config]\nDefaultPermit= tfile ; tlist \n[Class:tini]\nPermit=bob\n");
  EXPECT_TRUE(ZOL_CheckEngine("bob", "Eng"));
  EXPECT_FALSE(ZOL_CheckEngine("bo", "Eng"));
  EXPECT_FALSE(ZOL_CheckEngine("", "Eng"));
  EXPECT_FALSE(ZOL_CheckEngine("", "Open"));  // the unknown user, even where all may
  EXPECT_TRUE(ZOL_CheckEngine("zed", "Open"));
  EXPECT_TRUE(ZOL_CheckEngine("local", "Eng"));

  // TLIST is found in DefaultPermit whatever its letter case and the blanks around the entry. tini
  // is not in that list, so bob passes through the class's own section.
  EXPECT_TRUE(ZOL_CheckClassSecurity("zed", "TLIST"));
  EXPECT_TRUE(ZOL_CheckClassSecurity("bob", "tini"));
  std::string lines = NewLogLines([] { EXPECT_FALSE(ZOL_CheckClassSecurity("eve\n", "tini")); });
  EXPECT_NE(lines.find(" CheckClassSecurity not pass,user:eve\\x0A ClassName:tini\r\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find('\n'), lines.size() - 1);  // one line, the user's LF escaped
}

TEST(Rights, AliasEncoding) {
  // Alias a has no encoding of its own and takes the general UTF8; g overrides it with gbk.
  RightsFile::Get().Write("[FileMgr Config]\nFileNameEncoding=UTF8\n[a]\nLinDir=/x\n[g]\nFileNameEncoding=gbk\n");
  EXPECT_TRUE(ZOL_AliasIsUTF8("a"));
  // This repeats the answer of the latest ZOL_AliasIsUTF8 call, so it has to be asked before the
  // next alias is.
  EXPECT_TRUE(ZOL_GetLastAliasIsUTF8());
  EXPECT_FALSE(ZOL_AliasIsUTF8("g"));
  EXPECT_FALSE(ZOL_GetLastAliasIsUTF8());
  EXPECT_TRUE(ZOL_AliasIsUTF8(""));
  RightsFile::Get().Write("[a]\nFileNameEncoding=utf8\n");
  EXPECT_TRUE(ZOL_AliasIsUTF8("a"));
  EXPECT_FALSE(ZOL_AliasIsUTF8("b"));
  EXPECT_FALSE(ZOL_AliasIsUTF8(nullptr));
}

TEST(Rights, ProfileReadsOfTheRightsFile) {
  RightsFile::Get().Write("[G]\nn=42\nbad=12abc\nlead= 12\n s = text \n");
  char buf[8];
  // The blanks around the key are dropped, those around the text are kept: 6 characters and the
  // terminator fit in the 8 bytes.
  EXPECT_EQ(ZOL_FileMgrGetPrivateProfileString("G", "s", "d", buf, sizeof buf), 6u);
  EXPECT_STREQ(buf, " text ");
  // The result is the full length of the text, 4 for dflt, though only two characters and the
  // terminator fit in 3 bytes. A result not below the size therefore tells of a cut.
  EXPECT_EQ(ZOL_FileMgrGetPrivateProfileString("G", "missing", "dflt", buf, 3), 4u);
  EXPECT_STREQ(buf, "df");  // cut, always terminated
  EXPECT_EQ(ZOL_FileMgrGetPrivateProfileInt("G", "n", 7), 42);
  // The number has to fill the value: 12abc gives the default 7, not 12. A leading blank is
  // allowed.
  EXPECT_EQ(ZOL_FileMgrGetPrivateProfileInt("G", "bad", 7), 7);
  EXPECT_EQ(ZOL_FileMgrGetPrivateProfileInt("G", "lead", 7), 12);
  EXPECT_EQ(ZOL_FileMgrGetPrivateProfileInt("G", "none", 7), 7);
}

TEST(Rights, MaxStrLenIsReadOnce) {
  RightsFile::Get().Write("[FileMgr Config]\nMaxStrLen=1234\n");
  // The first answer is kept for the process, so this test needs to be the first to ask for the
  // value.
  EXPECT_EQ(ZOL_GetMaxStrLen(), 1234);
  RightsFile::Get().Write("[FileMgr Config]\nMaxStrLen=99\n");
  EXPECT_EQ(ZOL_GetMaxStrLen(), 1234);
}

TEST(Rights, UserOfAState) {
  EXPECT_STREQ(ZOL_GetUserNameFromL(nullptr), "local");
  zoltest::UserState local;
  EXPECT_STREQ(ZOL_GetUserNameFromL(local.L()), "local");
  EXPECT_EQ(ZOL_GetOrigUserIDFromL(local.L()), nullptr);  // no hook
  ZOL_State noHook{};
  // A user id other than 0 without a hook to name it gives the empty name, not local.
  noHook.userId = 7;
  EXPECT_STREQ(ZOL_GetUserNameFromL(&noHook), "");  // an identity nobody can name
  // A hook that answers local is not taken at its word: the user becomes the unknown one, since
  // that exact name passes the rights checks. Local with a capital is an ordinary name.
  struct Case {
    const char* answer;
    const char* user;
  } cases[] = {{"bob", "bob"}, {nullptr, ""}, {"", ""}, {"local", ""}, {"Local", "Local"}};
  for (const auto& c : cases) {
    zoltest::UserState s(c.answer);
    EXPECT_STREQ(ZOL_GetUserNameFromL(s.L()), c.user) << (c.answer ? c.answer : "null");
  }
  // The original id is the hook's raw answer, without the rule above. Once the user id is 0, the
  // same state is the local user.
  zoltest::UserState said("local");
  EXPECT_STREQ(ZOL_GetOrigUserIDFromL(said.L()), "local");
  said.state.userId = 0;
  EXPECT_STREQ(ZOL_GetUserNameFromL(said.L()), "local");
}

TEST(Rights, FileMgrModuleIsOptional) { EXPECT_EQ(ZOL_GetFileMgrModule(), nullptr); }

class ProfileHelpers : public ::testing::Test {
 protected:
  void SetUp() override { RightsFile::Get(); }
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // caller reads it. Binary mode keeps the line ends as given.
  void Put(const std::string& name, const std::string& text) {
    std::ofstream(dir_.Path(name), std::ios::binary) << text;
  }
  std::string P(const std::string& name) { return dir_.Path(name); }
  zoltest::TempDir dir_;
};

TEST_F(ProfileHelpers, AlternateFileOverrides) {
  Put("main.ini", "[s]\na=1\nb=main\nn=5\nbad=12abc\n");
  Put("alt.ini", "[s]\nb=alt\nc=only\nn=6\n");
  const std::string m = P("main.ini"), a = P("alt.ini");
  char buf[64];
  struct Case {
    const char* key;
    const char* def;
    const char* alt;
    const char* text;
  } cases[] = {
      {"a", "", "alt", "1"},        {"b", "", "alt", "alt"},    {"c", "", "alt", "only"},
      {"d", "dflt", "alt", "dflt"}, {"b", "", nullptr, "main"}, {"d", nullptr, "main", ""},
  };
  // The alternate file is asked first, then the main one, then the default: b reads alt in one row
  // and main where no alternate is given. A null default reads as empty text.
  for (const auto& c : cases) {
    const char* alt = !c.alt ? nullptr : std::string(c.alt) == "alt" ? a.c_str() : m.c_str();
    unsigned n = ZOL::GetPrivateProfileStringEx("s", c.key, c.def, buf, sizeof buf, m.c_str(), alt);
    EXPECT_STREQ(buf, c.text) << c.key;
    EXPECT_EQ(n, strlen(c.text)) << c.key;
  }
  // n is in both files and the alternate wins with 6; a is only in the main file; bad is not a
  // whole number and zz is in neither file, so both give the default 3.
  EXPECT_EQ(ZOL::GetPrivateProfileIntEx("s", "n", 0, m.c_str(), a.c_str()), 6);
  EXPECT_EQ(ZOL::GetPrivateProfileIntEx("s", "a", 0, m.c_str(), a.c_str()), 1);
  EXPECT_EQ(ZOL::GetPrivateProfileIntEx("s", "bad", 3, m.c_str(), nullptr), 3);
  EXPECT_EQ(ZOL::GetPrivateProfileIntEx("s", "zz", 3, m.c_str(), a.c_str()), 3);
}

TEST_F(ProfileHelpers, AlternativeKeys) {
  Put("f.ini", "[s]\nnew=\nold=legacy\nv=0\nw=5\nv2=8\n");
  const std::string f = P("f.ini");
  char buf[32];
  // The key new is present but empty, which counts as missing, so the second key answers. w has a
  // text of its own, so old is not used for it.
  GetPrivateProfileStringAlter("s", "new", "old", "d", buf, sizeof buf, f.c_str());
  EXPECT_STREQ(buf, "legacy");
  GetPrivateProfileStringAlter("s", "w", "old", "d", buf, sizeof buf, f.c_str());
  EXPECT_STREQ(buf, "5");
  GetPrivateProfileStringAlter("s", "none", "old", "d", buf, sizeof buf, f.c_str());
  EXPECT_STREQ(buf, "legacy");
  EXPECT_EQ(GetPrivateProfileIntAlter("s", "w", "v2", 0, f.c_str()), 5);
  EXPECT_EQ(GetPrivateProfileIntAlter("s", "none", "v2", 0, f.c_str()), 8);
}

}  // namespace
