/*
 * Decides what a user may do from two INI files, where a key of the alternate file replaces the
 * same key of the main one. A check builds a RightsView, whose first read takes a copy of each
 * file from two process-wide slots; values are then searched in the sections kept in those copies.
 * A slot gets a new copy once the file's stamp or the INI engine's write count differs. Checks
 * that ask several keys hand one view through all of them. Other parts fix the file names at first
 * use and load the plugin library.
 */
#include "runtime/services/rights.h"

#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/services/configdirs.h"
#include "runtime/base/failurelog.h"
#include "runtime/services/profile_ex.h"
#include "runtime/base/zol_os.h"
#include "runtime/text/textcodec.h"

namespace {

// Equal lengths are required first, so "bob" matches "BOB" but never a longer name such as
// "bobby".
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsEmptyUser(const char* user) { return !user || !*user; }

// A whole decimal number, as the profile helpers read one; else def.
int WholeInt(const std::string& text, int def) {
  if (text.empty()) return def;
  // strtol reports overflow only through errno, so an older ERANGE must be cleared first.
  errno = 0;
  char* end = nullptr;
  long v = strtol(text.c_str(), &end, 10);
  // "12x" stops at the x and gives def. Where long has 64 bits, 3000000000 is read without ERANGE,
  // so the int range is tested apart.
  if (end == text.c_str() || *end || errno == ERANGE || v < INT_MIN || v > INT_MAX) return def;
  return static_cast<int>(v);
}

// Written by ZOL_AliasIsUTF8 and false on a thread that has not called it.
thread_local bool tLastAliasIsUTF8 = false;

const char kLocal[] = "local";

// A section's key lines: trimmed key, value.
using KeyLines = std::vector<std::pair<std::string, std::string>>;

// Device and inode reveal a file swapped in under the same name, even with equal size and time.
struct FileStamp {
  dev_t device;
  ino_t inode;
  off_t size;
  struct timespec modified;
  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};

// Distinct sections kept of one file version: their names come from scripts.
constexpr size_t kMaxKeptSections = 4096;

}  // namespace

namespace zol {

// One version of a rights file and the sections read of it so far.
struct RightsFileCopy {
  enum Kind { kNothing, kDirect, kKept };
  explicit RightsFileCopy(Kind k) : kind(k) {}
  const Kind kind;  // no file; a file read afresh for each key; kept sections
  FileStamp stamp{};
  // The engine's write count taken before the stamp; it reveals an engine write that leaves the
  // stamp unchanged.
  uint64_t writes = 0;
  std::mutex m;
  std::unordered_map<std::string, std::shared_ptr<const KeyLines>> sections;

  // The lock is held during the read, so threads asking for the same section at once read it once.
  // The returned pointer keeps the lines alive after the map is cleared or the copy is replaced. A
  // section without lines is kept too, as an empty list.
  std::shared_ptr<const KeyLines> Section(const char* section, const std::string& file) {
    std::lock_guard<std::mutex> lock(m);
    auto it = sections.find(section);
    if (it != sections.end()) return it->second;
    auto lines = std::make_shared<KeyLines>(Read(section, file));
    if (sections.size() >= kMaxKeptSections) sections.clear();
    sections.emplace(section, lines);
    return lines;
  }

  // Line order is preserved because FindKey lets the last duplicate win. Keys are trimmed here,
  // values stay as read.
  static KeyLines Read(const char* section, const std::string& file) {
    KeyLines lines;
    for (auto& kv : ReadProfileSection(section, file.c_str())) lines.emplace_back(trim_copy(kv.first), kv.second);
    return lines;
  }
};

}  // namespace zol

namespace {

using zol::RightsFileCopy;

// The shared copies of a file that is missing, or read afresh for each key.
const std::shared_ptr<RightsFileCopy>& Fixed(RightsFileCopy::Kind kind) {
  // Both files can share these two copies: they carry no stamp, and FindKey never asks them for a
  // kept section.
  static const auto* nothing = new std::shared_ptr<RightsFileCopy>(new RightsFileCopy(RightsFileCopy::kNothing));
  static const auto* direct = new std::shared_ptr<RightsFileCopy>(new RightsFileCopy(RightsFileCopy::kDirect));
  return kind == RightsFileCopy::kDirect ? *direct : *nothing;
}

// The copy of the file (0 main, 1 alternate) for a view taking it now: the
// kept one while the file and the engine's writes are as they were.
std::shared_ptr<RightsFileCopy> CopyOf(int which, const std::string& file) {
  if (file.empty()) return Fixed(RightsFileCopy::kNothing);
  // Counted before the status: a write after it only makes the next view read again.
  const uint64_t writes = zol::ProfileWrites();
  struct stat st;
  // ENOENT and ENOTDIR mean there is no file, so keys get their defaults. After another failure
  // there is no stamp to compare, so nothing is kept and each key reads the file.
  if (::stat(file.c_str(), &st) != 0)
    return Fixed(errno == ENOENT || errno == ENOTDIR ? RightsFileCopy::kNothing : RightsFileCopy::kDirect);
  const FileStamp stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  // Never destroyed: checks may still run while the process exits.
  struct Kept {
    // Guards the two slots only; no section is read while it is held.
    std::mutex m;
    std::shared_ptr<RightsFileCopy> files[2];
  };
  static Kept* const kept = new Kept;
  std::lock_guard<std::mutex> lock(kept->m);
  std::shared_ptr<RightsFileCopy>& slot = kept->files[which];
  // A stale copy is replaced, not emptied: views still holding the old one keep it through their
  // shared pointer.
  if (!slot || !(slot->stamp == stamp) || slot->writes != writes) {
    auto made = std::make_shared<RightsFileCopy>(RightsFileCopy::kKept);
    made->stamp = stamp;
    made->writes = writes;
    slot = std::move(made);
  }
  return slot;
}

// The last key line of the section whose trimmed key is want, from one file.
void FindKey(RightsFileCopy& copy, const char* section, const std::string& want, const std::string& file,
             std::string& value) {
  if (copy.kind == RightsFileCopy::kNothing) return;
  std::shared_ptr<const KeyLines> kept;
  KeyLines fresh;
  if (copy.kind == RightsFileCopy::kKept)
    kept = copy.Section(section, file);
  else
    fresh = RightsFileCopy::Read(section, file);
  const KeyLines& lines = kept ? *kept : fresh;
  // Scanning backwards makes the later of two "DenyUsers" lines win. Without a match value stays
  // as it was, which is how the main file's value survives a silent alternate file.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (SameText(it->first, want)) return void(value = it->second);
}

}  // namespace

namespace zol {

// Once taken, the copies stay for the life of the view. The flag has no lock, so a view must not
// be shared between threads.
void RightsView::Take() const {
  if (taken_) return;
  main_ = CopyOf(0, FileMgrIniName());
  alter_ = CopyOf(1, FileMgrIniNameAlter());
  taken_ = true;
}

std::string RightsView::Value(const char* section, const char* key, const std::string& def) const {
  if (!section || !key) return def;
  Take();
  std::string value = def;
  const std::string want = trim_copy(key);
  // The order gives the alternate file the last word: "1" in the main file and an empty value in
  // the alternate yield "".
  FindKey(*main_, section, want, FileMgrIniName(), value);
  FindKey(*alter_, section, want, FileMgrIniNameAlter(), value);
  return value;
}

// def serves twice: as text when the key is missing, and as the answer when the text is no whole
// number.
int RightsView::Int(const char* section, const char* key, int def) const {
  return WholeInt(Value(section, key, std::to_string(def)), def);
}

// DefaultPermit chooses the list. With 1 and DenyUsers "bob;eve", bob is refused and ann passes;
// with 0 or no such key, only names in PermitUsers pass. "local" is tested first and so passes
// even with a null section.
bool CheckSecurity(const RightsView& rights, const char* section, const char* user) {
  if (user && strcmp(user, kLocal) == 0) return true;
  if (IsEmptyUser(user) || !section) return false;
  if (rights.Int(section, "DefaultPermit", 0) != 0) return !ListHasName(rights.Value(section, "DenyUsers", ""), user);
  return ListHasName(rights.Value(section, "PermitUsers", ""), user);
}

bool CheckSysRight(const RightsView& rights, const char* user) { return CheckSecurity(rights, "System Rights", user); }

// The global setting is only the alias's default: an alias with its own value, even an empty one,
// no longer follows a global "utf8".
bool AliasIsUtf8(const RightsView& rights, const char* alias) {
  const std::string global = rights.Value("FileMgr Config", "FileNameEncoding", "");
  const bool globalUtf8 = strcasecmp(global.c_str(), "utf8") == 0;
  if (!alias || !*alias) return globalUtf8;
  return strcasecmp(rights.Value(alias, "FileNameEncoding", globalUtf8 ? "utf8" : "").c_str(), "utf8") == 0;
}

std::string RightsValue(const char* section, const char* key, const std::string& def) {
  return RightsView().Value(section, key, def);
}

// Only the entries are trimmed, not name, so a name with a leading blank finds nothing.
bool ListHasName(const std::string& list, const std::string& name) {
  if (name.empty()) return false;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    // Without this, end + 1 would wrap from npos to 0 and the loop would start over.
    if (end == std::string::npos) end = list.size();
    std::string entry = trim_copy(list.substr(start, end - start));
    if (!entry.empty() && SameText(entry, name)) return true;
    start = end + 1;
  }
  return false;
}

std::string LogSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: as negative chars, bytes from 0x80 up would fall below 0x20 and be
  // escaped.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      // Room for a backslash, x, two digits and the NUL: a line feed becomes \x0A and cannot start
      // a new log line.
      char esc[5];
      snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace zol

const std::string& FileMgrIniName() {
  static std::once_flag once;
  static std::string* name;
  // The string is never freed, so the returned reference stays valid during process exit.
  std::call_once(once, [] {
    if (ZOL_OS::is_set_data_dir()) {
      const char* d = ZOL_OS::data_dir();
      name = new std::string(zol::JoinPath(zol::JoinPath(d ? d : "", "plugin"), "FileMgr.ini"));
    } else {
      // Joined without a separator, so the folder has to end in '/'.
      name = new std::string(std::string(Vq_GetUserConfigHome(1)) + "plugin/FileMgr.ini");
    }
  });
  return *name;
}

const std::string& FileMgrIniNameAlter() {
  static std::once_flag once;
  static std::string* name;
  std::call_once(once, [] { name = new std::string(std::string(Vq_ModulePath()) + "plugin/FileMgr.ini"); });
  return *name;
}

// "abcdef" with size 4 writes "abc" and returns 6, so a result of size or more means the text was
// cut. A null buffer or size 0 only measures.
uint32_t ZOL_FileMgrGetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                                            uint32_t size) {
  std::string v = zol::RightsValue(section, key, def ? def : "");
  if (buffer && size) {
    size_t n = v.size() < size - 1 ? v.size() : size - 1;
    memcpy(buffer, v.data(), n);
    buffer[n] = 0;
  }
  return static_cast<uint32_t>(v.size());
}

int ZOL_FileMgrGetPrivateProfileInt(const char* section, const char* key, int def) {
  return zol::RightsView().Int(section, key, def);
}

const char* ZOL_NotifyFileMgrIni(void) { return "plugin/FileMgr.ini"; }
bool ZOL_IsNotifyFileMgrIni(const char* name) { return name && strcasecmp(name, "plugin/FileMgr.ini") == 0; }

int ZOL_GetMaxStrLen(void) {
  static const int maxLen = ZOL_FileMgrGetPrivateProfileInt("FileMgr Config", "MaxStrLen", 150000000);
  return maxLen;
}

bool ZOL_AliasIsUTF8(const char* alias) {
  const bool answer = zol::AliasIsUtf8(zol::RightsView(), alias);
  tLastAliasIsUTF8 = answer;
  return answer;
}

bool ZOL_GetLastAliasIsUTF8(void) { return tLastAliasIsUTF8; }

// The hook answers with an integer that carries the pointer. The text is neither copied nor freed
// here.
const char* ZOL_GetOrigUserIDFromL(ZOL_State* L) {
  if (!L || !L->hook) return nullptr;
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(L->hook(L, ZOL_HOOK_ORIGUSERID, 0, 0)));
}

const char* ZOL_GetUserNameFromL(ZOL_State* L) {
  if (!L || L->userId == 0) return kLocal;
  const char* id = ZOL_GetOrigUserIDFromL(L);
  // A state with an identity is never "local": a host that cannot name its
  // user gets the unknown user, which every test refuses.
  if (!id || !*id || strcmp(id, kLocal) == 0) return "";
  return id;
}

bool ZOL_CheckSecurity(const char* section, const char* user) {
  return zol::CheckSecurity(zol::RightsView(), section, user);
}

bool ZOL_CheckWriteSecurity(const char* user) { return ZOL_CheckSecurity("Write Settings", user); }

bool ZOL_CheckSysRight(const char* user) { return zol::CheckSysRight(zol::RightsView(), user); }

// -1 has every bit set, so system rights satisfy any nonzero mask. A user's own entry replaces
// "Default" entirely, and one that is no whole decimal number gives 0, not the default.
int64_t ZOL_GetHighLevelSecurity(const char* user) {
  const zol::RightsView rights;
  if (zol::CheckSysRight(rights, user)) return -1;
  if (IsEmptyUser(user)) return 0;
  const std::string def = rights.Value("HighLevel Rights", "Default", "");
  const std::string mask = rights.Value("HighLevel Rights", user, def);
  if (mask.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(mask.c_str(), &end, 10);
  if (end == mask.c_str() || *end || errno == ERANGE) return 0;
  return v;
}

// One shared bit is enough: rights 3 against mask 6 share bit 2 and pass. A mask of 0 fails for
// everyone.
bool ZOL_CheckHighLevelSecurity(const char* user, int64_t mask) { return (ZOL_GetHighLevelSecurity(user) & mask) != 0; }

bool ZOL_CheckEngine(const char* user, const char* section) {
  if (IsEmptyUser(user) || !section) return false;
  const zol::RightsView rights;
  if (zol::CheckSysRight(rights, user)) return true;
  if (rights.Int(section, "EnginePermit", 0) != 0) return true;
  return zol::ListHasName(rights.Value(section, "EnginePermitUser", ""), user);
}

// Two grants are tried after system rights: "Class Config" names classes open to every known user,
// and a section such as "Class:Foo" names the users of one class.
bool ZOL_CheckClassSecurity(const char* user, const char* className) {
  if (IsEmptyUser(user) || !className) return false;
  const zol::RightsView rights;
  if (zol::CheckSysRight(rights, user)) return true;
  if (zol::ListHasName(rights.Value("Class Config", "DefaultPermit", ""), className)) return true;
  if (zol::ListHasName(rights.Value((std::string("Class:") + className).c_str(), "Permit", ""), user)) return true;
  WriteToLog(
      ("CheckClassSecurity not pass,user:" + zol::LogSafe(user) + " ClassName:" + zol::LogSafe(className) + "\r\n")
          .c_str());
  return false;
}

void* ZOL_GetFileMgrModule(void) {
  static std::mutex m;
  static void* handle = nullptr;
  // Held across dlopen, so two threads cannot both load the library.
  std::lock_guard<std::mutex> lock(m);
  if (handle) return handle;
  // Absolute paths only: a relative name would depend on the working directory.
  for (const char* dir : {Vq_ModulePath(), Vq_GetUserConfigHome(1)}) {
    if (!dir || dir[0] != '/') continue;
    // RTLD_NOW resolves the symbols at once, so a library with missing ones fails here and the
    // next folder is tried.
    handle = dlopen((std::string(dir) + "plugin/libFileMgr.so").c_str(), RTLD_NOW);
    if (handle) break;
  }
  return handle;
}

uint32_t GetPrivateProfileStringAlter(const char* section, const char* key, const char* alternativeKey, const char* def,
                                      char* buffer, uint32_t size, const char* file) {
  uint32_t n = zol::ReadProfileString(section, key, def, buffer, size, file);
  const bool empty = !buffer || !size || buffer[0] == 0;
  // A stored value equal to def counts as missing, so alternativeKey is asked then too.
  const bool isDefault = buffer && size && def && strncmp(buffer, def, size) == 0;
  if (empty || isDefault) return zol::ReadProfileString(section, alternativeKey, def, buffer, size, file);
  return n;
}

int GetPrivateProfileIntAlter(const char* section, const char* key, const char* alternativeKey, int def,
                              const char* file) {
  int v = zol::ReadProfileInt(section, key, def, file);
  // With def 5, key 5 and alternativeKey 7 the answer is 7, since a stored 5 looks like no value.
  if (v == def) return zol::ReadProfileInt(section, alternativeKey, def, file);
  return v;
}
