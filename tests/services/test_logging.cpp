// The runtime's logger: the console default, named loggers with their day
// files, the log file names and the command-line options.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/program_options/errors.hpp>

#include <spdlog/spdlog.h>

#include "runtime/services/logging.h"
#include "support/value_fixture.h"

namespace fs = boost::filesystem;

namespace {

// The pointers lead into the strings of args, so args must outlive the result and stay unchanged
// while it is in use. No null pointer ends the list; callers pass its size as the count.
std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> v;
  for (auto& a : args) v.push_back(&a[0]);
  return v;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p.string());
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(Logging, DefaultLoggerIsOneConsoleLogger) {
  auto& first = ZOL_Logging_V2::logger();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name(), "console");
  EXPECT_EQ(ZOL_Logging_V2::logger().get(), first.get());
  EXPECT_EQ(spdlog::get("console").get(), first.get());
}

TEST(Logging, LogFileNameCarriesTheStartTime) {
  const char* saved = getenv("TZ");
  // The text is copied because setenv may invalidate what getenv returned. After this, saved only
  // tells whether TZ was set at all, so that the end of the test can leave an absent variable
  // absent.
  std::string keep = saved ? saved : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // 2023-12-13 04:15:31 UTC.
  EXPECT_EQ(zol_logging::LogFilePath("/opt/app", "runner", 1702440931), "/opt/app/log/runner_20231213T041531.log");
  EXPECT_EQ(zol_logging::LogFilePath(".", "db", 0), "./log/db_19700101T000000.log");
  if (saved)
    setenv("TZ", keep.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(Logging, CreatedLoggerWritesItsDayFileAndIsFoundByName) {
  zoltest::TempDataDir dir;
  auto l = ZOL_Logging_V2::Create("db", dir.path().c_str());
  ASSERT_TRUE(l);
  EXPECT_EQ(l->name(), "db");
  EXPECT_EQ(ZOL_Logging_V2::get_logger("db").get(), l.get());
  EXPECT_FALSE(ZOL_Logging_V2::get_logger("other"));
  // Not the default logger, and not in spdlog's registry.
  EXPECT_NE(ZOL_Logging_V2::logger().get(), l.get());
  EXPECT_FALSE(spdlog::get("db"));
  l->warn("line {}", 42);
  l->debug("hidden below the default level");
  // Without the flush the line could still sit in a buffer when the file is read below.
  l->flush();

  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(fs::path(dir.path()) / "log")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  // spdlog's daily sink puts the date between the start time and ".log".
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  // Sixteen bytes fit exactly: one for the underscore, ten for the date, four for .log and the
  // terminator.
  char day[16];
  strftime(day, sizeof day, "_%Y-%m-%d.log", &t);
  std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind("db_", 0), 0u) << name;
  // The start time is not known here, so only the length is compared: 3 for db_, 15 for the start
  // time, 11 for the date with its underscore and 4 for .log, 33 in all.
  EXPECT_EQ(name.size(), std::string("db_20231213T041531_2023-12-13.log").size()) << name;
  EXPECT_EQ(name.substr(name.size() - strlen(day)), day) << name;

  std::string text = ReadAll(files[0]);
  EXPECT_NE(text.find("][I] db start.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("][W] line 42\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
  // "[YYYY-MM-DD HH:MM:SS.mmm][thread][L] text"
  ASSERT_GE(text.size(), 25u);
  // Offsets in the layout above: the date fills 1 to 10, the time 12 to 19, the milliseconds 21 to
  // 23.
  EXPECT_EQ(text[0], '[');
  EXPECT_EQ(text[11], ' ');
  EXPECT_EQ(text[20], '.');
  EXPECT_EQ(text[24], ']');

  // A second Create of the name replaces the first.
  auto again = ZOL_Logging_V2::Create("db", dir.path().c_str());
  EXPECT_EQ(ZOL_Logging_V2::get_logger("db").get(), again.get());
}

TEST(Logging, CommandLineOptions) {
  // Both spellings are covered, a value in the next argument and one after an equals sign. The
  // unknown option with its 5 must neither throw nor disturb --vmod after it.
  std::vector<std::string> args = {"prog", "--v",       "3", "--minloglevel=4", "--log_dir",
                                   "/x",   "--unknown", "5", "--vmod",          "a=1"};
  auto argv = Argv(args);
  ZOL_Logging_V2::parse_cmd_line(int(argv.size()), argv.data());
  EXPECT_EQ(ZOL_Logging_V2::FLAGS_v, 3);
  EXPECT_EQ(zol_logging::flags().minloglevel, 4);
  EXPECT_EQ(zol_logging::flags().log_dir, "/x");
  EXPECT_EQ(zol_logging::flags().vmodule, "a=1");
  // The flags are shared by the whole process. They go back to their defaults here, so the check
  // of minloglevel after the failed parses expects 2 and not the 4 set above.
  zol_logging::flags() = zol_logging::Flags();
  ZOL_Logging_V2::FLAGS_v = 0;

  std::vector<std::vector<std::string>> bad = {{"prog", "--minloglevel", "x"}, {"prog", "--v", "1", "--v", "2"}};
  for (auto& b : bad) {
    auto bv = Argv(b);
    EXPECT_THROW(ZOL_Logging_V2::parse_cmd_line(int(bv.size()), bv.data()), boost::program_options::error)
        << b[1] << " " << b[2];
  }
  EXPECT_EQ(zol_logging::flags().minloglevel, 2);
  EXPECT_EQ(ZOL_Logging_V2::module_dir(), ".");
}

}  // namespace
