#include "runtime/classes/profile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/services/profile_ex.h"

namespace {

// Parsed copy of one INI file: folded section -> folded key -> value.
struct IniModel {
  bool hasTime = false;
  struct timespec mtime {};
  std::map<std::string, std::map<std::string, std::string>> keys;

  static std::string Fold(const char* s, size_t n) {
    std::string r(s, n);
    for (char& c : r)
      if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return r;
  }

  void AddLine(const char* line, size_t n, std::string& cur) {
    if (n >= 2 && line[0] == '[' && line[n - 1] == ']') {
      cur = Fold(line + 1, n - 2);
      return;
    }
    const void* eq = memchr(line, '=', n);
    if (!eq) return;
    size_t k = (size_t)(static_cast<const char*>(eq) - line);
    keys[cur][Fold(line, k)] = std::string(line + k + 1, n - k - 1);
  }

  void Load(const char* path) {
    struct stat st;
    if (stat(path, &st) == 0) {
      hasTime = true;
      mtime = st.st_mtim;
    }
    keys.clear();
    FILE* f = fopen(path, "rb");
    if (!f) return;
    unsigned char bom[3];
    if (fread(bom, 1, 3, f) != 3 || bom[0] != 0xEF || bom[1] != 0xBB || bom[2] != 0xBF) rewind(f);
    std::string cur;
    char piece[4096];
    while (fgets(piece, sizeof piece, f)) {
      size_t n = strlen(piece);
      if (n && piece[n - 1] == '\n') --n;
      // Every CR ends a line too; a trailing CR adds no empty line.
      size_t start = 0;
      for (size_t i = 0; i < n; ++i) {
        if (piece[i] == '\r') {
          AddLine(piece + start, i - start, cur);
          start = i + 1;
        }
      }
      if (start < n || (start == 0 && n == 0)) AddLine(piece + start, n - start, cur);
    }
    fclose(f);
  }

  void CheckReload(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0 || !hasTime || st.st_mtim.tv_sec != mtime.tv_sec ||
        st.st_mtim.tv_nsec != mtime.tv_nsec)
      Load(path);
  }

  const std::string* Find(const char* section, const char* key) const {
    auto s = keys.find(Fold(section, strlen(section)));
    if (s == keys.end()) return nullptr;
    auto k = s->second.find(Fold(key, strlen(key)));
    return k == s->second.end() ? nullptr : &k->second;
  }
};

std::mutex& IniMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, std::unique_ptr<IniModel>>& IniCache() {
  static std::map<std::string, std::unique_ptr<IniModel>> cache;
  return cache;
}

// The cached model of file, loaded or reloaded as needed; under IniMutex.
IniModel* Current(const char* file) {
  auto& slot = IniCache()[file];
  if (!slot) {
    slot.reset(new IniModel);
    slot->Load(file);
  } else {
    slot->CheckReload(file);
  }
  return slot.get();
}

}  // namespace

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                                 uint32_t size, const char* file) {
  std::string text;
  bool present = false;
  {
    std::lock_guard<std::mutex> lock(IniMutex());
    if (file && section && key) {
      IniModel* slot = Current(file);
      if (const std::string* v = slot->Find(section, key)) {
        text = *v;
        present = true;
      }
    }
  }
  if (!present && def) {
    text = def;  // a copy: def may be the very buffer that receives it
    present = true;
  }
  if (!present) {
    if (buffer && size) buffer[0] = 0;
    return 0;
  }
  if (buffer && size) {
    size_t n = text.size() < size ? text.size() : size;
    memcpy(buffer, text.data(), n);
    if (n < size) memset(buffer + n, 0, size - n);
  }
  return (uint32_t)text.size();
}

uint32_t GetPrivateProfileSection(const char* section, char* buffer, uint32_t size, const char* file) {
  std::string packed;
  {
    std::lock_guard<std::mutex> lock(IniMutex());
    if (file && section) {
      IniModel* slot = Current(file);
      auto s = slot->keys.find(IniModel::Fold(section, strlen(section)));
      if (s != slot->keys.end()) {
        for (const auto& kv : s->second) {
          std::string line = kv.first + "=" + kv.second;
          if (packed.size() + line.size() + 1 > size) break;
          packed += line;
          packed += '\0';
        }
      }
    }
  }
  if (!buffer || size == 0) return 0;
  memcpy(buffer, packed.data(), packed.size());
  uint32_t used = static_cast<uint32_t>(packed.size());
  if (size > used) buffer[used++] = 0;
  return used;
}

int GetPrivateProfileInt(const char* section, const char* key, int def, const char* file) {
  char dtext[16];
  snprintf(dtext, sizeof dtext, "%d", def);
  // One byte short of the buffer, so the text read is always terminated.
  char buf[20] = {0};
  GetPrivateProfileString(section, key, dtext, buf, sizeof buf - 1, file);
  return (int)strtol(buf, nullptr, 10);
}

namespace {
// The services read the rights and start-up files through these.
const bool gReadersInstalled = [] {
  zol::InstallProfileReaders({&GetPrivateProfileString, &GetPrivateProfileInt, &GetPrivateProfileSection});
  return true;
}();
}  // namespace
