#pragma once
// TStringList: an ordered list of narrow (GBK) byte strings, the list that INI
// sections, sessions, user configuration and header fields are read into.
//
// Memory. Every list charges what it holds to its owner state's memory
// counter (and to its own tally, `Charge`): length + 1 per string, 8 bytes per
// slot reserved with SetCapacity. A charge past the state's limit is reported
// to the host (ZOL_CheckMoreMem) and made all the same; Clear gives the whole
// tally back. A list without an owner keeps its tally only.
//
// Orders. CaseSensitive picks every comparison: case-insensitive lists sort
// descending under strcasecmp, case-sensitive ones ascending by unsigned
// bytes (the shorter string first on a common prefix). Find and a sorted Add
// search binarily whether or not the list is in order; Sort is not stable.
//
// Failures: integer exception 255 from Exchange, Move, SetStrings and
// SetValueFromIndex with a bad index (nothing changed first); silent no-ops
// and empty answers elsewhere; loads and saves answer false. Texts passed as
// C text end at their first NUL. One thread at a time per list.
#include <cstdint>
#include <string>
#include <vector>

struct ZOL_State;
class TAbsStream;

class TStringList {
 public:
  explicit TStringList(ZOL_State* owner);
  ~TStringList();
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  // ---- properties
  int64_t Count() const { return static_cast<int64_t>(items_.size()); }
  int64_t Capacity() const { return static_cast<int64_t>(items_.capacity()); }
  ZOL_State* Owner() const { return owner_; }
  int64_t Charge() const { return charge_; }
  bool Sorted() const { return sorted_; }
  // Switching on sorts an unsorted list; switching off never reorders.
  void SetSorted(bool on);
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool on) { caseSensitive_ = on; }  // no re-sort
  // 0 ignore, 1 accept, anything else refuse a duplicate in a sorted Add.
  int Duplicates() const { return duplicates_; }
  void SetDuplicates(int d) { duplicates_ = d; }
  char Delimiter() const { return delimiter_; }
  void SetDelimiter(char c) { delimiter_ = c; }
  char NameValueSeparator() const { return nameValueSeparator_; }
  void SetNameValueSeparator(char c) { nameValueSeparator_ = c; }
  char QuoteChar() const { return quoteChar_; }  // 0: no quoting
  void SetQuoteChar(char c) { quoteChar_ = c; }
  const std::string& LineBreak() const { return lineBreak_; }
  // The list keeps its own copy; null restores CR LF.
  void SetLineBreak(const char* text);
  // Reserves n slots and charges (n - last charged capacity) * 8; nothing
  // when n <= Count or n equals Capacity; above 2^61 - 1 std::length_error.
  void SetCapacity(uint64_t n);

  // ---- reading
  // Null outside [0, Count); valid until the list next changes.
  const char* Strings(int64_t i) const;
  int64_t IndexOf(const char* text) const;
  int64_t IndexOfName(const char* name) const;
  // Points after the first separator of the named entry; a static "" when absent.
  const char* Values(const char* name) const;
  std::string Names(int64_t i) const;
  std::string ValueFromIndex(int64_t i) const;
  // Binary search in the list's order: the first equal string.
  bool Find(const char* text, int64_t& index) const;
  // Same count, same charge, byte-equal strings.
  bool Equals(const TStringList& other) const;
  // strcmp/strcasecmp (n < 0) or strncmp/strncasecmp over n bytes.
  int cmp(const char* a, const char* b, int64_t n) const;

  // ---- changing
  // Index of the string, or -1 when a sorted list refuses a duplicate.
  int64_t Add(std::string s);
  int64_t Add(const char* text);
  int64_t Append(const char* text) { return Add(text); }
  void Insert(int64_t i, const char* text);  // 0 <= i <= Count, else nothing
  void Delete(int64_t i);                    // 0 <= i < Count, else nothing
  void Exchange(int64_t i, int64_t j);
  // String cur ends at index to; both must lie in the list.
  void Move(int64_t cur, int64_t to);
  void SetStrings(int64_t i, const char* text);
  void SetValues(const char* name, const char* value);
  void SetValueFromIndex(int64_t i, const char* value);
  void Clear();
  void Sort();
  // Copies the strings, the charge, the flags and the line break; owner and
  // charged capacity stay this list's own. Assigning a list to itself keeps it.
  void Assign(const TStringList& other);
  // Add of each string; a list added to itself adds each present string once.
  void AddStrings(const TStringList& other);

  // ---- text forms
  std::string GetTextWithSplit(const std::string& separator) const;
  std::string Text() const { return GetTextWithSplit(lineBreak_); }
  // Clear, then the pieces of text between separators (no trailing empty piece;
  // an empty separator keeps the whole text as one string).
  void split(const char* text, const std::string& separator);
  void SetText(const char* text) { split(text, lineBreak_); }
  std::string DelimitedTextCall(char c) const;
  std::string CommaText() const { return DelimitedTextCall(','); }
  std::string DelimitedText() const { return DelimitedTextCall(delimiter_); }
  void SetDelimitedTextCall(const char* text, char c);
  void SetCommaText(const char* text) { SetDelimitedTextCall(text, ','); }
  void SetDelimitedText(const char* text) { SetDelimitedTextCall(text, delimiter_); }

  // ---- files and streams (content split at LineBreak)
  bool LoadFromFile(const char* path);
  bool LoadFromFileW(const char16_t* path);
  // Reads from the stream's position to its end; a position past the end gives
  // an empty list.
  void LoadFromStream(TAbsStream* stream);
  bool SaveToFile(const char* path) const;
  bool SaveToFileW(const char16_t* path) const;
  void SaveToStream(TAbsStream* stream) const;

 private:
  void incsize(int64_t n);
  void PushBack(const char* p, size_t n);  // charge and append, unsorted
  size_t SortPosition(const char* text, size_t n) const;

  std::vector<std::string> items_;
  bool sorted_ = false;
  ZOL_State* owner_;
  bool caseSensitive_ = false;
  int duplicates_ = 0;
  int64_t charge_ = 0;
  char delimiter_ = ',';
  char nameValueSeparator_ = '=';
  char quoteChar_ = '\'';
  uint64_t chargedCapacity_ = 0;
  std::string lineBreak_ = "\r\n";
};

// True when a comes before b in the case-insensitive order (strcasecmp > 0).
bool stringstricmp(const std::string& a, const std::string& b);
// Adds each non-empty NUL-separated piece of text to list (not cleared first).
void zerodelimitertostringlist(const std::string& text, TStringList& list);
