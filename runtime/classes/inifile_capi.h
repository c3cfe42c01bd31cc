#pragma once
// The INI classes for hosting programs: ZOL_IniFile<Operation> takes the state
// (used only by the creators, as the object's owner), the object, then the
// operation's arguments, and forwards to the object's virtual operation, so the
// same functions serve TIniFile, TAlterIniFile and TMemIniFile objects. No
// checks of their own: only Delete accepts a null object; the integer 255 of
// WriteBinaryStream above 10 MiB passes through. The creators make no sandbox
// or rights check.
//
// The script factories of the "tinifile" and "tmeminifile" classes build an
// object for a script's constructor call in a class-store record that owns it.
#include <cstdint>

#include "runtime/classes/inifile_classes.h"
#include "runtime/classes/native_class.h"
#include "runtime/base/export.h"

ZOL_API TIniFile* ZOL_IniFileCreate(ZOL_State* L, const char* path);
ZOL_API TIniFile* ZOL_AlterIniFileCreate(ZOL_State* L, const char* mainPath, const char* alterPath);
ZOL_API void ZOL_IniFileDelete(ZOL_State* L, TIniFile* ini);
ZOL_API bool ZOL_IniFileSectionExists(ZOL_State* L, TIniFile* ini, const char* section);
ZOL_API bool ZOL_IniFileValueExists(ZOL_State* L, TIniFile* ini, const char* section, const char* key);
// A new ZOL_Malloc copy (empty, never null, for an absent key with a null
// default), released with ZOL_Free.
ZOL_API char* ZOL_IniFileReadString(ZOL_State* L, TIniFile* ini, const char* section, const char* key, const char* def);
// The write functions answer whether the value was stored.
ZOL_API bool ZOL_IniFileWriteString(ZOL_State* L, TIniFile* ini, const char* section, const char* key,
                                    const char* value);
ZOL_API int64_t ZOL_IniFileReadInteger(ZOL_State* L, TIniFile* ini, const char* section, const char* key, int def);
ZOL_API bool ZOL_IniFileWriteInteger(ZOL_State* L, TIniFile* ini, const char* section, const char* key, int value);
ZOL_API bool ZOL_IniFileReadBool(ZOL_State* L, TIniFile* ini, const char* section, const char* key, bool def);
ZOL_API bool ZOL_IniFileWriteBool(ZOL_State* L, TIniFile* ini, const char* section, const char* key, bool value);
ZOL_API double ZOL_IniFileReadFloat(ZOL_State* L, TIniFile* ini, const char* section, const char* key, double def);
ZOL_API bool ZOL_IniFileWriteFloat(ZOL_State* L, TIniFile* ini, const char* section, const char* key, double value);
ZOL_API double ZOL_IniFileReadDate(ZOL_State* L, TIniFile* ini, const char* section, const char* key, double def);
ZOL_API bool ZOL_IniFileWriteDate(ZOL_State* L, TIniFile* ini, const char* section, const char* key, double value);
ZOL_API double ZOL_IniFileReadDateTime(ZOL_State* L, TIniFile* ini, const char* section, const char* key, double def);
ZOL_API bool ZOL_IniFileWriteDateTime(ZOL_State* L, TIniFile* ini, const char* section, const char* key, double value);
ZOL_API double ZOL_IniFileReadTime(ZOL_State* L, TIniFile* ini, const char* section, const char* key, double def);
ZOL_API bool ZOL_IniFileWriteTime(ZOL_State* L, TIniFile* ini, const char* section, const char* key, double value);
ZOL_API int ZOL_IniFileReadBinaryStream(ZOL_State* L, TIniFile* ini, const char* section, const char* key,
                                        TAbsStream* stream);
ZOL_API bool ZOL_IniFileWriteBinaryStream(ZOL_State* L, TIniFile* ini, const char* section, const char* key,
                                          TAbsStream* stream);
ZOL_API void ZOL_IniFileReadSection(ZOL_State* L, TIniFile* ini, const char* section, TStringList* list);
ZOL_API void ZOL_IniFileReadSectionValues(ZOL_State* L, TIniFile* ini, const char* section, TStringList* list);
ZOL_API void ZOL_IniFileReadSections(ZOL_State* L, TIniFile* ini, TStringList* list);
ZOL_API bool ZOL_IniFileEraseSection(ZOL_State* L, TIniFile* ini, const char* section);
ZOL_API bool ZOL_IniFileDeleteKey(ZOL_State* L, TIniFile* ini, const char* section, const char* key);

// Exactly two arguments, an alias and a file name that the sandbox must grant
// for writing; else null. The record's class name is "inifile".
ZOL_API TSafeClassStore* createIniFile(ZOL_State* L, TObject* args, int count);
// No arguments, else null: an empty, case-insensitive model; class name "meminifile".
ZOL_API TSafeClassStore* createMemIniFile(ZOL_State* L, TObject* args, int count);
