// The main logger set up from the command line, in a program of its own: it
// replaces the process-wide default logger.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include <spdlog/spdlog.h>

#include "runtime/services/logging.h"
#include "support/value_fixture.h"

namespace fs = boost::filesystem;

namespace {

TEST(LoggingInit, MainLoggerUnderTheWorkingDirectory) {
  zoltest::TempDataDir dir;
  std::string cwd = fs::current_path().string();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::vector<std::string> args = {"prog", "--minloglevel", "3"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  ZOL_Logging_V2::Init(int(argv.size()), argv.data(), true);
  ASSERT_EQ(chdir(cwd.c_str()), 0);

  auto& l = ZOL_Logging_V2::logger();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->name(), "main");
  EXPECT_EQ(spdlog::get("main").get(), l.get());
  EXPECT_EQ(ZOL_Logging_V2::sinks_.size(), 2u);
  l->info("not written: below the level");
  l->error("written {}", 7);
  l->flush();

  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(fs::path(dir.path()) / "log")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  // Named after this executable, without a start line at level warning.
  std::string name = files[0].filename().string();
  const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
  EXPECT_EQ(name.rfind(self + "_", 0), 0u) << name << " " << self;
  std::ifstream f(files[0].string());
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str().find("start."), std::string::npos) << ss.str();
  EXPECT_EQ(ss.str().find("not written"), std::string::npos);
  EXPECT_NE(ss.str().find("][E] written 7\n"), std::string::npos) << ss.str();
}

}  // namespace
