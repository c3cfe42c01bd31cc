#include "runtime/base/failurelog.h"

#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace zol {

namespace {
std::string ExecutableDir() {
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n > 0) {
    buf[n] = 0;
    char* slash = strrchr(buf, '/');
    if (slash) {
      if (slash == buf) return "/";
      *slash = 0;
      return buf;
    }
  }
  if (getcwd(buf, sizeof buf)) return buf;
  return ".";
}

void MakeDirs(const std::string& dir) {
  if (dir.empty()) return;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return;
  size_t cut = dir.find_last_of('/');
  if (cut != std::string::npos && cut > 0) MakeDirs(dir.substr(0, cut));
  mkdir(dir.c_str(), 0777);
}
}  // namespace

std::string DataDir() {
  // Read on every call so that a process (or a test) can move the log.
  if (const char* p = getenv("VQ_DATA_PATH")) return p;
  const char* d = getenv("VQ_DATA_DIR");
  if (d && *d) return d;
  return ExecutableDir();
}

void Log2(const char* text, unsigned long len) {
  if (!text) return;
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  std::string dir = DataDir();
  // Joined like paths: an empty data directory gives a relative "log".
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += "log";
  MakeDirs(dir);
  char name[32];
  snprintf(name, sizeof name, "/%04d-%02d-%02d.log", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
  FILE* f = fopen((dir + name).c_str(), "ab");
  if (!f) return;
  flockfile(f);
  if (len == 0) {
    fputs(text, f);
  } else {
    fwrite(text, 1, len, f);
    fputs("\r\n", f);
  }
  funlockfile(f);
  fclose(f);
}

}  // namespace zol

void WriteToLog(const char* text) {
  if (!text) text = "";
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  char head[128];
  snprintf(head, sizeof head, "pid:%d tid:%d utid:%ld tm:%02d:%02d:%02d ", (int)getpid(),
           (int)syscall(SYS_gettid), (long)pthread_self(), tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  std::string line(head);
  line += text;
  zol::Log2(line.c_str(), 0);
}

void CoreDumpAllocError(const char* format, uint64_t size, int errorCode) {
  if (!format) return;
  // The formats come from a Windows runtime ("%Iu"); expanded here by hand so
  // that a 64-bit size is never read through a 32-bit conversion.
  std::string out;
  for (const char* p = format; *p;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char* q = p + 1;
    if (*q == '%') {
      out += '%';
      p = q + 1;
      continue;
    }
    const char* r = q;
    while (*r == 'I' || *r == 'l' || *r == 'z') ++r;
    if (*r == 'u') {
      out += std::to_string(size);
      p = r + 1;
    } else if (*r == 'd' && r == q) {
      out += std::to_string(errorCode);
      p = r + 1;
    } else {
      out += *p++;
    }
  }
  WriteToLog(out.c_str());
}
