// Windows-style calls on POSIX.
#include "runtime/text/win32emu.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "runtime/text/zolv2g.h"

namespace zolv2g {

namespace {

// One maximum shared by both tick functions and by whichever source is installed: a test source
// that reports less than the stored value has no visible effect, because the stored value is
// returned instead.
std::atomic<uint64_t> globaltickcount64{0};

uint64_t SystemTicks() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  // Widened to 64 bits before multiplying; 2 s and 345678 us give 2345 ms.
  return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

std::atomic<uint64_t (*)()> tickSource{SystemTicks};

// An atomic maximum: two threads that read the clock at once cannot lower the
// stored count, so no caller ever sees a count below one handed out before.
uint64_t NextTick() {
  const uint64_t now = tickSource.load(std::memory_order_relaxed)();
  uint64_t last = globaltickcount64.load(std::memory_order_acquire);
  while (now > last) {
    // A failed exchange reloads last, so the loop test runs again on the fresh value. With now 105
    // and last 100, another thread storing 110 first makes the exchange fail, ends the loop and
    // returns 110.
    if (globaltickcount64.compare_exchange_weak(last, now, std::memory_order_acq_rel)) return now;
  }
  return last;
}

void LocalNow(tm* out) {
  const time_t t = time(nullptr);
  localtime_r(&t, out);
}

}  // namespace

void SetTickSourceForTest(uint64_t (*source)()) { tickSource.store(source ? source : SystemTicks); }

int GetLastError() { return errno; }

bool DeleteFile(const char* path) { return remove(path) == 0; }

bool MoveFile(const char* from, const char* to) { return rename(from, to) == 0; }

bool MoveFileEx(const char* from, const char* to, int /*flags*/) {
  if (rename(from, to) == 0) return true;
  // Only a cross-device rename falls through to copying; for other failures errno still holds the
  // reason for GetLastError.
  if (errno != EXDEV) return false;
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return false;
  // The source goes only after a complete copy. If its removal fails, the result is false although
  // the destination already exists.
  return remove(from) == 0;
}

uint64_t GetFileSize(const char* path) {
  struct stat st;
  // All ones keeps failure distinct from an empty file, whose size is 0.
  if (!path || stat(path, &st) != 0) return ~uint64_t{0};
  return static_cast<uint64_t>(st.st_size);
}

uint64_t GetFileSize(const char16_t* path) {
  if (!path) return ~uint64_t{0};
  // Length 0 makes u16toWString measure up to the terminator.
  const std::wstring w = u16toWString(path, 0);
  return GetFileSize(UnicodeToUTF8(w).c_str());
}

void Sleep(int ms) {
  if (ms < 1) return;
  // tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and 500000000 ns.
  timespec req{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

// sched_yield: the glibc yield of the thread library is deprecated.
int SwitchToThread() { return sched_yield(); }

uint64_t GetTickCount() { return NextTick(); }

uint64_t GetTickCount64() { return NextTick(); }

void GetLocalTime(SYSTEMTIME* st) {
  tm t;
  LocalNow(&t);
  st->wYear = static_cast<uint16_t>(t.tm_year + 1900);
  st->wMonth = static_cast<uint16_t>(t.tm_mon + 1);
  st->wDayOfWeek = static_cast<uint16_t>(t.tm_wday);
  st->wDay = static_cast<uint16_t>(t.tm_mday);
  st->wHour = static_cast<uint16_t>(t.tm_hour);
  st->wMinute = static_cast<uint16_t>(t.tm_min);
  st->wSecond = static_cast<uint16_t>(t.tm_sec);
}

size_t _strtime(char* buf) {
  tm t;
  LocalNow(&t);
  return strftime(buf, 128, "%H:%M:%S", &t);
}

size_t _strdate(char* buf) {
  tm t;
  LocalNow(&t);
  return strftime(buf, 128, "%Y/%m/%d", &t);
}

bool SearchPath(const char* dir, const char* fileName, const char* ext, int bufLen, char* out, char** filePart) {
  char joined[512] = {};
  size_t len = 0;
  bool fits = true;
  auto append = [&](const char* s) {
    const size_t n = std::strlen(s);
    // len never exceeds 511, so the subtraction cannot wrap, and the last byte of the zeroed array
    // stays as the terminator.
    if (n > sizeof joined - 1 - len) {
      fits = false;
      return;
    }
    std::memcpy(joined + len, s, n);
    len += n;
  };
  if (dir) append(dir);
  // An empty or null dir gets no slash, so the name stays relative to the working directory.
  if (fits && len > 0 && joined[len - 1] != '/') append("/");
  if (fits && fileName) append(fileName);
  // Taken before ext is appended: "/tmp", "log" and ".txt" give offset 8.
  const size_t filePartAt = len;
  if (fits && ext) append(ext);
  if (!fits) return false;
  if (out) {
    if (bufLen > 0) strncpy(out, joined, static_cast<size_t>(bufLen));
    // Clamped to the buffer: a pointer past it would be of no use.
    const size_t cap = bufLen > 0 ? static_cast<size_t>(bufLen) : 0;
    if (filePart) *filePart = out + (filePartAt < cap ? filePartAt : cap);
  }
  struct stat st;
  // Probes the full join, so a short or null out does not change the answer.
  return stat(joined, &st) == 0;
}

CTime CTime::GetTickCount() {
  tm t;
  LocalNow(&t);
  CTime c;
  c.sec_ = t.tm_sec, c.min_ = t.tm_min, c.hour_ = t.tm_hour, c.mday_ = t.tm_mday, c.mon_ = t.tm_mon;
  c.year_ = t.tm_year, c.wday_ = t.tm_wday, c.yday_ = t.tm_yday, c.isdst_ = t.tm_isdst;
  return c;
}

CFile::~CFile() {
  if (fd_ != -1) close(fd_);
}

int CFile::Open(const char* name, int flags) {
  fd_ = open(name, flags, 0700);
  // Descriptor 0 is valid and maps to 1, leaving 0 for failure; GetHandle returns the descriptor
  // without this shift.
  return fd_ + 1;
}

int CFile::Close() {
  if (fd_ == -1) return -1;
  const int rc = close(fd_);
  // Cleared even when close fails, so the destructor cannot close a number the system may have
  // given to another file.
  fd_ = -1;
  return rc;
}

int CFile::Abort() { return Close(); }

size_t CFile::Write(const void* buf, size_t n) {
  const ssize_t r = write(fd_, buf, n);
  if (r < 0) throw -1;
  // May be less than n; the caller has to write the rest.
  return static_cast<size_t>(r);
}

size_t CFile::Read(void* buf, size_t n) {
  const ssize_t r = read(fd_, buf, n);
  if (r < 0) throw -1;
  // 0 means end of file, and a short count is not an error.
  return static_cast<size_t>(r);
}

off_t CFile::SeekToBegin() { return Seek(0, begin); }

off_t CFile::SeekToEnd() { return Seek(0, end); }

off_t CFile::Seek(long offset, SeekPosition from) {
  const int whence = from == begin ? SEEK_SET : from == end ? SEEK_END : SEEK_CUR;
  const off_t r = lseek(fd_, offset, whence);
  if (r < 0) throw -1;
  return r;
}

int CFile::SetLength(size_t n) {
  if (ftruncate(fd_, static_cast<off_t>(n)) != 0) throw -1;
  return 0;
}

off_t CFile::GetLength() {
  // Measuring moves the file offset, so it is saved here and restored before returning; other
  // users of the descriptor must not read or write meanwhile.
  const off_t cur = Seek(0, current);
  const off_t endPos = Seek(0, end);
  Seek(cur, begin);
  return endPos;
}

}  // namespace zolv2g
