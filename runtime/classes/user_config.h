#pragma once
// Typed user configuration over "<data dir>/IniMgr.INI": a key of a caller's
// section falls back to the same key of the section "IniMgr Config", which
// holds the defaults of every section; writes go to the caller's section.
// Nothing here raises: a failing reader answers its type's default, a failing
// writer does nothing.
#include <cstdint>

#include "runtime/base/export.h"

ZOL_API const char* VqGetIniMgrName(void);
ZOL_API const char* VqGetIniMgrSystemSec(void);
ZOL_API const char* VqGetIniMgrTypeSec(void);

ZOL_API int32_t VqReadUserConfigInt(const char* section, const char* key);
ZOL_API bool VqReadUserConfigBool(const char* section, const char* key);
ZOL_API double VqReadUserConfigFloat(const char* section, const char* key);
ZOL_API double VqReadUserConfigDate(const char* section, const char* key);
ZOL_API double VqReadUserConfigTime(const char* section, const char* key);
ZOL_API double VqReadUserConfigDateTime(const char* section, const char* key);
// The whole text's length; the text goes into buffer with strncpy limited to
// size (no NUL when it fills the buffer).
ZOL_API int VqReadUserConfigString(const char* section, const char* key, char* buffer, int size);
// A key of the defaults section only.
ZOL_API int32_t VqReadConfigType(const char* key);

ZOL_API void VqWriteUserConfigInt(const char* section, const char* key, int32_t value);
ZOL_API void VqWriteUserConfigBool(const char* section, const char* key, bool value);
ZOL_API void VqWriteUserConfigFloat(const char* section, const char* key, double value);
ZOL_API void VqWriteUserConfigDate(const char* section, const char* key, double value);
ZOL_API void VqWriteUserConfigTime(const char* section, const char* key, double value);
ZOL_API void VqWriteUserConfigDateTime(const char* section, const char* key, double value);
ZOL_API void VqWriteUserConfigString(const char* section, const char* key, const char* value);

// The section's name=value lines, then those of the defaults whose name the
// section lacks, as one text (strncpy into buffer); its length.
ZOL_API int VqReadUserConfigs(const char* section, char* buffer, int size);
