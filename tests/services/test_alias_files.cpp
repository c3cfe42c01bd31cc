// Whole files through the sandbox: granted and refused reads and writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "runtime/base/alloc.h"
#include "runtime/services/alias_files.h"
#include "support/rights_file.h"
#include "support/tempdir.h"

namespace {

class AliasFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    zoltest::RightsFile::Get().Write("[box]\nLinDir=" + dir_.path() + "\nPermitRead=bob\nUserPrivate=0\n");
  }
  std::string Slurp(const std::string& name) {
    std::ifstream f(dir_.Path(name), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  zoltest::TempDir dir_;
  ZOL_State local_{};
  zoltest::UserState bobState_{"bob"};
  ZOL_State& bob_ = bobState_.state;
};

TEST_F(AliasFiles, LocalUserReadsAndWrites) {
  std::string bytes("a\0b\xff", 4);
  EXPECT_TRUE(StrSaveToAliasFile(&local_, "box", "f.bin", bytes, false));
  EXPECT_EQ(Slurp("f.bin"), bytes);
  std::string back = "old";
  EXPECT_TRUE(StrLoadFromAliasFile(&local_, "box", "f.bin", back, false));
  EXPECT_EQ(back, bytes);
  char* data = nullptr;
  size_t len = 0;
  EXPECT_TRUE(ZOL_LoadFromAliasFile(&local_, "box", "f.bin", data, len, false));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, len), bytes);
  EXPECT_EQ(data[len], '\0');
  ZOL_Free(data);
  EXPECT_TRUE(ZOL_SaveToAliasFile(&local_, "box", "g.bin", "xyz", 3, false));
  EXPECT_EQ(Slurp("g.bin"), "xyz");
  EXPECT_TRUE(ZOL_SaveToAliasFile(&local_, "", (dir_.Path("h.bin")).c_str(), nullptr, 0, false));
  EXPECT_EQ(Slurp("h.bin"), "");
}

TEST_F(AliasFiles, RefusalsTouchNothing) {
  std::ofstream(dir_.Path("r.bin")) << "keep";
  std::string s = "new";
  EXPECT_TRUE(StrLoadFromAliasFile(&bob_, "box", "r.bin", s, false));  // bob may read
  EXPECT_EQ(s, "keep");
  s = "new";
  EXPECT_FALSE(StrSaveToAliasFile(&bob_, "box", "r.bin", s, false));  // but not write
  EXPECT_FALSE(ZOL_SaveToAliasFile(&bob_, "box", "r.bin", "zz", 2, false));
  EXPECT_EQ(Slurp("r.bin"), "keep");
  char* data = reinterpret_cast<char*>(0x1234);
  size_t len = 77;
  EXPECT_FALSE(ZOL_LoadFromAliasFile(&bob_, "nobox", "r.bin", data, len, false));
  EXPECT_FALSE(ZOL_LoadFromAliasFile(&local_, "box", "../r.bin", data, len, false));
  EXPECT_FALSE(ZOL_LoadFromAliasFile(&local_, "box", "missing.bin", data, len, false));
  EXPECT_EQ(data, reinterpret_cast<char*>(0x1234));
  EXPECT_EQ(len, 77u);
  s = "untouched";
  EXPECT_FALSE(StrLoadFromAliasFile(&bob_, "", "/etc/hostname", s, false));
  EXPECT_EQ(s, "untouched");
}

}  // namespace
