/*
 * Splits the process's command line into parameters and derives the runtime's directories from
 * them. ProcValue reads the text, GetParamStr cuts it, and ZOL_ParamStr keeps each piece it finds
 * so that its pointer stays usable. ZOL_GetCommonDir searches those parameters, then the
 * environment, and keeps the outcome in a pair of globals that ZOL_SetCommonPath replaces.
 * Directory lookups take DirMutex first and ParamsMutex inside it, so code holding ParamsMutex
 * must not ask for a directory.
 */
#include "runtime/services/process_args.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "runtime/services/configdirs.h"
#include "runtime/text/text_compare.h"
#include "runtime/base/alloc.h"

namespace {

// Marks a directory looked for and not found, while null means not looked for yet. It is no real
// address: test for it before reading, freeing or returning a slot.
char* const kNotFound = reinterpret_cast<char*>(-1);

char* ZOLDataDir = nullptr;
char* ZOLDataDir2 = nullptr;
char* ZOLPluginDir = nullptr;
char* ZOLPluginDir2 = nullptr;
char* ZOLUDBPluginDir = nullptr;
char* ZOLUDBPluginDir2 = nullptr;
char* ZOLLibPath = nullptr;
char* ZOLLibPath2 = nullptr;
char* PluginUsedPath = nullptr;
char* UDBPluginUsedPath = nullptr;
char* MasterPluginCfgPath = nullptr;
char* MasterUDBPluginCfgPath = nullptr;
int resourcerun = 0;

std::mutex& ParamsMutex() {
  static std::mutex m;
  return m;
}
// A deque keeps its elements in place: texts handed out stay valid.
std::deque<std::string>& Params() {
  static auto* p = new std::deque<std::string>;
  return *p;
}
// Guards the directory globals: a host may ask from any thread.
std::recursive_mutex& DirMutex() {
  // Recursive because ZOL_GetCommonDir calls itself for the slashed form, and BuiltOnce holds the
  // lock while its builder asks for directories.
  static std::recursive_mutex m;
  return m;
}

char* Copy(const std::string& s) { return ZOL_DupStringEx(s.data(), s.size()); }

void Release(char*& p) {
  if (p && p != kNotFound) ZOL_Free(p);
  p = nullptr;
}

// NUL is excluded so that scans stop at the end of the text; bytes from 0x80 up are ordinary
// characters.
bool IsSeparator(char c) { return c >= 1 && c <= 32; }

// Frees the cached directories at static destruction; a pointer from a directory getter must not
// be used after that.
struct Cleanup {
  ~Cleanup() {
    for (char** p :
         {&ZOLDataDir, &ZOLDataDir2, &ZOLPluginDir, &ZOLPluginDir2, &ZOLUDBPluginDir, &ZOLUDBPluginDir2, &ZOLLibPath,
          &ZOLLibPath2, &PluginUsedPath, &UDBPluginUsedPath, &MasterPluginCfgPath, &MasterUDBPluginCfgPath})
      Release(*p);
  }
} ZOLDataDirCleanup;

const char* BuiltOnce(char*& slot, std::string (*build)()) {
  std::lock_guard<std::recursive_mutex> lock(DirMutex());
  if (!slot) slot = Copy(build());
  return slot;
}

}  // namespace

std::string ProcValue(const char* name, bool isLink) {
  if (!name) return std::string();
  const std::string path = "/proc/" + std::to_string(getpid()) + "/" + name;
  if (isLink) {
    char buf[4097];
    ssize_t n = readlink(path.c_str(), buf, 4096);
    return n > 0 ? std::string(buf, n) : std::string();
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  if (fd == 0) {  // descriptor 0 was free: not ours to keep
    close(fd);
    return std::string();
  }
  // The whole file: a cut command line would cut its last parameter.
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0 || text.size() > (64u << 20)) break;
    text.append(buf, n);
  }
  close(fd);
  size_t b = 0, e = text.size();
  while (b < e && isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  text = text.substr(b, e - b);
  // The NUL that ends the last argument is not white space to isspace, so it outlives the trim and
  // becomes a blank: "prog\0-x\0" turns into "prog -x ". GetParamStr splits at these blanks.
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

std::string CmdLine() { return ProcValue("cmdline", false); }

const char* GetParamStr(const char* p, std::string& out) {
  out.clear();
  if (!p) return p;
  for (;;) {
    while (*p && IsSeparator(*p)) ++p;
    // An empty quoted parameter is passed over, since an empty out must mean the end: "" followed
    // by a gives a.
    if (p[0] == '"' && p[1] == '"') {
      p += 2;
      continue;
    }
    break;
  }
  // One pass measures and copies: quotes open and close runs in which
  // separators are ordinary bytes; the quotes themselves are dropped.
  while (*p && !IsSeparator(*p)) {
    // The text -x"a b"c d yields -xa bc and leaves p at the blank before d.
    if (*p == '"') {
      ++p;
      while (*p && *p != '"') out += *p++;
      // With the closing quote missing, the run reaches the NUL and p must stay there.
      if (*p) ++p;
    } else {
      out += *p++;
    }
  }
  return p;
}

int ParamCount() {
  const std::string line = CmdLine();
  std::string part;
  const char* p = GetParamStr(line.c_str(), part);
  int n = 0;
  for (;;) {
    p = GetParamStr(p, part);
    if (part.empty()) return n;
    ++n;
  }
}

std::string ParamStr(int i) {
  if (i < 0) return std::string();
  if (i == 0) return ProcValue("exe", true);
  const std::string line = CmdLine();
  std::string part;
  const char* p = line.c_str();
  // Piece 0 is the program's name, so i + 1 pieces are read: in "prog a b", i = 2 takes three
  // rounds and gives b.
  for (int k = 0; k <= i; ++k) {
    p = GetParamStr(p, part);
    if (part.empty()) return std::string();
  }
  return part;
}

int ZOL_ParamCount(void) { return ParamCount(); }

const char* ZOL_ParamStr(int i) {
  if (i < 0) return nullptr;
  std::lock_guard<std::mutex> lock(ParamsMutex());
  auto& params = Params();
  if (static_cast<size_t>(i) < params.size() && !params[i].empty()) return params[i].c_str();
  std::string value = ParamStr(i);
  if (value.empty()) return nullptr;
  while (params.size() <= static_cast<size_t>(i)) params.emplace_back();
  // Only an empty slot is ever filled, so no text already handed out changes. Asking for 3 first
  // leaves slots 0 to 2 empty until their own turn.
  params[i] = std::move(value);
  return params[i].c_str();
}

const char* ZOL_CmdLine(void) {
  std::lock_guard<std::mutex> lock(ParamsMutex());
  static std::string* handed = nullptr;
  if (handed) return handed->c_str();
  std::string line = CmdLine();
  // A failed read is not kept, so the next call tries again.
  if (line.empty()) return "";
  handed = new std::string(std::move(line));
  return handed->c_str();
}

void ZOL_SetResourceRun(int flag) { resourcerun = flag; }
// Unless resource-run is set, the first parameter is left out as well: for "prog s a b" the count
// is 2, with s at index 0 and a at index 1. With no parameters the count is -1.
int ZOL_SysParamCount(void) { return resourcerun ? ZOL_ParamCount() : ZOL_ParamCount() - 1; }
const char* ZOL_SysParamStr(int i) {
  if (!resourcerun) return ZOL_ParamStr(i + 1);
  return ZOL_ParamStr(i < 0 ? 0 : i);
}

char* ZOL_getmodulepathbyhandle(void* handle, bool withSlash) { return vq::getmodulepathbyhandle(handle, withSlash); }

const char* ZOL_GetCommonDir(char*& noSlash, char*& withSlash, const char* option, bool separateArgument,
                             const char* environmentName, bool slashed) {
  std::lock_guard<std::recursive_mutex> lock(DirMutex());
  if (slashed) {
    if (withSlash == kNotFound) return nullptr;
    if (withSlash) return withSlash;
    // The bare form is settled first and the slashed one built from it, so both name the same
    // directory.
    const char* bare = ZOL_GetCommonDir(noSlash, withSlash, option, separateArgument, environmentName, false);
    if (!bare) {
      withSlash = kNotFound;
      return nullptr;
    }
    std::string s = bare;
    if (!s.empty() && s.back() != '/') s += '/';
    withSlash = Copy(s);
    return withSlash;
  }
  if (noSlash == kNotFound) return nullptr;
  if (noSlash) return noSlash;
  std::string found;
  bool have = false;
  if (option && *option) {
    const size_t optLen = strlen(option);
    const int count = ZOL_ParamCount();
    // The loop runs to the end, so the last match wins: "--data-dir=/a --data-dir=/b" gives /b.
    for (int i = 1; i <= count; ++i) {
      const char* p = ZOL_ParamStr(i);
      if (!p) continue;
      if (!separateArgument) {
        if (Vq_AnsiStartsText(option, static_cast<int32_t>(optLen), p, static_cast<int32_t>(strlen(p)))) {
          found = p + optLen;
          have = true;
        }
      } else if (strlen(p) == optLen &&
                 Vq_AnsiStartsText(option, static_cast<int32_t>(optLen), p, static_cast<int32_t>(optLen))) {
        if (i < count) {
          const char* next = ZOL_ParamStr(i + 1);
          found = next ? next : "";
          have = true;
        }
      }
    }
  }
  if (!have && environmentName) {
    const char* env = getenv(environmentName);
    if (!env) {
      noSlash = kNotFound;
      return nullptr;
    }
    found = env;
    have = true;
  }
  // An option with an empty value has already set have, so the environment was not asked; the
  // outcome is kept as not found.
  if (!have || found.empty()) {
    noSlash = kNotFound;
    return nullptr;
  }
  if (found.back() == '/') found.pop_back();
  noSlash = Copy(found);
  return noSlash;
}

void ZOL_SetCommonPath(const char* path, char*& noSlash, char*& withSlash, bool unchanged) {
  std::lock_guard<std::recursive_mutex> lock(DirMutex());
  // Pointers handed out earlier for this pair end here, and path must not be one of them, because
  // it is read after the release.
  Release(noSlash);
  Release(withSlash);
  if (!path || !*path) return;
  // Both forms hold the path as given, so the slashed getter may return a text without a final
  // slash.
  if (unchanged) {
    noSlash = Copy(path);
    withSlash = Copy(path);
    return;
  }
  std::string bare = path, slashed = path;
  // The size test keeps the root directory as "/".
  if (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  if (slashed.back() != '/') slashed += '/';
  noSlash = Copy(bare);
  withSlash = Copy(slashed);
}

const char* ZOL_GetDataDir(bool slashed) {
  return ZOL_GetCommonDir(ZOLDataDir, ZOLDataDir2, "--data-dir=", false, "VQ_DATA_DIR", slashed);
}
const char* ZOL_GetPluginDir(bool slashed) {
  return ZOL_GetCommonDir(ZOLPluginDir, ZOLPluginDir2, "--plugin-dir=", false, nullptr, slashed);
}
const char* ZOL_GetUDBPluginDir(bool slashed) {
  return ZOL_GetCommonDir(ZOLUDBPluginDir, ZOLUDBPluginDir2, "--udbplugin-dir=", false, nullptr, slashed);
}
const char* ZOL_GetGlobalLibPath(bool slashed) {
  return ZOL_GetCommonDir(ZOLLibPath, ZOLLibPath2, "-libpath", true, nullptr, slashed);
}
void ZOL_SetDataDir(const char* path) { ZOL_SetCommonPath(path, ZOLDataDir, ZOLDataDir2, false); }
void ZOL_SetPluginDir(const char* path) { ZOL_SetCommonPath(path, ZOLPluginDir, ZOLPluginDir2, false); }
void ZOL_SetUDBPluginDir(const char* path) { ZOL_SetCommonPath(path, ZOLUDBPluginDir, ZOLUDBPluginDir2, false); }
void ZOL_SetGlobalLibPath(const char* path) { ZOL_SetCommonPath(path, ZOLLibPath, ZOLLibPath2, true); }

// Only the fallback is cached; the plugin directory is asked for at each call, so a later
// ZOL_SetPluginDir still takes effect here.
const char* ZOL_GetPluginUsedPath(void) {
  if (const char* d = ZOL_GetPluginDir(true)) return d;
  return BuiltOnce(PluginUsedPath, [] { return std::string(Vq_ModulePath()) + "plugin/"; });
}
const char* ZOL_GetSlavePluginCfgPath(void) { return ZOL_GetPluginUsedPath(); }
// The whole choice is frozen at the first call, so ZOL_SetDataDir and ZOL_SetPluginDir must come
// before it. Data directory /srv/d gives /srv/d/plugin/; the last resort lies under
// Vq_GetUserConfigHome(2).
const char* ZOL_GetMasterPluginCfgPath(void) {
  return BuiltOnce(MasterPluginCfgPath, [] {
    if (const char* d = ZOL_GetDataDir(true)) return std::string(d) + "plugin/";
    if (const char* p = ZOL_GetPluginDir(true)) return std::string(p);
    return std::string(Vq_GetUserConfigHome(2)) + "plugin/";
  });
}
const char* ZOL_GetUDBPluginUsedPath(void) {
  if (const char* d = ZOL_GetUDBPluginDir(true)) return d;
  return BuiltOnce(UDBPluginUsedPath, [] { return std::string(Vq_ModulePath()) + "vqudb_plugin/"; });
}
const char* ZOL_GetSlaveUDBPluginCfgPath(void) { return ZOL_GetUDBPluginUsedPath(); }
// Frozen at the first call in the same way, so the setters must run earlier.
const char* ZOL_GetMasterUDBPluginCfgPath(void) {
  return BuiltOnce(MasterUDBPluginCfgPath, [] {
    if (const char* d = ZOL_GetDataDir(true)) return std::string(d) + "vqudb_plugin/";
    if (const char* p = ZOL_GetUDBPluginDir(true)) return std::string(p);
    return std::string(Vq_GetUserConfigHome(2)) + "vqudb_plugin/";
  });
}
