// The INI model in memory: line list, indexes, reads, writes and deletions.
#include "runtime/classes/inifile.h"

#include <boost/lexical_cast/try_lexical_convert.hpp>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>

#include "runtime/text/mbchar.h"

namespace {

// These bits record under which folding names entered the indexes. IsCaseSensitive is public and
// may change in between: a key "Port" indexed as "PORT" is not found as "Port" once the model is
// case-sensitive, and DropKeyLines must then go by pointers.
constexpr unsigned kIndexedFolded = 1;
constexpr unsigned kIndexedExact = 2;

bool HasLineBreak(const char* s) { return std::strpbrk(s, "\r\n") != nullptr; }

// A key that would load back as another key, as a header or as two lines.
bool KeyLoadsBack(const char* key) { return key[0] != '[' && !std::strpbrk(key, "\r\n=]"); }

// A section whose header a GB18030 reader closes: a name ending in a lead byte that stands
// alone would take the ']' after it as its trail byte. A key needs no such test: '=' is never
// a trail byte.
bool HeaderCloses(const char* section) {
  const int64_t n = static_cast<int64_t>(std::strlen(section));
  int64_t last = 0;
  // last ends up at the start of the final character. A name ending in a lone 0x81 has last == n -
  // 1 on a lead byte and is refused; when the final character takes two bytes, last is n - 2 and
  // the header closes.
  for (int64_t i = 0; i < n; i += StrCharLengthIn(section, n, i)) last = i;
  return n == 0 || last != n - 1 || !IsLeadChar(static_cast<unsigned char>(section[last]));
}

std::string FormatInt(int v) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

CIniFile::~CIniFile() { CloseIniFile(); }

std::string CIniFile::FoldName(std::string_view name) {
  std::string r(name);
  FoldAsciiLetters(r, true);
  return r;
}

bool CIniFile::SameNameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && FoldName(a) == FoldName(b);
}

std::string CIniFile::Fold(std::string_view name) const {
  return IsCaseSensitive ? std::string(name) : FoldName(name);
}

void CIniFile::Clear() {
  for (INIFILE_ENTRY* p = Head; p;) {
    INIFILE_ENTRY* next = p->Next;
    FreeMem(p);
    p = next;
  }
  Head = Tail = CurSection = nullptr;
  KeyMap.clear();
  SectionMap.clear();
  IndexedModes_ = 0;
}

void CIniFile::CloseIniFile() {
  Clear();
  if (OpenFile) {
    std::fclose(OpenFile);
    OpenFile = nullptr;
  }
}

INIFILE_ENTRY* CIniFile::MakeNewEntry() {
  auto* e = new INIFILE_ENTRY;
  e->Prev = Tail;
  if (Tail)
    Tail->Next = e;
  else
    Head = e;
  return e;
}

void CIniFile::Link(INIFILE_ENTRY* e) {
  e->Prev = Tail;
  e->Next = nullptr;
  if (Tail)
    Tail->Next = e;
  else
    Head = e;
  Tail = e;
}

// Only appends to the list: a caller that wants the line found by name must index it as well. made
// owns the entry until the text copy, which may throw, is done.
INIFILE_ENTRY* CIniFile::AddItem(char kind, std::string_view text) {
  auto made = std::make_unique<INIFILE_ENTRY>();
  made->LineText.assign(text);
  made->LineKind = kind;
  INIFILE_ENTRY* e = made.release();
  Link(e);
  return e;
}

INIFILE_ENTRY* CIniFile::AddItemAt(INIFILE_ENTRY* after, char kind, std::string_view text) {
  if (!after) return nullptr;
  auto* e = new INIFILE_ENTRY;
  e->LineText.assign(text);
  e->LineKind = kind;
  e->Prev = after;
  e->Next = after->Next;
  if (after->Next)
    after->Next->Prev = e;
  else
    Tail = e;
  after->Next = e;
  return e;
}

// The new key goes directly under the header, ahead of the section's older keys: y=2 added to
// "[a]", "x=1" gives "[a]", "y=2", "x=1". Indexing is left to the caller.
INIFILE_ENTRY* CIniFile::AddKey(INIFILE_ENTRY* header, const char* key, const char* value) {
  return AddItemAt(header, 2, std::string(key) + "=" + value);
}

void CIniFile::Unlink(INIFILE_ENTRY* line) {
  if (line->Prev)
    line->Prev->Next = line->Next;
  else
    Head = line->Next;
  if (line->Next)
    line->Next->Prev = line->Prev;
  else
    Tail = line->Prev;
  line->Prev = line->Next = nullptr;
}

INIFILE_ENTRY* CIniFile::AddSectionAndKey(const char* section, const char* key, const char* value) {
  // Everything that may fail comes before the two lines are linked.
  auto header = std::make_unique<INIFILE_ENTRY>();
  header->LineKind = 1;
  header->LineText = std::string("[") + section + "]";
  auto line = std::make_unique<INIFILE_ENTRY>();
  line->LineKind = 2;
  line->LineText = std::string(key) + "=" + value;
  SetSectionToMap(Fold(section), header.get());
  Link(header.release());
  INIFILE_ENTRY* made = line.release();
  Link(made);
  return made;
}

// Expects names already folded, while the const char* overload folds them itself. A repeated key
// overwrites the pointer, so lookups find the last such line and the earlier one stays only in the
// list.
void CIniFile::SetKeyValueToMap(const std::string& section, const std::string& key, INIFILE_ENTRY* line) {
  KeyMap[section][key] = line;
  IndexedModes_ |= IsCaseSensitive ? kIndexedExact : kIndexedFolded;
}

void CIniFile::SetKeyValueToMap(const char* section, const char* key, INIFILE_ENTRY* line) {
  SetKeyValueToMap(Fold(section), Fold(key), line);
}

void CIniFile::SetSectionToMap(const std::string& section, INIFILE_ENTRY* line) {
  SectionMap[section] = line;
  IndexedModes_ |= IsCaseSensitive ? kIndexedExact : kIndexedFolded;
}

void CIniFile::SetSectionToMap(const char* section, INIFILE_ENTRY* line) { SetSectionToMap(Fold(section), line); }

void CIniFile::DeleteKeyFromMap(const char* section, const char* key) {
  auto s = KeyMap.find(Fold(section));
  if (s != KeyMap.end()) s->second.erase(Fold(key));
}

bool CIniFile::AddLine(std::string_view line, std::string& curSection) {
  try {
    auto made = std::make_unique<INIFILE_ENTRY>();
    made->LineText.assign(line);
    // The header test comes first, so "[a=b]" is a section named "a=b", and "[]" is the section
    // with the empty name.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string name = Fold(line.substr(1, line.size() - 2));
      // The pointer enters the index only after the text copy and the fold, which may throw, so a
      // failed allocation leaves no index entry for a line that was never linked.
      SetSectionToMap(name, made.get());
      made->LineKind = 1;
      CurSection = made.get();
      curSection = std::move(name);
    } else if (size_t eq = line.find('='); eq != std::string_view::npos) {
      static const std::string kNoSection;
      SetKeyValueToMap(CurSection ? curSection : kNoSection, Fold(line.substr(0, eq)), made.get());
      made->LineKind = 2;
    } else {
      made->LineKind = 3;
    }
    Link(made.release());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

INIFILE_ENTRY* CIniFile::FindSection(const char* section) const {
  if (!section) return nullptr;
  auto it = SectionMap.find(Fold(section));
  return it == SectionMap.end() ? nullptr : it->second;
}

INIFILE_ENTRY* CIniFile::FindKey(const char* section, const char* key) const {
  if (!section || !key) return nullptr;
  auto s = KeyMap.find(Fold(section));
  if (s == KeyMap.end()) return nullptr;
  auto k = s->second.find(Fold(key));
  return k == s->second.end() ? nullptr : k->second;
}

bool CIniFile::FindKey(const char* section, const char* key, EFIND* found) const {
  // SectionLine may be set even when the result is false: the section exists but lacks the key.
  found->SectionLine = FindSection(section);
  found->KeyLine = FindKey(section, key);
  found->KeyName.clear();
  found->ValueText.clear();
  if (!found->KeyLine) return false;
  found->KeyName = key;
  const std::string& t = found->KeyLine->LineText;
  found->ValueText = t.substr(t.find('=') + 1);
  return true;
}

const char* CIniFile::ReadString(const char* section, const char* key, const char* def) const {
  const INIFILE_ENTRY* line = FindKey(section, key);
  if (!line) return def;
  const std::string& t = line->LineText;
  // The value starts right after the first '=' with nothing trimmed: "port= 80" gives " 80". A
  // missing key returned def itself above, null included.
  return t.c_str() + t.find('=') + 1;
}

bool CIniFile::ReadBool(const char* section, const char* key, int def) const {
  return std::strtol(ReadString(section, key, def ? "1" : "0"), nullptr, 10) != 0;
}

int CIniFile::ReadInt(const char* section, const char* key, int def) const {
  std::string d = FormatInt(def);
  // def serves only a missing key: a value "abc" reads as 0, and "12abc" as 12.
  return static_cast<int>(std::strtol(ReadString(section, key, d.c_str()), nullptr, 10));
}

double CIniFile::ReadDouble(const char* section, const char* key, double def) const {
  // Whole text only: no blanks, no trailing characters, C-locale form.
  double v;
  // A missing key arrives as the empty text, which does not convert, so it falls to def just like
  // a malformed value.
  if (boost::conversion::try_lexical_convert(ReadString(section, key, ""), v)) return v;
  return def;
}

bool CIniFile::WriteString(const char* section, const char* key, const char* value) {
  if (!section) return true;
  // The result of DeleteKey is dropped, so deleting what is not there also answers true. A null
  // key removes the whole block, a null value only the one line.
  if (!key || !value) {
    DeleteKey(section, key);
    return true;
  }
  if (HasLineBreak(section) || HasLineBreak(value) || !KeyLoadsBack(key) || !HeaderCloses(section)) return false;
  try {
    if (INIFILE_ENTRY* line = FindKey(section, key)) {
      // The key takes the caller's spelling; the line keeps its place.
      line->LineText = std::string(key) + "=" + value;
      return true;
    }
    // The index slot first: once the line is linked nothing may fail.
    KeyIndex& keys = KeyMap[Fold(section)];
    auto slot = keys.emplace(Fold(key), nullptr).first;
    try {
      INIFILE_ENTRY* header = FindSection(section);
      // Without a header a new one is appended at the end. This also serves the section "": when
      // its keys stand before the first header, a new key goes under an appended "[]", which loads
      // back as the same section.
      slot->second = header ? AddKey(header, key, value) : AddSectionAndKey(section, key, value);
    } catch (...) {
      keys.erase(slot);
      throw;
    }
    // The slot was filled without SetKeyValueToMap, so the folding is recorded here.
    IndexedModes_ |= IsCaseSensitive ? kIndexedExact : kIndexedFolded;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CIniFile::WriteBool(const char* section, const char* key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

bool CIniFile::WriteInt(const char* section, const char* key, int value) {
  return WriteString(section, key, FormatInt(value).c_str());
}

bool CIniFile::WriteDouble(const char* section, const char* key, double value) {
  // "%f" in the C locale whatever the process locale says.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::fixed, 6);
  *r.ptr = 0;
  return WriteString(section, key, buf);
}

// Must run while the block is still linked and its texts are alive, since it walks Next and takes
// the names out of LineText. to is the first line kept, or null at the end of the list.
void CIniFile::DropKeyLines(INIFILE_ENTRY* from, INIFILE_ENTRY* to) {
  if (IndexedModes_ & ~(IsCaseSensitive ? kIndexedExact : kIndexedFolded)) {
    // Names indexed under another folding than today's: only the pointers say
    // which entries go.
    std::unordered_set<const INIFILE_ENTRY*> gone;
    for (INIFILE_ENTRY* p = from; p != to; p = p->Next) gone.insert(p);
    for (auto& s : KeyMap)
      for (auto k = s.second.begin(); k != s.second.end();)
        k = gone.count(k->second) ? s.second.erase(k) : std::next(k);
    for (auto s = SectionMap.begin(); s != SectionMap.end();)
      s = gone.count(s->second) ? SectionMap.erase(s) : std::next(s);
    return;
  }
  // Everything indexed as names fold now: a block's keys are under its header's name.
  const std::string& section = from->LineText;
  std::string name = Fold(std::string_view(section).substr(1, section.size() - 2));
  auto s = SectionMap.find(name);
  if (s != SectionMap.end() && s->second == from) SectionMap.erase(s);
  auto keys = KeyMap.find(name);
  if (keys == KeyMap.end()) return;
  for (INIFILE_ENTRY* p = from->Next; p != to; p = p->Next) {
    if (p->LineKind != 2) continue;
    auto k = keys->second.find(Fold(std::string_view(p->LineText).substr(0, p->LineText.find('='))));
    // The pointer test matters for repeated keys: with "x=1" and "x=2" in one block the index
    // holds the second line, so the first is passed over and the second erases the entry. An entry
    // held by another block of the same name stays.
    if (k != keys->second.end() && k->second == p) keys->second.erase(k);
  }
}

bool CIniFile::DeleteKey(const char* section, const char* key) {
  if (key) {
    INIFILE_ENTRY* line = FindKey(section, key);
    if (!line) return false;
    auto s = KeyMap.find(Fold(section));
    s->second.erase(Fold(key));
    Unlink(line);
    FreeMem(line);
    return true;
  }
  INIFILE_ENTRY* header = FindSection(section);
  if (!header) return false;
  // The block reaches to the next header, so comments and blank lines in it go too.
  INIFILE_ENTRY* end = header->Next;
  while (end && end->LineKind != 1) end = end->Next;
  DropKeyLines(header, end);
  INIFILE_ENTRY* before = header->Prev;
  for (INIFILE_ENTRY* p = header; p != end;) {
    INIFILE_ENTRY* next = p->Next;
    FreeMem(p);
    p = next;
  }
  // The lines were freed without Unlink, so the two ends are joined here in one step; end is null
  // when the block was the last.
  if (before)
    before->Next = end;
  else
    Head = end;
  if (end)
    end->Prev = before;
  else
    Tail = before;
  return true;
}

std::string CIniFile::GetText() const {
  std::string out;
  for (const INIFILE_ENTRY* p = Head; p; p = p->Next)
    if (p->LineKind != 0) {
      out += p->LineText;
      out += '\n';
    }
  return out;
}
