#pragma once
// Diagnostic logging of the runtime on spdlog. A hosting program sets up the
// "main" logger (Init, InitDefault); until then logger() hands out a colour
// console logger named "console". Set-up is for start-up, before other
// threads log: the static members take no lock. Logging itself is thread-safe.
//
// The header names spdlog's types without including spdlog, so that a host
// that only sets logging up needs neither spdlog's nor fmt's headers and
// libraries; code that logs through a logger includes <spdlog/spdlog.h>.
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "runtime/base/export_cxx.h"

namespace spdlog {
class logger;
namespace sinks {
class sink;
}  // namespace sinks
using sink_ptr = std::shared_ptr<sinks::sink>;
}  // namespace spdlog

class ZOL_Logging_V2 {
 public:
  // The default logger; on first use without set-up, the "console" logger.
  // May stay empty when spdlog fails: callers test it before logging.
  ZOL_CXX_API static std::shared_ptr<spdlog::logger>& logger();
  // A logger built by Create under that name, or null.
  ZOL_CXX_API static std::shared_ptr<spdlog::logger> get_logger(const char* name);
  // A named logger on standard output and a daily file "<dir>/log/<name>_<start>.log";
  // dir null means ".". Not the default logger.
  ZOL_CXX_API static std::shared_ptr<spdlog::logger> Create(const char* name, const char* dir);
  // The main logger named name, writing to "<dir>/log/<name>_<start>.log".
  ZOL_CXX_API static void InitDefault(const char* name, const char* dir);
  // Options from the command line, then the main logger "main" named after the
  // executable, under the working directory (useCwd) or the data directory.
  ZOL_CXX_API static void Init(int argc, char** argv, bool useCwd);
  // Fills the option flags; a value that does not convert throws the option
  // parser's exception. Options not described are passed over.
  ZOL_CXX_API static void parse_cmd_line(int argc, char** argv);
  ZOL_CXX_API static std::string module_dir();

  // Never destroyed (nor the logger and sinks they hold): the module's threads may log while the
  // C runtime's exit destroys its statics.
  ZOL_CXX_API static std::shared_ptr<spdlog::logger>& logger_;
  ZOL_CXX_API static std::vector<spdlog::sink_ptr>& sinks_;
  ZOL_CXX_API static int FLAGS_v;
};

namespace zol_logging {
// Option flags of parse_cmd_line.
struct Flags {
  std::string vmodule;
  int logtostderr = 0;
  int colorlogtostderr = 0;
  int stderrthreshold = 0;
  int minloglevel = 2;
  std::string log_dir = ".\\log\\";
};
Flags& flags();
// "<dir>/log/<name>_<YYYYMMDDTHHMMSS>.log" for the given local start time.
std::string LogFilePath(const std::string& dir, const std::string& name, time_t start);
}  // namespace zol_logging
