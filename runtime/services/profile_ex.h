#pragma once
// Profile reading for the services. The INI engine lives in a folder above
// this one and installs its readers here when the runtime is loaded; until
// then every file reads as missing (defaults only). The module links the whole
// runtime; a program linking the runtime archive piecemeal must reference the
// engine (any profile function) to get its readers.
#include <cstdint>
#include <string>
#include <vector>

namespace zol {

struct ProfileReaders {
  // GetPrivateProfileString: the length of the value (or default) found.
  uint32_t (*readString)(const char* section, const char* key, const char* def, char* buffer, uint32_t size,
                         const char* file);
  // GetPrivateProfileInt.
  int (*readInt)(const char* section, const char* key, int def, const char* file);
  // GetPrivateProfileSection: the section's "key=value" lines, each followed
  // by a NUL; the bytes placed, final NUL included.
  uint32_t (*readSection)(const char* section, char* buffer, uint32_t size, const char* file);
};

void InstallProfileReaders(const ProfileReaders& readers);
// WritePrivateProfileString, installed beside the readers; until then every
// write fails.
typedef int (*ProfileWriter)(const char* section, const char* key, const char* value, const char* file);
void InstallProfileWriter(ProfileWriter writer);
bool WriteProfileString(const char* section, const char* key, const char* value, const char* file);

// The installed readers, or ones that see no file.
uint32_t ReadProfileString(const char* section, const char* key, const char* def, char* buffer, uint32_t size,
                           const char* file);
int ReadProfileInt(const char* section, const char* key, int def, const char* file);
// The key lines of a section as (key, value) pairs, in the engine's order.
std::vector<std::pair<std::string, std::string>> ReadProfileSection(const char* section, const char* file);

// Moves on at every write of the engine and when readers are installed: what
// was read through the engine may differ from then on, even where the file's
// status did not change (a write the file did not take stays in the engine).
void NoteProfileWrite();
uint64_t ProfileWrites();

}  // namespace zol

namespace ZOL {

// A key of file that alternateFile may override; the default when neither
// holds it. The length of the text left in buffer.
unsigned GetPrivateProfileStringEx(const char* section, const char* key, const char* def, char* buffer, unsigned size,
                                   const char* file, const char* alternateFile);
// The same for a whole decimal number; anything else gives the default.
int GetPrivateProfileIntEx(const char* section, const char* key, int def, const char* file, const char* alternateFile);

}  // namespace ZOL
