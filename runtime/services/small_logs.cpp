/*
 * Formats log texts and writes them, along with small dump files, below directories looked up at
 * the time of the call. A log text goes from log to logtext, which walks the format and hands each
 * conversion to Convert, and the finished text is then appended to the day's file and printed. The
 * three writers share one retry pattern: open, write, close and leave, or else pause and open
 * again. No file stays open between calls, and the debug level is the one state kept here.
 */
#include "runtime/services/small_logs.h"

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/base/createdirs.h"
#include "runtime/services/configdirs.h"
#include "runtime/services/process_args.h"

namespace ZOL {

namespace {

// Kept for callers of debug(); no function here consults it when logging. It is atomic, so threads
// may read and set it without a lock.
std::atomic<int> gDebug{0};

// An interrupted nanosleep stores the time left back into pause, so the loop sleeps only the
// remainder and a signal does not cut the wait short.
void Pause50() {
  struct timespec pause = {0, 50 * 1000 * 1000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// strchr also finds the terminating zero of its list, so both tests answer true for '\0'. A caller
// scanning text must check for the end first, as the loop in logtext does.
bool IsFlag(char c) { return strchr("-+ #0'", c) != nullptr; }
bool IsLength(char c) { return strchr("hlLqjzt", c) != nullptr; }

// Appends one formatted conversion (its text from '%' to its letter).
void Convert(std::string& out, const std::string& spec, char letter, va_list& args) {
  // The text between '%' and the letter. For "%08lx" this is "08l", so wide is true, base becomes
  // "%08x", and the integer branch rebuilds it as "%08llx" to read a 64-bit argument.
  const std::string lengths = spec.substr(1, spec.size() - 2);
  const bool wide = lengths.find_first_of("ljzqt") != std::string::npos;
  const bool longDouble = lengths.find('L') != std::string::npos;
  // Rebuild the conversion with one 64-bit length letter where the argument is wide.
  std::string base;  // 'h' stays: it narrows the int read
  for (char c : spec)
    if (!IsLength(c) || c == 'h') base += c;
  char buf[512];
  int n = 0;
  switch (letter) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      if (wide) {
        std::string s = base.substr(0, base.size() - 1) + "ll" + letter;
        n = snprintf(buf, sizeof buf, s.c_str(), va_arg(args, long long));
      } else {
        n = snprintf(buf, sizeof buf, base.c_str(), va_arg(args, int));
      }
      break;
    case 'c':
      n = snprintf(buf, sizeof buf, base.c_str(), va_arg(args, int));
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (longDouble) {
        std::string s = base.substr(0, base.size() - 1) + "L" + letter;
        n = snprintf(buf, sizeof buf, s.c_str(), va_arg(args, long double));
      } else {
        n = snprintf(buf, sizeof buf, base.c_str(), va_arg(args, double));
      }
      break;
    case 's': {
      // A null string is printed as "(null)". The first snprintf only measures, so the result is
      // not bound by buf, and the extra byte in tmp holds the terminator that resize then drops.
      const char* s = va_arg(args, const char*);
      // Strings may be long: measure first.
      int len = snprintf(nullptr, 0, base.c_str(), s ? s : "(null)");
      if (len > 0) {
        std::string tmp(static_cast<size_t>(len) + 1, '\0');
        snprintf(&tmp[0], tmp.size(), base.c_str(), s ? s : "(null)");
        tmp.resize(static_cast<size_t>(len));
        out += tmp;
      }
      return;
    }
    case 'p':
      n = snprintf(buf, sizeof buf, base.c_str(), va_arg(args, void*));
      break;
    default:
      // An unknown letter is copied as it stands and takes no argument from the list, so the next
      // known conversion reads the argument at that position.
      out += spec;
      return;
  }
  // snprintf returns the length it wanted, not what it stored. A number with a width of 600 gives
  // n = 600 while buf holds 511 characters, so the append is limited to those.
  if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

}  // namespace

std::string logtext(const char* format, va_list args) {
  std::string out;
  if (!format) return out;
  // Read once, so several "%D" in one format show the same second.
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  va_list ap;
  // Works on a copy, which Convert advances by reference from one conversion to the next; the
  // caller's own list is not moved.
  va_copy(ap, args);
  const char* p = format;
  while (*p && out.size() < 4095) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    if (p[1] == 'D') {
      char stamp[64];
      snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
               lt.tm_hour, lt.tm_min, lt.tm_sec);
      out += stamp;
      p += 2;
      continue;
    }
    // The conversion: flags, width, precision, length letters, then a letter.
    const char* q = p + 1;
    while (*q && (IsFlag(*q) || isdigit(static_cast<unsigned char>(*q)) || *q == '.' || IsLength(*q))) ++q;
    // For example "done 50%" gives "done 50".
    if (!*q) break;  // a conversion that reaches the end ends the output
    const std::string spec(p, q + 1);
    Convert(out, spec, *q, ap);
    p = q + 1;
  }
  va_end(ap);
  // The loop tests the length only between pieces, so one long "%s" can pass the limit and is cut
  // here.
  if (out.size() > 4095) out.resize(4095);
  return out;
}

void log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = logtext(format, args);
  va_end(args);
  if (text.empty()) return;
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  char name[64];
  snprintf(name, sizeof name, "log/%04d%02d%02d.txt", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
  const std::string dir = get_path2();
  const std::string path = dir + name;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (FILE* f = fopen(path.c_str(), "at")) {
      fputs(text.c_str(), f);
      fclose(f);
      break;
    }
    // The open may have failed because the log folder is missing, so it is made before the next
    // try. If the directory above it does not exist either, trying again is pointless; the text
    // still reaches standard output below.
    CreateDirs(dir.c_str(), "log");
    if (!DirIsExists(dir.c_str())) break;
    // No pause follows the last try, so a failing call sleeps nine times, about 450 ms in all, on
    // the caller's thread.
    if (attempt < 9) Pause50();
  }
  printf("%s", text.c_str());
}

void log3(const char* name, const void* data, unsigned long length) {
  if (!name || !*name || name[0] == '/' || strstr(name, "..")) return;  // stays below the executable
  const std::string dir = get_path2();
  const std::string path = dir + name;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (FILE* f = fopen(path.c_str(), "wb")) {
      flockfile(f);
      // The open has already emptied the file, so a zero length or null data leaves it empty.
      if (length && data) fwrite(data, 1, length, f);
      funlockfile(f);
      fclose(f);
      return;
    }
    CreateFileDirs(dir.c_str(), name);
    if (!DirIsExists(dir.c_str())) return;
    if (attempt < 9) Pause50();
  }
}

void writefile(const char* text, const char* subdir, const char* file, bool unique, const char* base) {
  if (!base) base = get_path();
  const std::string path = std::string(base) + "/" + (subdir ? subdir : "") + "/" + (file ? file : "");
  if (*base && !DirIsExists(base)) CreateDirs(nullptr, base);
  if (subdir && *subdir) CreateDirs(base, subdir);
  std::string target = path;
  const char* mode = "ab";
  if (unique) {
    mode = "w";
    // The number is added to the original path each time: with "a.txt" and "a.txt.1" taken the
    // next candidate is "a.txt.2", not "a.txt.1.2".
    for (long i = 1; DirIsExists(target.c_str()); ++i) target = path + "." + std::to_string(i);
  }
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (FILE* f = fopen(target.c_str(), mode)) {
      if (text) fputs(text, f);
      fclose(f);
      return;
    }
    if (attempt < 9) Pause50();
  }
}

FILE* fopen_datadir(const char* name, const char* mode) {
  if (!name || !mode) return nullptr;
  const char* d = ZOL_GetDataDir(true);
  // The two parts are joined without a separator, so the data directory has to end with one.
  return fopen(d ? (std::string(d) + name).c_str() : name, mode);
}

int debug() { return gDebug.load(); }
int debug(int level) {
  gDebug.store(level);
  return level;
}

}  // namespace ZOL
