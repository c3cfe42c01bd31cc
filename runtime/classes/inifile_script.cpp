/*
 * Answers script calls on INI objects. A request arrives as a method name with an array of value
 * pointers; the handler recovers the native object behind self, looks the name up in one table,
 * checks the arguments against that row's letters, and a switch runs the operation. The memory
 * class's handler takes its own few names first and passes the remaining ones to the shared
 * handler. Both return 1 for a request carried out and 0 for a refused or failed one.
 */
#include "runtime/classes/inifile_script.h"

#include <strings.h>

#include <cstdint>
#include <string>

#include "runtime/classes/inifile_classes.h"
#include "runtime/classes/script_values.h"
#include "runtime/classes/stringlist_script.h"

namespace {

// Spliced by literal concatenation between a class header and " end;", so both classes declare the
// same members. Names and parameters here must agree with the rows of kMethods: a member declared
// only here matches no row, and its call answers 0.
#define ZOL_INI_SHARED_MEMBERS                                                                 \
  " public\r\n"                                                                                \
  "   function SectionExists(const Section: string): Boolean;\r\n"                             \
  "   function ReadString(const Section, Ident, Default: string): string;\r\n"                 \
  "   procedure WriteString(const Section, Ident, Value: String); \r\n"                        \
  "   function ReadInteger(const Section, Ident: string; Default: Longint): Longint; \r\n"     \
  "   procedure WriteInteger(const Section, Ident: string; Value: Longint); \r\n"              \
  "   function ReadBool(const Section, Ident: string; Default: Boolean): Boolean; \r\n"        \
  "   procedure WriteBool(const Section, Ident: string; Value: Boolean); \r\n"                 \
  "   function ReadBinaryStream(const Section, Name: string; Value: TStream): Integer; \r\n"   \
  "   function ReadDate(const Section, Name: string; Default: TDateTime): TDateTime; \r\n"     \
  "   function ReadDateTime(const Section, Name: string; Default: TDateTime): TDateTime; \r\n" \
  "   function ReadFloat(const Section, Name: string; Default: Double): Double; \r\n"          \
  "   function ReadTime(const Section, Name: string; Default: TDateTime): TDateTime; \r\n"     \
  "   procedure WriteBinaryStream(const Section, Name: string; Value: TStream); \r\n"          \
  "   procedure WriteDate(const Section, Name: string; Value: TDateTime); \r\n"                \
  "   procedure WriteDateTime(const Section, Name: string; Value: TDateTime); \r\n"            \
  "   procedure WriteFloat(const Section, Name: string; Value: Double); \r\n"                  \
  "   procedure WriteTime(const Section, Name: string; Value: TDateTime); \r\n"                \
  "   procedure ReadSection(const Section: string; Strings: TStrings); \r\n"                   \
  "   procedure ReadSections(Strings: TStrings); \r\n"                                         \
  "   procedure ReadSectionValues(const Section: string; Strings: TStrings); \r\n"             \
  "   procedure EraseSection(const Section: string); \r\n"                                     \
  "   procedure DeleteKey(const Section, Ident: String); \r\n"                                 \
  "   function ValueExists(const Section, Ident: string): Boolean;\r\n"

const char kIniDeclaration[] = "type TIniFile = FackClass\r\n" ZOL_INI_SHARED_MEMBERS " end;";
const char kMemIniDeclaration[] = "type TMemIniFile = FackClass\r\n" ZOL_INI_SHARED_MEMBERS
                                  "   procedure Clear;\r\n"
                                  "   property CaseSensitive: Boolean read GetCaseSensitive write SetCaseSensitive;\r\n"
                                  "   procedure GetStrings(List: TStrings);\r\n"
                                  "   procedure SetStrings(List: TStrings);\r\n"
                                  " end;";

#undef ZOL_INI_SHARED_MEMBERS

// Each value has one row in kMethods and one case in Run; a new operation needs both, plus its
// line in the declaration text.
enum class Op {
  SectionExists,
  ReadString,
  WriteString,
  ReadInteger,
  WriteInteger,
  ReadBool,
  WriteBool,
  ReadBinaryStream,
  WriteBinaryStream,
  ReadFloat,
  WriteFloat,
  ReadTime,
  WriteTime,
  ReadDate,
  WriteDate,
  ReadDateTime,
  WriteDateTime,
  ReadSection,
  ReadSections,
  ReadSectionValues,
  EraseSection,
  DeleteKey,
  ValueExists
};

// Argument kinds, one letter each: t text, n number, l string list, s stream.
struct Method {
  const char* name;
  // The length is also the exact argument count: "ttn" accepts three arguments and refuses two or
  // four.
  const char* kinds;
  Op op;
};

// Searched from the top, and the first match decides, so a name can have only one argument shape.
// Booleans, floats and dates share the letter n; Run picks the conversion.
const Method kMethods[] = {
    {"SectionExists", "t", Op::SectionExists},
    {"ReadString", "ttt", Op::ReadString},
    {"WriteString", "ttt", Op::WriteString},
    {"ReadInteger", "ttn", Op::ReadInteger},
    {"WriteInteger", "ttn", Op::WriteInteger},
    {"ReadBool", "ttn", Op::ReadBool},
    {"WriteBool", "ttn", Op::WriteBool},
    {"ReadBinaryStream", "tts", Op::ReadBinaryStream},
    {"WriteBinaryStream", "tts", Op::WriteBinaryStream},
    {"ReadFloat", "ttn", Op::ReadFloat},
    {"WriteFloat", "ttn", Op::WriteFloat},
    {"ReadTime", "ttn", Op::ReadTime},
    {"WriteTime", "ttn", Op::WriteTime},
    {"ReadDate", "ttn", Op::ReadDate},
    {"WriteDate", "ttn", Op::WriteDate},
    {"ReadDateTime", "ttn", Op::ReadDateTime},
    {"WriteDateTime", "ttn", Op::WriteDateTime},
    {"ReadSection", "tl", Op::ReadSection},
    {"ReadSections", "l", Op::ReadSections},
    {"ReadSectionValues", "tl", Op::ReadSectionValues},
    {"EraseSection", "t", Op::EraseSection},
    {"DeleteKey", "tt", Op::DeleteKey},
    {"ValueExists", "tt", Op::ValueExists},
};

// The arguments of one call, checked against the method's kinds.
struct Args {
  // Indexed by argument position, so a t can stand no later than the third argument. For "tts"
  // slots 0 and 1 are filled and slot 2 stays empty.
  std::string text[3];
  TObject* number = nullptr;
  TStringList* list = nullptr;
  TAbsStream* stream = nullptr;
};

// Walks kinds and args in step and stops at the first mismatch, which can leave out partly filled;
// use out only after a true answer.
bool TakeArgs(ZOL_State* L, const char* kinds, TObject** args, int nargs, Args& out) {
  int i = 0;
  for (; kinds[i]; ++i) {
    if (i >= nargs) return false;
    TObject* v = args[i];
    switch (kinds[i]) {
      case 't':
        if (!zol::ScriptTextArg(v, out.text[i])) return false;
        break;
      case 'n':
        if (!zol::ScriptNumberArg(v)) return false;
        out.number = v;
        break;
      case 'l':
        if (!ZOL_isTStringList(L, v, &out.list)) return false;
        break;
      default:
        if (!ZOL_isStream(L, v, &out.stream)) return false;
        break;
    }
  }
  // Refuses surplus arguments: EraseSection has "t", so with two given i ends at 1, which is not
  // 2.
  return i == nargs;
}

// The object behind self when its class name contains kind.
TIniFile* IniOf(ZOL_State* L, TObject* self, const char* kind) {
  // The match is by substring: "inifile" also accepts a class name containing "meminifile", while
  // "meminifile" refuses "tinifile". With no host class names given, only a native store record
  // can supply the object.
  return self ? static_cast<TIniFile*>(FindNativeObject(L, self, kind, nullptr, 0)) : nullptr;
}

// Establishes that args[0] to args[nargs - 1] are not null, which Run relies on when it reads
// tags. A null array passes when nargs is 0.
bool ArgsPresent(TObject** args, int nargs) {
  if (nargs < 0 || (nargs > 0 && !args)) return false;
  for (int i = 0; i < nargs; ++i)
    if (!args[i]) return false;
  return true;
}

// The return reports that the call was carried out, so a False answer stores 0 in result and still
// returns 1.
int Answer(ZOL_State* L, TObject* result, bool b) {
  ZOL_SetInt(L, result, b ? 1 : 0);
  return 1;
}

int Real(ZOL_State* L, TObject* result, double d) {
  ZOL_SetReal(L, result, d);
  return 1;
}

// Expects arguments already accepted by TakeArgs for this same op, since number, list and stream
// are used without a null check. Writes and deletions leave result alone and return whether the
// class reported success.
int Run(ZOL_State* L, TIniFile& ini, Op op, const Args& a, TObject** args, TObject* result) {
  const char* section = a.text[0].c_str();
  const char* key = a.text[1].c_str();
  const char* third = a.text[2].c_str();
  switch (op) {
    case Op::SectionExists:
      return Answer(L, result, ini.SectionExists(section));
    case Op::ReadString: {
      // The answer is wide when the section or the default came wide.
      const bool wide = args[0]->tag == ZOL_TWSTRING || args[2]->tag == ZOL_TWSTRING;
      // The key's width plays no part: a wide key with a narrow section and default leaves wide
      // false.
      zol::SetScriptText(L, result, ini.ReadString(section, key, third), wide);
      return 1;
    }
    case Op::WriteString:
      return ini.WriteString(section, key, third) ? 1 : 0;
    case Op::ReadInteger: {
      const int64_t v = ini.ReadInteger(section, key, ZOL_AsInt64(a.number));
      // The range picks the stored type: 2147483647 goes through ZOL_SetInt, 2147483648 through
      // ZOL_SetInt64.
      if (v >= INT32_MIN && v <= INT32_MAX)
        ZOL_SetInt(L, result, static_cast<int32_t>(v));
      else
        ZOL_SetInt64(L, result, v);
      return 1;
    }
    case Op::WriteInteger:
      return ini.WriteInteger(section, key, ZOL_AsInt64(a.number)) ? 1 : 0;
    case Op::ReadBool:
      return Answer(L, result, ini.ReadBoolean(section, key, ZOL_AsBool(a.number)));
    case Op::WriteBool:
      return ini.WriteBoolean(section, key, ZOL_AsBool(a.number)) ? 1 : 0;
    case Op::ReadBinaryStream:
      ZOL_SetInt(L, result, ini.ReadBinaryStream(section, key, a.stream));
      return 1;
    case Op::WriteBinaryStream:
      return ini.WriteBinaryStream(section, key, a.stream) ? 1 : 0;
    case Op::ReadFloat:
      return Real(L, result, ini.ReadFloat(section, key, ZOL_AsDouble(a.number)));
    case Op::WriteFloat:
      return ini.WriteFloat(section, key, ZOL_AsDouble(a.number)) ? 1 : 0;
    case Op::ReadTime:
      return Real(L, result, ini.ReadTime(section, key, ZOL_AsDouble(a.number)));
    case Op::WriteTime:
      return ini.WriteTime(section, key, ZOL_AsDouble(a.number)) ? 1 : 0;
    case Op::ReadDate:
      return Real(L, result, ini.ReadDate(section, key, ZOL_AsDouble(a.number)));
    case Op::WriteDate:
      return ini.WriteDate(section, key, ZOL_AsDouble(a.number)) ? 1 : 0;
    case Op::ReadDateTime:
      return Real(L, result, ini.ReadDateTime(section, key, ZOL_AsDouble(a.number)));
    case Op::WriteDateTime:
      return ini.WriteDateTime(section, key, ZOL_AsDouble(a.number)) ? 1 : 0;
    case Op::ReadSection:
      // The answer lands in the caller's list, so result stays untouched in the three list cases.
      ini.ReadSection(section, a.list);
      return 1;
    case Op::ReadSections:
      ini.ReadSections(a.list);
      return 1;
    case Op::ReadSectionValues:
      ini.ReadSectionValues(section, a.list);
      return 1;
    case Op::EraseSection:
      return ini.EraseSection(section) ? 1 : 0;
    case Op::DeleteKey:
      return ini.DeleteKey(section, key) ? 1 : 0;
    case Op::ValueExists:
      return Answer(L, result, ini.ValueExists(section, key));
  }
  return 0;
}

bool Named(const char* name, const char* want) { return strcasecmp(name, want) == 0; }

}  // namespace

TZOLClassInfo TIniFileMethodsInfo = {kIniDeclaration, 0};
TZOLClassInfo TMemIniFileMethodsInfo = {kMemIniDeclaration, 0};

// Once a name matches, the loop ends in a return either way; unfitting arguments do not lead on to
// another row.
int TIniFilemethod(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs, TObject* result,
                   int isSet) {
  if (isSet || !name || !ArgsPresent(args, nargs)) return 0;
  TIniFile* ini = IniOf(L, self, "inifile");
  if (!ini) return 0;
  for (const Method& m : kMethods) {
    if (!Named(name, m.name)) continue;
    try {
      Args a;
      if (!TakeArgs(L, m.kinds, args, nargs, a)) return 0;
      TObject scratch;  // the answer of a call made without a result value
      return Run(L, *ini, m.op, a, args, result ? result : &scratch);
    } catch (...) {
      return 0;  // a payload the class refuses, memory, a length error
    }
  }
  return 0;
}

int TMemIniFilemethod(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs, TObject* result,
                      int isSet) {
  if (!name || !ArgsPresent(args, nargs)) return 0;
  // A null from IniOf stays null through the cast, so the one test below covers both a missing
  // object and one that is not a TMemIniFile.
  TMemIniFile* mem = dynamic_cast<TMemIniFile*>(IniOf(L, self, "meminifile"));
  if (!mem) return 0;
  if (isSet) {
    // On a write, result carries the new value in. CaseSensitive is the sole writable name and
    // takes no arguments.
    if (!Named(name, "CaseSensitive") || nargs != 0 || !zol::ScriptNumberArg(result)) return 0;
    mem->SetCaseSensitive(ZOL_AsBool(result));
    return 1;
  }
  TObject scratch;
  TObject* out = result ? result : &scratch;
  if (Named(name, "Clear") || Named(name, "CaseSensitive")) {
    if (nargs != 0) return 0;
    if (Named(name, "Clear"))
      mem->Clear();
    else
      ZOL_SetInt(L, out, mem->CaseSensitive() ? 1 : 0);
    return 1;
  }
  if (Named(name, "GetStrings") || Named(name, "SetStrings")) {
    TStringList* list = nullptr;
    // The count is tested first because args may be null when nargs is 0.
    if (nargs != 1 || !ZOL_isTStringList(L, args[0], &list)) return 0;
    try {
      if (Named(name, "GetStrings"))
        mem->GetStrings(list);
      else
        mem->SetStrings(list);
    } catch (...) {
      return 0;  // memory ran out while loading the lines
    }
    return 1;
  }
  // isSet is 0 at this point, as writes have returned above. The shared handler looks self up
  // again under "inifile", which the memory class's name also contains, and supplies its own
  // scratch for a null result.
  return TIniFilemethod(L, self, name, args, nargs, result, isSet);
}
