#include "runtime/base/failurelog.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/base/createdirs.h"
#include "runtime/base/zol_os.h"

namespace ZOL {

void log2(const char* text, unsigned long len) {
  if (!text) return;
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  const char* data = ZOL_OS::data_dir();
  const std::string base = data ? data : "";
  // Joined like paths: an empty data directory gives a relative "log".
  std::string dir = base;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += "log";
  char name[32];
  snprintf(name, sizeof name, "/%04d-%02d-%02d.log", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
  const std::string path = dir + name;
  // Up to 10 opens, 50 ms apart; the line is lost when none succeeds or the
  // data directory cannot be made to exist.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (FILE* f = fopen(path.c_str(), "ab")) {
      flockfile(f);
      if (len == 0) {
        fputs(text, f);
      } else {
        fwrite(text, 1, len, f);
        fputs("\r\n", f);
      }
      funlockfile(f);
      fclose(f);
      return;
    }
    CreateDirs(base.c_str(), "log");
    struct stat st;
    if (!base.empty() && stat(base.c_str(), &st) != 0) return;
    if (attempt < 9) {
      struct timespec pause = {0, 50 * 1000 * 1000};
      while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
      }
    }
  }
}

}  // namespace ZOL

void WriteToLog(const char* text) {
  if (!text) text = "";
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  char head[128];
  snprintf(head, sizeof head, "pid:%d tid:%d utid:%ld tm:%02d:%02d:%02d ", (int)getpid(), (int)syscall(SYS_gettid),
           (long)pthread_self(), tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  std::string line(head);
  line += text;
  // One line per entry: callers that end their text keep their own line end.
  if (line.back() != '\n') line += "\r\n";
  ZOL::log2(line.c_str(), 0);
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
