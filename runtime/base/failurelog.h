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
// len bytes and CR LF. A missing "log" folder is made. Only a failure that may
// pass (EINTR, EMFILE, ENFILE, EAGAIN) is tried again, 50 ms later, up to 10
// opens; any other gives up at once. The line is then lost, and the first
// line lost in the process is told (SetDayLogNotice), never the caller.
void log2(const char* text, unsigned long len);

// Where the lost line is told: one text naming the day file and why, without
// a line end. Standard error until a host installs its own (the module's
// logger).
typedef void (*DayLogNotice)(const char* text);
void SetDayLogNotice(DayLogNotice notice);
}  // namespace ZOL
