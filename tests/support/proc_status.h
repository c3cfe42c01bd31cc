#pragma once
// This process's memory as the kernel reports it, for tests that measure what a piece of work
// holds at its peak (in a child process of its own, so that the peak is the work's).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace zoltest {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), 0 when absent.
inline uint64_t StatusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::strtoull(line.c_str() + n, nullptr, 10);
  return 0;
}

// The peak resident size restarts from what is resident now; returns that, in KiB.
inline uint64_t ResetPeakKB() {
  int fd = open("/proc/self/clear_refs", O_WRONLY);
  if (fd >= 0) {
    (void)!write(fd, "5", 1);
    close(fd);
  }
  return StatusKB("VmRSS:");
}

}  // namespace zoltest
