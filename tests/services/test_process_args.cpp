// The process's parameters from /proc and the runtime directories taken from
// them: a copy of this program is started with argument tables and reports
// what it sees.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/services/process_args.h"

namespace {

const char kChildVar[] = "ZOL_PARAMS_CHILD";

std::string OrNull(const char* s) { return s ? std::string("[") + s + "]" : std::string("null"); }

// In the child: one line per answer on standard output.
struct ChildMode {
  ChildMode() {
    const char* what = getenv(kChildVar);
    if (!what) return;
    std::string out = "count=" + std::to_string(ZOL_ParamCount()) + "\n";
    for (int i = 1; i <= ZOL_ParamCount() + 1; ++i) out += std::to_string(i) + "=" + OrNull(ZOL_ParamStr(i)) + "\n";
    out += "sys0=" + OrNull(ZOL_SysParamStr(0)) + " syscount=" + std::to_string(ZOL_SysParamCount()) + "\n";
    out += "data=" + OrNull(ZOL_GetDataDir(false)) + OrNull(ZOL_GetDataDir(true)) + "\n";
    out += "lib=" + OrNull(ZOL_GetGlobalLibPath(false)) + "\n";
    out += "plugin=" + OrNull(ZOL_GetPluginDir(true)) + "\n";
    if (std::string(what) == "late") {
      // Not found stays not found until a setter replaces it.
      setenv("VQ_DATA_DIR", "/late", 1);
      out += "late=" + OrNull(ZOL_GetDataDir(false));
      ZOL_SetDataDir("/set/x/");
      out += OrNull(ZOL_GetDataDir(false)) + OrNull(ZOL_GetDataDir(true)) + "\n";
    }
    fwrite(out.data(), 1, out.size(), stdout);
    fflush(stdout);
    _exit(0);
  }
} childMode;

std::string RunChild(const std::vector<std::string>& args, const char* mode = "plain",
                     const char* dataDirEnv = nullptr) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    setenv(kChildVar, mode, 1);
    if (dataDirEnv)
      setenv("VQ_DATA_DIR", dataDirEnv, 1);
    else
      unsetenv("VQ_DATA_DIR");
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(const_cast<char*>("prog"));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(self.c_str(), argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST(ProcessArgs, ArgumentTables) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    std::string expect;
  } cases[] = {
      // A quoted argument keeps its blank; /proc joins the vector with blanks,
      // so an unquoted blank splits.
      {{"\"a b\"", "c"},
       nullptr,
       "count=2\n1=[a b]\n2=[c]\n3=null\nsys0=[a b] syscount=1\ndata=nullnull\nlib=null\nplugin=null\n"},
      {{"a b", "c"},
       nullptr,
       "count=3\n1=[a]\n2=[b]\n3=[c]\n4=null\nsys0=[a] syscount=2\ndata=nullnull\nlib=null\nplugin=null\n"},
      // Bytes over 127 (UTF-8 and GBK) stay in one parameter; quotes inside
      // an argument join the pieces.
      {{"\xe6\x95\xb0\xe6\x8d\xae", "\xca\xfd\xbe\xdd", "x\"y z\"w"},
       nullptr,
       "count=3\n1=[\xe6\x95\xb0\xe6\x8d\xae]\n2=[\xca\xfd\xbe\xdd]\n3=[xy zw]\n4=null\n"
       "sys0=[\xe6\x95\xb0\xe6\x8d\xae] syscount=2\ndata=nullnull\nlib=null\nplugin=null\n"},
      // Options, any letter case, later ones winning; -libpath as the last
      // argument names nothing.
      {{"--DATA-DIR=/srv/x/", "--plugin-dir=/p", "-libpath", "/opt/lib", "--data-dir=/srv/y/"},
       "/env",
       "count=5\n1=[--DATA-DIR=/srv/x/]\n2=[--plugin-dir=/p]\n3=[-libpath]\n4=[/opt/lib]\n5=[--data-dir=/srv/y/]\n"
       "6=null\nsys0=[--DATA-DIR=/srv/x/] syscount=4\ndata=[/srv/y][/srv/y/]\nlib=[/opt/lib]\nplugin=[/p/]\n"},
      {{"x", "-LIBPATH"},
       "/env/d/",
       "count=2\n1=[x]\n2=[-LIBPATH]\n3=null\nsys0=[x] syscount=1\ndata=[/env/d][/env/d/]\nlib=null\nplugin=null\n"},
      // An empty argument leaves no trace in the joined line; a pair of
      // quotes standing alone is passed over.
      {{"a", "", "\"\"", "b"},
       nullptr,
       "count=2\n1=[a]\n2=[b]\n3=null\nsys0=[a] syscount=1\ndata=nullnull\nlib=null\nplugin=null\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunChild(c.args, "plain", c.env), c.expect) << c.args[0];
}

TEST(ProcessArgs, NotFoundIsKeptUntilSet) {
  std::string out = RunChild({"q"}, "late");
  EXPECT_NE(out.find("late=null[/set/x][/set/x/]\n"), std::string::npos) << out;
}

TEST(ProcessArgs, OwnProcess) {
  EXPECT_EQ(ZOL_ParamStr(-1), nullptr);
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  EXPECT_STREQ(ZOL_ParamStr(0), exe);
  const char* first = ZOL_ParamStr(0);
  ZOL_ParamStr(50);
  EXPECT_EQ(ZOL_ParamStr(0), first);  // cached texts do not move
  EXPECT_EQ(ProcValue("no-such-entry", false), "");
  std::string part;
  const char* rest = GetParamStr("  \"\" \"\"  x\"a\"\"b\" tail", part);
  EXPECT_EQ(part, "xab");
  EXPECT_STREQ(rest, " tail");
}

}  // namespace
