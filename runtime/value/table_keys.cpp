// Key and field listing of tables and the integer-key comparators.
#include "runtime/value/table_keys.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/value/fixedmatrix.h"
#include "runtime/value/lcore.h"
#include "runtime/value/ltable.h"

namespace {

// Empty nodes and string-keyed nodes share the node array with integer keys, so loops over it
// filter with this test.
inline bool IsIntKey(const Node* n) { return n->key.tag == ZOL_TINT || n->key.tag == ZOL_TINT64; }

// A key record as the 64-bit number it is compared by when the tags differ.
// int64 keys compare exactly (through a double they would round, and 2^63
// back into an integer is undefined).
int64_t KeyNumber(const TObject* k) {
  switch (k->tag) {
    case ZOL_TINT:
      return k->value.i;
    case ZOL_TINT64:
    case ZOL_TINTPTR:
      return k->value.i64;
    case ZOL_TREAL: {
      double d = k->value.d;
      // The nudge away from zero lets a real just short of a whole number reach it: 2.9999999
      // gives 3 and -2.9999999 gives -3. A real read from a fixed-array cell below is truncated
      // without it, so 2.9999999 gives 2 there.
      return zol::TruncToInt64(d > 0 ? d + 1e-6 : d - 1e-6);
    }
    case ZOL_TFMREF: {
      TObject cell;
      if (!ZOL_FMRefIsCell(k, &cell)) return 0;
      if (cell.tag == ZOL_TINT) return cell.value.i;
      if (cell.tag == ZOL_TREAL) return zol::TruncToInt64(cell.value.d);
      if (cell.tag == ZOL_TINT64) return cell.value.i64;
      return 0;
    }
    default:
      return 0;
  }
}

int CompareKeys(const TObject* a, const TObject* b) {
  int64_t x, y;
  if (a->tag == b->tag) {
    if (a->tag == ZOL_TINT) {
      x = a->value.i;
      y = b->value.i;
    } else {
      x = a->value.i64;
      y = b->value.i64;
    }
  } else {
    // Mixed tags meet on one 64-bit scale, so an int 5 and an int64 5 compare equal.
    x = KeyNumber(a);
    y = KeyNumber(b);
  }
  return x < y ? -1 : x > y ? 1 : 0;
}

// Only the pointers are reordered; the nodes stay where they are in their table.
void SortIntKeys(Node** first, uint64_t n) {
  std::sort(first, first + n, [](const Node* a, const Node* b) { return CompareKeys(&a->key, &b->key) < 0; });
}

// Unlike a lookup through the global cache, this accepts a direct table only; a null v, another
// tag or a null table pointer all give null.
Hash* AsTable(TObject* v) { return v && v->tag == ZOL_THASH ? v->value.h : nullptr; }

// An existing table is kept with the keys it already has; size matters only when a new one is
// made.
Hash* ForceTarget(ZOL_State* L, TObject* target, int32_t size) {
  if (Hash* h = AsTable(target)) return h;
  return ZOL_ForceTable(L, target, size);
}

// Adds the keys of one row to fields.
void AddRowKeys(ZOL_State* L, Hash* row, Hash* fields, bool* anyString) {
  for (int32_t i = 0; i < row->strCount; ++i) {
    *anyString = true;
    // Setting a key that is already there adds nothing, so a field shared by several rows is
    // listed once, at the place of its first appearance.
    ZOL_HashSet(L, fields, &row->strIndex[i]->key);
  }
  for (int32_t i = 0; i < row->size; ++i)
    if (IsIntKey(&row->node[i])) ZOL_HashSet(L, fields, &row->node[i].key);
}

// The count is read before release gives the array away. Without out, the array stays with keys.
void HandOut(DynArray<Node*>& keys, Node*** out, int32_t* count) {
  if (count) *count = static_cast<int32_t>(keys.count());
  if (out) *out = keys.release();
}

}  // namespace

// The array elements are themselves pointers, so each argument is a pointer to a pointer. Node
// pointers work as well because a node begins with its key record.
int sort_int(const void* a, const void* b) {
  return CompareKeys(*static_cast<const TObject* const*>(a), *static_cast<const TObject* const*>(b));
}

// Comparing instead of subtracting avoids overflow: INT32_MIN minus 1 does not fit in an int32_t.
int compareint(const void* a, const void* b) {
  int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

int compareint64(const void* a, const void* b) {
  int64_t x = *static_cast<const int64_t*>(a), y = *static_cast<const int64_t*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Appends to keys, string keys first and then the sorted integer keys, and copies the keys into
// the target in the same order. The nodes listed belong to h, so the list holds only while h's
// nodes stay put.
void GetHashKeys(ZOL_State* L, Hash* h, DynArray<Node*>& keys, TObject* keysTarget, bool includeIntegers) {
  Hash* target = keysTarget ? ForceTarget(L, keysTarget, static_cast<int32_t>(h->used)) : nullptr;
  for (int32_t i = 0; i < h->strCount; ++i) {
    keys.push(h->strIndex[i]);
    if (target) ZOL_HashSet(L, target, &h->strIndex[i]->key);
  }
  // Integer keys are left out only when the table has no string key at all. Without
  // includeIntegers, a table with keys a, 1, 2 lists all three, while one with just 1, 2 lists
  // nothing.
  if (!includeIntegers && h->strCount == 0) return;
  // Sorting starts at this mark, so the string keys and whatever the caller already had in keys
  // keep their order.
  uint64_t first = keys.count();
  for (int32_t i = 0; i < h->size; ++i)
    if (IsIntKey(&h->node[i])) keys.push(&h->node[i]);
  SortIntKeys(keys.data() + first, keys.count() - first);
  if (target)
    for (uint64_t i = first; i < keys.count(); ++i) ZOL_HashSet(L, target, &keys[i]->key);
}

// Gathers the row keys into fields first and lists them afterwards. The list points at nodes of
// fields, and adding keys while it was being built could move them. Without allRows the search
// ends at the first entry that is a table, string-keyed entries being tried before integer-keyed
// ones.
void GetHashFields(ZOL_State* L, Hash* h, DynArray<Node*>& fieldList, TObject* fieldsValue, bool includeIntegers,
                   bool allRows) {
  Hash* fields = ForceTarget(L, fieldsValue, 0);
  bool anyString = false;
  bool done = false;
  for (int32_t i = 0; i < h->strCount && !done; ++i) {
    if (Hash* row = AsTable(&h->strIndex[i]->val)) {
      AddRowKeys(L, row, fields, &anyString);
      done = !allRows;
    }
  }
  for (int32_t i = 0; i < h->size && !done; ++i) {
    Node* n = &h->node[i];
    if (!IsIntKey(n)) continue;
    if (Hash* row = AsTable(&n->val)) {
      AddRowKeys(L, row, fields, &anyString);
      done = !allRows;
    }
  }
  if (!anyString && !includeIntegers) return;
  // This lists the whole of fields, including keys it held before the call.
  GetHashKeys(L, fields, fieldList, nullptr, includeIntegers);
}

// The two lists have different owners: keys points into h, fieldList into the table held by
// fields. Both must outlive their list unchanged.
void GetIndexFields(ZOL_State* L, Hash* h, DynArray<Node*>& keys, DynArray<Node*>& fieldList, TObject* keysTarget,
                    TObject* fields, bool allRows) {
  GetHashKeys(L, h, keys, keysTarget, true);
  GetHashFields(L, h, fieldList, fields, true, allRows);
}

// A null h still writes a count of 0 and an empty list.
void ZOL_HashGetIndexes(ZOL_State* L, Hash* h, Node*** out, int32_t* count, bool includeIntegers) {
  DynArray<Node*> keys;
  if (h) GetHashKeys(L, h, keys, nullptr, includeIntegers);
  HandOut(keys, out, count);
}

void ZOL_GetIndexes(ZOL_State* L, TObject* v, Node*** out, int32_t* count, bool includeIntegers) {
  // For a value that is not a table, out and count keep their old contents, so callers should set
  // them beforehand.
  if (Hash* h = AsTable(v)) ZOL_HashGetIndexes(L, h, out, count, includeIntegers);
}

int32_t ZOL_HashGetFields(ZOL_State* L, Hash* h, TObject* fields, Node*** out, int32_t* count, bool includeIntegers,
                          bool allRows) {
  DynArray<Node*> list;
  if (h) GetHashFields(L, h, list, fields, includeIntegers, allRows);
  // Taken before HandOut, which may empty the list.
  int32_t n = static_cast<int32_t>(list.count());
  HandOut(list, out, count);
  return n;
}

int32_t ZOL_GetFields(ZOL_State* L, TObject* v, TObject* fields, Node*** out, int32_t* count, bool includeIntegers,
                      bool allRows) {
  Hash* h = AsTable(v);
  if (!h) return 0;
  return ZOL_HashGetFields(L, h, fields, out, count, includeIntegers, allRows);
}

namespace {

// Collects and sorts the integer keys, allocates the requested blocks, then fills and hands them
// out together. Until the last allocation has succeeded no output is written, so a failure leaves
// the caller's variables as they were.
template <typename Int>
int SubItems(TObject* v, Int** ints, char*** texts, int32_t** lengths, int32_t* intCount, int32_t* strCount,
             bool wide) {
  Hash* h = AsTable(v);
  if (!h) return 0;
  std::vector<Int> keys;
  for (int32_t i = 0; i < h->size; ++i) {
    const TObject& k = h->node[i].key;
    if (k.tag == ZOL_TINT)
      keys.push_back(static_cast<Int>(k.value.i));
    else if (wide && k.tag == ZOL_TINT64)
      keys.push_back(static_cast<Int>(k.value.i64));
  }
  if (keys.size() >= 2) std::sort(keys.begin(), keys.end());
  // Every block is allocated before any is handed out, so a failure leaks none.
  Int* ib = nullptr;
  char** tb = nullptr;
  int32_t* lb = nullptr;
  size_t ns = static_cast<size_t>(h->strCount);
  ib = (ints && !keys.empty()) ? static_cast<Int*>(ZOL_Malloc(keys.size() * sizeof(Int))) : nullptr;
  tb = (texts && ns) ? static_cast<char**>(ZOL_Malloc(ns * sizeof(char*))) : nullptr;
  lb = (lengths && ns) ? static_cast<int32_t*>(ZOL_Malloc(ns * sizeof(int32_t))) : nullptr;
  if ((ints && !keys.empty() && !ib) || (texts && ns && !tb) || (lengths && ns && !lb)) {
    ZOL_Free(ib);
    ZOL_Free(tb);
    ZOL_Free(lb);
    // Running out of memory is reported by an int exception, not by the return value 0, which
    // means v is not a table.
    throw 1;
  }
  if (ib) memcpy(ib, keys.data(), keys.size() * sizeof(Int));
  for (size_t i = 0; i < ns; ++i) {
    TInternString* ts = h->strIndex[i]->key.value.ts;
    // The pointers refer to the table's own string text. The caller frees the outer block, not the
    // strings, and can use them only while those strings live.
    if (tb) tb[i] = ts ? ts->text : nullptr;
    if (lb) lb[i] = ts ? static_cast<int32_t>(ts->len) : 0;
  }
  if (ints) *ints = ib;
  if (texts) *texts = tb;
  if (lengths) *lengths = lb;
  if (intCount) *intCount = static_cast<int32_t>(keys.size());
  if (strCount) *strCount = h->strCount;
  return 1;
}

}  // namespace

int ZOL_HashGetSubItems(ZOL_State*, TObject* v, int32_t** ints, char*** texts, int32_t** lengths, int32_t* intCount,
                        int32_t* strCount) {
  return SubItems<int32_t>(v, ints, texts, lengths, intCount, strCount, false);
}

int ZOL_HashGetSubItems64(ZOL_State*, TObject* v, int64_t** ints, char*** texts, int32_t** lengths, int32_t* intCount,
                          int32_t* strCount) {
  return SubItems<int64_t>(v, ints, texts, lengths, intCount, strCount, true);
}
