// Release of every value kind, deep and shallow copies, sharing copies, type
// change and identity.
#include "runtime/value/release.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "runtime/base/alloc.h"
#include "runtime/text/rounding.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/lcore.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/matrix.h"
#include "runtime/value/records.h"
#include "runtime/value/stream/gcache.h"
#include "runtime/value/strhash.h"

namespace {

using zol::CallHook;
using zol::Charge;
using zol::Uncharge;

// Moves the bytes of a local record into dst and leaves the local one an
// unowned nil, so that its destructor frees nothing.
inline void MoveInto(TObject* dst, TObject* tmp) {
  // TObject has a destructor, so its bytes are moved raw instead of assigned. Whatever dst held is
  // overwritten without being released, so callers free dst's content first.
  memcpy(static_cast<void*>(dst), static_cast<const void*>(tmp), sizeof(TObject));
  tmp->tag = ZOL_TNIL;
  tmp->value.u64 = 0;
  tmp->aux = 0;
  tmp->own = ZOL_OWN_BORROWED;
}

// Afterwards both records point at the same content, so the caller has to adjust the own mark of
// one of them or the content would be freed twice.
inline void ByteCopy(TObject* dst, const TObject* src) {
  memcpy(static_cast<void*>(dst), static_cast<const void*>(src), sizeof(TObject));
}

// Saturating conversions of a rounded real.
int64_t RealToInt64(double d) {
  // NaN is the one value unequal to itself, and it becomes 0.
  if (d != d) return 0;
  // The literal rounds up to 2^63 as a double, which is the first value too large for int64_t.
  // Casting such a value would be undefined, so both ends are cut off before the cast.
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// The count in the record is not lowered here; the record's own release function is called for
// each holder that lets go.
void ReleaseHostRecord(ZOL_State* L, void* record) {
  ZOL_HostRecord* r = static_cast<ZOL_HostRecord*>(record);
  if (r && r->release) r->release(L, r);
}

// The error is raised on the source state, not on the one receiving the copy. Tag 7, for instance,
// gives "Cross duplicate type:7 can not support".
void CrossError(ZOL_State* Lsrc, int tag) {
  char msg[64];
  snprintf(msg, sizeof msg, "Cross duplicate type:%d can not support", tag);
  zolp_error(Lsrc, msg);
}

bool SameState(ZOL_State* L, ZOL_State* Lsrc) { return L == Lsrc; }

// Twice the nesting the stream reader accepts.
const int kMaxCopyDepth = 4000;

// Both graph kinds carry two tables; a copy duplicates them into the new record
// (nil when the record could not be made).
template <typename G>
void AdoptGraphCopy(ZOL_State* L, ZOL_State* Lsrc, TObject* tmp, const G* g, G* ng) {
  if (!ng) {
    zol::SetNil(tmp);
    return;
  }
  // The new record goes into tmp before its tables are filled. If a nested copy throws, the
  // handler in ZOL_DupObjectEx releases tmp and the half-filled graph with it.
  tmp->value.p = ng;
  if (g->first) ZOL_DupHashEx(L, Lsrc, ng->first, g->first);
  if (g->second) ZOL_DupHashEx(L, Lsrc, ng->second, g->second);
}

// Deep copy of src (a value of Lsrc) into the fresh nil tmp for L. Returns
// false when the copy is refused and an error is to be raised afterwards
// (*errTag then holds the tag, or -1 for a matrix, -2 for a fixed array).
// A copy whose buffer cannot be had fails as the allocator does (throws 1),
// rather than leaving a nil where the text was.
[[noreturn]] void NoMemory(TObject* tmp) {
  // At this point tmp may already carry a length in aux that was not charged yet. As a nil it
  // passes through the handler in ZOL_DupObjectEx without being uncharged for it.
  zol::SetNil(tmp);
  throw int(1);
}

// tmp is marked owned from the start, so each case has to store something tmp may release or turn
// it into nil. A case that returns is finished; a case that breaks out of the switch reaches the
// refusal at the end, which is how values bound to their state are turned away when L and Lsrc
// differ.
bool DeepCopy(ZOL_State* L, ZOL_State* Lsrc, TObject* tmp, TObject* src, int* errTag) {
  tmp->tag = src->tag;
  tmp->own = ZOL_OWN_OWNED;
  tmp->aux = 0;
  tmp->value.u64 = 0;
  switch (src->tag) {
    case ZOL_TINT:
      tmp->value.i = src->value.i;
      return true;
    case ZOL_TREAL:
    case ZOL_TINT64:
      tmp->value.u64 = src->value.u64;
      return true;
    case ZOL_TSTRING: {
      const char* s = src->value.s ? src->value.s : "";
      char* copy;
      // A positive aux is the byte count including the terminator, so "abc" has 4, and that many
      // bytes are copied even if zeros lie among them. Otherwise the text is measured: "abc" again
      // gets 4, and a null pointer becomes an empty text with aux 1.
      if (src->aux > 0 && src->value.s) {
        copy = static_cast<char*>(ZOL_Malloc(static_cast<size_t>(src->aux)));
        if (copy) memcpy(copy, s, static_cast<size_t>(src->aux));
        tmp->aux = src->aux;
      } else {
        copy = ZOL_Strdup(s);
        tmp->aux = static_cast<int64_t>(strlen(s) + 1);
      }
      if (!copy) NoMemory(tmp);
      tmp->value.s = copy;
      Charge(L, static_cast<uint64_t>(tmp->aux));
      return true;
    }
    case ZOL_THASH: {
      Hash* h = src->value.h;
      if (!h) {
        zol::SetNil(tmp);
        return true;
      }
      Hash* copy;
      // Within one state the table is cloned first and its values are duplicated in a second step.
      // Between states the keys have to be made again, so the entries are inserted one by one.
      if (h->owner == L) {
        copy = ZOL_NewHashFromHash(L, h);
        tmp->value.h = copy;
        ZOL_DupNewHashFromHash(L, copy, h);
      } else {
        // A table at most half full is copied into one of half the size. With size 16, 9 used
        // entries keep 16, while 8 used entries give 8.
        int32_t size = static_cast<int64_t>(h->used) > h->size / 2 ? h->size : h->size / 2;
        copy = ZOL_NewHashEx(L, size, h->strCapacity);
        tmp->value.h = copy;
        ZOL_DupHashEx(L, Lsrc, copy, h);
      }
      return true;
    }
    case ZOL_TSTRINGINDEX: {
      TInternString* ts = src->value.ts;
      if (!ts) {
        zol::SetNil(tmp);
        return true;
      }
      // The text is interned again through L instead of sharing the pointer, as src may belong to
      // another state.
      tmp->value.ts = ZOL_SNewLstr(L, ts->text, static_cast<size_t>(ts->len));
      return true;
    }
    case ZOL_TFUNCTION:
    case ZOL_TSELF:
    case ZOL_TWEAKFUNCTION:
    case ZOL_TWEAKSELF:
      if (!SameState(L, Lsrc)) break;
      // A function value has two holds to raise: the hook counts the value itself, and the record
      // in aux, if there is one, is counted below. The release path gives both back.
      if (src->value.p) CallHook(L, ZOL_HOOK_ADDREF, src->value.u64);
      tmp->value.u64 = src->value.u64;
      tmp->aux = src->aux;
      // The host record (7, 23) and the weak record (37, 38) both
      // count their holders in their first word.
      if (src->aux) ++*reinterpret_cast<int64_t*>(src->aux);
      return true;
    case ZOL_TGRAPH: {
      TGraph* g = static_cast<TGraph*>(src->value.p);
      if (!g) {
        zol::SetNil(tmp);
        return true;
      }
      // The name is cut to 31 characters, so it ends in a zero even when the source fills all 32
      // bytes.
      char name[32];
      memcpy(name, g->name, sizeof name);
      name[31] = 0;
      AdoptGraphCopy(L, Lsrc, tmp, g, ZOL_NewGraph(L, name, g->kind));
      return true;
    }
    case ZOL_TGRAPHGROUP: {
      TBIGGraph* g = static_cast<TBIGGraph*>(src->value.p);
      if (!g) {
        zol::SetNil(tmp);
        return true;
      }
      AdoptGraphCopy(L, Lsrc, tmp, g, ZOL_NewBGraph(L));
      return true;
    }
    case ZOL_TBINARY: {
      // A missing buffer or a negative length becomes an empty binary that is still owned;
      // ZOL_FreeBinary skips its null pointer.
      if (!src->value.bin || src->aux < 0) {
        tmp->value.bin = nullptr;
        tmp->aux = 0;
        return true;
      }
      size_t n = static_cast<size_t>(src->aux);
      // One extra zero byte follows the data but is not counted in aux. It is charged, though, and
      // ZOL_FreeBinary uncharges aux + 1 to match: 10 bytes of data cost 11.
      unsigned char* b = static_cast<unsigned char*>(ZOL_Malloc(n + 1));
      if (!b) NoMemory(tmp);
      memcpy(b, src->value.bin, n);
      b[n] = 0;
      tmp->value.bin = b;
      tmp->aux = src->aux;
      Charge(L, n + 1);
      return true;
    }
    case ZOL_TEXP:
    case ZOL_TSTREXP:
      if (!SameState(L, Lsrc)) break;
      tmp->value.u64 = src->value.u64;
      tmp->aux = src->aux;
      // Expressions keep their holder count in a 32-bit first word, unlike the 64-bit count of
      // host records.
      if (src->value.p) ++*static_cast<int32_t*>(src->value.p);
      return true;
    case ZOL_TANY: {
      if (!SameState(L, Lsrc)) break;
      _TAny* a = static_cast<_TAny*>(src->value.p);
      tmp->value.p = a;
      ZOL_AnyAddRef(a);
      return true;
    }
    case ZOL_TMATRIX: {
      TMatrix* m = src->value.m;
      // A null matrix leaves copied at 0 and so ends as a refused copy with -1, whereas a null
      // table or graph simply becomes nil.
      TMatrix* nm = m ? ZOL_NewMatrix(L) : nullptr;
      int copied = 0;
      try {
        copied = nm && ZOL_DupMatrixEx(L, Lsrc, nm, m);
      } catch (...) {
        ZOL_FreeMatrix(L, nm);  // the copy is not in tmp yet
        throw;
      }
      if (!copied) {
        if (nm) ZOL_FreeMatrix(L, nm);
        zol::SetNil(tmp);
        *errTag = -1;
        return false;
      }
      tmp->value.m = nm;
      return true;
    }
    case ZOL_TOBJREF:
    case ZOL_TOBJREF2:
      if (!SameState(L, Lsrc)) break;
      tmp->value.u64 = src->value.u64;
      tmp->aux = src->aux;
      if (src->value.p) ++static_cast<ZOL_HostRecord*>(src->value.p)->refs;
      return true;
    case ZOL_TWSTRING: {
      char16_t* copy;
      // Here aux counts 16-bit units including the terminator, so the two-unit text "ab" has aux 3
      // and takes 6 bytes. The charge is in bytes as well, hence the factor 2.
      if (src->aux > 0 && src->value.ws) {
        size_t bytes = static_cast<size_t>(src->aux) * 2;
        copy = static_cast<char16_t*>(ZOL_Malloc(bytes));
        if (copy) memcpy(copy, src->value.ws, bytes);
        tmp->aux = src->aux;
      } else {
        static const char16_t empty[1] = {0};
        const char16_t* w = src->value.ws ? src->value.ws : empty;
        copy = ZOL_WStrdup(w);
        size_t units = 0;
        while (w[units]) ++units;
        tmp->aux = static_cast<int64_t>(units + 1);
      }
      if (!copy) NoMemory(tmp);
      tmp->value.ws = copy;
      Charge(L, 2 * static_cast<uint64_t>(tmp->aux));
      return true;
    }
    case ZOL_TCFUNCTION:
      tmp->value.u64 = src->value.u64;
      tmp->aux = src->aux;
      return true;
    case ZOL_TGLOBALCACHE: {
      // Within one state the copy is another counted holder of the same cache. For another state
      // the cache is left behind, and the value it holds is copied deeply from the cache's own
      // state, giving nil when there is none.
      VqGlobalCache* c = ZOL_AsGlobalCache(src);
      if (SameState(L, Lsrc)) {
        tmp->value.u64 = src->value.u64;
        if (c) ZOL_GlobalCacheIncRef(L, c);
        return true;
      }
      zol::SetNil(tmp);
      TObject* cached = c ? zol::GlobalCacheValue(c) : nullptr;
      if (cached) ZOL_DupObjectEx(L, ZOL_GetLFromGlobalCache(c), tmp, cached, true);
      return true;
    }
    case ZOL_TFIXEDMATRIX: {
      TFixedMatrix* fm = src->value.fm ? ZOL_CreateFixedMatrixFromFixedMatrix(L, src->value.fm) : nullptr;
      if (!fm) {
        zol::SetNil(tmp);
        *errTag = -2;
        return false;
      }
      tmp->value.fm = fm;
      return true;
    }
    case ZOL_TWEAKPTR:
      if (!SameState(L, Lsrc)) break;
      // A weak pointer lives entirely in aux; the value word stays 0 in the copy.
      tmp->aux = src->aux;
      if (src->aux) ++reinterpret_cast<TWeakRecord*>(src->aux)->refs;
      return true;
    default:
      // Kinds without content of their own (and unknown tags): a borrowed byte copy.
      ByteCopy(tmp, src);
      tmp->own = ZOL_OWN_BORROWED;
      return true;
  }
  // Host-bound kinds cannot move to another state.
  zol::SetNil(tmp);
  *errTag = src->tag;
  return false;
}

// The three search functions call each other: a table checks its own storage and then its values,
// and a value leads on to the tables or matrix it holds. They share one seen set for the whole
// search, so a container reached along two paths is scanned once.
bool IsChildHashIn(Hash* h, const void* address, std::unordered_set<const void*>& seen);

bool IsChildValue(const TObject* v, const void* address, std::unordered_set<const void*>& seen);

bool IsChildMatrixIn(TMatrix* m, const void* address, std::unordered_set<const void*>& seen) {
  if (!m || !m->cells) return false;
  const char* a = static_cast<const char*>(address);
  const char* b = reinterpret_cast<const char*>(m->cells);
  // capacity is added to a char pointer, so it is taken in bytes.
  if (a >= b && a < b + m->capacity) return true;
  if (!seen.insert(m).second) return false;
  // The scan begins one row into the cells, at index cols. With 2 rows and 3 columns it reads
  // cells 3 to 8. The product is formed in 64 bits so that large dimensions do not overflow an
  // int.
  uint64_t cols = static_cast<uint64_t>(m->cols);
  uint64_t n = static_cast<uint64_t>(m->rows) * cols;
  for (uint64_t i = 0; i < n; ++i)
    if (IsChildValue(&m->cells[cols + i], address, seen)) return true;
  return false;
}

// Kinds not listed here end the search at this value, since their content is not followed.
bool IsChildValue(const TObject* v, const void* address, std::unordered_set<const void*>& seen) {
  switch (v->tag) {
    case ZOL_THASH:
      return IsChildHashIn(v->value.h, address, seen);
    case ZOL_TGRAPH: {
      TGraph* g = static_cast<TGraph*>(v->value.p);
      return g && (IsChildHashIn(g->first, address, seen) || IsChildHashIn(g->second, address, seen));
    }
    case ZOL_TGRAPHGROUP: {
      TBIGGraph* g = static_cast<TBIGGraph*>(v->value.p);
      return g && (IsChildHashIn(g->first, address, seen) || IsChildHashIn(g->second, address, seen));
    }
    case ZOL_TMATRIX:
      return IsChildMatrixIn(v->value.m, address, seen);
    default:
      return false;
  }
}

bool IsChildHashIn(Hash* h, const void* address, std::unordered_set<const void*>& seen) {
  if (!h || h->used == 0 || !h->node) return false;
  const char* a = static_cast<const char*>(address);
  const char* b = reinterpret_cast<const char*>(h->node);
  // An address inside the node array means that it is a slot, or part of one, of this very table.
  // The end is exclusive, so the address just past the last node does not count.
  if (a >= b && a < b + static_cast<uint64_t>(h->size) * sizeof(Node)) return true;
  // Tables shared by reference can form cycles: visit each once.
  if (!seen.insert(h).second) return false;
  // When each used entry has a string key, the dense string index covers them all. A table of size
  // 64 with 3 such entries then needs 3 steps instead of 64.
  if (h->used == static_cast<uint64_t>(h->strCount)) {
    for (int32_t i = 0; i < h->strCount; ++i)
      if (IsChildValue(&h->strIndex[i]->val, address, seen)) return true;
    return false;
  }
  for (int32_t i = 0; i < h->size; ++i) {
    Node* n = &h->node[i];
    if (n->key.tag != ZOL_TNIL && IsChildValue(&n->val, address, seen)) return true;
  }
  return false;
}

// Shares src's table or root fixed array with dst when the sharing rule
// allows it; returns false when a copy is needed instead.
bool ShareInto(ZOL_State* L, ZOL_State* Lsrc, TObject* dst, TObject* src, bool deep, int mode) {
  // A false result leaves dst and src untouched, so the caller can go on to ZOL_DupObjectEx with
  // the same arguments. A request that is not deep takes that way at once.
  if (!deep || !src) return false;
  if (src->tag == ZOL_TFIXEDMATRIX) {
    TFixedMatrix* fm = src->value.fm;
    // Sharing needs a root array with storage that belongs to L. Views, which have a parent,
    // constants and arrays of another state are copied instead.
    if (!fm || fm->owner != L || src->own == ZOL_OWN_CONST || fm->parent || fm->capacity == 0) return false;
    ++fm->refs;  // before dst's release, which may drop src's own count
    ZOL_FreeObjectContent(L, dst);
    dst->tag = ZOL_TFIXEDMATRIX;
    dst->value.fm = fm;
    dst->aux = 0;
    dst->own = ZOL_OWN_OWNED;
    return true;
  }
  if (src->tag == ZOL_THASH && L == Lsrc) {
    Hash* h = src->value.h;
    if (!h || h->owner != L || src->own == ZOL_OWN_CONST) return false;
    // Storing a table in one of its own slots would make it contain itself. For t.x = t, dst lies
    // in t's node array, so mode 1 refuses and x gets a copy. Mode 2 also finds a dst deeper down,
    // in a table nested in t; mode 0 tests nothing.
    if (mode == 1 && ZOL_IsChild(src, dst, false)) return false;
    if (mode == 2 && ZOL_IsChild(src, dst, true)) return false;
    // The count goes up before dst is released, because dst may hold the same table, or src may
    // lie inside what dst holds. From here on only the local h is used, as src may be gone.
    ++h->refs;
    ZOL_FreeObjectContent(L, dst);
    dst->tag = ZOL_THASH;
    dst->value.h = h;
    dst->aux = 0;
    dst->own = ZOL_OWN_OWNED;
    return true;
  }
  return false;
}

}  // namespace

// The tag and the own mark stay as they are; only the buffer goes. A second call finds a null
// pointer and frees nothing.
void ZOL_FreeBinary(ZOL_State* L, TObject* v) {
  if (!v) return;
  if (v->value.bin) {
    ZOL_Free(v->value.bin);
    Uncharge(L, static_cast<uint64_t>(v->aux) + 1);
  }
  v->value.u64 = 0;
  v->aux = 0;
}

// What a value holds is given back according to its tag, and only if it is marked owned; borrowed
// and constant records just lose their tag. The charges taken back here must match those made in
// DeepCopy and ZOL_SetType, or the memory total of the state drifts.
void ZOL_FreeObjectContentEx(ZOL_State* L, TObject* v, bool keep) {
  if (!v) return;
  if (v->own == ZOL_OWN_OWNED) {
    // The mark drops before anything is released. Hooks and host release functions may run other
    // code, and if that code reaches this record again it finds nothing left to free.
    v->own = ZOL_OWN_BORROWED;
    switch (v->tag) {
      case ZOL_TSTRING:
        // An aux of 0 marks text that is not a buffer of its own, so it is left alone. A negative
        // aux frees the buffer but uncharges nothing, as no length is known.
        if (v->aux != 0) {
          ZOL_Free(v->value.s);
          if (v->aux > 0) Uncharge(L, static_cast<uint64_t>(v->aux));
        }
        break;
      case ZOL_THASH:
        // Without a state, the table's owner stands in for it.
        if (v->value.h) ZOL_GCFreeTable(L ? L : v->value.h->owner, v->value.h);
        break;
      case ZOL_TSTRINGINDEX:
        ZOL_SFree(L, v->value.ts);
        break;
      case ZOL_TFUNCTION:
      case ZOL_TSELF:
        if (v->value.p) CallHook(L, ZOL_HOOK_RELEASE, v->value.u64);
        if (v->aux) ReleaseHostRecord(L, reinterpret_cast<void*>(v->aux));
        break;
      case ZOL_TGRAPH:
        ZOL_FreeGraph(L, static_cast<TGraph*>(v->value.p));
        break;
      case ZOL_TGRAPHGROUP:
        ZOL_FreeBGraph(L, static_cast<TBIGGraph*>(v->value.p));
        break;
      case ZOL_TBINARY:
        ZOL_FreeBinary(L, v);
        break;
      case ZOL_TEXP:
        if (v->value.p) CallHook(L, ZOL_HOOK_FREEEXP, v->value.u64);
        break;
      case ZOL_TSTREXP:
        if (v->value.p) CallHook(L, ZOL_HOOK_FREESTREXP, v->value.u64);
        break;
      case ZOL_TANY:
        ZOL_FreeAny(L, static_cast<_TAny*>(v->value.p), ZOL_TANY);
        break;
      case ZOL_TMATRIX:
        ZOL_FreeMatrix(L, v->value.m);
        break;
      case ZOL_TGRIDCOMPUTE:
        ZOL_FreeGridCompute(L, static_cast<TGridCompute*>(v->value.p), 0, 0);
        break;
      case ZOL_TSTRINGHASH: {
        TStringHash* sh = static_cast<TStringHash*>(v->value.p);
        // The pointer is cleared before the contents are freed, so code run by that step does not
        // find the dying table through v.
        v->value.u64 = 0;
        ZOL_StringHashClearAndFreeObject(L, sh);
        ZOL_StringHashDelete(sh);
        break;
      }
      case ZOL_TOBJREF:
      case ZOL_TOBJREF2:
        ReleaseHostRecord(L, v->value.p);
        break;
      case ZOL_TWSTRING:
        if (v->aux >= 1) {
          ZOL_Free(v->value.ws);
          Uncharge(L, 2 * static_cast<uint64_t>(v->aux));
        }
        break;
      case ZOL_TGLOBALCACHE: {
        VqGlobalCache* c = ZOL_AsGlobalCache(v);
        if (c) ZOL_GlobalCacheDecRef(L, c, 0);
        break;
      }
      case ZOL_TFIXEDMATRIX:
        ZOL_FreeFixedMatrix(L, v->value.fm);
        break;
      case ZOL_TWEAKPTR:
        ZOL_FreeWeakPtr(L, reinterpret_cast<TWeakRecord*>(v->aux));
        break;
      case ZOL_TWEAKFUNCTION:
      case ZOL_TWEAKSELF:
        if (v->value.p) CallHook(L, ZOL_HOOK_RELEASE, v->value.u64);
        ZOL_FreeWeakPtr(L, reinterpret_cast<TWeakRecord*>(v->aux));
        break;
      default:
        break;
    }
  }
  v->tag = ZOL_TNIL;
  // With keep set, the value bits and aux stay behind under the nil tag, and an owned record ends
  // up borrowed. Otherwise the record becomes a zeroed nil marked as owned, ready to take a new
  // value.
  if (!keep) {
    v->own = ZOL_OWN_OWNED;
    v->value.u64 = 0;
    v->aux = 0;
  }
}

void ZOL_FreeObjectContent(ZOL_State* L, TObject* v) { ZOL_FreeObjectContentEx(L, v, false); }

// The record itself is freed too, so v must come from ZOL_Malloc and not be a local or a table
// slot. Since its memory goes away, the fields are not reset.
void ZOL_FreeObj(ZOL_State* L, TObject* v) {
  if (!v) return;
  ZOL_FreeObjectContentEx(L, v, true);
  ZOL_Free(v);
}

void ZOL_FreeZOLObject(ZOL_State* L, void* record) { ReleaseHostRecord(L, record); }

// Four outcomes are tried in turn: a grid computation is evaluated and its result stored, a
// constant of the same state or a shallow request copies the bytes, nesting that is too deep is
// refused, and the rest goes through DeepCopy. Tables lead back here once for each of their
// values.
void ZOL_DupObjectEx(ZOL_State* L, ZOL_State* Lsrc, TObject* dst, TObject* src, bool deep) {
  if (!dst || !src || dst == src) return;
  // The copy is built aside first: dst may hold src (directly or through a
  // table), so dst is released only once src has been read.
  TObject tmp;
  if (src->tag == ZOL_TGRIDCOMPUTE) {
    TGridCompute* g = static_cast<TGridCompute*>(src->value.p);
    int64_t w1 = 0, w2 = 0;
    try {
      // The result is computed straight into tmp, whatever deep says. If there is nothing to call,
      // tmp is still nil and so dst becomes nil.
      if (g && g->ops && g->ops->compute) g->ops->compute(L, g, &tmp, 1, &w1, &w2);
    } catch (...) {
      ZOL_FreeObjectContent(L, &tmp);
      throw;
    }
    ZOL_FreeObjectContent(L, dst);
    MoveInto(dst, &tmp);
    return;
  }
  if ((src->own == ZOL_OWN_CONST && L == Lsrc) || !deep) {
    // A shallow copy moves ownership: dst takes over the mark src had, and src drops to borrowed,
    // so the content keeps one owner. A constant copied within its state keeps its mark on both
    // sides.
    ByteCopy(&tmp, src);
    // The shared nil object is never written, not even its mark.
    if ((src->own != ZOL_OWN_CONST || L != Lsrc) && src != get_zolO_nilobj()) src->own = ZOL_OWN_BORROWED;
    // src has given up its ownership by now. If it sits in a table held by dst, releasing that
    // table does not free the content tmp carries.
    ZOL_FreeObjectContent(L, dst);
    MoveInto(dst, &tmp);
    return;
  }
  int errTag = 0;
  bool ok;
  // Tables shared into themselves form cycles; a deep copy of one would
  // recurse without end. Nesting beyond any readable value is refused.
  static thread_local int depth = 0;
  // Once refused, the rest of that copy is dropped: a host that returns
  // from the error would otherwise copy every other branch of the cycle.
  static thread_local bool refused = false;
  if (depth >= kMaxCopyDepth || (refused && depth > 0)) {
    // A refused branch leaves nil in its dst. The error is raised for the first refusal alone; the
    // branches that follow return quietly until the outermost copy has ended.
    ZOL_FreeObjectContent(L, dst);
    if (!refused) {
      refused = true;
      zolp_error(L, "value nested too deeply to duplicate");
    }
    return;
  }
  ++depth;
  try {
    ok = DeepCopy(L, Lsrc, &tmp, src, &errTag);
  } catch (...) {
    // An error passes through each nested call on its way out, and each lowers the depth by one.
    // The outermost call brings it to 0 and clears the refusal, so the next copy on this thread
    // starts afresh.
    if (--depth == 0) refused = false;
    // The destructor of a TObject frees only text and binary buffers, so tables, graphs and
    // counted records in tmp must be released explicitly.
    ZOL_FreeObjectContent(L, &tmp);
    throw;
  }
  if (--depth == 0) refused = false;
  // A failed matrix or fixed array leaves dst with its old value. A value bound to its state is
  // handled further down instead: there dst becomes nil before the error is raised.
  if (!ok && (errTag == -1 || errTag == -2)) {
    // A matrix or fixed array that could not be copied: nothing half-copied reaches dst.
    ZOL_FreeObjectContent(L, &tmp);
    zolp_error(L, errTag == -1 ? "Matrix duplicate error" : "fmarray duplicate error!");
    return;
  }
  ZOL_FreeObjectContent(L, dst);
  MoveInto(dst, &tmp);
  if (!ok) {
    if (errTag == -1)
      zolp_error(L, "Matrix duplicate error");
    else if (errTag == -2)
      zolp_error(L, "fmarray duplicate error!");
    else
      CrossError(Lsrc, errTag);
  }
}

void ZOL_DupObject(ZOL_State* L, TObject* dst, TObject* src, bool deep) { ZOL_DupObjectEx(L, L, dst, src, deep); }

// The source state is read from the owner of src, so the second argument has no effect. Entries
// are added to what dst already holds: string keys first, in the order of the string index, then
// integer keys. Keys of other kinds are not copied.
void ZOL_DupHashEx(ZOL_State* L, ZOL_State*, Hash* dst, Hash* src) {
  if (!dst || !src) return;
  ZOL_State* from = src->owner;
  for (int32_t i = 0; i < src->strCount; ++i) {
    Node* n = src->strIndex[i];
    TObject* slot;
    // A key of the same state can be used as it stands. An interned string of another state
    // cannot, so the key is made again from its text.
    if (from == L) {
      slot = ZOL_HashSet(L, dst, &n->key);
    } else {
      TInternString* ts = n->key.value.ts;
      slot = ZOL_HashSetSZStringEx(L, dst, ts->text, static_cast<size_t>(ts->len));
    }
    if (slot) ZOL_DupObjectEx(L, from, slot, &n->val, true);
  }
  for (int32_t i = 0; i < src->size; ++i) {
    Node* n = &src->node[i];
    // String keys were handled by the first loop, so this pass over the nodes picks out the
    // integer keys and skips free nodes as well.
    if (n->key.tag != ZOL_TINT && n->key.tag != ZOL_TINT64) continue;
    TObject* slot = ZOL_HashSet(L, dst, &n->key);
    if (slot) ZOL_DupObjectEx(L, from, slot, &n->val, true);
  }
}

void ZOL_DupHash(ZOL_State* L, Hash* dst, Hash* src) { ZOL_DupHashEx(L, L, dst, src); }

// No containment test is made here, so a table can end up inside itself. The seen set of the
// searches and the depth limit of ZOL_DupObjectEx exist for such cycles.
void ZOL_DupObjectHashRefEx(ZOL_State* L, ZOL_State* Lsrc, TObject* dst, TObject* src, bool deep) {
  if (!ShareInto(L, Lsrc, dst, src, deep, 0)) ZOL_DupObjectEx(L, Lsrc, dst, src, deep);
}
void ZOL_DupObjectHashRef(ZOL_State* L, TObject* dst, TObject* src, bool deep) {
  ZOL_DupObjectHashRefEx(L, L, dst, src, deep);
}
// Refuses to share when dst is a direct slot of src's table. This is a plain range check, but it
// misses a dst in a nested table.
void ZOL_DupObjectHashRefEx2(ZOL_State* L, ZOL_State* Lsrc, TObject* dst, TObject* src, bool deep) {
  if (!ShareInto(L, Lsrc, dst, src, deep, 1)) ZOL_DupObjectEx(L, Lsrc, dst, src, deep);
}
void ZOL_DupObjectHashRef2(ZOL_State* L, TObject* dst, TObject* src, bool deep) {
  ZOL_DupObjectHashRefEx2(L, L, dst, src, deep);
}
// Refuses to share when dst lies anywhere below src, at the cost of walking all that src contains.
void ZOL_DupObjectHashRefEx3(ZOL_State* L, ZOL_State* Lsrc, TObject* dst, TObject* src, bool deep) {
  if (!ShareInto(L, Lsrc, dst, src, deep, 2)) ZOL_DupObjectEx(L, Lsrc, dst, src, deep);
}
void ZOL_DupObjectHashRef3(ZOL_State* L, TObject* dst, TObject* src, bool deep) {
  ZOL_DupObjectHashRefEx3(L, L, dst, src, deep);
}
void ZOL_DupObjectHashRefExCheck(ZOL_State* L, ZOL_State* Lsrc, TObject* dst, TObject* src, bool deep, int mode) {
  if (mode == 1)
    ZOL_DupObjectHashRefEx2(L, Lsrc, dst, src, deep);
  else if (mode == 2)
    ZOL_DupObjectHashRefEx3(L, Lsrc, dst, src, deep);
  else
    ZOL_DupObjectHashRefEx(L, Lsrc, dst, src, deep);
}

// Without deep, only the node array of v's own table is compared with the address. With deep,
// nested tables, graphs and matrices are searched too. Values that are not tables give false.
bool ZOL_IsChild(const TObject* v, const void* address, bool deep) {
  if (!v || v->tag != ZOL_THASH || !v->value.h) return false;
  Hash* h = v->value.h;
  if (!deep) {
    const char* a = static_cast<const char*>(address);
    const char* b = reinterpret_cast<const char*>(h->node);
    return h->node && a >= b && a < b + static_cast<uint64_t>(h->size) * sizeof(Node);
  }
  return ZOL_IsChildHash(h, address);
}

bool ZOL_IsChildHash(Hash* h, const void* address) {
  std::unordered_set<const void*> seen;
  return IsChildHashIn(h, address, seen);
}

bool ZOL_IsChildMatrix(TMatrix* m, const void* address) {
  std::unordered_set<const void*> seen;
  return IsChildMatrixIn(m, address, seen);
}

// Follows at most one cache and then one host reference, in that order, so a cached host reference
// is resolved to its target. The result is a plain pointer with no count raised, valid only as
// long as its holder keeps it.
TObject* ZOL_GetObjectRef(TObject* v) {
  if (!v) abort();  // a programming error
  if (v->tag == ZOL_TGLOBALCACHE) {
    VqGlobalCache* c = ZOL_AsGlobalCache(v);
    TObject* cached = c ? zol::GlobalCacheValue(c) : nullptr;
    if (cached) v = cached;
  }
  if ((v->tag == ZOL_TOBJREF || v->tag == ZOL_TOBJREF2) && v->aux) return reinterpret_cast<TObject*>(v->aux);
  return v;
}

// The old content is released first and the new one built from a saved copy of the number.
// Conversions between the numeric kinds keep the value; other changes start from zero or an empty
// object.
void ZOL_SetType(ZOL_State* L, TObject* v, int tag) {
  if (!v) return;
  // This has to come before the test for equal tags, which would otherwise return without treating
  // the table.
  if (tag == ZOL_THASH && v->tag == ZOL_THASH) ZOL_StaticToVariable(L, v);
  if (v->tag == tag) return;
  const uint8_t from = v->tag;
  if (from == ZOL_TREAL && tag == ZOL_TINT2REAL) return;
  // The copy is marked borrowed so that its destructor frees nothing. Only its numeric bits may be
  // used later, since any buffer it points to is gone after the release below.
  const TObject old = [&] {
    TObject o;
    ByteCopy(&o, v);
    o.own = ZOL_OWN_BORROWED;
    return o;
  }();
  ZOL_FreeObjectContent(L, v);
  int newTag = tag == ZOL_TINT2REAL ? ZOL_TREAL : tag;
  switch (tag) {
    // A real is rounded, limited to the 64-bit range and then cut to its low 32 bits; a 64-bit
    // integer is just cut, so 4294967297 becomes 1. Other kinds give the 0 left by the release.
    case ZOL_TINT:
      if (from == ZOL_TREAL)
        v->value.i = static_cast<int32_t>(static_cast<uint64_t>(RealToInt64(ZOL_Round(old.value.d))));
      else if (from == ZOL_TINT64)
        v->value.i = static_cast<int32_t>(static_cast<uint64_t>(old.value.i64));
      break;
    case ZOL_TREAL:
      if (from == ZOL_TINT)
        v->value.d = old.value.i;
      else if (from == ZOL_TINT64)
        v->value.d = static_cast<double>(old.value.i64);
      else
        v->value.d = 0.0;
      break;
    case ZOL_TINT64:
      if (from == ZOL_TREAL)
        v->value.i64 = RealToInt64(ZOL_Round(old.value.d));
      else if (from == ZOL_TINT)
        v->value.i64 = old.value.i;
      break;
    // This request is stored as ZOL_TREAL. Only a 32-bit integer keeps its number; a 64-bit one
    // gives 0.0, unlike under ZOL_TREAL.
    case ZOL_TINT2REAL:
      v->value.d = from == ZOL_TINT ? static_cast<double>(old.value.i) : 0.0;
      break;
    // An empty text still owns one byte for its terminator, so aux and the charge are both 1. If
    // the allocation fails, aux stays 0 and a later release skips the null pointer.
    case ZOL_TSTRING: {
      char* s = static_cast<char*>(ZOL_Malloc(1));
      if (s) {
        s[0] = 0;
        v->value.s = s;
        v->aux = 1;
        Charge(L, 1);
      }
      break;
    }
    case ZOL_THASH:
      v->value.h = ZOL_NewHash(L, 4);
      break;
    case ZOL_TSTRINGINDEX:
      v->value.ts = ZOL_SNewLstr(L, " ", 1);
      break;
    case ZOL_TGRAPH:
      v->value.p = ZOL_NewGraph(L, nullptr, 0);
      break;
    case ZOL_TGRAPHGROUP:
      v->value.p = ZOL_NewBGraph(L);
      break;
    case ZOL_TWSTRING: {
      char16_t* w = static_cast<char16_t*>(ZOL_Malloc(2));
      if (w) {
        w[0] = 0;
        v->value.ws = w;
        v->aux = 1;
        Charge(L, 2);
      }
      break;
    }
    default:
      break;
  }
  // The tag is written last. Until then v is a nil, so an allocation that throws does not leave a
  // tag without its content.
  v->tag = static_cast<uint8_t>(newTag);
  v->own = ZOL_OWN_OWNED;
}

// Tags must match first, so integer 1 and real 1.0 differ. Numbers and text are compared by value,
// while tables, graphs and most other objects are compared by identity.
bool zolO_equalObj(const TObject* a, const TObject* b) {
  if (!a || !b) return a == b;
  if (a->tag != b->tag) return false;
  switch (a->tag) {
    case ZOL_TINT:
      return a->value.i == b->value.i;
    case ZOL_TREAL:
      return a->value.d == b->value.d;
    case ZOL_TSTRING: {
      const char* x = a->value.s ? a->value.s : "";
      const char* y = b->value.s ? b->value.s : "";
      // aux includes the terminator, so "abc" with aux 4 and an unmeasured "abc" with aux 0 both
      // have length 3.
      int64_t lx = a->aux > 0 ? a->aux - 1 : static_cast<int64_t>(strlen(x));
      int64_t ly = b->aux > 0 ? b->aux - 1 : static_cast<int64_t>(strlen(y));
      return lx == ly && strcmp(x, y) == 0;
    }
    case ZOL_TWSTRING: {
      const char16_t* x = a->value.ws;
      const char16_t* y = b->value.ws;
      auto units = [](const TObject* o) -> int64_t {
        if (o->aux > 0) return o->aux - 1;
        int64_t n = 0;
        if (o->value.ws)
          while (o->value.ws[n]) ++n;
        return n;
      };
      int64_t n = units(a);
      if (n != units(b)) return false;
      // Two empty texts are equal even if one has a buffer and the other a null pointer.
      if (n == 0) return true;
      if (!x || !y) return x == y;
      return memcmp(x, y, static_cast<size_t>(n) * 2) == 0;
    }
    case ZOL_TNIL:
    case ZOL_TNONE:
      return true;
    // These compare the raw value word. Two tables with the same entries are therefore unequal
    // unless they are the same table.
    case ZOL_TTAG3:
    case ZOL_THASH:
    case ZOL_TSTRINGINDEX:
    case ZOL_TGRAPH:
    case ZOL_TGRAPHGROUP:
    case ZOL_TUNKNOWN:
    case ZOL_TDISPATCH:
    case ZOL_TINTPTR:
    case ZOL_TINT64:
    case ZOL_TCFUNCTION:
      return a->value.u64 == b->value.u64;
    case ZOL_TFUNCTION:
    case ZOL_TSELF:
    case ZOL_TWEAKFUNCTION:
    case ZOL_TWEAKSELF:
      return a->value.u64 == b->value.u64 && a->aux == b->aux;
    // Equal bytes in two separate buffers do not count as equal; both records must point at the
    // same buffer.
    case ZOL_TBINARY:
      return a->aux == b->aux && a->value.bin == b->value.bin;
    case ZOL_TANY: {
      const _TAny* x = static_cast<const _TAny*>(a->value.p);
      const _TAny* y = static_cast<const _TAny*>(b->value.p);
      if (!x || !y) return x == y;
      return x->data == y->data;
    }
    case ZOL_TWEAKPTR:
      return a->aux == b->aux;
    default:
      return memcmp(a, b, sizeof(TObject)) == 0;
  }
}

// Gives v a table of its own before it is written to, so that other holders do not see the change.
// Returns 1 if a copy was made and 0 if v is no table of L or its table is not shared.
int ZOL_HashToVariable(ZOL_State* L, TObject* v) {
  if (!v || v->tag != ZOL_THASH || !v->value.h) return 0;
  Hash* h = v->value.h;
  if (h->owner != L || ZOL_HashCheckRefs(h) == 0) return 0;
  Hash* copy = ZOL_NewHashFromHash(L, h);
  v->value.h = copy;
  uint8_t owned = v->own;
  v->own = ZOL_OWN_OWNED;
  // Until the values are duplicated the copy only borrows them; the old
  // table keeps its holder count until then.
  ZOL_DupNewHashFromHash(L, copy, h);
  // Only an owning record held a count on the old table; a borrowed one has none to give back.
  if (owned == ZOL_OWN_OWNED) --h->refs;
  return 1;
}

int ZOL_FixedMatrixToVariable(ZOL_State* L, TObject* v) {
  if (!v || v->tag != ZOL_TFIXEDMATRIX || !v->value.fm) return 0;
  TFixedMatrix* fm = v->value.fm;
  // A view into a parent array is copied even when nobody else holds it, since its storage belongs
  // to the parent. A root is copied only when it is shared.
  if (!fm->parent && ZOL_FixedMatrixCheckRefs(fm) == 0) return 0;
  TFixedMatrix* copy = ZOL_CreateFixedMatrixFromFixedMatrix(L, fm);
  // This comes before the release, so v keeps its old array if the copy cannot be made.
  if (!copy) throw 1;
  ZOL_FreeObjectContent(L, v);
  v->tag = ZOL_TFIXEDMATRIX;
  v->value.fm = copy;
  v->aux = 0;
  v->own = ZOL_OWN_OWNED;
  return 1;
}
