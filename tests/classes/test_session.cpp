// Sessions and the session manager in both storage modes on a pinned clock:
// limits, lifetimes, deletion and reclaim, the manager file read back with
// Python's configparser, hostile user names and ids, letter case of users,
// two processes sharing one session, and the script classes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/classes/inifile_classes.h"
#include "runtime/classes/native_class.h"
#include "runtime/classes/native_registration.h"
#include "runtime/classes/session.h"
#include "runtime/classes/session_script.h"
#include "runtime/classes/stringlist.h"
#include "runtime/classes/stringlist_script.h"
#include "runtime/value/release.h"
#include "support/clock_pin.h"
#include "support/string_list_items.h"
#include "support/tempdir.h"
#include "support/value_fixture.h"

namespace {

using Ini = std::map<std::string, std::map<std::string, std::string>>;

// The manager file as configparser (keys kept as written) reads it.
Ini ReadWithConfigparser(const std::string& path) {
  // The script prints each section as "[name]" and each entry as key, tab, value. Setting
  // optionxform keeps the case of keys, which configparser would lower; without interpolation a
  // percent sign is plain text, and strict=False accepts repeated sections. The path stands in
  // single quotes, so it must not contain one.
  const std::string cmd =
      "/usr/bin/python3 -c \"import configparser,sys\n"
      "c=configparser.ConfigParser(interpolation=None,strict=False)\n"
      "c.optionxform=str\n"
      "c.read(sys.argv[1])\n"
      "for s in c.sections():\n"
      "  print('['+s+']')\n"
      "  for k,v in c[s].items(): print(k+'\\t'+v)\" '" +
      path + "'";
  Ini ini;
  FILE* p = popen(cmd.c_str(), "r");
  // A failed start gives an empty map, the same answer as a missing file, which configparser skips
  // silently.
  if (!p) return ini;
  char line[4096];
  std::string section;
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    // "[Erin:Sessions]" becomes "Erin:Sessions". The bare lookup after it creates the section even
    // if no entry follows, so an empty section still shows in comparisons.
    if (!l.empty() && l[0] == '[') {
      section = l.substr(1, l.size() - 2);
      ini[section];
    } else {
      // The split is at the first tab, so a value may itself contain tabs.
      const size_t tab = l.find('\t');
      if (tab != std::string::npos) ini[section][l.substr(0, tab)] = l.substr(tab + 1);
    }
  }
  pclose(p);
  return ini;
}

// Names are relative to root and start with a slash, as in "/home/Users". Folders are listed too,
// so even an empty folder left behind changes the set.
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    files.insert(e.path().string().substr(root.size()));
  return files;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

using zoltest::Items;

// The session manager is one object for the whole process, so each test points it at a fresh
// folder and empties it afterwards. Tests that set file mode need not set it back, since both
// SetUp and TearDown return to memory mode.
class SessionTest : public zoltest::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    root_ = dir_.Path("home");
    mkdir(root_.c_str(), 0777);
    manFile_ = root_ + "/VqSessionMan.INI";
    SessionManIni().FileName = manFile_;
    // The manager outlives each test and would remember the previous one's reclaim time. Zero puts
    // the last pass far in the past, so the first operation that checks may reclaim at once.
    ZOLSessionMan().LastCheck = 0;
    ZOL_SetCGIMode(false);
  }
  void TearDown() override {
    // Sessions a test left in memory go, held or not.
    ZOL_SetCGIMode(false);
    for (auto& user : man_.Sessions)
      for (auto& s : *user.second) {
        // A session is reclaimed only when nobody holds it and it is marked deleted or past its
        // lifetime. Both conditions are forced here, so no handle a failed test kept can carry a
        // session into the next test.
        s.second->SetRefs(0);
        s.second->SetEmpty();
      }
    man_.Reclaim(true);
    ValueTest::TearDown();
  }
  // User Erin's session {X} has its variables in home/Users/Erin/Sessions/{X}.ini, beside the
  // manager file's folder tree. The user name keeps its case.
  std::string VarFile(const std::string& user, const std::string& id) const {
    return root_ + "/Users/" + user + "/Sessions/" + id + ".ini";
  }
  // The file is read anew on each call, so a result kept from before an operation can be compared
  // with one taken after it.
  Ini Manager() const { return ReadWithConfigparser(manFile_); }

  // Time stands still unless a test calls Advance, which makes the checks at the exact second of a
  // lifetime repeatable.
  zoltest::ClockPin clock_{"UTC", zoltest::ClockPin::kMid2026};
  zoltest::TempDir dir_;
  std::string root_, manFile_;
  TZOLSessionMan& man_ = ZOLSessionMan();
};

TEST_F(SessionTest, MemoryLimitsAndLetterCase) {
  // A limit of 0 refuses even the first session, yet leaves the user "limit" behind with an empty
  // map, which the listing below shows.
  EXPECT_EQ(man_.NewSession("limit", 0), nullptr);
  TZOLSession* a = man_.NewSession("Alice", 2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->UserId, "Alice");
  EXPECT_EQ(a->Refs, 1);
  EXPECT_EQ(a->LiveSeconds, 300);
  std::string id = a->SessionId;
  // SessionIdForm changes its argument to upper case, so it works on the copy in id and not on the
  // session's own field.
  EXPECT_TRUE(SessionIdForm(id));
  EXPECT_EQ(id, a->SessionId);  // already upper case
  TZOLSession* b = man_.NewSession("ALICE", 2);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(man_.NewSession("alice", 2), nullptr);   // one user, two sessions
  EXPECT_NE(man_.NewSession("alice", -1), nullptr);  // no limit
  // In memory mode a lookup returns the same object and counts one more handle, whatever the case
  // of the user name.
  EXPECT_EQ(man_.GetSession("aLiCe", a->SessionId.c_str()), a);
  EXPECT_EQ(a->Refs, 2);
  std::string lower = a->SessionId;
  for (char& c : lower) c = static_cast<char>(tolower(c));
  EXPECT_EQ(man_.GetSession("alice", lower.c_str()), a);
  EXPECT_EQ(man_.GetSession("bob", a->SessionId.c_str()), nullptr);
  TStringList users(nullptr);
  man_.OnlineUser(&users);
  // A refused request still made its user's empty map, gone at the next reclaim.
  EXPECT_EQ(Items(users), (std::vector<std::string>{"alice", "limit"}));
  TStringList ids(nullptr);
  man_.OnlineSession("ALICE", &ids);
  // These are the two sessions made under the limit of 2 and the third made with -1. The refused
  // request adds none.
  EXPECT_EQ(ids.Count(), 3);
  EXPECT_FALSE(Exists(root_ + "/Users"));  // memory mode touches no file
  EXPECT_FALSE(Exists(manFile_));
  EXPECT_EQ(b->Variables->WriteString("s", "k", "v"), true);
  EXPECT_EQ(b->Variables->ReadString("s", "k", ""), "v");
}

TEST_F(SessionTest, MemoryLifetimeDeleteAndReclaim) {
  TZOLSession* s = man_.NewSession("carol", INT_MAX);
  ASSERT_NE(s, nullptr);
  const std::string id = s->SessionId;
  // Held sessions are found even when marked deleted.
  man_.DeleteSession("carol", id.c_str());
  EXPECT_TRUE(s->IsEmpty());
  EXPECT_EQ(man_.GetSession("carol", id.c_str()), s);
  EXPECT_EQ(man_.GetSession("carol", nullptr), s);
  // The new session counted 1 and each of the two lookups added one, so three releases are needed
  // to reach 0.
  EXPECT_EQ(s->Refs, 3);
  s->DecRef();
  s->DecRef();
  s->DecRef();
  EXPECT_EQ(s->Refs, 0);
  // No time has passed: with no handle left, the deletion mark alone makes the session expired.
  EXPECT_TRUE(s->Expired());
  EXPECT_EQ(man_.GetSession("carol", id.c_str()), nullptr);
  // Within 300 seconds of the last pass nothing is reclaimed.
  TStringList users(nullptr);
  man_.OnlineUser(&users);
  EXPECT_EQ(Items(users), std::vector<std::string>{"carol"});
  // One second more than the 300 between passes, so the next lookup is allowed to reclaim.
  clock_.Advance(301);
  EXPECT_EQ(man_.GetSession("carol", nullptr), nullptr);  // reclaims first
  man_.OnlineUser(&users);
  EXPECT_EQ(users.Count(), 0);

  // A session past its lifetime without handles is gone; a held one lives on.
  TZOLSession* d = man_.NewSession("dave", INT_MAX);
  TZOLSession* e = man_.NewSession("dave", INT_MAX);
  ASSERT_TRUE(d && e);
  // From here d has no handle and lives only by its 300 seconds, while e is still held and
  // outlives the same span.
  d->DecRef();
  clock_.Advance(300);
  TStringList ids(nullptr);
  man_.OnlineSession("dave", &ids);
  EXPECT_EQ(ids.Count(), 2);  // exactly at the end of its lifetime it is alive
  clock_.Advance(1);
  man_.OnlineSession("dave", &ids);
  EXPECT_EQ(Items(ids), std::vector<std::string>{e->SessionId});
  // This lookup adds a second handle to e, which is why two releases follow before it can go.
  EXPECT_EQ(man_.GetSession("dave", nullptr), e);
  // Deleting without an id marks every session of the user.
  man_.DeleteSession("dave", nullptr);
  EXPECT_TRUE(e->IsEmpty());
  e->DecRef();
  e->DecRef();
  // The clock has not moved, so it is the delete itself that reclaims. With the last session gone
  // the user's map goes too, and e must not be used after this.
  man_.DeleteSession("dave", nullptr);
  EXPECT_EQ(man_.GetSessions("dave"), nullptr);
}

TEST_F(SessionTest, FileModeBookkeeping) {
  ZOL_SetCGIMode(true);
  TZOLSession* s = man_.NewSession("Erin", INT_MAX);
  ASSERT_NE(s, nullptr);
  const std::string id = s->SessionId;
  EXPECT_TRUE(Exists(root_ + "/Users/Erin/Sessions"));
  Ini ini = Manager();
  // The manager file keeps one section per user and kind of fact, each keyed by session id: the
  // number of handles, the lifetime and the last activity.
  EXPECT_EQ(ini["Erin:Sessions"][id], "1");
  EXPECT_EQ(ini["Erin:LiveSeconds"][id], "300");
  EXPECT_FALSE(ini["Erin:LastActive"][id].empty());
  EXPECT_FALSE(ini["System Section"]["LastCheckTime"].empty());  // the first operation reclaims
  // A second handle in this process: a separate object, the count raised.
  TZOLSession* t = man_.GetSession("Erin", id.c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_NE(t, s);
  EXPECT_EQ(Manager()["Erin:Sessions"][id], "2");
  t->SetLiveSeconds(60);
  EXPECT_EQ(Manager()["Erin:LiveSeconds"][id], "60");
  // The object's own count stays 1 while the file says 2, because in file mode each handle is a
  // separate object and only the file adds them up.
  EXPECT_EQ(t->Refs, 1);
  // DecRef answers true when the object is gone, so neither t nor, further down, s may be used
  // again. The id was copied for that reason.
  EXPECT_TRUE(t->DecRef());  // the handle's own object goes with it
  EXPECT_EQ(Manager()["Erin:Sessions"][id], "1");
  EXPECT_TRUE(s->DecRef());
  EXPECT_EQ(Manager()["Erin:Sessions"][id], "0");  // the entry stays until a reclaim pass
  // Without a handle the session is still there until its lifetime ends.
  TZOLSession* u = man_.GetSession("Erin", nullptr);
  ASSERT_NE(u, nullptr);
  // The 60 seconds were set through t, so u can have them only from the manager file.
  EXPECT_EQ(u->LiveSeconds, 60);
  EXPECT_EQ(u->SessionId, id);
  u->DecRef();
  clock_.Advance(61);
  EXPECT_EQ(man_.GetSession("Erin", id.c_str()), nullptr);
  { std::ofstream(VarFile("Erin", id)) << "[v]\nk=1\n"; }
  man_.DeleteSession("Erin", id.c_str());  // forces the pass
  ini = Manager();
  // count is used because looking up with brackets would insert the missing key and hide the
  // difference between an absent and an empty entry.
  EXPECT_EQ(ini["Erin:Sessions"].count(id), 0u);
  EXPECT_EQ(ini["Erin:LiveSeconds"].count(id), 0u);
  EXPECT_EQ(ini["Erin:LastActive"].count(id), 0u);
  EXPECT_EQ(ini["Erin:Empty"].count(id), 0u);
  EXPECT_FALSE(Exists(VarFile("Erin", id)));
}

TEST_F(SessionTest, FileModeDeletedSessionsAreNotResumed) {
  ZOL_SetCGIMode(true);
  TZOLSession* a = man_.NewSession("frank", INT_MAX);
  TZOLSession* b = man_.NewSession("frank", INT_MAX);
  ASSERT_TRUE(a && b);
  TStringList ids(nullptr);
  man_.OnlineSession("frank", &ids);
  ASSERT_EQ(ids.Count(), 2);
  // The listing decides which session counts as first, so its order is taken from OnlineSession
  // and not from the order of creation.
  const std::string listedFirst = ids.Strings(0), listedSecond = ids.Strings(1);
  // Without an id only the first listed session is marked.
  man_.DeleteSession("frank", nullptr);
  Ini ini = Manager();
  EXPECT_EQ(ini["frank:Empty"][listedFirst], "1");
  EXPECT_EQ(ini["frank:Empty"].count(listedSecond), 0u);
  // Still held, so not reclaimed, yet no longer handed out.
  EXPECT_EQ(man_.GetSession("frank", listedFirst.c_str()), nullptr);
  // The handle c is a third object on a session that a or b already holds, so all three have to be
  // released at the end.
  TZOLSession* c = man_.GetSession("frank", listedSecond.c_str());
  ASSERT_NE(c, nullptr);
  // A mark for an id that was never listed writes nothing.
  man_.DeleteSession("frank", "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(Manager()["frank:Empty"].count("{00000000-0000-0000-0000-000000000000}"), 0u);
  a->DecRef();
  b->DecRef();
  c->DecRef();
}

TEST_F(SessionTest, FileModeFirstListedExpiredAnswersNothing) {
  ZOL_SetCGIMode(true);
  TZOLSession* a = man_.NewSession("gina", INT_MAX);
  ASSERT_NE(a, nullptr);
  clock_.Advance(5);
  TZOLSession* b = man_.NewSession("gina", INT_MAX);
  ASSERT_NE(b, nullptr);
  b->SetLiveSeconds(10);
  TStringList ids(nullptr);
  man_.OnlineSession("gina", &ids);
  // A new key goes first in its section.
  EXPECT_EQ(Items(ids), (std::vector<std::string>{b->SessionId, a->SessionId}));
  // The id is copied first because in file mode the release below deletes the object.
  const std::string aId = a->SessionId;
  a->DecRef();
  b->DecRef();
  // Session b, with 10 seconds, has run out after 20. Session a is 25 seconds old and has 300, so
  // the lookup by its id still succeeds.
  clock_.Advance(20);
  EXPECT_EQ(man_.GetSession("gina", nullptr), nullptr);  // b is listed first and has expired; a is never tried
  TZOLSession* got = man_.GetSession("gina", aId.c_str());
  ASSERT_NE(got, nullptr);
  got->DecRef();
}

TEST_F(SessionTest, HostileNamesAndIdsTouchNoFile) {
  ZOL_SetCGIMode(true);
  // One genuine session supplies a valid id, so the names below are refused for their own sake and
  // not because the id is unknown.
  TZOLSession* ok = man_.NewSession("harry", INT_MAX);
  ASSERT_NE(ok, nullptr);
  const std::set<std::string> before = Tree(dir_.path());
  const Ini iniBefore = Manager();
  // Among these are names that climb or split a path, names that would break a section header or a
  // line of the manager file, an empty name and one of 300 characters, over the limit of 255.
  const std::string names[] = {"../x", "a/b", "a\\b",     "a\r\nb", "]", "[x", "a=b", std::string(300, 'n'),
                               "",     "..",  "tab\there"};
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    EXPECT_EQ(man_.NewSession(n.c_str(), INT_MAX), nullptr);
    EXPECT_EQ(man_.GetSession(n.c_str(), nullptr), nullptr);
    EXPECT_EQ(man_.GetSession(n.c_str(), ok->SessionId.c_str()), nullptr);
    man_.DeleteSession(n.c_str(), nullptr);
  }
  TZOLSession* longest = man_.NewSession(std::string(255, 'n').c_str(), INT_MAX);  // the longest plain name
  ASSERT_NE(longest, nullptr);
  longest->DecRef();
  // Each id breaks the form in its own way: a path, a digit that is not hexadecimal, missing
  // braces, a trailing character, or a line break that would start a section for another user.
  const char* ids[] = {"../../x",
                       "{00000000-0000-0000-0000-00000000000G}",
                       "00000000-0000-0000-0000-000000000000",
                       "{00000000-0000-0000-0000-000000000000}x",
                       "{a]",
                       "x\r\n[y:Sessions]"};
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(man_.GetSession("harry", id), nullptr);
    man_.DeleteSession("harry", id);
  }
  std::set<std::string> after = Tree(dir_.path());
  // The longest name is legitimate and did create its folders and sections, so these are taken out
  // before the comparison.
  after.erase("/home/Users/" + std::string(255, 'n'));
  after.erase("/home/Users/" + std::string(255, 'n') + "/Sessions");
  EXPECT_EQ(after, before);
  Ini iniAfter = Manager();
  for (const char* s : {":Sessions", ":LiveSeconds", ":LastActive"}) iniAfter.erase(std::string(255, 'n') + s);
  // The time of the last reclaim pass may change with any operation, so this section is left out
  // of the comparison by copying it over.
  iniAfter["System Section"] = iniBefore.at("System Section");
  EXPECT_EQ(iniAfter, iniBefore);
  ok->DecRef();
}

TEST_F(SessionTest, ForgedSectionsDeleteNothing) {
  ZOL_SetCGIMode(true);
  const std::string victim = dir_.Path("victim.ini");
  {
    std::ofstream(victim) << "keep";
    // The count 0 makes both entries look ready for reclaim. Joined the way VarFile does it, user
    // "x/.." and id "../../../victim" spell home/Users/x/../Sessions/../../../victim.ini, which as
    // a path comes down to victim.ini beside home.
    std::ofstream(manFile_) << "[../..:Sessions]\nvictim=0\n[x/..:Sessions]\n../../../victim=0\n";
  }
  man_.Reclaim(true);
  EXPECT_TRUE(Exists(victim));
}

TEST_F(SessionTest, MixedCaseUsersReclaimedUnderTheirOwnName) {
  ZOL_SetCGIMode(true);
  TZOLSession* s = man_.NewSession("ALICE", INT_MAX);
  ASSERT_NE(s, nullptr);
  const std::string id = s->SessionId;
  // NewSession made folders only for ALICE, so those of the lower-case user are made by hand to
  // hold a file with the same id.
  mkdir((root_ + "/Users/alice").c_str(), 0777);
  mkdir((root_ + "/Users/alice/Sessions").c_str(), 0777);
  {
    std::ofstream(VarFile("ALICE", id)) << "[v]\n";
    std::ofstream(VarFile("alice", id)) << "[v]\n";  // another user's file on a case-sensitive system
  }
  TStringList users(nullptr);
  man_.OnlineUser(&users);
  // File mode lists the user as written, while memory mode lists names in lower case.
  EXPECT_EQ(Items(users), std::vector<std::string>{"ALICE"});
  s->DecRef();
  man_.DeleteSession("ALICE", id.c_str());
  EXPECT_FALSE(Exists(VarFile("ALICE", id)));
  EXPECT_TRUE(Exists(VarFile("alice", id)));
  // The whole section may be gone after the reclaim, so its presence is checked before the id is
  // looked for in it.
  EXPECT_EQ(Manager().count("ALICE:Sessions") ? Manager()["ALICE:Sessions"].count(id) : 0u, 0u);
}

// 乤 (81 61) and 丄 (81 41), whose trail bytes are 'a' and 'A', are two users
// in both modes: neither finds the other's session, and each is listed with
// its own bytes; ASCII names stay one user in two cases.
TEST_F(SessionTest, GbkTwinsAreTwoUsers) {
  const std::string a = "\x81\x61", b = "\x81\x41";
  // One mode's failed assertion leaves the other mode's run.
  auto run = [&](bool file) {
    SCOPED_TRACE(file ? "file mode" : "memory mode");
    ZOL_SetCGIMode(file);
    TZOLSession* s = man_.NewSession(a.c_str(), 1);
    ASSERT_NE(s, nullptr);
    const std::string id = s->SessionId;
    // Folding case byte by byte would turn 41 into 61 and make b the same user as a. The trail
    // byte has to be recognised as half of a character.
    EXPECT_EQ(man_.GetSession(b.c_str(), nullptr), nullptr);
    EXPECT_EQ(man_.GetSession(b.c_str(), id.c_str()), nullptr);
    TStringList ids(nullptr);
    man_.OnlineSession(b.c_str(), &ids);
    EXPECT_EQ(ids.Count(), 0);
    TZOLSession* t = man_.NewSession(b.c_str(), 1);
    ASSERT_NE(t, nullptr) << "the limit of one is the other user's";
    EXPECT_EQ(man_.NewSession(a.c_str(), 1), nullptr) << "and still holds for the first";
    TStringList users(nullptr);
    man_.OnlineUser(&users);
    // Memory mode lists in byte order, so 81 41 comes before 81 61. File mode gives the users in
    // the order they were created here, a first.
    EXPECT_EQ(Items(users), (std::vector<std::string>{file ? a : b, file ? b : a}));
    TZOLSession* again = man_.GetSession(a.c_str(), nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->SessionId, id);
    const std::string other = t->SessionId;
    // In memory mode s and again are one object with two handles; in file mode they are two
    // objects. One release for each pointer is right in both.
    for (TZOLSession* h : {s, t, again}) h->DecRef();
    man_.DeleteSession(a.c_str(), id.c_str());
    man_.DeleteSession(b.c_str(), other.c_str());
  };
  run(false);
  run(true);
}

TEST_F(SessionTest, TwoProcessesLoseNoUpdate) {
  // Every update rewrites the file with a sync: memory-backed when possible.
  std::string shm = "/dev/shm/zolsession_XXXXXX";
  // If no folder can be made in shared memory, the fixture's own folder serves. The mkdir that
  // follows is for this case and changes nothing when mkdtemp succeeded.
  if (!mkdtemp(&shm[0])) shm = dir_.Path("shared");
  mkdir(shm.c_str(), 0777);
  // The folder may lie outside dir_, so it needs its own removal, and a destructor runs even when
  // a failed assertion leaves the test early.
  struct Remove {
    std::string dir;
    ~Remove() { std::filesystem::remove_all(dir); }
  } remove{shm};
  manFile_ = shm + "/VqSessionMan.INI";
  SessionManIni().FileName = manFile_;
  ZOL_SetCGIMode(true);
  TZOLSession* s = man_.NewSession("shared", INT_MAX);
  ASSERT_NE(s, nullptr);
  s->SetLiveSeconds(100000);
  const std::string id = s->SessionId;
  // The stored count is 0 before the children start, so after an equal number of raises and drops
  // it must be 0 again.
  s->DecRef();
  constexpr int kCycles = 500;
  pid_t kids[2];
  for (pid_t& kid : kids) {
    kid = fork();
    if (kid == 0) {
      int bad = 0;
      // Each cycle raises the shared count and lowers it again, so the two children make 2000
      // updates in all. If one process overwrote the other's change, the final count would be off
      // or a lookup would fail.
      for (int i = 0; i < kCycles; ++i) {
        TZOLSession* h = ZOLSessionMan().GetSession("shared", id.c_str());
        if (!h) {
          ++bad;
          continue;
        }
        freeSession(nullptr, h, ZOL_TANY);
      }
      // _exit skips destructors, so a child does not delete the shared folder while its sibling
      // still uses it, and it does not go on to run the remaining tests.
      _exit(bad == 0 ? 0 : 1);
    }
    ASSERT_GT(kid, 0);
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(Manager()["shared:Sessions"][id], "0");
  EXPECT_FALSE(Exists(manFile_ + ".tmp"));
}

// ---- the script classes

class SessionScriptTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The string list class is registered by hand because OnlineUser and OnlineSession accept only
    // a list value as the place for their answer.
    listMan_ =
        ZOL_NewAnyMan("tstringlist", reinterpret_cast<ZOL_AnyCreateFn>(&createTStringList), &freeNativeObject,
                      reinterpret_cast<void*>(&TStringListmethod), &TStringListOperator, &TStringListMethodsInfo);
    ZOL_SetTypeAny(L, &man_v, ZOL_NewAnyWithDataEx(L, SessionManMan(), NewSessionMan(L, nullptr, 0)));
  }
  void TearDown() override {
    // The values go first: releasing a session gives its handle back to the manager, and releasing
    // a list needs the class that is freed two lines below.
    for (TObject& v : values_) ZOL_FreeObjectContent(L, &v);
    values_.clear();
    ZOL_FreeObjectContent(L, &man_v);
    ZOL_FreeAnyMan(listMan_);
    SessionTest::TearDown();
  }
  TObject* Str(const std::string& s) {
    values_.emplace_back();
    // The length is passed along, so a text with a NUL inside reaches the method whole.
    ZOL_SetStringEx(L, &values_.back(), s.data(), s.size());
    return &values_.back();
  }
  TObject* Int(int i) {
    values_.emplace_back();
    ZOL_SetInt(L, &values_.back(), i);
    return &values_.back();
  }
  TObject* List() {
    values_.emplace_back();
    ZOL_SetTypeAny(L, &values_.back(), ZOL_NewAnyWithDataEx(L, listMan_, createTStringList(L, nullptr, 0)));
    return &values_.back();
  }
  TObject* Result() {
    values_.emplace_back();
    return &values_.back();
  }
  // Calls the manager as a script would. The return value tells whether the request was accepted,
  // and what it produced is in result.
  int Man(const char* name, std::vector<TObject*> args, TObject* result, int isSet = 0) {
    return SessionManMethod(L, &man_v, name, args.data(), static_cast<int>(args.size()), result, isSet);
  }
  // Any native value passes the tag check, so this may be used only on results that hold a session
  // or no native value; a list would be misread as a session.
  static TZOLSession* SessionOf(TObject* v) {
    return v->tag == ZOL_TANY ? static_cast<TZOLSession*>(ZOL_GetAny(v)->data) : nullptr;
  }

  _TAnyMan* listMan_ = nullptr;
  TObject man_v;
  // Callers keep pointers to earlier values while new ones are added. A deque leaves them valid
  // when it grows at the end, where a vector could move them.
  std::deque<TObject> values_;
};

TEST_F(SessionScriptTest, ManagerMethodsAsATable) {
  // The order of rows matters, since sessions of "ivan" stay held between them: the second row's
  // limit of 2 passes because only one exists by then. A limit of 0 is still an accepted call,
  // answer 1, whose result is the integer 0.
  struct Case {
    const char* name;
    std::vector<int> args;  // 0 user text, 1 number 2, 2 list, 3 number 0, 4 id text, 5 wide text, 6 text with NUL
    int isSet;
    int answer;
    int made;  // 1 a session value, 0 the integer 0, -1 result untouched
  } cases[] = {
      {"NewSession", {0}, 0, 1, 1},        {"newsession", {0, 1}, 0, 1, 1},     {"NEWSESSION", {0, 3}, 0, 1, 0},
      {"NewSession", {}, 0, 0, -1},        {"NewSession", {1}, 0, 0, -1},       {"NewSession", {0, 0}, 0, 0, -1},
      {"NewSession", {5}, 0, 0, -1},       {"NewSession", {0}, 1, 0, -1},       {"GetSession", {0, 4}, 0, 1, 0},
      {"GetSession", {0, 1}, 0, 0, -1},    {"GetSession", {}, 0, 0, -1},        {"DeleteSession", {0, 4}, 0, 1, -1},
      {"DeleteSession", {}, 0, 0, -1},     {"OnlineUser", {2}, 0, 1, -1},       {"OnlineUser", {0}, 0, 0, -1},
      {"OnlineUser", {2, 2}, 0, 0, -1},    {"OnlineSession", {0, 2}, 0, 1, -1}, {"OnlineSession", {2}, 0, 0, -1},
      {"OnlineSession", {0, 0}, 0, 0, -1}, {"Unknown", {}, 0, 0, -1},           {"NewSession", {6}, 0, 0, -1},
      {"GetSession", {0, 6}, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.args.size()));
    std::vector<TObject*> args;
    for (int a : c.args) {
      if (a == 0) args.push_back(Str("ivan"));
      if (a == 1) args.push_back(Int(2));
      if (a == 2) args.push_back(List());
      if (a == 3) args.push_back(Int(0));
      if (a == 4) args.push_back(Str("{00000000-0000-0000-0000-000000000000}"));
      // Read as a C string this would be the valid name "ivan". The request must be refused
      // because of what follows the NUL.
      if (a == 6) args.push_back(Str(std::string("ivan\0/../x", 11)));
      if (a == 5) {
        values_.emplace_back();
        ZOL_SetWString(L, &values_.back(), u"ivan");
        args.push_back(&values_.back());
      }
    }
    // The result starts as a string, a type none of these methods produces, so the tag shows
    // afterwards whether it was written.
    TObject* r = Str("untouched");
    EXPECT_EQ(Man(c.name, args, r, c.isSet), c.answer);
    if (c.made == 1) {
      ASSERT_NE(SessionOf(r), nullptr);
      EXPECT_EQ(SessionOf(r)->UserId, "ivan");
    } else if (c.made == 0) {
      EXPECT_EQ(r->tag, ZOL_TINT);
      EXPECT_EQ(int{r->value.i}, 0);
    } else {
      EXPECT_EQ(r->tag, ZOL_TSTRING);
    }
  }
}

TEST_F(SessionScriptTest, SessionValuesAndRelease) {
  TObject* s = Result();
  ASSERT_EQ(Man("NewSession", {Str("judy")}, s), 1);
  TZOLSession* session = SessionOf(s);
  ASSERT_NE(session, nullptr);
  TObject* list = List();
  ASSERT_EQ(Man("OnlineSession", {Str("judy"), list}, Result()), 1);
  TStringList* l = nullptr;
  ASSERT_EQ(ZOL_isTStringList(L, list, &l), 1);
  EXPECT_EQ(Items(*l), std::vector<std::string>{session->SessionId});
  TObject* again = Result();
  ASSERT_EQ(Man("GetSession", {Str("JUDY"), Str(session->SessionId)}, again), 1);
  EXPECT_EQ(SessionOf(again), session);
  EXPECT_EQ(session->Refs, 2);
  // Every call goes through the first value, s. For an assignment, isSet is 1 and result carries
  // the new value in.
  auto call = [&](const char* name, TObject* result, int isSet = 0, std::vector<TObject*> args = {}) {
    return SessionMethod(L, s, name, args.data(), static_cast<int>(args.size()), result, isSet);
  };
  TObject* r = Result();
  ASSERT_EQ(call("Refs", r), 1);
  EXPECT_EQ(int{r->value.i}, 2);
  ASSERT_EQ(call("userid", r, 0, {Int(1)}), 1);  // arguments do not matter
  EXPECT_EQ(std::string(r->value.s), "judy");
  ASSERT_EQ(call("SessionId", r), 1);
  EXPECT_EQ(std::string(r->value.s), session->SessionId);
  ASSERT_EQ(call("LiveSeconds", Int(42), 1), 1);
  EXPECT_EQ(session->LiveSeconds, 42);
  // A text is refused even though it reads as a number, and the lifetime stays 42.
  EXPECT_EQ(call("LiveSeconds", Str("42"), 1), 0);
  ASSERT_EQ(call("LiveSeconds", r), 1);
  EXPECT_EQ(int{r->value.i}, 42);
  // Moving the clock makes the time of UpdateTime differ from that of creation; with the clock
  // pinned, LastActive can then be compared with Vq_Now directly.
  clock_.Advance(10);
  ASSERT_EQ(call("UpdateTime", r), 1);
  ASSERT_EQ(call("LastActive", r), 1);
  EXPECT_EQ(r->tag, ZOL_TREAL);
  EXPECT_DOUBLE_EQ(double{r->value.d}, Vq_Now());
  // Without an INI handler registered the store answers nothing.
  EXPECT_EQ(call("ReadString", r, 0, {Str("s"), Str("k"), Str("")}), 0);
  // Releasing the values gives the handles back.
  ZOL_FreeObjectContent(L, again);
  EXPECT_EQ(session->Refs, 1);
  ZOL_FreeObjectContent(L, s);
  // Reading the object after its last release is valid only because memory mode keeps it in the
  // manager's map until a reclaim pass.
  EXPECT_EQ(session->Refs, 0);
}

// A stand-in INI handler: records what it was asked and which store it saw.
struct StoreCall {
  std::string name;
  void* store = nullptr;
  int nargs = 0;
  int isSet = 0;
};
StoreCall lastStoreCall;
// The answers 5 and 7 are unlike the 0 and 1 of the session methods, so the test can see that both
// come back from the handler unchanged.
int FakeIniMethod(ZOL_State* L, TObject* self, const char* name, TObject**, int nargs, TObject* result, int isSet) {
  TSafeClassStore* store = NativeClassStore(self);
  lastStoreCall = {name, store ? store->object : nullptr, nargs, isSet};
  ZOL_SetInt(L, result, 7);
  return 5;
}

TEST_F(SessionScriptTest, OtherRequestsGoToTheVariableStore) {
  _TAnyMan* fake = ZOL_NewAnyMan("tmeminifile", nullptr, &freeNativeObject, reinterpret_cast<void*>(&FakeIniMethod),
                                 nullptr, nullptr);
  MemIniFileMan = fake;
  TObject* s = Result();
  ASSERT_EQ(Man("NewSession", {Str("kim")}, s), 1);
  TObject* r = Result();
  std::vector<TObject*> args = {Str("sec"), Str("key")};
  EXPECT_EQ(SessionMethod(L, s, "ReadString", args.data(), 2, r, 0), 5);
  EXPECT_EQ(lastStoreCall.name, "ReadString");
  // The handler must work on the session's own store and not on a copy, or script writes would be
  // lost.
  EXPECT_EQ(lastStoreCall.store, SessionOf(s)->Variables);
  EXPECT_EQ(lastStoreCall.nargs, 2);
  EXPECT_EQ(int{r->value.i}, 7);
  EXPECT_EQ(SessionMethod(L, s, "Anything", nullptr, 0, r, 1), 5);
  EXPECT_EQ(lastStoreCall.isSet, 1);
  // The store outlives the temporary object.
  EXPECT_EQ(SessionOf(s)->Variables->WriteString("a", "b", "c"), true);
  // The global pointer is cleared before its target is freed. SessionValuesAndRelease also relies
  // on no handler being registered.
  MemIniFileMan = nullptr;
  ZOL_FreeAnyMan(fake);
}

TEST(SessionNames, PlainUsersAndIds) {
  EXPECT_TRUE(PlainSessionUser("alice"));
  // A single dot, a hyphen and a space are allowed; only two dots in a row are refused, even
  // inside a name such as "a..b".
  EXPECT_TRUE(PlainSessionUser("a.b-c d"));
  // Bytes above 7F pass, so names in GBK can be used.
  EXPECT_TRUE(PlainSessionUser("\xB0\xA1"));
  for (const char* bad : {"", "..", "a..b", "a/b", "a\\b", "a[", "a]", "a=b", "a\x7f", "a\tb"})
    EXPECT_FALSE(PlainSessionUser(bad)) << bad;
  EXPECT_FALSE(PlainSessionUser(std::string(256, 'a')));
  std::string id = "{abcdef01-2345-6789-abcd-ef0123456789}";
  EXPECT_TRUE(SessionIdForm(id));
  EXPECT_EQ(id, "{ABCDEF01-2345-6789-ABCD-EF0123456789}");
  // Each text breaks one rule: empty, a digit short, round brackets, a plus sign for a hyphen, and
  // a letter beyond f. They are copied into strings because SessionIdForm needs an argument it can
  // change.
  for (std::string bad : {"", "{abcdef01-2345-6789-abcd-ef012345678}", "(abcdef01-2345-6789-abcd-ef0123456789)",
                          "{abcdef01+2345-6789-abcd-ef0123456789}", "{abcdef01-2345-6789-abcd-ef012345678g}"})
    EXPECT_FALSE(SessionIdForm(bad)) << bad;
}

}  // namespace
