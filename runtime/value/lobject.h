#pragma once
// The ZOL value record, interpreter states, interned strings and tables.
#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "runtime/export.h"
#include "runtime/value/alloc.h"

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
static_assert(offsetof(TObject, tag) == 0 && offsetof(TObject, value) == 1 &&
                  offsetof(TObject, aux) == 9 && offsetof(TObject, own) == 17,
              "TObject field offsets");
static_assert(sizeof(Node) == 44, "Node is 44 bytes");

// Host hook: (state, operation, argument, extra, extra2) -> result. extra2 is
// 0 except where an operation passes two extra words.
typedef uint64_t (*ZOL_Hook)(ZOL_State* L, int op, uint64_t arg, uint64_t extra, uint64_t extra2);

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

// ---- records and the nil object ----
ZOL_API TObject* ZOL_NewObject(void);
ZOL_API TObject* ZOL_NewObjects(int64_t n);
ZOL_API void ZOL_FreeObjectsContent(ZOL_State* L, TObject* objs, int64_t n);
ZOL_API void ZOL_FreeObjs(ZOL_State* L, TObject* objs, int64_t n);
ZOL_API void ZOL_FreeObjects(TObject* objs, int64_t n);
ZOL_API void ZOL_FreeObject(TObject* obj);
ZOL_API TObject* get_zolO_nilobj(void);
ZOL_API TObject* ZOL_GetGlobalNilObj(void);

// ---- states and interned strings ----
ZOL_API uint64_t zolp_error(ZOL_State* L, const char* message);
ZOL_API int ZOL_SInit(ZOL_State* L);
ZOL_API void ZOL_SFreeAll(ZOL_State* L);
ZOL_API TInternString* ZOL_SGetLstr(ZOL_State* L, const char* s, size_t len, uint32_t* outHash);
ZOL_API TInternString* ZOL_SNewLstr(ZOL_State* L, const char* s, size_t len);
namespace zol {
// ZOL_SNewLstr that adds to *steps the bucket-chain entries it passed, an entry whose bytes
// had to be compared weighing one more per 16 bytes.
TInternString* SNewLstrCounted(ZOL_State* L, const char* s, size_t len, uint64_t* steps);
}  // namespace zol
ZOL_API TInternString* ZOL_SNew(ZOL_State* L, const char* s);
ZOL_API void ZOL_SFree(ZOL_State* L, TInternString* s);
ZOL_API void ZOL_SResize(ZOL_State* L, ZOL_StringTable* tb, int32_t n);
ZOL_API void ZOL_SetLockForL(ZOL_State* L);
ZOL_API void ZOL_AddHashToL(ZOL_State* L, Hash* h);
ZOL_API ZOL_State* ZOL_GetGlobalL(void);

namespace zol {
// Hash of the interned-string table.
uint32_t StringHash(const char* s, size_t len);

enum LGuardState { lgsRead = 0, lgsWrite = 1, lgsMutex = 2 };

// Takes the state's read lock, write lock or mutex for a scope; does nothing
// on a state without locks.
class TGuardForL {
 public:
  TGuardForL(ZOL_State* L, LGuardState mode);
  ~TGuardForL();
  TGuardForL(const TGuardForL&) = delete;
  TGuardForL& operator=(const TGuardForL&) = delete;

 private:
  ZOL_State* L_;
  int taken_;  // -1 nothing, else the mode taken
};
}  // namespace zol

// ---- tables ----
ZOL_API Hash* ZOL_NewHashEx(ZOL_State* L, int32_t size, int32_t indexCapacity);
ZOL_API Hash* ZOL_NewHash(ZOL_State* L, int32_t size);
ZOL_API void ZOL_FreeHash(ZOL_State* L, Hash* h);
ZOL_API void ZOL_GCFreeTable(ZOL_State* L, Hash* h);
ZOL_API Hash* ZOL_ForceTable(ZOL_State* L, TObject* obj, int32_t size);
ZOL_API Hash* ZOL_NewHashFromHash(ZOL_State* L, Hash* src);
ZOL_API int32_t ZOL_DupNewHashFromHash(ZOL_State* L, Hash* copy, Hash* original);
ZOL_API void ZOL_SwapHash(ZOL_State* L, Hash* a, Hash* b);

ZOL_API TObject* ZOL_HashSet(ZOL_State* L, Hash* h, const TObject* key);
namespace zol {
// ZOL_HashSet for a key already in normal form (an integer of tag 0 or 20, or a string interned
// in the table's state) that adds to *steps the chain nodes it walked past, also while a rehash
// places the old keys again: the cost a reader of outside keys must answer for.
TObject* HashSetCounted(ZOL_State* L, Hash* h, const TObject* key, uint64_t* steps);
}  // namespace zol
ZOL_API TObject* ZOL_HashSetInt(ZOL_State* L, Hash* h, int32_t key);
ZOL_API TObject* ZOL_HashSetInt64(ZOL_State* L, Hash* h, int64_t key);
ZOL_API TObject* ZOL_HashSetIntPtr(ZOL_State* L, Hash* h, intptr_t key);
ZOL_API TObject* ZOL_HashSetSZString(ZOL_State* L, Hash* h, const char* key);
ZOL_API TObject* ZOL_HashSetSZStringEx(ZOL_State* L, Hash* h, const char* key, size_t len);
// units <= 0: measured up to the zero unit.
ZOL_API TObject* ZOL_HashSetWStringEx(ZOL_State* L, Hash* h, const char16_t* key, int units);

ZOL_API TObject* ZOL_HashGet(ZOL_State* L, Hash* h, const TObject* key);
ZOL_API TObject* ZOL_HashGetInt(Hash* h, int32_t key);
ZOL_API TObject* ZOL_HashGetInt64(Hash* h, int64_t key);
ZOL_API TObject* ZOL_HashGetIntPtr(Hash* h, intptr_t key);
ZOL_API TObject* ZOL_HashGetString(Hash* h, TInternString* key);
ZOL_API TObject* ZOL_HashGetSZString(ZOL_State* L, Hash* h, const char* key);
ZOL_API TObject* ZOL_HashGetSZStringEx(ZOL_State* L, Hash* h, const char* key, size_t len);
ZOL_API TObject* ZOL_HashGetWStringEx(ZOL_State* L, Hash* h, const char16_t* key, int units);

ZOL_API Node* ZOL_HashNodeGet(Hash* h, const TObject* key);
ZOL_API Node* ZOL_HashNodeGetInt(Hash* h, int32_t key);
ZOL_API Node* ZOL_HashNodeGetInt64(Hash* h, int64_t key);
ZOL_API Node* ZOL_HashNodeGetString(Hash* h, TInternString* key);
ZOL_API Node* ZOL_HashNodeGetSZString(Hash* h, const char* key);
ZOL_API Node* ZOL_HashNodeGetSZStringEx(Hash* h, const char* key, size_t len);
ZOL_API int ZOL_HashSetNode(void);

ZOL_API int ZOL_DeleteIndex(ZOL_State* L, Hash* h, const TObject* key, int32_t* outPos);
ZOL_API int ZOL_DeleteNode(ZOL_State* L, Hash* h, Node* node, int32_t* outPos, int32_t hint);
ZOL_API int ZOL_RemoveStringIndex(ZOL_State* L, Hash* h, Node* node, int32_t* outPos, int32_t hint);
ZOL_API void ZOL_AfterDeleteIndex(Hash* h, Node* node);
ZOL_API Node* ZOL_GetPrevNode(Hash* h, Node* node);

ZOL_API Node* ZOL_HashGetFirstNode(Hash* h);
ZOL_API Node* ZOL_HashGetNextNode(Hash* h, Node* node);
ZOL_API TObject* ZOL_NodeGetKey(Node* node);
ZOL_API TObject* ZOL_NodeFromKey(Node* node);
ZOL_API TObject* ZOL_NodeGetValue(Node* node);
ZOL_API Node* ZOL_NodeFromValue(TObject* value);

ZOL_API int64_t ZOL_HashRawGetN(Hash* h);
ZOL_API int64_t ZOL_HashRawGetNS(Hash* h);
ZOL_API int32_t ZOL_HashGetStringIndexCount(Hash* h);
ZOL_API int64_t ZOL_HashGetN64(Hash* h);
ZOL_API int32_t ZOL_HashGetN(Hash* h);
ZOL_API int64_t ZOL_HashGetBounds64(Hash* h, int64_t* outMin, int64_t* outMax);
ZOL_API int32_t ZOL_HashGetBounds(Hash* h, int32_t* outMin, int32_t* outMax);
// valueTag -1: every integer key; else only keys whose value has that tag.
ZOL_API int64_t ZOL_HashGetIntIndex64(Hash* h, int64_t* outMin, int64_t* outMax, int valueTag);
ZOL_API int32_t ZOL_HashGetIntIndex(Hash* h, int32_t* outMin, int32_t* outMax, int unused);

ZOL_API uint64_t ZOL_HashAddRef(Hash* h);
ZOL_API uint64_t ZOL_HashDecRef(Hash* h);
ZOL_API uint64_t ZOL_HashLock(Hash* h);
ZOL_API uint64_t ZOL_HashUnLock(Hash* h);
ZOL_API uint64_t ZOL_HashRefs(Hash* h);
ZOL_API uint64_t ZOL_HashLocked(Hash* h);
ZOL_API uint64_t ZOL_HashAddRefs(Hash* h, bool guarded);
ZOL_API uint64_t ZOL_HashDecRefs(Hash* h, bool guarded);
ZOL_API int32_t ZOL_HashCheckRefs(Hash* h);

// Matrix holders and locks (built with the matrices).
ZOL_API uint64_t ZOL_MatrixAddRef(TMatrix* m);
ZOL_API uint64_t ZOL_MatrixDecRef(TMatrix* m);
ZOL_API uint64_t ZOL_MatrixLock(TMatrix* m);
ZOL_API uint64_t ZOL_MatrixUnLock(TMatrix* m);
ZOL_API uint64_t ZOL_MatrixRefs(TMatrix* m);
ZOL_API uint64_t ZOL_MatrixLocked(TMatrix* m);

// ---- value access ----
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

ZOL_API double ZOL_Round(double x);
ZOL_API double ZOL_RoundTo(int digits, double x);
ZOL_API double ZOL_SimpleRound(double x);
ZOL_API double ZOL_SimpleRoundTo(int digits, double x);
ZOL_API double ZOL_SetRealPrecision(int digits, double x);
ZOL_API bool ZOL_IsNan(double x);
ZOL_API bool ZOL_IsInf(double x);
ZOL_API double ZOL_CVErr(uint64_t code);
ZOL_API uint64_t ZOL_CVErrGet(double x);
ZOL_API bool IsZero(double a, double eps);

ZOL_API int ZOL_IsGB18030Char(unsigned char lead, unsigned char trail);
ZOL_API int ZOL_IsGB18030(const char* p);

ZOL_API uint8_t ZOL_ReadByteFromPtr(const void* base, int32_t index);
ZOL_API uint16_t ZOL_ReadWordFromPtr(const void* base, int32_t index);
ZOL_API uint32_t ZOL_ReadIntFromPtr(const void* base, int32_t index);
ZOL_API int64_t ZOL_ReadInt64FromPtr(const void* base, int32_t index);
ZOL_API int64_t ZOL_ReadINTPtrFromPtr(const void* base, int32_t index);
ZOL_API double ZOL_ReadDoubleFromPtr(const void* base, int32_t index);
ZOL_API TObject* ZOL_ReadTObjectFromPtr(void* base, int32_t index);
ZOL_API void ZOL_WriteByteToPtr(void* base, int32_t index, uint8_t x);
ZOL_API void ZOL_WriteWordToPtr(void* base, int32_t index, uint16_t x);
ZOL_API void ZOL_WriteIntToPtr(void* base, int32_t index, uint32_t x);
ZOL_API void ZOL_WriteInt64ToPtr(void* base, int32_t index, int64_t x);
ZOL_API void ZOL_WriteINTPtrToPtr(void* base, int32_t index, int64_t x);
ZOL_API void ZOL_WriteDoubleToPtr(void* base, int32_t index, double x);

// ---- release and copy ----
ZOL_API void ZOL_FreeObjectContentEx(ZOL_State* L, TObject* v, bool keep);
ZOL_API void ZOL_FreeObjectContent(ZOL_State* L, TObject* v);
ZOL_API void ZOL_FreeObj(ZOL_State* L, TObject* v);
ZOL_API void ZOL_FreeZOLObject(ZOL_State* L, void* record);
ZOL_API void ZOL_DupObjectEx(ZOL_State* L, ZOL_State* Lsrc, TObject* dst, TObject* src, bool deep);
ZOL_API void ZOL_DupObject(ZOL_State* L, TObject* dst, TObject* src, bool deep);
ZOL_API void ZOL_DupHashEx(ZOL_State* L, ZOL_State* Lsrc, Hash* dst, Hash* src);
ZOL_API void ZOL_DupHash(ZOL_State* L, Hash* dst, Hash* src);
ZOL_API int ZOL_HashToVariable(ZOL_State* L, TObject* v);
ZOL_API void ZOL_SetType(ZOL_State* L, TObject* v, int tag);
ZOL_API bool zolO_equalObj(const TObject* a, const TObject* b);
ZOL_API TObject* ZOL_GetObjectRef(TObject* v);

// ---- called here, built with their own areas ----
// Global cache: makes a value private before an in-place change.
ZOL_API int ZOL_StaticToVariable(ZOL_State* L, TObject* obj);
// Grid compute: replaces a tag-19 value by its result.
ZOL_API int ZOL_CalcGridCompute(TObject* v);
// Matrices: rows of a matrix value (0xFFFFFFFF when not a matrix).
ZOL_API uint32_t ZOL_Matrix_GetSize(ZOL_State* L, const TObject* v, int32_t* outCols, TObject** outCells);
// Fixed arrays: element type and the address of a byte offset.
ZOL_API int32_t ZOL_FMGetType(TFixedMatrix* fm);
ZOL_API void* ZOL_FMGetBufferByOffset(TFixedMatrix* fm, uint64_t offset);
