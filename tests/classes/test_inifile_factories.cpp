// The script factories of the INI classes: argument counts, the sandbox's
// answer for writing, and the class-store records they hand out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "runtime/base/alloc.h"
#include "runtime/classes/inifile_capi.h"
#include "runtime/value/lobject.h"
#include "runtime/value/release.h"
#include "support/bytes.h"
#include "support/file_bytes.h"
#include "support/gbk_table.h"
#include "support/link_table.h"
#include "support/rights_file.h"
#include "support/utf8_cut_names.h"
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

// Every GBK name whose trail byte is the byte of '\': the object reads and
// writes the file of the whole name, never the outside file that a cut at
// that byte reaches through the link planted there.
TEST(IniFactories, TrailByteNamesAreWholeCharacters) {
  const zoltest::ShareFolder f("initrail", "PermitWrite=bob\nUserPrivate=0\n");
  const std::vector<std::string> chars = zoltest::GbkTrailBackslashChars();
  ASSERT_EQ(chars.size(), 118u);  // Python's gbk codec
  ASSERT_TRUE(zoltest::MakeTrailLayout(f.root, f.out, "[S]\nk=inside\n", "[S]\nk=outside\n", chars));
  const std::vector<std::string> inside = zoltest::TreeNames(f.root), outside = zoltest::TreeNames(f.out);
  UserState bob("bob");
  std::string wrong;
  for (const std::string& name : zoltest::TrailNames(chars)) {
    Args a(&bob.state, "share", name.c_str());
    TSafeClassStore* store = createIniFile(&bob.state, a.v, 2);
    if (!store) {
      wrong += "refused " + zoltest::BytesToHex(name) + "\n";
      continue;
    }
    auto* ini = static_cast<TIniFile*>(store->object);
    if (ini->ReadString("S", "k", "") != "inside") wrong += "read " + zoltest::BytesToHex(name) + "\n";
    if (!ini->WriteString("S", "k", "written") || zoltest::FileBytes(f.root + "/" + name) != "[S]\nk=written\n")
      wrong += "write " + zoltest::BytesToHex(name) + "\n";
    freeNativeObject(&bob.state, store, 0);
  }
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(zoltest::TreeNames(f.root), inside);
  EXPECT_EQ(zoltest::TreeNames(f.out), outside);
  EXPECT_EQ(zoltest::FileBytes(f.out + "/.stm"), "[S]\nk=outside\n");
}

// Under a UTF-8 alias an INI object is made only for a name Python's gbk
// codec reads: no other name is written, in the folder a cut name leads to
// (d) or outside through the link planted at a.
TEST(IniFactories, Utf8AliasNames) {
  const zoltest::ShareFolder f("iniutf8", "PermitWrite=bob\nUserPrivate=0\nFileNameEncoding=utf8\n");
  ASSERT_TRUE(zoltest::MakeCutLayout(f.root, f.out, "[S]\nk=inside\n", "[S]\nk=outside\n"));
  const std::vector<std::string> outside = zoltest::TreeNames(f.out);
  std::vector<std::string> expected = zoltest::TreeNames(f.root);
  UserState bob("bob");
  std::string wrong;
  for (const zoltest::CutName& c : zoltest::Utf8CutNames()) {
    const std::string hex = zoltest::BytesToHex(c.gbk);
    Args a(&bob.state, "share", c.gbk.c_str());
    TSafeClassStore* store = createIniFile(&bob.state, a.v, 2);
    if ((store != nullptr) != !c.utf8.empty()) wrong += "made " + hex + "\n";
    if (!store) continue;
    if (!static_cast<TIniFile*>(store->object)->WriteString("S", "k", "written") ||
        zoltest::FileBytes(f.root + "/" + c.gbk) != "[S]\nk=written\n")
      wrong += "write " + hex + "\n";
    expected.push_back(c.gbk);  // the INI road keeps the name's bytes
    freeNativeObject(&bob.state, store, 0);
  }
  EXPECT_EQ(wrong, "");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(zoltest::TreeNames(f.root), expected);
  EXPECT_EQ(zoltest::TreeNames(f.out), outside);
  EXPECT_EQ(zoltest::FileBytes(f.root + "/d/x.stm"), "[S]\nk=inside\n");
  EXPECT_EQ(zoltest::FileBytes(f.out + "/x.stm"), "[S]\nk=outside\n");
}

// The object keeps its folder: its folder swapped for a link out, or a link
// planted at its name, after the object was made leads nowhere; changes made
// by others inside are still read at the next call.
TEST(IniFactories, AFolderSwappedAfterwardsLeadsNowhere) {
  const zoltest::ShareFolder f("iniswap", "PermitWrite=bob\nUserPrivate=0\n");
  ASSERT_EQ(mkdir((f.root + "/sub").c_str(), 0777), 0);
  zoltest::WriteFileBytes(f.root + "/sub/a.ini", "[S]\nk=inside\n");
  zoltest::WriteFileBytes(f.out + "/a.ini", "[S]\nk=outside\n");
  UserState bob("bob");
  Args a(&bob.state, "share", "sub/a.ini");
  TSafeClassStore* store = createIniFile(&bob.state, a.v, 2);
  ASSERT_NE(store, nullptr);
  auto* ini = static_cast<TIniFile*>(store->object);
  EXPECT_EQ(ini->ReadString("S", "k", "none"), "inside");
  // Another program changes the file: read again.
  zoltest::WriteFileBytes(f.root + "/sub/a.ini", "[S]\nk=changed\nj=1\n");
  EXPECT_EQ(ini->ReadString("S", "k", "none"), "changed");
  const std::vector<std::string> outside = zoltest::TreeNames(f.out);

  ASSERT_EQ(rename((f.root + "/sub").c_str(), (f.root + "/kept").c_str()), 0);
  for (const std::string& target : {std::string("../outside"), f.out}) {
    ASSERT_EQ(symlink(target.c_str(), (f.root + "/sub").c_str()), 0);
    EXPECT_NE(ini->ReadString("S", "k", "none"), "outside") << target;
    EXPECT_FALSE(ini->WriteString("S", "k", "written")) << target;
    EXPECT_FALSE(ini->EraseSection("S")) << target;
    EXPECT_EQ(zoltest::FileBytes(f.out + "/a.ini"), "[S]\nk=outside\n") << target;
    EXPECT_EQ(zoltest::TreeNames(f.out), outside) << target;
    ASSERT_EQ(unlink((f.root + "/sub").c_str()), 0);
  }
  ASSERT_EQ(rename((f.root + "/kept").c_str(), (f.root + "/sub").c_str()), 0);
  EXPECT_EQ(ini->ReadString("S", "k", "none"), "changed");  // the folder is back

  // A link at the name itself, planted afterwards.
  ASSERT_EQ(rename((f.root + "/sub/a.ini").c_str(), (f.root + "/sub/b.ini").c_str()), 0);
  ASSERT_EQ(symlink("../../outside/a.ini", (f.root + "/sub/a.ini").c_str()), 0);
  EXPECT_NE(ini->ReadString("S", "k", "none"), "outside");
  EXPECT_FALSE(ini->WriteString("S", "k", "written"));
  EXPECT_EQ(zoltest::FileBytes(f.out + "/a.ini"), "[S]\nk=outside\n");
  // One that stays inside is followed for reading and replaced by a write.
  ASSERT_EQ(unlink((f.root + "/sub/a.ini").c_str()), 0);
  ASSERT_EQ(symlink("b.ini", (f.root + "/sub/a.ini").c_str()), 0);
  EXPECT_EQ(ini->ReadString("S", "k", "none"), "changed");
  EXPECT_TRUE(ini->WriteString("S", "k", "written"));
  EXPECT_EQ(zoltest::FileBytes(f.root + "/sub/a.ini"), "[S]\nk=written\nj=1\n");
  EXPECT_EQ(zoltest::TreeNames(f.out), outside);
  freeNativeObject(&bob.state, store, 0);
}

// A thread keeps trading the object's folder for a link out while the object
// reads and writes: no read sees the outside file, no write reaches it.
TEST(IniFactories, AFolderSwappedMeanwhileLeadsNowhere) {
  const zoltest::ShareFolder f("inirace", "PermitWrite=bob\nUserPrivate=0\n");
  ASSERT_EQ(mkdir((f.root + "/sub").c_str(), 0777), 0);
  zoltest::WriteFileBytes(f.root + "/sub/a.ini", "[S]\nk=inside\n");
  zoltest::WriteFileBytes(f.out + "/a.ini", "[S]\nk=outside\n");
  ASSERT_EQ(symlink("../outside", (f.root + "/.rel").c_str()), 0);
  UserState bob("bob");
  Args a(&bob.state, "share", "sub/a.ini");
  TSafeClassStore* store = createIniFile(&bob.state, a.v, 2);
  ASSERT_NE(store, nullptr);
  auto* ini = static_cast<TIniFile*>(store->object);
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread flipper([&] {
    const std::string sub = f.root + "/sub", rel = f.root + "/.rel";
    while (!stop.load()) {
      if (renameat2(AT_FDCWD, rel.c_str(), AT_FDCWD, sub.c_str(), RENAME_EXCHANGE) != 0) continue;
      std::this_thread::yield();
      if (renameat2(AT_FDCWD, rel.c_str(), AT_FDCWD, sub.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
      std::this_thread::sleep_for(std::chrono::microseconds(swaps % 5 * 20));
    }
  });
  int outsideReads = 0, inside = 0;
  // At least 300 rounds, and on until the folder was reached and swapped at least once each:
  // on a busy machine the flipper may sit preempted mid-swap for all of the first 300.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < 300 || ((inside == 0 || swaps.load() == 0) && std::chrono::steady_clock::now() < deadline);
       ++i) {
    const std::string v = ini->ReadString("S", "k", "none");
    if (v == "outside") ++outsideReads;
    if (v != "none" && v != "outside") ++inside;
    if (i % 3 == 0 && ini->WriteString("S", "k", ("w" + std::to_string(i)).c_str())) ++inside;
  }
  stop = true;
  flipper.join();
  freeNativeObject(&bob.state, store, 0);
  EXPECT_EQ(outsideReads, 0);
  EXPECT_EQ(zoltest::FileBytes(f.out + "/a.ini"), "[S]\nk=outside\n");
  EXPECT_EQ(zoltest::TreeNames(f.out), std::vector<std::string>{"a.ini"});
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(inside, 0);  // the folder was reachable at times: the test did race
}

// A rewritten INI file keeps its mode and its owner and group, under an alias
// and on a plain path.
TEST(IniFactories, RewrittenFilesKeepModeAndOwner) {
  const zoltest::ShareFolder f("iniowner", "PermitWrite=bob\nUserPrivate=0\n");
  UserState bob("bob"), local;
  for (const bool alias : {true, false}) {
    const std::string path = f.root + (alias ? "/a.ini" : "/plain.ini");
    zoltest::WriteFileBytes(path, "[S]\nk=1\n");
    ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);  // the tests run as root
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    Args a(alias ? &bob.state : &local.state, alias ? "share" : "", alias ? "a.ini" : path.c_str());
    TSafeClassStore* store = createIniFile(alias ? &bob.state : &local.state, a.v, 2);
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(static_cast<TIniFile*>(store->object)->WriteString("S", "k", "2")) << alias;
    freeNativeObject(alias ? &bob.state : &local.state, store, 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(zoltest::FileBytes(path), "[S]\nk=2\n") << alias;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << alias;
    EXPECT_EQ(st.st_uid, 1234u) << alias;
    EXPECT_EQ(st.st_gid, 5678u) << alias;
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
