/*
 * Typed reads and writes of user settings in one INI file shared by the whole process. A read
 * looks in the caller's section and falls back to the kSystem section, then to zero, false or an
 * empty text; VqReadConfigType looks in kSystem alone. Every access goes through Read or Write,
 * which check the names, obtain the file object and stop all exceptions, so callers see a fallback
 * value or nothing at all.
 */
#include "runtime/classes/user_config.h"

#include <cstring>
#include <mutex>
#include <string>

#include "runtime/base/zol_os.h"
#include "runtime/classes/inifile_classes.h"
#include "runtime/classes/stringlist.h"

namespace {

// These texts are the file name and section names handed out by the getters below; kSystem is also
// the section searched here, so a changed spelling would miss existing entries.
const char kName[] = "IniMgr.INI";
const char kSystem[] = "IniMgr Config";
const char kTypes[] = "Type defination";

// Named at first use, when a host has had the chance to fix the data
// directory; never destroyed, so late readers at exit still find it.
TAlterIniFile& IniMgrIni() {
  // The language runs this initializer once even with several threads calling. If it throws, the
  // next call tries again.
  static TAlterIniFile* ini = [] {
    const char* dir = ZOL_OS::data_dir();
    const std::string path = zol::JoinPath(dir ? dir : ".", kName);
    return new TAlterIniFile(nullptr, path.c_str(), path.c_str());
  }();
  return *ini;
}

// A null name would read a list of names or delete a whole section.
template <typename T, typename Fn>
T Read(const char* section, const char* key, T fallback, Fn fn) {
  // IniMgrIni is called inside the try, so a failure to create the file object also ends in the
  // fallback.
  if (!section || !key) return fallback;
  try {
    return fn(IniMgrIni());
  } catch (...) {
    return fallback;
  }
}

// A failed write is dropped silently; the caller gets no sign of it.
template <typename Fn>
void Write(const char* section, const char* key, Fn fn) {
  if (!section || !key) return;
  try {
    fn(IniMgrIni());
  } catch (...) {
  }
}

// Returns the full text length whatever was copied, so a null buffer asks for the length alone.
// strncpy fills the unused rest with zeros, so size must not exceed the real buffer even for short
// texts.
int CopyOut(const std::string& text, char* buffer, int size) {
  if (buffer && size > 0) strncpy(buffer, text.c_str(), static_cast<size_t>(size));
  return static_cast<int>(text.size());
}

}  // namespace

const char* VqGetIniMgrName(void) { return kName; }
const char* VqGetIniMgrSystemSec(void) { return kSystem; }
const char* VqGetIniMgrTypeSec(void) { return kTypes; }

// The kSystem value is read first and serves as the default of the second read: with 7 there and
// no entry in section the result is 7. The 64-bit value is cut to 32 bits.
int32_t VqReadUserConfigInt(const char* section, const char* key) {
  return Read<int32_t>(section, key, 0, [&](TIniFile& ini) {
    int64_t def = ini.ReadInteger(kSystem, key, 0);
    return static_cast<int32_t>(ini.ReadInteger(section, key, def));
  });
}

// The inner read is an argument of the outer one, so both lookups happen on each call, even when
// section has the key. The float, date and time readers below follow the same pattern.
bool VqReadUserConfigBool(const char* section, const char* key) {
  return Read<bool>(section, key, false,
                    [&](TIniFile& ini) { return ini.ReadBoolean(section, key, ini.ReadBoolean(kSystem, key, false)); });
}

double VqReadUserConfigFloat(const char* section, const char* key) {
  return Read<double>(section, key, 0.0,
                      [&](TIniFile& ini) { return ini.ReadFloat(section, key, ini.ReadFloat(kSystem, key, 0.0)); });
}

double VqReadUserConfigDate(const char* section, const char* key) {
  return Read<double>(section, key, 0.0,
                      [&](TIniFile& ini) { return ini.ReadDate(section, key, ini.ReadDate(kSystem, key, 0.0)); });
}

double VqReadUserConfigTime(const char* section, const char* key) {
  return Read<double>(section, key, 0.0,
                      [&](TIniFile& ini) { return ini.ReadTime(section, key, ini.ReadTime(kSystem, key, 0.0)); });
}

double VqReadUserConfigDateTime(const char* section, const char* key) {
  return Read<double>(section, key, 0.0, [&](TIniFile& ini) {
    return ini.ReadDateTime(section, key, ini.ReadDateTime(kSystem, key, 0.0));
  });
}

// A null name or an exception returns 0 and can leave buffer untouched, while an empty value also
// returns 0 but clears it.
int VqReadUserConfigString(const char* section, const char* key, char* buffer, int size) {
  return Read<int>(section, key, 0, [&](TIniFile& ini) {
    std::string def = ini.ReadString(kSystem, key, "");
    return CopyOut(ini.ReadString(section, key, def.c_str()), buffer, size);
  });
}

int32_t VqReadConfigType(const char* key) {
  return Read<int32_t>(kSystem, key, 0,
                       [&](TIniFile& ini) { return static_cast<int32_t>(ini.ReadInteger(kSystem, key, 0)); });
}

// Like the other writers, it stores into the given section only; the shared defaults change only
// when section names kSystem itself.
void VqWriteUserConfigInt(const char* section, const char* key, int32_t value) {
  Write(section, key, [&](TIniFile& ini) { ini.WriteInteger(section, key, value); });
}
void VqWriteUserConfigBool(const char* section, const char* key, bool value) {
  Write(section, key, [&](TIniFile& ini) { ini.WriteBoolean(section, key, value); });
}
void VqWriteUserConfigFloat(const char* section, const char* key, double value) {
  Write(section, key, [&](TIniFile& ini) { ini.WriteFloat(section, key, value); });
}
void VqWriteUserConfigDate(const char* section, const char* key, double value) {
  Write(section, key, [&](TIniFile& ini) { ini.WriteDate(section, key, value); });
}
void VqWriteUserConfigTime(const char* section, const char* key, double value) {
  Write(section, key, [&](TIniFile& ini) { ini.WriteTime(section, key, value); });
}
void VqWriteUserConfigDateTime(const char* section, const char* key, double value) {
  Write(section, key, [&](TIniFile& ini) { ini.WriteDateTime(section, key, value); });
}
void VqWriteUserConfigString(const char* section, const char* key, const char* value) {
  Write(section, key, [&](TIniFile& ini) { ini.WriteString(section, key, value); });
}

// kSystem is passed as the key merely to satisfy the null check of Read. The section's own lines
// come first, then the defaults whose names it lacks: "a=1" merged with "a=2" and "b=3" gives
// "a=1" and "b=3". Since mine grows during the loop, a name repeated among the defaults is added
// once.
int VqReadUserConfigs(const char* section, char* buffer, int size) {
  return Read<int>(section, kSystem, 0, [&](TIniFile& ini) {
    TStringList mine(nullptr), defaults(nullptr);
    ini.ReadSectionValues(section, &mine);
    ini.ReadSectionValues(kSystem, &defaults);
    for (int64_t i = 0; i < defaults.Count(); ++i)
      if (mine.IndexOfName(defaults.Names(i).c_str()) < 0) mine.Add(defaults.Strings(i));
    return CopyOut(mine.Text(), buffer, size);
  });
}
