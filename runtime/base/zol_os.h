#pragma once
// The executable's directory and the data directory, where configuration
// files and the day log live. Until a host fixes the data directory (init,
// set_data_dir), $VQ_DATA_PATH stands for it when set, else the executable's
// directory. Directories are kept without a final '/'.
#include <string>

#include "runtime/base/export.h"
#include "runtime/base/export_cxx.h"

ZOL_API char* zol_os_path;
ZOL_API char* zol_os_data_dir;
ZOL_API int zol_os_set_data_dir;

class ZOL_OS {
 public:
  virtual ~ZOL_OS();

  // The executable's directory (the working directory when /proc cannot
  // tell); null when neither can be read.
  ZOL_CXX_API static const char* path();
  ZOL_CXX_API static const char* data_dir();
  // 1 once a data directory was given (option, $VQ_DATA_PATH, set_data_dir).
  ZOL_CXX_API static int is_set_data_dir();
  // Returns the directory in force before; every text handed out stays valid.
  ZOL_CXX_API static const char* set_data_dir(const char* dir);
  // "--data-dir" (also "-d" with shortOption) and "--cwd" from the command
  // line; parse errors are printed and ignored.
  ZOL_CXX_API static void init(int argc, char** argv, bool shortOption);
  ZOL_CXX_API static void cleanup();
  ZOL_CXX_API static std::string ini_path(const char* name);
  ZOL_CXX_API static void chomp(char* s);
};

// Every '\' becomes '/', in place.
ZOL_API char* standardfilename(char* s);
// "<data dir>/zolsvr.ini" and "<data dir>/market.ini", fixed at the first call
// (never cut, however long the directory).
ZOL_API const char* ZOLSVR_INI_PATH();
ZOL_API const char* MARKET_INI_PATH();
std::string EVENT_PROGRAM_PATH(const char* dir);
std::string MEMDB64_PROGRAM_PATH(const char* dir);

namespace zol {
// left and right with one '/' between them unless left is empty, ends in '/'
// or right begins with '/'.
std::string JoinPath(const std::string& left, const std::string& right);
}  // namespace zol
