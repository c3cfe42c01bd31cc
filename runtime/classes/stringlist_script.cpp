/*
 * Makes TStringList usable from scripts: creation, method calls, property reads and writes, and
 * indexing with brackets. createTStringList wraps a new list in a store that knows how to free it.
 * TStringListmethod recovers the list from the script value, looks the member name up in a table
 * and passes the call to Write for assignments or Read for everything else. TStringListOperator
 * serves indexing by name or number without that table. Handlers answer 1 when the call was
 * carried out and 0 when the member or its arguments do not fit.
 */
#include "runtime/classes/stringlist_script.h"

#include <strings.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "runtime/classes/script_values.h"
#include "runtime/services/sandbox.h"
#include "runtime/value/lobject.h"
#include "runtime/value/objtext.h"

namespace {

// The dispatcher does not consult this text: calls are resolved through kMembers. The two differ,
// as Find and DelimitedTextW work without being declared here, so a new member needs its enum
// value, table row and switch case besides any line in this declaration.
const char kDeclaration[] =
    "type TStringList = FackClass\r\n"
    " public\r\n"
    "   function Add(const S: string): Integer; \r\n"
    "   procedure Append(const S: string);\r\n"
    "   procedure AddStrings(Strings: TStrings); \r\n"
    "   procedure Assign(Source: TStringList); \r\n"
    "   procedure Clear; \r\n"
    "   procedure Delete(Index: Integer); \r\n"
    "   function Equals(Strings: TStrings): Boolean;\r\n"
    "   procedure Exchange(Index1, Index2: Integer); \r\n"
    "   function GetText: String; \r\n"
    "   function GetTextW: String; \r\n"
    "   function IndexOf(const S: string): Integer; \r\n"
    "   function IndexOfName(const Name: string): Integer; \r\n"
    "   procedure Insert(Index: Integer; const S: string); \r\n"
    "   procedure LoadFromFile(const Alias,FileName: string); \r\n"
    "   procedure LoadFromStream(Stream: TStream); \r\n"
    "   procedure Move(CurIndex, NewIndex: Integer); \r\n"
    "   procedure SaveToFile(const Alias,FileName: string); \r\n"
    "   procedure SaveToStream(Stream: TStream); \r\n"
    "   procedure SetText(Text: String); \r\n"
    "   property Capacity: Integer read GetCapacity write SetCapacity;\r\n"
    "   property CommaText: string read GetCommaText write SetCommaText;\r\n"
    "   property CommaTextW: string read GetCommaText write SetCommaText;\r\n"
    "   property Count: Integer read GetCount;\r\n"
    "   property Delimiter: Char read GetDelimiter write SetDelimiter;\r\n"
    "   property DelimitedText: string read GetDelimitedText write SetDelimitedText;\r\n"
    "   property Names: string read GetName;\r\n"
    "   property NamesW: string read GetName;\r\n"
    "   property QuoteChar: Char read GetQuoteChar write SetQuoteChar;\r\n"
    "   property LineBreak: string read GetLineBreak write SetLineBreak;\r\n"
    "   property Values: string read GetValue write SetValue;\r\n"
    "   property ValueFromIndex: string read GetValueFromIndex write SetValueFromIndex;\r\n"
    "   property NameValueSeparator: Char read GetNameValueSeparator write SetNameValueSeparator;\r\n"
    "   property Strings: string read Get write Put; \r\n"
    "   property StringsW: string read Get write Put; \r\n"
    "   property Text: string read GetTextStr write SetTextStr;\r\n"
    "   property TextW: string read GetTextStrW write SetTextStrW;\r\n"
    "   procedure Sort(); \r\n"
    "   property Duplicates: TDuplicates read FDuplicates write FDuplicates;\r\n"
    "   property Sorted: Boolean read FSorted write SetSorted;\r\n"
    "   property CaseSensitive: Boolean read FCaseSensitive write SetCaseSensitive;\r\n"
    " end;";

// Every name the handler knows; a W form answers in UTF-16 where it reads.
enum class Member {
  Add,
  Append,
  AddStrings,
  Assign,
  Clear,
  Delete,
  Equals,
  Exchange,
  Find,
  IndexOf,
  IndexOfName,
  Insert,
  Move,
  Sort,
  SetText,
  LoadFromStream,
  SaveToStream,
  LoadFromFile,
  SaveToFile,
  // GetText and Text both map to this value, so the method and the property share one case in
  // Read; GetTextW and TextW are paired in the same way.
  Text,
  TextW,
  CommaText,
  CommaTextW,
  DelimitedText,
  DelimitedTextW,
  Delimiter,
  DelimiterW,
  QuoteChar,
  QuoteCharW,
  NameValueSeparator,
  NameValueSeparatorW,
  LineBreak,
  Capacity,
  Count,
  Duplicates,
  Sorted,
  CaseSensitive,
  Names,
  NamesW,
  Values,
  ValueFromIndex,
  ValueFromIndexW,
  Strings,
  StringsW,
  // Stands for a failed lookup and has no row in kMembers.
  Unknown
};

// One row of the lookup table; several names may lead to the same member.
struct MemberName {
  const char* name;
  Member member;
};

// No two names here are equal when case is ignored, so the order of the rows does not affect which
// member is found. Keep it that way, since Lookup stops at the first match.
const MemberName kMembers[] = {
    {"Add", Member::Add},
    {"Append", Member::Append},
    {"AddStrings", Member::AddStrings},
    {"Assign", Member::Assign},
    {"Clear", Member::Clear},
    {"Delete", Member::Delete},
    {"Equals", Member::Equals},
    {"Exchange", Member::Exchange},
    {"Find", Member::Find},
    {"IndexOf", Member::IndexOf},
    {"IndexOfName", Member::IndexOfName},
    {"Insert", Member::Insert},
    {"Move", Member::Move},
    {"Sort", Member::Sort},
    {"SetText", Member::SetText},
    {"LoadFromStream", Member::LoadFromStream},
    {"SaveToStream", Member::SaveToStream},
    {"LoadFromFile", Member::LoadFromFile},
    {"SaveToFile", Member::SaveToFile},
    {"GetText", Member::Text},
    {"Text", Member::Text},
    {"GetTextW", Member::TextW},
    {"TextW", Member::TextW},
    {"CommaText", Member::CommaText},
    {"CommaTextW", Member::CommaTextW},
    {"DelimitedText", Member::DelimitedText},
    {"DelimitedTextW", Member::DelimitedTextW},
    {"Delimiter", Member::Delimiter},
    {"DelimiterW", Member::DelimiterW},
    {"QuoteChar", Member::QuoteChar},
    {"QuoteCharW", Member::QuoteCharW},
    {"NameValueSeparator", Member::NameValueSeparator},
    {"NameValueSeparatorW", Member::NameValueSeparatorW},
    {"LineBreak", Member::LineBreak},
    {"Capacity", Member::Capacity},
    {"Count", Member::Count},
    {"Duplicates", Member::Duplicates},
    {"Sorted", Member::Sorted},
    {"CaseSensitive", Member::CaseSensitive},
    {"Names", Member::Names},
    {"NamesW", Member::NamesW},
    {"Values", Member::Values},
    {"ValueFromIndex", Member::ValueFromIndex},
    {"ValueFromIndexW", Member::ValueFromIndexW},
    {"Strings", Member::Strings},
    {"StringsW", Member::StringsW},
};

// Scans the table from the top ignoring case, so "addstrings" and "AddStrings" reach the same
// member. A null name is answered before strcasecmp could read it.
Member Lookup(const char* name) {
  if (!name) return Member::Unknown;
  for (const MemberName& m : kMembers)
    if (strcasecmp(m.name, name) == 0) return m.member;
  return Member::Unknown;
}

// Release callback handed to the store in createTStringList. The state argument is unused because
// the list remembers its owner; Clear returns the tally to that owner before the object goes away.
void FreeList(ZOL_State*, void* object) {
  TStringList* list = static_cast<TStringList*>(object);
  if (!list) return;
  list->Clear();
  delete list;
}

using zol::ScriptNumberArg;
using zol::ScriptTextArg;
using zol::SetScriptText;

// A one-character property: the byte itself, or one UTF-16 unit sign-extended.
void SetChar(ZOL_State* L, TObject* result, char c, bool wide) {
  if (wide) {
    // The cast to signed char fixes the sign extension whatever the platform's plain char is: byte
    // 0xA1 becomes 0xFFA1, while a comma stays 0x002C. The byte is not converted from GBK here.
    const char16_t u = static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(c)));
    ZOL_SetWStringEx(L, result, &u, 1);
  } else {
    // The length of 1 is given explicitly because c is a lone byte with no NUL behind it.
    ZOL_SetStringEx(L, result, &c, 1);
  }
}

// The byte a one-character text stores: a narrow text of one byte, or a wide
// text of one unit by the first byte of its GBK form.
bool CharArg(const TObject* v, char& out) {
  // The output is written just before the successful return, so a refused value leaves the
  // caller's character alone.
  if (!v || !ZOL_StringCheckAll(v)) return false;
  if (v->tag == ZOL_TWSTRING) {
    // Wide texts are counted in UTF-16 units, not in the bytes they turn into. U+4E2D is one unit
    // and passes, though its GBK form is D6 D0, and 0xD6 is what gets stored; the same character
    // as narrow text has length 2 and is refused.
    if (ZOL_WStringLen(v) != 1) return false;
  } else if (ZOL_StringLen(v) != 1) {
    return false;
  }
  const std::string s = ObjToString(v);
  // An empty conversion would otherwise read as byte 0, which for QuoteChar means switching
  // quoting off.
  if (s.empty()) return false;
  out = s[0];
  return true;
}

// LoadFromFile and SaveToFile: the alias and the file name reach the sandbox
// before either is used; a wide file name takes the UTF-16 road. A permitted
// load answers 1 whatever it read; a save answers 0 when the file was not
// written in full.
int FileMethod(ZOL_State* L, TStringList& list, bool load, TObject** args, int nargs) {
  // Both argument pointers are known to be non-null here, because TStringListmethod checks them
  // before dispatching.
  if (nargs != 2) return 0;
  // The sandbox takes the two values side by side; the copies borrow the
  // arguments' contents.
  TObject pair[2];
  for (int i = 0; i < 2; ++i) {
    // The arguments arrive as separate pointers, so their values are copied bytewise into
    // neighbouring slots. Marking the copies as borrowed leaves ownership of the contents with the
    // originals, so it is not claimed twice.
    std::memcpy(static_cast<void*>(&pair[i]), args[i], sizeof(TObject));
    pair[i].own = ZOL_OWN_BORROWED;
  }
  // Under an alias the file is opened below its folder; a save replaces it whole.
  zol::SandboxFile file;
  // The file name's type alone picks the road; a wide alias with a narrow file name still goes
  // through Grant.
  const int granted = args[1]->tag == ZOL_TWSTRING ? file.GrantW(L, pair, 2, load, nullptr)
                                                    : file.Grant(L, pair, 2, load, nullptr, false);
  // A refusal returns before the list is touched, so its strings survive, unlike a permitted load
  // that fails.
  if (granted != 1) return 0;
  if (load) {
    // The file must be opened before its name is handed to the list. If either step fails the list
    // is emptied, so a script does not mistake the old strings for the file's content.
    if (!file.OpenRead() || !list.LoadFromFile(file.name().c_str())) list.Clear();
    return 1;
  }
  // The chain stops at the first failure, so Commit is reached only after SaveToFile reported
  // success. The conditional binds more loosely than &&, so it covers the whole chain.
  return file.OpenReplace() && list.SaveToFile(file.name().c_str()) && file.Commit() ? 1 : 0;
}

// Turns the yes-or-no answer of ZOL_isTStringList into a pointer, with null for a value that is
// not a string list.
TStringList* ListArg(ZOL_State* L, TObject* v) {
  TStringList* list = nullptr;
  return ZOL_isTStringList(L, v, &list) ? list : nullptr;
}

// Carries out property assignments: v holds the new value, and args holds the index or name for
// the indexed properties. Argument counts and types are checked before the list is changed, so an
// answer of 0 for a mismatch leaves it as it was.
int Write(TStringList& list, Member m, TObject** args, int nargs, TObject* v) {
  std::string text;
  char c = 0;
  switch (m) {
    case Member::CommaText:
    case Member::CommaTextW:
      if (nargs != 0 || !ScriptTextArg(v, text)) return 0;
      list.SetCommaText(text.c_str());
      return 1;
    case Member::DelimitedText:
    case Member::DelimitedTextW:
      if (nargs != 0 || !ScriptTextArg(v, text)) return 0;
      list.SetDelimitedText(text.c_str());
      return 1;
    case Member::Text:
    case Member::TextW:
      if (nargs != 0 || !ScriptTextArg(v, text)) return 0;
      list.SetText(text.c_str());
      return 1;
    case Member::Delimiter:
    case Member::DelimiterW:
      if (nargs != 0 || !CharArg(v, c)) return 0;
      list.SetDelimiter(c);
      return 1;
    case Member::QuoteChar:
    case Member::QuoteCharW:
      if (nargs != 0 || !CharArg(v, c)) return 0;
      list.SetQuoteChar(c);
      return 1;
    case Member::NameValueSeparator:
    case Member::NameValueSeparatorW:
      if (nargs != 0 || !CharArg(v, c)) return 0;
      list.SetNameValueSeparator(c);
      return 1;
    case Member::LineBreak:
      if (nargs != 0 || !ScriptTextArg(v, text)) return 0;
      // A null is not passed from here, so a script cannot ask for the default break that way; it
      // has to assign CR LF itself. With an empty break, a later Text assignment keeps the whole
      // text as one string.
      list.SetLineBreak(text.c_str());
      return 1;
    case Member::Capacity: {
      if (nargs != 0 || !ScriptNumberArg(v)) return 0;
      const int64_t n = ZOL_AsIntPtr(v);
      // A negative capacity would read as a huge unsigned count.
      if (n < 0 || ZOL_AsInt(v) < list.Count()) return 0;
      try {
        // The catch turns both std::length_error and a failed allocation into a plain 0, so an
        // oversized request from a script does not escape as a C++ exception. Capacity below Count
        // was already refused above: with 5 strings, a request for 3 answers 0.
        list.SetCapacity(static_cast<uint64_t>(n));
      } catch (const std::exception&) {
        return 0;  // more slots than memory can hold
      }
      return 1;
    }
    case Member::Duplicates:
      if (nargs != 0 || !ScriptNumberArg(v)) return 0;
      list.SetDuplicates(ZOL_AsInt(v));
      return 1;
    case Member::Sorted:
      if (nargs != 0 || !ScriptNumberArg(v)) return 0;
      list.SetSorted(ZOL_AsBool(v));
      return 1;
    case Member::CaseSensitive:
      if (nargs != 0 || !ScriptNumberArg(v)) return 0;
      // Changing the comparison does not reorder the strings. On a sorted list a script should
      // call Sort afterwards, because Find and a sorted Add go on searching binarily under the new
      // comparison.
      list.SetCaseSensitive(ZOL_AsBool(v));
      return 1;
    case Member::Values: {
      std::string name;
      // The single index is the entry's name, not a number, so it is converted as text into its
      // own string beside the new value.
      if (nargs != 1 || !ScriptTextArg(args[0], name) || !ScriptTextArg(v, text)) return 0;
      list.SetValues(name.c_str(), text.c_str());
      return 1;
    }
    case Member::ValueFromIndex:
    case Member::ValueFromIndexW:
      if (nargs != 1 || !ScriptNumberArg(args[0]) || !ScriptTextArg(v, text)) return 0;
      // The index is not tested here: a bad one makes the list raise integer exception 255, which
      // passes through this handler instead of becoming an answer of 0. The Strings assignment
      // below behaves the same way.
      list.SetValueFromIndex(ZOL_AsInt(args[0]), text.c_str());
      return 1;
    case Member::Strings:
    case Member::StringsW:
      if (nargs != 1 || !ScriptNumberArg(args[0]) || !ScriptTextArg(v, text)) return 0;
      list.SetStrings(ZOL_AsInt(args[0]), text.c_str());
      return 1;
    // Methods and the properties without a setter, such as Count and Names, end up here, so
    // assigning to them fails.
    default:
      return 0;
  }
}

// Runs methods and property reads, placing any answer in result, which the dispatcher makes sure
// is not null. The return value says whether the call was accepted, not what it found: IndexOf on
// an absent string still returns 1.
int Read(ZOL_State* L, TStringList& list, Member m, TObject** args, int nargs, TObject* result) {
  std::string text;
  switch (m) {
    case Member::Add:
      if (nargs != 1 || !ScriptTextArg(args[0], text)) return 0;
      // A sorted list that refuses a duplicate yields -1 as the script's answer, while the call
      // itself still counts as handled.
      ZOL_SetIntPtr(L, result, list.Add(text.c_str()));
      return 1;
    case Member::Append:
      if (nargs != 1 || !ScriptTextArg(args[0], text)) return 0;
      // The same list operation as Add, but the index is dropped and result is left unset.
      list.Add(text.c_str());
      return 1;
    case Member::AddStrings:
    case Member::Assign:
    case Member::Equals: {
      // One null test covers both a wrong argument count and an argument that is not a string
      // list.
      TStringList* other = nargs == 1 ? ListArg(L, args[0]) : nullptr;
      if (!other) return 0;
      if (m == Member::AddStrings)
        list.AddStrings(*other);
      else if (m == Member::Assign)
        list.Assign(*other);
      else
        ZOL_SetInt(L, result, list.Equals(*other) ? 1 : 0);
      return 1;
    }
    case Member::Clear:
      if (nargs != 0) return 0;
      list.Clear();
      return 1;
    case Member::Delete:
      if (nargs != 1 || !ScriptNumberArg(args[0])) return 0;
      // An index outside the list deletes nothing, yet the call still returns 1.
      list.Delete(ZOL_AsIntPtr(args[0]));
      return 1;
    case Member::Exchange:
      if (nargs != 2 || !args[0] || !args[1]) return 0;
      list.Exchange(ZOL_AsIntPtr(args[0]), ZOL_AsIntPtr(args[1]));
      return 1;
    // The second argument is an output: the position is written into the caller's value, and
    // result receives the flag. For a string found at position 2, args[1] becomes 2 and result 1.
    // The search text is copied out first, so overwriting args[1] cannot disturb the search.
    case Member::Find: {
      if (nargs != 2 || !ScriptTextArg(args[0], text) || !args[1]) return 0;
      int64_t index = -1;  // stored as it is when the string is absent
      const bool found = list.Find(text.c_str(), index);
      ZOL_SetIntPtr(L, args[1], index);
      ZOL_SetInt(L, result, found ? 1 : 0);
      return 1;
    }
    case Member::IndexOf:
      if (nargs != 1 || !ScriptTextArg(args[0], text)) return 0;
      ZOL_SetIntPtr(L, result, list.IndexOf(text.c_str()));
      return 1;
    case Member::IndexOfName:
      if (nargs != 1 || !ScriptTextArg(args[0], text)) return 0;
      ZOL_SetIntPtr(L, result, list.IndexOfName(text.c_str()));
      return 1;
    case Member::Insert:
      if (nargs != 2 || !ScriptNumberArg(args[0]) || !ScriptTextArg(args[1], text)) return 0;
      // An index equal to Count appends; beyond that, or below zero, nothing is inserted and the
      // call still returns 1.
      list.Insert(ZOL_AsIntPtr(args[0]), text.c_str());
      return 1;
    case Member::Move:
      if (nargs != 2 || !ScriptNumberArg(args[0]) || !ScriptNumberArg(args[1])) return 0;
      list.Move(ZOL_AsIntPtr(args[0]), ZOL_AsIntPtr(args[1]));
      return 1;
    case Member::Sort:
      if (nargs != 0) return 0;
      list.Sort();
      return 1;
    case Member::SetText:
      if (nargs != 1 || !ScriptTextArg(args[0], text)) return 0;
      list.SetText(text.c_str());
      return 1;
    case Member::LoadFromStream:
    case Member::SaveToStream: {
      TAbsStream* stream = nullptr;
      if (nargs != 1 || !args[0] || !ZOL_isStream(L, args[0], &stream)) return 0;
      if (m == Member::LoadFromStream)
        list.LoadFromStream(stream);
      else
        list.SaveToStream(stream);
      return 1;
    }
    case Member::LoadFromFile:
    case Member::SaveToFile:
      // No script value is set for these two; the outcome is carried by the return value alone.
      return FileMethod(L, list, m == Member::LoadFromFile, args, nargs);
    case Member::Text:
    case Member::TextW:
      if (nargs != 0) return 0;
      SetScriptText(L, result, list.Text(), m == Member::TextW);
      return 1;
    case Member::CommaText:
    case Member::CommaTextW:
      if (nargs != 0) return 0;
      SetScriptText(L, result, list.CommaText(), m == Member::CommaTextW);
      return 1;
    case Member::DelimitedText:
    case Member::DelimitedTextW:
      if (nargs != 0) return 0;
      // Uses the Delimiter stored in the list at this moment, whereas CommaText above joins with a
      // comma whatever that is set to.
      SetScriptText(L, result, list.DelimitedText(), m == Member::DelimitedTextW);
      return 1;
    case Member::Delimiter:
    case Member::DelimiterW:
      if (nargs != 0) return 0;
      SetChar(L, result, list.Delimiter(), m == Member::DelimiterW);
      return 1;
    case Member::QuoteChar:
    case Member::QuoteCharW:
      if (nargs != 0) return 0;
      SetChar(L, result, list.QuoteChar(), m == Member::QuoteCharW);
      return 1;
    case Member::NameValueSeparator:
    case Member::NameValueSeparatorW:
      if (nargs != 0) return 0;
      SetChar(L, result, list.NameValueSeparator(), m == Member::NameValueSeparatorW);
      return 1;
    case Member::LineBreak:
      if (nargs != 0) return 0;
      SetScriptText(L, result, list.LineBreak(), false);
      return 1;
    case Member::Capacity:
      if (nargs != 0) return 0;
      ZOL_SetIntPtr(L, result, list.Capacity());
      return 1;
    case Member::Count:
      if (nargs != 0) return 0;
      // Narrowed to 32 bits for the script, while Capacity above is handed over as a 64-bit value.
      ZOL_SetInt(L, result, static_cast<int32_t>(list.Count()));
      return 1;
    case Member::Duplicates:
      if (nargs != 0) return 0;
      ZOL_SetInt(L, result, list.Duplicates());
      return 1;
    case Member::Sorted:
      if (nargs != 0) return 0;
      ZOL_SetInt(L, result, list.Sorted() ? 1 : 0);
      return 1;
    case Member::CaseSensitive:
      if (nargs != 0) return 0;
      ZOL_SetInt(L, result, list.CaseSensitive() ? 1 : 0);
      return 1;
    case Member::Names:
    case Member::NamesW:
      if (nargs != 1 || !ScriptNumberArg(args[0])) return 0;
      // A bad index is left to the list, which gives an empty name, so the call succeeds with
      // empty text; Strings and ValueFromIndex below answer 0 instead.
      SetScriptText(L, result, list.Names(ZOL_AsInt(args[0])), m == Member::NamesW);
      return 1;
    case Member::Values:
      if (nargs != 1 || !ScriptTextArg(args[0], text)) return 0;
      // Values has no W twin, so the width of the answer follows the width of the name that was
      // asked for. An absent name gives empty text, not a failure.
      SetScriptText(L, result, list.Values(text.c_str()), args[0]->tag == ZOL_TWSTRING);
      return 1;
    case Member::ValueFromIndex:
    case Member::ValueFromIndexW:
    case Member::Strings:
    case Member::StringsW: {
      if (nargs != 1 || !ScriptNumberArg(args[0])) return 0;
      const int32_t i = ZOL_AsInt(args[0]);
      // Strings would give null for such an index, so it is turned away before either text is
      // fetched. With 3 strings, indexes 0 to 2 pass and 3 answers 0.
      if (i < 0 || i >= list.Count()) return 0;
      const bool wide = m == Member::ValueFromIndexW || m == Member::StringsW;
      if (m == Member::ValueFromIndex || m == Member::ValueFromIndexW)
        SetScriptText(L, result, list.ValueFromIndex(i), wide);
      else
        SetScriptText(L, result, list.Strings(i), wide);
      return 1;
    }
    // Among the present members just Unknown has no case above, and the dispatcher filters it out.
    // A member added to the enum without a case in this switch would land here and answer 0.
    default:
      return 0;
  }
}

// The text of an operator key or value: a narrow string as its bytes, a wide
// string in its GBK form.
bool OperatorText(const TObject* v, std::string& out) {
  // Numbers are refused, not turned into text, and out keeps its former content in that case.
  if (!v || (v->tag != ZOL_TSTRING && v->tag != ZOL_TWSTRING)) return false;
  out = ObjToString(v);
  return true;
}

}  // namespace

TZOLClassInfo TStringListMethodsInfo = {kDeclaration, 0};

// Recovers the native list behind a script value, accepting both host class names in the table.
// The pointer comes back untyped, so whatever is registered under these names must really be a
// TStringList. A caller that just wants the yes or no may pass a null out, and on failure out is
// not written.
int ZOL_isTStringList(ZOL_State* L, TObject* value, TStringList** out) {
  static const char* const kHostClasses[] = {"TStringList", "THashedStringList"};
  void* list = FindNativeObject(L, value, "stringlist", kHostClasses, 2);
  if (!list) return 0;
  if (out) *out = static_cast<TStringList*>(list);
  return 1;
}

// Builds an empty list charged to L and returns the store around it, not the list itself.
// Constructor arguments are refused with null, and so is a failed allocation.
void* createTStringList(ZOL_State* L, void*, int nargs) {
  if (nargs != 0) return nullptr;
  TStringList* list = new (std::nothrow) TStringList(L);
  if (!list) return nullptr;
  TSafeClassStore* store = new (std::nothrow) TSafeClassStore(true, list, &FreeList, nullptr, "tstringlist");
  // Without a store nobody else holds the list, so it is deleted here. It is still empty, so there
  // is no string charge to give back through Clear.
  if (!store) delete list;
  return store;
}

// Entry point for named members. When isSet is non-zero, result works as an input holding the
// value to assign; otherwise it receives the answer.
int TStringListmethod(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs, TObject* result,
                      int isSet) {
  TStringList* list = ListArg(L, self);
  if (!list || nargs < 0 || (nargs > 0 && !args)) return 0;
  // Write, Read and FileMethod read the arguments' tags and contents directly, so a null entry has
  // to be rejected before any of them runs.
  for (int i = 0; i < nargs; ++i)
    if (!args[i]) return 0;
  const Member m = Lookup(name);
  if (m == Member::Unknown) return 0;
  if (isSet) return result ? Write(*list, m, args, nargs, result) : 0;
  // Lets Read store its answer unconditionally when a script ignores it, for example when Add is
  // called as a statement.
  TObject scratch;  // answers of calls made without a result value
  return Read(L, *list, m, args, nargs, result ? result : &scratch);
}

// Handles list[key] for reading and writing. The operand is the address of the key value carried
// in an integer, and an operation other than these two answers 0.
int64_t TStringListOperator(ZOL_State* L, int operation, TObject* self, int64_t operand, void* result) {
  if (operation != ZOL_OP_INDEX_READ && operation != ZOL_OP_INDEX_WRITE) return 0;
  TStringList* list = ListArg(L, self);
  TObject* key = reinterpret_cast<TObject*>(operand);
  if (!list || !key) return 0;
  std::string text;
  if (operation == ZOL_OP_INDEX_READ) {
    TObject* out = static_cast<TObject*>(result);
    if (!out) return 0;
    switch (key->tag) {
      case ZOL_TSTRING:
      case ZOL_TWSTRING:
        // The answer needs no check, since this case is entered only for the two string tags that
        // OperatorText accepts.
        OperatorText(key, text);
        SetScriptText(L, out, list->Values(text.c_str()), key->tag == ZOL_TWSTRING);
        return 1;
      case ZOL_TINT:
      case ZOL_TINT64: {
        const int64_t i = key->tag == ZOL_TINT ? key->value.i : key->value.i64;
        const char* s = list->Strings(i);
        if (!s) return 0;
        // The integer key's type chooses the form of the answer: a ZOL_TINT key gives narrow text
        // and a ZOL_TINT64 key gives UTF-16, for the same string.
        SetScriptText(L, out, s, key->tag == ZOL_TINT64);
        return 1;
      }
      default:
        return 0;
    }
  }
  // On a write the caller must lay the new value directly after the key in memory; result is not
  // used on this path.
  TObject* value = key + 1;
  // The value has to be a narrow or wide string, and it is checked before the key's type, so an
  // unsuitable value changes nothing.
  if (!OperatorText(value, text)) return 0;
  switch (key->tag) {
    case ZOL_TSTRING:
    case ZOL_TWSTRING: {
      std::string name;
      OperatorText(key, name);
      list->SetValues(name.c_str(), text.c_str());
      return 1;
    }
    case ZOL_TINT:
    case ZOL_TINT64: {
      const int64_t i = key->tag == ZOL_TINT ? key->value.i : key->value.i64;
      // Checked here so that a bad index answers 0; SetStrings would raise integer exception 255
      // for it.
      if (i < 0 || i >= list->Count()) return 0;
      list->SetStrings(i, text.c_str());
      return 1;
    }
    // Keys of other types, such as a nil or a table, select no entry and leave the list unchanged.
    default:
      return 0;
  }
}
