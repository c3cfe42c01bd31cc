// A file replaced on someone's behalf (whole files under an alias, INI files
// under an alias and by a plain path) keeps its guards and gains no others:
// the set-id bits go, its ACL and extended attributes stay (or the write is
// refused), no one else can open the new file while it is written, and a name
// as long as the folder allows can be replaced. The tests run as root.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/classes/inifile_capi.h"
#include "runtime/classes/inifile_classes.h"
#include "runtime/classes/native_class.h"
#include "runtime/services/alias_files.h"
#include "runtime/value/lobject.h"
#include "runtime/value/release.h"
#include "support/child.h"
#include "support/file_bytes.h"
#include "support/link_table.h"
#include "support/rights_file.h"
#include "support/value_fixture.h"

namespace {

using zoltest::FileBytes;
using zoltest::WriteFileBytes;

bool WriteThroughIniObject(ZOL_State* L, const char* alias, const std::string& name, const std::string& value) {
  TObject args[2];
  ZOL_SetString(L, &args[0], alias);
  ZOL_SetString(L, &args[1], name.c_str());
  TSafeClassStore* store = createIniFile(L, args, 2);
  for (TObject& a : args) ZOL_FreeObjectContent(L, &a);
  if (!store) return false;
  const bool ok = static_cast<TIniFile*>(store->object)->WriteString("S", "k", value.c_str());
  freeNativeObject(L, store, 0);
  return ok;
}

zoltest::UserState& Bob() {
  static zoltest::UserState bob("bob");
  return bob;
}

std::string IniText(const std::string& v) { return "[S]\nk=" + v + "\n"; }
std::string Raw(const std::string& v) { return v; }

// A road that replaces a file: writes value at rel under the share folder
// root (as bob under the alias "share", or as the local user by the plain
// path), and the content it gives the file.
struct Road {
  const char* name;
  bool (*write)(const std::string& root, const std::string& rel, const std::string& value);
  std::string (*content)(const std::string& value);
};

const Road kRoads[] = {
    {"alias file",
     [](const std::string&, const std::string& rel, const std::string& v) {
       std::string s = v;
       return StrSaveToAliasFile(Bob().L(), "share", rel.c_str(), s, false);
     },
     Raw},
    {"INI under the alias",
     [](const std::string&, const std::string& rel, const std::string& v) {
       return WriteThroughIniObject(Bob().L(), "share", rel, v);
     },
     IniText},
    {"INI by its path",
     [](const std::string& root, const std::string& rel, const std::string& v) {
       zoltest::UserState local;
       return WriteThroughIniObject(local.L(), "", root + "/" + rel, v);
     },
     IniText},
};

// The standard output of a shell command; ok tells whether it exited 0.
std::string Output(const std::string& command, bool* ok = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (ok) *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

std::string Acl(const std::string& path) { return Output("getfacl -cp '" + path + "' 2>&1"); }
// Every attribute, in hexadecimal, as the attr tools read them.
std::string Attributes(const std::string& path) {
  return Output("getfattr -d -m - -e hex --absolute-names '" + path + "' 2>&1");
}

// File capabilities (revision 2, effective): CAP_NET_BIND_SERVICE.
const unsigned char kCapability[20] = {0x01, 0, 0, 0x02, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

class ReplacedFiles : public ::testing::Test {
 protected:
  ReplacedFiles() : share_("replaced", "PermitWrite=bob\nUserPrivate=0\n") {}
  std::string Path(const std::string& rel) const { return share_.root + "/" + rel; }
  // The share folder and the rights file open to every user, for children
  // that run as the user nobody.
  void OpenToAll() const {
    const std::string data = zoltest::RightsFile::Get().dataDir();
    mkdir((data + "/log").c_str(), 0777);
    for (const std::string& d : {data, data + "/plugin", share_.dir}) ASSERT_EQ(chmod(d.c_str(), 0755), 0);
    ASSERT_EQ(chmod((data + "/log").c_str(), 0777), 0);
    ASSERT_EQ(chmod(share_.root.c_str(), 0777), 0);
    ASSERT_EQ(chmod(zoltest::RightsFile::Get().path().c_str(), 0644), 0);
  }
  zoltest::ShareFolder share_;
};

TEST_F(ReplacedFiles, SetIdBitsGoOwnerAndStickyBitStay) {
  const struct {
    mode_t before;
    uid_t uid;
    gid_t gid;
    mode_t after;
  } cases[] = {
      {06755, 1234, 5678, 0755},                           // another user's, written on bob's behalf
      {04755, 0, 0, 0755},                                 // the process's own user's
      {02750, 0, 5678, 0750},     {02640, 1234, 0, 0640},  // set-group-id without group execute
      {07644, 1234, 5678, 01644}, {0755, 1234, 5678, 0755},
  };
  for (const Road& road : kRoads) {
    for (const auto& c : cases) {
      const std::string path = Path("setid.ini");
      WriteFileBytes(path, IniText("1"));
      ASSERT_EQ(chown(path.c_str(), c.uid, c.gid), 0);
      ASSERT_EQ(chmod(path.c_str(), c.before), 0);  // after chown, which clears set-id bits
      EXPECT_TRUE(road.write(share_.root, "setid.ini", "2")) << road.name;
      EXPECT_EQ(FileBytes(path), road.content("2")) << road.name;
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.after) << road.name << " " << std::oct << c.before;
      EXPECT_EQ(st.st_uid, c.uid) << road.name;
      EXPECT_EQ(st.st_gid, c.gid) << road.name;
    }
  }
  EXPECT_EQ(zoltest::TreeNames(share_.root), std::vector<std::string>{"setid.ini"});
}

TEST_F(ReplacedFiles, AclAndAttributesGoWithTheFile) {
  for (const Road& road : kRoads) {
    const std::string path = Path("acl.ini");
    WriteFileBytes(path, IniText("1"));
    ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(path.c_str(), 0660), 0);
    bool ok = false;
    const std::string refused = Output("setfacl -m g::---,u:1234:rw-,m::rw- '" + path + "' 2>&1", &ok);
    if (!ok) GTEST_SKIP() << "the file system refuses ACLs: " << refused;
    if (setxattr(path.c_str(), "user.note", "hello", 5, 0) != 0)
      GTEST_SKIP() << "the file system refuses user attributes: " << std::strerror(errno);
    // These need the right to administer the system, which a container may
    // withhold even from root: then they are left out.
    for (const char* name : {"trusted.tag", "security.label"})
      ASSERT_TRUE(setxattr(path.c_str(), name, "t", 1, 0) == 0 || errno == EPERM) << name;
    const std::string acl = Acl(path), attributes = Attributes(path);
    ASSERT_NE(acl.find("user:1234:rw-"), std::string::npos) << acl;
    // Written by someone else, the file loses its capabilities: the kernel
    // drops them on such a write.
    ASSERT_TRUE(setxattr(path.c_str(), "security.capability", kCapability, sizeof kCapability, 0) == 0 ||
                errno == EPERM);
    EXPECT_TRUE(road.write(share_.root, "acl.ini", "2")) << road.name;
    EXPECT_EQ(FileBytes(path), road.content("2")) << road.name;
    EXPECT_EQ(Acl(path), acl) << road.name;
    EXPECT_EQ(Attributes(path), attributes) << road.name;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u) << road.name;
    EXPECT_EQ(st.st_uid, 1234u) << road.name;
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

// A file of the process's own user keeps its owner, so no change of owner
// takes its capabilities away: the replacement itself must not carry them
// over, whatever else it keeps.
TEST_F(ReplacedFiles, CapabilitiesGoEvenWhenTheOwnerStays) {
  for (const Road& road : kRoads) {
    const std::string path = Path("caps.ini");
    WriteFileBytes(path, IniText("1"));
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    if (setxattr(path.c_str(), "security.capability", kCapability, sizeof kCapability, 0) != 0)
      GTEST_SKIP() << "file capabilities cannot be set here: " << std::strerror(errno);
    if (setxattr(path.c_str(), "user.note", "hello", 5, 0) != 0)
      GTEST_SKIP() << "the file system refuses user attributes: " << std::strerror(errno);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, geteuid());
    EXPECT_TRUE(road.write(share_.root, "caps.ini", "2")) << road.name;
    EXPECT_EQ(FileBytes(path), road.content("2")) << road.name;
    char value[64];
    EXPECT_EQ(getxattr(path.c_str(), "security.capability", value, sizeof value), -1) << road.name;
    EXPECT_EQ(errno, ENODATA) << road.name;
    EXPECT_EQ(getxattr(path.c_str(), "user.note", value, sizeof value), 5) << road.name;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid()) << road.name;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << road.name;
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

// A folder whose default ACL names a user: a file without an ACL stays
// without one, and a new file takes what a file created there with mode 0666
// gets.
TEST_F(ReplacedFiles, AFoldersDefaultAclGivesNoOneAccess) {
  const std::string folder = Path("dflt");
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  bool ok = false;
  const std::string refused = Output("setfacl -d -m u:1234:rw- '" + folder + "' 2>&1", &ok);
  if (!ok) GTEST_SKIP() << "the file system refuses ACLs: " << refused;
  const mode_t mask = umask(022);
  const std::string reference = folder + "/reference";
  const int fd = open(reference.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  close(fd);
  for (const Road& road : kRoads) {
    const std::string plain = folder + "/plain.ini", made = folder + "/new.ini";
    WriteFileBytes(plain, IniText("1"));
    ASSERT_EQ(Output("setfacl -b '" + plain + "' && chmod 0640 '" + plain + "'", &ok), "");
    ASSERT_TRUE(ok);
    const std::string acl = Acl(plain);
    EXPECT_TRUE(road.write(share_.root, "dflt/plain.ini", "2")) << road.name;
    EXPECT_EQ(FileBytes(plain), road.content("2")) << road.name;
    EXPECT_EQ(Acl(plain), acl) << road.name;
    EXPECT_EQ(Output("getfattr -m - --absolute-names '" + plain + "' 2>&1"), "") << road.name;
    EXPECT_TRUE(road.write(share_.root, "dflt/new.ini", "3")) << road.name;
    EXPECT_EQ(FileBytes(made), road.content("3")) << road.name;
    EXPECT_EQ(Acl(made), Acl(reference)) << road.name;
    struct stat a, b;
    ASSERT_EQ(stat(made.c_str(), &a), 0);
    ASSERT_EQ(stat(reference.c_str(), &b), 0);
    EXPECT_EQ(a.st_mode, b.st_mode) << road.name;
    EXPECT_EQ(zoltest::TreeNames(folder), (std::vector<std::string>{"new.ini", "plain.ini", "reference"}));
    ASSERT_EQ(unlink(plain.c_str()), 0);
    ASSERT_EQ(unlink(made.c_str()), 0);
  }
  umask(mask);
}

// Where an attribute cannot be set on the new file (a user without the right
// to set security attributes), the write is refused and the old file stays.
TEST_F(ReplacedFiles, AnAttributeThatCannotBeKeptRefusesTheWrite) {
  OpenToAll();
  const std::string path = Path("guarded.ini");
  for (const Road& road : kRoads) {
    WriteFileBytes(path, IniText("1"));
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    if (setxattr(path.c_str(), "security.label", "lab", 3, 0) != 0)
      GTEST_SKIP() << "security attributes cannot be set here: " << std::strerror(errno);
    const std::string attributes = Attributes(path);
    const int wrote = zoltest::InChild(true, [&] { return road.write(share_.root, "guarded.ini", "2") ? 1 : 0; });
    EXPECT_EQ(wrote, 0) << road.name;
    EXPECT_EQ(FileBytes(path), IniText("1")) << road.name;
    EXPECT_EQ(Attributes(path), attributes) << road.name;
    EXPECT_EQ(zoltest::TreeNames(share_.root), std::vector<std::string>{"guarded.ini"}) << road.name;
    // Without it, the same user may write.
    ASSERT_EQ(removexattr(path.c_str(), "security.label"), 0);
    EXPECT_EQ(zoltest::InChild(true, [&] { return road.write(share_.root, "guarded.ini", "2") ? 0 : 1; }), 0)
        << road.name;
    EXPECT_EQ(FileBytes(path), road.content("2")) << road.name;
  }
  EXPECT_NE(zoltest::RightsFile::Get().DayLog().find("replaced file guarded.ini: attribute security.label not kept"),
            std::string::npos);
}

// What processes running as the user nobody read from the files that
// appeared in a folder while a write ran: the writer is stopped at every
// system call, and at each stop every name not seen before is opened for
// reading by such a process, which keeps it open until the write is over and
// then reads it whole (as someone who opened a temporary file in time
// would). traced is false where the writer cannot be traced.
struct Watch {
  bool traced = false;
  bool wrote = false;
  std::set<std::string> seen, opened;
  std::map<std::string, std::string> read;
};

Watch WatchFolder(const std::string& folder, const std::string& skip, const std::function<bool()>& writeFile) {
  Watch w;
  const pid_t writer = fork();
  if (writer == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(90);
    raise(SIGSTOP);
    _exit(writeFile() ? 0 : 1);
  }
  int status = 0;
  // A writer that exits at once could not be traced.
  if (writer < 0 || waitpid(writer, &status, 0) != writer || !WIFSTOPPED(status)) return w;
  w.traced = ptrace(PTRACE_SETOPTIONS, writer, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == 0;
  int go[2];
  if (!w.traced || pipe(go) != 0) {
    kill(writer, SIGKILL);
    waitpid(writer, &status, 0);
    w.traced = false;
    return w;
  }
  struct Spy {
    std::string name;
    pid_t pid;
    int from;
  };
  std::vector<Spy> spies;
  auto spy = [&](const std::string& name) {
    const std::string path = folder + "/" + name;
    int back[2];
    if (pipe(back) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      close(back[0]);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
      const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
      const char answer = fd >= 0 ? 'y' : 'n';
      if (write(back[1], &answer, 1) != 1 || fd < 0) _exit(0);
      char c;
      while (read(go[0], &c, 1) > 0) {
      }
      char buf[4096];
      ssize_t n;
      off_t at = 0;
      while ((n = pread(fd, buf, sizeof buf, at)) > 0 && write(back[1], buf, static_cast<size_t>(n)) == n) at += n;
      _exit(0);
    }
    close(back[1]);
    char answer = 'n';
    if (pid < 0 || read(back[0], &answer, 1) != 1) answer = 'n';
    if (answer == 'y') w.opened.insert(name);
    spies.push_back({name, pid, back[0]});
  };
  int sig = 0;
  for (long stops = 0; stops < 1000000; ++stops) {
    if (ptrace(PTRACE_SYSCALL, writer, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(sig))) != 0) break;
    if (waitpid(writer, &status, 0) != writer || WIFEXITED(status) || WIFSIGNALED(status)) break;
    sig = WSTOPSIG(status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG(status);
    if (DIR* d = opendir(folder.c_str())) {
      std::vector<std::string> fresh;
      while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != skip && w.seen.insert(name).second) fresh.push_back(name);
      }
      closedir(d);
      for (const std::string& name : fresh) spy(name);
    }
  }
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
    kill(writer, SIGKILL);
    waitpid(writer, &status, 0);
  }
  w.wrote = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  close(go[1]);
  for (const Spy& s : spies) {
    std::string bytes;
    char buf[4096];
    ssize_t n;
    while ((n = read(s.from, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
    close(s.from);
    if (s.pid > 0) waitpid(s.pid, nullptr, 0);
    if (!bytes.empty()) w.read[s.name] = bytes;
  }
  close(go[0]);
  return w;
}

TEST_F(ReplacedFiles, NoOneElseOpensTheNewFileWhileItIsWritten) {
  OpenToAll();
  ASSERT_EQ(chmod(share_.root.c_str(), 0755), 0);
  const mode_t mask = umask(022);
  const std::string path = Path("secret.ini");
  for (const Road& road : kRoads) {
    for (const bool existing : {true, false}) {
      const std::string label = std::string(road.name) + (existing ? ", a private file" : ", a new file");
      unlink(path.c_str());
      if (existing) {
        WriteFileBytes(path, IniText("old"));
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
      }
      const Watch w =
          WatchFolder(share_.root, "secret.ini", [&] { return road.write(share_.root, "secret.ini", "password339"); });
      if (!w.traced) GTEST_SKIP() << "the writer cannot be traced here";
      EXPECT_TRUE(w.wrote) << label;
      EXPECT_EQ(FileBytes(path), road.content("password339")) << label;
      EXPECT_FALSE(w.seen.empty()) << label << ": no temporary file was seen";
      // A new file's folder may show an empty file of its own meanwhile (the
      // one that tells what a new file gets there); nothing else opens.
      if (existing) {
        EXPECT_TRUE(w.opened.empty()) << label << ": " << *w.opened.begin();
      }
      for (const auto& [name, bytes] : w.read) ADD_FAILURE() << label << ": nobody read " << name << ": " << bytes;
      EXPECT_EQ(zoltest::TreeNames(share_.root), std::vector<std::string>{"secret.ini"}) << label;
    }
  }
  umask(mask);
}

// The temporary file's name fits wherever the file's own name fits.
TEST_F(ReplacedFiles, TheLongestNameCanBeReplaced) {
  const long limit = pathconf(share_.root.c_str(), _PC_NAME_MAX);
  ASSERT_GT(limit, 8);
  for (const Road& road : kRoads) {
    const std::string longest = std::string(static_cast<size_t>(limit) - 4, 'n') + ".ini";
    // A new file, then the same replaced.
    for (const char* value : {"1", "2"}) {
      EXPECT_TRUE(road.write(share_.root, longest, value)) << road.name;
      EXPECT_EQ(FileBytes(Path(longest)), road.content(value)) << road.name;
      EXPECT_EQ(zoltest::TreeNames(share_.root), std::vector<std::string>{longest}) << road.name;
    }
    ASSERT_EQ(unlink(Path(longest).c_str()), 0);
    // One byte more names no file at all.
    EXPECT_FALSE(road.write(share_.root, "m" + longest, "1")) << road.name;
    EXPECT_TRUE(zoltest::TreeNames(share_.root).empty()) << road.name;
  }
}

}  // namespace
