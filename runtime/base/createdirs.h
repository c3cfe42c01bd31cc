#pragma once
// Directory chains for the runtime's small file writers.

namespace ZOL {

// 1 when stat succeeds on the path, whatever it is.
int DirIsExists(const char* path);
// Makes sure base exists, then creates each directory of the '/'-separated
// chain rel below it (an absolute chain from the root). Failures are left to
// the open that follows. Either may be null or empty.
void CreateDirs(const char* base, const char* rel);
// The directory part of file (up to its last '/' at index 1 or later) below base.
void CreateFileDirs(const char* base, const char* file);

}  // namespace ZOL
