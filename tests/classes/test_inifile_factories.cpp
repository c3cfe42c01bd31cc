// The script factories of the INI classes: argument counts, the sandbox's
// answer for writing, and the class-store records they hand out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "runtime/base/alloc.h"
#include "runtime/classes/inifile_capi.h"
#include "runtime/value/lobject.h"
#include "runtime/value/release.h"
#include "support/link_table.h"
#include "support/rights_file.h"
#include "support/value_fixture.h"

namespace {

using zoltest::RightsFile;

using zoltest::UserState;

struct Args {
  ZOL_State* L;
  TObject v[3];
  Args(ZOL_State* state, const char* a, const char* b, const char* c = "") : L(state) {
    ZOL_SetString(L, &v[0], a);
    ZOL_SetString(L, &v[1], b);
    ZOL_SetString(L, &v[2], c);
  }
  ~Args() {
    for (TObject& o : v) ZOL_FreeObjectContent(L, &o);
  }
};

TEST(IniFactories, FileObjectsOnlyWhereTheUserMayWrite) {
  const std::string dir = RightsFile::Get().dataDir();
  RightsFile::Get().Write("[FileMgr Config]\nPermitWrite=pub\n[data]\nLinDir=" + dir +
                          "/data\nPermitRead=bob\n"
                          "[pub]\nLinDir=" +
                          dir + "/pub\nPermitRead=bob\nUserPrivate=0\n");
  UserState local, bob("bob");
  const std::string direct = dir + "/direct.ini";
  {
    Args a(&local.state, "", direct.c_str());
    EXPECT_EQ(createIniFile(&local.state, a.v, 1), nullptr);
    EXPECT_EQ(createIniFile(&local.state, a.v, 3), nullptr);
    TSafeClassStore* store = createIniFile(&local.state, a.v, 2);
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(store->owns);
    EXPECT_STREQ(store->className, "inifile");
    EXPECT_EQ(store->any, nullptr);
    auto* ini = static_cast<TIniFile*>(store->object);
    EXPECT_EQ(ini->FileName, direct);
    EXPECT_EQ(ini->Owner, &local.state);
    EXPECT_TRUE(ini->WriteString("S", "k", "v"));
    freeNativeObject(&local.state, store, 0);
  }
  {
    Args readOnly(&bob.state, "data", "a.ini");
    EXPECT_EQ(createIniFile(&bob.state, readOnly.v, 2), nullptr) << "reading is not enough";
    Args writable(&bob.state, "pub", "a.ini");
    TSafeClassStore* store = createIniFile(&bob.state, writable.v, 2);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(static_cast<TIniFile*>(store->object)->FileName, dir + "/pub/a.ini");
    freeNativeObject(&bob.state, store, 0);
  }
}

// The names the other file methods refuse under an alias (links out at any
// position, a FIFO, a file in a folder's place) make no INI object either.
TEST(IniFactories, TheLinkTableOfTheOtherFileMethods) {
  const std::string dir = RightsFile::Get().dataDir() + "/inilinks";
  const std::string root = dir + "/share", out = dir + "/outside";
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(root.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  ASSERT_TRUE(zoltest::MakeLinkLayout(root, out, "[S]\nk=inside\n", "[S]\nk=outside\n"));
  RightsFile::Get().Write("[share]\nLinDir=" + root + "\nPermitWrite=bob\nUserPrivate=0\n");
  UserState bob("bob");
  for (const auto& c : zoltest::LinkCases()) {
    Args a(&bob.state, "share", c.name);
    TSafeClassStore* store = createIniFile(&bob.state, a.v, 2);
    EXPECT_EQ(store != nullptr, c.writes) << c.name;
    if (store) {
      EXPECT_EQ(static_cast<TIniFile*>(store->object)->ReadString("S", "k", ""), "inside") << c.name;
      freeNativeObject(&bob.state, store, 0);
    }
  }
  Args fresh(&bob.state, "share", "sub/new.ini");  // a file yet to be made
  TSafeClassStore* store = createIniFile(&bob.state, fresh.v, 2);
  EXPECT_NE(store, nullptr);
  if (store) freeNativeObject(&bob.state, store, 0);
  RightsFile::Get().Write("");
  std::filesystem::remove_all(dir);
}

TEST(IniFactories, MemoryObjectsTakeNoArguments) {
  UserState local;
  Args a(&local.state, "x", "y");
  EXPECT_EQ(createMemIniFile(&local.state, a.v, 1), nullptr);
  TSafeClassStore* store = createMemIniFile(&local.state, nullptr, 0);
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->owns);
  EXPECT_STREQ(store->className, "meminifile");
  auto* mem = dynamic_cast<TMemIniFile*>(static_cast<TIniFile*>(store->object));
  ASSERT_NE(mem, nullptr);
  EXPECT_FALSE(mem->CaseSensitive());
  EXPECT_EQ(mem->Owner, &local.state);
  freeNativeObject(&local.state, store, 0);
}

}  // namespace
