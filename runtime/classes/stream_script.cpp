/*
 * Creates memory, file and handle streams for scripts and answers the requests made on them. A
 * factory checks its arguments, builds the stream and wraps it with Store, whose wrapper is given
 * FreeStream to delete it. A method handler finds the stream behind self, turns the member name
 * into a Member and dispatches on it; the memory-stream path takes its own members first and
 * leaves the rest to StreamRequest. The transfer helpers report a refusal as -1 and a short
 * transfer as its byte count, while handlers answer 1 or 0. Exceptions stop at the handlers, which
 * turn them into 0.
 */
#include "runtime/classes/stream_script.h"

#include <strings.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "runtime/base/alloc.h"
#include "runtime/services/rights.h"
#include "runtime/services/sandbox.h"
#include "runtime/services/stream_classes.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/objtext.h"
#include "runtime/value/stream/gcache.h"

namespace {

// Both macros hold string literals that the compiler joins with each class's own lines, so the
// three declarations share one wording of the common members; the second macro closes the type
// with "end;".
#define ZOL_STREAM_MEMBERS                                              \
  "   public\r\n"                                                       \
  "    function Read(var Buffer:Any; Count: Longint): Longint; \r\n"    \
  "    function Write(const Buffer:Any; Count: Longint): Longint; \r\n" \
  "    function Seek(Offset: Int64; Origin: Word): Int64; \r\n"         \
  "    function CopyFrom(Source: TStream; Count: Int64): Int64;\r\n"
#define ZOL_STREAM_PROPERTIES                                            \
  "    property Position: Int64 read GetPosition write SetPosition;\r\n" \
  "    property Size: Int64 read GetSize write SetSize;\r\n"             \
  "end;"

const char kMemoryStreamDeclaration[] =
    "Type TMemoryStream=FackClass\r\n" ZOL_STREAM_MEMBERS
    "    procedure Clear;\r\n"
    "    procedure LoadFromStream(Stream: TStream);\r\n"
    "    procedure LoadFromFile(const Alias:string;const FileName: string);\r\n" ZOL_STREAM_PROPERTIES;
const char kFileStreamDeclaration[] = "Type TFileStream=FackClass\r\n" ZOL_STREAM_MEMBERS ZOL_STREAM_PROPERTIES;
const char kHandleStreamDeclaration[] = "Type THandleStream=FackClass\r\n" ZOL_STREAM_MEMBERS ZOL_STREAM_PROPERTIES;

#undef ZOL_STREAM_MEMBERS
#undef ZOL_STREAM_PROPERTIES

// A mode asks for creation when its whole high byte is set: 0xFFFF & 0xFF00 gives 0xFF00, while
// 0x0F02 gives 0x0F00 and does not.
constexpr uint16_t kCreateMode = 0xFF00;
constexpr int kDefaultRights = 0666;

void FreeStream(ZOL_State*, void* object) { delete static_cast<TAbsStream*>(object); }

void* Store(TAbsStream* stream, const char* className) {
  if (!stream) return nullptr;
  TSafeClassStore* store = new (std::nothrow) TSafeClassStore(true, stream, &FreeStream, nullptr, className);
  // The wrapper owns the stream only once it exists, so a failed allocation must delete the stream
  // here.
  if (!store) delete stream;
  return store;
}

enum class Member {
  Unknown,
  Position,
  Size,
  Seek,
  CopyFrom,
  Read,
  Write,
  Clear,
  LoadFromStream,
  SaveToStream,
  LoadFromFile,
  SaveToFile
};

// One lookup per request: only the names sharing the first letter are compared.
Member Lookup(const char* name) {
  struct Name {
    const char* text;
    Member member;
  };
  static const Name kNames[] = {{"Position", Member::Position},
                                {"Size", Member::Size},
                                {"Seek", Member::Seek},
                                {"SaveToStream", Member::SaveToStream},
                                {"SaveToFile", Member::SaveToFile},
                                {"CopyFrom", Member::CopyFrom},
                                {"Clear", Member::Clear},
                                {"Read", Member::Read},
                                {"Write", Member::Write},
                                {"LoadFromStream", Member::LoadFromStream},
                                {"LoadFromFile", Member::LoadFromFile}};
  // Setting bit 0x20 folds an ASCII letter to lower case, 'S' 0x53 to 's' 0x73. An empty name
  // gives 0x20, which matches no entry and ends as Unknown.
  const char first = static_cast<char>(name[0] | 0x20);
  for (const Name& n : kNames)
    if ((n.text[0] | 0x20) == first && strcasecmp(n.text, name) == 0) return n.member;
  return Member::Unknown;
}

TAbsStream* StreamOf(ZOL_State* L, TObject* value) {
  TAbsStream* s = nullptr;
  return value && ZOL_isStream(L, value, &s) ? s : nullptr;
}

int ReadInto(ZOL_State* L, TAbsStream& s, TObject* var, int count) {
  // Bytes are written straight into the variable, so it must own its content; any refusal is -1,
  // which the caller tells apart from a read of 0 bytes.
  if (count < 0 || !ZOL_StaticToVariable(L, var) || var->own != ZOL_OWN_OWNED) return -1;
  switch (var->tag) {
    case ZOL_TINT: {
      if (count < 1 || count > 4) return -1;
      var->value.i64 = 0;
      // Starting from zero leaves the bytes that did not arrive clear. On a little-endian machine
      // one byte 0xFF with count 1 reads as 255, and four of them as -1.
      uint32_t bytes = 0;
      const int n = s.Read(&bytes, count);
      var->value.i64 = static_cast<int32_t>(bytes);  // sign-extended as the setters store it
      return n;
    }
    case ZOL_TREAL: {
      if (count == 8) {
        double d = var->value.d;
        const int n = s.Read(&d, 8);
        var->value.d = d;
        return n;
      }
      if (count != 4) return -1;
      float f = 0;
      const int n = s.Read(&f, 4);
      if (n == 4) var->value.d = f;  // a partial float is no number: the old value stays
      return n;
    }
    case ZOL_TSTRING:
    case ZOL_TBINARY:
      // The text is never lengthened: the script must size it beforehand, and a count above its
      // length is refused before the stream moves.
      if (count > ZOL_StringLen(var)) return -1;
      return count ? s.Read(var->value.s, count) : 0;
    case ZOL_TWSTRING:
      // Counts are bytes and a wide character takes two, so 5 characters accept up to 10 bytes.
      if (count > 2 * ZOL_WStringLen(var)) return -1;
      return count ? s.Read(var->value.ws, count) : 0;
    default:
      return -1;
  }
}

// The single-precision form; a finite double beyond its range is infinite.
float SingleOf(double d) {
  // Converting a finite double outside float's range is undefined in C++, so 1e300 becomes
  // infinity by hand; NaN and the infinities convert as they are.
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return d > 0 ? HUGE_VALF : -HUGE_VALF;
  return static_cast<float>(d);
}

// len bytes of data, then zero bytes up to count when every byte went out.
int WriteBytes(TAbsStream& s, const void* data, int64_t len, int count) {
  // With enough data only the first count bytes go out. Otherwise the rest is padding: 4 bytes of
  // data with a count of 10 are followed by 6 zero bytes.
  if (count <= len) return count ? s.Write(data, count) : 0;
  int n = len ? s.Write(data, static_cast<int>(len)) : 0;
  if (n != len) return n;
  static const char kZeros[4096] = {};
  while (n < count) {
    // Padding goes out in blocks of at most 4096: 10000 zeros are written as 4096, 4096 and 1808.
    const int chunk = count - n < static_cast<int>(sizeof kZeros) ? count - n : static_cast<int>(sizeof kZeros);
    const int w = s.Write(kZeros, chunk);
    if (w > 0) n += w;
    if (w != chunk) break;
  }
  return n;
}

int WriteFrom(TAbsStream& s, const TObject* value, int count) {
  if (count < 0) return -1;
  switch (value->tag) {
    case ZOL_TINT: {
      if (count < 1 || count > 4) return -1;
      // The integer goes out as the first count bytes of its 32-bit form in memory, so on a
      // little-endian machine 0x1234 with count 1 writes 0x34.
      const int32_t i = value->value.i;
      return s.Write(&i, count);
    }
    case ZOL_TREAL: {
      const double d = value->value.d;
      if (count == 8) return s.Write(&d, 8);
      if (count != 4) return -1;
      const float f = SingleOf(d);
      return s.Write(&f, 4);
    }
    case ZOL_TSTRING:
    case ZOL_TBINARY:
      return WriteBytes(s, value->value.s, ZOL_StringLen(value), count);
    case ZOL_TWSTRING:
      return WriteBytes(s, value->value.ws, 2 * ZOL_WStringLen(value), count);
    default:
      return -1;
  }
}

int StreamRequest(ZOL_State* L, TAbsStream& s, Member m, TObject** args, int nargs, TObject* result, int isSet) {
  // For a set, result brings the new value in and arguments are refused; Position and Size are the
  // two members that can be set.
  if (isSet) {
    if (nargs != 0 || !result) return 0;
    if (m == Member::Position)
      s.SetPosition(ZOL_AsInt64(result));
    else if (m == Member::Size)
      s.SetSize(ZOL_AsInt64(result));
    else
      return 0;
    return 1;
  }
  switch (m) {
    case Member::Seek: {
      // The origin defaults to 0 when the script gives only an offset.
      if (nargs != 1 && nargs != 2) return 0;
      const int64_t p = s.Seek(ZOL_AsInt64(args[0]), nargs == 2 ? ZOL_AsInt(args[1]) : 0);
      ZOL_SetInt64(L, result, p);
      return 1;
    }
    case Member::Position:
    case Member::Size:
      if (nargs != 0) return 0;
      ZOL_SetInt64(L, result, m == Member::Size ? s.GetSize() : s.GetPosition());
      return 1;
    case Member::CopyFrom: {
      if (nargs != 2 || args[0]->tag != ZOL_TANY) return 0;
      TAbsStream* src = StreamOf(L, args[0]);
      if (!src) return 0;
      ZOL_SetInt64(L, result, s.CopyFrom(src, ZOL_AsInt64(args[1])));
      return 1;
    }
    case Member::Read:
    case Member::Write: {
      if (nargs != 2) return 0;
      const int count = ZOL_AsInt(args[1]);
      const int n = m == Member::Read ? ReadInto(L, s, args[0], count) : WriteFrom(s, args[0], count);
      // A refused transfer leaves result untouched; a short one is an answer and reports its
      // count.
      if (n < 0) return 0;
      ZOL_SetInt(L, result, n);
      return 1;
    }
    default:
      return 0;
  }
}

bool ArgsPresent(TObject** args, int nargs) {
  if (nargs < 0 || (nargs > 0 && !args)) return false;
  for (int i = 0; i < nargs; ++i)
    if (!args[i]) return false;
  return true;
}

std::u16string Wide(const TObject* v) {
  // The stored length is used, so NUL characters survive into the copy for ThroughSandbox to find
  // and refuse.
  if (v->tag == ZOL_TWSTRING) return std::u16string(v->value.ws ? v->value.ws : u"", ZOL_WStringLen(v));
  const std::string s = ObjToString(v);
  return s.empty() ? std::u16string() : zolv2g::MultiToU16(s.c_str(), static_cast<int>(s.size()));
}

// The file the sandbox grants for the alias and name, opened under the
// alias's folder, then the load or save (a save replaces the file whole);
// names with a NUL byte are refused (the C text would stop there and name
// another file).
template <typename Ch>
int ThroughSandbox(ZOL_State* L, TMemoryStream& m, bool save, const std::basic_string<Ch>& alias,
                   const std::basic_string<Ch>& file) {
  if (alias.find(Ch(0)) != std::basic_string<Ch>::npos || file.find(Ch(0)) != std::basic_string<Ch>::npos) return 0;
  zol::SandboxFile granted;
  int ok;
  if constexpr (std::is_same_v<Ch, char16_t>)
    ok = granted.GrantW(L, alias.c_str(), file.c_str(), !save);
  else
    ok = granted.Grant(L, alias.c_str(), file.c_str(), !save);
  if (ok != 1 || granted.path().empty()) return 0;
  // A file that cannot be opened answers 0, as the stream's own failure does.
  if (save) {
    if (!granted.OpenReplace()) return 0;
    m.SaveToFile(granted.name().c_str());
    // Commit comes only after SaveToFile has returned; if that throws, Commit is skipped and the
    // method handler answers 0.
    return granted.Commit() ? 1 : 0;
  }
  if (!granted.OpenRead()) return 0;
  m.LoadFromFile(granted.name().c_str());
  return 1;
}

// LoadFromFile / SaveToFile: a wide file name goes the UTF-16 road.
int FileRequest(ZOL_State* L, TMemoryStream& m, bool save, TObject** args, int nargs) {
  if (nargs != 2 || !ZOL_StringCheckAll(args[0]) || !ZOL_StringCheckAll(args[1])) return 0;
  // The file name alone picks the road: a narrow alias beside a wide name is widened, and a wide
  // alias beside a narrow name goes through ObjToString.
  if (args[1]->tag == ZOL_TWSTRING)
    return ThroughSandbox<char16_t>(L, m, save, Wide(args[0]), Wide(args[1]));
  return ThroughSandbox<char>(L, m, save, ObjToString(args[0]), ObjToString(args[1]));
}

bool StreamArg(TObject* v) {
  switch (v->tag) {
    case ZOL_TFUNCTION:
    case ZOL_TANY:
    case ZOL_TSELF:
    case ZOL_TWEAKPTR:
    case ZOL_TWEAKFUNCTION:
    case ZOL_TWEAKSELF:
      return true;
    default:
      return false;
  }
}

int MemoryRequest(ZOL_State* L, TMemoryStream& ms, Member m, TObject** args, int nargs, TObject* result, int isSet) {
  if (isSet) {
    // A size above the string limit is refused here, before the stream is asked to grow.
    if (m == Member::Size && result && ZOL_AsInt64(result) > ZOL_GetMaxStrLen()) return 0;
    return StreamRequest(L, ms, m, args, nargs, result, isSet);
  }
  switch (m) {
    case Member::Clear:
      ms.Clear();
      return 1;
    case Member::LoadFromStream:
    case Member::SaveToStream: {
      if (nargs != 1 || !StreamArg(args[0])) return 0;
      TAbsStream* other = StreamOf(L, args[0]);
      if (!other) return 0;
      if (m == Member::LoadFromStream)
        ms.LoadFromStream(other);
      else
        ms.SaveToStream(other);
      return 1;
    }
    case Member::LoadFromFile:
    case Member::SaveToFile:
      return FileRequest(L, ms, m == Member::SaveToFile, args, nargs);
    default:
      return StreamRequest(L, ms, m, args, nargs, result, isSet);
  }
}

}  // namespace

TZOLClassInfo TMemoryStreamMethodsInfo = {kMemoryStreamDeclaration, 0};
TZOLClassInfo TFileStreamMethodsInfo = {kFileStreamDeclaration, 0};
TZOLClassInfo THandleStreamMethodsInfo = {kHandleStreamDeclaration, 0};

void* createMemoryStream(ZOL_State* L, TObject*, int nargs) {
  if (nargs != 0) return nullptr;
  TMemoryStream* m = new (std::nothrow) TMemoryStream();
  if (m) m->owner = reinterpret_cast<uint64_t>(L);
  return Store(m, "memorystream");
}

void* createFileStream(ZOL_State* L, TObject* args, int nargs) {
  if ((nargs != 3 && nargs != 4) || !args) return nullptr;
  // Only the mode and the rights are checked as numbers here; the first two arguments go to Grant
  // as they are.
  for (int i = 2; i < nargs; ++i)
    if (!ZOL_NumberCheck(&args[i])) return nullptr;
  const uint16_t mode = static_cast<uint16_t>(ZOL_AsInt(&args[2]));
  const int rights = nargs == 4 ? (ZOL_AsInt(&args[3]) & 0777) : kDefaultRights;
  // Mode 0x40 has its low two bits clear and counts as reading, while 0x42 and 0xFF00 count as
  // writing.
  const bool writes = (mode & kCreateMode) == kCreateMode || (mode & 3) != 0;
  zol::SandboxFile granted;
  try {
    if (granted.Grant(L, args, 2, !writes, nullptr, false) != 1) return nullptr;
    // Under an alias: opened (or made) below its folder, then reopened by the
    // stream through that descriptor with the stream's own mode.
    if (!granted.OpenInPlace((mode & kCreateMode) == kCreateMode, rights)) return nullptr;
    // granted must stay alive until the constructor has opened its name, because that name leads
    // through the descriptor granted holds.
    TFileStream* f = new TFileStream(granted.name().c_str(), mode, rights);
    f->owner = reinterpret_cast<uint64_t>(L);
    return Store(f, "filestream");
  } catch (...) {
    return nullptr;  // not opened: never handed out
  }
}

void* createHandleStream(ZOL_State* L, TObject* args, int nargs) {
  if (nargs != 1 || !args || !ZOL_NumberCheck(&args[0])) return nullptr;
  // The right is checked before anything is built, since a plain number can name any descriptor of
  // the process.
  if (!ZOL_CheckSysRight(ZOL_GetUserNameFromL(L))) return nullptr;
  return Store(new (std::nothrow) THandleStream(static_cast<int>(ZOL_AsIntPtr(&args[0]))), "handlestream");
}

int Streammethod(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs, TObject* result, int isSet) {
  if (!name || !ArgsPresent(args, nargs)) return 0;
  TAbsStream* s = StreamOf(L, self);
  if (!s) return 0;
  TObject scratch;  // answers of calls made without a result value
  try {
    return StreamRequest(L, *s, Lookup(name), args, nargs, result ? result : &scratch, isSet);
  } catch (...) {
    return 0;
  }
}

int MemoryStreammethod(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs, TObject* result,
                       int isSet) {
  if (!name || !ArgsPresent(args, nargs)) return 0;
  static const char* const kHostClasses[] = {"TMemoryStream"};
  // The class text must match the one createMemoryStream gives to Store; the cast to TMemoryStream
  // rests on this lookup.
  TMemoryStream* m = static_cast<TMemoryStream*>(FindNativeObject(L, self, "memorystream", kHostClasses, 1));
  if (!m) return 0;
  TObject scratch;
  try {
    return MemoryRequest(L, *m, Lookup(name), args, nargs, result ? result : &scratch, isSet);
  } catch (...) {
    return 0;
  }
}
