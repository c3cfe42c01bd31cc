// Module, executable and application directories.
#include "runtime/services/configdirs.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "runtime/base/zol_os.h"
#include "runtime/services/process_args.h"

namespace vq {

// dladdr maps an address to the loaded object that contains it, and the path it reports is cut at
// the last slash. A null handle that yields no name leaves the buffer empty, so the search for a
// slash fails and /proc/self/exe is read instead.
char* getmodulepathbyhandle(void* handle, bool withSlash) {
  const void* addr;
  if (handle == reinterpret_cast<void*>(-1)) {
    // This function's own address lies in this module, so dladdr reports this module's file.
    addr = reinterpret_cast<const void*>(&getmodulepathbyhandle);
  } else if (!handle) {
    addr = dlsym(RTLD_DEFAULT, "_DYNAMIC");
    if (!addr) addr = dlsym(RTLD_DEFAULT, "dbkFCallWrapperAddr");
  } else {
    addr = handle;
  }
  Dl_info info{};
  char name[PATH_MAX + 1] = {};  // whole: a cut path names another directory
  if (addr && dladdr(addr, &info) && info.dli_fname) {
    std::strncpy(name, info.dli_fname, PATH_MAX);
  } else if (handle) {
    // A non-null handle stops here, since going on to /proc/self/exe would answer with the main
    // program's directory.
    return strdup(withSlash ? "./" : ".");
  }
  // The main program often exports neither symbol: its directory is that of
  // /proc/self/exe, never the working directory.
  char* slash = std::strrchr(name, '/');
  if (!slash) {
    // readlink adds no NUL; the PATH_MAX limit leaves the last byte of name free for it.
    const ssize_t n = readlink("/proc/self/exe", name, PATH_MAX);
    if (n <= 0) return strdup("./");
    name[n] = '\0';
    slash = std::strrchr(name, '/');
    if (!slash) return strdup("./");
  }
  // "/opt/app/tool" becomes "/opt/app/" with the slash and "/opt/app" without it.
  slash[withSlash ? 1 : 0] = '\0';
  return strdup(name);
}

}  // namespace vq

namespace {

// Computed once; a thread that loses the race frees its own copy.
const char* Cached(std::atomic<char*>& cache, char* (*compute)()) {
  char* have = cache.load(std::memory_order_acquire);
  if (have) return have;
  char* mine = compute();
  // A failed exchange loads the winner's pointer into have. The release half publishes the text
  // before its pointer, matching the acquire load above. If compute gives null, the slot stays
  // null and the next call tries again.
  if (cache.compare_exchange_strong(have, mine, std::memory_order_acq_rel)) return mine;
  free(mine);
  return have;
}

std::atomic<char*> exeDir{nullptr}, exeDirBare{nullptr}, moduleDir{nullptr}, appDir{nullptr};

const char* ExeDir() {
  return Cached(exeDir, [] { return vq::getmodulepathbyhandle(nullptr, true); });
}

// The choice is made once and kept, so a plugin folder created later changes nothing. strdup gives
// this slot its own text, because Cached may free what compute returns while ExeDir's text belongs
// to another slot.
const char* AppDir() {
  return Cached(appDir, [] {
    const std::string plugin = std::string(ExeDir()) + "plugin/";
    struct stat st;
    return strdup(stat(plugin.c_str(), &st) == 0 ? ExeDir() : Vq_ModulePath());
  });
}

}  // namespace

const char* Vq_ModulePath(void) {
  return Cached(moduleDir, [] { return vq::getmodulepathbyhandle(reinterpret_cast<void*>(-1), true); });
}

const char* Vq_GetUserConfigHome(int kind) {
  switch (kind) {
    case 0:
      return ExeDir();
    case 2:
      return Vq_ModulePath();
    case 3:
      return ZOL_OS::data_dir();
    default:
      return AppDir();
  }
}

const char* Vq_ExecPath(void) { return ExeDir(); }
const char* ZOL_GetExecPath(void) { return ExeDir(); }
const char* Vq_GetAppPath(void) { return AppDir(); }
const char* Vq_GetUserProfileHomeInstance(int kind) { return Vq_GetUserConfigHome(kind); }
const char* Vq_GetUserProfileHome(void) { return AppDir(); }
const char* Vq_GetHomePath(int kind) { return Vq_GetUserConfigHome(kind); }
const char* Vq_GetIniPath(int kind, char*) { return Vq_GetUserConfigHome(kind); }

namespace ZOL {
const char* get_path() {
  // Needs a slot of its own, because exeDir holds the form with the slash.
  return Cached(exeDirBare, [] { return vq::getmodulepathbyhandle(nullptr, false); });
}
const char* get_path2() { return ExeDir(); }
const char* get_modulepath() { return Vq_ModulePath(); }
const char* get_apppath() { return AppDir(); }
const char* get_path2_data_dir() {
  const char* d = ZOL_GetDataDir(true);
  return d ? d : ExeDir();
}
const char* GetHomePath(int kind) { return Vq_GetUserConfigHome(kind); }
const char* GetConfigHome(int kind) { return Vq_GetUserConfigHome(kind); }
const char* GetUserProfileHomeInstance(int kind) { return Vq_GetUserConfigHome(kind); }
const char* GetIniPath(int kind, char*) { return Vq_GetUserConfigHome(kind); }
const char* GetUserProfileHome() { return AppDir(); }
}  // namespace ZOL
