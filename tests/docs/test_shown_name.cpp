// The name a file is shown by stands only while its scope lives: once the scope ends, the
// thread shows what it showed before it, and a file read later by its own path is shown by that
// path. A name left standing for an ended scope points into a dead frame, so each case runs in
// a child: a crash or a hang is a failure, not the end of the run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "runtime/docs/excel_impexp.h"
#include "runtime/docs/impexp.h"
#include "runtime/docs/shown_name.h"
#include "support/child.h"
#include "support/file_bytes.h"
#include "support/tempdir.h"
#include "support/value_fixture.h"

namespace {

using zol::docs::ShownFileName;
using zol::docs::ShownName;

// How a child ended, for a failure's message.
std::string Ending(const zoltest::ChildResult& r) {
  if (r.timedOut) return "timed out";
  if (WIFSIGNALED(r.status)) return "killed by signal " + std::to_string(WTERMSIG(r.status));
  return "exit " + std::to_string(WEXITSTATUS(r.status));
}

// Scopes one after another and one inside another on one thread; the child's exit is the first
// step that showed a wrong name.
TEST(ShownNames, EndedScopesShowTheNamesBeforeThem) {
  auto steps = [] {
    // Short links, kept within their strings: an ended scope's link still reads as it was.
    const std::string a = "fd/5/a.xlsx", b = "fd/6/b.xlsx";
    // A name no scope stands for is given back as it came.
    auto own = [](const std::string& link) { return ShownFileName(link.c_str()) == link.c_str(); };
    auto shows = [](const std::string& link, const char* want) {
      const char* got = ShownFileName(link.c_str());
      return got && std::strcmp(got, want) == 0;
    };
    std::optional<ShownName> outer, inner;
    if (!own(a) || ShownFileName(nullptr) != nullptr) return 1;
    outer.emplace(a, "/share/a.xlsx");
    if (!shows(a, "/share/a.xlsx") || !own(b)) return 2;
    inner.emplace(b, "/share/sub/b.xlsx");
    if (!shows(b, "/share/sub/b.xlsx") || !shows(a, "/share/a.xlsx")) return 3;
    inner.reset();
    if (!own(b) || !shows(a, "/share/a.xlsx")) return 4;
    // The inner of two scopes for one link wins, and the outer stands again after it.
    inner.emplace(a, "/share/again/a.xlsx");
    if (!shows(a, "/share/again/a.xlsx")) return 5;
    inner.reset();
    if (!shows(a, "/share/a.xlsx") || !own(b)) return 6;
    outer.reset();
    if (!own(a) || !own(b)) return 7;
    // A scope after them all stands alone.
    outer.emplace(b, "/share/c.xlsx");
    if (!shows(b, "/share/c.xlsx") || !own(a)) return 8;
    outer.reset();
    return own(a) && own(b) ? 0 : 9;
  };
  const zoltest::ChildResult r = zoltest::RunInChild(steps, 10);
  EXPECT_TRUE(r.Exited(0)) << Ending(r);
}

class ShownNameRoad : public zoltest::ValueTest {
 protected:
  zoltest::TempDir dir_;
};

// A damaged workbook read through a descriptor is shown by the name it was given; one read by
// its own path afterwards on the same thread is shown by that path, and the process lives on.
TEST_F(ShownNameRoad, FileByPathAfterOneByDescriptor) {
  ZOL_RegisterExcelImpExp();
  const std::string viaFd = dir_.Path("fd.xlsx"), byPath = dir_.Path("path.xlsx"), out = dir_.Path("stdout");
  zoltest::WriteFileBytes(viaFd, "this is no zip archive");
  zoltest::WriteFileBytes(byPath, "PK\x03\x04 cut short");
  std::fflush(stdout);  // nothing of the runner's own in the child's buffer
  const zoltest::ChildResult r = zoltest::RunInChild([&] {
    const int sink = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (sink < 0 || dup2(sink, STDOUT_FILENO) < 0) return 90;
    const int fd = open(viaFd.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 91;
    TObject v;
    const bool first =
        ImportObjFromFd(ftXLS, L, &v, fd, "share/fd.xlsx", nullptr, nullptr, nullptr, true, false, false, false);
    close(fd);
    const bool second =
        ZOL_ImportObj(ftXLS, L, &v, byPath.c_str(), nullptr, nullptr, nullptr, true, false, false, false);
    std::fflush(stdout);
    return first || second ? 1 : 0;
  });
  ASSERT_TRUE(r.Exited(0)) << Ending(r);
  const std::string printed = zoltest::FileBytes(out);
  const std::string want[] = {"!!! xlsx open share/fd.xlsx error ", "!!! xlsx open " + byPath + " error "};
  const size_t second = printed.find('\n') + 1;
  EXPECT_EQ(printed.compare(0, want[0].size(), want[0]), 0) << printed;
  EXPECT_EQ(printed.compare(second, want[1].size(), want[1]), 0) << printed;
  EXPECT_EQ(printed.find('\n', second) + 1, printed.size()) << printed;
}

}  // namespace
