#pragma once
// Object views of INI files with typed values:
//  - TIniFile: a named file; every read and write goes through the profile
//    functions, so it shares their cache, reload rule and mutex, and every
//    write rewrites the file at once;
//  - TAlterIniFile: a main file over an alternate one: the main file's value
//    wins, writes go to the main file, deletions to both;
//  - TMemIniFile: a model held in memory, filled from and read back into a
//    string list; its own operations never touch a file.
// The typed operations are written once on TIniFile over the virtual
// ReadString and WriteString. Writes answer whether the value was stored.
// Dates use the format settings of the owner state (the global ones when null).
#include <cstdint>
#include <string>

#include "runtime/classes/inifile.h"
#include "runtime/services/held_name.h"
#include "runtime/value/lobject.h"

class TAbsStream;
class TStringList;

class TIniFile {
 public:
  TIniFile();
  TIniFile(ZOL_State* owner, const char* path);
  // A file granted under a folder: every read and write resolves the name
  // below that folder (held_name.h); FileName is the name as granted.
  TIniFile(ZOL_State* owner, zol::HeldName name);
  virtual ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  // True when the section holds at least one key line.
  virtual bool SectionExists(const char* section);
  // The value, or the default; an absent key with a null default gives "".
  virtual std::string ReadString(const char* section, const char* key, const char* def);
  // A null key deletes the section, a null value the key.
  virtual bool WriteString(const char* section, const char* key, const char* value);
  // Clears the list, then adds the key of every key line (as written, spacing
  // included; lines starting with '=' skipped).
  virtual void ReadSection(const char* section, TStringList* list);
  // Adds the section's whole key lines after what the list holds; a missing or
  // keyless section clears the list.
  virtual void ReadSectionValues(const char* section, TStringList* list);
  // Clears the list, then adds every section name (folded, in index order).
  virtual void ReadSections(TStringList* list);
  virtual bool EraseSection(const char* section);
  virtual bool DeleteKey(const char* section, const char* key);
  // True when ReadSection lists the key, as one name ignoring case
  // (CIniFile::SameNameNoCase, whatever the case flag).
  virtual bool ValueExists(const char* section, const char* key);
  // Reads fall back to the default when the text is empty or does not parse whole.
  virtual int64_t ReadInteger(const char* section, const char* key, int64_t def);
  virtual bool WriteInteger(const char* section, const char* key, int64_t value);
  virtual bool ReadBoolean(const char* section, const char* key, bool def);
  virtual bool WriteBoolean(const char* section, const char* key, bool value);
  // Decodes hexadecimal pairs into the stream at its position up to the first
  // pair that is not one; the bytes written.
  virtual int ReadBinaryStream(const char* section, const char* key, TAbsStream* stream);
  // The bytes from the stream's position to its end as lower-case hexadecimal;
  // the position is kept. Above 10 MiB raises the integer 255, writing nothing.
  virtual bool WriteBinaryStream(const char* section, const char* key, TAbsStream* stream);
  virtual double ReadDate(const char* section, const char* key, double def);
  virtual bool WriteDate(const char* section, const char* key, double value);
  virtual double ReadDateTime(const char* section, const char* key, double def);
  virtual bool WriteDateTime(const char* section, const char* key, double value);
  virtual double ReadTime(const char* section, const char* key, double def);
  virtual bool WriteTime(const char* section, const char* key, double value);
  virtual double ReadFloat(const char* section, const char* key, double def);
  virtual bool WriteFloat(const char* section, const char* key, double value);

  std::string FileName;
  ZOL_State* Owner = nullptr;

 protected:
  // Writes a text made by the runtime's formatters and releases it.
  bool WriteOwnedText(const char* section, const char* key, char* text);

 private:
  // What the profile functions open: the held name, else FileName as it stands.
  zol::HeldName Name() const;
  zol::HeldName Held;
};

class TAlterIniFile : public TIniFile {
 public:
  TAlterIniFile();
  // No alternate when the two names are the same text.
  TAlterIniFile(ZOL_State* owner, const char* mainPath, const char* alterPath);
  ~TAlterIniFile() override;

  std::string ReadString(const char* section, const char* key, const char* def) override;
  // The first write makes the main file's directory when the file is missing;
  // a deletion is repeated on the alternate file so it does not show through.
  bool WriteString(const char* section, const char* key, const char* value) override;
  // The main file's names, then the alternate's that are not among them (by
  // strcmp when the list is case-sensitive, else CIniFile::SameNameNoCase).
  void ReadSection(const char* section, TStringList* list) override;
  void ReadSections(TStringList* list) override;

  TIniFile* AlterFile = nullptr;
  bool DirEnsured = false;
};

class TMemIniFile : public TIniFile {
 public:
  explicit TMemIniFile(ZOL_State* owner);
  ~TMemIniFile() override;

  // Also true for a section with a header only. The name as given or one name
  // with it ignoring case (CIniFile::SameNameNoCase), whatever the case flag.
  bool SectionExists(const char* section) override;
  std::string ReadString(const char* section, const char* key, const char* def) override;
  bool WriteString(const char* section, const char* key, const char* value) override;
  // Clears the list first.
  void ReadSectionValues(const char* section, TStringList* list) override;
  // Adds after what the list holds.
  void ReadSections(TStringList* list) override;

  void Clear() { Ini.Clear(); }
  bool CaseSensitive() const { return Ini.IsCaseSensitive; }
  // Governs the lines loaded and lookups made afterwards; indexes are not rebuilt.
  void SetCaseSensitive(bool on) { Ini.IsCaseSensitive = on; }
  // One line per item, never split; raises the integer 255 when memory runs out.
  void SetStrings(TStringList* list);
  // Replaces the list's content with one item per line of the model.
  void GetStrings(TStringList* list);

  CIniFile Ini;
};
