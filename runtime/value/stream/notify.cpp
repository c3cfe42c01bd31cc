#include "runtime/value/stream/notify.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {
struct NotifyRegistry {
  std::mutex lock;
  std::map<std::string, TExtLanguageNotify> byExt;
};

NotifyRegistry& Registry() {
  static NotifyRegistry* reg = new NotifyRegistry;  // outlives every static destructor that may call in
  return *reg;
}
}  // namespace

int ZOL_AddExtLanguageNotify(const char* ext, TExtLanguageNotify callback) {
  if (!ext) return 1;
  NotifyRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.byExt[ext] = callback;
  return 1;
}

int ZOL_RemoveExtLanguageNotify(const char* ext, TExtLanguageNotify callback) {
  if (!ext) return 0;
  NotifyRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.byExt.find(ext);
  if (it == r.byExt.end() || it->second != callback) return 0;
  r.byExt.erase(it);
  return 1;
}

int ZOL_ExtLanguageNotify(void* a, const char* fileName, void* b) {
  if (!fileName) return 0;
  // The extension is taken from the file's own name: dots in directory names do not count.
  const char* base = std::strrchr(fileName, '/');
  base = base ? base + 1 : fileName;
  const char* dot = std::strchr(base, '.');
  if (!dot) return 0;
  TExtLanguageNotify cb = nullptr;
  {
    NotifyRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.byExt.find(dot);
    if (it != r.byExt.end()) cb = it->second;
  }
  if (!cb) return 0;
  cb(a, fileName, b);  // outside the lock: a callback may change registrations
  return 1;
}
