#pragma once
// Directory creation and removal, and the path texts the sandbox and the
// directory functions build on.
#include <string>

#include "runtime/base/export.h"

ZOL_API bool ZOL_CreateDir(const char* path);
ZOL_API bool ZOL_CreateDirW(const char16_t* path);
ZOL_API bool ZOL_RemoveDir(const char* path);
ZOL_API bool ZOL_RemoveDirW(const char16_t* path);
// Creates the directory with every missing parent: true when it exists
// afterwards; false for a null or empty path.
ZOL_API bool ZOL_ForceDirectories(const char* path);
ZOL_API bool ZOL_ForceDirectoriesW(const char16_t* path);
// Creates the directory part of a file path; a bare name, or one whose only
// delimiter comes first, needs nothing and answers true.
ZOL_API bool ZOL_ForceDirectoriesForFile(const char* path);
ZOL_API bool ZOL_ForceDirectoriesForFileW(const char16_t* path);

// Every '\' that is not a GBK trail byte becomes '/'.
void ZOLStandarizeFileName(std::string& name);
void ZOLStandarizeFileNameW(std::u16string& name);
// True when the name holds no "..".
bool CheckFileName(const char* name);

// The absolute form of a name, component by component: a relative name is
// taken from the working directory, a leading '~' from the home directory;
// "." and empty components go, ".." removes the one before. /a/b/../c gives
// /a/c, /a/b/. gives /a/b; the names /, /. and /.. give /; a ".." above the
// root empties the result (/a/../.. gives ""), a later component starts again
// at / (/a/../../b gives /b). "" when the name is empty or the working
// directory cannot be read.
std::string ExpandFileName(const std::string& name);
