#pragma once
// The ZOL value record and the records it points at (states, interned
// strings, tables, graphs); reading, testing and setting one value.
#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "runtime/base/export.h"

struct ZOL_State;
struct Hash;
struct Node;
struct TInternString;
struct TMatrix;       // tag 17, defined with the matrices
struct TFixedMatrix;  // tags 27 and 28, defined with the fixed arrays

// Type tags of TObject.
enum : uint8_t {
  ZOL_TINT = 0,
  ZOL_TREAL = 1,
  ZOL_TSTRING = 2,
  ZOL_TTAG3 = 3,
  ZOL_TTAG4 = 4,
  ZOL_THASH = 5,
  ZOL_TSTRINGINDEX = 6,
  ZOL_TFUNCTION = 7,
  ZOL_TGRAPH = 8,
  ZOL_TGRAPHGROUP = 9,
  ZOL_TNIL = 10,
  ZOL_TBINARY = 11,
  ZOL_TEXP = 12,
  ZOL_TSTREXP = 13,
  ZOL_TUNKNOWN = 14,
  ZOL_TDISPATCH = 15,
  ZOL_TANY = 16,
  ZOL_TMATRIX = 17,
  ZOL_TINTPTR = 18,
  ZOL_TGRIDCOMPUTE = 19,
  ZOL_TINT64 = 20,
  ZOL_TSTRINGHASH = 21,
  ZOL_TOBJREF = 22,
  ZOL_TSELF = 23,
  ZOL_TWSTRING = 24,
  ZOL_TCFUNCTION = 25,
  ZOL_TGLOBALCACHE = 26,
  ZOL_TFIXEDMATRIX = 27,
  ZOL_TFMREF = 28,
  ZOL_TWEAKPTR = 36,
  ZOL_TWEAKFUNCTION = 37,
  ZOL_TWEAKSELF = 38,
  ZOL_TOBJREF2 = 39,
  ZOL_TNONE = 255,
};
// Pseudo-tag of ZOL_SetType: an int becomes a real.
enum { ZOL_TINT2REAL = 134 };

// Ownership marks.
enum : uint8_t {
  ZOL_OWN_BORROWED = 0,
  ZOL_OWN_OWNED = 1,
  ZOL_OWN_CONST = 2,
};

#pragma pack(push, 1)
// One ZOL value: 18 bytes without gaps; arrays of values have an 18-byte stride.
struct TObject {
  uint8_t tag;
  union Payload {
    int64_t i64;  // tag 20, 18, 255
    int32_t i;    // tag 0 (low four bytes)
    uint64_t u64;
    double d;  // tag 1
    void* p;
    char* s;             // tag 2; tag 11 as bytes
    unsigned char* bin;  // tag 11
    char16_t* ws;        // tag 24
    Hash* h;             // tag 5
    TInternString* ts;   // tag 6
    TMatrix* m;          // tag 17
    TFixedMatrix* fm;    // tags 27, 28
  } value;
  // String length including the terminator, binary length, or a record pointer.
  int64_t aux;
  uint8_t own;

  // An owned nil, so that a local record is always safe to destroy.
  constexpr TObject() noexcept : tag(ZOL_TNIL), value{0}, aux(0), own(ZOL_OWN_OWNED) {}
  // Frees an owned string, wide string or binary buffer; charges nothing back.
  ~TObject();
};

// One slot of a table's node vector.
struct Node {
  TObject key;
  TObject val;
  Node* next;
};
#pragma pack(pop)

static_assert(sizeof(TObject) == 18, "TObject is 18 bytes");
static_assert(offsetof(TObject, tag) == 0 && offsetof(TObject, value) == 1 && offsetof(TObject, aux) == 9 &&
                  offsetof(TObject, own) == 17,
              "TObject field offsets");
static_assert(sizeof(Node) == 44, "Node is 44 bytes");

// Host hook: (state, operation, argument, extra) -> result.
typedef uint64_t (*ZOL_Hook)(ZOL_State* L, int op, uint64_t arg, uint64_t extra);

// Host hook operations the runtime sends.
enum {
  ZOL_HOOK_FINDOBJECT = 12,
  ZOL_HOOK_CODEPAGE = 13,
  ZOL_HOOK_SQLERROR = 15,
  ZOL_HOOK_ERROR = 25,
  ZOL_HOOK_RELEASE = 26,
  ZOL_HOOK_ADDREF = 27,
  ZOL_HOOK_MEMLIMIT = 28,
  ZOL_HOOK_OVERLIMIT = 29,
  ZOL_HOOK_ORIGUSERID = 35,
  ZOL_HOOK_STOP = 42,
  ZOL_HOOK_WEAKTARGET = 49,
  ZOL_HOOK_FREEEXP = -3,
  ZOL_HOOK_FREESTREXP = -2,
};

// An interned string: one block of text length + 37 bytes.
struct TInternString {
  uint32_t hash;
  ZOL_State* owner;
  int64_t len;  // bytes without the NUL
  TInternString* next;
  int32_t mark;
  char text[1];  // len bytes and a NUL
};
static_assert(offsetof(TInternString, text) == 36, "interned text follows a 36-byte head");

struct ZOL_StringTable {
  int32_t size;   // buckets, a power of two
  int32_t count;  // strings
  TInternString** buckets;
};

struct ZOL_State {
  Hash* tables;  // live tables, newest first
  ZOL_StringTable strt;
  pthread_mutex_t* mutex;    // null unless ZOL_SetLockForL ran
  pthread_rwlock_t* rwlock;  // null unless ZOL_SetLockForL ran
  uint64_t memory;           // bytes charged to this state
  intptr_t userId;           // 0: the local user
  ZOL_Hook hook;             // null without a host
  void* host[8];             // fields of a hosting interpreter; zero here
};

struct Hash {
  Node** strIndex;  // string-keyed nodes in insertion order
  int32_t strCount;
  int32_t strCapacity;
  Node* node;  // node vector
  int32_t size;
  Node* firstFree;
  Hash* next;
  Hash* prev;
  uint32_t changes;
  uint64_t refs;
  uint64_t locks;
  uint64_t guardedRefs;
  uint64_t used;
  uint8_t maxValid;
  uint8_t minValid;
  int64_t minKey;
  int64_t maxKey;
  ZOL_State* owner;
};
static_assert(sizeof(Hash) == 128, "Hash record");

// Weak record of tags 36 to 38.
struct TWeakRecord {
  int64_t refs;
  int64_t kind;  // always 16
  void* target;  // null once the target died
  ZOL_State* owner;
};

// Graph (tag 8) and graph group (tag 9).
struct TGraph {
  uint32_t kind;
  char name[32];
  Hash* first;   // properties
  Hash* second;  // data
};
struct TBIGGraph {
  Hash* first;
  Hash* second;
};

// Memory charged per record kind.
enum : uint64_t {
  ZOL_CHARGE_INTERN = 37,
  ZOL_CHARGE_BUCKET = 8,
  ZOL_CHARGE_HASH = 128,
  ZOL_CHARGE_NODE = 44,
  ZOL_CHARGE_INDEX = 8,
  ZOL_CHARGE_GRAPH = 56,
  ZOL_CHARGE_BGRAPH = 16,
  ZOL_CHARGE_ANY = 40,
  ZOL_CHARGE_WEAK = 32,
  ZOL_CHARGE_GRID = 176,
  ZOL_CHARGE_MATRIX = 56,
};

// Size limits of stored texts.
enum : uint64_t {
  ZOL_MAX_STRING = 0x7FFF0000u,
  ZOL_MAX_WSTRING = 0x3FFF8000u,
};

// ---- value access (lobject.cpp) ----
ZOL_API int ZOL_GetType(const TObject* v);
ZOL_API bool ZOL_NilCheck(const TObject* v);
ZOL_API bool ZOL_IntCheck(const TObject* v);
ZOL_API bool ZOL_Int64Check(const TObject* v);
ZOL_API bool ZOL_DoubleCheck(const TObject* v);
ZOL_API bool ZOL_NoneCheck(const TObject* v);
ZOL_API bool ZOL_NumberCheck(const TObject* v);
ZOL_API bool ZOL_DispCheck(const TObject* v);
ZOL_API bool ZOL_UnknownCheck(const TObject* v);
ZOL_API bool ZOL_StringCheck(const TObject* v);
ZOL_API bool ZOL_WStringCheck(const TObject* v);
ZOL_API bool ZOL_StringIndexCheck(const TObject* v);
ZOL_API bool ZOL_BinCheck(const TObject* v);
ZOL_API bool ZOL_StringCheck2(const TObject* v);
ZOL_API bool ZOL_StringCheckCompatible(const TObject* v);
ZOL_API bool ZOL_StringCheckAll(const TObject* v);
ZOL_API bool ZOL_HashCheck(const TObject* v);
ZOL_API bool ZOL_MatrixCheck(const TObject* v);
ZOL_API bool ZOL_CallCheck(const TObject* v);

ZOL_API int32_t ZOL_AsInt(const TObject* v);
ZOL_API int64_t ZOL_AsInt64(const TObject* v);
ZOL_API int64_t ZOL_AsIntPtr(const TObject* v);
ZOL_API double ZOL_AsDouble(const TObject* v);
ZOL_API bool ZOL_AsIntCheck(const TObject* v, int32_t* out);
ZOL_API bool ZOL_AsInt64Check(const TObject* v, int64_t* out);
ZOL_API bool ZOL_AsIntPtrCheck(const TObject* v, int64_t* out);
ZOL_API bool ZOL_AsDoubleCheck(const TObject* v, double* out);
ZOL_API int64_t ZOL_AsNoneInt(const TObject* v);
ZOL_API bool ZOL_AsBool(const TObject* v);
ZOL_API bool ZOL_HashAsBool(Hash* h);
ZOL_API char* ZOL_AsString(const TObject* v);
ZOL_API char* ZOL_AsWString(const TObject* v);
ZOL_API int64_t ZOL_StringLen(const TObject* v);
ZOL_API int64_t ZOL_WStringLen(const TObject* v);
ZOL_API double ZOL_GetStrValue(const char* text, int* outStatus);

ZOL_API void ZOL_SetInt(ZOL_State* L, TObject* v, int32_t x);
ZOL_API void ZOL_SetBool(ZOL_State* L, TObject* v, int32_t b);
ZOL_API void ZOL_SetInt64(ZOL_State* L, TObject* v, int64_t x);
ZOL_API void ZOL_SetIntPtr(ZOL_State* L, TObject* v, int64_t x);
ZOL_API void ZOL_SetIntAuto(ZOL_State* L, TObject* v, int64_t x);
ZOL_API void ZOL_SetIntIndex(ZOL_State* L, TObject* v, int64_t x);
ZOL_API void ZOL_SetReal(ZOL_State* L, TObject* v, double x);
ZOL_API int ZOL_SetString2(ZOL_State* L, TObject* v, const char* text, bool adopt);
ZOL_API int ZOL_SetString(ZOL_State* L, TObject* v, const char* text);
// mode: 0 copy, 1 adopt, other reserve.
ZOL_API int ZOL_SetStringEx2(ZOL_State* L, TObject* v, const char* bytes, size_t len, int mode);
ZOL_API int ZOL_SetStringEx(ZOL_State* L, TObject* v, const char* bytes, size_t len);
ZOL_API int ZOL_SetWString2(ZOL_State* L, TObject* v, const char16_t* text, bool adopt);
ZOL_API int ZOL_SetWString(ZOL_State* L, TObject* v, const char16_t* text);
ZOL_API int ZOL_SetWStringEx2(ZOL_State* L, TObject* v, const char16_t* text, size_t units, int mode);
ZOL_API int ZOL_SetWStringEx(ZOL_State* L, TObject* v, const char16_t* text, size_t units);
ZOL_API void ZOL_SetConstStringEx(ZOL_State* L, TObject* v, const char* text, size_t len);
ZOL_API void ZOL_SetConstString(ZOL_State* L, TObject* v, const char* text);
ZOL_API void ZOL_SetConstWStringEx(ZOL_State* L, TObject* v, const char16_t* text, size_t units);
ZOL_API void ZOL_SetConstWString(ZOL_State* L, TObject* v, const char16_t* text);
ZOL_API int ZOL_SetBin2(ZOL_State* L, TObject* v, const void* bytes, size_t len, int mode);
ZOL_API int ZOL_SetBin(ZOL_State* L, TObject* v, const void* bytes, size_t len);
ZOL_API int ZOL_GetBin(ZOL_State* L, TObject* v, void** outBuf, int64_t* outLen, bool borrow);
ZOL_API int ZOL_SetStringIndex(ZOL_State* L, TObject* v, const char* text);
ZOL_API int ZOL_SetStringIndexEx(ZOL_State* L, TObject* v, const char* bytes, size_t len);

ZOL_API TObject* ZOL_HashSetItem(ZOL_State* L, TObject* v, const TObject* key);
ZOL_API TObject* ZOL_HashSetItemInt(ZOL_State* L, TObject* v, int32_t key);
ZOL_API TObject* ZOL_HashSetItemSZString(ZOL_State* L, TObject* v, const char* key);
ZOL_API TObject* ZOL_HashSetItemSZStringEx(ZOL_State* L, TObject* v, const char* key, size_t len);
ZOL_API TObject* ZOL_HashSetItemWStringEx(ZOL_State* L, TObject* v, const char16_t* key, int units);
ZOL_API TObject* ZOL_HashGetItem(ZOL_State* L, TObject* v, const TObject* key);
ZOL_API TObject* ZOL_HashGetItemInt(ZOL_State* L, TObject* v, int32_t key);
ZOL_API TObject* ZOL_HashGetItemSZString(ZOL_State* L, TObject* v, const char* key);
ZOL_API TObject* ZOL_HashGetItemSZStringEx(ZOL_State* L, TObject* v, const char* key, size_t len);
ZOL_API TObject* ZOL_HashGetItemWStringEx(ZOL_State* L, TObject* v, const char16_t* key, int units);
ZOL_API int ZOL_HashGetItemSize(ZOL_State* L, TObject* v, int64_t* outIntKeys, int64_t* outStrKeys);
ZOL_API int ZOL_HashGetItemMaxSize(ZOL_State* L, TObject* v, int64_t* outIntKeys, int64_t* outStrKeys);
ZOL_API Hash* ZOL_GetHash(const TObject* v);
ZOL_API TFixedMatrix* ZOL_GetFM(ZOL_State* L, const TObject* v);
ZOL_API int ZOL_GetGraph(const TObject* v, Hash** outSecond, Hash** outFirst, char** outName, uint32_t* outKind);
ZOL_API int ZOL_GetGraphGroup(const TObject* v, Hash** outSecond, Hash** outFirst);
