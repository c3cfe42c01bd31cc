#include "runtime/base/failurelog.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/base/createdirs.h"
#include "runtime/base/zol_os.h"

namespace {

std::atomic<ZOL::DayLogNotice> gNotice{nullptr};
std::atomic<bool> gTold{false};

// Failures that may pass if tried again: an interrupted call, no free
// descriptor for a moment. Anything else (no right to the folder, a read-only
// or full file system, a file where a folder should be) stays as it is.
bool MayPass(int err) { return err == EINTR || err == EMFILE || err == ENFILE || err == EAGAIN; }

// The first line the day log could not take is told, once for the process;
// the caller is never held by it.
void TellOnce(const std::string& path, int err) {
  if (gTold.exchange(true)) return;
  std::string text = "the day log cannot be written at " + path + " (" + std::strerror(err) +
                     "): its lines are lost; VQ_DATA_PATH names a folder to hold it";
  if (ZOL::DayLogNotice notice = gNotice.load()) {
    notice(text.c_str());
    return;
  }
  text += "\n";
  fputs(text.c_str(), stderr);
}

}  // namespace

namespace ZOL {

void SetDayLogNotice(DayLogNotice notice) { gNotice.store(notice); }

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
  // Up to 10 opens. A missing folder is made and the open tried again at
  // once; only a failure that may pass is waited for, 50 ms.
  bool made = false;
  int err = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (FILE* f = fopen(path.c_str(), "ab")) {
      flockfile(f);
      if (len == 0) {
        fputs(text, f);
      } else {
        fwrite(text, 1, len, f);
        fputs("\r\n", f);
      }
      int failed = ferror(f) ? (errno ? errno : EIO) : 0;
      funlockfile(f);
      if (fclose(f) != 0 && !failed) failed = errno ? errno : EIO;
      if (failed) TellOnce(path, failed);
      return;
    }
    err = errno;
    if (err == ENOENT && !made) {
      made = true;
      CreateDirs(base.c_str(), "log");
      continue;
    }
    if (!MayPass(err)) break;
    if (attempt < 9) {
      struct timespec pause = {0, 50 * 1000 * 1000};
      while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
      }
    }
  }
  // A folder that could not be made says why better than the file's ENOENT.
  if (err == ENOENT && made && mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) err = errno;
  TellOnce(path, err);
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
