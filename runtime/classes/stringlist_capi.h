#pragma once
// The string list for hosting programs: ZOL_StringList<Operation> takes the
// list first, then the operation's arguments, and returns its result.
//
// Texts handed back: Names, ValueFromIndex, Text, CommaText, DelimitedText and
// DelimitedTextCall are new ZOL_Malloc copies the caller frees with ZOL_Free;
// Strings (null outside the list) and Values (a static "" when absent) point
// into the list, valid until it next changes, and are not freed.
// Flags and characters come back as unsigned bytes widened to int; their
// setters keep the low byte of the argument. No file-access check is made
// here: that is the caller's business. Only Free accepts a null list.
#include <cstdint>

#include "runtime/classes/stringlist.h"
#include "runtime/base/export.h"

ZOL_API TStringList* ZOL_StringListCreate(ZOL_State* owner);
ZOL_API void ZOL_StringListFree(TStringList* list);
ZOL_API int64_t ZOL_StringListCapacity(TStringList* list);
ZOL_API void ZOL_StringListSetCapacity(TStringList* list, uint64_t n);
ZOL_API int64_t ZOL_StringListCount(TStringList* list);
ZOL_API int ZOL_StringListCaseSensitive(TStringList* list);
ZOL_API void ZOL_StringListSetCaseSensitive(TStringList* list, int on);
ZOL_API int ZOL_StringListDuplicates(TStringList* list);
ZOL_API void ZOL_StringListSetDuplicates(TStringList* list, int mode);
ZOL_API int ZOL_StringListSorted(TStringList* list);
ZOL_API void ZOL_StringListSetSorted(TStringList* list, int on);
ZOL_API void ZOL_StringListSort(TStringList* list);
ZOL_API int ZOL_StringListDelimiter(TStringList* list);
ZOL_API void ZOL_StringListSetDelimiter(TStringList* list, int c);
ZOL_API int ZOL_StringListNameValueSeparator(TStringList* list);
ZOL_API void ZOL_StringListSetNameValueSeparator(TStringList* list, int c);
ZOL_API int ZOL_StringListQuoteChar(TStringList* list);
ZOL_API void ZOL_StringListSetQuoteChar(TStringList* list, int c);
ZOL_API const char* ZOL_StringListStrings(TStringList* list, int64_t i);
ZOL_API void ZOL_StringListSetStrings(TStringList* list, int64_t i, const char* text);
ZOL_API char* ZOL_StringListNames(TStringList* list, int64_t i);
ZOL_API const char* ZOL_StringListValues(TStringList* list, const char* name);
ZOL_API void ZOL_StringListSetValues(TStringList* list, const char* name, const char* value);
ZOL_API char* ZOL_StringListValueFromIndex(TStringList* list, int64_t i);
ZOL_API void ZOL_StringListSetValueFromIndex(TStringList* list, int64_t i, const char* value);
ZOL_API int64_t ZOL_StringListIndexOf(TStringList* list, const char* text);
ZOL_API int64_t ZOL_StringListIndexOfName(TStringList* list, const char* name);
// The index is written only when the answer is 1.
ZOL_API int ZOL_StringListFind(TStringList* list, const char* text, int64_t* index);
ZOL_API int ZOL_StringListEquals(TStringList* list, TStringList* other);
ZOL_API int64_t ZOL_StringListAdd(TStringList* list, const char* text);
ZOL_API int64_t ZOL_StringListAppend(TStringList* list, const char* text);
ZOL_API void ZOL_StringListInsert(TStringList* list, int64_t i, const char* text);
ZOL_API void ZOL_StringListDelete(TStringList* list, int64_t i);
ZOL_API void ZOL_StringListExchange(TStringList* list, int64_t i, int64_t j);
ZOL_API void ZOL_StringListMove(TStringList* list, int64_t cur, int64_t to);
ZOL_API void ZOL_StringListClear(TStringList* list);
ZOL_API void ZOL_StringListAssign(TStringList* list, TStringList* other);
ZOL_API void ZOL_StringListAddStrings(TStringList* list, TStringList* other);
ZOL_API char* ZOL_StringListText(TStringList* list);
ZOL_API void ZOL_StringListSetText(TStringList* list, const char* text);
ZOL_API char* ZOL_StringListCommaText(TStringList* list);
ZOL_API void ZOL_StringListSetCommaText(TStringList* list, const char* text);
ZOL_API char* ZOL_StringListDelimitedText(TStringList* list);
ZOL_API void ZOL_StringListSetDelimitedText(TStringList* list, const char* text);
ZOL_API char* ZOL_StringListDelimitedTextCall(TStringList* list, int c);
ZOL_API void ZOL_StringListSetDelimitedTextCall(TStringList* list, const char* text, int c);
ZOL_API int ZOL_StringListLoadFromFile(TStringList* list, const char* path);
ZOL_API int ZOL_StringListLoadFromFileW(void* list, const char16_t* path);
ZOL_API void ZOL_StringListLoadFromStream(TStringList* list, TAbsStream* stream);
ZOL_API int ZOL_StringListSaveToFile(TStringList* list, const char* path);
ZOL_API int ZOL_StringListSaveToFileW(void* list, const char16_t* path);
ZOL_API void ZOL_StringListSaveToStream(TStringList* list, TAbsStream* stream);
