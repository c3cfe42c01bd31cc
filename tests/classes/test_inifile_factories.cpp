// The script factories of the INI classes: argument counts, the sandbox's
// answer for writing, and the class-store records they hand out.
#include <gtest/gtest.h>

#include <string>

#include "runtime/base/alloc.h"
#include "runtime/classes/inifile_capi.h"
#include "runtime/value/lobject.h"
#include "runtime/value/release.h"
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
