/*
 * Turns the requests and replies of a client/server protocol into byte streams and back, each
 * message being one table of named fields. Encoders fill a Body on the working state and return
 * its stream. Decoders parse the payload into a Temp, read the errorno/errormsg envelope where the
 * message is a reply, test the tag of each field they need and copy values out, so that results
 * outlive the parsed table. Strings, binaries and arrays handed out are heap copies that the
 * caller must release. Failure shows as a null stream or a 0 result, and for several decoders 1
 * means only that the message was read.
 */
#include "protocol/codec.h"

#include <cmath>
#include <cstring>

#include "protocol/funcname.h"
#include "runtime/base/alloc.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/guards.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"
#include "runtime/value/zoltext.h"

namespace {

// One value for the whole process, shared by the setter and getter below.
unsigned char g_computeBits = 0;

// A runtime error inside the value layer travels as an int; the codec turns
// it into its failure result.
template <typename R, typename F>
R Safe(R fail, F&& fn) {
  // Only int is caught, so an exception of another type passes through to the caller. Cleanup
  // inside fn has to come from destructors or from an inner catch, because nothing is released
  // here.
  try {
    return fn();
  } catch (int) {
    return fail;
  }
}

// A heap value of the working state, released on every path.
struct Temp {
  ZOL_State* L;
  TObject* v;
  // Declared after L and v because members are initialised in declaration order and the guard
  // takes both.
  GuardTObject owner;
  explicit Temp(ZOL_State* l) : L(l), v(ZOL_NewObject()), owner(l, v, true) {}
};

// The field names the decoders below look up. A payload is read interning these and nothing
// else: the thread's state keeps its interned strings for the life of the process, and a peer
// must not be able to grow them.
const char* const kFieldNames[] = {
    "errorno",     "errormsg", "data",         "env",      "usercfg",  "username",   "password",        "ver",
    "captcha",     "hinf",     "sinfo",        "body",     "sysparam", "FuncHandle", "FuncName",        "SubmitTime",
    "ElapsedTime", "type",     "lastmodified", "datetime", "key",      "keyname",    "AutoSaveVersion", "oldver"};

// Parses the payload into t.v. A null object, null data or a negative length is refused; a length
// of 0 still goes to the reader, whose result decides. The root may be something other than a
// table, which is why decoders test it afterwards.
bool ReadPayload(Temp& t, const void* data, int len) {
  if (!t.v || !data || len < 0) return false;
  // Has to run before the parse, so the names already exist as interned strings when the reader
  // meets them. A decoder that looks up a new field needs its name in kFieldNames as well.
  for (const char* name : kFieldNames) ZOL_SNew(t.L, name);
  return zol_stream::MemToObjKnownKeys(t.L, t.v, data, static_cast<uint64_t>(len)) == 1;
}

bool IsTable(const TObject* v) { return v && v->tag == ZOL_THASH && v->value.h; }
bool IsInt(const TObject* v) { return v && v->tag == ZOL_TINT; }
bool IsReal(const TObject* v) { return v && v->tag == ZOL_TREAL; }
bool IsString(const TObject* v) { return v && v->tag == ZOL_TSTRING && v->value.s; }
// Unlike the table and string tests this does not look at the pointer, so code that reads the
// bytes has to check value.bin and aux itself.
bool IsBin(const TObject* v) { return v && v->tag == ZOL_TBINARY; }
// A null pointer counts as nil, which lets an optional field be tested without first asking
// whether the lookup worked.
bool IsNil(const TObject* v) { return !v || v->tag == ZOL_TNIL; }

// The value under a string key; the nil object when absent, null when t is no table.
TObject* Field(ZOL_State* L, TObject* t, const char* key) {
  TObject* v = nullptr;
  // A missing key still counts as found here and yields the global nil object, so a non-null
  // result does not prove the field was sent. Callers decide by the tag.
  if (!ZOL_GetStrArrayData(L, t, key, &v)) return nullptr;
  return v;
}

// The Is tests take null as a mismatch, so a column that is no table simply ends a row loop.
TObject* Row(ZOL_State* L, TObject* column, int i) {
  return IsTable(column) ? ZOL_HashGetItemInt(L, column, i) : nullptr;
}

// A number read as real: ints, reals, int64 and fixed-array cells; else 0.
double ReadReal(const TObject* v) {
  if (!v) return 0.0;
  switch (v->tag) {
    case ZOL_TINT:
      return v->value.i;
    case ZOL_TREAL:
      return v->value.d;
    case ZOL_TINT64:
      // Magnitudes above 2^53 can be rounded: 9007199254740993 becomes 9007199254740992.
      return double(v->value.i64);
    case ZOL_TFMREF:
      return ZOL_AsDouble(v);
    default:
      return 0.0;
  }
}

// Needs a value that passed IsString, since the pointer is read without a check.
char* CopyStr(const TObject* v) { return zolNewStr(v->value.s); }

// A binary's bytes as text up to the first zero, never past its length.
char* CopyBinText(const TObject* v) {
  // The bytes need not end in a zero, so the scan is bounded by aux. With aux 5 and the bytes a,
  // b, 0, c, d, n is 2 and three bytes are allocated. A null pointer or an aux of 0 or less gives
  // an empty string, not null.
  const size_t n =
      v->value.bin && v->aux > 0 ? strnlen(reinterpret_cast<const char*>(v->value.bin), size_t(v->aux)) : 0;
  char* s = static_cast<char*>(ZOL_Malloc(n + 1));
  if (!s) return nullptr;
  if (n) std::memcpy(s, v->value.bin, n);
  s[n] = '\0';
  return s;
}

void* CopyBin(const TObject* v, int* len) {
  const int64_t n = v->value.bin && v->aux > 0 ? v->aux : 0;
  // The extra byte keeps the request above zero for an empty binary, so a null result means that
  // allocation failed. In that case *len is left as it was.
  void* p = ZOL_Malloc(size_t(n) + 1);
  if (!p) return nullptr;
  if (n) std::memcpy(p, v->value.bin, size_t(n));
  *len = int(n);
  return p;
}

// Builds a table body and writes it.
class Body {
 public:
  // If the object could not be allocated, the setters do nothing and Write returns null. Encoders
  // can therefore fill in fields without checking each step.
  explicit Body(ZOL_State* L) : L_(L), t_(L) {
    if (t_.v) ZOL_ForceTable(L_, t_.v, 4);
  }
  // The returned slot is good only until another key is added to the same table, as growth can
  // move slots. Each setter below uses its slot at once.
  TObject* Slot(const char* key) { return t_.v ? ZOL_HashSetItemSZString(L_, t_.v, key) : nullptr; }
  void Int(const char* key, int v) {
    if (TObject* s = Slot(key)) ZOL_SetInt(L_, s, v);
  }
  void Real(const char* key, double v) {
    if (TObject* s = Slot(key)) ZOL_SetReal(L_, s, v);
  }
  // Null is written as an empty string, so the field is present either way. Encoders that want it
  // left out test the pointer before calling.
  void Str(const char* key, const char* v) {
    if (TObject* s = Slot(key)) ZOL_SetString(L_, s, v ? v : "");
  }
  void Bin(const char* key, const void* p, int n) {
    // Pointer and size are made to agree: a length of 0 or less drops the pointer, and a null
    // pointer forces size 0. A length of -1 thus writes an empty binary.
    if (TObject* s = Slot(key)) ZOL_SetBin(L_, s, n > 0 ? p : nullptr, n > 0 && p ? size_t(n) : 0);
  }
  // The result goes stale once another key is added to the body. Callers that create several
  // tables fetch them again through Get when all are in place.
  TObject* Table(const char* key) {
    TObject* s = Slot(key);
    if (s) ZOL_ForceTable(L_, s, 4);
    return s;
  }
  TObject* Get(const char* key) { return Field(L_, t_.v, key); }
  // The caller receives the stream and releases it with ZOL_DelStrm; it stays usable after the
  // Body is gone.
  TStream* Write() { return t_.v ? ZOL_ObjToStrm(L_, t_.v, 0, -1) : nullptr; }
  ZOL_State* L() const { return L_; }

 private:
  ZOL_State* L_;
  Temp t_;
};

ZOL_State* State() { return ZOL_GetGlobalL(); }

TStream* EnvelopeOnly(int errorno, const char* errormsg) {
  return Safe<TStream*>(nullptr, [&] {
    Body b(State());
    b.Int("errorno", errorno);
    // A null message leaves the field out, while an empty one is written as an empty string.
    if (errormsg) b.Str("errormsg", errormsg);
    return b.Write();
  });
}

// Hands out the envelope of a read reply; 0 when the reply is no table.
int TakeEnvelope(ZOL_State* L, TObject* reply, int* errorno, char** errormsg) {
  int e = 0;
  char* m = nullptr;
  // Reads into locals first, so a reply that is no table leaves the caller's outputs alone. The
  // message copy then goes to the caller, or is freed below if nobody asked for it.
  if (!c_zolGetReturnResult(L, reply, &e, &m)) return 0;
  if (errorno) *errorno = e;
  if (errormsg)
    *errormsg = m;
  else
    ZOL_Free(m);
  return 1;
}

// Reads the payload and the envelope; 0 unless both read.
int Envelope(Temp& t, void* data, int len, int* errorno, char** errormsg) {
  // Cleared before the parse so both outputs hold defined values even when the payload is
  // unreadable. An errorno of 0 therefore means success only together with a result of 1.
  if (errorno) *errorno = 0;
  if (errormsg) *errormsg = nullptr;
  if (!ReadPayload(t, data, len)) return 0;
  return TakeEnvelope(t.L, t.v, errorno, errormsg);
}

// Reads the payload and the envelope; true only when both read and "errorno" is 0.
bool Succeeded(Temp& t, void* data, int len, int* errorno, char** errormsg) {
  int e = 0;
  if (!Envelope(t, data, len, &e, errormsg)) return false;
  // Passed on before the verdict, so a caller that gets a failure can still see the peer's code.
  // If the reply could not be read, this line is not reached and *errorno keeps its earlier value.
  if (errorno) *errorno = e;
  return e == 0;
}

}  // namespace

// ---------------------------------------------------------------- helpers

char* zolNewStr(const char* s) { return ZOL_DupString(s ? s : ""); }

bool ZOL_GetStrArrayData(ZOL_State* L, TObject* table, const char* key, TObject** value) {
  if (!IsTable(table) || !key || !value) return false;
  return ZOL_GetStrHashData(L, table->value.h, key, value);
}

bool ZOL_GetStrHashData(ZOL_State* L, Hash* h, const char* key, TObject** value) {
  if (!h || !key || !value) return false;
  *value = ZOL_HashGetSZString(L, h, key);
  // A missing key gives the shared nil object instead of null. It belongs to no table, so callers
  // may read it but must not write to it or free it. False is returned only for bad arguments.
  if (!*value) *value = ZOL_GetGlobalNilObj();
  return true;
}

// The unnamed last parameter has no effect.
int ZOL_SetStrArrayData(ZOL_State* L, TObject* target, const char* key, TObject* value, bool) {
  if (!target || !key) return 0;
  Hash* h = ZOL_ForceTable(L, target, 4);
  if (!h) return 0;
  TObject* slot = ZOL_HashSetSZString(L, h, key);
  if (!slot) return 0;
  // With a null value the slot for the key is still obtained and 1 is returned; nothing is stored
  // in it here.
  if (value) ZOL_DupObject(L, slot, value, true);
  return 1;
}

void c_zolSetReturnResult(ZOL_State* L, TObject* reply, int errorno, const char* errormsg) {
  if (!reply || !ZOL_ForceTable(L, reply, 4)) return;
  // The slot is used before the next key is added, because adding a key can move it.
  if (TObject* s = ZOL_HashSetItemSZString(L, reply, "errorno")) ZOL_SetInt(L, s, errorno);
  if (errormsg) {
    if (TObject* s = ZOL_HashSetItemSZString(L, reply, "errormsg")) ZOL_SetString(L, s, errormsg);
  }
}

// Returns 1 for any table, whatever code it carries. A missing or non-integer errorno reads as 0,
// which is why encoders of successful replies can leave it out.
int c_zolGetReturnResult(ZOL_State* L, TObject* reply, int* errorno, char** errormsg) {
  if (errorno) *errorno = 0;
  if (errormsg) *errormsg = nullptr;
  if (!IsTable(reply)) return 0;
  TObject* e = Field(L, reply, "errorno");
  if (IsInt(e)) {
    if (errorno) *errorno = e->value.i;
    TObject* m = Field(L, reply, "errormsg");
    // The message is copied only for a non-zero code: errorno 5 with "bad" yields 5 and a copy of
    // "bad", while errorno 0 with "ok" yields 0 and null.
    if (e->value.i != 0 && IsString(m) && errormsg) *errormsg = CopyStr(m);
  }
  return 1;
}

// Returns the previous value so that a caller can put it back later.
unsigned char c_zolSetComputeBitsOption(unsigned char option) {
  unsigned char old = g_computeBits;
  g_computeBits = option;
  return old;
}

unsigned char c_zolGetComputeBitsOption() { return g_computeBits; }

// ---------------------------------------------------------------- errors

TStream* c_zolEncodeProtocolReturnError(int errorno, const char* errormsg) { return EnvelopeOnly(errorno, errormsg); }

int c_zolDecodeProtocolReturnError(void* data, int len, int* errorno, char** errormsg) {
  return Safe(0, [&] {
    Temp t(State());
    // A result of 1 says the reply was read; whether it reports an error is in *errorno.
    return Envelope(t, data, len, errorno, errormsg);
  });
}

// ---------------------------------------------------------------- login

TStream* c_zolEncodeProtocolLoginEx(const char* user, const char* password, double ver) {
  return Safe<TStream*>(nullptr, [&] {
    Body b(State());
    b.Str("username", user);
    b.Str("password", password);
    b.Real("ver", ver);
    return b.Write();
  });
}

TStream* c_zolEncodeProtocolLogin(const char* user, const char* password) {
  // The version field is still sent, as 0.0, which is also what the decoder reports when the field
  // is absent.
  return c_zolEncodeProtocolLoginEx(user, password, 0.0);
}

namespace {
// Shared by the login decoders; the caller supplies the Temp so it can read more fields from the
// same parse. If the payload is no table, the outputs are not touched. If either string is
// missing, both pointers are set to null.
int DecodeLogin(Temp& t, void* data, int len, char** user, char** password, double* ver) {
  if (!ReadPayload(t, data, len) || !IsTable(t.v)) return 0;
  TObject* u = Field(t.L, t.v, "username");
  TObject* p = Field(t.L, t.v, "password");
  if (IsString(u) && IsString(p)) {
    if (user) *user = CopyStr(u);
    if (password) *password = CopyStr(p);
    if (ver) *ver = ReadReal(Field(t.L, t.v, "ver"));
    return 1;
  }
  if (user) *user = nullptr;
  if (password) *password = nullptr;
  return 0;
}
}  // namespace

int c_zolDecodeProtocolLoginEx(void* data, int len, char** user, char** password, double* ver) {
  return Safe(0, [&] {
    Temp t(State());
    return DecodeLogin(t, data, len, user, password, ver);
  });
}

int c_zolDecodeProtocolLogin(void* data, int len, char** user, char** password) {
  return c_zolDecodeProtocolLoginEx(data, len, user, password, nullptr);
}

int c_zolDecodeProtocolLoginEx2(void* data, int len, char** user, char** password, double* ver, bool* hasCaptcha,
                                char** captcha, char** hinf, char** sinfo) {
  return Safe(0, [&] {
    Temp t(State());
    // Once this has passed, user and password already belong to the caller. The fields below are
    // optional and do not change the result.
    if (!DecodeLogin(t, data, len, user, password, ver)) return 0;
    // Presence and content are reported apart, and only when both pointers are given. An empty
    // captcha gives true with a null string, "x9" gives true with a copy, and an absent one gives
    // false with null.
    if (hasCaptcha && captcha) {
      TObject* c = Field(t.L, t.v, "captcha");
      *hasCaptcha = IsString(c);
      *captcha = IsString(c) && c->value.s[0] ? CopyStr(c) : nullptr;
    }
    // Here an empty string is handed out as an empty copy, so null means the field was absent or
    // no string.
    if (hinf) {
      TObject* h = Field(t.L, t.v, "hinf");
      *hinf = IsString(h) ? CopyStr(h) : nullptr;
    }
    if (sinfo) {
      TObject* s = Field(t.L, t.v, "sinfo");
      *sinfo = IsString(s) ? CopyStr(s) : nullptr;
    }
    return 1;
  });
}

TStream* c_zolEncodeProtocolLoginReturn(int errorno, char* errormsg) { return EnvelopeOnly(errorno, errormsg); }

TStream* c_zolEncodeProtocolLoginReturnEx(int errorno, const char* errormsg, const char* usercfg) {
  return Safe<TStream*>(nullptr, [&] {
    Body b(State());
    b.Int("errorno", errorno);
    if (errormsg) b.Str("errormsg", errormsg);
    // Written even when null, as an empty string, unlike errormsg.
    b.Str("usercfg", usercfg);
    return b.Write();
  });
}

int c_zolDecodeProtocolLoginReturn(void* data, int len, int* errorno, char** errormsg) {
  return c_zolDecodeProtocolReturnError(data, len, errorno, errormsg);
}

int c_zolDecodeProtocolLoginReturnEx(void* data, int len, int* errorno, char** errormsg, char** usercfg) {
  // Cleared here because this decoder calls ReadPayload directly and so skips the clearing done in
  // Envelope.
  if (errormsg) *errormsg = nullptr;
  return Safe(0, [&] {
    Temp t(State());
    if (!ReadPayload(t, data, len)) return 0;
    if (usercfg) *usercfg = nullptr;
    if (!TakeEnvelope(t.L, t.v, errorno, errormsg)) return 0;
    TObject* c = Field(t.L, t.v, "usercfg");
    if (usercfg) {
      // The field is accepted as a string or as a binary; a binary is cut at its first zero byte.
      // Any other type leaves the output null. The error code plays no part in this.
      if (IsString(c))
        *usercfg = CopyStr(c);
      else if (IsBin(c))
        *usercfg = CopyBinText(c);
    }
    return 1;
  });
}

// ---------------------------------------------------------------- execution

TObject* c_zolCreateExecuteFuncObjEx(ZOL_State* L, const char* body) {
  return Safe<TObject*>(nullptr, [&]() -> TObject* {
    // Not held in a Temp, because the object is handed to the caller, who must free it. That is
    // why the catch below frees it before throwing on to Safe, which turns the error into null.
    TObject* r = ZOL_NewObject();
    if (!r) return nullptr;
    try {
      ZOL_ForceTable(L, r, 4);
      ZOL_SetString(L, ZOL_HashSetItemSZString(L, r, "body"), body ? body : "");
      // Fetched after "body" was added, and no further key goes into r, so this slot stays valid
      // while the inner table is filled.
      TObject* sys = ZOL_HashSetItemSZString(L, r, "sysparam");
      ZOL_ForceTable(L, sys, 4);
      ZOL_SetInt(L, ZOL_HashSetItemSZString(L, sys, "@FindRule@"), 0);
    } catch (int) {
      ZOL_FreeObj(L, r);
      throw;
    }
    return r;
  });
}

namespace {
TObject* SysParam(ZOL_State* L, TObject* request, const char* name) {
  if (!IsTable(request) || !name) return nullptr;
  TObject* sys = Field(L, request, "sysparam");
  if (!IsTable(sys)) return nullptr;
  // Uses the setting lookup, so a parameter not yet present gets a slot. Null comes back when the
  // request has no "sysparam" table, and the adders below then do nothing.
  return ZOL_HashSetItemSZString(L, sys, name);
}
}  // namespace

void c_zolAddExecuteFuncSysParam_INTEx(ZOL_State* L, TObject* request, const char* name, int value) {
  // The result is dropped: a runtime error or an unsuitable request is not reported to the caller.
  Safe(0, [&] {
    if (TObject* s = SysParam(L, request, name)) ZOL_SetInt(L, s, value);
    return 0;
  });
}

void c_zolAddExecuteFuncSysParam_REALEx(ZOL_State* L, TObject* request, const char* name, double value) {
  Safe(0, [&] {
    if (TObject* s = SysParam(L, request, name)) ZOL_SetReal(L, s, value);
    return 0;
  });
}

void c_zolAddExecuteFuncSysParam_SZSTREx(ZOL_State* L, TObject* request, const char* name, const char* value) {
  Safe(0, [&] {
    if (TObject* s = SysParam(L, request, name)) ZOL_SetString(L, s, value ? value : "");
    return 0;
  });
}

TStream* c_zolEncodeProtocolExecuteFuncReturn(ZOL_State* L, TObject* data, TObject* env, int packed, int digits) {
  if (!data) return nullptr;
  // Data and env are each serialized on their own and then nested as binaries in the outer table,
  // so the receiver can read the envelope before it parses the result. No errorno is written, and
  // the decoder takes its absence as 0.
  TStream* ds = ZOL_ObjToStrm(L, data, packed, digits);
  if (!ds) return nullptr;
  TStream* es = env ? ZOL_ObjToStrm(L, env, packed, digits) : nullptr;
  TStream* out = nullptr;
  // A null env just omits the field, but an env that was given and failed to serialize makes the
  // whole call return null.
  if (!env || es) {
    out = Safe<TStream*>(nullptr, [&] {
      Body b(L);
      b.Bin("data", ds->data, int(ds->size));
      if (es) b.Bin("env", es->data, int(es->size));
      return b.Write();
    });
  }
  // Released only after the body was written, since Bin was given pointers into these streams.
  ZOL_DelStrm(ds);
  ZOL_DelStrm(es);
  return out;
}

int c_zolDecodeProtocolExecuteFuncReturnEx(ZOL_State* L, void* data, int len, int* errorno, char** errormsg,
                                           TObject** result, TObject** env) {
  return Safe(0, [&] {
    Temp t(L);
    if (!ReadPayload(t, data, len)) return 0;
    int e = 0;
    if (!TakeEnvelope(L, t.v, &e, errormsg)) return 0;
    if (errorno) *errorno = e;
    // An error reported by the peer is still a successful read: the result is 1, with the code in
    // *errorno and the two objects untouched.
    if (e != 0) return 1;
    TObject* d = Field(L, t.v, "data");
    TObject* en = Field(L, t.v, "env");
    // Data must be a binary and env either absent or a binary. Otherwise the call returns 1
    // without writing result or env, so callers need to preset both.
    if (!IsBin(d) || !(IsNil(en) || IsBin(en))) return 1;
    if (!result || !env) return 1;
    TObject* r = ZOL_NewObject();
    TObject* v = ZOL_NewObject();
    bool ok = r && v;
    if (ok) {
      // Caught here and not left to Safe, because r and v are plain pointers and must be freed
      // below when parsing fails.
      try {
        ZOL_ForceTable(L, v, 0);
        // The reader takes an int length, so an aux of 2147483648 or more is refused before the
        // cast could change it.
        ok = d->value.bin && d->aux > 0 && d->aux <= INT32_MAX && ZOL_MemToObj(L, r, d->value.bin, int(d->aux)) == 1;
      } catch (int) {
        ok = false;
      }
    }
    if (!ok) {
      if (r) ZOL_FreeObj(L, r);
      if (v) ZOL_FreeObj(L, v);
      *result = nullptr;
      *env = nullptr;
      return 0;
    }
    *result = r;
    *env = v;
    return 1;
  });
}

int c_zolDecodeProtocolExecuteFuncReturn(void* data, int len, int* errorno, char** errormsg, TObject** result,
                                         TObject** env) {
  return c_zolDecodeProtocolExecuteFuncReturnEx(State(), data, len, errorno, errormsg, result, env);
}

int c_zolDecodeProtocolExecuteFunctionNameFromObjEx(TObject* request, char*& name, char*& body, char*& settings, bool) {
  ZOL_State* L = State();
  return Safe(0, [&] {
    TObject* b = Field(L, request, "body");
    if (!IsString(b)) return 0;
    // The temporary string lives until the end of this statement, long enough for the copy to be
    // made.
    char* n = zolNewStr(CalledFunctionName(b->value.s, std::strlen(b->value.s)).c_str());
    char* text = zolNewStr(b->value.s);
    char* sys = nullptr;
    // An error while turning the parameters into text must not escape, or the two copies above
    // would leak. It leaves sys null, which the check below treats like a failed allocation.
    try {
      sys = ZOL_ObjToStr(L, Field(L, request, "sysparam"), true);
    } catch (int) {
    }
    if (!n || !text || !sys) {
      ZOL_Free(n);
      ZOL_Free(text);
      ZOL_Free(sys);
      return 0;
    }
    // The caller's references are assigned only when all three strings exist, so a failed call
    // leaves them as they were.
    name = n;
    body = text;
    settings = sys;
    return 1;
  });
}

int c_zolDecodeProtocolExecuteFunctionNameEx(void* data, int len, char*& name, char*& body, char*& settings, bool) {
  return Safe(0, [&] {
    Temp t(State());
    if (!ReadPayload(t, data, len)) return 0;
    return c_zolDecodeProtocolExecuteFunctionNameFromObjEx(t.v, name, body, settings);
  });
}

int c_zolDecodeProtocolExecuteFunctionName(void* data, int len, char*& name, char*& body, bool) {
  // Starts null because a failed decode does not assign it, and it is freed on both outcomes.
  char* settings = nullptr;
  const int r = c_zolDecodeProtocolExecuteFunctionNameEx(data, len, name, body, settings);
  ZOL_Free(settings);
  return r;
}

// ---------------------------------------------------------------- background runs

TStream* c_zolEncodeProtocolStopRunningBackgroundFunc(double handle) {
  return Safe<TStream*>(nullptr, [&] {
    Body b(State());
    b.Real("FuncHandle", handle);
    return b.Write();
  });
}

int c_zolDecodeProtocolStopRunningBackgroundFunc(void* data, int len, double& handle) {
  return Safe(0, [&] {
    Temp t(State());
    if (!ReadPayload(t, data, len) || !IsTable(t.v)) return 0;
    TObject* h = Field(t.L, t.v, "FuncHandle");
    // Only the real tag is accepted, matching what the encoder writes; a handle that arrives as an
    // integer is refused.
    if (!IsReal(h)) return 0;
    handle = h->value.d;
    return 1;
  });
}

TStream* c_zolEncodeProtocolListRunningBackgroundFuncReturn(int count, double* handles, char** names, int* submitTimes,
                                                            int* elapsedTimes) {
  return Safe<TStream*>(nullptr, [&] {
    Body b(State());
    ZOL_State* L = b.L();
    // The list travels as four parallel columns, with row i at index i in each. All columns are
    // created before any is looked up, since adding a key could move the ones already there.
    b.Table("FuncHandle");
    b.Table("FuncName");
    b.Table("SubmitTime");
    b.Table("ElapsedTime");
    // Slots move as the table grows: look the columns up once all exist.
    TObject* h = b.Get("FuncHandle");
    TObject* n = b.Get("FuncName");
    TObject* s = b.Get("SubmitTime");
    TObject* e = b.Get("ElapsedTime");
    // The cast gives both returns of the lambda the same type, which its deduced return type
    // requires.
    if (!IsTable(h) || !IsTable(n) || !IsTable(s) || !IsTable(e)) return static_cast<TStream*>(nullptr);
    for (int i = 0; i < count; ++i) {
      // A null array or a null name is replaced by a default, so every row has a cell of the right
      // type in each column. The decoder would end the list at the first gap.
      ZOL_SetReal(L, ZOL_HashSetItemInt(L, h, i), handles ? handles[i] : 0.0);
      ZOL_SetString(L, ZOL_HashSetItemInt(L, n, i), names && names[i] ? names[i] : "");
      ZOL_SetInt(L, ZOL_HashSetItemInt(L, s, i), submitTimes ? submitTimes[i] : 0);
      ZOL_SetInt(L, ZOL_HashSetItemInt(L, e, i), elapsedTimes ? elapsedTimes[i] : 0);
    }
    return b.Write();
  });
}

int c_zolDecodeProtocolListRunningBackgroundFuncReturn(void* data, int len, int* errorno, char** errormsg, int* count,
                                                       std::vector<double>& handles, std::vector<std::string>& names,
                                                       std::vector<int>& submitTimes, std::vector<int>& elapsedTimes) {
  return Safe(0, [&] {
    Temp t(State());
    if (!Envelope(t, data, len, errorno, errormsg)) return 0;
    ZOL_State* L = t.L;
    TObject* h = Field(L, t.v, "FuncHandle");
    TObject* n = Field(L, t.v, "FuncName");
    TObject* s = Field(L, t.v, "SubmitTime");
    TObject* e = Field(L, t.v, "ElapsedTime");
    if (!IsTable(h) || !IsTable(n) || !IsTable(s) || !IsTable(e)) return 0;
    int rows = 0;
    // The row count is not sent, so rows are read until one column lacks a cell of the expected
    // type. Five handles with only three names give three rows.
    for (int i = 0; i < INT32_MAX; ++i) {
      TObject *hv = Row(L, h, i), *nv = Row(L, n, i), *sv = Row(L, s, i), *ev = Row(L, e, i);
      if (!IsReal(hv) || !IsString(nv) || !IsInt(sv) || !IsInt(ev)) break;
      // Appended only after all four cells passed, which keeps the vectors in step. Existing
      // elements are kept, so *count is the number of rows added, not the vectors' size.
      handles.push_back(double(hv->value.d));
      names.emplace_back(std::string(static_cast<const char*>(nv->value.s)));
      submitTimes.push_back(int(sv->value.i));
      elapsedTimes.push_back(int(ev->value.i));
      ++rows;
    }
    if (count) *count = rows;
    return 1;
  });
}

// ---------------------------------------------------------------- stored keys

TStream* c_zolEncodeProtocolDownloadKey(int type, int lastmodified, const char* keyname) {
  return Safe<TStream*>(nullptr, [&] {
    Body b(State());
    b.Int("type", type);
    b.Int("lastmodified", lastmodified);
    b.Str("keyname", keyname);
    return b.Write();
  });
}

int c_zolDecodeProtocolDownloadKey(void* data, int len, int* type, int* lastmodified, char** keyname) {
  return Safe(0, [&] {
    Temp t(State());
    if (!ReadPayload(t, data, len) || !IsTable(t.v)) return 0;
    TObject* ty = Field(t.L, t.v, "type");
    // The type is the one required field. The others are optional, and their outputs keep the
    // caller's value when the field is absent or has another type.
    if (!IsInt(ty)) return 0;
    if (type) *type = ty->value.i;
    TObject* lm = Field(t.L, t.v, "lastmodified");
    if (IsInt(lm) && lastmodified) *lastmodified = lm->value.i;
    TObject* k = Field(t.L, t.v, "keyname");
    if (IsString(k) && keyname) *keyname = CopyStr(k);
    return 1;
  });
}

TStream* c_zolEncodeProtocolDownloadKeyReturnEx(int type, int lastmodified, const char* keyname, const void* bytes,
                                                int byteLen, double datetime) {
  return Safe<TStream*>(nullptr, [&] {
    Body b(State());
    b.Int("type", type);
    b.Int("lastmodified", lastmodified);
    b.Str("keyname", keyname);
    // A date of 0.0 stands for none and is left out; the decoder reads the missing field as 0.0
    // again.
    if (datetime != 0.0) b.Real("datetime", datetime);
    b.Bin("data", bytes, byteLen);
    return b.Write();
  });
}

TStream* c_zolEncodeProtocolDownloadKeyReturn(int type, int lastmodified, const char* keyname, const void* bytes,
                                              int byteLen) {
  return c_zolEncodeProtocolDownloadKeyReturnEx(type, lastmodified, keyname, bytes, byteLen, 0.0);
}

int c_zolDecodeProtocolDownloadKeyReturnEx(void* data, int len, int* errorno, char** errormsg, int* type,
                                           int* lastmodified, char** keyname, void** bytes, int* byteLen,
                                           double* datetime) {
  return Safe(0, [&] {
    Temp t(State());
    // A non-zero errorno ends the decode with 0 after the code and message were handed out, so the
    // message may need freeing after a failure too.
    if (!Succeeded(t, data, len, errorno, errormsg)) return 0;
    ZOL_State* L = t.L;
    TObject* v = Field(L, t.v, "type");
    if (IsInt(v) && type) *type = v->value.i;
    v = Field(L, t.v, "lastmodified");
    if (IsInt(v) && lastmodified) *lastmodified = v->value.i;
    v = Field(L, t.v, "keyname");
    if (IsString(v) && keyname) *keyname = CopyStr(v);
    v = Field(L, t.v, "data");
    // Both pointers are needed, since bytes without a length would be of no use. If the copy
    // cannot be allocated, *bytes becomes null while the call still returns 1.
    if (IsBin(v) && bytes && byteLen) *bytes = CopyBin(v, byteLen);
    if (datetime) *datetime = ReadReal(Field(L, t.v, "datetime"));
    return 1;
  });
}

int c_zolDecodeProtocolDownloadKeyReturn(void* data, int len, int* errorno, char** errormsg, int* type,
                                         int* lastmodified, char** keyname, void** bytes, int* byteLen) {
  return c_zolDecodeProtocolDownloadKeyReturnEx(data, len, errorno, errormsg, type, lastmodified, keyname, bytes,
                                                byteLen, nullptr);
}

TStream* c_zolEncodeProtocolList(int type) {
  return Safe<TStream*>(nullptr, [&] {
    Body b(State());
    b.Int("type", type);
    return b.Write();
  });
}

int c_zolDecodeProtocolList(void* data, int len, int* type) {
  return Safe(0, [&] {
    Temp t(State());
    if (!ReadPayload(t, data, len) || !IsTable(t.v)) return 0;
    TObject* ty = Field(t.L, t.v, "type");
    // A missing type does not fail the call; it returns 1 and leaves *type alone.
    if (IsInt(ty) && type) *type = ty->value.i;
    return 1;
  });
}

TStream* c_zolEncodeProtocolListReturnEx(int type, int count, int* lastmodified, char** keys, double* dates) {
  return Safe<TStream*>(nullptr, [&] {
    Body b(State());
    ZOL_State* L = b.L();
    b.Int("type", type);
    b.Table("lastmodified");
    // The date column exists only when dates are given, and the decoder takes its absence to mean
    // an undated list.
    if (dates) b.Table("datetime");
    b.Table("key");
    // Looked up only after the last column was added, for the same reason as in the background
    // list above.
    TObject* lm = b.Get("lastmodified");
    TObject* dt = dates ? b.Get("datetime") : nullptr;
    TObject* k = b.Get("key");
    if (!IsTable(lm) || !IsTable(k) || (dates && !IsTable(dt))) return static_cast<TStream*>(nullptr);
    for (int i = 0; i < count; ++i) {
      ZOL_SetInt(L, ZOL_HashSetItemInt(L, lm, i), lastmodified ? lastmodified[i] : 0);
      if (dt) ZOL_SetReal(L, ZOL_HashSetItemInt(L, dt, i), dates[i]);
      ZOL_SetString(L, ZOL_HashSetItemInt(L, k, i), keys && keys[i] ? keys[i] : "");
    }
    return b.Write();
  });
}

TStream* c_zolEncodeProtocolListReturn(int type, int count, int* lastmodified, char** keys) {
  return c_zolEncodeProtocolListReturnEx(type, count, lastmodified, keys, nullptr);
}

int c_zolDecodeProtocolListReturnEx(void* data, int len, int* errorno, char** errormsg, int* type, int* count,
                                    int** lastmodified, char*** keys, double** dates) {
  return Safe(0, [&] {
    Temp t(State());
    // The error code is not judged here. An error reply without these fields fails at the type
    // check below, with *errorno already set.
    if (!Envelope(t, data, len, errorno, errormsg)) return 0;
    ZOL_State* L = t.L;
    TObject* ty = Field(L, t.v, "type");
    if (!IsInt(ty)) return 0;
    if (type) *type = ty->value.i;
    TObject* lm = Field(L, t.v, "lastmodified");
    TObject* k = Field(L, t.v, "key");
    if (!IsTable(lm) || !IsTable(k)) return 0;
    TObject* dt = Field(L, t.v, "datetime");
    const bool withDates = dates && IsTable(dt);
    // Rows are collected in vectors first because their number is known only when the walk ends.
    std::vector<int> stamps;
    std::vector<char*> names;
    std::vector<double> when;
    for (int i = 0; i < INT32_MAX; ++i) {
      TObject* s = Row(L, lm, i);
      TObject* n = Row(L, k, i);
      if (!IsInt(s) || !IsString(n)) break;
      stamps.push_back(int(s->value.i));
      names.push_back(CopyStr(n));
      // A missing or odd date becomes 0.0 and does not end the list, unlike a bad stamp or key.
      if (withDates) when.push_back(ReadReal(Row(L, dt, i)));
    }
    const int rows = int(stamps.size());
    if (count) *count = rows;
    // An empty list succeeds with *count 0 and leaves the array outputs unwritten, so callers must
    // look at the count before using them.
    if (rows == 0) return 1;
    // Without both arrays the caller gets only the count, and the key copies made above have to be
    // freed here.
    if (!lastmodified || !keys) {
      for (char* s : names) ZOL_Free(s);
      return 1;
    }
    int* sa = static_cast<int*>(ZOL_Malloc(sizeof(int) * size_t(rows)));
    char** na = static_cast<char**>(ZOL_Malloc(sizeof(char*) * size_t(rows)));
    double* da = withDates ? static_cast<double*>(ZOL_Malloc(sizeof(double) * size_t(rows))) : nullptr;
    // All arrays or none: any failed allocation frees the others and the key copies, and resets
    // the count that was already reported.
    if (!sa || !na || (withDates && !da)) {
      ZOL_Free(sa);
      ZOL_Free(na);
      ZOL_Free(da);
      for (char* s : names) ZOL_Free(s);
      if (count) *count = 0;
      return 0;
    }
    std::memcpy(sa, stamps.data(), sizeof(int) * size_t(rows));
    // Copies the pointers, not the text, so ownership of each key string passes to the caller
    // along with the array.
    std::memcpy(na, names.data(), sizeof(char*) * size_t(rows));
    if (da) std::memcpy(da, when.data(), sizeof(double) * size_t(rows));
    *lastmodified = sa;
    *keys = na;
    // Left unwritten when the reply has no date column, so a caller that asks for dates should
    // preset the pointer.
    if (da) *dates = da;
    return 1;
  });
}

int c_zolDecodeProtocolListReturn(void* data, int len, int* errorno, char** errormsg, int* type, int* count,
                                  int** lastmodified, char*** keys) {
  return c_zolDecodeProtocolListReturnEx(data, len, errorno, errormsg, type, count, lastmodified, keys, nullptr);
}

TStream* c_zolEncodeProtocolUploadKeyEx(int type, const char* keyname, const void* bytes, int byteLen,
                                        int autoSaveVersion, double datetime) {
  return Safe<TStream*>(nullptr, [&] {
    Body b(State());
    b.Int("type", type);
    b.Str("keyname", keyname);
    b.Bin("data", bytes, byteLen);
    b.Int("AutoSaveVersion", autoSaveVersion);
    if (datetime != 0.0) b.Real("datetime", datetime);
    return b.Write();
  });
}

namespace {
// Whether "AutoSaveVersion" is a non-zero number.
bool AutoSave(ZOL_State* L, const TObject* v) {
  // An absent field arrives as the nil object instead and ends in the default case, also false.
  if (!v) return false;
  switch (v->tag) {
    case ZOL_TINT:
      return v->value.i != 0;
    case ZOL_TREAL: {
      const double d = v->value.d;
      // Tested first because NaN compares unequal to 0.0 and would otherwise count as set.
      if (std::isnan(d)) return false;
      // The whole part decides, after a small push away from zero to absorb rounding. 0.9999995
      // becomes 1.0000005 and counts as set; 0.5 becomes 0.500001, truncates to 0 and does not.
      return std::trunc(d > 0 ? d + 0.000001 : d - 0.000001) != 0.0;
    }
    case ZOL_TINT64:
      // Only the low 32 bits count: 4294967296 leaves 0 and is false, while 1 is true.
      return uint32_t(uint64_t(v->value.i64)) != 0;
    case ZOL_TFMREF: {
      TFixedMatrix* fm = ZOL_GetFM(L, v);
      // Cells of a matrix with this type are truncated as reals without the push used above, so
      // 0.9999995 is false here. Other cells go through the 64-bit path and its 32-bit cut.
      if (fm && ZOL_FMGetType(fm) == 1) {
        const double d = ZOL_AsDouble(v);
        return !std::isnan(d) && std::trunc(d) != 0.0;
      }
      return uint32_t(uint64_t(ZOL_AsInt64(v))) != 0;
    }
    default:
      return false;
  }
}
}  // namespace

int c_zolDecodeProtocolUploadKeyEx3(void* data, int len, int* type, char** keyname, void** bytes, int* byteLen,
                                    bool* autosave, double* datetime, int* hasOldVer, int* oldVer) {
  // Set before the parse, so it stays true when the payload cannot be read or has no integer type.
  // Past those checks the field decides, and an absent field then gives false.
  if (autosave) *autosave = true;
  return Safe(0, [&] {
    Temp t(State());
    if (!ReadPayload(t, data, len) || !IsTable(t.v)) return 0;
    ZOL_State* L = t.L;
    TObject* ty = Field(L, t.v, "type");
    if (!IsInt(ty)) return 0;
    if (type) *type = ty->value.i;
    TObject* k = Field(L, t.v, "keyname");
    if (IsString(k) && keyname) *keyname = CopyStr(k);
    TObject* d = Field(L, t.v, "data");
    if (IsBin(d) && bytes && byteLen) *bytes = CopyBin(d, byteLen);
    if (autosave) *autosave = AutoSave(L, Field(L, t.v, "AutoSaveVersion"));
    // Only a real counts here; an integer date reads as 0.0, unlike in the decoders that use
    // ReadReal.
    if (datetime) {
      TObject* dt = Field(L, t.v, "datetime");
      *datetime = IsReal(dt) ? dt->value.d : 0.0;
    }
    // The flag tells a version of 0 that was sent from one that is absent, as both give *oldVer 0.
    if (hasOldVer && oldVer) {
      TObject* o = Field(L, t.v, "oldver");
      *hasOldVer = IsInt(o) ? 1 : 0;
      *oldVer = IsInt(o) ? o->value.i : 0;
    }
    return 1;
  });
}

int c_zolDecodeProtocolUploadKeyEx2(void* data, int len, int* type, char** keyname, void** bytes, int* byteLen,
                                    bool* autosave, double* datetime) {
  // The old-version outputs are passed as null, which makes the full decoder skip that field.
  return c_zolDecodeProtocolUploadKeyEx3(data, len, type, keyname, bytes, byteLen, autosave, datetime, nullptr,
                                         nullptr);
}

int c_zolDecodeProtocolUploadKeyEx(void* data, int len, int* type, char** keyname, void** bytes, int* byteLen,
                                   bool* autosave) {
  return c_zolDecodeProtocolUploadKeyEx3(data, len, type, keyname, bytes, byteLen, autosave, nullptr, nullptr, nullptr);
}

TStream* c_zolEncodeProtocolUploadKeyReturnEx2(int type, int lastmodified, const char* keyname, double datetime,
                                               bool conflict, const void* bytes, int byteLen, const char* message) {
  return Safe<TStream*>(nullptr, [&] {
    Body b(State());
    b.Int("type", type);
    b.Int("lastmodified", lastmodified);
    b.Str("keyname", keyname);
    if (datetime != 0.0) b.Real("datetime", datetime);
    // Only a conflict carries an errorno, so a plain reply decodes as success. With -10 the reply
    // decoder returns 0 and hands out the code and the message.
    if (conflict) {
      b.Int("errorno", -10);
      if (message) b.Str("errormsg", message);
      b.Bin("data", bytes, byteLen);
    }
    return b.Write();
  });
}

TStream* c_zolEncodeProtocolUploadKeyReturnEx(int type, int lastmodified, const char* keyname, double datetime) {
  return c_zolEncodeProtocolUploadKeyReturnEx2(type, lastmodified, keyname, datetime, false, nullptr, 0, nullptr);
}

TStream* c_zolEncodeProtocolUploadKeyReturn(int type, int lastmodified, const char* keyname) {
  return c_zolEncodeProtocolUploadKeyReturnEx(type, lastmodified, keyname, 0.0);
}

int c_zolDecodeProtocolUploadKeyReturnEx(void* data, int len, int* errorno, char** errormsg, int* type,
                                         int* lastmodified, char** keyname, double* datetime) {
  return Safe(0, [&] {
    Temp t(State());
    if (!Succeeded(t, data, len, errorno, errormsg)) return 0;
    ZOL_State* L = t.L;
    TObject* ty = Field(L, t.v, "type");
    TObject* lm = Field(L, t.v, "lastmodified");
    TObject* k = Field(L, t.v, "keyname");
    // All three fields are checked before any is written, so a reply that lacks one leaves these
    // outputs untouched. The download reply decoder takes them one by one instead.
    if (!IsInt(ty) || !IsInt(lm) || !IsString(k)) return 0;
    if (type) *type = ty->value.i;
    if (lastmodified) *lastmodified = lm->value.i;
    if (keyname) *keyname = CopyStr(k);
    if (datetime) *datetime = ReadReal(Field(L, t.v, "datetime"));
    return 1;
  });
}

int c_zolDecodeProtocolUploadKeyReturn(void* data, int len, int* errorno, char** errormsg, int* type, int* lastmodified,
                                       char** keyname) {
  return c_zolDecodeProtocolUploadKeyReturnEx(data, len, errorno, errormsg, type, lastmodified, keyname, nullptr);
}

TStream* c_zolEncodeProtocolDeleteKey(int type, const char* keyname) {
  return Safe<TStream*>(nullptr, [&] {
    Body b(State());
    b.Int("type", type);
    b.Str("keyname", keyname);
    return b.Write();
  });
}

TStream* c_zolEncodeProtocolDeleteKeyReturn(int type, const char* keyname) {
  // The reply has the same shape as the request and carries no errorno, which its decoder reads as
  // success.
  return c_zolEncodeProtocolDeleteKey(type, keyname);
}

int c_zolDecodeProtocolDeleteKey(void* data, int len, int* type, char** keyname) {
  return Safe(0, [&] {
    Temp t(State());
    if (!ReadPayload(t, data, len) || !IsTable(t.v)) return 0;
    TObject* ty = Field(t.L, t.v, "type");
    TObject* k = Field(t.L, t.v, "keyname");
    // Both fields are required, and nothing is written to the outputs unless both are present with
    // the right type.
    if (!IsInt(ty) || !IsString(k)) return 0;
    if (type) *type = ty->value.i;
    if (keyname) *keyname = CopyStr(k);
    return 1;
  });
}

int c_zolDecodeProtocolDeleteKeyReturn(void* data, int len, int* errorno, char** errormsg, int* type, char** keyname) {
  return Safe(0, [&] {
    Temp t(State());
    // Differs from the request decoder by checking the envelope first, so an error code from the
    // peer ends the call before the fields are read.
    if (!Succeeded(t, data, len, errorno, errormsg)) return 0;
    TObject* ty = Field(t.L, t.v, "type");
    TObject* k = Field(t.L, t.v, "keyname");
    if (!IsInt(ty) || !IsString(k)) return 0;
    if (type) *type = ty->value.i;
    if (keyname) *keyname = CopyStr(k);
    return 1;
  });
}

TStream* c_zolEncodeProtocolGetSvrTimeReturn(int errorno, const char* errormsg, const char* datetime) {
  return Safe<TStream*>(nullptr, [&] {
    Body b(State());
    b.Int("errorno", errorno);
    if (errormsg) b.Str("errormsg", errormsg);
    // The time is sent as text here, while the key messages carry "datetime" as a real.
    if (datetime) b.Str("datetime", datetime);
    return b.Write();
  });
}

int c_zolDecodeProtocolGetSvrTimeReturn(void* data, int len, int* errorno, char** errormsg, char** datetime) {
  return Safe(0, [&] {
    Temp t(State());
    if (!Envelope(t, data, len, errorno, errormsg)) return 0;
    TObject* d = Field(t.L, t.v, "datetime");
    // The code is not tested, but a reply without a time string returns 0. An error reply of that
    // kind still leaves its code and message with the caller, who then owns the message.
    if (!IsString(d)) return 0;
    if (datetime) *datetime = CopyStr(d);
    return 1;
  });
}

TStream* c_zolEncodeProtocolChangePasswd(const char* user, const char* password) {
  // Uses the login message as it stands, including a version of 0.0, so a change to the login
  // fields changes this request too.
  return c_zolEncodeProtocolLogin(user, password);
}

int c_zolDecodeProtocolChangePasswd(void* data, int len, char** user, char** password) {
  return c_zolDecodeProtocolLogin(data, len, user, password);
}

TStream* c_zolEncodeProtocolChangePasswdReturn(int errorno, const char* errormsg) {
  return EnvelopeOnly(errorno, errormsg);
}

int c_zolDecodeProtocolChangePasswdReturn(void* data, int len, int* errorno, char** errormsg) {
  return c_zolDecodeProtocolLoginReturn(data, len, errorno, errormsg);
}
