#pragma once
// The Windows-style calls the runtime uses, on POSIX, with the Windows names
// and result conventions: last error, file deletion and renaming, sizes,
// sleeping, tick counts, local time, a path probe and a file class whose
// failures are thrown as the int -1.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace zolv2g {

struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;      // 1-12
  uint16_t wDayOfWeek;  // 0 = Sunday
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;  // not written by GetLocalTime
};

int GetLastError();  // the calling thread's errno
bool DeleteFile(const char* path);
bool MoveFile(const char* from, const char* to);
// rename, or copy (overwriting) and delete when the two sit on different file
// systems; flags is not used.
bool MoveFileEx(const char* from, const char* to, int flags);
// Size from stat; all ones when stat fails.
uint64_t GetFileSize(const char* path);
uint64_t GetFileSize(const char16_t* path);
// Sleeps the whole time, resuming after signals; returns at once for ms < 1.
void Sleep(int ms);
int SwitchToThread();
// Milliseconds since 1970 UTC, never below a count handed out before by
// either function (in any thread).
uint64_t GetTickCount();
uint64_t GetTickCount64();
void GetLocalTime(SYSTEMTIME* st);
// Local time "%H:%M:%S" / date "%Y/%m/%d" into buf (at least 128 bytes
// assumed); the count written.
size_t _strtime(char* buf);
size_t _strdate(char* buf);
// Joins dir, '/', fileName and ext and reports whether the result exists. out
// receives the joined text as strncpy would copy it into bufLen bytes;
// *filePart points where ext starts. A join longer than 511 bytes is false.
bool SearchPath(const char* dir, const char* fileName, const char* ext, int bufLen, char* out, char** filePart);

// Test seam: the clock behind the tick counts (null restores the system clock).
void SetTickSourceForTest(uint64_t (*source)());

// Calendar fields of the current local time.
class CTime {
 public:
  static CTime GetTickCount();
  int GetYear() const { return year_ + 1900; }
  int GetMonth() const { return mon_ + 1; }
  int GetDay() const { return mday_; }
  int GetHour() const { return hour_; }
  int GetMinute() const { return min_; }
  int GetSecond() const { return sec_; }
  int GetDayOfWeek() const { return wday_ + 1; }  // 1 = Sunday .. 7 = Saturday

 private:
  int sec_ = 0, min_ = 0, hour_ = 0, mday_ = 1, mon_ = 0, year_ = 0, wday_ = 0, yday_ = 0, isdst_ = 0;
};

// A POSIX descriptor; failures of the system calls are thrown as the int -1,
// except Open and Close, which report.
class CFile {
 public:
  enum SeekPosition { begin = 0, current = 1, end = 2 };

  CFile() = default;
  ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // open(name, flags, 0700); descriptor + 1, or 0 on failure.
  int Open(const char* name, int flags);
  // -1 when no file is open, else the result of close.
  int Close();
  int Abort();
  size_t Write(const void* buf, size_t n);
  size_t Read(void* buf, size_t n);
  off_t SeekToBegin();
  off_t SeekToEnd();
  off_t Seek(long offset, SeekPosition from);
  int SetLength(size_t n);
  off_t GetLength();
  int GetHandle() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace zolv2g
