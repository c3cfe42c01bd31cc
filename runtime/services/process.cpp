#include "runtime/services/process.h"

#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

bool ZOL_IsConsole(void) { return true; }

bool ZOL_IsCGI(void) {
  const char* m = getenv("REQUEST_METHOD");
  if (m && *m && ZOL_IsConsole()) return true;
  return false;  // no FastCGI library is in use
}

namespace {
std::atomic<bool> g_writeout{false};

void WriteAll(int fd, const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= (size_t)w;
  }
}
void WriteStr(int fd, const char* s) { WriteAll(fd, s, strlen(s)); }

bool EndsWith(const char* s, size_t n, const char* tail) {
  size_t t = strlen(tail);
  return t > 0 && n >= t && memcmp(s + n - t, tail, t) == 0;
}

// Executable mappings of shared objects and of the program itself.
void WriteMaps(int fd) {
  char exe[PATH_MAX + 1];
  ssize_t en = readlink("/proc/self/exe", exe, PATH_MAX);
  exe[en > 0 ? en : 0] = 0;
  FILE* f = fopen("/proc/self/maps", "r");
  if (!f) return;
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    size_t n = strlen(line);
    if (n && line[n - 1] == '\n') line[--n] = 0;
    if (n < 4) continue;
    if (!EndsWith(line, n, ".so") && !(exe[0] && EndsWith(line, n, exe))) continue;
    size_t a, b, off;
    char r, w, x, p;
    if (sscanf(line, "%zx-%zx %c%c%c%c %zx", &a, &b, &r, &w, &x, &p, &off) != 7) continue;
    if (r != 'r' || x != 'x') continue;
    WriteAll(fd, line, n);
    WriteStr(fd, "\n");
  }
  fclose(f);
}

void WriteTrace(int fd, void** frames, int n) {
  backtrace_symbols_fd(frames, n, fd);
  WriteStr(fd, "\n");
  WriteMaps(fd);
}
}  // namespace

void my_signal_handler(int sig) {
  if (sig != SIGSEGV && sig != SIGABRT) return;
  signal(sig, SIG_DFL);
  void* frames[128];
  int n = backtrace(frames, 128);
  int dump = open("./backtrace.dump", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (dump >= 0) {
    WriteAll(dump, reinterpret_cast<const char*>(frames), sizeof(void*) * (size_t)n);
    close(dump);
  }
  if (g_writeout.load()) {
    raise(SIGABRT);
    return;
  }
  WriteStr(1, "run crashed:\n");
  WriteTrace(1, frames, n);
  int log = open("./backtrace.log", O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (log >= 0) {
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    char head[96];
    snprintf(head, sizeof head, "pid:%d %02d-%02d-%02d %02d:%02d:%02d\n", (int)getpid(), tmv.tm_year + 1900,
             tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    WriteStr(log, head);
    WriteTrace(log, frames, n);
    close(log);
  }
  g_writeout.store(true, std::memory_order_seq_cst);
  raise(SIGABRT);
}

bool MustExit(void) { return ZOL_IsConsole() || ZOL_IsCGI(); }

void InitZOLExceptionHandler(bool install) {
  if (!install) return;
  signal(SIGSEGV, my_signal_handler);
  signal(SIGABRT, my_signal_handler);
}
