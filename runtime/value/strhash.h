/*
 * Declares the map class and the exported functions that wrap it for callers holding only a
 * pointer. The key mode fixed at construction decides how keys are hashed, compared and owned, so
 * it must not change while the map holds items. Nothing here locks, so threads sharing a map need
 * their own synchronisation.
 */
#pragma once
// Small chained hash map from C strings (or raw pointers) to one 64-bit word.
#include <cstdint>

#include "runtime/base/export.h"

struct TObject;
struct ZOL_State;

// One link of a bucket's chain. Its address survives growth and stays valid until the item is
// removed or the map is cleared.
struct HashItem {
  HashItem* next;
  char* key;  // copy owned by the map unless the map keys by pointer
  // A number or a TObject pointer cast to an integer, depending on which functions the caller
  // uses; the map does not record which.
  int64_t value;
  uint32_t hash;  // kept so that growing needs no rehash of the text
};

class TStringHash;
typedef void (*TStringHashEnumProc)(TStringHash* h, void* arg, HashItem* item);

class TStringHash {
 public:
  // Null if the constructor could not allocate it; the methods then find and add nothing.
  HashItem** buckets;
  // Must be a power of two, with mask equal to size - 1; Rehash replaces buckets, size and mask
  // together.
  int32_t size;
  int32_t autoRefresh;
  // Counts items, so equal keys added twice count twice.
  int32_t count;
  uint8_t caseSensitive;
  // Also decides whether FreeHashItem frees the key, so changing it on a filled map would leak
  // copies or free the caller's pointers.
  uint8_t pointerKeys;
  // Has an effect only for case-sensitive text keys.
  uint8_t sumHash;
  uint32_t mask;

  TStringHash(int size, bool caseSensitive, bool pointerKeys, bool sumHash);
  ~TStringHash();
  // Copying is barred because two maps would free the same buckets and items.
  TStringHash(const TStringHash&) = delete;
  TStringHash& operator=(const TStringHash&) = delete;

  uint32_t HashOf(const char* key) const;
  HashItem* Find(const char* key) const;
  int Add(const char* key, int64_t value);
  int Modify(const char* key, int64_t value);
  void Remove(const char* key);
  void Clear();
  void ClearAndFreeObjectValue(ZOL_State* L);
  void FreeHashItem(HashItem* item);
  int Rehash(int n, bool roundUp);
  void SetAutoRefresh(bool on) { autoRefresh = on ? 1 : 0; }
  int Used() const { return count; }
  void IncValue(int64_t n);
  void DecValue(int64_t n);
  void DecIncValue(int64_t n, bool inc) {
    if (inc)
      IncValue(n);
    else
      DecValue(n);
  }
  int eNumHash(void* arg, TStringHashEnumProc callback);

 private:
  bool KeyEquals(const HashItem* item, const char* key) const;
};

// Rounded bucket count: 4 below 5, else the next power of two (0 when that
// would not fit in 31 bits).
int ZOL_StringHashRoundSize(int64_t n);

// Uses case-sensitive text keys and the mixing hash. size is a wish for buckets, rounded up, not a
// limit on items.
ZOL_API TStringHash* ZOL_StringHashCreate(int size);
ZOL_API TStringHash* ZOL_StringHashCreateEx(int size, int caseSensitive, int pointerKeys);
ZOL_API TStringHash* ZOL_StringHashCreateEx2(int size, int caseSensitive, int pointerKeys, int sumHash);
ZOL_API void ZOL_StringHashDelete(TStringHash* h);
ZOL_API void ZOL_StringHashClear(TStringHash* h);
ZOL_API void ZOL_StringHashClearAndFreeObject(ZOL_State* L, TStringHash* h);
ZOL_API int ZOL_StringHashAdd(TStringHash* h, const char* key, int64_t value);
ZOL_API int ZOL_StringHashModify(TStringHash* h, const char* key, int64_t value);
ZOL_API int64_t ZOL_StringHashValueOf(TStringHash* h, const char* key);
ZOL_API int ZOL_StringHashFindValue(TStringHash* h, const char* key, int64_t* value);
ZOL_API HashItem* ZOL_StringHashFind(TStringHash* h, const char* key);
ZOL_API void ZOL_StringHashRemove(TStringHash* h, const char* key);
ZOL_API void ZOL_StringHashIncValue(TStringHash* h, int64_t n);
ZOL_API void ZOL_StringHashDecValue(TStringHash* h, int64_t n);
ZOL_API TObject* ZOL_StringHashSetSZStringEx(TStringHash* h, const char* key, int* isNew);
ZOL_API TObject* ZOL_StringHashSetSZString(TStringHash* h, const char* key);
ZOL_API TObject* ZOL_StringHashGetSZString(TStringHash* h, const char* key);
ZOL_API int ZOL_StringHashRehash(TStringHash* h, int n);
ZOL_API void ZOL_StringHashSetAutoRehash(TStringHash* h, int on);
ZOL_API int ZOL_StringHashGetSize(TStringHash* h);
ZOL_API int ZOL_StringHashENUM(TStringHash* h, void* arg, TStringHashEnumProc callback);
