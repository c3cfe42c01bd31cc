#pragma once
// The runtime's failure log: one stamped line per call, appended to the day
// file "log/YYYY-MM-DD.log" under the data directory.
#include <cstdint>
#include <string>

#include "runtime/base/export.h"

// A text that does not end in a line feed gets "\r\n", so that every entry is
// one line (a text holding line ends of its own still spans several).
ZOL_API void WriteToLog(const char* text);
// format takes the size where it has %Iu, %Ilu, %lu, %llu, %zu or %u, and the
// error code where it has %d.
ZOL_API void CoreDumpAllocError(const char* format, uint64_t size, int errorCode);

namespace ZOL {
// Appends text to the day file under ZOL_OS::data_dir(); with len != 0 writes
// len bytes and CR LF. Gives up silently after 10 opens, 50 ms apart.
void log2(const char* text, unsigned long len);
}  // namespace ZOL
