/*
 * Sets up spdlog loggers that write to standard output and to a daily file in a "log" folder. Init
 * reads the command line into the shared flags, then InitMain builds the sinks, publishes the main
 * logger in logger_ and shapes it by those flags. Create builds further named loggers and keeps
 * them in LoggerMap, where get_logger finds them. Code that logs before any set-up gets a console
 * logger from logger(). DefaultMutex guards the checks and assignments of logger_.
 */
#include "runtime/services/logging.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include <boost/filesystem.hpp>
#include <boost/program_options.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "runtime/base/failurelog.h"
#include "runtime/base/zol_os.h"

namespace {

// Made before anything else runs and never destroyed: a thread of the host's may log after the C
// runtime's exit has destroyed the other statics (while the program's own exit handlers run).
template <class T>
union Kept {
  constexpr Kept() : value() {}
  // A union does not destroy its members by itself, so with this empty body value outlives exit.
  ~Kept() {}
  T value;
};
Kept<std::shared_ptr<spdlog::logger>> keptLogger;
Kept<std::vector<spdlog::sink_ptr>> keptSinks;

}  // namespace

// The class members are references bound to the kept storage, so code using logger_ and sinks_
// reaches objects that are not torn down at exit.
std::shared_ptr<spdlog::logger>& ZOL_Logging_V2::logger_ = keptLogger.value;
std::vector<spdlog::sink_ptr>& ZOL_Logging_V2::sinks_ = keptSinks.value;
int ZOL_Logging_V2::FLAGS_v = 0;

namespace {

// Gives lines such as [2024-03-05 07:08:09.123][4711][I] text, with the thread id and a one-letter
// level.
const char kPattern[] = "[%Y-%m-%d %H:%M:%S.%e][%t][%L] %v";

struct Logger {
  std::shared_ptr<spdlog::logger> logger;
  std::vector<spdlog::sink_ptr> sinks;
};

std::map<std::string, std::shared_ptr<Logger>>& LoggerMap() {
  static std::map<std::string, std::shared_ptr<Logger>> map;
  return map;
}

// The first use of the default logger may come from any thread.
std::mutex& DefaultMutex() {
  static std::mutex m;
  return m;
}

// Errors go into ec and are dropped here; a folder that could not be made shows when the file sink
// fails to open, which the callers catch.
void EnsureDirExists(const std::string& filePath) {
  boost::system::error_code ec;
  boost::filesystem::path parent = boost::filesystem::path(filePath).parent_path();
  if (!parent.empty() && !boost::filesystem::exists(parent, ec)) boost::filesystem::create_directories(parent, ec);
}

// Either sink writes to standard output; the flag decides about colour, which automatic mode uses
// only where the terminal supports it.
spdlog::sink_ptr ConsoleSink() {
  if (zol_logging::flags().colorlogtostderr)
    return std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
  return std::make_shared<spdlog::sinks::stdout_sink_mt>();
}

void Shape(spdlog::logger& l) {
  int level = zol_logging::flags().minloglevel;
  // Clamped before the cast, since the flag may hold any int: -3 becomes trace and 99 becomes off.
  if (level < spdlog::level::trace) level = spdlog::level::trace;
  if (level > spdlog::level::off) level = spdlog::level::off;
  l.set_level(static_cast<spdlog::level::level_enum>(level));
  // Trace and debug lines may stay buffered until a line of level info or above flushes them.
  l.flush_on(spdlog::level::info);
  l.set_pattern(kPattern, spdlog::pattern_time_type::local);
}

void ReportInitFailure(const spdlog::spdlog_ex& e, const std::string& path) {
  fprintf(stderr, "%s\n", ("Log init failed: " + std::string(e.what()) + " |" + path).c_str());
}

// The main logger of InitDefault and Init.
void InitMain(const std::string& loggerName, const std::string& fileName, const std::string& dir) {
  std::string path = zol_logging::LogFilePath(dir, fileName, time(nullptr));
  EnsureDirExists(path);
  try {
    ZOL_Logging_V2::sinks_.push_back(ConsoleSink());
    // 0, 0 is the hour and minute of rotation, so a new file starts at midnight.
    ZOL_Logging_V2::sinks_.push_back(std::make_shared<spdlog::sinks::daily_file_sink_mt>(path, 0, 0));
    auto l = std::make_shared<spdlog::logger>(loggerName, ZOL_Logging_V2::sinks_.begin(), ZOL_Logging_V2::sinks_.end());
    {
      // The same mutex as in logger(), so its first-use check cannot run in the middle of this
      // assignment.
      std::lock_guard<std::mutex> lock(DefaultMutex());
      ZOL_Logging_V2::logger_ = l;
    }
    spdlog::register_logger(l);
    Shape(*l);
  } catch (const spdlog::spdlog_ex& e) {
    ReportInitFailure(e, path);
  }
  // Runs after a caught failure too: the line then goes to whatever logger_ holds, or nowhere when
  // it is empty.
  if (auto& l = ZOL_Logging_V2::logger_) l->info("{} start.", fileName);
}

std::string ExecutableStem() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "zol";
  // readlink adds no NUL, so the length comes from n. "/opt/app/server.bin" gives "server"; an
  // unreadable link gives "zol".
  return boost::filesystem::path(std::string(buf, size_t(n))).stem().string();
}

}  // namespace

namespace zol_logging {

Flags& flags() {
  static Flags f;
  return f;
}

std::string LogFilePath(const std::string& dir, const std::string& name, time_t start) {
  struct tm t;
  localtime_r(&start, &t);
  // tm_year counts from 1900 and tm_mon from 0: year 124, month 2, day 5 at 07:08:09 with name
  // "app" gives "app_20240305T070809.log".
  std::string file = fmt::format("{}_{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}.log", name, t.tm_year + 1900, t.tm_mon + 1,
                                 t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return (boost::filesystem::path(dir) / "log" / file).string();
}

}  // namespace zol_logging

std::shared_ptr<spdlog::logger>& ZOL_Logging_V2::logger() {
  std::lock_guard<std::mutex> lock(DefaultMutex());
  if (logger_) return logger_;
  try {
    // Looked up first because spdlog throws when a name is registered twice. If creation fails,
    // the returned pointer is empty.
    auto l = spdlog::get("console");
    if (!l) l = spdlog::stdout_color_mt("console", spdlog::color_mode::automatic);
    logger_ = l;
  } catch (const spdlog::spdlog_ex& e) {
    fprintf(stderr, "create default console loggger error: %s!\n", e.what());
  }
  return logger_;
}

std::shared_ptr<spdlog::logger> ZOL_Logging_V2::get_logger(const char* name) {
  if (!name) return nullptr;
  // Finds what Create stored; the main logger is registered with spdlog instead and is not in this
  // map.
  auto it = LoggerMap().find(name);
  return it == LoggerMap().end() ? nullptr : it->second->logger;
}

std::shared_ptr<spdlog::logger> ZOL_Logging_V2::Create(const char* name, const char* dir) {
  std::string n = name ? name : "";
  std::string path = zol_logging::LogFilePath(dir ? dir : ".", n, time(nullptr));
  EnsureDirExists(path);
  auto rec = std::make_shared<Logger>();
  try {
    rec->sinks.push_back(ConsoleSink());
    rec->sinks.push_back(std::make_shared<spdlog::sinks::daily_file_sink_mt>(path, 0, 0));
    rec->logger = std::make_shared<spdlog::logger>(n, rec->sinks.begin(), rec->sinks.end());
    Shape(*rec->logger);
  } catch (const spdlog::spdlog_ex& e) {
    ReportInitFailure(e, path);
    // The caller gets the default logger, and the map keeps whatever it held under this name.
    return logger();
  }
  rec->logger->info("{} start.", n);
  // A second Create with the same name replaces the entry; the earlier logger lives on while
  // someone still holds it.
  LoggerMap()[n] = rec;
  return rec->logger;
}

void ZOL_Logging_V2::InitDefault(const char* name, const char* dir) {
  std::string n = name ? name : "";
  InitMain(n, n, dir ? dir : ".");
}

void ZOL_Logging_V2::Init(int argc, char** argv, bool useCwd) {
  // Must come first, because ConsoleSink and Shape read the flags while InitMain runs.
  parse_cmd_line(argc, argv);
  std::string dir =
      useCwd ? boost::filesystem::current_path().string() : std::string(ZOL_OS::data_dir() ? ZOL_OS::data_dir() : ".");
  InitMain("main", ExecutableStem(), dir);
}

void ZOL_Logging_V2::parse_cmd_line(int argc, char** argv) {
  namespace po = boost::program_options;
  zol_logging::Flags& f = zol_logging::flags();
  po::options_description desc;
  desc.add_options()("v", po::value<int>(&FLAGS_v), "vlog")("vmodule", po::value<std::string>(&f.vmodule), "vmodule")(
      "logtostderr", po::value<int>(&f.logtostderr), "logtostderr")(
      "colorlogtostderr", po::value<int>(&f.colorlogtostderr), "colorlogtostderr, 0, 1")(
      "stderrthreshold", po::value<int>(&f.stderrthreshold),
      "DEBUG, INFO, WARNING, ERROR, and FATAL are 0, 1, 2, 3, 4")(
      "minloglevel", po::value<int>(&f.minloglevel), "DEBUG, INFO, WARNING, ERROR, and FATAL are 0, 1, 2, 3, 4")(
      "log_dir", po::value<std::string>(&f.log_dir), "log_dir");
  po::variables_map vm;
  // allow_unregistered lets the host program's own options pass without an exception.
  po::store(po::command_line_parser(argc, argv).options(desc).style(1023).allow_unregistered().run(), vm);
  // notify writes the parsed values into FLAGS_v and the flags. No defaults are declared, so an
  // option not given leaves its field as it was.
  po::notify(vm);
}

std::string ZOL_Logging_V2::module_dir() { return "."; }
