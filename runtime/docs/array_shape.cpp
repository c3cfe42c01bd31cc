/*
 * Sorts tables and matrices into shape codes, lists their row and column keys, and inserts a key
 * at a chosen place by reordering or shifting entries. Listings gather raw key copies in vectors
 * and finish in one routine that allocates the caller's block, so nothing is handed out until the
 * list is complete. The two-level listing asks the classifier first, because only two-level shapes
 * have column keys to merge. Insertion changes the table in place and relies on each string key's
 * aux being its position in strIndex.
 */
#include "runtime/docs/array_shape.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/base/alloc.h"
#include "runtime/value/lobject.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/gcache.h"
#include "runtime/value/matrix.h"

namespace {

// A key record copied byte for byte: TObject's destructor would free the
// text that a shallow copy shares with its table.
struct RawKey {
  // (18 bytes, no padding: blocks of them are TObject arrays)
  unsigned char bytes[sizeof(TObject)];
  explicit RawKey(const TObject& k) { std::memcpy(bytes, &k, sizeof bytes); }
  const TObject& obj() const { return *reinterpret_cast<const TObject*>(bytes); }
};

inline bool IsIntKey(const TObject& k) { return k.tag == ZOL_TINT || k.tag == ZOL_TINT64; }
// Any tag but ZOL_TINT is read as i64, so the key must have passed IsIntKey first.
inline int64_t IntKey(const TObject& k) { return k.tag == ZOL_TINT ? k.value.i : k.value.i64; }

// A global-cache reference is not followed: it yields null here, like any other value that is no
// table.
Hash* TableOf(TObject* v) { return v && v->tag == ZOL_THASH ? v->value.h : nullptr; }

// Row kind of one table: 0 mixed or empty, 1 integer, 2 string.
uint8_t OuterKind(const Hash* h) {
  int64_t n = ZOL_HashRawGetN(const_cast<Hash*>(h));
  if (n == 0) return ZOL_SHAPE_MIXED;
  // Only string keys are counted apart: of 5 entries, strCount 0 gives 1, 5 gives 2 and 3 gives 0.
  if (h->strCount == 0) return ZOL_SHAPE_INT;
  if (h->strCount == n) return ZOL_SHAPE_STRING;
  return ZOL_SHAPE_MIXED;
}

// Rows are numbered, so only the codes with integer rows can result; the column names are the
// first m->cols cells. A name tagged ZOL_TINT64 counts with the non-integers here. A null matrix
// or one without columns gives 7.
uint8_t MatrixShape(TMatrix* m) {
  if (!m || m->cols <= 0) return 7;
  bool ints = false, others = false;
  for (int32_t c = 0; c < m->cols; ++c) (m->cells[c].tag == ZOL_TINT ? ints : others) = true;
  return ints && others ? 7 : ints ? 4 : 3;
}

// Sorted copies of the integer keys of h.
void IntKeys(Hash* h, std::vector<RawKey>& out) {
  // Only the part appended here is sorted, so keys already in out keep their places; the column
  // union depends on this to keep its strings in front.
  size_t first = out.size();
  for (int32_t i = 0; i < h->size; ++i)
    if (IsIntKey(h->node[i].key)) out.emplace_back(h->node[i].key);
  std::sort(out.begin() + first, out.end(),
            [](const RawKey& a, const RawKey& b) { return IntKey(a.obj()) < IntKey(b.obj()); });
}

void StringKeys(Hash* h, std::vector<RawKey>& out) {
  for (int32_t i = 0; i < h->strCount; ++i) out.emplace_back(h->strIndex[i]->key);
}

void HandOut(const std::vector<RawKey>& keys, TObject** out, int32_t* count) {
  *out = nullptr;
  *count = 0;
  if (keys.empty()) return;
  // A failed allocation throws 255 with the outputs already null and 0, so the caller never sees a
  // count without a block.
  auto* block = static_cast<TObject*>(ZOL_Malloc(sizeof(TObject) * keys.size()));
  if (!block) throw 255;
  std::memcpy(static_cast<void*>(block), keys.data(), sizeof(RawKey) * keys.size());
  *out = block;
  *count = static_cast<int32_t>(keys.size());
}

// Both lists or, when memory runs out, neither.
void HandOutBoth(const std::vector<RawKey>& r, const std::vector<RawKey>& c, TObject** rows, int32_t* rowCount,
                 TObject** cols, int32_t* colCount) {
  HandOut(r, rows, rowCount);
  try {
    HandOut(c, cols, colCount);
  } catch (...) {
    // The caller gets an exception instead of a result, so the row block would leak if it were not
    // released here.
    ZOL_Free(*rows);
    *rows = nullptr;
    *rowCount = 0;
    throw;
  }
}

void ListKeys(Hash* h, std::vector<RawKey>& keys, int mode) {
  if (mode == 0 || mode == 1) IntKeys(h, keys);
  if (mode == 0 || mode == 2) StringKeys(h, keys);
}

}  // namespace

uint8_t ZOL_GetArrayType(ZOL_State*, TObject* value, bool outerOnly) {
  if (value && value->tag == ZOL_TMATRIX) return MatrixShape(value->value.m);
  Hash* h = TableOf(value);
  if (!h) return ZOL_SHAPE_NONE;
  const uint8_t outer = OuterKind(h);
  if (outerOnly) return outer;
  enum { kUnset = 255, kMixed = 254 };
  int inner = kUnset;
  for (int32_t i = 0; i < h->size; ++i) {
    const Node& n = h->node[i];
    if (n.key.tag == ZOL_TNIL) continue;
    Hash* row = n.val.tag == ZOL_THASH ? n.val.value.h : nullptr;
    // A single value that is not a table makes the whole value one-level, even when the other
    // entries are tables.
    if (!row) return outer;
    const uint8_t k = OuterKind(row);
    // Once mixed, inner stays mixed, since 254 differs from every row kind. An empty row also
    // counts as mixed.
    if (k == ZOL_SHAPE_MIXED || (inner != kUnset && inner != k))
      inner = kMixed;
    else
      inner = k;
  }
  if (inner == kUnset) return outer;
  static const uint8_t codes[3][3] = {
      // inner: integer, string, mixed
      {10, 11, 9},  // outer mixed
      {4, 3, 7},    // outer integer
      {5, 6, 8},    // outer string
  };
  // Integer row keys over rows that all have string keys give outer 1 and col 1, hence code 3.
  const int col = inner == ZOL_SHAPE_INT ? 0 : inner == ZOL_SHAPE_STRING ? 1 : 2;
  return codes[outer][col];
}

// Reduces a two-level code to its row kind, for example 8 to 2; codes 0 to 2 and 12 come back
// unchanged.
uint8_t ZOL_GetSingleArrayType(uint8_t code) {
  switch (code) {
    case 3:
    case 4:
    case 7:
      return 1;
    case 5:
    case 6:
    case 8:
      return 2;
    case 9:
    case 10:
    case 11:
      return 0;
    default:
      return code;
  }
}

bool ZOL_isSingleArray(uint8_t code) { return code <= 2; }
bool ZOL_isDoubleArray(uint8_t code) { return code >= 3 && code != ZOL_SHAPE_NONE; }

void ZOL_GetArrayIndex(ZOL_State*, TObject* table, TObject** keys, int32_t* count, int mode) {
  std::vector<RawKey> list;
  if (Hash* h = TableOf(table)) ListKeys(h, list, mode);
  HandOut(list, keys, count);
}

void ZOL_GetDoubleArrayIndex(ZOL_State* L, TObject* value, TObject** rows, int32_t* rowCount, TObject** cols,
                             int32_t* colCount, uint8_t* shape, int mode) {
  *rows = *cols = nullptr;
  *rowCount = *colCount = 0;
  *shape = ZOL_GetArrayType(L, value, false);
  if (value && value->tag == ZOL_TMATRIX) {
    TMatrix* m = value->value.m;
    std::vector<RawKey> r, c;
    if (m) {
      TObject k;
      k.tag = ZOL_TINT;
      for (int32_t i = 0; i < m->rows; ++i) {
        // Clears all eight bytes before the 32-bit member is set, because the record is copied
        // whole, unused half included.
        k.value.i64 = 0;
        k.value.i = i;
        r.emplace_back(k);
      }
      for (int32_t i = 0; i < m->cols; ++i) c.emplace_back(m->cells[i]);
    }
    HandOutBoth(r, c, rows, rowCount, cols, colCount);
    return;
  }
  Hash* h = TableOf(value);
  if (!h) return;
  std::vector<RawKey> r;
  ListKeys(h, r, mode);
  // A one-level table has row keys only, so the column list stays null with count 0.
  if (r.empty() || !ZOL_isDoubleArray(*shape)) {
    HandOut(r, rows, rowCount);
    return;
  }
  // The union of the rows' keys: a scratch table drops repeats.
  std::vector<RawKey> strs;
  TObject seen;
  Hash* set = ZOL_ForceTable(L, &seen, 16);
  try {
    // Gathers columns from rows under integer and string keys alike; mode limits only the row
    // list.
    auto visit = [&](const TObject& row) {
      Hash* rh = row.tag == ZOL_THASH ? row.value.h : nullptr;
      if (!rh) return;
      for (int32_t i = 0; i < rh->strCount; ++i) {
        const int64_t before = ZOL_HashRawGetN(set);
        ZOL_HashSet(L, set, &rh->strIndex[i]->key);
        // A grown count marks a name met for the first time: rows with b, a and then a, c give b,
        // a, c. The copy is taken from the row's key, not from the scratch table, which is freed
        // before the list is handed out.
        if (ZOL_HashRawGetN(set) != before) strs.emplace_back(rh->strIndex[i]->key);
      }
      // Integers need no order of arrival, as they are read back from the scratch table and
      // sorted.
      for (int32_t i = 0; i < rh->size; ++i)
        if (IsIntKey(rh->node[i].key)) ZOL_HashSet(L, set, &rh->node[i].key);
    };
    for (int32_t i = 0; i < h->size; ++i)
      if (IsIntKey(h->node[i].key)) visit(h->node[i].val);
    for (int32_t i = 0; i < h->strCount; ++i) visit(h->strIndex[i]->val);
    std::vector<RawKey> c = strs;
    IntKeys(set, c);
    ZOL_FreeObjectContent(L, &seen);
    HandOutBoth(r, c, rows, rowCount, cols, colCount);
  } catch (...) {
    ZOL_FreeObjectContent(L, &seen);
    throw;
  }
}

// An empty table passes. The flag numbers takes precedence over strings, and tag is compared only
// when both are false.
bool ZOL_IsNArray(TObject* value, bool numbers, bool strings, int tag) {
  Hash* h = TableOf(value);
  if (!h || h->strCount != 0) return false;
  const int64_t n = ZOL_HashRawGetN(h);
  for (int32_t i = 0; i < h->size; ++i) {
    const Node& node = h->node[i];
    if (node.key.tag == ZOL_TNIL) continue;
    if (!IsIntKey(node.key)) return false;
    const int64_t k = IntKey(node.key);
    if (k < 0 || k >= n) return false;  // n distinct keys inside 0..n-1 are exactly 0..n-1
    const uint8_t t = node.val.tag;
    if (numbers) {
      if (t != ZOL_TINT && t != ZOL_TREAL && t != ZOL_TINT64) return false;
    } else if (strings) {
      if (t != ZOL_TSTRING) return false;
    } else if (t != tag) {
      return false;
    }
  }
  return true;
}

bool ZOL_IsNNArray(TObject* value) { return ZOL_IsNArray(value, true, false, 0); }
bool ZOL_IsNSArray(TObject* value) { return ZOL_IsNArray(value, false, true, 0); }
bool ZOL_IsNTArray(TObject* value, int tag) { return ZOL_IsNArray(value, false, false, tag); }

TObject* ZOL_InsertIndex(ZOL_State* L, TObject* table, TObject* key, TObject* beforeKey, int typeTag) {
  if (!table || !key) return nullptr;
  if (table->tag != ZOL_THASH && table->tag != ZOL_TGLOBALCACHE) return nullptr;
  if (table->tag == ZOL_TGLOBALCACHE) {
    TObject* ref = ZOL_GetObjectRef(table);
    if (!ref || ref->tag != ZOL_THASH) return nullptr;
  }
  // The table is looked up after this call, because TableOf accepts only ZOL_THASH and a cache
  // reference must have become a table by then.
  ZOL_StaticToVariable(L, table);
  Hash* h = TableOf(table);
  if (!h) return nullptr;
  auto typed = [&](TObject* slot) {
    if (typeTag != -1) ZOL_SetType(L, slot, typeTag);
    return slot;
  };
  switch (key->tag) {
    case ZOL_TSTRING:
    case ZOL_TSTRINGINDEX: {
      if (ZOL_HashNodeGet(h, key)) return nullptr;
      TObject* slot = ZOL_HashSet(L, h, key);
      Node* added = ZOL_NodeFromValue(slot);
      if (beforeKey && (beforeKey->tag == ZOL_TSTRING || beforeKey->tag == ZOL_TSTRINGINDEX)) {
        Node* before = ZOL_HashNodeGet(h, beforeKey);
        if (before && before != added && before->key.tag == ZOL_TSTRINGINDEX) {
          const int32_t to = static_cast<int32_t>(before->key.aux);
          const int32_t from = static_cast<int32_t>(added->key.aux);
          // With a, b, c at 0 to 2, inserting x before b gives from 3 and to 1: b and c move to 2
          // and 3, and x takes 1.
          if (to >= 0 && to < from && from < h->strCount && h->strIndex[from] == added) {
            std::memmove(h->strIndex + to + 1, h->strIndex + to, sizeof(Node*) * static_cast<size_t>(from - to));
            h->strIndex[to] = added;
            // Every moved node gets its new position in aux, since the next insertion reads
            // positions from there.
            for (int32_t i = to; i <= from; ++i) h->strIndex[i]->key.aux = i;
          }
        }
      }
      return typed(slot);
    }
    case ZOL_TINT:
    case ZOL_TREAL:
    case ZOL_TINT64: {
      Node* present = ZOL_HashNodeGet(h, key);
      if (!present) return typed(ZOL_HashSet(L, h, key));
      if (key->tag == ZOL_TREAL && key->value.d != std::trunc(key->value.d)) return nullptr;
      // Taken from the stored key, because IntKey cannot read a real argument such as 3.0.
      const int64_t k = IntKey(present->key);
      if (k == INT64_MAX) return nullptr;
      // The first absent key above k ends the run that moves up by one.
      int64_t end = k + 1;
      while (ZOL_HashNodeGetInt64(h, end)) {
        // Stops before end would overflow; nothing has been changed yet, so null still means an
        // untouched table.
        if (end == INT64_MAX) return nullptr;
        ++end;
      }
      ZOL_HashSetInt64(L, h, end);  // may rehash: node pointers are taken after
      // Runs downwards so that each value is copied before its slot is overwritten. With keys 3,
      // 4, 5 and 8, inserting 4 adds 6, moves 5 to 6 and 4 to 5, and leaves 3 and 8 alone.
      for (int64_t j = end; j > k; --j) {
        TObject* dst = &ZOL_HashNodeGetInt64(h, j)->val;
        TObject* src = &ZOL_HashNodeGetInt64(h, j - 1)->val;
        std::memcpy(static_cast<void*>(dst), src, sizeof(TObject));
      }
      TObject* slot = &ZOL_HashNodeGetInt64(h, k)->val;
      // The old content now belongs to the slot above, so the fields are reset directly; freeing
      // them would destroy the moved value.
      slot->tag = ZOL_TNIL;
      slot->value.i64 = 0;
      slot->aux = 0;
      slot->own = ZOL_OWN_OWNED;
      return typed(slot);
    }
    default:
      return nullptr;
  }
}

void ZOL_InsertField(ZOL_State* L, TObject* table, TObject* key, TObject* beforeKey, int typeTag) {
  if (!table) return;
  if (table->tag == ZOL_TGLOBALCACHE) {
    TObject* ref = ZOL_GetObjectRef(table);
    if (!ref || ref->tag != ZOL_THASH) return;
    ZOL_StaticToVariable(L, table);
  }
  Hash* h = TableOf(table);
  if (!h) return;
  for (int32_t i = 0; i < h->size; ++i) {
    Node& n = h->node[i];
    // The result is ignored: a row that refuses the key stays as it was and the remaining rows are
    // still handled.
    if (n.key.tag != ZOL_TNIL && n.val.tag == ZOL_THASH) ZOL_InsertIndex(L, &n.val, key, beforeKey, typeTag);
  }
}
