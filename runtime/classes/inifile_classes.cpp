// The INI classes: a named file over the profile functions, a main file over
// an alternate one, and a model in memory.
#include "runtime/classes/inifile_classes.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "runtime/classes/profile.h"
#include "runtime/classes/stringlist.h"
#include "runtime/services/directories.h"
#include "runtime/services/file_info.h"
#include "runtime/text/DateUtils.h"
#include "runtime/text/FloatFmt.h"
#include "runtime/text/date_format.h"
#include "runtime/text/date_parse.h"
#include "runtime/text/file_paths.h"
#include "runtime/text/format_settings.h"
#include "runtime/value/state_format.h"
#include "runtime/text/number_parse.h"
#include "runtime/base/alloc.h"
#include "runtime/services/stream_classes.h"

namespace {

// Implements typed INI access as text conversion: typed reads parse what the virtual ReadString
// returns, and typed writes format a text for the virtual WriteString. Overriding those two
// therefore redirects the typed operations and, since EraseSection and DeleteKey are WriteString
// calls with nulls, deletions too. TIniFile keeps no content and passes its name to the profile
// functions on each operation. TAlterIniFile puts one such file over another, the alternate's
// answer serving as the main file's default. TMemIniFile works on its own CIniFile, which
// SetStrings fills and GetStrings copies out.
constexpr int64_t kMaxBinaryPayload = 10485760;  // 10 MiB, 20 MiB of text

// Whether the list already holds the name: byte for byte when the list is
// case-sensitive, else as INI names are one name.
bool ListHolds(TStringList* list, const char* name) {
  for (int64_t i = 0; i < list->Count(); ++i) {
    const char* item = list->Strings(i);
    if (list->CaseSensitive() ? std::strcmp(item, name) == 0 : CIniFile::SameNameNoCase(item, name)) return true;
  }
  return false;
}

// Each name is checked against the growing list, so repeats within more are dropped too. If a
// case-insensitive list holds "Port", then "port" is skipped and "Host" is added.
void AppendMissing(TStringList* list, TStringList& more) {
  for (int64_t i = 0; i < more.Count(); ++i)
    if (!ListHolds(list, more.Strings(i))) list->Add(more.Strings(i));
}

// A date parser of the runtime applied to a stored text: the default when the
// text is empty or not used whole.
double ReadDateText(const std::string& text, double def, ZOL_State* owner,
                    bool (*parse)(const char*, TDateTime*, const TFormatSettings*)) {
  if (text.empty()) return def;
  TDateTime v;
  // v is used only after a successful parse. The format settings come from the owner, so the same
  // text may parse under one state and give the default under another.
  return parse(text.c_str(), &v, ZOL_GetGFormat(owner)) ? v : def;
}

}  // namespace

// ---- TIniFile ----

TIniFile::TIniFile() = default;

TIniFile::TIniFile(ZOL_State* owner, const char* path) : FileName(path ? path : ""), Owner(owner) {}

// Members are initialised in declaration order, so FileName copies the path before name is moved
// into Held. Declaring Held ahead of FileName would read a moved-from name.
TIniFile::TIniFile(ZOL_State* owner, zol::HeldName name) : FileName(name.path()), Owner(owner), Held(std::move(name)) {}

// Without a held name the result is rebuilt from FileName at each call, so a change to that public
// field takes effect at the next operation. With one, FileName is not consulted.
zol::HeldName TIniFile::Name() const { return Held.held() ? Held : zol::HeldName(FileName); }

TIniFile::~TIniFile() = default;

std::string TIniFile::ReadString(const char* section, const char* key, const char* def) {
  return zol::ProfileString(section, key, def, Name());
}

bool TIniFile::WriteString(const char* section, const char* key, const char* value) {
  return zol::WriteProfileString(section, key, value, Name()) != 0;
}

bool TIniFile::EraseSection(const char* section) { return WriteString(section, nullptr, nullptr); }

// The key must not be null: the call would then be the same as EraseSection.
bool TIniFile::DeleteKey(const char* section, const char* key) { return WriteString(section, key, nullptr); }

bool TIniFile::SectionExists(const char* section) { return !zol::ProfileSectionLines(section, Name()).empty(); }

void TIniFile::ReadSectionValues(const char* section, TStringList* list) {
  std::vector<std::string> lines = zol::ProfileSectionLines(section, Name());
  if (lines.empty()) list->Clear();
  for (auto& line : lines) list->Add(std::move(line));
}

void TIniFile::ReadSections(TStringList* list) {
  list->Clear();
  for (auto& name : zol::ProfileSectionNames(Name()))
    if (!name.empty()) list->Add(std::move(name));
}

// Cuts each line at its first '=', so "a=b=c" gives "a", while "=x" and a line without '=' give
// nothing. The lines come from the virtual ReadSectionValues, which lets TMemIniFile inherit this
// method unchanged.
void TIniFile::ReadSection(const char* section, TStringList* list) {
  list->Clear();
  TStringList lines(Owner);
  ReadSectionValues(section, &lines);
  for (int64_t i = 0; i < lines.Count(); ++i) {
    const char* line = lines.Strings(i);
    const char* eq = std::strchr(line, '=');
    if (eq && eq != line) list->Add(std::string(line, eq));
  }
}

// Searches what the virtual ReadSection lists, so on a TAlterIniFile a key found only in the
// alternate file counts. A null key is never found.
bool TIniFile::ValueExists(const char* section, const char* key) {
  TStringList names(Owner);
  ReadSection(section, &names);
  for (int64_t i = 0; i < names.Count(); ++i)
    if (key && CIniFile::SameNameNoCase(names.Strings(i), key)) return true;
  return false;
}

// An absent key and a key stored with an empty value both read as "" here, so both give the
// default.
int64_t TIniFile::ReadInteger(const char* section, const char* key, int64_t def) {
  std::string text = ReadString(section, key, "");
  return text.empty() ? def : Vq_strtoint64def(text.c_str(), def);
}

bool TIniFile::WriteInteger(const char* section, const char* key, int64_t value) {
  // The longest text, "-9223372036854775808", takes 20 characters and a terminating zero.
  char text[24];
  std::snprintf(text, sizeof text, "%" PRId64, value);
  return WriteString(section, key, text);
}

bool TIniFile::ReadBoolean(const char* section, const char* key, bool def) {
  std::string text = ReadString(section, key, "");
  return text.empty() ? def : Vq_strtobooldef(text.c_str(), def);
}

bool TIniFile::WriteBoolean(const char* section, const char* key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

double TIniFile::ReadFloat(const char* section, const char* key, double def) {
  std::string text = ReadString(section, key, "");
  return text.empty() ? def : Vq_strtofloatdef(text.c_str(), def);
}

// Takes ownership of text and frees it even if WriteString throws. The null test matters: a null
// value passed on to WriteString would delete the key, whereas here it answers false and leaves
// the key alone.
bool TIniFile::WriteOwnedText(const char* section, const char* key, char* text) {
  std::unique_ptr<char, void (*)(void*)> owned(text, ZOL_Free);
  return text && WriteString(section, key, text);
}

bool TIniFile::WriteFloat(const char* section, const char* key, double value) {
  return WriteOwnedText(section, key, Vq_floattostr(value));
}

double TIniFile::ReadDate(const char* section, const char* key, double def) {
  return ReadDateText(ReadString(section, key, ""), def, Owner, Vq_TryStrToDate);
}

double TIniFile::ReadDateTime(const char* section, const char* key, double def) {
  return ReadDateText(ReadString(section, key, ""), def, Owner, Vq_TryStrToDateTime);
}

double TIniFile::ReadTime(const char* section, const char* key, double def) {
  return ReadDateText(ReadString(section, key, ""), def, Owner, Vq_TryStrToTime);
}

// Uses the same owner settings as ReadDate. If they change between writing and reading, the stored
// text may no longer parse and the read gives its default.
bool TIniFile::WriteDate(const char* section, const char* key, double value) {
  return WriteOwnedText(section, key, Vq_DateToStr(value, ZOL_GetGFormat(Owner)));
}

bool TIniFile::WriteDateTime(const char* section, const char* key, double value) {
  return WriteOwnedText(section, key, Vq_DateTimeToStr(value, ZOL_GetGFormat(Owner)));
}

bool TIniFile::WriteTime(const char* section, const char* key, double value) {
  return WriteOwnedText(section, key, Vq_TimeToStr(value, ZOL_GetGFormat(Owner)));
}

int TIniFile::ReadBinaryStream(const char* section, const char* key, TAbsStream* stream) {
  std::string text = ReadString(section, key, "");
  // Decoded in chunks, each handed to the stream in one write.
  unsigned char chunk[4096];
  size_t filled = 0;
  int written = 0;
  // Runs whenever the chunk is full and once after the loop for the remainder; the count adds up
  // what the stream says it wrote.
  auto flush = [&] {
    if (filled) written += stream->Write(chunk, static_cast<int>(filled));
    filled = 0;
  };
  // The bound leaves out an odd last digit: "4a6" gives the single byte 0x4a.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    uint32_t byte;
    // Bytes decoded before a bad pair are still written by the flush after the loop: "41zz42"
    // writes just 0x41.
    if (!Vq_HexToInt(text.c_str() + i, 2, &byte)) break;
    chunk[filled++] = static_cast<unsigned char>(byte);
    if (filled == sizeof chunk) flush();
  }
  flush();
  return written;
}

bool TIniFile::WriteBinaryStream(const char* section, const char* key, TAbsStream* stream) {
  const int64_t pos = stream->GetPosition();
  const int64_t size = stream->GetSize();
  const int64_t n = size > pos ? size - pos : 0;
  // Tested before the buffer is allocated. The limit also keeps n within an int for the Read call
  // below.
  if (n > kMaxBinaryPayload) throw 255;
  std::string payload(static_cast<size_t>(n), '\0');
  int got = n ? stream->Read(&payload[0], static_cast<int>(n)) : 0;
  stream->SetPosition(pos);
  // A short read stores only the bytes that arrived, and a negative result counts as none.
  payload.resize(got > 0 ? static_cast<size_t>(got) : 0);
  static const char kHex[] = "0123456789abcdef";
  std::string text(payload.size() * 2, '\0');
  for (size_t i = 0; i < payload.size(); ++i) {
    // Unsigned because a plain char of 0x80 or above may be negative, and its shifted value would
    // then index before kHex.
    unsigned char b = static_cast<unsigned char>(payload[i]);
    // High digit first, the order ReadBinaryStream decodes: 0x4a is 74, 74 >> 4 is 4 and 74 & 15
    // is 10, giving "4a".
    text[2 * i] = kHex[b >> 4];
    text[2 * i + 1] = kHex[b & 15];
  }
  // The pointer is never null, so a stream with nothing left passes an empty value and does not
  // delete the key.
  return WriteString(section, key, text.c_str());
}

// ---- TAlterIniFile ----

TAlterIniFile::TAlterIniFile() = default;

TAlterIniFile::TAlterIniFile(ZOL_State* owner, const char* mainPath, const char* alterPath)
    : TIniFile(owner, mainPath) {
  // With equal names AlterFile stays null, which the overrides take as a single file, so it is not
  // read or changed twice.
  if (!Vq_SameFileName(mainPath, alterPath)) AlterFile = new TIniFile(owner, alterPath);
}

TAlterIniFile::~TAlterIniFile() { delete AlterFile; }

std::string TAlterIniFile::ReadString(const char* section, const char* key, const char* def) {
  if (!AlterFile) return TIniFile::ReadString(section, key, def);
  // The alternate is read first because its answer is the default for the main file. With def "1",
  // "5" in the alternate and no key in the main file, the result is "5".
  std::string fallback = AlterFile->ReadString(section, key, def);
  return TIniFile::ReadString(section, key, fallback.c_str());
}

bool TAlterIniFile::WriteString(const char* section, const char* key, const char* value) {
  // Done once per object: the flag is set whether or not the directory could be made, and the
  // answer comes from the write itself.
  if (!DirEnsured) {
    if (!ZOL_FileExists(FileName.c_str(), true)) {
      if (char* dir = Vq_ExtractFilePath(FileName.c_str())) {
        ZOL_ForceDirectories(dir);
        ZOL_Free(dir);
      }
    }
    DirEnsured = true;
  }
  bool stored = TIniFile::WriteString(section, key, value);
  // Only deletions go on to the alternate file; an ordinary value need not, as the main file's
  // value already hides the alternate's. The answer is that of the main file.
  if (AlterFile && (!key || !value)) AlterFile->WriteString(section, key, value);
  return stored;
}

void TAlterIniFile::ReadSection(const char* section, TStringList* list) {
  TIniFile::ReadSection(section, list);
  if (!AlterFile) return;
  // A separate list is needed because ReadSection clears the one it is given, which would lose the
  // main file's names.
  TStringList more(Owner);
  AlterFile->ReadSection(section, &more);
  AppendMissing(list, more);
}

void TAlterIniFile::ReadSections(TStringList* list) {
  TIniFile::ReadSections(list);
  if (!AlterFile) return;
  TStringList more(Owner);
  AlterFile->ReadSections(&more);
  AppendMissing(list, more);
}

// ---- TMemIniFile ----

TMemIniFile::TMemIniFile(ZOL_State* owner) : TIniFile(owner, nullptr) {}

TMemIniFile::~TMemIniFile() = default;

bool TMemIniFile::SectionExists(const char* section) {
  if (!section) return false;
  // The exact lookup settles the common case; the scan then finds names that differ only in case.
  if (Ini.SectionMap.count(section)) return true;
  for (auto& s : Ini.SectionMap)
    if (CIniFile::SameNameNoCase(s.first.c_str(), section)) return true;
  return false;
}

std::string TMemIniFile::ReadString(const char* section, const char* key, const char* def) {
  const char* v = Ini.ReadString(section, key, def);
  // The model may answer null, and a std::string cannot be built from a null pointer.
  return v ? v : "";
}

bool TMemIniFile::WriteString(const char* section, const char* key, const char* value) {
  return Ini.WriteString(section, key, value);
}

void TMemIniFile::ReadSectionValues(const char* section, TStringList* list) {
  list->Clear();
  // A section's lines are the entries linked after its header, up to the next entry of kind 1.
  // Only non-empty ones of kind 2 are listed; an unknown section leaves the list empty.
  if (const INIFILE_ENTRY* header = Ini.FindSection(section))
    for (const INIFILE_ENTRY* p = header->Next; p && p->LineKind != 1; p = p->Next)
      if (p->LineKind == 2 && !p->LineText.empty()) list->Add(p->LineText);
}

void TMemIniFile::ReadSections(TStringList* list) {
  for (auto& s : Ini.SectionMap) list->Add(s.first);
}

void TMemIniFile::SetStrings(TStringList* list) {
  Ini.Clear();
  // Shared by all the AddLine calls, so what one line sets carries over to the next, and the items
  // must be added in list order. The old content is already gone if a line fails.
  std::string cur;
  for (int64_t i = 0; i < list->Count(); ++i)
    if (!Ini.AddLine(list->Strings(i), cur)) throw 255;
}

void TMemIniFile::GetStrings(TStringList* list) {
  // One item per line whatever the list's line break.
  std::string text = Ini.GetText();
  list->Clear();
  // A final line break adds no empty item, since start then equals the size, but inner blank lines
  // are kept: "a\n\nb\n" gives "a", "" and "b".
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    list->Add(text.substr(start, end - start));
    start = end + 1;
  }
}
