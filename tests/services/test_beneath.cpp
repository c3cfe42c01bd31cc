// Opening under a folder's descriptor: links at every position of a name, a
// folder replaced by a file, FIFOs and devices refused without blocking, and
// replacements that never leave their folder. Every case runs twice: through
// openat2 and through the component walk, which must agree.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/services/beneath.h"
#include "support/bytes.h"
#include "support/file_bytes.h"
#include "support/gbk_table.h"
#include "support/link_table.h"
#include "support/tempdir.h"

namespace {

std::string FdContent(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = pread(fd, buf, sizeof buf, off_t(out.size()))) > 0) out.append(buf, size_t(n));
  return out;
}

void Put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

using zoltest::FileBytes;

class Beneath : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    zol::ForceBeneathWalkForTest(GetParam());
    root_ = dir_.Path("root");
    out_ = dir_.Path("outside");
    for (const std::string& d : {root_, out_, root_ + "/sub", root_ + "/sub/deep"}) ASSERT_EQ(mkdir(d.c_str(), 0777), 0);
    Put(root_ + "/sub/f.txt", "in");
    Put(root_ + "/sub/deep/g.txt", "deep");
    Put(out_ + "/f.txt", "out");
    rootfd_.reset(open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(rootfd_);
  }
  void TearDown() override { zol::ForceBeneathWalkForTest(false); }
  void Link(const std::string& target, const std::string& at) {
    ASSERT_EQ(symlink(target.c_str(), (root_ + "/" + at).c_str()), 0) << at;
  }
  // The content read, or "!" and the error.
  std::string Read(const std::string& rel) {
    zol::Fd fd(zol::OpenRegularBeneath(rootfd_.get(), rel));
    if (!fd) return "!" + std::string(strerror(errno));
    return FdContent(fd.get());
  }

  zoltest::TempDir dir_;
  std::string root_, out_;
  zol::Fd rootfd_;
};

TEST_P(Beneath, LinksAtEveryPosition) {
  Link(out_, "abs");                         // absolute, out
  Link("../outside", "up");                  // relative, out
  Link("sub", "in");                         // relative, in
  Link("../sub", "sub/back");                // climbs and comes back
  Link("../../outside", "sub/climb");        // climbs out from below
  Link("../../../outside", "sub/deep/far");  // out from deeper still
  Link("../../outside/f.txt", "sub/leafout");
  Link("sub/f.txt", "leafin");
  Link(root_ + "/sub/f.txt", "leafabs");  // absolute even though it names a file inside
  Link("/proc/self/cwd", "proc");
  Link("c2", "c1");
  Link("sub", "c2");
  Link("l2", "l1");
  Link("l1", "l2");
  Link("nothere", "dangling");
  Link(out_ + "/none", "outdangling");
  Link(".", "dot");
  Link("deep/..", "sub/self");
  const struct {
    const char* rel;
    const char* want;  // content, or "!" for a refusal
  } cases[] = {
      // first component
      {"abs/f.txt", "!"},
      {"up/f.txt", "!"},
      {"in/f.txt", "in"},
      {"proc/f.txt", "!"},
      {"c1/f.txt", "in"},
      {"l1/f.txt", "!"},
      {"dot/sub/f.txt", "in"},
      // a middle component
      {"sub/back/f.txt", "in"},
      {"sub/climb/f.txt", "!"},
      {"sub/deep/far/f.txt", "!"},
      {"sub/self/deep/g.txt", "deep"},
      {"in/back/deep/g.txt", "deep"},
      // the last component
      {"leafin", "in"},
      {"leafabs", "!"},
      {"sub/leafout", "!"},
      {"dangling", "!"},
      {"outdangling", "!"},
      {"in", "!"},  // a folder is no regular file
      // no links at all
      {"sub/f.txt", "in"},
      {"sub/deep/g.txt", "deep"},
  };
  for (const auto& c : cases) {
    const std::string got = Read(c.rel);
    if (c.want[0] == '!') {
      EXPECT_EQ(got[0], '!') << c.rel << " read " << got;
    }
    else
      EXPECT_EQ(got, c.want) << c.rel;
  }
  // What is refused for reading is refused for writing, and nothing is
  // created outside.
  for (const char* rel : {"abs/new.txt", "up/new.txt", "sub/climb/new.txt", "sub/leafout", "leafabs"}) {
    zol::Fd fd(zol::OpenBeneath(rootfd_.get(), rel, O_WRONLY | O_CREAT, 0666));
    EXPECT_FALSE(fd) << rel;
  }
  for (const char* leaf : {"sub/leafout", "leafabs", "outdangling", "in"})
    EXPECT_FALSE(zol::WritableLeaf(rootfd_.get(), leaf)) << leaf;
  // A link that stays inside may be replaced, even one that leads nowhere.
  EXPECT_TRUE(zol::WritableLeaf(rootfd_.get(), "leafin"));
  EXPECT_TRUE(zol::WritableLeaf(rootfd_.get(), "dangling"));
  EXPECT_TRUE(zol::WritableLeaf(rootfd_.get(), "sub/new.txt"));
  struct stat st;
  EXPECT_NE(stat((out_ + "/new.txt").c_str(), &st), 0);
  EXPECT_EQ(FileBytes(out_ + "/f.txt"), "out");
}

TEST_P(Beneath, FolderReplacedByAFile) {
  ASSERT_EQ(rename((root_ + "/sub").c_str(), (root_ + "/old").c_str()), 0);
  Put(root_ + "/sub", "a file now");
  EXPECT_EQ(Read("sub/f.txt")[0], '!');
  std::vector<std::string> parts{"sub", "f.txt"};
  EXPECT_LT(zol::OpenParentBeneath(rootfd_.get(), parts, true), 0);
  parts = {"sub", "new", "f.txt"};
  EXPECT_LT(zol::OpenParentBeneath(rootfd_.get(), parts, true), 0);
  EXPECT_EQ(FileBytes(root_ + "/sub"), "a file now");
}

TEST_P(Beneath, FifosAndDevicesAreRefusedWithoutBlocking) {
  ASSERT_EQ(mkfifo((root_ + "/sub/fifo").c_str(), 0666), 0);
  std::vector<std::string> leaves{"sub/fifo"};
  // A character device where the system lets the test make one (it runs as
  // root in CI); /dev/zero would never end a read.
  if (mknod((root_ + "/sub/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) leaves.push_back("sub/zero");
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& rel : leaves) {
    errno = 0;
    EXPECT_LT(zol::OpenRegularBeneath(rootfd_.get(), rel), 0) << rel;
    EXPECT_EQ(errno, EINVAL) << rel;
    EXPECT_FALSE(zol::WritableLeaf(rootfd_.get(), rel)) << rel;
    zol::Fd folder(zol::OpenBeneath(rootfd_.get(), "sub", O_RDONLY | O_DIRECTORY));
    zol::Replacement r;
    EXPECT_FALSE(r.Begin(folder.get(), rel.substr(4))) << rel;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  struct stat st;
  ASSERT_EQ(lstat((root_ + "/sub/fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));  // not replaced either
}

TEST_P(Beneath, ReplacementTakesTheNameOnlyOnCommit) {
  zol::Fd folder(zol::OpenBeneath(rootfd_.get(), "sub", O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(folder);
  {
    zol::Replacement r;
    ASSERT_TRUE(r.Begin(folder.get(), "f.txt"));
    ASSERT_EQ(write(r.fd(), "new", 3), 3);
    EXPECT_EQ(FileBytes(root_ + "/sub/f.txt"), "in");  // not yet
  }
  EXPECT_EQ(FileBytes(root_ + "/sub/f.txt"), "in");  // dropped: the old file stays
  // A link at the name is replaced, not written through.
  Link("../../outside/f.txt", "sub/l");
  Link("f.txt", "sub/lin");
  zol::Replacement r;
  EXPECT_FALSE(r.Begin(folder.get(), "l"));
  ASSERT_TRUE(r.Begin(folder.get(), "lin"));
  ASSERT_EQ(write(r.fd(), "new", 3), 3);
  ASSERT_TRUE(r.Commit());
  struct stat st;
  ASSERT_EQ(lstat((root_ + "/sub/lin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(FileBytes(root_ + "/sub/lin"), "new");
  EXPECT_EQ(FileBytes(root_ + "/sub/f.txt"), "in");
  EXPECT_EQ(FileBytes(out_ + "/f.txt"), "out");
  // No temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root_ + "/sub")) names.push_back(e.path().filename());
  for (const std::string& n : names) EXPECT_FALSE(n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0) << n;
  EXPECT_EQ(names.size(), 4u);  // f.txt, deep, l and lin
}

TEST_P(Beneath, NamedDescriptorKeepsTheSuffix) {
  zol::Fd fd(zol::OpenRegularBeneath(rootfd_.get(), "sub/f.txt"));
  ASSERT_TRUE(fd);
  std::string name;
  {
    zol::NamedFd named(fd.get(), "book.xlsx");
    ASSERT_TRUE(named);
    name = named.name();
    EXPECT_EQ(name.substr(name.size() - 10), "/book.xlsx");
    EXPECT_EQ(FileBytes(name), "in");
  }
  struct stat st;
  EXPECT_NE(stat(name.c_str(), &st), 0);  // gone with the object
  EXPECT_FALSE(zol::NamedFd(fd.get(), "a/b"));
  EXPECT_FALSE(zol::NamedFd(fd.get(), ".."));
}

// The walk against openat2 over one table of names (trailing slashes, empty
// and dot parts, links at every position, GBK names ending in the byte of
// '\') and the open modes, each road on its own copy of one tree (a fresh one
// for each create): the same file or folder opened, or the same error, and
// the same tree afterwards.
class RoadsAgree : public ::testing::Test {
 protected:
  struct Outcome {
    std::string what;               // the tree-relative name of what was opened, or "!" and the error
    std::vector<std::string> tree;  // every name in the tree afterwards, with its type
    bool operator==(const Outcome& o) const { return what == o.what && tree == o.tree; }
  };
  static void Layout(const std::string& base) {
    const std::string r = base + "/root", o = base + "/outside";
    for (const std::string& d : {r, o, r + "/sub", r + "/sub/deep", r + "/\xD5\x5C" + "dir"})
      ASSERT_EQ(mkdir(d.c_str(), 0777), 0) << d;
    Put(r + "/sub/data.stm", "data");
    Put(r + "/\xE5\x5C", "trail");  // a name ending in the byte of '\'
    Put(r + "/\xD5\x5C" + "dir/x", "in gbk");
    Put(r + "/a\\b", "backslash");
    Put(o + "/x", "outside");
    const std::pair<const char*, const char*> links[] = {
        {"in", "sub"},
        {"out", "../outside"},
        {"sub/up", ".."},
        {"leafin", "sub/data.stm"},
        {"leafdir", "sub"},
        {"dang", "nothere"},
        {"dangout", "../outside/none"},
        {"slashlink", "sub/"},
        {"fileslash", "sub/data.stm/"},
        {"\xE5", "../outside"},
    };
    for (const auto& l : links) ASSERT_EQ(symlink(l.second, (r + "/" + l.first).c_str()), 0) << l.first;
  }
  // base holds a fresh layout, or one that no open before changed.
  static Outcome Open(const std::string& base, bool walk, const std::string& name, int flags) {
    zol::Fd root(open((base + "/root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    zol::ForceBeneathWalkForTest(walk);
    errno = 0;
    zol::Fd fd(zol::OpenBeneath(root.get(), name, flags, 0644));
    const int err = errno;
    zol::ForceBeneathWalkForTest(false);
    Outcome out;
    if (!fd) {
      out.what = "!" + std::string(strerror(err));
    } else {
      char buf[4096];
      const ssize_t n = readlink(zol::FdName(fd.get()).c_str(), buf, sizeof buf);
      out.what = n > 0 ? std::string(buf, size_t(n)).substr(std::min(size_t(n), base.size())) : "?";
    }
    out.tree = zoltest::TreeNames(base);
    return out;
  }
};

TEST_F(RoadsAgree, TrailingSlashesDotsLinksAndGbkNames) {
  {
    // Without openat2 both runs would take the walk.
    struct open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    const int fd = int(syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how));
    if (fd < 0) GTEST_SKIP() << "no openat2 here";
    close(fd);
  }
  const char* names[] = {
      "sub/data.stm",
      "sub/data.stm/",
      "sub/data.stm//",
      "sub/data.stm/.",
      "sub//data.stm",
      "./sub/./data.stm",
      "sub/",
      "sub//",
      "sub/.",
      ".",
      "./",
      "sub/deep/..",
      "sub/deep/../data.stm",
      "sub/deep/../",
      "in/data.stm",
      "in/data.stm/",
      "in",
      "in/",
      "leafin",
      "leafin/",
      "leafdir",
      "leafdir/",
      "leafdir/data.stm",
      "dang",
      "dang/",
      "dangout",
      "out/x",
      "out",
      "out/",
      "sub/up/sub/data.stm",
      "sub/up/..",
      "sub/up/../outside/x",
      "slashlink",
      "slashlink/data.stm",
      "fileslash",
      "new.stm",
      "new.stm/",
      "sub/new/",
      "sub/new/x",
      "\xE5\x5C",
      "\xE5\x5C/",
      "\xE5\x5C/.",
      "\xD5\x5C"
      "dir/x",
      "\xD5\x5C"
      "dir/x/",
      "\xD5\x5C"
      "dir/",
      "\xE5/x",
      "\xE5",
      "a\\b",
      "a\\b/",
  };
  const int modes[] = {O_RDONLY, O_WRONLY, O_RDWR | O_CREAT, O_RDWR | O_CREAT | O_EXCL, O_PATH, O_RDONLY | O_DIRECTORY};
  zoltest::TempDir kernelTree, walkTree;  // for the modes that change nothing
  Layout(kernelTree.path());
  Layout(walkTree.path());
  std::string differ;
  for (const char* name : names)
    for (int mode : modes) {
      Outcome kernel, walk;
      if (mode & O_CREAT) {
        zoltest::TempDir k, w;
        Layout(k.path());
        Layout(w.path());
        kernel = Open(k.path(), false, name, mode);
        walk = Open(w.path(), true, name, mode);
      } else {
        kernel = Open(kernelTree.path(), false, name, mode);
        walk = Open(walkTree.path(), true, name, mode);
      }
      if (!(walk == kernel))
        differ += std::string(name) + " [" + std::to_string(mode) + "] walk " + walk.what + " openat2 " + kernel.what +
                  (walk.tree == kernel.tree ? "" : " (trees differ)") + "\n";
    }
  EXPECT_EQ(differ, "");
}

TEST(BeneathParts, RelativeNames) {
  std::vector<std::string> parts;
  EXPECT_TRUE(zol::RelativeParts("a\\b/./c", parts));
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "b", "c"}));
  for (const std::string& bad : {std::string("/a"), std::string("\\a"), std::string(""), std::string("."),
                                 std::string("a/../b"), std::string(".."), std::string("a\0b", 3)})
    EXPECT_FALSE(zol::RelativeParts(bad, parts)) << bad;
  EXPECT_TRUE(zol::RelativeParts("..a/b..", parts));  // only a whole ".." part climbs
  // A 0x5C byte that ends a GBK character is part of it, however it stands.
  for (const std::string& c : zoltest::GbkTrailBackslashChars()) {
    const std::string hex = zoltest::BytesToHex(c);
    EXPECT_TRUE(zol::RelativeParts(c, parts)) << hex;
    EXPECT_EQ(parts, std::vector<std::string>{c}) << hex;
    EXPECT_TRUE(zol::RelativeParts("a\\" + c + "\\" + c + "b/" + c + ".csv", parts)) << hex;
    EXPECT_EQ(parts, (std::vector<std::string>{"a", c, c + "b", c + ".csv"})) << hex;
    EXPECT_FALSE(zol::RelativeParts(c + "\\..\\x", parts)) << hex;
  }
  EXPECT_EQ(zoltest::GbkTrailBackslashChars().size(), 118u);  // Python's gbk codec
}

INSTANTIATE_TEST_SUITE_P(Roads, Beneath, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Walk" : "Openat2"; });

}  // namespace
