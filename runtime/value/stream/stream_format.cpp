// The binary stream format: writer and reader of one value and of table bodies.
#include <algorithm>
#include <cstring>

#include "runtime/base/alloc.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stack_room.h"
#include "runtime/value/stream/stream_internal.h"

namespace zol_stream {
namespace {
thread_local int tlWriteDepth = 0;
thread_local ReadContext* tlRead = nullptr;

struct EndRead {
  ~EndRead() { tlRead = nullptr; }
};
}  // namespace
int& WriteDepth() { return tlWriteDepth; }

// A new read starts where the stack has room for its deepest legal nesting: on a small thread it
// runs on a stack of its own. Kept out of line: the context's intern cache takes a few kilobytes,
// and only this frame holds it.
__attribute__((noinline)) void InRead(ZOL_State* L, const TStream* s, ReadFn fn, void* arg, bool knownKeysOnly) {
  if (ReadContext* c = tlRead) {
    fn(*c, arg);
    return;
  }
  struct Start {
    ZOL_State* L;
    const TStream* s;
    ReadFn fn;
    void* arg;
    bool knownKeysOnly;
  } start{L, s, fn, arg, knownKeysOnly};
  RunWithStackRoom(
      size_t(kMaxDepth) * kStackPerLevel + (size_t(64) << 10),
      [](void* p) {
        Start* st = static_cast<Start*>(p);
        ReadContext c(st->L, st->s, st->knownKeysOnly);
        tlRead = &c;
        EndRead end;
        st->fn(c, st->arg);
      },
      &start);
}

void MakeString(ZOL_State* L, TObject* obj, const void* p, uint64_t n) {
  char* buf = static_cast<char*>(ZOL_Malloc(n + 1));
  if (!buf) throw int(kErrNoMemory);
  if (n) std::memcpy(buf, p, n);
  buf[n] = 0;
  obj->value.s = buf;
  obj->aux = static_cast<int64_t>(n + 1);
  obj->tag = ZOL_TSTRING;
  if (L) L->memory += n + 1;
}

void MakeWString(ZOL_State* L, TObject* obj, const void* p, uint64_t units) {
  uint64_t bytes = 2 * (units + 1);
  char16_t* buf = static_cast<char16_t*>(ZOL_Malloc(bytes));
  if (!buf) throw int(kErrNoMemory);
  if (units) std::memcpy(buf, p, 2 * units);
  buf[units] = 0;
  obj->value.ws = buf;
  obj->aux = static_cast<int64_t>(units + 1);
  obj->tag = ZOL_TWSTRING;
  if (L) L->memory += bytes;
}

void MakeBinary(ZOL_State* L, TObject* obj, const void* p, uint64_t n) {
  unsigned char* buf = static_cast<unsigned char*>(ZOL_Malloc(n + 1));
  if (!buf) throw int(kErrNoMemory);
  if (n) std::memcpy(buf, p, n);
  buf[n] = 0;
  obj->value.bin = buf;
  obj->aux = static_cast<int64_t>(n);
  obj->tag = ZOL_TBINARY;
  if (L) L->memory += n + 1;
}

TInternString* Intern(ReadContext& c, ZOL_State* L, const char* p, size_t n) {
  unsigned slot = static_cast<unsigned>(
                      n * 31 + (n ? static_cast<unsigned char>(p[0]) * 7 + static_cast<unsigned char>(p[n - 1]) : 0)) &
                  127u;
  InternCache::Entry& e = c.cache.e[slot];
  if (e.s && e.L == L && static_cast<size_t>(e.s->len) == n && std::memcmp(e.s->text, p, n) == 0) return e.s;
  uint64_t steps = 0;
  TInternString* ts;
  if (c.knownKeysOnly) {
    // Such a read leaves the state's strings as they were, so no read can lengthen their chains.
    ts = ZOL_SGetLstr(L, p, n, nullptr);
    if (!ts) return nullptr;
  } else {
    ts = zol::SNewLstrCounted(L, p, n, &steps);
    c.budget.SpendSteps(steps);
  }
  e.L = L;
  e.s = ts;
  return ts;
}

void ReadNarrowText(ReadContext& c, ZOL_State* L, TObject* obj, TStream* s, int tag, int32_t n) {
  Need(s, static_cast<uint64_t>(n) + 1);
  const char* p = reinterpret_cast<const char*>(Cur(s));
  TInternString* ts = tag == ZOL_TSTRINGINDEX && !c.knownKeysOnly ? Intern(c, L, p, static_cast<size_t>(n)) : nullptr;
  if (ts) {
    obj->value.ts = ts;
    obj->aux = 0;
    obj->tag = ZOL_TSTRINGINDEX;
  } else {
    MakeString(L, obj, p, static_cast<uint64_t>(n));
  }
  s->position += static_cast<uint64_t>(n) + 1;
}

namespace {
// Marks a value under construction as a plain scalar so a failure leaves nothing to release.
inline void SetScalar(TObject* obj, uint8_t tag) {
  obj->tag = tag;
  obj->value.i64 = 0;
  obj->aux = 0;
}

void WriteText(TStream* s, const char* p, uint64_t n) {
  PutLen(s, n);
  if (n) s->Write(p, n);
  PutU8(s, 0);
}
}  // namespace
}  // namespace zol_stream

using namespace zol_stream;

void ZOL_WriteObjToStrm(ZOL_State* L, TObject* obj, TStream* s, int packed, int digits, int opts) {
  DepthGuard depth(WriteDepth());
  if (ZOL_CheckMaxStreamSize(static_cast<int64_t>(s->size))) throw int(kErrSizeLimit);
  TObject* v = obj;
  if (v->tag == ZOL_TGLOBALCACHE) v = CachedValue(v);
  uint8_t tag = v->tag;
  s->lastObjType = tag;
  switch (tag) {
    case ZOL_TGRIDCOMPUTE: {
      TObject out;
      GuardTObject g(L, &out, false);
      ComputeGrid(L, v, &out);
      ZOL_WriteObjToStrm(L, &out, s, packed, digits, opts);
      return;
    }
    case ZOL_THASH:
      ZOL_TableObjToStream(L, v->value.h, s, packed, digits, opts);
      return;
    case ZOL_TANY:
      if (AnyStreamable(v)) {
        PutU8(s, 0x87);
        ZOL_WriteAnyToStrm(L, v, s);
      } else {
        PutU8(s, ZOL_TANY);
      }
      return;
    default:
      break;
  }
  PutU8(s, tag);
  switch (tag) {
    case ZOL_TINT:
      PutI32(s, v->value.i);
      break;
    case ZOL_TREAL:
      PutF64(s, RoundReal(digits, v->value.d));
      break;
    case ZOL_TINT64:
      PutI64(s, v->value.i64);
      break;
    case ZOL_TSTRING:
    case ZOL_TSTRINGINDEX: {
      const char* p = ZOL_AsString(v);
      WriteText(s, p, p ? static_cast<uint64_t>(ZOL_StringLen(v)) : 0);
      break;
    }
    case ZOL_TBINARY: {
      const char* p = ZOL_AsString(v);
      uint64_t n = p && v->aux > 0 ? static_cast<uint64_t>(v->aux) : 0;
      PutLen(s, n);
      if (n) s->Write(p, n);
      break;
    }
    case ZOL_TWSTRING: {
      const char* p = ZOL_AsString(v);
      uint64_t n = p ? static_cast<uint64_t>(ZOL_WStringLen(v)) : 0;
      PutLen(s, n);
      if (n) s->Write(p, 2 * n);
      PutU8(s, 0);
      PutU8(s, 0);
      break;
    }
    case ZOL_TGRAPH: {
      TGraph* g = static_cast<TGraph*>(v->value.p);
      if (g) {
        ZOL_GraphToStream(L, s, g, digits);
      } else {
        // A missing graph travels as an empty one.
        unsigned char empty[4 + 32 + 4 + 4] = {0};
        s->Write(empty, sizeof empty);
      }
      break;
    }
    case ZOL_TGRAPHGROUP: {
      TBIGGraph* g = static_cast<TBIGGraph*>(v->value.p);
      if (g) {
        ZOL_BigGraphToStream(L, s, g, digits);
      } else {
        PutU32(s, 0);
        PutU32(s, 0);
      }
      break;
    }
    case ZOL_TMATRIX:
      WriteMatrix(L, v, s, digits, opts);
      break;
    case ZOL_TFIXEDMATRIX:
      ZOL_FIXEDMATRIXToStream(L, v->value.fm, s, digits, opts);
      break;
    default:
      break;  // the tag byte alone
  }
}

void ZOL_TableObjToStream(ZOL_State* L, Hash* h, TStream* s, int packed, int digits, int opts) {
  if (packed && h) {
    PutU8(s, 0x85);
    ZOL_PackedTableToStream(L, h, s, digits);
    return;
  }
  if ((opts & 1) && h) {
    int uniform = 0, commonType = 0, sameTypes = 1, is2D = 0;
    if (ZOL_CheckArrayQuickStream(L, h, &uniform, &commonType, &sameTypes, &is2D)) {
      PutU8(s, 0x90);
      ZOL_WriteQuickArrayToStream(L, h, s, uniform, commonType, sameTypes, is2D, digits, opts);
      return;
    }
  }
  PutU8(s, ZOL_THASH);
  ZOL_TableToStream(L, h, s, digits, opts);
}

void ZOL_TableToStream(ZOL_State* L, Hash* h, TStream* s, int digits, int /*opts*/) {
  if (!h) {
    PutU32(s, 0);
    return;
  }
  uint64_t countPos = s->position;
  PutU32(s, static_cast<uint32_t>(ZOL_HashRawGetN(h)));
  uint32_t written = 0;
  // String keys in insertion order, then integer keys in node order.
  for (Node* n = ZOL_HashGetFirstNode(h); n; n = ZOL_HashGetNextNode(h, n)) {
    TObject* key = &n->key;
    switch (key->tag) {
      case ZOL_TSTRINGINDEX:
        PutU8(s, ZOL_TSTRINGINDEX);
        WriteText(s, key->value.ts->text, static_cast<uint64_t>(key->value.ts->len));
        break;
      case ZOL_TINT:
        PutU8(s, ZOL_TINT);
        PutI32(s, key->value.i);
        break;
      default:
        PutU8(s, ZOL_TINT64);
        PutI64(s, key->value.i64);
        break;
    }
    ZOL_WriteObjToStrm(L, &n->val, s, 0, digits, 0);
    ++written;
  }
  if (written != static_cast<uint32_t>(ZOL_HashRawGetN(h))) {
    // Keep the count true to the pairs that were written.
    std::memcpy(s->data + countPos, &written, 4);
  }
}

namespace zol_stream {

// One value at s's position; every kind that nests comes back here, so the frame stays small.
void ReadValue(ReadContext& c, ZOL_State* L, TObject* obj, TStream* s) {
  DepthGuard depth(c.depth);
  c.budget.Spend(ReadBudget::kValueCost);
  uint8_t tag = GetU8(s);
  switch (tag) {
    case ZOL_TINT: {
      int32_t v = GetI32(s);
      SetScalar(obj, ZOL_TINT);
      obj->value.i = v;
      return;
    }
    case ZOL_TREAL: {
      double v = GetF64(s);
      SetScalar(obj, ZOL_TREAL);
      obj->value.d = v;
      return;
    }
    case ZOL_TINT64: {
      int64_t v = GetI64(s);
      SetScalar(obj, ZOL_TINT64);
      obj->value.i64 = v;
      return;
    }
    case ZOL_TSTRING:
    case ZOL_TSTRINGINDEX: {
      SetScalar(obj, ZOL_TINT);
      int32_t n = GetI32(s);
      if (n < 0) Malformed();
      ReadNarrowText(c, L, obj, s, tag, n);
      return;
    }
    case ZOL_TBINARY: {
      SetScalar(obj, ZOL_TINT);
      int32_t n = GetI32(s);
      if (n < 0) Malformed();
      Need(s, static_cast<uint64_t>(n));
      MakeBinary(L, obj, Cur(s), static_cast<uint64_t>(n));
      s->position += static_cast<uint64_t>(n);
      return;
    }
    case ZOL_TWSTRING: {
      SetScalar(obj, ZOL_TINT);
      int32_t n = GetI32(s);
      if (n < 0) Malformed();
      uint64_t bytes = 2 * (static_cast<uint64_t>(n) + 1);
      Need(s, bytes);
      // The stored last unit is the terminator; it is set to zero whatever it held.
      MakeWString(L, obj, Cur(s), static_cast<uint64_t>(n));
      s->position += bytes;
      return;
    }
    case ZOL_THASH: {
      SetScalar(obj, ZOL_TINT);
      int32_t n = PeekI32(s);
      // The smallest pair is 6 bytes: the table is sized up front only for pairs the input holds.
      if (n < 0 || 4 + 6 * static_cast<uint64_t>(n) > s->size - s->position) Malformed();
      // A body whose first key is a text is a record: its key index is sized up front too.
      bool record = n > 0 && s->size - s->position > 4 && s->data[s->position + 4] == ZOL_TSTRINGINDEX;
      if (s == c.top) c.budget.Promise(s->position + 4 + 6 * static_cast<uint64_t>(n));
      obj->value.h = ZOL_NewHashEx(L, WithSpare(n), record ? WithSpare(n) : 0);
      obj->tag = ZOL_THASH;
      ReadTableBody(c, L, s, obj->value.h);
      return;
    }
    case ZOL_TGRAPH:
      SetScalar(obj, ZOL_TNIL);
      ReadGraph(c, L, obj, s);
      return;
    case ZOL_TGRAPHGROUP:
      SetScalar(obj, ZOL_TNIL);
      ReadBigGraph(c, L, obj, s);
      return;
    case 0x87:
      SetScalar(obj, ZOL_TNIL);
      ReadAny(c, L, obj, s);
      return;
    case ZOL_TMATRIX:
      SetScalar(obj, ZOL_TINT);
      ReadMatrix(c, L, obj, s);
      return;
    case ZOL_TFIXEDMATRIX:
      SetScalar(obj, ZOL_TNIL);
      ReadFixedMatrix(c, L, obj, s);
      return;
    case 0x85:
      SetScalar(obj, ZOL_TINT);
      ReadPackedValue(c, L, obj, s);
      return;
    case 0x90:
      SetScalar(obj, ZOL_TINT);
      ReadQuickBlock(c, L, s, obj);
      return;
    default:
      SetScalar(obj, ZOL_TNIL);
      return;
  }
}

namespace {
// A pair whose key is neither an integer nor an interned text: read and dropped. Out of line, so
// its holder takes no room in the frames of the usual nesting.
__attribute__((noinline)) void DropPair(ReadContext& c, ZOL_State* L, TStream* s) {
  DropValue(c, L, s);
  DropValue(c, L, s);
}
}  // namespace

__attribute__((noinline)) void DropValue(ReadContext& c, ZOL_State* L, TStream* s) {
  TObject tmp;
  GuardTObject g(L, &tmp, false);
  ReadValue(c, L, &tmp, s);
}

void ReadTableBody(ReadContext& c, ZOL_State* L, TStream* s, Hash* h) {
  int32_t n = GetI32(s);
  if (n < 0 || 6 * static_cast<uint64_t>(n) > s->size - s->position) Malformed();
  for (int32_t i = 0; i < n; ++i) {
    // The keys writers produce (interned texts and integers) are taken straight from the bytes:
    // they own nothing that would need releasing.
    uint64_t left = s->size - s->position;
    uint8_t kt = left ? s->data[s->position] : 0xFF;
    TObject key;
    key.own = ZOL_OWN_BORROWED;
    key.value.i64 = 0;
    if (kt == ZOL_TSTRINGINDEX && left >= 5) {
      int32_t len;
      std::memcpy(&len, s->data + s->position + 1, 4);
      if (len < 0 || left - 5 < static_cast<uint64_t>(len) + 1) Malformed();
      key.tag = ZOL_TSTRINGINDEX;
      key.value.ts = Intern(c, L, reinterpret_cast<const char*>(s->data + s->position + 5), static_cast<size_t>(len));
      s->position += 5 + static_cast<uint64_t>(len) + 1;
      if (!key.value.ts) {
        DropValue(c, L, s);
        continue;
      }
    } else if (kt == ZOL_TINT && left >= 5) {
      int32_t v;
      std::memcpy(&v, s->data + s->position + 1, 4);
      key.tag = ZOL_TINT;
      key.value.i = v;
      s->position += 5;
    } else if (kt == ZOL_TINT64 && left >= 9) {
      std::memcpy(&key.value.i64, s->data + s->position + 1, 8);
      key.tag = ZOL_TINT64;
      s->position += 9;
    } else if (kt == ZOL_TSTRINGINDEX || kt == ZOL_TINT || kt == ZOL_TINT64 || kt == 0xFF) {
      Malformed();  // a key cut short
    } else {
      DropPair(c, L, s);
      continue;
    }
    TObject* slot = SetKey(c, L, h, &key);
    if (slot->tag != ZOL_TNIL) throw int(kErrDuplicateKey);
    ReadValue(c, L, slot, s);
  }
}

}  // namespace zol_stream

void ZOL_ReadStrmToObj(ZOL_State* L, TObject* obj, TStream* s) {
  struct Args {
    ZOL_State* L;
    TObject* obj;
    TStream* s;
  } a{L, obj, s};
  InRead(
      L, s,
      [](ReadContext& c, void* p) {
        Args* a = static_cast<Args*>(p);
        ReadValue(c, a->L, a->obj, a->s);
      },
      &a);
}

void ZOL_StreamToTable(ZOL_State* L, TStream* s, Hash* h) {
  struct Args {
    ZOL_State* L;
    TStream* s;
    Hash* h;
  } a{L, s, h};
  InRead(
      L, s,
      [](ReadContext& c, void* p) {
        Args* a = static_cast<Args*>(p);
        ReadTableBody(c, a->L, a->s, a->h);
      },
      &a);
}
