#pragma once
// The runtime's small log and dump files beside the executable. Writers try
// their open up to 10 times, 50 ms apart, and lose the text silently when
// that fails; nothing is ever cut from a path.
#include <cstdarg>
#include <cstdio>
#include <string>

namespace ZOL {

// Formats like printf (each conversion on its own: "%D" is the local date and
// time, l/ll/z/j read 64-bit integers, a conversion it does not know, "%n"
// among them, is copied as text) into at most 4095 bytes, appends the text to
// "<executable dir>/log/YYYYMMDD.txt" and prints it on standard output.
void log(const char* format, ...);
// The formatting of log alone (for callers and tests).
std::string logtext(const char* format, va_list args);
// Replaces "<executable dir>/<name>" with the bytes; a name that is absolute
// or holds ".." is refused.
void log3(const char* name, const void* data, unsigned long length);
// Appends text to "<base>/<subdir>/<file>" (base null: the executable's
// directory); unique: the first free of file, file.1, file.2, ... written anew.
void writefile(const char* text, const char* subdir, const char* file, bool unique, const char* base);
// The runtime data directory followed by name when one was given, else name.
FILE* fopen_datadir(const char* name, const char* mode);
int debug();
int debug(int level);

}  // namespace ZOL
