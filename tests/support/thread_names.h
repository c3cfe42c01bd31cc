#pragma once
// This process's threads as the kernel names them, for tests that see a thread start or end.
#include <dirent.h>

#include <fstream>
#include <string>

namespace zoltest {

// How many of this process's threads bear that name (/proc/self/task/*/comm).
inline int ThreadsNamed(const std::string& name) {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string got;
    std::getline(comm, got);
    n += got == name;
  }
  closedir(d);
  return n;
}

// How many threads this process has (/proc/self/task): a thread counts from the return of the call
// that made it, before it runs and names itself.
inline int ThreadCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

}  // namespace zoltest
