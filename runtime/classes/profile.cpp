// The profile-string functions over the process-wide cache of INI models.
#include "runtime/classes/profile.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/classes/inifile.h"
#include "runtime/services/profile_ex.h"

namespace {

// Past this many paths the least recently used one goes, so per-session files
// do not grow memory without end.
constexpr size_t kMaxCachedFiles = 1024;

struct CachedIni;
using CacheMap = std::map<std::string, CachedIni>;

struct CachedIni {
  std::unique_ptr<CIniFile> ini;
  // Holds a write its file did not take: never evicted, since later calls of
  // this process are to see it until the file changes.
  bool unsaved = false;
  std::list<CacheMap::iterator>::iterator use;
};

struct IniCache {
  CacheMap files;
  std::list<CacheMap::iterator> recent;  // most recently used first
};

IniCache& __GlobalIniMan() {
  static IniCache cache;
  return cache;
}

std::mutex& __IniMutex() {
  static std::mutex m;
  return m;
}

bool IsMissing(int err) { return err == ENOENT || err == ENOTDIR; }

void Forget(IniCache& c, CacheMap::iterator it) {
  c.recent.erase(it->second.use);
  c.files.erase(it);
}

// What the caller saw of the file before taking the mutex: when it matches the
// cached stamp the model is current and no second status call is needed.
struct PreStat {
  bool ok = false;
  int err = 0;
  struct stat st;
  explicit PreStat(const zol::HeldName& file) {
    ok = file.Stat(st) == 0;
    err = ok ? 0 : errno;
  }
};

// The file's model, current with the file; null for a read of a missing file,
// which needs no entry. Called with the mutex held.
CachedIni* Acquire(const zol::HeldName& file, const PreStat& pre, bool forWrite) {
  IniCache& c = __GlobalIniMan();
  auto it = c.files.find(file.path());
  if (it != c.files.end()) {
    c.recent.splice(c.recent.begin(), c.recent, it->second.use);
    CIniFile& ini = *it->second.ini;
    if (pre.ok && ini.SameStamp(CIniFile::StampOf(pre.st))) return &it->second;
    struct stat st;
    if (file.Stat(st) == 0) {
      if (!ini.SameStamp(CIniFile::StampOf(st))) {
        ini.OpenIniFile(file);
        it->second.unsaved = false;
      }
      return &it->second;
    }
    if (!IsMissing(errno)) {
      // Cannot be examined: read again, as for a change.
      ini.OpenIniFile(file);
      it->second.unsaved = false;
      return &it->second;
    }
    Forget(c, it);  // the file is gone, and so is what was cached of it
  } else if (!forWrite && !pre.ok && IsMissing(pre.err)) {
    return nullptr;
  }
  if (!forWrite) {
    struct stat st;
    if (file.Stat(st) != 0 && IsMissing(errno)) return nullptr;
  }
  auto made = std::make_unique<CIniFile>();
  made->OpenIniFile(file);
  c.recent.push_front(c.files.end());
  auto slot = c.files.end();
  try {
    slot = c.files.emplace(file.path(), CachedIni()).first;
  } catch (...) {
    c.recent.pop_front();
    throw;
  }
  slot->second.ini = std::move(made);
  slot->second.use = c.recent.begin();
  *slot->second.use = slot;
  if (c.files.size() > kMaxCachedFiles) {
    for (auto old = std::prev(c.recent.end()); old != c.recent.begin(); --old) {
      if (!(*old)->second.unsaved) {
        Forget(c, *old);
        break;
      }
    }
  }
  return &slot->second;
}

uint32_t CopyOut(const char* text, char* buffer, uint32_t size) {
  if (!text) {
    if (buffer && size) buffer[0] = 0;
    return 0;
  }
  size_t len = std::strlen(text);
  if (buffer && size) {
    size_t n = len < size ? len : size;
    std::memmove(buffer, text, n);  // the default may be the buffer itself
    if (n < size) std::memset(buffer + n, 0, size - n);
  }
  return len > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(len);
}

// Packs one entry and its NUL when it fits; false when it does not.
bool Pack(const char* text, char* buffer, uint32_t size, uint32_t* used) {
  size_t len = std::strlen(text);
  if (static_cast<uint64_t>(*used) + len + 1 > size) return false;
  std::memcpy(buffer + *used, text, len + 1);
  *used += static_cast<uint32_t>(len + 1);
  return true;
}

uint32_t EndPacked(char* buffer, uint32_t size, uint32_t used) {
  if (size > used) buffer[used++] = 0;
  return used;
}

// Runs work on the file's current model under the mutex; false, without
// calling it, for a read of a missing file.
template <typename F>
bool WithModel(const zol::HeldName& file, bool forWrite, F work) {
  PreStat pre(file);
  std::lock_guard<std::mutex> lock(__IniMutex());
  CachedIni* e = Acquire(file, pre, forWrite);
  if (!e) return false;
  work(*e);
  return true;
}

// Hands each key line of the section's last block to take until it answers false.
template <typename F>
void ForEachKeyLine(const CIniFile& ini, const char* section, F take) {
  if (const INIFILE_ENTRY* header = ini.FindSection(section))
    for (const INIFILE_ENTRY* p = header->Next; p && p->LineKind != 1; p = p->Next)
      if (p->LineKind == 2 && !take(p->LineText.c_str())) return;
}

}  // namespace

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer, uint32_t size,
                                 const char* file) {
  uint32_t n = 0;
  try {
    if (file && section && key && WithModel(zol::HeldName(file), false, [&](CachedIni& e) {
          n = CopyOut(e.ini->ReadString(section, key, def), buffer, size);
        }))
      return n;
  } catch (...) {
  }
  return CopyOut(def, buffer, size);
}

int GetPrivateProfileInt(const char* section, const char* key, int def, const char* file) {
  char dtext[16];
  std::snprintf(dtext, sizeof dtext, "%d", def);
  // One byte short of the buffer, so the text read is always terminated.
  char buf[20] = {0};
  GetPrivateProfileString(section, key, dtext, buf, sizeof buf - 1, file);
  return static_cast<int>(std::strtol(buf, nullptr, 10));
}

double GetPrivateProfileDouble(const char* section, const char* key, double def, const char* file) {
  double v = def;
  try {
    if (file && section && key)
      WithModel(zol::HeldName(file), false, [&](CachedIni& e) { v = e.ini->ReadDouble(section, key, def); });
  } catch (...) {
  }
  return v;
}

uint32_t GetPrivateProfileSection(const char* section, char* buffer, uint32_t size, const char* file) {
  if (!buffer) size = 0;
  uint32_t used = 0;
  try {
    if (file && section)
      WithModel(zol::HeldName(file), false, [&](CachedIni& e) {
        ForEachKeyLine(*e.ini, section, [&](const char* line) { return Pack(line, buffer, size, &used); });
      });
  } catch (...) {
  }
  return EndPacked(buffer, size, used);
}

uint32_t GetPrivateProfileSectionNames(char* buffer, uint32_t size, const char* file) {
  if (!buffer) size = 0;
  uint32_t used = 0;
  try {
    if (file)
      WithModel(zol::HeldName(file), false, [&](CachedIni& e) {
        for (const auto& s : e.ini->SectionMap)
          if (!Pack(s.first.c_str(), buffer, size, &used)) break;
      });
  } catch (...) {
  }
  return EndPacked(buffer, size, used);
}

int WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file) {
  if (!file) return 0;
  try {
    return zol::WriteProfileString(section, key, value, zol::HeldName(file));
  } catch (...) {
    return 0;
  }
}

namespace zol {

int WriteProfileString(const char* section, const char* key, const char* value, const HeldName& file) {
  int result = 0;
  try {
    WithModel(file, true, [&](CachedIni& e) {
      // A file that exists but could not be read whole is never overwritten.
      if (e.ini->LoadRefused() || !e.ini->WriteString(section, key, value)) return;
      zol::NoteProfileWrite();  // the model changed, whether the file takes it or not
      bool ok = e.ini->WriteIniFile(file);
      e.unsaved = !ok;
      result = ok ? 1 : 0;
    });
  } catch (...) {
  }
  return result;
}

}  // namespace zol

int WritePrivateProfileInt(const char* section, const char* key, int value, const char* file) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return WritePrivateProfileString(section, key, text, file);
}

int GetPrivateProfileBOM(const char*) { return 0; }

namespace {
// The services read the rights and start-up files through these.
const bool gReadersInstalled = [] {
  zol::InstallProfileReaders({&GetPrivateProfileString, &GetPrivateProfileInt, &GetPrivateProfileSection});
  return true;
}();
const bool gWriterInstalled = [] {
  zol::InstallProfileWriter(&WritePrivateProfileString);
  return true;
}();
}  // namespace

namespace zol {

std::string ProfileString(const char* section, const char* key, const char* def, const HeldName& file) {
  std::string out = def ? def : "";
  if (section && key)
    WithModel(file, false, [&](CachedIni& e) {
      const char* v = e.ini->ReadString(section, key, def);
      out = v ? v : "";
    });
  return out;
}

std::vector<std::string> ProfileSectionLines(const char* section, const HeldName& file) {
  std::vector<std::string> lines;
  if (section)
    WithModel(file, false, [&](CachedIni& e) {
      ForEachKeyLine(*e.ini, section, [&](const char* line) {
        lines.emplace_back(line);
        return true;
      });
    });
  return lines;
}

std::vector<std::string> ProfileSectionNames(const HeldName& file) {
  std::vector<std::string> names;
  WithModel(file, false, [&](CachedIni& e) {
    for (const auto& s : e.ini->SectionMap) names.push_back(s.first);
  });
  return names;
}

std::string ProfileString(const char* section, const char* key, const char* def, const char* file) {
  return file ? ProfileString(section, key, def, HeldName(file)) : std::string(def ? def : "");
}

std::vector<std::string> ProfileSectionLines(const char* section, const char* file) {
  return file ? ProfileSectionLines(section, HeldName(file)) : std::vector<std::string>();
}

std::vector<std::string> ProfileSectionNames(const char* file) {
  return file ? ProfileSectionNames(HeldName(file)) : std::vector<std::string>();
}

}  // namespace zol
