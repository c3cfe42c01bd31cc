// Compact table forms of the stream: packed tables (0x85) and quick arrays (0x90).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/value/stream/stream_internal.h"

namespace zol_stream {
namespace {

constexpr int32_t kMissingInt = 1467280569;  // 0x5774ECB9
constexpr double kMissingReal = 1467280569.0;
constexpr int64_t kMissingInt64 = 7212392671467280569LL;  // 0x641790EBFB7018B9
constexpr uint32_t kMissingText = 0xFFFFFFFFu;
// Cells without bytes (nil columns, fields of other types) are legal, so a compact table may
// make more values than it has bytes; but only so many per byte, or a few bytes could claim
// billions. Four per byte lets each 4-byte column carry 15 empty ones beside it.
constexpr uint64_t kCellsPerByte = 4;
constexpr uint64_t kMinCellAllowance = 65536;
uint64_t CellBound(uint64_t bytes) { return std::max(bytes * kCellsPerByte, kMinCellAllowance); }

// Truncation toward zero of a real, defined for every input (out of range and NaN give INT64_MIN,
// as the processor's conversion does).
int64_t Trunc64(double x) {
  if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(x);
}
int64_t NudgedTrunc(double x) { return Trunc64(x > 0 ? x + 0.000001 : x - 0.000001); }

// A row's value under a field; interned keys are resolved once per owner state.
struct FieldKey {
  ZOL_State* owner = nullptr;
  TInternString* key = nullptr;
  bool resolved = false;
};

TObject* RowValue(Hash* row, const TFieldDescr& f, FieldKey& fk) {
  if (!row) return nullptr;
  if (!fk.resolved || fk.owner != row->owner) {
    uint32_t hash = 0;
    fk.key = row->owner ? ZOL_SGetLstr(row->owner, f.name, f.len, &hash) : nullptr;
    fk.owner = row->owner;
    fk.resolved = true;
  }
  if (!fk.key) return nullptr;
  TObject* v = ZOL_HashGetString(row, fk.key);
  if (!v || v == ZOL_GetGlobalNilObj()) return nullptr;
  return v;
}

bool IsIntKey(const TObject& k) { return k.tag == ZOL_TINT || k.tag == ZOL_TINT64; }
int64_t IntKey(const TObject& k) { return k.tag == ZOL_TINT ? k.value.i : k.value.i64; }

// Grid-compute values are computed in place before a tag is judged; a compute that keeps
// producing deferred values is given up on.
void Settle(ZOL_State* L, TObject* v) {
  for (int i = 0; i < 64 && v->tag == ZOL_TGRIDCOMPUTE; ++i) ZOL_StreamPrepareGC(L, v);
}

bool QuickTag(uint8_t t) {
  switch (t) {
    case ZOL_TINT:
    case ZOL_TREAL:
    case ZOL_TSTRING:
    case ZOL_THASH:
    case ZOL_TNIL:
    case ZOL_TBINARY:
    case ZOL_TINT64:
    case ZOL_TWSTRING:
      return true;
    default:
      return false;
  }
}

// Elements of a table in stream order: insertion order of a record, node order of an array.
template <class F>
void ForEachElement(Hash* h, F&& f) {
  for (Node* n = ZOL_HashGetFirstNode(h); n; n = ZOL_HashGetNextNode(h, n)) f(n);
}

// True when the integer keys are exactly 0..used-1 with key i at node i and no string keys.
bool DenseIntKeys(Hash* h) {
  if (h->strCount != 0) return false;
  uint64_t n = h->used;
  if (n > static_cast<uint64_t>(h->size)) return false;
  for (uint64_t i = 0; i < n; ++i) {
    const TObject& k = h->node[i].key;
    if (k.tag != ZOL_TINT || k.value.i != static_cast<int32_t>(i)) return false;
  }
  return true;
}

inline void PutAt(TStream* s, uint64_t at, int32_t v) { std::memcpy(s->data + at, &v, 4); }

int32_t PoolLen(uint64_t n) {
  if (n > 0x7FFFFFFFu) throw int(kErrSizeLimit);
  return static_cast<int32_t>(n);
}

void WritePoolText(TStream* s, uint64_t at, TStream* pool, const char* p, uint64_t n) {
  PutAt(s, at, PoolLen(pool->size));
  PutAt(s, at + 4, PoolLen(n));
  if (n) pool->Write(p, n);
}

// ---- quick block reading ----
struct QuickBlock {
  uint64_t begin;  // absolute offset of the block
  uint64_t end;    // begin + block size
  uint64_t pool;   // absolute offset of the string pool
};

int32_t BlockI32(TStream* s, uint64_t at) {
  int32_t v;
  std::memcpy(&v, s->data + at, 4);
  return v;
}

// A (pool offset, length) pair, checked to lie inside the block.
std::pair<const char*, uint64_t> PoolPair(TStream* s, const QuickBlock& b, uint64_t at) {
  if (at + 8 > b.end) Malformed();
  int32_t off = BlockI32(s, at);
  int32_t len = BlockI32(s, at + 4);
  if (off < 0 || len < 0) Malformed();
  uint64_t start = b.pool + static_cast<uint64_t>(off);
  if (start > b.end || static_cast<uint64_t>(len) > b.end - start) Malformed();
  return {reinterpret_cast<const char*>(s->data + start), static_cast<uint64_t>(len)};
}

// Slot of element i of a quick block: under its row-key text when the block has k keys,
// else under the integer i.
TObject* ElementSlot(ZOL_State* L, Hash* h, TStream* s, const QuickBlock& b, int32_t k, int32_t i) {
  if (!k) return ZOL_HashSetInt(L, h, i);
  auto key = PoolPair(s, b, b.begin + 28 + 8 * static_cast<uint64_t>(i));
  return ZOL_HashSetSZStringEx(L, h, key.first, key.second);
}

}  // namespace
}  // namespace zol_stream

using namespace zol_stream;

// ======================= packed tables =======================

int ZOL_Get1ArrayFieldType(ZOL_State* L, Hash* h, const char* name) {
  if (!h || !name) return ZOL_TNIL;
  TObject* v = ZOL_HashGetSZString(L, h, name);
  if (!v || v == ZOL_GetGlobalNilObj()) return ZOL_TNIL;
  return v->tag;
}

int ZOL_Get2ArrayFieldType(ZOL_State* L, Hash* h, const char* name) {
  (void)L;
  if (!h || !name) return ZOL_TNIL;
  TFieldDescr f{0, name, static_cast<uint32_t>(std::strlen(name))};
  FieldKey fk;
  bool sawInt = false, sawInt64 = false;
  for (int32_t i = 0; i < h->size; ++i) {
    Node& n = h->node[i];
    if (!IsIntKey(n.key) || n.val.tag != ZOL_THASH) continue;
    TObject* v = RowValue(n.val.value.h, f, fk);
    if (!v || v->tag == ZOL_TNIL) continue;
    if (v->tag == ZOL_TINT) {
      sawInt = true;
    } else if (v->tag == ZOL_TINT64) {
      sawInt64 = true;
    } else {
      return v->tag;
    }
  }
  if (sawInt64) return ZOL_TINT64;
  if (sawInt) return ZOL_TINT;
  return ZOL_TNIL;
}

namespace zol_stream {
namespace {
// Writes one row's cells; keys caches each field's interned name across rows.
void WriteRow(TObject* row, TStream* s, const std::vector<TFieldDescr>& fields, std::vector<FieldKey>& keys,
              int digits) {
  Hash* h = row && row->tag == ZOL_THASH ? row->value.h : nullptr;
  for (size_t fi = 0; fi < fields.size(); ++fi) {
    const TFieldDescr& f = fields[fi];
    TObject* v = RowValue(h, f, keys[fi]);
    uint8_t t = v ? v->tag : static_cast<uint8_t>(ZOL_TNIL);
    switch (f.type) {
      case ZOL_TINT: {
        int32_t x = kMissingInt;
        if (t == ZOL_TINT) x = v->value.i;
        else if (t == ZOL_TREAL) x = static_cast<int32_t>(static_cast<uint32_t>(NudgedTrunc(v->value.d)));
        else if (t == ZOL_TINT64) x = static_cast<int32_t>(static_cast<uint32_t>(Trunc64(static_cast<double>(v->value.i64))));
        PutI32(s, x);
        break;
      }
      case ZOL_TREAL: {
        double x = kMissingReal;
        if (t == ZOL_TREAL) x = RoundReal(digits, v->value.d);
        else if (t == ZOL_TINT) x = v->value.i;
        else if (t == ZOL_TINT64) x = static_cast<double>(v->value.i64);
        PutF64(s, x);
        break;
      }
      case ZOL_TINT64: {
        int64_t x = kMissingInt64;
        if (t == ZOL_TINT64) x = v->value.i64;
        else if (t == ZOL_TINT) x = v->value.i;
        else if (t == ZOL_TREAL) x = NudgedTrunc(v->value.d);
        PutI64(s, x);
        break;
      }
      case ZOL_TSTRING:
      case ZOL_TSTRINGINDEX:
      case ZOL_TWSTRING: {
        const char* p = t == f.type ? ZOL_AsString(v) : nullptr;
        if (!p) {
          PutU32(s, kMissingText);
          break;
        }
        if (f.type == ZOL_TWSTRING) {
          uint64_t n = static_cast<uint64_t>(ZOL_WStringLen(v));
          PutLen(s, n);
          if (n) s->Write(p, 2 * n);
          PutU8(s, 0);
          PutU8(s, 0);
        } else {
          uint64_t n = static_cast<uint64_t>(ZOL_StringLen(v));
          PutLen(s, n);
          if (n) s->Write(p, n);
          PutU8(s, 0);
        }
        break;
      }
      default:
        break;
    }
  }
}

// Field types of every column in one pass over the rows, by the rule of ZOL_Get2ArrayFieldType.
std::vector<uint8_t> FieldTypes(Hash* h, const std::vector<TFieldDescr>& fields) {
  size_t n = fields.size();
  std::vector<FieldKey> keys(n);
  std::vector<uint8_t> decided(n, 0), sawInt(n, 0), sawInt64(n, 0);
  std::vector<uint8_t> types(n, ZOL_TNIL);
  size_t open = n;
  for (int32_t i = 0; i < h->size && open; ++i) {
    Node& node = h->node[i];
    if (!IsIntKey(node.key) || node.val.tag != ZOL_THASH) continue;
    for (size_t fi = 0; fi < n; ++fi) {
      if (decided[fi]) continue;
      TObject* v = RowValue(node.val.value.h, fields[fi], keys[fi]);
      if (!v || v->tag == ZOL_TNIL) continue;
      if (v->tag == ZOL_TINT) {
        sawInt[fi] = 1;
      } else if (v->tag == ZOL_TINT64) {
        sawInt64[fi] = 1;
      } else {
        types[fi] = v->tag;
        decided[fi] = 1;
        --open;
      }
    }
  }
  for (size_t fi = 0; fi < n; ++fi)
    if (!decided[fi]) types[fi] = sawInt64[fi] ? ZOL_TINT64 : sawInt[fi] ? ZOL_TINT : ZOL_TNIL;
  return types;
}
}  // namespace
}  // namespace zol_stream

void ZOL_Write1StrArrayToStream(ZOL_State* L, TObject* row, TStream* s, const std::vector<TFieldDescr>& fields,
                                int digits) {
  (void)L;
  std::vector<FieldKey> keys(fields.size());
  WriteRow(row, s, fields, keys, digits);
}

void ZOL_PackedTableToStream(ZOL_State* L, Hash* h, TStream* s, int digits) {
  // Rows: the table-valued integer keys, written in ascending key order (sorted, so sparse keys
  // cost nothing extra).
  std::vector<std::pair<int64_t, TObject*>> rows;
  if (h) {
    for (int32_t i = 0; i < h->size; ++i) {
      Node& n = h->node[i];
      if (IsIntKey(n.key) && n.val.tag == ZOL_THASH && n.val.value.h) rows.emplace_back(IntKey(n.key), &n.val);
    }
  }
  std::sort(rows.begin(), rows.end(),
            [](const std::pair<int64_t, TObject*>& a, const std::pair<int64_t, TObject*>& b) { return a.first < b.first; });
  Hash* first = rows.empty() ? nullptr : rows.front().second->value.h;
  int32_t f = first ? first->strCount : 0;
  if (rows.empty() || f <= 0) {
    PutI32(s, 0);
    return;
  }
  if (rows.size() > 0x7FFFFFFFu) throw int(kErrSizeLimit);
  PutI32(s, static_cast<int32_t>(rows.size()));
  PutI32(s, f);
  std::vector<TFieldDescr> fields;
  fields.reserve(static_cast<size_t>(f));
  for (int32_t i = 0; i < f; ++i) {
    TInternString* name = first->strIndex[i]->key.value.ts;
    fields.push_back(TFieldDescr{0, name->text, static_cast<uint32_t>(name->len)});
  }
  std::vector<uint8_t> types = FieldTypes(h, fields);
  for (int32_t i = 0; i < f; ++i) {
    fields[i].type = types[i];
    PutU8(s, types[i]);
    PutLen(s, fields[i].len);
    s->Write(fields[i].name, fields[i].len);
    PutU8(s, 0);
  }
  std::vector<FieldKey> keys(fields.size());
  for (auto& r : rows) WriteRow(r.second, s, fields, keys, digits);
  (void)L;
}

namespace zol_stream {
namespace {
// Reads one row; keys, when given, are the fields' names interned in L.
void ReadRow(ZOL_State* L, Hash* h, TStream* s, const std::vector<TFieldDescr>& fields, const TObject* keys) {
  for (size_t fi = 0; fi < fields.size(); ++fi) {
    const TFieldDescr& f = fields[fi];
    TObject* slot = keys ? ZOL_HashSet(L, h, &keys[fi]) : ZOL_HashSetSZStringEx(L, h, f.name, f.len);
    ZOL_FreeObjectContent(L, slot);  // a repeated field name reuses the slot
    switch (f.type) {
      case ZOL_TINT: {
        int32_t x = GetI32(s);
        if (x != kMissingInt) {
          slot->tag = ZOL_TINT;
          slot->value.i64 = 0;
          slot->value.i = x;
        }
        break;
      }
      case ZOL_TREAL: {
        double x = GetF64(s);
        if (!(x == kMissingReal)) {
          slot->tag = ZOL_TREAL;
          slot->value.d = x;
        }
        break;
      }
      case ZOL_TINT64: {
        int64_t x = GetI64(s);
        if (x != kMissingInt64) {
          slot->tag = ZOL_TINT64;
          slot->value.i64 = x;
        }
        break;
      }
      case ZOL_TSTRING:
      case ZOL_TSTRINGINDEX: {
        int32_t n = GetI32(s);
        if (n < 0) break;
        Need(s, static_cast<uint64_t>(n) + 1);
        const char* p = reinterpret_cast<const char*>(Cur(s));
        if (f.type == ZOL_TSTRING) {
          MakeString(L, slot, p, static_cast<uint64_t>(n));
        } else {
          slot->value.ts = ZOL_SNewLstr(L, p, static_cast<size_t>(n));
          slot->aux = 0;
          slot->tag = ZOL_TSTRINGINDEX;
        }
        s->position += static_cast<uint64_t>(n) + 1;
        break;
      }
      case ZOL_TWSTRING: {
        int32_t n = GetI32(s);
        if (n < 0) break;
        uint64_t bytes = 2 * (static_cast<uint64_t>(n) + 1);
        Need(s, bytes);
        MakeWString(L, slot, Cur(s), static_cast<uint64_t>(n));
        s->position += bytes;
        break;
      }
      default:
        break;
    }
  }
}
}  // namespace
}  // namespace zol_stream

void ZOL_Read1StrArrayFromStream(ZOL_State* L, TObject* row, TStream* s, const std::vector<TFieldDescr>& fields) {
  ReadRow(L, row->value.h, s, fields, nullptr);
}

void ZOL_StreamToPackedTable(ZOL_State* L, TStream* s, Hash* h) {
  int32_t r = GetI32(s);
  if (r == 0) return;
  if (r < 0) Malformed();
  int32_t f = GetI32(s);
  // Rows without fields would be free to claim: refuse them, as counts the input cannot hold.
  if (f <= 0 || 6 * static_cast<uint64_t>(f) > s->Left()) Malformed();
  std::vector<TFieldDescr> fields;
  fields.reserve(static_cast<size_t>(f));
  uint64_t minRow = 0;
  for (int32_t i = 0; i < f; ++i) {
    Need(s, 6);
    uint8_t type = GetU8(s);
    int32_t n = GetI32(s);
    if (n < 0) Malformed();
    Need(s, static_cast<uint64_t>(n) + 1);
    fields.push_back(TFieldDescr{type, reinterpret_cast<const char*>(Cur(s)), static_cast<uint32_t>(n)});
    s->position += static_cast<uint64_t>(n) + 1;
    switch (type) {
      case ZOL_TINT:
      case ZOL_TSTRING:
      case ZOL_TSTRINGINDEX:
      case ZOL_TWSTRING:
        minRow += 4;
        break;
      case ZOL_TREAL:
      case ZOL_TINT64:
        minRow += 8;
        break;
      default:
        break;
    }
  }
  // Each row takes at least the smallest cells its fields allow; and since fields without cell
  // bytes cost the input nothing, the number of values made is bounded as well.
  uint64_t rows = static_cast<uint64_t>(r);
  if (rows * minRow > s->Left() || rows * static_cast<uint64_t>(f) > CellBound(s->Left())) Malformed();
  // Field names are interned once; every row then sets its keys by address.
  std::vector<TObject> keys(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    keys[i].tag = ZOL_TSTRINGINDEX;
    keys[i].own = ZOL_OWN_BORROWED;
    keys[i].value.ts = ZOL_SNewLstr(L, fields[i].name, fields[i].len);
  }
  for (int32_t i = 0; i < r; ++i) {
    TObject* slot = ZOL_HashSetInt(L, h, i);
    ZOL_FreeObjectContent(L, slot);
    slot->value.h = ZOL_NewHashEx(L, WithSpare(f), WithSpare(f));
    slot->aux = 0;
    slot->tag = ZOL_THASH;
    ReadRow(L, slot->value.h, s, fields, keys.data());
  }
}

// ======================= quick arrays =======================

int ZOL_CheckArrayQuickStream1(ZOL_State* L, Hash* h, int* uniform, int* commonType) {
  if (uniform) *uniform = 0;
  if (commonType) *commonType = 0;
  if (!h || h->used == 0) return 0;
  int result;
  if (h->used > static_cast<uint64_t>(h->strCount)) {
    if (!DenseIntKeys(h)) return 0;
    result = 2;
  } else {
    result = 1;
  }
  bool ok = true, same = true, firstSeen = false;
  uint8_t common = 0;
  ForEachElement(h, [&](Node* n) {
    if (!ok) return;
    Settle(L, &n->val);
    uint8_t t = n->val.tag;
    if (!QuickTag(t) || (t == ZOL_THASH && !n->val.value.h)) {
      ok = false;
      return;
    }
    if (!firstSeen) {
      common = t;
      firstSeen = true;
    } else if (t != common) {
      same = false;
    }
  });
  if (!ok) return 0;
  if (uniform) *uniform = same ? 1 : 0;
  if (commonType) *commonType = common;
  return result;
}

int ZOL_CheckArrayQuickStream2(ZOL_State* L, Hash* row, Hash* firstRow, int firstRowIntKeys, int* sameTypes) {
  if (!row || !firstRow) return 0;
  if (row->used != firstRow->used || row->strCount != firstRow->strCount) return 0;
  if (firstRowIntKeys) {
    if (!DenseIntKeys(row)) return 0;
  } else {
    if (row->used != static_cast<uint64_t>(row->strCount)) return 0;
    for (int32_t j = 0; j < row->strCount; ++j)
      if (row->strIndex[j]->key.value.ts != firstRow->strIndex[j]->key.value.ts) return 0;
  }
  if (sameTypes && *sameTypes) {
    uint64_t n = row->used;
    for (uint64_t j = 0; j < n; ++j) {
      TObject* a = firstRowIntKeys ? &firstRow->node[j].val : &firstRow->strIndex[j]->val;
      TObject* b = firstRowIntKeys ? &row->node[j].val : &row->strIndex[j]->val;
      Settle(L, a);
      Settle(L, b);
      if (a->tag != b->tag) {
        *sameTypes = 0;
        break;
      }
    }
  }
  return 1;
}

int ZOL_CheckArrayQuickStream1X(ZOL_State* L, Hash* h, int* sameTypes) {
  Node* firstNode = ZOL_HashGetFirstNode(h);
  if (!firstNode || firstNode->val.tag != ZOL_THASH) return 0;
  Hash* r0 = firstNode->val.value.h;
  if (!r0 || r0->used == 0) return 0;
  int intKeys;
  if (r0->strCount == 0) {
    if (!DenseIntKeys(r0)) return 0;
    intKeys = 1;
  } else if (r0->used == static_cast<uint64_t>(r0->strCount)) {
    intKeys = 0;
  } else {
    return 0;
  }
  if (r0->used > 0x7FFFFFFFu) return 0;
  bool ok = true;
  ForEachElement(h, [&](Node* n) {
    if (!ok || n == firstNode) return;
    if (n->val.tag != ZOL_THASH || !ZOL_CheckArrayQuickStream2(L, n->val.value.h, r0, intKeys, sameTypes)) ok = false;
  });
  return ok ? 1 : 0;
}

int ZOL_CheckArrayQuickStream(ZOL_State* L, Hash* h, int* uniform, int* commonType, int* sameTypes, int* is2D) {
  int u = 0, c = 0, st = 1;
  int r = ZOL_CheckArrayQuickStream1(L, h, &u, &c);
  int twoD = 0;
  if (r && u && c == ZOL_THASH) twoD = ZOL_CheckArrayQuickStream1X(L, h, &st) ? 1 : 0;
  if (uniform) *uniform = u;
  if (commonType) *commonType = c;
  if (sameTypes) *sameTypes = st;
  if (is2D) *is2D = twoD;
  return r;
}

void ZOL_WriteQuickObj(ZOL_State* L, TObject* cell, TStream* s, TStream* pool, int writeType, int digits, int opts) {
  uint8_t t = cell->tag;
  if (writeType) PutU8(s, t);
  switch (t) {
    case ZOL_TINT:
      PutI32(s, cell->value.i);
      break;
    case ZOL_TREAL:
      PutF64(s, RoundReal(digits, cell->value.d));
      break;
    case ZOL_TINT64:
      PutI64(s, cell->value.i64);
      break;
    case ZOL_TNIL:
      break;
    case ZOL_TSTRING:
    case ZOL_TBINARY:
    case ZOL_TWSTRING: {
      const char* p = ZOL_AsString(cell);
      uint64_t n = p ? static_cast<uint64_t>(ZOL_StringLen(cell)) : 0;
      PutI32(s, PoolLen(pool->size));
      PutI32(s, PoolLen(n));
      if (n) pool->Write(p, n);
      break;
    }
    default: {
      uint64_t before = pool->size;
      PutI32(s, PoolLen(before));
      uint64_t lenAt = s->position;
      PutI32(s, 0);
      ZOL_WriteObjToStrm(L, cell, pool, 0, digits, opts);
      PutAt(s, lenAt, PoolLen(pool->size - before));
      break;
    }
  }
}

void ZOL_WriteQuickArrayToStream(ZOL_State* L, Hash* h, TStream* s, int uniform, int commonType, int sameTypes,
                                 int is2D, int digits, int opts) {
  const uint64_t b = s->position;
  TStream pool;
  int32_t rows = PoolLen(h->used);
  int32_t k = h->strCount;
  int32_t cols = 0, m = 0, field12 = 0, mode = 0;
  Hash* r0 = nullptr;
  if (!is2D) {
    s->Append(28 + 8 * static_cast<uint64_t>(k));
    field12 = uniform ? commonType : 0;
    mode = uniform ? 1 : 0;
    for (int32_t i = 0; i < k; ++i) {
      TInternString* key = h->strIndex[i]->key.value.ts;
      WritePoolText(s, b + 28 + 8 * static_cast<uint64_t>(i), &pool, key->text, static_cast<uint64_t>(key->len));
    }
    ForEachElement(h, [&](Node* n) { ZOL_WriteQuickObj(L, &n->val, s, &pool, !uniform, digits, opts); });
  } else {
    r0 = ZOL_HashGetFirstNode(h)->val.value.h;
    cols = static_cast<int32_t>(r0->used);
    m = r0->strCount;
    field12 = m;
    mode = sameTypes ? cols : 0;
    uint64_t pairs = 28 + 8 * (static_cast<uint64_t>(k) + static_cast<uint64_t>(m));
    s->Append(pairs + (sameTypes ? static_cast<uint64_t>(cols) : 0));
    for (int32_t i = 0; i < k; ++i) {
      TInternString* key = h->strIndex[i]->key.value.ts;
      WritePoolText(s, b + 28 + 8 * static_cast<uint64_t>(i), &pool, key->text, static_cast<uint64_t>(key->len));
    }
    for (int32_t j = 0; j < m; ++j) {
      TInternString* key = r0->strIndex[j]->key.value.ts;
      WritePoolText(s, b + 28 + 8 * (static_cast<uint64_t>(k) + j), &pool, key->text,
                    static_cast<uint64_t>(key->len));
    }
    if (sameTypes) {
      uint64_t at = b + pairs;
      ForEachElement(r0, [&](Node* n) { s->data[at++] = n->val.tag; });
    }
    ForEachElement(h, [&](Node* rowNode) {
      Hash* row = rowNode->val.value.h;
      ForEachElement(row, [&](Node* n) { ZOL_WriteQuickObj(L, &n->val, s, &pool, !sameTypes, digits, opts); });
    });
  }
  uint64_t poolOffset = s->position - b;
  uint64_t blockSize = poolOffset + pool.size;
  if (blockSize > 0x7FFFFFFFu) throw int(kErrSizeLimit);
  int32_t header[7] = {rows, cols, k, field12, mode, static_cast<int32_t>(blockSize), static_cast<int32_t>(poolOffset)};
  std::memcpy(s->data + b, header, sizeof header);
  if (pool.size) s->Write(pool.data, pool.size);
}

void ZOL_ReadQuickObj(ZOL_State* L, int type, TObject* slot, uint64_t* cursor, TStream* s, uint64_t poolOffset,
                      uint64_t blockEnd) {
  // poolOffset and blockEnd are absolute offsets into s here.
  QuickBlock b{0, blockEnd, poolOffset};
  uint64_t& at = *cursor;
  auto need = [&](uint64_t n) {
    if (at > blockEnd || blockEnd - at < n) Malformed();
  };
  switch (type) {
    case ZOL_TINT: {
      need(4);
      int32_t x = BlockI32(s, at);
      at += 4;
      ZOL_FreeObjectContent(L, slot);
      slot->tag = ZOL_TINT;
      slot->value.i64 = 0;
      slot->value.i = x;
      return;
    }
    case ZOL_TREAL:
    case ZOL_TINT64: {
      need(8);
      int64_t x;
      std::memcpy(&x, s->data + at, 8);
      at += 8;
      ZOL_FreeObjectContent(L, slot);
      slot->tag = static_cast<uint8_t>(type);
      slot->value.i64 = x;
      return;
    }
    case ZOL_TNIL:
      return;
    default:
      break;
  }
  need(8);
  auto text = PoolPair(s, b, at);
  at += 8;
  ZOL_FreeObjectContent(L, slot);
  switch (type) {
    case ZOL_TSTRING:
      MakeString(L, slot, text.first, text.second);
      return;
    case ZOL_TWSTRING:
      MakeWString(L, slot, text.first, text.second / 2);
      return;
    case ZOL_TBINARY:
      MakeBinary(L, slot, text.first, text.second);
      return;
    default: {
      TStream view;
      MakeView(view, text.first, text.second);
      ZOL_ReadStrmToObj(L, slot, &view);
      return;
    }
  }
}

void ZOL_QuickStreamToTable(ZOL_State* L, TStream* s, TObject* obj) {
  const uint64_t begin = s->position;
  const uint64_t left = s->Left();
  if (left < 28) Malformed();
  int32_t rows = BlockI32(s, begin);
  int32_t cols = BlockI32(s, begin + 4);
  int32_t k = BlockI32(s, begin + 8);
  int32_t m = BlockI32(s, begin + 12);
  int32_t mode = BlockI32(s, begin + 16);
  int32_t blockSize = BlockI32(s, begin + 20);
  int32_t poolOff = BlockI32(s, begin + 24);
  if (rows < 1 || cols < 0 || k < 0 || m < 0 || blockSize < 0 || poolOff < 0) Malformed();
  uint64_t size = static_cast<uint64_t>(blockSize);
  if (size > left || static_cast<uint64_t>(poolOff) > size) Malformed();
  if (k != 0 && k != rows) Malformed();
  // The table's size hint and the number of values made are bounded by what the input holds
  // (nil cells take no bytes, hence the allowance).
  uint64_t cells = static_cast<uint64_t>(rows) * std::max<uint64_t>(static_cast<uint64_t>(cols), 1);
  if (cells > CellBound(size)) Malformed();
  QuickBlock b{begin, begin + size, begin + static_cast<uint64_t>(poolOff)};
  const uint64_t keysAt = begin + 28;

  if (cols == 0) {
    if (mode != 0 && mode != 1) Malformed();
    uint64_t head = 28 + 8 * static_cast<uint64_t>(k);
    if (size < head) Malformed();
    uint64_t keyBytes = 0;
    if (mode == 0) {
      for (int32_t i = 0; i < k; ++i) keyBytes += PoolPair(s, b, keysAt + 8 * static_cast<uint64_t>(i)).second;
    }
    bool noCells = mode == 0 && size == head + keyBytes;
    obj->value.h = ZOL_NewHashEx(L, WithSpare(rows), WithSpare(k));
    obj->aux = 0;
    obj->tag = ZOL_THASH;
    Hash* h = obj->value.h;
    uint64_t cursor = begin + head;
    for (int32_t i = 0; i < rows; ++i) {
      TObject* slot = ElementSlot(L, h, s, b, k, i);
      ZOL_FreeObjectContent(L, slot);  // a repeated key: the later element wins
      if (mode == 1) {
        ZOL_ReadQuickObj(L, m, slot, &cursor, s, b.pool, b.end);
      } else if (noCells) {
        ZOL_ForceTable(L, slot, 4);
      } else {
        if (cursor >= b.end) Malformed();
        int type = s->data[cursor++];
        ZOL_ReadQuickObj(L, type, slot, &cursor, s, b.pool, b.end);
      }
    }
  } else {
    if (mode != 0 && mode != cols) Malformed();
    if (m != 0 && m != cols) Malformed();
    uint64_t typesAt = keysAt + 8 * (static_cast<uint64_t>(k) + static_cast<uint64_t>(m));
    uint64_t head = typesAt - begin + static_cast<uint64_t>(mode);
    if (size < head) Malformed();
    obj->value.h = ZOL_NewHashEx(L, WithSpare(rows), WithSpare(k));
    obj->aux = 0;
    obj->tag = ZOL_THASH;
    Hash* h = obj->value.h;
    std::vector<TObject> colKeys(static_cast<size_t>(m));
    uint64_t cursor = begin + head;
    for (int32_t r = 0; r < rows; ++r) {
      TObject* rowSlot = ElementSlot(L, h, s, b, k, r);
      if (rowSlot->tag != ZOL_TNIL) Malformed();
      rowSlot->value.h = ZOL_NewHashEx(L, WithSpare(cols), WithSpare(m));
      rowSlot->aux = 0;
      rowSlot->tag = ZOL_THASH;
      Hash* row = rowSlot->value.h;
      for (int32_t c = 0; c < cols; ++c) {
        TObject* cell;
        if (m == 0) {
          cell = ZOL_HashSetInt(L, row, c);
        } else if (r == 0) {
          auto name = PoolPair(s, b, keysAt + 8 * (static_cast<uint64_t>(k) + c));
          cell = ZOL_HashSetSZStringEx(L, row, name.first, name.second);
          if (cell->tag != ZOL_TNIL || ZOL_HashRawGetN(row) != static_cast<int64_t>(c) + 1) Malformed();
          std::memcpy(static_cast<void*>(&colKeys[c]), &ZOL_NodeFromValue(cell)->key, sizeof(TObject));
          colKeys[c].own = ZOL_OWN_BORROWED;
        } else {
          cell = ZOL_HashSet(L, row, &colKeys[c]);
        }
        int type;
        if (mode) {
          type = s->data[typesAt + c];
        } else {
          if (cursor >= b.end) Malformed();
          type = s->data[cursor++];
        }
        ZOL_ReadQuickObj(L, type, cell, &cursor, s, b.pool, b.end);
      }
    }
  }
  s->position = b.end;
}
