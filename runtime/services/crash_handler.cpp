/*
 * Writes a crash report when the process gets SIGSEGV or SIGABRT, then lets it die by SIGABRT.
 * Installation does the work that may allocate or lock beforehand: it fixes the paths, opens the
 * log, warms up the unwinder and stores the UTC offset, and only then sets the handlers. The
 * handler saves the raw frame addresses to the dump file, then writes symbols and executable
 * mappings to standard output and the log, using stack buffers and plain descriptor writes. A flag
 * marks a finished report, so the closing SIGABRT does not produce a second one.
 */
#include "runtime/services/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <boost/dll/runtime_symbol_info.hpp>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/base/zol_os.h"

namespace {

constexpr int kMaxFrames = 128;
// O_NOFOLLOW makes open fail when the last path component is a symbolic link, so output never
// lands in a link's target.
constexpr int kOpenFlags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;

// Fixed at installation; the handler only reads them.
char gDumpPath[PATH_MAX] = "./backtrace.dump";
char gLogPath[PATH_MAX] = "./backtrace.log";
char gExePath[PATH_MAX] = "";
// -1 means no log is open; the handler then tries gLogPath itself.
std::atomic<int> gReportFd{-1};
std::atomic<long> gUtcOffset{0};
std::atomic<bool> gWriteout{false};

// write may take only part of the data, hence the loop. An error or a zero result drops the rest,
// so a dead descriptor cannot hold up the handler.
void WriteAll(int fd, const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}
void WriteStr(int fd, const char* s) { WriteAll(fd, s, strlen(s)); }

// Takes a length because the map lines are not NUL-terminated. An empty tail matches nothing.
bool EndsWith(const char* s, size_t n, const char* tail) {
  size_t t = strlen(tail);
  return t > 0 && n >= t && memcmp(s + n - t, tail, t) == 0;
}

// Reads hexadecimal digits; false when there are none.
bool Hex(const char*& p, const char* end) {
  const char* start = p;
  while (p < end && ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'))) ++p;
  return p > start;
}

// "start-end perms offset", as the kernel writes it; the permission letters
// in perms[0..3].
bool ParseMapsLine(const char* line, size_t n, char perms[4]) {
  const char* p = line;
  const char* end = line + n;
  if (!Hex(p, end) || p >= end || *p++ != '-') return false;
  if (!Hex(p, end) || p >= end || *p++ != ' ') return false;
  // Four permission letters and the space after them must still fit. "7f10-7f20 r-xp 0000" gives
  // perms "r-xp".
  if (end - p < 5) return false;
  memcpy(perms, p, 4);
  p += 4;
  if (*p++ != ' ') return false;
  return Hex(p, end);
}

void MaybeWriteMapsLine(int fd, const char* line, size_t n) {
  if (n < 4) return;
  if (!EndsWith(line, n, ".so") && !(gExePath[0] && EndsWith(line, n, gExePath))) return;
  char perms[4];
  if (!ParseMapsLine(line, n, perms) || perms[0] != 'r' || perms[2] != 'x') return;
  WriteAll(fd, line, n);
  WriteStr(fd, "\n");
}

// The readable and executable mappings of shared objects and of the program.
// Lines longer than the line buffer are cut, which drops their path.
void WriteMaps(int fd) {
  int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return;
  char chunk[4096];
  char line[1024];
  // len and overlong live outside the read loop because a line can span two chunks.
  size_t len = 0;
  bool overlong = false;
  for (;;) {
    ssize_t got = read(maps, chunk, sizeof chunk);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      char c = chunk[i];
      if (c == '\n') {
        if (!overlong) MaybeWriteMapsLine(fd, line, len);
        len = 0;
        overlong = false;
      } else if (len < sizeof line - 1) {
        line[len++] = c;
      } else {
        overlong = true;
      }
    }
  }
  // Handles a last line that has no newline.
  if (len > 0 && !overlong) MaybeWriteMapsLine(fd, line, len);
  close(maps);
}

// Digits are produced lowest first and copied out reversed, so 7 with width 2 gives "07". Negative
// values print as 0. No NUL is added; the result points past the last digit.
char* PutNumber(char* p, long v, int width) {
  char digits[24];
  int n = 0;
  unsigned long u = v < 0 ? 0 : static_cast<unsigned long>(v);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u && n < 20);
  while (n < width) digits[n++] = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

// "pid:%d YYYY-MM-DD hh:mm:ss\n" in the local time of installation, by hand.
size_t FormatHeader(char* out) {
  // localtime_r may take locks and is not async-signal-safe, so the stored offset is added to UTC
  // here instead.
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  long long t = static_cast<long long>(ts.tv_sec) + gUtcOffset.load();
  long long days = t / 86400;
  long secs = static_cast<long>(t % 86400);
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder, which
  // borrows one day.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  long long z = days + 719468;
  // Years are counted from March, which puts the leap day last; January and February therefore add
  // 1 to the year. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, hence
  // 1970-01-01.
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long day = static_cast<long>(doy - (153 * mp + 2) / 5 + 1);
  long month = static_cast<long>(mp < 10 ? mp + 3 : mp - 9);
  long year = static_cast<long>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  char* p = out;
  memcpy(p, "pid:", 4);
  p = PutNumber(p + 4, static_cast<long>(getpid()), 1);
  *p++ = ' ';
  p = PutNumber(p, year, 4);
  *p++ = '-';
  p = PutNumber(p, month, 2);
  *p++ = '-';
  p = PutNumber(p, day, 2);
  *p++ = ' ';
  p = PutNumber(p, secs / 3600, 2);
  *p++ = ':';
  p = PutNumber(p, secs / 60 % 60, 2);
  *p++ = ':';
  p = PutNumber(p, secs % 60, 2);
  *p++ = '\n';
  return static_cast<size_t>(p - out);
}

void WriteTrace(int fd, void** frames, int n) {
  // Unlike backtrace_symbols, this writes straight to the descriptor without calling malloc.
  backtrace_symbols_fd(frames, n, fd);
  WriteStr(fd, "\n");
  WriteMaps(fd);
}

bool CopyPath(char* dest, const std::string& path) {
  // A path that does not fit with its NUL is refused, leaving dest unchanged.
  if (path.size() >= PATH_MAX) return false;
  memcpy(dest, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

void my_signal_handler(int sig) {
  if (sig != SIGSEGV && sig != SIGABRT) return;
  // Restored first, so the same signal raised again ends the process instead of starting another
  // report.
  signal(sig, SIG_DFL);
  void* frames[kMaxFrames];
  int n = backtrace(frames, kMaxFrames);
  int dump = open(gDumpPath, kOpenFlags | O_CREAT | O_TRUNC, 0600);
  if (dump >= 0) {
    // Raw pointers in native byte order with no count: 10 frames on a 64-bit system make 80 bytes.
    WriteAll(dump, reinterpret_cast<const char*>(frames), sizeof(void*) * static_cast<size_t>(n));
    close(dump);
  }
  // After a SIGSEGV report, the raise at the end enters this handler again for SIGABRT; the flag
  // stops that pass here.
  if (gWriteout.load()) {
    raise(SIGABRT);
    return;
  }
  WriteStr(1, "run crashed:\n");
  WriteTrace(1, frames, n);
  int report = gReportFd.load();
  if (report < 0) report = open(gLogPath, kOpenFlags | O_APPEND | O_CREAT, 0600);
  if (report >= 0) {
    char head[64];
    WriteAll(report, head, FormatHeader(head));
    WriteTrace(report, frames, n);
  }
  gWriteout.store(true, std::memory_order_seq_cst);
  raise(SIGABRT);
}

void InitZOLExceptionHandler(bool install) {
  if (!install) return;
  std::string dir = ZOL_OS::data_dir() ? ZOL_OS::data_dir() : ".";
  if (dir.empty()) dir = ".";
  // If either path is too long, both fall back, so the two files stay in the same directory.
  if (!CopyPath(gDumpPath, zol::JoinPath(dir, "backtrace.dump")) ||
      !CopyPath(gLogPath, zol::JoinPath(dir, "backtrace.log"))) {
    CopyPath(gDumpPath, "./backtrace.dump");
    CopyPath(gLogPath, "./backtrace.log");
  }
  int fd = open(gLogPath, kOpenFlags | O_APPEND | O_CREAT, 0600);
  // A repeated installation swaps in the new descriptor before closing the old one.
  int old = gReportFd.exchange(fd);
  if (old >= 0) close(old);
  // The first backtrace loads the unwinder, which allocates.
  void* frames[2];
  backtrace(frames, 2);
  boost::system::error_code ec;
  std::string exe = boost::dll::program_location(ec).string();
  if (ec || !CopyPath(gExePath, exe)) gExePath[0] = 0;
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local)) gUtcOffset.store(local.tm_gmtoff);
  // Set last, so a signal finds the paths, log descriptor and offset ready.
  signal(SIGSEGV, my_signal_handler);
  signal(SIGABRT, my_signal_handler);
}
