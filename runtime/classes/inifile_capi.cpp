// The INI classes' C API and script factories.
#include "runtime/classes/inifile_capi.h"

#include <memory>
#include <string>

#include "runtime/services/sandbox.h"
#include "runtime/base/alloc.h"

namespace {

// Forwards flat C calls to the virtual operations of an INI object, and builds such objects either
// bare, for a host to delete later, or inside a class-store record for a script. The forwarders
// drop the state and go straight to the object, so the subclass that was created decides where the
// data lives. Both script factories hand over ownership the same way: a unique_ptr holds the
// object until its record exists, then the record frees it through FreeIniFile. Deleting through
// the base pointer works for the subclasses because TIniFile's destructor is virtual.
void FreeIniFile(ZOL_State*, void* object) { delete static_cast<TIniFile*>(object); }

}  // namespace

TIniFile* ZOL_IniFileCreate(ZOL_State* L, const char* path) { return new TIniFile(L, path); }

TIniFile* ZOL_AlterIniFileCreate(ZOL_State* L, const char* mainPath, const char* alterPath) {
  return new TAlterIniFile(L, mainPath, alterPath);
}

void ZOL_IniFileDelete(ZOL_State*, TIniFile* ini) { delete ini; }

bool ZOL_IniFileSectionExists(ZOL_State*, TIniFile* ini, const char* section) { return ini->SectionExists(section); }

bool ZOL_IniFileValueExists(ZOL_State*, TIniFile* ini, const char* section, const char* key) {
  return ini->ValueExists(section, key);
}

// The std::string returned by the object lives only until the end of the return statement, so the
// caller is given a separate copy.
char* ZOL_IniFileReadString(ZOL_State*, TIniFile* ini, const char* section, const char* key, const char* def) {
  return ZOL_DupString(ini->ReadString(section, key, def).c_str());
}

bool ZOL_IniFileWriteString(ZOL_State*, TIniFile* ini, const char* section, const char* key, const char* value) {
  return ini->WriteString(section, key, value);
}

// The result is 64 bits wide while the default is an int, so a number such as 5000000000 can be
// returned here but not passed to ZOL_IniFileWriteInteger.
int64_t ZOL_IniFileReadInteger(ZOL_State*, TIniFile* ini, const char* section, const char* key, int def) {
  return ini->ReadInteger(section, key, def);
}

bool ZOL_IniFileWriteInteger(ZOL_State*, TIniFile* ini, const char* section, const char* key, int value) {
  return ini->WriteInteger(section, key, value);
}

bool ZOL_IniFileReadBool(ZOL_State*, TIniFile* ini, const char* section, const char* key, bool def) {
  return ini->ReadBoolean(section, key, def);
}

bool ZOL_IniFileWriteBool(ZOL_State*, TIniFile* ini, const char* section, const char* key, bool value) {
  return ini->WriteBoolean(section, key, value);
}

double ZOL_IniFileReadFloat(ZOL_State*, TIniFile* ini, const char* section, const char* key, double def) {
  return ini->ReadFloat(section, key, def);
}

bool ZOL_IniFileWriteFloat(ZOL_State*, TIniFile* ini, const char* section, const char* key, double value) {
  return ini->WriteFloat(section, key, value);
}

double ZOL_IniFileReadDate(ZOL_State*, TIniFile* ini, const char* section, const char* key, double def) {
  return ini->ReadDate(section, key, def);
}

bool ZOL_IniFileWriteDate(ZOL_State*, TIniFile* ini, const char* section, const char* key, double value) {
  return ini->WriteDate(section, key, value);
}

double ZOL_IniFileReadDateTime(ZOL_State*, TIniFile* ini, const char* section, const char* key, double def) {
  return ini->ReadDateTime(section, key, def);
}

bool ZOL_IniFileWriteDateTime(ZOL_State*, TIniFile* ini, const char* section, const char* key, double value) {
  return ini->WriteDateTime(section, key, value);
}

double ZOL_IniFileReadTime(ZOL_State*, TIniFile* ini, const char* section, const char* key, double def) {
  return ini->ReadTime(section, key, def);
}

bool ZOL_IniFileWriteTime(ZOL_State*, TIniFile* ini, const char* section, const char* key, double value) {
  return ini->WriteTime(section, key, value);
}

// A result of 0 covers an absent key, an empty value and a text that does not start with a
// hexadecimal pair.
int ZOL_IniFileReadBinaryStream(ZOL_State*, TIniFile* ini, const char* section, const char* key, TAbsStream* stream) {
  return ini->ReadBinaryStream(section, key, stream);
}

bool ZOL_IniFileWriteBinaryStream(ZOL_State*, TIniFile* ini, const char* section, const char* key, TAbsStream* stream) {
  return ini->WriteBinaryStream(section, key, stream);
}

void ZOL_IniFileReadSection(ZOL_State*, TIniFile* ini, const char* section, TStringList* list) {
  ini->ReadSection(section, list);
}

// What happens to earlier items depends on the object: TIniFile appends to them unless the section
// has no lines, TMemIniFile clears them first.
void ZOL_IniFileReadSectionValues(ZOL_State*, TIniFile* ini, const char* section, TStringList* list) {
  ini->ReadSectionValues(section, list);
}

// File-backed objects clear the list first, while TMemIniFile appends to it.
void ZOL_IniFileReadSections(ZOL_State*, TIniFile* ini, TStringList* list) { ini->ReadSections(list); }

bool ZOL_IniFileEraseSection(ZOL_State*, TIniFile* ini, const char* section) { return ini->EraseSection(section); }

bool ZOL_IniFileDeleteKey(ZOL_State*, TIniFile* ini, const char* section, const char* key) {
  return ini->DeleteKey(section, key);
}

TSafeClassStore* createIniFile(ZOL_State* L, TObject* args, int count) {
  if (count != 2) return nullptr;
  // An exception from the grant or from an allocation ends as a null result, like a refused
  // argument.
  try {
    // Opening an INI file needs the right to write it. Under an alias the
    // name must pass the folder's link rule now, as the other file methods'
    // names do, and the object keeps the folder: every later read and write
    // resolves the name below it again.
    zol::SandboxFile granted;
    if (granted.Grant(L, args, 2, false, nullptr, false) != 1 || !granted.CheckInPlace()) return nullptr;
    std::unique_ptr<TIniFile> ini(new TIniFile(L, granted.Keep()));
    auto* store = new TSafeClassStore(true, ini.get(), FreeIniFile, nullptr, "inifile");
    // Released only once the record is built: if its constructor throws, ini still deletes the
    // object, and without this call both owners would delete it.
    ini.release();
    return store;
  } catch (...) {
    return nullptr;
  }
}

// No grant is asked for, since the object starts without a file name and TMemIniFile works on its
// own model.
TSafeClassStore* createMemIniFile(ZOL_State* L, TObject*, int count) {
  if (count != 0) return nullptr;
  std::unique_ptr<TIniFile> ini(new TMemIniFile(L));
  auto* store = new TSafeClassStore(true, ini.get(), FreeIniFile, nullptr, "meminifile");
  ini.release();
  return store;
}
