// Sorting of tables, fixed arrays and matrices.
#include "runtime/value/sort.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/text/zolv2g.h"
#include "runtime/value/compare.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/lcore.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/matrix.h"
#include "runtime/value/records.h"
#include "runtime/value/stable_sort.h"
#include "runtime/value/stream/gcache.h"

namespace {

// A sort item: a bitwise copy of the value compared (never released) and the
// place it came from, kept as bytes because TObject has a destructor.
struct RawItem {
  // The value's bytes come first and the 4-byte place follows at offset sizeof(TObject). Plain
  // bytes also keep the item trivially copyable, which StableSort asserts at compile time.
  unsigned char bytes[sizeof(TObject) + 4];
};

inline const TObject* ValueOf(const RawItem& r) { return reinterpret_cast<const TObject*>(r.bytes); }
inline uint32_t PosOf(const RawItem& r) {
  uint32_t p;
  memcpy(&p, r.bytes + sizeof(TObject), 4);
  return p;
}
inline void SetItem(RawItem& r, const TObject* v, uint32_t pos) {
  memcpy(r.bytes, v, sizeof(TObject));
  memcpy(r.bytes + sizeof(TObject), &pos, 4);
}

// Items whose values are all reals, or all integers, sort on the bare number
// with the same order ZOL_CompObjLess gives them (NaN below every number).
struct RealItem {
  double v;
  uint32_t pos;
};
struct IntItem {
  int64_t v;
  uint32_t pos;
};

// Pulls number and place out of each item, sorts those smaller records, then writes only the
// places back. Afterwards the value bytes in an item no longer belong to the place beside them, so
// callers may use PosOf but not ValueOf.
template <typename T, typename Less>
void SortNumbers(std::vector<RawItem>& items, T (*read)(const TObject*), Less less) {
  std::vector<T> nums(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    nums[i] = read(ValueOf(items[i]));
    // The read functions leave pos at 0, so the item's place is filled in here.
    nums[i].pos = PosOf(items[i]);
  }
  zol::StableSort(nums.data(), nums.size(), less);
  // Only the places are read back from the items.
  for (size_t i = 0; i < items.size(); ++i) memcpy(items[i].bytes + sizeof(TObject), &nums[i].pos, 4);
}

RealItem ReadReal(const TObject* v) { return RealItem{v->value.d, 0}; }
// The two integer tags keep their number in different union members. Widening both to int64_t lets
// a mix of them be compared directly.
IntItem ReadInt(const TObject* v) { return IntItem{v->tag == ZOL_TINT ? v->value.i : v->value.i64, 0}; }

// Stable ascending by ZOL_CompObjLess with a fresh numeric-text flag per
// comparison; reversed when descending.
void SortItems(std::vector<RawItem>& items, bool numText, bool ascending) {
  // One pass decides whether a numeric path fits. ZOL_TINT mixed with ZOL_TINT64 counts as all
  // integers, while one real among integers clears both flags and leads to the general comparator.
  bool reals = true, ints = true;
  for (const RawItem& r : items) {
    uint8_t t = ValueOf(r)->tag;
    reals = reals && t == ZOL_TREAL;
    ints = ints && (t == ZOL_TINT || t == ZOL_TINT64);
    if (!reals && !ints) break;
  }
  if (reals) {
    SortNumbers<RealItem>(items, ReadReal, [](const RealItem& a, const RealItem& b) {
      // With < alone a NaN would tie with every number and the order would be inconsistent. The
      // second clause puts NaN below every number, and two NaNs tie.
      return a.v < b.v || (std::isnan(a.v) && !std::isnan(b.v));
    });
  } else if (ints) {
    SortNumbers<IntItem>(items, ReadInt, [](const IntItem& a, const IntItem& b) { return a.v < b.v; });
  } else {
    zol::StableSort(items.data(), items.size(), [numText](const RawItem& a, const RawItem& b) {
      // The flag is passed by address, so each comparison gets its own copy and nothing written to
      // it can carry over into the next one.
      bool nt = numText;
      return ZOL_CompObjLess(ValueOf(a), ValueOf(b), &nt);
    });
  }
  // Reversing the whole range also reverses ties: values 2(a), 1, 2(b) sort to 1, 2(a), 2(b) and
  // come out as 2(b), 2(a), 1.
  if (!ascending) std::reverse(items.begin(), items.end());
}

enum FieldKind { kByValue, kByInt, kByName };

// The kind decides which member counts: index for kByInt, name for kByName, neither for kByValue.
struct Field {
  FieldKind kind = kByValue;
  int32_t index = 0;
  TInternString* name = nullptr;
};

// Gives a borrowed pointer to what is compared for one value. A row that is not a table yields the
// shared nil object, so it still takes part in the sort instead of being dropped.
const TObject* SortValue(const Field& f, const TObject* v) {
  if (f.kind == kByValue) return v;
  if (v->tag != ZOL_THASH || !v->value.h) return get_zolO_nilobj();
  if (f.kind == kByInt) return ZOL_HashGetInt(v->value.h, f.index);
  return ZOL_HashGetString(v->value.h, f.name);
}

// The text of a field key, or false when the key is no text.
bool FieldText(const TObject* key, std::string* out) {
  switch (key->tag) {
    case ZOL_TSTRING:
    case ZOL_TSTRINGINDEX:
    case ZOL_TBINARY: {
      // A null text pointer is taken as empty text and still returns true, so such a key counts as
      // a name.
      const char* s = ZOL_AsString(key);
      out->assign(s ? s : "", static_cast<size_t>(s ? ZOL_StringLen(key) : 0));
      return true;
    }
    case ZOL_TWSTRING: {
      int64_t units = ZOL_WStringLen(key);
      *out = key->value.ws
                 ? zolv2g::Char16ToString(key->value.ws, static_cast<int>(std::min<int64_t>(units, INT32_MAX)))
                 : std::string();
      return true;
    }
    default:
      return false;
  }
}

// Looks for the name in the table itself, then in each row that is a table, and stops at the first
// hit. SortTable uses it to leave a table untouched when no row could supply the field.
bool HasName(Hash* h, TInternString* name) {
  if (ZOL_HashNodeGetString(h, name)) return true;
  for (int32_t i = 0; i < h->size; ++i) {
    const Node& n = h->node[i];
    if (n.key.tag != ZOL_TNIL && n.val.tag == ZOL_THASH && n.val.value.h && ZOL_HashNodeGetString(n.val.value.h, name))
      return true;
  }
  return false;
}

// Values that are all reals with the same other fields: moving a record is
// moving its number, so the numbers are sorted and written back in place.
bool SortUniformReals(const std::vector<Node*>& nodes, bool ascending) {
  // At least one node is required; SortTable calls this with two or more. A false result comes
  // before any write, so the caller can go on to the general path.
  const TObject& first = nodes[0]->val;
  for (Node* n : nodes)
    if (n->val.tag != ZOL_TREAL || n->val.aux != first.aux || n->val.own != first.own) return false;
  std::vector<RealItem> nums(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) nums[i] = RealItem{nodes[i]->val.value.d, static_cast<uint32_t>(i)};
  zol::StableSort(nums.data(), nums.size(), [](const RealItem& a, const RealItem& b) {
    return a.v < b.v || (std::isnan(a.v) && !std::isnan(b.v));
  });
  if (!ascending) std::reverse(nums.begin(), nums.end());
  // The nodes arrive in key order, so the k-th smallest number lands on the k-th key: keys 1, 5, 9
  // holding 3.0, 1.0, 2.0 end up holding 1.0, 2.0, 3.0.
  for (size_t k = 0; k < nodes.size(); ++k) nodes[k]->val.value.d = nums[k].v;
  return true;
}

int SortTable(ZOL_State* L, Hash* h, TObject* key, bool numText, bool ascending) {
  // This test comes before the lock test, so sorting an empty table succeeds even when it is
  // locked.
  if (h->used == 0) return 1;
  if (h->locks) {
    zolp_error(L, "sortarray locked");
    return 0;
  }
  Field f;
  std::string text;
  // A numeric key selects an integer field and a text key a named one. A key that is neither
  // leaves the field at kByValue, the same as passing no key.
  if (key && ZOL_NumberCheck(key)) {
    f.kind = kByInt;
    f.index = ZOL_AsInt(key);
  } else if (key && FieldText(key, &text)) {
    // The name is interned in the state that owns the table, with L as fallback, so the lookup
    // uses that state's strings.
    ZOL_State* owner = h->owner ? h->owner : L;
    f.kind = kByName;
    f.name = owner ? ZOL_SGetLstr(owner, text.data(), text.size(), nullptr) : nullptr;
    // With no such field there is nothing to order by. The table stays as it is and the call still
    // counts as a success.
    if (!f.name || !HasName(h, f.name)) return 1;
  }
  // Integer part: values move among the int keys, which keep their places.
  if (h->used - static_cast<uint64_t>(h->strCount) >= 2) {
    std::vector<Node*> nodes;
    for (int32_t i = 0; i < h->size; ++i)
      if (h->node[i].key.tag == ZOL_TINT) nodes.push_back(&h->node[i]);
    if (nodes.size() >= 2) {
      // Key order is the order before sorting: ties keep it.
      auto byKey = [](Node* a, Node* b) { return a->key.value.i < b->key.value.i; };
      if (!std::is_sorted(nodes.begin(), nodes.end(), byKey)) std::sort(nodes.begin(), nodes.end(), byKey);
      // The jump skips the general path but not the string part, which a table with both kinds of
      // key still needs.
      if (f.kind == kByValue && SortUniformReals(nodes, ascending)) goto strings;
      std::vector<RawItem> items(nodes.size());
      for (size_t i = 0; i < nodes.size(); ++i)
        SetItem(items[i], SortValue(f, &nodes[i]->val), static_cast<uint32_t>(i));
      SortItems(items, numText, ascending);
      // All values are gathered before the first is written back, because writing directly would
      // overwrite values still to be moved. With places 2, 0, 1 the first node gets the old third
      // value. The bits are moved without duplicating or releasing anything, so each value keeps
      // exactly one owner.
      std::vector<RawItem> moved(nodes.size());
      for (size_t k = 0; k < nodes.size(); ++k) memcpy(moved[k].bytes, &nodes[PosOf(items[k])]->val, sizeof(TObject));
      for (size_t k = 0; k < nodes.size(); ++k)
        memcpy(static_cast<void*>(&nodes[k]->val), moved[k].bytes, sizeof(TObject));
    }
  }
strings:
  // String part: the insertion order follows the sorted values.
  if (h->strCount >= 2) {
    size_t n = static_cast<size_t>(h->strCount);
    std::vector<RawItem> items(n);
    for (size_t i = 0; i < n; ++i) SetItem(items[i], &h->strIndex[i]->val, static_cast<uint32_t>(i));
    SortItems(items, numText, ascending);
    std::vector<Node*> order(n);
    // Here the nodes keep their values and only the index is permuted. The pointers are collected
    // first because strIndex is overwritten in the next loop.
    for (size_t k = 0; k < n; ++k) order[k] = h->strIndex[PosOf(items[k])];
    for (size_t k = 0; k < n; ++k) {
      h->strIndex[k] = order[k];
      // The key's aux holds the node's position in strIndex, so the two must change together.
      order[k]->key.aux = static_cast<int64_t>(k);
    }
    h->changes++;
  }
  return 1;
}

int SortMatrix(ZOL_State* L, TMatrix* m, TObject* key, bool numText, bool ascending) {
  if (m->lock) {
    zolp_error(L, "sorttable locked");
    return 0;
  }
  // A matrix with fewer than two rows, no cells or no column table, or a call without a key, has
  // nothing to sort and succeeds unchanged.
  if (!key || !m->columns || m->rows < 2 || !m->cells) return 1;
  TObject* slot = ZOL_HashGet(L, m->columns, key);
  // The column table must map the key to an integer in 0 to cols - 1. An unknown column therefore
  // leaves the matrix as it is and returns 1.
  if (slot->tag != ZOL_TINT || slot->value.i < 0 || slot->value.i >= m->cols) return 1;
  uint64_t cols = static_cast<uint64_t>(m->cols);
  uint64_t col = static_cast<uint64_t>(slot->value.i);
  size_t rows = static_cast<size_t>(m->rows);
  std::vector<RawItem> items(rows);
  // The first line of cells is not a data row, hence r + 1. With 3 columns and col 1, data row 0
  // is read from cell 1 * 3 + 1 = 4.
  for (size_t r = 0; r < rows; ++r) SetItem(items[r], &m->cells[(r + 1) * cols + col], static_cast<uint32_t>(r));
  SortItems(items, numText, ascending);
  uint64_t bytes = rows * cols * sizeof(TObject);
  TObject* copy = static_cast<TObject*>(std::malloc(bytes ? bytes : 1));
  // Nothing has been moved yet, so a failed allocation leaves the matrix intact.
  if (!copy) return 0;
  TObject* data = m->cells + cols;
  memcpy(static_cast<void*>(copy), data, bytes);
  for (size_t r = 0; r < rows; ++r) {
    uint32_t from = PosOf(items[r]);
    // Rows are read from the copy, so the order of writes does not matter, and rows already in
    // place are skipped. Whole rows move as bits, which keeps ownership of the cells unchanged.
    if (from != r) memcpy(static_cast<void*>(data + r * cols), copy + from * cols, cols * sizeof(TObject));
  }
  std::free(copy);
  return 1;
}

// The running fixed-array sort of this thread.
struct FMSortSlot {
  uint64_t offset;  // byte offset of the compared element within an item
  bool ascending;
};
// The qsort callback has no context argument, so column and direction travel through this slot. It
// is per thread so that sorts on different threads do not disturb each other.
thread_local FMSortSlot tFMSort{0, true};

template <typename T>
int CompareElements(const void* a, const void* b) {
  T x, y;
  memcpy(&x, static_cast<const char*>(a) + tFMSort.offset, sizeof(T));
  memcpy(&y, static_cast<const char*>(b) + tFMSort.offset, sizeof(T));
  int r;
  if (std::is_floating_point<T>::value) {
    bool nx = std::isnan(static_cast<double>(x)), ny = std::isnan(static_cast<double>(y));
    // NaN ranks below every number and equal to another NaN, which gives qsort a consistent order.
    // The sign change for descending then puts NaN last.
    r = (nx || ny) ? (nx && ny ? 0 : nx ? -1 : 1) : (x < y ? -1 : x > y ? 1 : 0);
  } else {
    r = x < y ? -1 : x > y ? 1 : 0;
  }
  return tFMSort.ascending ? r : -r;
}

template <typename T>
void SortElements(T* p, size_t n, bool ascending) {
  // std::sort needs a strict weak order, which NaN breaks, so NaNs are first moved out of its
  // range. Ascending 3, NaN, 1 puts NaN in front with mid at p + 1, and sorting the rest gives
  // NaN, 1, 3.
  if (std::is_floating_point<T>::value) {
    // NaNs first ascending, last descending; the rest by value.
    T* mid = ascending ? std::partition(p, p + n, [](T x) { return std::isnan(static_cast<double>(x)); })
                       : std::partition(p, p + n, [](T x) { return !std::isnan(static_cast<double>(x)); });
    T* lo = ascending ? mid : p;
    T* hi = ascending ? p + n : mid;
    if (ascending)
      std::sort(lo, hi);
    else
      std::sort(lo, hi, [](T x, T y) { return x > y; });
    return;
  }
  if (ascending)
    std::sort(p, p + n);
  else
    std::sort(p, p + n, [](T x, T y) { return x > y; });
}

}  // namespace

int compfixedmatrixdouble(const void* a, const void* b) { return CompareElements<double>(a, b); }
int compfixedmatrix(const void* a, const void* b) { return CompareElements<int32_t>(a, b); }
int compfixedmatrix64(const void* a, const void* b) { return CompareElements<int64_t>(a, b); }

int ZOL_QuickSortFMEx(ZOL_State* L, TObject* obj, TObject* key, bool ascending) {
  if (!obj || obj->tag != ZOL_TFIXEDMATRIX || !obj->value.fm) return 0;
  // Sorting writes into the buffer, so the object is first turned into a variable. That may change
  // what obj holds, which is why fm is read only afterwards and the tag tested again.
  ZOL_StaticToVariable(L, obj);
  TFixedMatrix* fm = obj->value.fm;
  if (!fm || obj->tag != ZOL_TFIXEDMATRIX) return 0;
  bool byKey = key && key->tag != ZOL_TNIL;
  uint64_t esize = static_cast<uint64_t>(ZOL_FMGetElementsize(fm));
  uint64_t column = 0;
  if (!byKey) {
    if (fm->dims != 1) return 0;
  } else {
    if (fm->dims != 2 || !ZOL_NumberCheck(key)) return 0;
    int64_t c = ZOL_AsInt64(key);
    if (c < 0 || static_cast<uint64_t>(c) >= fm->sizes[1]) return 0;
    column = static_cast<uint64_t>(c);
  }
  uint64_t n = fm->sizes[0];
  // Fewer than two rows or an empty buffer is already sorted, so success is returned before the
  // buffer is fetched.
  if (n < 2 || fm->bufsize == 0) return 1;
  char* base = static_cast<char*>(ZOL_FMGetBuffer(fm));
  if (!byKey) {
    switch (fm->type) {
      case ZOL_FM_DOUBLE:
        SortElements(reinterpret_cast<double*>(base), n, ascending);
        break;
      case ZOL_FM_INT32:
        SortElements(reinterpret_cast<int32_t*>(base), n, ascending);
        break;
      // Types other than double and int32 are handled as 64-bit integers; the comparator choice
      // below follows the same rule.
      default:
        SortElements(reinterpret_cast<int64_t*>(base), n, ascending);
        break;
    }
    return 1;
  }
  // The previous settings are put back afterwards, so an outer sort on this thread would keep its
  // own. Column 2 of 8-byte elements gives offset 16.
  FMSortSlot saved = tFMSort;
  tFMSort = FMSortSlot{column * esize, ascending};
  int (*cmp)(const void*, const void*) = fm->type == ZOL_FM_DOUBLE  ? compfixedmatrixdouble
                                         : fm->type == ZOL_FM_INT32 ? compfixedmatrix
                                                                    : compfixedmatrix64;
  // The item size is a whole row, so qsort moves complete rows while the comparator looks at one
  // element of each.
  qsort(base, n, ZOL_FMGetRawLineSize(fm, 0), cmp);
  tFMSort = saved;
  return 1;
}

int ZOL_QuickSortArrayEx(ZOL_State* L, TObject* obj, TObject* key, bool numText, bool ascending) {
  if (!obj) return 0;
  if (obj->tag == ZOL_THASH) return obj->value.h ? SortTable(L, obj->value.h, key, numText, ascending) : 0;
  if (obj->tag == ZOL_TFIXEDMATRIX) return ZOL_QuickSortFMEx(L, obj, key, ascending);
  return 0;
}

// Passing no key means sorting by value, so a two-dimensional fixed array fails here because it
// needs a column.
int ZOL_QuickSortArray(ZOL_State* L, TObject* obj, bool numText, bool ascending) {
  if (!obj || (obj->tag != ZOL_THASH && obj->tag != ZOL_TFIXEDMATRIX)) return 0;
  return ZOL_QuickSortArrayEx(L, obj, nullptr, numText, ascending);
}

int ZOL_QuickSortTableByField(ZOL_State* L, TObject* obj, TObject* key, bool numText, bool ascending) {
  if (!obj) return 0;
  switch (obj->tag) {
    case ZOL_THASH:
      return ZOL_QuickSortArrayEx(L, obj, key, numText, ascending);
    case ZOL_TFIXEDMATRIX:
      return ZOL_QuickSortFMEx(L, obj, key, ascending);
    case ZOL_TMATRIX:
      return obj->value.m ? SortMatrix(L, obj->value.m, key, numText, ascending) : 0;
    default:
      return 0;
  }
}
