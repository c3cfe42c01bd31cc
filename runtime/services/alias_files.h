#pragma once
// Whole files named by an alias and a file name: the sandbox resolves the
// pair under the state's user (reading or writing), then the plain whole-file
// functions do the work. A refused request reads or writes nothing and is
// answered false. The trailing flag is handed on and not used.
#include <cstddef>
#include <string>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

bool StrLoadFromAliasFile(ZOL_State* L, const char* alias, const char* fileName, std::string& out, bool flag);
bool StrSaveToAliasFile(ZOL_State* L, const char* alias, const char* fileName, std::string& s, bool flag);
// data: a new ZOL_Malloc block of len + 1 bytes ending in a zero byte; data
// and len are untouched on failure.
ZOL_API bool ZOL_LoadFromAliasFile(ZOL_State* L, const char* alias, const char* fileName, char*& data, size_t& len,
                                   bool flag);
ZOL_API bool ZOL_SaveToAliasFile(ZOL_State* L, const char* alias, const char* fileName, const char* data, size_t len,
                                 bool flag);
