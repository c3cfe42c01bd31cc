#pragma once
// The runtime's failure log: one stamped line per call, appended to the day
// file "log/YYYY-MM-DD.log" under the data directory.
#include <cstdint>
#include <string>

#include "runtime/base/export.h"

ZOL_API void WriteToLog(const char* text);
// format takes the size where it has %Iu, %Ilu, %lu, %llu, %zu or %u, and the
// error code where it has %d.
ZOL_API void CoreDumpAllocError(const char* format, uint64_t size, int errorCode);

namespace zol {
// The data directory without a final '/': $VQ_DATA_PATH when set, else
// $VQ_DATA_DIR when set and not empty, else the executable's directory.
std::string DataDir();
// Appends text to the day file; with len != 0 writes len bytes and CR LF.
void Log2(const char* text, unsigned long len);
}  // namespace zol
