/*
 * Gives host programs a flat set of functions over TStringList, with one forwarding call per list
 * operation. Integers, flags and characters cross as plain numbers, while texts the list builds on
 * the fly are duplicated for the caller. The list pointer from ZOL_StringListCreate is passed to
 * the other functions until ZOL_StringListFree ends its life. Range checks, charges and exceptions
 * are left to the list, so its rules on bad indexes hold here unchanged.
 */
#include "runtime/classes/stringlist_capi.h"

#include <string>

#include "runtime/base/alloc.h"

namespace {
// The list methods return these texts as temporaries that die at the end of the calling statement,
// so the host needs a copy of its own. The length goes along with the bytes, so nothing here
// measures the text up to a NUL.
char* Copy(const std::string& s) { return ZOL_DupStringEx(s.data(), s.size()); }
// Going through unsigned char keeps high bytes positive where char is signed: 0xE9 comes back as
// 233, not -23.
inline int Byte(char c) { return static_cast<unsigned char>(c); }
// Bits above the low byte are dropped, so 0x12C stores 0x2C, the comma.
inline char Low(int c) { return static_cast<char>(c & 0xFF); }
}  // namespace

TStringList* ZOL_StringListCreate(ZOL_State* owner) { return new TStringList(owner); }

// Clear runs before the delete to hand the list's tally back to the owner's memory counter, so an
// owner state must still exist when its list is freed.
void ZOL_StringListFree(TStringList* list) {
  if (!list) return;
  list->Clear();
  delete list;
}

int64_t ZOL_StringListCapacity(TStringList* list) { return list->Capacity(); }
void ZOL_StringListSetCapacity(TStringList* list, uint64_t n) { list->SetCapacity(n); }
int64_t ZOL_StringListCount(TStringList* list) { return list->Count(); }
int ZOL_StringListCaseSensitive(TStringList* list) { return list->CaseSensitive() ? 1 : 0; }
// Masking comes before the test, so 256 counts as off even though it is a non-zero int; SetSorted
// reads its flag the same way.
void ZOL_StringListSetCaseSensitive(TStringList* list, int on) { list->SetCaseSensitive((on & 0xFF) != 0); }
int ZOL_StringListDuplicates(TStringList* list) { return list->Duplicates(); }
void ZOL_StringListSetDuplicates(TStringList* list, int mode) { list->SetDuplicates(mode); }
int ZOL_StringListSorted(TStringList* list) { return list->Sorted() ? 1 : 0; }
void ZOL_StringListSetSorted(TStringList* list, int on) { list->SetSorted((on & 0xFF) != 0); }
void ZOL_StringListSort(TStringList* list) { list->Sort(); }
int ZOL_StringListDelimiter(TStringList* list) { return Byte(list->Delimiter()); }
void ZOL_StringListSetDelimiter(TStringList* list, int c) { list->SetDelimiter(Low(c)); }
int ZOL_StringListNameValueSeparator(TStringList* list) { return Byte(list->NameValueSeparator()); }
void ZOL_StringListSetNameValueSeparator(TStringList* list, int c) { list->SetNameValueSeparator(Low(c)); }
int ZOL_StringListQuoteChar(TStringList* list) { return Byte(list->QuoteChar()); }
void ZOL_StringListSetQuoteChar(TStringList* list, int c) { list->SetQuoteChar(Low(c)); }

const char* ZOL_StringListStrings(TStringList* list, int64_t i) { return list->Strings(i); }
// An index outside the list raises the list's integer exception 255 through this call, whereas
// ZOL_StringListStrings answers null for the same index.
void ZOL_StringListSetStrings(TStringList* list, int64_t i, const char* text) { list->SetStrings(i, text); }
char* ZOL_StringListNames(TStringList* list, int64_t i) { return Copy(list->Names(i)); }
const char* ZOL_StringListValues(TStringList* list, const char* name) { return list->Values(name); }
void ZOL_StringListSetValues(TStringList* list, const char* name, const char* value) { list->SetValues(name, value); }
char* ZOL_StringListValueFromIndex(TStringList* list, int64_t i) { return Copy(list->ValueFromIndex(i)); }
void ZOL_StringListSetValueFromIndex(TStringList* list, int64_t i, const char* value) {
  list->SetValueFromIndex(i, value);
}
int64_t ZOL_StringListIndexOf(TStringList* list, const char* text) { return list->IndexOf(text); }
int64_t ZOL_StringListIndexOfName(TStringList* list, const char* name) { return list->IndexOfName(name); }

// The list's Find needs a reference to write to, so a local takes the position first. That lets
// the host pass a null index when it wants just the yes or no.
int ZOL_StringListFind(TStringList* list, const char* text, int64_t* index) {
  int64_t found = 0;
  if (!list->Find(text, found)) return 0;
  if (index) *index = found;
  return 1;
}

int ZOL_StringListEquals(TStringList* list, TStringList* other) { return list->Equals(*other) ? 1 : 0; }
int64_t ZOL_StringListAdd(TStringList* list, const char* text) { return list->Add(text); }
int64_t ZOL_StringListAppend(TStringList* list, const char* text) { return list->Append(text); }
void ZOL_StringListInsert(TStringList* list, int64_t i, const char* text) { list->Insert(i, text); }
void ZOL_StringListDelete(TStringList* list, int64_t i) { list->Delete(i); }
void ZOL_StringListExchange(TStringList* list, int64_t i, int64_t j) { list->Exchange(i, j); }
void ZOL_StringListMove(TStringList* list, int64_t cur, int64_t to) { list->Move(cur, to); }
void ZOL_StringListClear(TStringList* list) { list->Clear(); }
void ZOL_StringListAssign(TStringList* list, TStringList* other) { list->Assign(*other); }
void ZOL_StringListAddStrings(TStringList* list, TStringList* other) { list->AddStrings(*other); }

char* ZOL_StringListText(TStringList* list) { return Copy(list->Text()); }
void ZOL_StringListSetText(TStringList* list, const char* text) { list->SetText(text); }
char* ZOL_StringListCommaText(TStringList* list) { return Copy(list->CommaText()); }
void ZOL_StringListSetCommaText(TStringList* list, const char* text) { list->SetCommaText(text); }
char* ZOL_StringListDelimitedText(TStringList* list) { return Copy(list->DelimitedText()); }
void ZOL_StringListSetDelimitedText(TStringList* list, const char* text) { list->SetDelimitedText(text); }
// The delimiter given here serves this one call; the reading method is const, so the Delimiter
// stored in the list stays as it was.
char* ZOL_StringListDelimitedTextCall(TStringList* list, int c) { return Copy(list->DelimitedTextCall(Low(c))); }
void ZOL_StringListSetDelimitedTextCall(TStringList* list, const char* text, int c) {
  list->SetDelimitedTextCall(text, Low(c));
}

int ZOL_StringListLoadFromFile(TStringList* list, const char* path) { return list->LoadFromFile(path) ? 1 : 0; }
// The handle comes as void* and is cast straight back, so it must be the very TStringList pointer
// that Create returned; a pointer to something else is not detected.
int ZOL_StringListLoadFromFileW(void* list, const char16_t* path) {
  return static_cast<TStringList*>(list)->LoadFromFileW(path) ? 1 : 0;
}
void ZOL_StringListLoadFromStream(TStringList* list, TAbsStream* stream) { list->LoadFromStream(stream); }
int ZOL_StringListSaveToFile(TStringList* list, const char* path) { return list->SaveToFile(path) ? 1 : 0; }
int ZOL_StringListSaveToFileW(void* list, const char16_t* path) {
  return static_cast<TStringList*>(list)->SaveToFileW(path) ? 1 : 0;
}
void ZOL_StringListSaveToStream(TStringList* list, TAbsStream* stream) { list->SaveToStream(stream); }
