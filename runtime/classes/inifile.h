#pragma once
// The one INI engine: a file held as its lines, verbatim and in file order, plus
// two ordered indexes that find a section's header line and a key's line by
// (folded) name. A file read and written back keeps its comments, blanks,
// spacing and letter case; only touched lines change, line ends become LF and
// a UTF-8 byte-order mark is dropped.
//
// Line kinds: 1 "[name]" (first byte '[', last byte ']'); 2 any other line
// holding '=' (key before the first '=', value after it, nothing trimmed);
// 3 everything else. LF, CR and CR LF all end lines; lines have no length
// limit. Keys before the first header belong to the section "".
//
// The engine takes no lock and keeps no global state: whoever shares an
// object serialises the calls. Names returned as const char* point into the
// model and stay valid until it changes.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <string_view>

#include "runtime/services/held_name.h"

struct INIFILE_ENTRY {
  char LineKind = 0;  // 0 new, 1 header, 2 key line, 3 other
  std::string LineText;
  INIFILE_ENTRY* Prev = nullptr;
  INIFILE_ENTRY* Next = nullptr;
};

// Result of a detailed key lookup.
struct EFIND {
  INIFILE_ENTRY* SectionLine = nullptr;
  INIFILE_ENTRY* KeyLine = nullptr;
  std::string KeyName;    // the key as the caller spelled it
  std::string ValueText;  // text after the first '=' of the key line
};

// What a load or write saw of the file: a reload happens when any field differs.
struct IniFileStamp {
  bool Known = false;
  struct timespec MTime {};
  off_t Size = 0;
  ino_t Inode = 0;
  dev_t Device = 0;
};

class CIniFile {
 public:
  using KeyIndex = std::map<std::string, INIFILE_ENTRY*>;

  INIFILE_ENTRY* CurSection = nullptr;  // header the loader is in
  IniFileStamp FileTime;
  std::map<std::string, KeyIndex> KeyMap;            // folded section -> folded key -> key line
  std::map<std::string, INIFILE_ENTRY*> SectionMap;  // folded section -> header line
  INIFILE_ENTRY* Head = nullptr;
  INIFILE_ENTRY* Tail = nullptr;
  FILE* OpenFile = nullptr;  // open only while a load runs
  bool IsCaseSensitive = false;

  CIniFile() = default;
  ~CIniFile();
  CIniFile(const CIniFile&) = delete;
  CIniFile& operator=(const CIniFile&) = delete;

  // Loads the file; true when it was read to its end. A missing file gives an
  // empty model; so does one that exists but cannot be read whole (unreadable,
  // larger than the stream size limit), which also makes WriteIniFile refuse
  // until the next successful load, so a file never read is never overwritten.
  bool OpenIniFile(const char* path);
  // Replaces the file with the model through a synced temporary file beside it,
  // so the old content stays whole on any failure; the new file keeps the old
  // one's mode and, where the process may set them, its owner and group. False
  // when the target is a file the process may not write, not a regular file,
  // or any step fails.
  bool WriteIniFile(const char* path);
  // Reloads when the file's stamp differs from FileTime or it cannot be
  // examined; true when it reloaded.
  bool checkreload(const char* path);
  // The same on a name held under its folder (a plain one as above): nothing
  // outside the folder is read or written, and a link at the name is
  // replaced by the write, not written through.
  bool OpenIniFile(const zol::HeldName& name);
  bool WriteIniFile(const zol::HeldName& name);
  bool checkreload(const zol::HeldName& name);
  // True when the stamp taken by the caller matches FileTime.
  bool SameStamp(const IniFileStamp& stamp) const;
  static IniFileStamp StampOf(const struct stat& st);
  // True after a load that found the file but could not read it whole.
  bool LoadRefused() const { return LoadRefused_; }

  void Clear();
  void CloseIniFile();

  // Classifies one line, appends and indexes it; curSection is the loader's
  // folded current section, empty at the start. False only when memory runs out.
  bool AddLine(std::string_view line, std::string& curSection);

  INIFILE_ENTRY* FindSection(const char* section) const;
  INIFILE_ENTRY* FindKey(const char* section, const char* key) const;
  bool FindKey(const char* section, const char* key, EFIND* found) const;

  const char* ReadString(const char* section, const char* key, const char* def) const;
  bool ReadBool(const char* section, const char* key, int def) const;
  int ReadInt(const char* section, const char* key, int def) const;
  double ReadDouble(const char* section, const char* key, double def) const;

  // Sets a value in memory. A null section does nothing; a null key or value
  // deletes. Refuses (false, nothing changed) what would not load back as the
  // same section, key and value: CR or LF anywhere, '=' or ']' in the key, a
  // key beginning with '[', a section ending in a GB18030 lead byte that stands
  // alone (its header would read as unclosed). False also when memory runs out.
  bool WriteString(const char* section, const char* key, const char* value);
  bool WriteBool(const char* section, const char* key, bool value);
  bool WriteInt(const char* section, const char* key, int value);
  bool WriteDouble(const char* section, const char* key, double value);  // "%f"
  // Deletes one key line, or with a null key the last block of the section.
  bool DeleteKey(const char* section, const char* key);

  void DeleteKeyFromMap(const char* section, const char* key);
  void SetKeyValueToMap(const char* section, const char* key, INIFILE_ENTRY* line);
  void SetKeyValueToMap(const std::string& section, const std::string& key, INIFILE_ENTRY* line);
  void SetSectionToMap(const char* section, INIFILE_ENTRY* line);
  void SetSectionToMap(const std::string& section, INIFILE_ENTRY* line);

  INIFILE_ENTRY* MakeNewEntry();
  INIFILE_ENTRY* AddItem(char kind, std::string_view text);
  INIFILE_ENTRY* AddItemAt(INIFILE_ENTRY* after, char kind, std::string_view text);
  INIFILE_ENTRY* AddKey(INIFILE_ENTRY* header, const char* key, const char* value);
  INIFILE_ENTRY* AddSectionAndKey(const char* section, const char* key, const char* value);

  INIFILE_ENTRY* Root() const { return Head; }
  static void FreeMem(INIFILE_ENTRY* p) { delete p; }
  // Every line of a kind other than 0, each followed by LF.
  std::string GetText() const;

  // Folds a name as the model does now: FoldName unless case-sensitive.
  std::string Fold(std::string_view name) const;
  // The one case fold of INI names: ASCII a-z that stand as characters of their
  // own become upper case (FoldAsciiLetters, mbchar.h). A byte after a lead
  // byte 0x81..0xFE that makes a two-byte unit with it (0x40..0xFE except 0x7F,
  // or a digit) is never touched: two GBK characters stay two names.
  static std::string FoldName(std::string_view name);
  // Whether two names are one name ignoring case, by that fold.
  static bool SameNameNoCase(std::string_view a, std::string_view b);

 private:
  void Link(INIFILE_ENTRY* line);  // appends as Tail
  void Unlink(INIFILE_ENTRY* line);
  void DropKeyLines(INIFILE_ENTRY* from, INIFILE_ENTRY* to);

  // Every line of a kind other than 0 with its LF, then fsync.
  bool WriteLines(int fd) const;

  bool LoadRefused_ = false;
  size_t LoadCharge_ = 0;      // bytes charged by the running load
  unsigned IndexedModes_ = 0;  // bit 0: names indexed folded, bit 1: as given
};
