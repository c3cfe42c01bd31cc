/*
 * Works out the executable's directory and the data directory, holds both in exported pointers and
 * builds file paths from them. The texts stored here come from Keep, so replacing or clearing a
 * pointer leaves earlier results readable. init and set_data_dir fix the data directory; until
 * then data_dir looks at the environment and at path on each call. The fixed ini paths are built
 * once, so the directory has to be set before they are first asked for. The mutex covers only the
 * set of kept texts, not the exported globals.
 */
#include "runtime/base/zol_os.h"

#include <limits.h>
#include <unistd.h>

#include <boost/program_options.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

char* zol_os_path = nullptr;
char* zol_os_data_dir = nullptr;
int zol_os_set_data_dir = 0;

namespace {

// Texts handed out once stay valid for the life of the process, also after
// set_data_dir, cleanup or a change of the environment.
std::mutex& TextMutex() {
  static std::mutex m;
  return m;
}
// A std::set node does not move when others are inserted, so the returned pointer stays good, and
// an equal text gets the pointer of the first copy. The set is made with new and not destroyed, so
// late static destructors can still read the texts.
const char* Keep(const std::string& text) {
  static auto* kept = new std::set<std::string>;
  std::lock_guard<std::mutex> lock(TextMutex());
  return kept->insert(text).first->c_str();
}

std::string ExecutableDirectory(bool* ok) {
  *ok = true;
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n > 0) {
    // readlink adds no terminator; the extra byte of buf holds it even when n is PATH_MAX.
    buf[n] = 0;
    char* slash = strrchr(buf, '/');
    if (slash) {
      // For "/server" the only slash is the root itself, and cutting there would leave an empty
      // text; "/opt/bin/server" becomes "/opt/bin".
      if (slash == buf) return "/";
      *slash = 0;
      return buf;
    }
  }
  if (getcwd(buf, sizeof buf)) return buf;
  *ok = false;
  return std::string();
}

}  // namespace

namespace zol {
std::string JoinPath(const std::string& left, const std::string& right) {
  if (left.empty() || left.back() == '/' || (!right.empty() && right[0] == '/')) return left + right;
  return left + "/" + right;
}
}  // namespace zol

ZOL_OS::~ZOL_OS() { cleanup(); }

const char* ZOL_OS::path() {
  if (zol_os_path) return zol_os_path;
  bool ok;
  std::string dir = ExecutableDirectory(&ok);
  // A failure is not cached, so the next call tries again.
  if (!ok) return nullptr;
  zol_os_path = const_cast<char*>(Keep(dir));
  return zol_os_path;
}

const char* ZOL_OS::data_dir() {
  if (zol_os_data_dir) return zol_os_data_dir;
  // Read while no directory was fixed, as init would take it.
  if (const char* env = getenv("VQ_DATA_PATH")) return Keep(env);
  return path();
}

// The environment counts only while no directory is fixed: once init has fallen back to the
// executable's directory, setting the variable has no effect here.
int ZOL_OS::is_set_data_dir() { return zol_os_set_data_dir || (!zol_os_data_dir && getenv("VQ_DATA_PATH")) ? 1 : 0; }

const char* ZOL_OS::set_data_dir(const char* dir) {
  const char* before = data_dir();
  zol_os_data_dir = const_cast<char*>(Keep(dir ? dir : ""));
  zol_os_set_data_dir = 1;
  return before;
}

void ZOL_OS::init(int argc, char** argv, bool shortOption) {
  namespace po = boost::program_options;
  std::string dataDir;
  bool cwd = false;
  try {
    po::options_description desc;
    desc.add_options()(shortOption ? "data-dir,d" : "data-dir", po::value<std::string>(&dataDir), "set data dir")(
        "cwd", "change work dir to data dir");
    po::variables_map vm;
    po::store(po::command_line_parser(argc, argv).options(desc).style(1023).allow_unregistered().run(), vm);
    po::notify(vm);
    cwd = vm.count("cwd") != 0;
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", e.what());
    // A failed parse counts as no options at all, so the choice below falls to the environment or
    // the executable's directory.
    dataDir.clear();
    cwd = false;
  }
  const int wasSet = zol_os_set_data_dir;
  const char* env = getenv("VQ_DATA_PATH");
  if (!dataDir.empty()) {
    zol_os_set_data_dir = 1;
    zol_os_data_dir = const_cast<char*>(Keep(dataDir));
  } else if (env) {
    zol_os_set_data_dir = 1;
    zol_os_data_dir = const_cast<char*>(Keep(env));
  } else {
    const char* p = path();
    zol_os_data_dir = p ? const_cast<char*>(Keep(p)) : nullptr;
  }
  if (cwd && (!dataDir.empty() || env || wasSet) && zol_os_data_dir) {
    if (chdir(zol_os_data_dir) != 0) {
      // ignored: the process keeps its directory
    }
  }
  path();
}

void ZOL_OS::cleanup() {
  zol_os_path = nullptr;
  zol_os_data_dir = nullptr;
}

std::string ZOL_OS::ini_path(const char* name) {
  const char* d = data_dir();
  return zol::JoinPath(d ? d : "", name ? name : "");
}

void ZOL_OS::chomp(char* s) {
  if (!s) return;
  size_t n = strlen(s);
  while (n && (s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = 0;
}

char* standardfilename(char* s) {
  if (s)
    for (char* p = s; *p; ++p)
      if (*p == '\\') *p = '/';
  return s;
}

const char* ZOLSVR_INI_PATH() {
  static const char* p = Keep(std::string(ZOL_OS::data_dir() ? ZOL_OS::data_dir() : "") + "/zolsvr.ini");
  return p;
}

const char* MARKET_INI_PATH() {
  static const char* p = Keep(std::string(ZOL_OS::data_dir() ? ZOL_OS::data_dir() : "") + "/market.ini");
  return p;
}

std::string EVENT_PROGRAM_PATH(const char* dir) { return zol::JoinPath(dir ? dir : "", "event"); }
std::string MEMDB64_PROGRAM_PATH(const char* dir) { return zol::JoinPath(dir ? dir : "", "memdb64"); }
