#pragma once
// Profile-string functions: Win32-style reads and writes of INI files over one
// process-wide cache of engine objects, one per path text (compared byte for
// byte), reloaded when the file's modification time, size or identity changes.
// Every call holds one process-wide mutex for its whole duration.
//
// Differences from the Windows functions that callers rely on: reads copy like
// a bounded string copy (no terminator when the text fills `size`) and return
// the full length; section lists are NUL-separated entries plus a final NUL
// when there is room; names come back folded; every write rewrites the file.
// A null file gives the defaults, or 0 for writes.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/base/export.h"
#include "runtime/services/held_name.h"

// Copies the value (or default) into buffer like a bounded string copy of size
// bytes and returns its full length; an absent key with a null default gives
// an empty buffer and 0. The default may be the very buffer that receives it.
ZOL_API uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                                         uint32_t size, const char* file);
// The value's first 19 bytes by strtol base 10: an existing empty or
// non-numeric value gives 0, not the default.
ZOL_API int GetPrivateProfileInt(const char* section, const char* key, int def, const char* file);
// The whole value as a double in the C-locale form, else the default.
ZOL_API double GetPrivateProfileDouble(const char* section, const char* key, double def, const char* file);
// The key lines of the section's last block, whole and in file order, packed;
// returns the bytes placed, final NUL included.
ZOL_API uint32_t GetPrivateProfileSection(const char* section, char* buffer, uint32_t size, const char* file);
// The folded section names in byte order, packed like GetPrivateProfileSection.
ZOL_API uint32_t GetPrivateProfileSectionNames(char* buffer, uint32_t size, const char* file);
// Sets (null value: deletes the key; null key: deletes the section; null
// section: nothing) and rewrites the file. 1 when the file was written; 0 when
// it could not be, or when the key, value or section would not load back as
// written (CR or LF, '=' or ']' in the key, a key beginning with '['), in
// which case nothing changes.
ZOL_API int WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file);
ZOL_API int WritePrivateProfileInt(const char* section, const char* key, int value, const char* file);
// Always 0.
ZOL_API int GetPrivateProfileBOM(const char* file);

namespace zol {

// The same reads for the INI classes, whole whatever their length: the value
// (or the default; "" when both are absent), the key lines of the section's
// last block, the folded section names in index order.
std::string ProfileString(const char* section, const char* key, const char* def, const char* file);
std::vector<std::string> ProfileSectionLines(const char* section, const char* file);
std::vector<std::string> ProfileSectionNames(const char* file);
// The same reads, and WritePrivateProfileString, on a name held under its
// folder (held_name.h): the cache entry is the one of the name's path text,
// and the file is only ever examined, read and replaced below the folder.
std::string ProfileString(const char* section, const char* key, const char* def, const HeldName& file);
std::vector<std::string> ProfileSectionLines(const char* section, const HeldName& file);
std::vector<std::string> ProfileSectionNames(const HeldName& file);
int WriteProfileString(const char* section, const char* key, const char* value, const HeldName& file);

}  // namespace zol
