// Compact table forms of the stream: packed tables (0x85) and quick arrays (0x90).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream_internal.h"

namespace zol_stream {
namespace {

// A packed cell has no type byte or presence flag, so these reserved values stand for "no value
// here". The writer puts one when a row lacks the field or holds a type the column cannot carry,
// and the reader leaves the slot nil when it meets one. Writer and reader must agree on them bit
// for bit.
constexpr int32_t kMissingInt = 1467280569;  // 0x5774ECB9
constexpr double kMissingReal = 1467280569.0;
constexpr int64_t kMissingInt64 = 7212392671467280569LL;  // 0x641790EBFB7018B9
// Sits where a text's length would be. The reader takes the length as a signed number, so this
// arrives as -1, and any negative length is read as an absent text.
constexpr uint32_t kMissingText = 0xFFFFFFFFu;

// Truncation toward zero of a real, defined for every input (out of range and NaN give INT64_MIN,
// as the processor's conversion does).
int64_t Trunc64(double x) {
  // Written as a negated range test so that NaN, for which both comparisons are false, also takes
  // the early return. The cast below would be undefined for such inputs.
  if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(x);
}
// The nudge away from zero keeps a real that fell just short of a whole number from losing one:
// 2.9999999 becomes 3.0000009 and gives 3, and -2.9999999 gives -3. A value such as 2.5 still
// gives 2.
int64_t NudgedTrunc(double x) { return Trunc64(x > 0 ? x + 0.000001 : x - 0.000001); }

// A row's value under a field; interned keys are resolved once per owner state.
struct FieldKey {
  // The state the key was obtained from. An interned string belongs to one state, so a row with
  // another owner forces a new lookup.
  ZOL_State* owner = nullptr;
  TInternString* key = nullptr;
  // Kept apart from key because a null key is also a valid cached answer. Without the flag, such a
  // name would be looked up again for each row.
  bool resolved = false;
};

// Gives null alike for a null row, a row without an owner, a name with no key and a field that is
// not set, so callers test a single condition. A stored nil can still come back as a pointer,
// which is why callers also check the tag.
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
  // The lookup may report a missing key through the shared nil object. It is turned into null here
  // so that nobody treats that shared object as a cell of the row.
  if (!v || v == ZOL_GetGlobalNilObj()) return nullptr;
  return v;
}

bool IsIntKey(const TObject& k) { return k.tag == ZOL_TINT || k.tag == ZOL_TINT64; }
int64_t IntKey(const TObject& k) { return k.tag == ZOL_TINT ? k.value.i : k.value.i64; }

// Grid-compute values are computed in place before a tag is judged; a compute that keeps
// producing deferred values is given up on.
void Settle(ZOL_State* L, TObject* v) {
  // If the value is still deferred after 64 rounds it keeps its tag. QuickTag does not accept that
  // tag, so ZOL_CheckArrayQuickStream1 then rules out the quick form.
  for (int i = 0; i < 64 && v->tag == ZOL_TGRIDCOMPUTE; ++i) ZOL_StreamPrepareGC(L, v);
}

// The tags an element may have for its table to be written as a quick array. One element with
// another tag makes ZOL_CheckArrayQuickStream1 return 0 for the whole table.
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
  // The next node is looked up from n after f returns, so f must leave n in the table. There is no
  // early exit: callers that want to stop set a flag and let the remaining calls return at once.
  for (Node* n = ZOL_HashGetFirstNode(h); n; n = ZOL_HashGetNextNode(h, n)) f(n);
}

// True when the integer keys are exactly 0..used-1 with key i at node i and no string keys.
bool DenseIntKeys(Hash* h) {
  if (h->strCount != 0) return false;
  uint64_t n = h->used;
  // Keeps the loop inside the node array, which has size entries.
  if (n > static_cast<uint64_t>(h->size)) return false;
  for (uint64_t i = 0; i < n; ++i) {
    const TObject& k = h->node[i].key;
    // Only the 32-bit integer tag counts. A key 0 stored as a 64-bit integer makes the table not
    // dense, and so do keys 0, 1, 3, where node 2 does not hold key 2.
    if (k.tag != ZOL_TINT || k.value.i != static_cast<int32_t>(i)) return false;
  }
  return true;
}

// Overwrites four bytes that already exist and neither grows the stream nor moves its position.
// The space must have been written or appended before.
inline void PutAt(TStream* s, uint64_t at, int32_t v) { std::memcpy(s->data + at, &v, 4); }

// Offsets and lengths are read back as signed 32-bit numbers and refused when negative, so a
// larger value must stop the write here.
int32_t PoolLen(uint64_t n) {
  if (n > 0x7FFFFFFFu) throw int(kErrSizeLimit);
  return static_cast<int32_t>(n);
}

// Fills the (offset, length) pair at a position reserved earlier and appends the text to the pool.
// The offset has to be taken before the append: with 5 bytes in the pool, "abc" gets the pair (5,
// 3) and the next text starts at 8. An empty text still gets its pair, with length 0.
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

// Copies through memcpy because fields of a block may lie at unaligned addresses. Nothing is
// checked here: the caller must know that four bytes are present at this offset.
int32_t BlockI32(TStream* s, uint64_t at) {
  int32_t v;
  std::memcpy(&v, s->data + at, 4);
  return v;
}

// A (pool offset, length) pair, checked to lie inside the block.
std::pair<const char*, uint64_t> PoolPair(TStream* s, const QuickBlock& b, uint64_t at) {
  // The pair itself must lie in the block before its two numbers are read.
  if (at + 8 > b.end) Malformed();
  int32_t off = BlockI32(s, at);
  int32_t len = BlockI32(s, at + 4);
  if (off < 0 || len < 0) Malformed();
  uint64_t start = b.pool + static_cast<uint64_t>(off);
  // Testing start first keeps the subtraction from wrapping. With 5 bytes left after start, a
  // length of 5 passes and 6 is malformed; an empty text may start exactly at the block's end.
  if (start > b.end || static_cast<uint64_t>(len) > b.end - start) Malformed();
  return {reinterpret_cast<const char*>(s->data + start), static_cast<uint64_t>(len)};
}

// Slot of element i of a quick block: under its row-key text when the block has k keys,
// else under the integer i (numbered densely: no chain to walk). Null for a key the read may not
// intern: the element is read and dropped.
TObject* ElementSlot(ReadContext& c, ZOL_State* L, Hash* h, TStream* s, const QuickBlock& b, int32_t k, int32_t i,
                     BlockCredit& credit) {
  if (!k) return ZOL_HashSetInt(L, h, i);
  // The row-key pairs follow directly after the 28-byte header, 8 bytes each, so key 2 is
  // described at offset 44 of the block.
  auto text = PoolPair(s, b, b.begin + 28 + 8 * static_cast<uint64_t>(i));
  credit.Range(credit.rowKeys, static_cast<uint64_t>(reinterpret_cast<const unsigned char*>(text.first) - s->data),
               text.second);
  TObject key;
  key.tag = ZOL_TSTRINGINDEX;
  key.own = ZOL_OWN_BORROWED;
  // The key only borrows the interned string. A null result means the name was not admitted, and
  // the caller must still read past the element's bytes.
  key.value.ts = Intern(c, L, text.first, text.second);
  return key.value.ts ? SetKey(c, L, h, &key) : nullptr;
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

// Finds the one type a column can be written with. The first value that is neither nil nor an
// integer decides at once; otherwise a single 64-bit integer widens the column. Values 1, nil and
// a 64-bit 7 give ZOL_TINT64, while 1 followed by a real gives ZOL_TREAL. A column with no values
// is ZOL_TNIL.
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
  // A row that is not a table is written as if all its fields were absent. Rows carry no length of
  // their own, so each field must still put down its cell or the reader would lose its place.
  Hash* h = row && row->tag == ZOL_THASH ? row->value.h : nullptr;
  for (size_t fi = 0; fi < fields.size(); ++fi) {
    const TFieldDescr& f = fields[fi];
    TObject* v = RowValue(h, f, keys[fi]);
    uint8_t t = v ? v->tag : static_cast<uint8_t>(ZOL_TNIL);
    switch (f.type) {
      case ZOL_TINT: {
        // Starts as missing, so a value of a type not handled below is written as absent, with no
        // error.
        int32_t x = kMissingInt;
        if (t == ZOL_TINT)
          x = v->value.i;
        else if (t == ZOL_TREAL)
          x = static_cast<int32_t>(static_cast<uint32_t>(NudgedTrunc(v->value.d)));
        else if (t == ZOL_TINT64)
          x = static_cast<int32_t>(static_cast<uint32_t>(Trunc64(static_cast<double>(v->value.i64))));
        PutI32(s, x);
        break;
      }
      case ZOL_TREAL: {
        // Only values that are already real are rounded to digits; integers are just widened.
        double x = kMissingReal;
        if (t == ZOL_TREAL)
          x = RoundReal(digits, v->value.d);
        else if (t == ZOL_TINT)
          x = v->value.i;
        else if (t == ZOL_TINT64)
          x = static_cast<double>(v->value.i64);
        PutF64(s, x);
        break;
      }
      case ZOL_TINT64: {
        int64_t x = kMissingInt64;
        if (t == ZOL_TINT64)
          x = v->value.i64;
        else if (t == ZOL_TINT)
          x = v->value.i;
        else if (t == ZOL_TREAL)
          x = NudgedTrunc(v->value.d);
        PutI64(s, x);
        break;
      }
      case ZOL_TSTRING:
      case ZOL_TSTRINGINDEX:
      case ZOL_TWSTRING: {
        // Text is never converted: its tag must equal the column's type, so a narrow string in a
        // wide column is written as missing.
        const char* p = t == f.type ? ZOL_AsString(v) : nullptr;
        if (!p) {
          PutU32(s, kMissingText);
          break;
        }
        if (f.type == ZOL_TWSTRING) {
          // The length counts 16-bit units, and the two zero bytes that end the text are not part
          // of it. A text of 3 units takes 4 + 6 + 2 bytes.
          uint64_t n = static_cast<uint64_t>(ZOL_WStringLen(v));
          PutLen(s, n);
          if (n) s->Write(p, 2 * n);
          PutU8(s, 0);
          PutU8(s, 0);
        } else {
          // The single zero byte at the end is not included in the length.
          uint64_t n = static_cast<uint64_t>(ZOL_StringLen(v));
          PutLen(s, n);
          if (n) s->Write(p, n);
          PutU8(s, 0);
        }
        break;
      }
      // Columns of other types take no bytes in a row. ReadPackedCell reads none for them either,
      // and the two must stay in step.
      default:
        break;
    }
  }
}

// Field types of every column in one pass over the rows, by the rule of ZOL_Get2ArrayFieldType.
std::vector<uint8_t> FieldTypes(Hash* h, const std::vector<TFieldDescr>& fields) {
  // Scans row by row instead of calling ZOL_Get2ArrayFieldType per field, so each row is visited
  // once. The result has to match that function's, since the type picks the cell layout.
  size_t n = fields.size();
  std::vector<FieldKey> keys(n);
  std::vector<uint8_t> decided(n, 0), sawInt(n, 0), sawInt64(n, 0);
  std::vector<uint8_t> types(n, ZOL_TNIL);
  // Counts the columns whose type is not final yet, and the scan stops when it reaches 0. An
  // integer column stays open to the last row, because a later row may widen it or hold another
  // type.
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

// Writes the cells alone, with no row count and no field list. ZOL_Read1StrArrayFromStream must
// therefore be given fields of the same types in the same order.
void ZOL_Write1StrArrayToStream(ZOL_State* L, TObject* row, TStream* s, const std::vector<TFieldDescr>& fields,
                                int digits) {
  (void)L;
  std::vector<FieldKey> keys(fields.size());
  WriteRow(row, s, fields, keys, digits);
}

// The body is a row count, a field count, then type, length, name and a zero byte for each field,
// then the bare cells. Row keys are not stored: rows found under 5 and 9 are read back as 0 and 1.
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
  std::sort(rows.begin(), rows.end(), [](const std::pair<int64_t, TObject*>& a, const std::pair<int64_t, TObject*>& b) {
    return a.first < b.first;
  });
  // The columns are the string keys of the row with the lowest key. Fields that occur only in
  // later rows, and entries under integer keys inside a row, do not reach the stream.
  Hash* first = rows.empty() ? nullptr : rows.front().second->value.h;
  int32_t f = first ? first->strCount : 0;
  // The empty body is a single zero with no field count after it, which is just what
  // ReadPackedHead expects.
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
    // The descriptor points at the interned text and does not copy it, so the first row must keep
    // its keys until the write is done.
    fields.push_back(TFieldDescr{0, name->text, static_cast<uint32_t>(name->len)});
  }
  // The types must be known before the first cell, because they stand in the head and WriteRow
  // picks each cell's layout by them.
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
// One packed cell of the field into slot (an owned nil).
inline void ReadPackedCell(ReadContext& c, ZOL_State* L, TStream* s, const TFieldDescr& f, TObject* slot) {
  // A missing cell leaves the slot untouched, so the slot has to be nil beforehand or an older
  // value would survive.
  switch (f.type) {
    case ZOL_TINT: {
      int32_t x = GetI32(s);
      if (x != kMissingInt) {
        slot->tag = ZOL_TINT;
        // Clears all eight bytes first, since the 32-bit store below covers only half of the
        // value.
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
      // Covers the missing-text mark, which reads as -1. No text bytes follow it.
      if (n < 0) break;
      ReadNarrowText(c, L, slot, s, f.type, n);
      break;
    }
    case ZOL_TWSTRING: {
      int32_t n = GetI32(s);
      if (n < 0) break;
      // Counts the two closing zero bytes as well: n = 3 needs 8 bytes. Widening n first keeps the
      // sum from overflowing a 32-bit integer.
      uint64_t bytes = 2 * (static_cast<uint64_t>(n) + 1);
      // Must come before the text is touched, as the length is only a claim made by the input.
      Need(s, bytes);
      MakeWString(L, slot, Cur(s), static_cast<uint64_t>(n));
      s->position += bytes;
      break;
    }
    default:
      break;
  }
}

// A cell under a field name the read may not intern: read and dropped.
__attribute__((noinline)) void DropPackedCell(ReadContext& c, ZOL_State* L, TStream* s, const TFieldDescr& f) {
  // The cell is read into a temporary because its bytes must be consumed all the same; skipping
  // them would shift the cells that follow.
  TObject tmp;
  GuardTObject g(L, &tmp, false);
  ReadPackedCell(c, L, s, f, &tmp);
}

// Reads one row; keys, when given, are the fields' names interned in L.
void ReadRow(ReadContext& c, ZOL_State* L, Hash* h, TStream* s, const std::vector<TFieldDescr>& fields,
             const TObject* keys) {
  for (size_t fi = 0; fi < fields.size(); ++fi) {
    const TFieldDescr& f = fields[fi];
    // Charged before the cell is looked at, so fields whose cells take no bytes are paid for too.
    c.budget.Spend(ReadBudget::kValueCost);
    TObject key;
    if (keys) {
      key = keys[fi];
    } else {
      // Without prepared keys the name is interned on the spot. That suits a single row;
      // ReadPackedRows interns the names once and passes them in.
      key.tag = ZOL_TSTRINGINDEX;
      key.own = ZOL_OWN_BORROWED;
      key.value.ts = Intern(c, L, f.name, f.len);
    }
    if (!key.value.ts) {
      DropPackedCell(c, L, s, f);
      continue;
    }
    TObject* slot = SetKey(c, L, h, &key);
    ZOL_FreeObjectContent(L, slot);  // a repeated field name reuses the slot
    ReadPackedCell(c, L, s, f, slot);
  }
}

// Row count, field descriptors and the fewest bytes a row takes, of a packed body.
struct PackedHead {
  // The field names point into the stream's own buffer, so the head may only be used while that
  // buffer stays in place.
  int32_t rows = 0;
  std::vector<TFieldDescr> fields;
  // Sum of the smallest cell sizes of all fields. Zero means that the input holds no bytes to back
  // the row count.
  uint64_t minRow = 0;
};

// False for the empty body (row count 0).
bool ReadPackedHead(TStream* s, PackedHead& head) {
  int32_t r = GetI32(s);
  if (r == 0) return false;
  if (r < 0) Malformed();
  // A descriptor takes at least 6 bytes: one for the type, four for the length and one closing
  // zero. Testing this before the reserve below bounds the allocation by the input: 60 bytes left
  // allow at most 10 fields.
  int32_t f = GetI32(s);
  // Rows without fields are empty tables, read one by one under the budget as rows of fields
  // that carry no cells are.
  if (f < 0 || 6 * static_cast<uint64_t>(f) > s->Left()) Malformed();
  head.rows = r;
  head.fields.reserve(static_cast<size_t>(f));
  for (int32_t i = 0; i < f; ++i) {
    Need(s, 6);
    uint8_t type = GetU8(s);
    int32_t n = GetI32(s);
    if (n < 0) Malformed();
    // The one extra byte is the zero after the name; it is skipped without being looked at.
    Need(s, static_cast<uint64_t>(n) + 1);
    head.fields.push_back(TFieldDescr{type, reinterpret_cast<const char*>(Cur(s)), static_cast<uint32_t>(n)});
    s->position += static_cast<uint64_t>(n) + 1;
    switch (type) {
      case ZOL_TINT:
      case ZOL_TSTRING:
      case ZOL_TSTRINGINDEX:
      case ZOL_TWSTRING:
        // Text counts 4 bytes because a missing text is only its length mark. A larger figure
        // would refuse sound rows.
        head.minRow += 4;
        break;
      case ZOL_TREAL:
      case ZOL_TINT64:
        head.minRow += 8;
        break;
      default:
        break;
    }
  }
  // Each row takes at least the smallest cells its fields allow.
  if (static_cast<uint64_t>(r) * head.minRow > s->Left()) Malformed();
  return true;
}

// Numbers the rows from 0, so in a table that already has entries under those keys the old values
// are replaced.
void ReadPackedRows(ReadContext& c, ZOL_State* L, TStream* s, Hash* h, const PackedHead& head) {
  const std::vector<TFieldDescr>& fields = head.fields;
  int32_t f = static_cast<int32_t>(fields.size());
  // Field names are interned once; every row then sets its keys by address.
  std::vector<TObject> keys(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    keys[i].tag = ZOL_TSTRINGINDEX;
    keys[i].own = ZOL_OWN_BORROWED;
    // May be null for a name that is not admitted. ReadRow then drops that column's cell in each
    // row.
    keys[i].value.ts = Intern(c, L, fields[i].name, fields[i].len);
  }
  for (int32_t i = 0; i < head.rows; ++i) {
    c.budget.Spend(ReadBudget::kValueCost);
    TObject* slot = ZOL_HashSetInt(L, h, i);  // rows are numbered densely: no chain to walk
    ZOL_FreeObjectContent(L, slot);
    // The tag is set only after the table exists, so if its creation throws, the slot is not left
    // marked as a table.
    slot->value.h = ZOL_NewHashEx(L, WithSpare(f), WithSpare(f));
    slot->aux = 0;
    slot->tag = ZOL_THASH;
    ReadRow(c, L, slot->value.h, s, fields, keys.data());
  }
}
}  // namespace

// Fills a table the caller already has, so no size hint is worked out here, unlike in
// ReadPackedValue.
void ReadPackedBody(ReadContext& c, ZOL_State* L, TStream* s, Hash* h) {
  PackedHead head;
  if (ReadPackedHead(s, head)) ReadPackedRows(c, L, s, h, head);
}

void ReadPackedValue(ReadContext& c, ZOL_State* L, TObject* obj, TStream* s) {
  PackedHead head;
  bool rows = ReadPackedHead(s, head);
  // The table is sized up front for rows whose cells the input holds; rows of cell-free fields
  // only as far as the budget still reaches.
  uint64_t hint = 0;
  if (rows) {
    hint = static_cast<uint64_t>(head.rows);
    // With no cell bytes the row count is a bare claim, so the size follows what the budget has
    // left. Otherwise ReadPackedHead has already found the bytes present, and they are promised:
    // 100 rows of at least 12 bytes promise 1,200 bytes past the head. Only the top stream does
    // this, because positions in an embedded view are not positions of the budget's cursor.
    if (head.minRow == 0)
      hint = std::min<uint64_t>(hint, c.budget.Room() / (2 * ZOL_CHARGE_NODE));
    else if (s == c.top)
      c.budget.Promise(s->position + hint * head.minRow);
    // Caps only the initial size, at 67,108,864 rows, which also makes the cast to a 32-bit
    // integer below valid. Further rows are still inserted one by one.
    hint = std::min<uint64_t>(hint, uint64_t(1) << 26);
  }
  obj->value.h = ZOL_NewHash(L, hint > 4 ? WithSpare(static_cast<int32_t>(hint)) : 4);
  obj->aux = 0;
  obj->tag = ZOL_THASH;
  if (rows) ReadPackedRows(c, L, s, obj->value.h, head);
}
}  // namespace zol_stream

// The row must already hold a table, as its tag is not checked. The arguments travel in a local
// struct because the callback receives nothing but a context and one pointer.
void ZOL_Read1StrArrayFromStream(ZOL_State* L, TObject* row, TStream* s, const std::vector<TFieldDescr>& fields) {
  struct Args {
    ZOL_State* L;
    TObject* row;
    TStream* s;
    const std::vector<TFieldDescr>* fields;
  } a{L, row, s, &fields};
  InRead(
      L, s,
      [](ReadContext& c, void* p) {
        Args* a = static_cast<Args*>(p);
        ReadRow(c, a->L, a->row->value.h, a->s, *a->fields, nullptr);
      },
      &a);
}

void ZOL_StreamToPackedTable(ZOL_State* L, TStream* s, Hash* h) {
  struct Args {
    ZOL_State* L;
    TStream* s;
    Hash* h;
  } a{L, s, h};
  InRead(
      L, s,
      [](ReadContext& c, void* p) {
        Args* a = static_cast<Args*>(p);
        ReadPackedBody(c, a->L, a->s, a->h);
      },
      &a);
}

// ======================= quick arrays =======================

int ZOL_CheckArrayQuickStream1(ZOL_State* L, Hash* h, int* uniform, int* commonType) {
  // Returns 0 when the quick form does not fit, 1 when all keys are strings and 2 when the keys
  // are the integers 0..used-1. The outputs are cleared first, so they read 0 after each refusal.
  if (uniform) *uniform = 0;
  if (commonType) *commonType = 0;
  if (!h || h->used == 0) return 0;
  int result;
  // More entries than string keys means that some key is not a string. A mix of both kinds fails
  // too, since DenseIntKeys accepts no string keys.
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
    // A table tag without a table behind it cannot be written as a cell, so it is refused like an
    // unsupported type.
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

// Tells whether a row has the same shape as the first one. The return value concerns keys only:
// differing cell types still give 1 and merely clear *sameTypes. That flag is also an input, so
// once it is 0 later rows skip the type comparison.
int ZOL_CheckArrayQuickStream2(ZOL_State* L, Hash* row, Hash* firstRow, int firstRowIntKeys, int* sameTypes) {
  if (!row || !firstRow) return 0;
  if (row->used != firstRow->used || row->strCount != firstRow->strCount) return 0;
  if (firstRowIntKeys) {
    if (!DenseIntKeys(row)) return 0;
  } else {
    if (row->used != static_cast<uint64_t>(row->strCount)) return 0;
    // Names are compared by address and by position, so {a, b} and {b, a} do not match. The order
    // matters because the block stores the column names only once.
    for (int32_t j = 0; j < row->strCount; ++j)
      if (row->strIndex[j]->key.value.ts != firstRow->strIndex[j]->key.value.ts) return 0;
  }
  if (sameTypes && *sameTypes) {
    uint64_t n = row->used;
    for (uint64_t j = 0; j < n; ++j) {
      TObject* a = firstRowIntKeys ? &firstRow->node[j].val : &firstRow->strIndex[j]->val;
      TObject* b = firstRowIntKeys ? &row->node[j].val : &row->strIndex[j]->val;
      // Both cells are computed first, as a deferred value's tag says nothing yet about the type
      // it will be written with.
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
  // An empty first row rules out the two-dimensional form: a column count of 0 in the header is
  // how ReadQuickBlock recognises a one-dimensional block.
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

// Runs the element check first and tries the row check only when all elements are tables.
// sameTypes starts at 1 and keeps that value when the row check does not run, so it has meaning
// only together with is2D.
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

// Splits a cell in two: a fixed-size part goes to s, while text and nested values go to the pool.
// CellBytes and QuickReader::Cell rely on these sizes, so the three must change together.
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
      // The length is in bytes for wide text as well; the reader halves it to get the number of
      // units.
      uint64_t n = p ? static_cast<uint64_t>(ZOL_StringLen(cell)) : 0;
      PutI32(s, PoolLen(pool->size));
      PutI32(s, PoolLen(n));
      if (n) pool->Write(p, n);
      break;
    }
    default: {
      // A nested value's length is known only once it has been written, so a zero holds its place
      // and is patched afterwards. If the pool held 40 bytes and grows to 65, the pair becomes
      // (40, 25).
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

// The flags must come from ZOL_CheckArrayQuickStream on the same unchanged table, as the layout is
// taken from them without a new check. Header and key pairs are reserved first, cells follow, and
// the separately built pool is appended last. The header is filled in at the end, when the sizes
// are known.
void ZOL_WriteQuickArrayToStream(ZOL_State* L, Hash* h, TStream* s, int uniform, int commonType, int sameTypes,
                                 int is2D, int digits, int opts) {
  // An offset and not a pointer, because the buffer may move whenever the stream grows.
  const uint64_t b = s->position;
  TStream pool;
  int32_t rows = PoolLen(h->used);
  int32_t k = h->strCount;
  int32_t cols = 0, m = 0, field12 = 0, mode = 0;
  Hash* r0 = nullptr;
  if (!is2D) {
    // Reserves the header and one pair per row key, for example 28 + 24 = 52 bytes for three keys,
    // so the cells written next land behind them.
    s->Append(28 + 8 * static_cast<uint64_t>(k));
    // The fourth header number has two meanings: the common cell type here, and the number of
    // column names in the two-dimensional form. A mode of 0 says that each cell is preceded by its
    // own type byte.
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
    // A nonzero mode announces one type byte per column after the key pairs, and cells without
    // type bytes of their own.
    mode = sameTypes ? cols : 0;
    uint64_t pairs = 28 + 8 * (static_cast<uint64_t>(k) + static_cast<uint64_t>(m));
    s->Append(pairs + (sameTypes ? static_cast<uint64_t>(cols) : 0));
    for (int32_t i = 0; i < k; ++i) {
      TInternString* key = h->strIndex[i]->key.value.ts;
      WritePoolText(s, b + 28 + 8 * static_cast<uint64_t>(i), &pool, key->text, static_cast<uint64_t>(key->len));
    }
    for (int32_t j = 0; j < m; ++j) {
      TInternString* key = r0->strIndex[j]->key.value.ts;
      WritePoolText(s, b + 28 + 8 * (static_cast<uint64_t>(k) + j), &pool, key->text, static_cast<uint64_t>(key->len));
    }
    if (sameTypes) {
      // These bytes lie in the space appended above, so they are stored directly and the stream's
      // position already stands behind them.
      uint64_t at = b + pairs;
      ForEachElement(r0, [&](Node* n) { s->data[at++] = n->val.tag; });
    }
    ForEachElement(h, [&](Node* rowNode) {
      Hash* row = rowNode->val.value.h;
      ForEachElement(row, [&](Node* n) { ZOL_WriteQuickObj(L, &n->val, s, &pool, !sameTypes, digits, opts); });
    });
  }
  // Everything before the pool has been written by now, so the distance from the block's start is
  // the pool's offset. Two uniform integers under keys 0 and 1 give 28 + 8 = 36, which is also the
  // block size when the pool is empty.
  uint64_t poolOffset = s->position - b;
  uint64_t blockSize = poolOffset + pool.size;
  if (blockSize > 0x7FFFFFFFu) throw int(kErrSizeLimit);
  int32_t header[7] = {rows, cols, k, field12, mode, static_cast<int32_t>(blockSize), static_cast<int32_t>(poolOffset)};
  // The order of these seven numbers is the one the QuickReader constructor reads back at offsets
  // 0, 4, 8 and so on up to 24.
  std::memcpy(s->data + b, header, sizeof header);
  if (pool.size) s->Write(pool.data, pool.size);
}

namespace zol_stream {
namespace {

// Bytes a cell of the type takes in the cell area.
uint64_t CellBytes(int type) {
  switch (type) {
    case ZOL_TNIL:
      return 0;
    case ZOL_TINT:
      return 4;
    default:
      return 8;  // reals, int64 and every (pool offset, length) pair
  }
}

// The reading of one quick block. It is held on the heap: blocks nest inside the values of their
// cells, and each level of that nesting keeps little more than a pointer to it on the stack.
struct QuickReader {
  ReadContext& c;
  ZOL_State* L;
  TStream* s;
  QuickBlock b;
  BlockCredit* credit = nullptr;  // null when nothing is credited
  BlockCredit blockCredit;
  uint64_t cursor = 0;  // absolute offset of the next cell byte
  TStream view;         // the bytes of an embedded value, one cell at a time
  TObject dropped;      // an element or row under a key the read may not intern
  TObject droppedCell;  // a cell under such a column name
  int32_t rows = 0, cols = 0, k = 0, m = 0, mode = 0;
  // Interned column names, filled while the first row is read and reused by address for the
  // others. An entry with a null string marks a column whose cells are dropped.
  std::vector<TObject> colKeys;

  // Takes a block range as given, without a header, and credits nothing. ZOL_ReadQuickObj uses it
  // to read a single cell.
  QuickReader(ReadContext& ctx, ZOL_State* l, TStream* st, QuickBlock blk) : c(ctx), L(l), s(st), b(blk) {}
  // Releases what the last dropped element or cell still holds, also when a read is abandoned by
  // an exception.
  ~QuickReader() {
    ZOL_FreeObjectContent(L, &dropped);
    ZOL_FreeObjectContent(L, &droppedCell);
  }
  // A copy would free the dropped values twice, and its credit pointer would still aim at the
  // other reader's blockCredit.
  QuickReader(const QuickReader&) = delete;
  QuickReader& operator=(const QuickReader&) = delete;
  // Checks the header of the block at s's position; the reader then covers that block.
  QuickReader(ReadContext& ctx, ZOL_State* l, TStream* st);

  // One cell of the type into slot, at the cursor.
  void Cell(int type, TObject* slot);
  // The block into obj as a table; the position then moves past the block.
  void Read1D(TObject* obj);
  void Read2D(TObject* obj);
  // The table of rows sized for the rows the input holds (their smallest bytes, or their keys),
  // else for what the budget still reaches.
  Hash* Rows(TObject* obj, uint64_t head, uint64_t minRow);
  void Finish();
};

QuickReader::QuickReader(ReadContext& ctx, ZOL_State* l, TStream* st) : c(ctx), L(l), s(st), b{} {
  // The stream's position stays here during the whole read and moves only in Finish. All cell
  // access goes through absolute offsets.
  const uint64_t begin = s->position;
  const uint64_t left = s->Left();
  if (left < 28) Malformed();
  rows = BlockI32(s, begin);
  cols = BlockI32(s, begin + 4);
  k = BlockI32(s, begin + 8);
  m = BlockI32(s, begin + 12);
  mode = BlockI32(s, begin + 16);
  int32_t blockSize = BlockI32(s, begin + 20);
  int32_t poolOff = BlockI32(s, begin + 24);
  // A block has at least one row: ZOL_CheckArrayQuickStream1 turns empty tables away, so they do
  // not take this form.
  if (rows < 1 || cols < 0 || k < 0 || m < 0 || blockSize < 0 || poolOff < 0) Malformed();
  uint64_t size = static_cast<uint64_t>(blockSize);
  if (size > left || static_cast<uint64_t>(poolOff) > size) Malformed();
  // Either all rows have a key text or none has.
  if (k != 0 && k != rows) Malformed();
  b = QuickBlock{begin, begin + size, begin + static_cast<uint64_t>(poolOff)};
  if (s == c.top) {
    blockCredit.budget = &c.budget;
    credit = &blockCredit;
  }
}

void QuickReader::Cell(int type, TObject* slot) {
  c.budget.Spend(ReadBudget::kValueCost);
  uint64_t& at = cursor;
  auto need = [&](uint64_t n) {
    // The first test guards the subtraction in the second against wrapping.
    if (at > b.end || b.end - at < n) Malformed();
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
      // Reals and 64-bit integers share this path because the eight bytes are copied as they are;
      // the tag alone tells which of the two they are.
      std::memcpy(&x, s->data + at, 8);
      at += 8;
      ZOL_FreeObjectContent(L, slot);
      slot->tag = static_cast<uint8_t>(type);
      slot->value.i64 = x;
      return;
    }
    // A nil cell has no bytes and leaves the slot as it is, so the caller must hand over a slot
    // that is already empty.
    case ZOL_TNIL:
      return;
    default:
      break;
  }
  // All remaining types, known or not, are stored as a pool pair.
  need(8);
  auto text = PoolPair(s, b, at);
  at += 8;
  if (credit)
    credit->Range(credit->cells, static_cast<uint64_t>(reinterpret_cast<const unsigned char*>(text.first) - s->data),
                  text.second);
  ZOL_FreeObjectContent(L, slot);
  switch (type) {
    case ZOL_TSTRING:
      MakeString(L, slot, text.first, text.second);
      return;
    case ZOL_TWSTRING:
      // The pool length is in bytes and the string wants 16-bit units, so a length of 6 gives 3.
      MakeWString(L, slot, text.first, text.second / 2);
      return;
    case ZOL_TBINARY:
      MakeBinary(L, slot, text.first, text.second);
      return;
    default:
      // The embedded bytes carry their own type, which ReadValue reads from the view. The view is
      // not the top stream, so blocks inside it neither credit nor promise anything.
      MakeView(view, text.first, text.second);
      ReadValue(c, L, slot, &view);
      return;
  }
}

Hash* QuickReader::Rows(TObject* obj, uint64_t head, uint64_t minRow) {
  // The caller must have checked that head fits in the block, otherwise this subtraction would
  // wrap. With 100 bytes behind the head, 25 rows of 4 bytes pass and 26 do not.
  if (static_cast<uint64_t>(rows) * minRow > b.end - b.begin - head) Malformed();
  blockCredit.Add(head);
  int32_t hint = rows;
  // Only rows with neither cells nor keys lack any bytes to vouch for them, so their number is
  // held to the remaining budget. With keys, the head already contains 8 bytes for each row.
  if (minRow == 0 && k == 0)
    hint = static_cast<int32_t>(std::min<uint64_t>(hint, c.budget.Room() / (2 * ZOL_CHARGE_NODE)));
  else if (credit)
    c.budget.Promise(b.begin + head + static_cast<uint64_t>(rows) * minRow);
  obj->value.h = ZOL_NewHashEx(L, WithSpare(hint), WithSpare(k));
  obj->aux = 0;
  obj->tag = ZOL_THASH;
  cursor = b.begin + head;
  return obj->value.h;
}

void QuickReader::Finish() {
  // From here the position itself counts the whole block.
  if (credit) blockCredit.Done();
  // Goes to the end of the block whatever the cursor reached, so the pool and any unused bytes are
  // skipped.
  s->position = b.end;
}

__attribute__((noinline)) void QuickReader::Read1D(TObject* obj) {
  if (mode != 0 && mode != 1) Malformed();
  const uint64_t size = b.end - b.begin;
  uint64_t head = 28 + 8 * static_cast<uint64_t>(k);
  if (size < head) Malformed();
  uint64_t keyBytes = 0;
  if (mode == 0) {
    for (int32_t i = 0; i < k; ++i) keyBytes += PoolPair(s, b, b.begin + 28 + 8 * static_cast<uint64_t>(i)).second;
  }
  // A block that holds nothing beyond its head and key texts has no room for type bytes. Its
  // elements are then read as empty tables: 3 rows without keys in a 28-byte block give three of
  // them.
  bool noCells = mode == 0 && size == head + keyBytes;
  // With a common type each element needs that type's cell size; in mode 0 it needs at least its
  // type byte, and a block without cells needs nothing.
  Hash* h = Rows(obj, head, mode == 1 ? CellBytes(m) : noCells ? 0 : 1);
  for (int32_t i = 0; i < rows; ++i) {
    TObject* slot = ElementSlot(c, L, h, s, b, k, i, blockCredit);
    // The element's bytes must still be passed, so it is read into a throwaway object that is
    // emptied before each use.
    if (!slot) slot = &dropped;
    ZOL_FreeObjectContent(L, slot);  // a repeated key: the later element wins
    uint64_t was = cursor;
    if (mode == 1) {
      Cell(m, slot);
    } else if (noCells) {
      c.budget.Spend(ReadBudget::kValueCost);
      ZOL_ForceTable(L, slot, 4);
    } else {
      if (cursor >= b.end) Malformed();
      Cell(s->data[cursor++], slot);
    }
    // Credits the type byte and the fixed part just passed. Pool bytes are credited separately
    // inside Cell.
    blockCredit.Add(cursor - was);
  }
  Finish();
}

__attribute__((noinline)) void QuickReader::Read2D(TObject* obj) {
  // With one type per column, mode repeats the column count, so any other nonzero value
  // contradicts the header.
  if (mode != 0 && mode != cols) Malformed();
  if (m != 0 && m != cols) Malformed();
  const uint64_t keysAt = b.begin + 28;
  // Type bytes come after both groups of key pairs. Without row keys and with two named columns
  // they start at 28 + 16 = 44, and the head ends at 46 when both types are listed.
  const uint64_t typesAt = keysAt + 8 * (static_cast<uint64_t>(k) + static_cast<uint64_t>(m));
  uint64_t head = typesAt - b.begin + static_cast<uint64_t>(mode);
  // Must precede the loop below, which reads the type bytes straight from the block.
  if (b.end - b.begin < head) Malformed();
  uint64_t minRow = 0;
  if (mode) {
    for (int32_t col = 0; col < cols; ++col) minRow += CellBytes(s->data[typesAt + col]);
  } else {
    minRow = static_cast<uint64_t>(cols);  // a type byte before each cell
  }
  Hash* h = Rows(obj, head, minRow);
  colKeys.resize(static_cast<size_t>(m));
  for (int32_t r = 0; r < rows; ++r) {
    TObject* rowSlot = ElementSlot(c, L, h, s, b, k, r, blockCredit);
    if (!rowSlot) {
      rowSlot = &dropped;
      // Empties what the previous dropped row left behind, as the check that follows accepts only
      // a nil slot.
      ZOL_FreeObjectContent(L, rowSlot);
    }
    // Here a repeated row key is malformed, unlike in Read1D, where the later element replaces the
    // earlier one.
    if (rowSlot->tag != ZOL_TNIL) Malformed();
    c.budget.Spend(ReadBudget::kValueCost);
    rowSlot->value.h = ZOL_NewHashEx(L, WithSpare(cols), WithSpare(m));
    rowSlot->aux = 0;
    rowSlot->tag = ZOL_THASH;
    Hash* row = rowSlot->value.h;
    for (int32_t col = 0; col < cols; ++col) {
      TObject* cell;
      if (m == 0) {
        cell = ZOL_HashSetInt(L, row, col);
      } else if (r == 0) {
        auto name = PoolPair(s, b, keysAt + 8 * (static_cast<uint64_t>(k) + col));
        blockCredit.Range(blockCredit.names,
                          static_cast<uint64_t>(reinterpret_cast<const unsigned char*>(name.first) - s->data),
                          name.second);
        TObject key;
        key.tag = ZOL_TSTRINGINDEX;
        key.own = ZOL_OWN_BORROWED;
        key.value.ts = Intern(c, L, name.first, name.second);
        colKeys[col] = key;
        if (key.value.ts) {
          // The entry count is compared because the slot's tag alone is not enough: if the earlier
          // column of the same name held nil, its slot would still look unused.
          int64_t before = ZOL_HashRawGetN(row);
          cell = SetKey(c, L, row, &key);
          if (cell->tag != ZOL_TNIL || ZOL_HashRawGetN(row) != before + 1) Malformed();  // a repeated name
        } else {
          cell = nullptr;
        }
      } else {
        cell = colKeys[col].value.ts ? SetKey(c, L, row, &colKeys[col]) : nullptr;
      }
      if (!cell) {
        // Gives a dropped column a place to read into, so that the cursor still moves past its
        // cell.
        cell = &droppedCell;
        ZOL_FreeObjectContent(L, cell);
      }
      uint64_t was = cursor;
      int type;
      if (mode) {
        type = s->data[typesAt + col];
      } else {
        if (cursor >= b.end) Malformed();
        type = s->data[cursor++];
      }
      Cell(type, cell);
      blockCredit.Add(cursor - was);
    }
  }
  Finish();
}
}  // namespace

void ReadQuickBlock(ReadContext& c, ZOL_State* L, TStream* s, TObject* obj) {
  std::unique_ptr<QuickReader> q(new QuickReader(c, L, s));
  // The column count alone selects the form; Read1D then takes the fourth header number as a cell
  // type, and Read2D takes it as the number of column names.
  if (q->cols == 0)
    q->Read1D(obj);
  else
    q->Read2D(obj);
}

}  // namespace zol_stream

// Reads one cell for a caller that walks the block itself. The range starts at 0, so *cursor,
// poolOffset and blockEnd must all be offsets from the start of the stream's data. The cursor is
// written back only after the cell has been read.
void ZOL_ReadQuickObj(ZOL_State* L, int type, TObject* slot, uint64_t* cursor, TStream* s, uint64_t poolOffset,
                      uint64_t blockEnd) {
  struct Args {
    ZOL_State* L;
    int type;
    TObject* slot;
    uint64_t* cursor;
    TStream* s;
    uint64_t poolOffset, blockEnd;
  } a{L, type, slot, cursor, s, poolOffset, blockEnd};
  InRead(
      L, s,
      [](ReadContext& c, void* p) {
        Args* a = static_cast<Args*>(p);
        QuickReader q(c, a->L, a->s, QuickBlock{0, a->blockEnd, a->poolOffset});
        q.cursor = *a->cursor;
        q.Cell(a->type, a->slot);
        *a->cursor = q.cursor;
      },
      &a);
}

// Expects the position at the block's header and leaves it behind the block. obj receives a new
// table.
void ZOL_QuickStreamToTable(ZOL_State* L, TStream* s, TObject* obj) {
  struct Args {
    ZOL_State* L;
    TStream* s;
    TObject* obj;
  } a{L, s, obj};
  InRead(
      L, s,
      [](ReadContext& c, void* p) {
        Args* a = static_cast<Args*>(p);
        ReadQuickBlock(c, a->L, a->s, a->obj);
      },
      &a);
}
