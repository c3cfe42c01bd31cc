/*
 * Implements a chained hash map whose bucket count is a power of two, so a bucket is picked by
 * masking the hash. Lookups hash the key, walk one chain and compare keys; additions go to the
 * head of a chain without looking for an equal key. Each item keeps its full hash, which lets
 * growth relink items without touching their text. Values are plain 64-bit words, but the object
 * functions store TObject pointers in them and take -1 and 0 as no object. The exported functions
 * wrap the class and accept a null map.
 */
#include "runtime/value/strhash.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "runtime/base/alloc.h"
#include "runtime/value/lobject.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"

namespace {

// Also the answer for a missing key, so a stored -1 looks like absence to ZOL_StringHashValueOf.
const int64_t kNoValue = -1;

// Returns null when allocation fails; zeroed entries are empty chains.
HashItem** NewBuckets(int n) {
  void* p = ZOL_Malloc(static_cast<size_t>(n) * sizeof(HashItem*));
  if (p) memset(p, 0, static_cast<size_t>(n) * sizeof(HashItem*));
  return static_cast<HashItem**>(p);
}

}  // namespace

int ZOL_StringHashRoundSize(int64_t n) {
  if (n < 5) return 4;
  // 2^30 is the largest power of two an int32_t can hold. Below it, 8 stays 8 and 9 becomes 16.
  if (n > 0x40000000) return 0;
  int64_t p = 4;
  while (p < n) p <<= 1;
  return static_cast<int>(p);
}

// Cannot report failure itself: if the bucket array is not allocated, buckets stays null and size
// 0, which ZOL_StringHashCreateEx2 turns into a null result. Automatic growth starts switched off.
TStringHash::TStringHash(int n, bool cs, bool pk, bool sum)
    : buckets(nullptr),
      size(0),
      autoRefresh(0),
      count(0),
      caseSensitive(cs ? 1 : 0),
      pointerKeys(pk ? 1 : 0),
      sumHash(sum ? 1 : 0),
      mask(0) {
  int s = ZOL_StringHashRoundSize(n);
  if (s == 0) s = 4;
  buckets = NewBuckets(s);
  if (buckets) {
    size = s;
    mask = static_cast<uint32_t>(s - 1);
  }
}

TStringHash::~TStringHash() {
  Clear();
  ZOL_Free(buckets);
  buckets = nullptr;
}

// Pointer keys use the low 32 bits of the address. Case-sensitive text is either summed or mixed
// by shift and xor; the case-insensitive form always mixes. For "ab" the sum is 97 + 98 = 195,
// while mixing gives 97, then 97 ^ (3104 + 98) = 3299; with 8 buckets both land in bucket 3.
uint32_t TStringHash::HashOf(const char* key) const {
  if (pointerKeys) return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
  uint32_t h = 0;
  if (!key) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(key);
  if (caseSensitive) {
    if (sumHash) {
      for (; *p; ++p) h += *p;
    } else {
      for (; *p; ++p) h = h ^ ((h << 5) + *p);
    }
  } else {
    for (; *p; ++p) {
      uint32_t c = *p;
      // Clearing bit 0x20 turns 'a' (0x61) into 'A' (0x41). Keys that KeyEquals treats as equal
      // must hash alike, or Find would search the wrong chain.
      if (c >= 'a' && c <= 'z') c &= 0xDF;
      h = h ^ ((h << 5) + c);
    }
  }
  return h;
}

bool TStringHash::KeyEquals(const HashItem* item, const char* key) const {
  if (pointerKeys) return item->key == key;
  // A null key matches only another null key, and the string comparisons never receive null.
  if (!item->key || !key) return item->key == key;
  return caseSensitive ? strcmp(item->key, key) == 0 : strcasecmp(item->key, key) == 0;
}

HashItem* TStringHash::Find(const char* key) const {
  if (!buckets) return nullptr;
  for (HashItem* it = buckets[HashOf(key) & mask]; it; it = it->next)
    if (KeyEquals(it, key)) return it;
  return nullptr;
}

// Does not check for an equal key, so adding one twice keeps two items. Text keys are copied;
// pointer keys are stored as given. Returns 0 on failure and normally the new count.
int TStringHash::Add(const char* key, int64_t value) {
  if (!buckets) return 0;
  HashItem* it = static_cast<HashItem*>(ZOL_Malloc(sizeof(HashItem)));
  if (!it) return 0;
  if (pointerKeys || !key) {
    it->key = const_cast<char*>(key);
  } else {
    it->key = ZOL_Strdup(key);
    if (!it->key) {
      ZOL_Free(it);
      return 0;
    }
  }
  it->value = value;
  it->hash = HashOf(key);
  HashItem*& head = buckets[it->hash & mask];
  it->next = head;
  head = it;
  ++count;
  // Growth starts once items outnumber buckets: the fifth item in 4 buckets leads to 8. The size
  // limit keeps the doubled count at or below 2^30. On this path the result is Rehash's 1 or 0, so
  // a 0 here does not mean that the item was not added.
  if (autoRefresh && count > size && size <= 0x20000000) return Rehash(size * 2, false);
  return count;
}

int TStringHash::Modify(const char* key, int64_t value) {
  HashItem* it = Find(key);
  if (!it) return 0;
  it->value = value;
  return 1;
}

// Frees the item and its owned key but neither unlinks it, lowers count nor touches the value;
// those are left to the caller.
void TStringHash::FreeHashItem(HashItem* item) {
  if (!item) return;
  if (!pointerKeys) ZOL_Free(item->key);
  ZOL_Free(item);
}

void TStringHash::Remove(const char* key) {
  if (!buckets) return;
  // link is the address of the pointer that leads to the current item, so the head of a chain and
  // a later item are unlinked by the same assignment. Only the first match goes, and an object in
  // its value is not freed.
  HashItem** link = &buckets[HashOf(key) & mask];
  for (HashItem* it = *link; it; link = &it->next, it = it->next) {
    if (KeyEquals(it, key)) {
      *link = it->next;
      FreeHashItem(it);
      --count;
      return;
    }
  }
}

// Keeps the bucket array at its current size for reuse and leaves objects referenced by values
// alone.
void TStringHash::Clear() {
  if (!buckets) return;
  for (int i = 0; i < size; ++i) {
    HashItem* it = buckets[i];
    while (it) {
      HashItem* next = it->next;
      FreeHashItem(it);
      it = next;
    }
    buckets[i] = nullptr;
  }
  count = 0;
}

// Only for maps whose values are TObject pointers: any other number except -1 and 0 would be taken
// for an address.
void TStringHash::ClearAndFreeObjectValue(ZOL_State* L) {
  if (!buckets) return;
  for (int i = 0; i < size; ++i)
    for (HashItem* it = buckets[i]; it; it = it->next) {
      // -1 marks "no value" and 0 no object: neither is a record to free.
      if (it->value != kNoValue && it->value != 0) ZOL_FreeObj(L, reinterpret_cast<TObject*>(it->value));
      // Cleared at once, so no item points to a freed object while the rest are being released.
      it->value = kNoValue;
    }
  Clear();
}

// Grows only; a request that is not larger returns 0. Without roundUp, n must already be a power
// of two for the mask to work. The new array is allocated before anything moves, so a failure
// leaves the map intact.
int TStringHash::Rehash(int n, bool roundUp) {
  if (!buckets || n <= size) return 0;
  int s = roundUp ? ZOL_StringHashRoundSize(n) : n;
  if (s <= size) return 0;
  HashItem** nb = NewBuckets(s);
  if (!nb) return 0;
  uint32_t nm = static_cast<uint32_t>(s - 1);
  for (int i = 0; i < size; ++i) {
    HashItem* it = buckets[i];
    while (it) {
      HashItem* next = it->next;
      // Only the links change, so HashItem pointers stay valid. An item with hash 13 moves from
      // bucket 5 of 8 to bucket 13 of 16. Items that stay in one chain come out in reverse order.
      HashItem*& head = nb[it->hash & nm];
      it->next = head;
      head = it;
      it = next;
    }
  }
  ZOL_Free(buckets);
  buckets = nb;
  size = s;
  mask = nm;
  return 1;
}

// Raises values up to and including n, where DecValue lowers those from n upward. With values 1,
// 3, 5 and n = 3, this gives 2, 4, 5 and DecValue would give 1, 2, 4. Meant for numbers: stored
// pointers would be shifted too.
void TStringHash::IncValue(int64_t n) {
  for (int i = 0; buckets && i < size; ++i)
    for (HashItem* it = buckets[i]; it; it = it->next)
      if (it->value <= n) ++it->value;
}

void TStringHash::DecValue(int64_t n) {
  for (int i = 0; buckets && i < size; ++i)
    for (HashItem* it = buckets[i]; it; it = it->next)
      if (it->value >= n) --it->value;
}

// Returns the number of buckets, not of items visited. The next item is remembered across the
// call, so the callback must not free that one.
int TStringHash::eNumHash(void* arg, TStringHashEnumProc callback) {
  for (int i = 0; buckets && callback && i < size; ++i) {
    HashItem* it = buckets[i];
    while (it) {
      HashItem* next = it->next;  // the callback may free the item
      callback(this, arg, it);
      it = next;
    }
  }
  return size;
}

TStringHash* ZOL_StringHashCreateEx2(int size, int caseSensitive, int pointerKeys, int sumHash) {
  TStringHash* h = new (std::nothrow) TStringHash(size, caseSensitive != 0, pointerKeys != 0, sumHash != 0);
  if (h && !h->buckets) {
    delete h;
    return nullptr;
  }
  return h;
}

TStringHash* ZOL_StringHashCreateEx(int size, int caseSensitive, int pointerKeys) {
  return ZOL_StringHashCreateEx2(size, caseSensitive, pointerKeys, 0);
}

TStringHash* ZOL_StringHashCreate(int size) { return ZOL_StringHashCreateEx2(size, 1, 0, 0); }

void ZOL_StringHashDelete(TStringHash* h) { delete h; }

void ZOL_StringHashClear(TStringHash* h) {
  if (h) h->Clear();
}

void ZOL_StringHashClearAndFreeObject(ZOL_State* L, TStringHash* h) {
  if (h) h->ClearAndFreeObjectValue(L);
}

int ZOL_StringHashAdd(TStringHash* h, const char* key, int64_t value) { return h ? h->Add(key, value) : 0; }

int ZOL_StringHashModify(TStringHash* h, const char* key, int64_t value) { return h ? h->Modify(key, value) : 0; }

int64_t ZOL_StringHashValueOf(TStringHash* h, const char* key) {
  HashItem* it = h ? h->Find(key) : nullptr;
  return it ? it->value : kNoValue;
}

// Unlike ZOL_StringHashValueOf, the result tells a missing key from a stored -1; value is set to
// -1 when the key is missing.
int ZOL_StringHashFindValue(TStringHash* h, const char* key, int64_t* value) {
  HashItem* it = h ? h->Find(key) : nullptr;
  if (value) *value = it ? it->value : kNoValue;
  return it ? 1 : 0;
}

HashItem* ZOL_StringHashFind(TStringHash* h, const char* key) { return h ? h->Find(key) : nullptr; }

void ZOL_StringHashRemove(TStringHash* h, const char* key) {
  if (h) h->Remove(key);
}

void ZOL_StringHashIncValue(TStringHash* h, int64_t n) {
  if (h) h->IncValue(n);
}

void ZOL_StringHashDecValue(TStringHash* h, int64_t n) {
  if (h) h->DecValue(n);
}

// Returns the object under key, creating it if there is none; isNew is 1 only for a created one.
// The map holds the pointer, but only ZOL_StringHashClearAndFreeObject frees the object; removing
// the key or a plain clear does not.
TObject* ZOL_StringHashSetSZStringEx(TStringHash* h, const char* key, int* isNew) {
  if (isNew) *isNew = 0;
  if (!h) return nullptr;
  HashItem* it = h->Find(key);
  if (it && it->value != kNoValue && it->value != 0) return reinterpret_cast<TObject*>(it->value);
  TObject* o = ZOL_NewObject();
  if (!o) return nullptr;
  // Success is judged by count, because Add may return the outcome of an automatic rehash instead.
  int before = h->count;
  h->Add(key, reinterpret_cast<int64_t>(o));
  if (h->count == before) {  // the item could not be allocated
    ZOL_FreeObj(nullptr, o);
    return nullptr;
  }
  if (isNew) *isNew = 1;
  return o;
}

TObject* ZOL_StringHashSetSZString(TStringHash* h, const char* key) {
  return ZOL_StringHashSetSZStringEx(h, key, nullptr);
}

// A missing key, a null map or an item without an object yields the runtime's nil object, and
// nothing is added to the map.
TObject* ZOL_StringHashGetSZString(TStringHash* h, const char* key) {
  HashItem* it = h ? h->Find(key) : nullptr;
  if (!it || it->value == kNoValue || it->value == 0) return get_zolO_nilobj();
  return reinterpret_cast<TObject*>(it->value);
}

// Rounds n up to a power of two; returns 0 if the map did not grow.
int ZOL_StringHashRehash(TStringHash* h, int n) { return h ? h->Rehash(n, true) : 0; }

void ZOL_StringHashSetAutoRehash(TStringHash* h, int on) {
  if (h) h->SetAutoRefresh(on != 0);
}

int ZOL_StringHashGetSize(TStringHash* h) { return h ? h->Used() : 0; }

int ZOL_StringHashENUM(TStringHash* h, void* arg, TStringHashEnumProc callback) {
  return h ? h->eNumHash(arg, callback) : 0;
}
