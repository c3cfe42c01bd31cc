// Whole files through the sandbox: granted and refused reads and writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "runtime/base/alloc.h"
#include "runtime/services/alias_files.h"
#include "support/rights_file.h"
#include "support/bytes.h"
#include "support/link_table.h"
#include "support/tempdir.h"
#include "support/utf8_cut_names.h"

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

// Under a UTF-8 alias the files of names Python's gbk codec reads are written
// and read under their UTF-8 names; every other name is refused on both
// roads, so none lands in the folder a cut name leads to (d), nor outside
// through the link planted at a (a).
TEST(AliasFilesUtf8, NamesThatDoNotConvertWholeAreRefused) {
  zoltest::TempDir dir;
  const std::string root = dir.Path("share"), out = dir.Path("outside");
  ASSERT_EQ(mkdir(root.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  ASSERT_TRUE(zoltest::MakeCutLayout(root, out, "inside", "outside"));
  zoltest::RightsFile::Get().Write("[share]\nLinDir=" + root + "\nFileNameEncoding=utf8\n");
  const std::vector<std::string> outside = zoltest::TreeNames(out);
  std::vector<std::string> expected = zoltest::TreeNames(root);
  ZOL_State local{};
  std::string wrong;
  for (const zoltest::CutName& c : zoltest::Utf8CutNames()) {
    const bool ok = !c.utf8.empty();
    const std::string hex = zoltest::BytesToHex(c.gbk);
    std::string got = "untouched", saved = "saved " + hex;
    if (StrLoadFromAliasFile(&local, "share", c.gbk.c_str(), got, false) || got != "untouched")
      wrong += "load before " + hex + "\n";
    if (StrSaveToAliasFile(&local, "share", c.gbk.c_str(), saved, false) != ok) wrong += "save " + hex + "\n";
    if (ZOL_SaveToAliasFile(&local, "share", c.gbk.c_str(), saved.data(), saved.size(), false) != ok)
      wrong += "save data " + hex + "\n";
    if (StrLoadFromAliasFile(&local, "share", c.gbk.c_str(), got, false) != ok || (ok && got != saved))
      wrong += "load " + hex + "\n";
    if (ok) expected.push_back(c.utf8);
  }
  EXPECT_EQ(wrong, "");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(zoltest::TreeNames(root), expected);
  EXPECT_EQ(zoltest::TreeNames(out), outside);
  std::ifstream inside(root + "/d/x.stm"), there(out + "/x.stm");
  std::string a, b;
  inside >> a;
  there >> b;
  EXPECT_EQ(a, "inside");
  EXPECT_EQ(b, "outside");
}

}  // namespace

namespace {

// A user's own folder under an alias is where the user's files stay: a link
// in its place (to another user's folder, or out) is refused; so is a link
// inside it that leads out of it. "local" with an empty alias names any path.
TEST(AliasFilesOwnFolder, LinksAroundTheUsersFolder) {
  zoltest::TempDir dir;
  const std::string box = dir.Path("box");
  for (const std::string& d : {box, box + "/ann", box + "/bob", dir.Path("outside")}) ASSERT_EQ(mkdir(d.c_str(), 0777), 0);
  std::ofstream(box + "/ann/f.txt") << "ann's";
  std::ofstream(box + "/bob/f.txt") << "bob's";
  std::ofstream(dir.Path("outside/f.txt")) << "outside";
  ASSERT_EQ(symlink("../ann", (box + "/bob/toann").c_str()), 0);
  ASSERT_EQ(symlink(".", (box + "/bob/here").c_str()), 0);
  zoltest::RightsFile::Get().Write("[box]\nLinDir=" + box + "\nPermitRead=bob;carl;dan\nPermitWrite=bob;carl\n");
  zoltest::UserState bob("bob"), carl("carl"), dan("dan");
  std::string s;
  EXPECT_TRUE(StrLoadFromAliasFile(&bob.state, "box", "f.txt", s, false));
  EXPECT_EQ(s, "bob's");
  EXPECT_TRUE(StrLoadFromAliasFile(&bob.state, "box", "here/f.txt", s, false));  // a link that stays
  EXPECT_EQ(s, "bob's");
  s.clear();
  EXPECT_FALSE(StrLoadFromAliasFile(&bob.state, "box", "toann/f.txt", s, false));  // out of bob's folder
  EXPECT_EQ(s, "");
  ASSERT_EQ(symlink("ann", (box + "/carl").c_str()), 0);
  ASSERT_EQ(symlink(dir.Path("outside").c_str(), (box + "/dan").c_str()), 0);
  EXPECT_FALSE(StrLoadFromAliasFile(&carl.state, "box", "f.txt", s, false));
  EXPECT_FALSE(StrLoadFromAliasFile(&dan.state, "box", "f.txt", s, false));
  std::string w = "carl's";
  EXPECT_FALSE(StrSaveToAliasFile(&carl.state, "box", "f.txt", w, false));
  std::ifstream ann(box + "/ann/f.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ann), std::istreambuf_iterator<char>()), "ann's");
  // The local user's own road: any path, links and all.
  ZOL_State local{};
  EXPECT_TRUE(StrLoadFromAliasFile(&local, "", (box + "/dan/f.txt").c_str(), s, false));
  EXPECT_EQ(s, "outside");
  zoltest::RightsFile::Get().Write("");
}

}  // namespace
