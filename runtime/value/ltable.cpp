/*
 * Stores integer keys and interned string keys together in one power-of-two vector of nodes, with
 * collisions chained through next pointers inside that same vector. Keys of other types are first
 * reduced to one of those forms by Classify, so lookups and insertions compare plain integers or
 * string pointers. An insertion takes its main position or the node at firstFree, and when
 * firstFree finds no free node below it, Rehash rebuilds the vector. String nodes are also listed
 * in strIndex, which gives iteration its order, and key.aux holds each one's position there.
 * Insertions and deletions can move nodes, so node and value pointers obtained earlier may no
 * longer hold the same entry.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "runtime/base/alloc.h"
#include "runtime/base/huge_pages.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/lcore.h"
#include "runtime/value/lstate.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/gcache.h"
#include "runtime/value/ltable.h"

namespace {

using zol::Charge;
using zol::Uncharge;

// The key alone decides whether a node is in use: a key whose value is nil still occupies its node
// and still counts in used.
inline bool IsFree(const Node* n) { return n->key.tag == ZOL_TNIL; }
inline bool IsIntKey(const Node* n) { return n->key.tag == ZOL_TINT || n->key.tag == ZOL_TINT64; }
inline int64_t IntKeyValue(const TObject& k) { return k.tag == ZOL_TINT ? (int64_t)k.value.i : k.value.i64; }

// Releases nothing held by the value, so the caller must already have released it or copied it to
// another node.
void FreeNode(Node* n) {
  zol::SetNil(&n->key);
  zol::SetNil(&n->val);
  n->next = nullptr;
}

// One free node copied whole: a single wide store pattern per node.
const Node kFreeNode{};

void InitNodes(Node* nodes, int32_t n) {
  for (int32_t i = 0; i < n; ++i) memcpy(static_cast<void*>(&nodes[i]), &kFreeNode, sizeof(Node));
}

// A node vector; every byte is written by InitNodes, so no zero fill first.
Node* AllocNodes(int64_t n) {
  // The block comes back with its bytes unset and not yet charged to a state; callers fill it
  // completely and charge it once the whole operation has succeeded.
  size_t bytes = sizeof(Node) * (size_t)n;
  void* p = ZOL_Realloc2(nullptr, bytes);
  if (!p) throw 1;
  zol::AdviseHugePages(p, bytes);  // written whole at once, right below
  return static_cast<Node*>(p);
}

// Normalised key records.
void IntKey(TObject* k, int32_t i) {
  // The 32-bit key is sign-extended into i64, from which MainPos takes the low 32 bits. Key -1
  // gives 0xFFFFFFFF, so in a table of 8 nodes it belongs to node 7, the same node FindInt
  // computes directly.
  zol::SetNil(k);
  k->tag = ZOL_TINT;
  k->value.i64 = i;
}
void Int64Key(TObject* k, int64_t v) {
  // A number that fits 32 bits must be stored under ZOL_TINT, because KeyEq compares tags first: a
  // 5 kept as ZOL_TINT64 would not match a 5 kept as ZOL_TINT.
  if (v >= INT32_MIN && v <= INT32_MAX) return IntKey(k, (int32_t)v);
  zol::SetNil(k);
  k->tag = ZOL_TINT64;
  k->value.i64 = v;
}
void StrKey(TObject* k, TInternString* ts) {
  zol::SetNil(k);
  k->tag = ZOL_TSTRINGINDEX;
  k->value.ts = ts;
}

// Reduces a reference-like key to an integer. A weak key uses the address of its target while
// there is one and the address of its record otherwise, so the same weak value maps to a different
// key once its target is null.
int64_t PointerKey(const TObject* key) {
  switch (key->tag) {
    case ZOL_TSELF:
      return key->aux;
    case ZOL_TWEAKPTR:
    case ZOL_TWEAKSELF: {
      TWeakRecord* w = reinterpret_cast<TWeakRecord*>(key->aux);
      if (w && w->target) return (int64_t)(intptr_t)w->target;
      return (int64_t)(intptr_t)w;
    }
    default:
      return key->value.i64;
  }
}

// kInt leaves a finished integer key in out; kText leaves bytes that still need a lookup or
// interning; kIntern leaves a string pointer that may be null or belong to another state, which
// the caller must check.
enum KeyKind { kInt, kText, kIntern };

// Sorts a key into one of three kinds; for kText fills the text to intern or
// look up (owned holds a converted text).
KeyKind Classify(const TObject* key, TObject* out, const char** text, size_t* len, std::string* owned) {
  switch (key->tag) {
    case ZOL_TINT:
      IntKey(out, key->value.i);
      return kInt;
    // Reals become integer keys, so two reals that convert to the same integer share one slot.
    case ZOL_TREAL:
      Int64Key(out, zol::TruncToInt64(key->value.d));
      return kInt;
    case ZOL_TINT64:
      Int64Key(out, key->value.i64);
      return kInt;
    // A positive aux holds the length plus one: aux 4 means 3 bytes, which may include zero bytes.
    // Otherwise the text is measured up to its terminator.
    case ZOL_TSTRING:
      *text = key->value.s ? key->value.s : "";
      *len = (key->aux > 0 && key->value.s) ? (size_t)(key->aux - 1) : strlen(*text);
      return kText;
    case ZOL_TSTRINGINDEX:
      StrKey(out, key->value.ts);
      return kIntern;
    // Here aux is the length itself, without the extra one that ZOL_TSTRING adds: aux 3 means 3
    // bytes.
    case ZOL_TBINARY:
      *text = key->value.s ? key->value.s : "";
      *len = key->value.s && key->aux > 0 ? (size_t)key->aux : 0;
      return kText;
    // As with ZOL_TSTRING, aux is the number of units plus one, so 1 means a known empty text, and
    // larger counts are capped at INT32_MAX. The text pointer refers into owned, which must
    // therefore outlive its use by the caller.
    case ZOL_TWSTRING: {
      int n = 0;
      if (key->aux > 1) n = key->aux - 1 > INT32_MAX ? INT32_MAX : (int)(key->aux - 1);
      *owned = key->value.ws && key->aux != 1 ? zolv2g::Char16ToString(key->value.ws, n) : std::string();
      *text = owned->c_str();
      *len = owned->size();
      return kText;
    }
    case ZOL_TFUNCTION:
    case ZOL_TGRAPH:
    case ZOL_TGRAPHGROUP:
    case ZOL_TEXP:
    case ZOL_TSTREXP:
    case ZOL_TUNKNOWN:
    case ZOL_TDISPATCH:
    case ZOL_TANY:
    case ZOL_TINTPTR:
    case ZOL_TCFUNCTION:
    case ZOL_TWEAKFUNCTION:
    case ZOL_TSELF:
    case ZOL_TWEAKPTR:
    case ZOL_TWEAKSELF:
      Int64Key(out, PointerKey(key));
      return kInt;
    // Tags not listed above are keyed by the 32-bit integer member of their value.
    default:
      IntKey(out, key->value.i);
      return kInt;
  }
}

// The node where the chain for this key starts. The size is a power of two, so size - 1 works as a
// mask: hash 13 in a table of 8 nodes gives 13 & 7 = 5. A string key must have a non-null pointer
// here.
inline Node* MainPos(Hash* h, const TObject* k) {
  uint32_t hv;
  if (k->tag == ZOL_TSTRINGINDEX)
    hv = k->value.ts->hash;
  else
    hv = (uint32_t)(uint64_t)k->value.i64;  // low 32 bits for tags 0 and 20
  return &h->node[hv & (uint32_t)(h->size - 1)];
}

// Strings are compared by pointer, read through i64, not by their bytes. Equal texts therefore
// match only when both were interned in the same state.
inline bool KeyEq(const TObject& a, const TObject& b) {
  if (a.tag != b.tag) return false;
  if (a.tag == ZOL_TINT) return a.value.i == b.value.i;
  return a.value.i64 == b.value.i64;
}

// The key must already be normalised; a raw 64-bit key with a small value would miss because of
// its tag.
Node* FindNorm(Hash* h, const TObject* k) {
  for (Node* n = MainPos(h, k); n; n = n->next)
    if (KeyEq(n->key, *k)) return n;
  return nullptr;
}

Node* FindInt(Hash* h, int32_t i) {
  for (Node* n = &h->node[(uint32_t)i & (uint32_t)(h->size - 1)]; n; n = n->next)
    if (n->key.tag == ZOL_TINT && n->key.value.i == i) return n;
  return nullptr;
}

Node* FindInt64(Hash* h, int64_t v) {
  if (v >= INT32_MIN && v <= INT32_MAX) return FindInt(h, (int32_t)v);
  for (Node* n = &h->node[(uint32_t)(uint64_t)v & (uint32_t)(h->size - 1)]; n; n = n->next)
    if (n->key.tag == ZOL_TINT64 && n->key.value.i64 == v) return n;
  return nullptr;
}

// Compares pointers, so ts must come from the string table of the state that owns h. A null ts, as
// from a text that is not interned, simply finds nothing.
Node* FindString(Hash* h, TInternString* ts) {
  if (!ts) return nullptr;
  for (Node* n = &h->node[ts->hash & (uint32_t)(h->size - 1)]; n; n = n->next)
    if (n->key.tag == ZOL_TSTRINGINDEX && n->key.value.ts == ts) return n;
  return nullptr;
}

// The table's own state takes precedence over the caller's, since that is where its string keys
// are expected to be interned.
ZOL_State* OwnerOr(Hash* h, ZOL_State* L) { return h->owner ? h->owner : L; }

// Lookup of a text key: only a text interned in the owner can be a key.
Node* FindText(Hash* h, ZOL_State* L, const char* s, size_t len) {
  ZOL_State* o = OwnerOr(h, L);
  if (!o) return nullptr;
  return FindString(h, ZOL_SGetLstr(o, s, len, nullptr));
}

// Node of any key for reading, or null.
Node* FindAny(Hash* h, ZOL_State* L, const TObject* key) {
  TObject k;
  const char* text = nullptr;
  size_t len = 0;
  std::string owned;
  switch (Classify(key, &k, &text, &len, &owned)) {
    case kInt:
      return FindNorm(h, &k);
    case kIntern: {
      TInternString* ts = k.value.ts;
      if (!ts) return nullptr;
      // A string interned in another state has a different pointer even for equal text, so it is
      // looked up again by its bytes in the owner.
      if (ts->owner == OwnerOr(h, L)) return FindString(h, ts);
      return FindText(h, L, ts->text, (size_t)ts->len);
    }
    default:
      return FindText(h, L, text, len);
  }
}

// A miss yields the address of the one shared nil object, which callers must not write to. Reading
// a ZOL_TGRIDCOMPUTE value first runs ZOL_CalcGridCompute on the slot itself, so a lookup can
// change the stored value.
TObject* Value(Node* n) {
  if (!n) return &zol::nilobject;
  if (n->val.tag == ZOL_TGRIDCOMPUTE) ZOL_CalcGridCompute(&n->val);
  return &n->val;
}

// The extremes start inverted so that the first key compared replaces both, and the zero flags
// mark them as not to be relied on yet.
void ResetBounds(Hash* h) {
  h->maxValid = h->minValid = 0;
  h->minKey = INT64_MAX;
  h->maxKey = INT64_MIN;
}

// Chain steps of an insertion: nothing for ordinary callers, counted for the stream reader,
// whose keys come from outside and may all share one chain.
struct NoSteps {
  void Add(uint64_t) {}
};
struct CountSteps {
  uint64_t n = 0;
  void Add(uint64_t k) { n += k; }
};

// Declared ahead because Insert calls Rehash, Rehash calls ReInsert, and ReInsert can call Rehash.
template <class S>
TObject* Insert(ZOL_State* L, Hash* h, const TObject* k, bool user, S& steps);
template <class S>
void ReInsert(ZOL_State* L, Hash* h, const Node* src, S& steps);

// Rebuilds the vector at a size chosen from how full it is. With 8 nodes, 6 or more used keys
// double it to 16, 2 or fewer halve it to 4, and 3 to 5 keep it at 8, which merely makes the
// scattered free nodes reachable again. Each pointer into the old vector is dead afterwards, so
// callers must look their slot up anew.
template <class S>
void Rehash(ZOL_State* L, Hash* h, S& steps) {
  int32_t s = h->size;
  uint64_t u = h->used;
  int64_t ns;
  if (u < (uint64_t)(s - s / 4)) {
    ns = (u <= (uint64_t)(s / 4) && s > 4) ? s / 2 : s;
  } else {
    // Sizes are powers of two, so this stops a table of 2^30 nodes: doubling it would give 2^31,
    // which does not fit the 32-bit size.
    if (s > 0x3FFFFFFF) {
      zolp_error(L, "Array size too large!");
      throw 1;  // a host let it pass, but the node count cannot double again
    }
    ns = (int64_t)s * 2;
  }
  // Both blocks are obtained before h is changed, so an allocation failure leaves the table on its
  // old nodes and index.
  Node* nodes = AllocNodes(ns);
  Node** index = nullptr;
  // The new index has the old capacity, so AppendIndex does not need to grow it while the strings
  // are put back. Without strings the existing index block simply stays in use.
  if (h->strCount > 0) {
    try {
      index = static_cast<Node**>(ZOL_Realloc(L, nullptr, sizeof(Node*) * (size_t)h->strCapacity));
    } catch (...) {
      ZOL_Free(nodes);
      throw;
    }
  }
  InitNodes(nodes, (int32_t)ns);
  Node* old = h->node;
  Node** oldIndex = h->strIndex;
  int32_t oldCount = h->strCount;
  ResetBounds(h);
  h->used = 0;
  h->node = nodes;
  h->size = (int32_t)ns;
  h->firstFree = &nodes[ns - 1];
  // Strings are re-inserted by walking the old index rather than the nodes, which keeps their
  // iteration order across a rehash. The counters were reset above because Place counts each key
  // again.
  if (oldCount > 0) {
    h->strIndex = index;
    h->strCount = 0;
    for (int32_t i = 0; i < oldCount; ++i) {
      if (i + 16 < oldCount) __builtin_prefetch(MainPos(h, &oldIndex[i + 16]->key), 1);
      ReInsert(L, h, oldIndex[i], steps);
    }
    ZOL_Free(oldIndex);
  }
  const int32_t ahead = 16;  // main positions are scattered: fetch them early
  for (int32_t i = 0; i < s; ++i) {
    if (i + ahead < s && IsIntKey(&old[i + ahead])) __builtin_prefetch(MainPos(h, &old[i + ahead].key), 1);
    // String nodes were already moved through the index, so the node scan picks up integer keys
    // alone; taking both would insert the strings twice.
    if (IsIntKey(&old[i])) ReInsert(L, h, &old[i], steps);
  }
  ZOL_Free(old);
  // Just the difference in nodes is charged: growing from 8 to 16 adds the cost of 8. The index
  // capacity has not changed here.
  Charge(L, (uint64_t)((ns - s) * (int64_t)ZOL_CHARGE_NODE));
}

// Adds a string node at the end of the index and records its position in key.aux, keeping
// strIndex[n->key.aux] == n. One entry is kept spare, so capacity 4 holds 3 strings and the fourth
// grows it to 8.
void AppendIndex(ZOL_State* L, Hash* h, Node* n) {
  if (h->strCapacity <= h->strCount + 1) {
    int64_t cap = h->strCapacity;
    int64_t ncap = cap ? cap * 2 : 4;
    if (ncap > INT32_MAX) throw 1;
    Node** idx = static_cast<Node**>(ZOL_Realloc(L, h->strIndex, sizeof(Node*) * (size_t)ncap));
    // Clears the added tail so that entries beyond strCount stay null.
    memset(idx + cap, 0, sizeof(Node*) * (size_t)(ncap - cap));
    h->strIndex = idx;
    h->strCapacity = (int32_t)ncap;
    Charge(L, (uint64_t)(ncap - cap) * ZOL_CHARGE_INDEX);
  }
  h->strIndex[h->strCount] = n;
  n->key.aux = h->strCount;
  h->strCount++;
}

// The node a new key with main position mp goes into; makes room by moving
// an out-of-place occupant or by chaining the first free node after mp.
template <class S>
inline Node* Locate(Hash* h, Node* mp, S& steps) {
  // Needs firstFree to be a free node, which AdvanceFree ensures. Take 8 empty nodes: key 1 goes
  // to node 1. Key 9 also belongs there, so it goes to node 7 and is chained after node 1. Key 7
  // then finds key 9 out of place in node 7, so key 9 moves to node 6, node 1 links to 6, and key
  // 7 gets its own node.
  Node* target;
  if (IsFree(mp)) {
    target = mp;
  } else {
    Node* n = h->firstFree;
    // Out-of-place keys sit where firstFree once stood, and between rehashes that pointer moves
    // only downwards. If the free node lies above mp, the occupant must be at home and its main
    // position need not be computed.
    Node* o = n < mp ? MainPos(h, &mp->key) : mp;
    if (o != mp) {
      // mp's occupant is out of place: move it to the free node.
      Node* prev = o;
      while (prev->next != mp) {
        prev = prev->next;
        steps.Add(1);
      }
      prev->next = n;
      memcpy(static_cast<void*>(n), mp, sizeof(Node));
      // The string keeps its index position, but the entry there must follow the node to its new
      // address.
      if (n->key.tag == ZOL_TSTRINGINDEX) {
        int64_t p = n->key.aux;
        if (p < 0 || p >= h->strCount || h->strIndex[p] != mp) abort();  // broken table
        h->strIndex[p] = n;
      }
      // The new key starts a chain of its own; the old link now belongs to the moved node.
      mp->next = nullptr;
      target = mp;
    } else {
      // Linking right after the head avoids walking to the end of the chain.
      n->next = mp->next;
      mp->next = n;
      target = n;
    }
  }
  return target;
}

// Must run after used was raised, since used minus strCount is then the number of integer keys
// including this one. The first such key makes both bounds exact; later keys widen a bound only
// while it is valid, as an invalid one can be restored only by a scan.
inline void NoteIntKey(Hash* h, int64_t v) {
  if (h->used - (uint64_t)h->strCount == 1) {
    h->maxValid = h->minValid = 1;
    h->minKey = h->maxKey = v;
  } else {
    if (h->maxValid && v > h->maxKey) h->maxKey = v;
    if (h->minValid && v < h->minKey) h->minKey = v;
  }
}

// Places a normalised key that is not in the table, starting from its main
// position mp, and does the count and bounds bookkeeping.
template <class S>
inline Node* Place(ZOL_State* L, Hash* h, Node* mp, const TObject* k, S& steps) {
  Node* target = Locate(h, mp, steps);
  // Key and value are overwritten but next is left alone, because Locate has already set the
  // node's link.
  target->key = *k;
  target->key.own = ZOL_OWN_OWNED;
  zol::SetNil(&target->val);
  h->used++;
  if (k->tag == ZOL_TSTRINGINDEX) {
    target->key.aux = 0;
    AppendIndex(L, h, target);
  } else {
    NoteIntKey(h, IntKeyValue(*k));
  }
  return target;
}

// Keeps first free on a free node; false when none is left below it.
inline bool AdvanceFree(Hash* h) {
  // Searches downwards only, so nodes freed above this point are reused just as main positions
  // until a rehash resets the pointer. In return the pointer passes each node at most once between
  // rehashes. After a false result the table must be rehashed before another key is placed.
  Node* f = h->firstFree;
  if (IsFree(f)) return true;
  Node* base = h->node;
  while (f > base) {
    --f;
    if (IsFree(f)) {
      h->firstFree = f;
      return true;
    }
  }
  h->firstFree = f;
  return false;
}

// Slot of a normalised key (tag 0, tag 20 outside 32 bits, or an interned
// string), added as an owned nil when new.
template <class S>
TObject* Insert(ZOL_State* L, Hash* h, const TObject* k, bool user, S& steps) {
  for (;;) {
    // Counts as a change even if the key turns out to exist, since the caller receives a slot it
    // can write to.
    if (user) h->changes++;
    Node* mp = MainPos(h, k);
    for (Node* n = mp; n; n = n->next) {
      if (KeyEq(n->key, *k)) return &n->val;
      steps.Add(1);
    }
    // Locks guard against new keys only: an existing key has already returned its slot above. If
    // zolp_error returns, the insertion goes ahead.
    if (user && h->locks) zolp_error(L, "try set new index to protected node");
    Node* target = Place(L, h, mp, k, steps);
    if (AdvanceFree(h)) return &target->val;
    // The key is already placed but target points into the released vector. The next pass of the
    // loop finds the key in the new nodes and returns its slot.
    Rehash(L, h, steps);
  }
}

TObject* Insert(ZOL_State* L, Hash* h, const TObject* k, bool user) {
  NoSteps none;
  return Insert(L, h, k, user, none);
}

// Re-insertion of an old node during a rehash: its key is distinct from every
// key already placed, so the same placement needs no search.
template <class S>
void ReInsert(ZOL_State* L, Hash* h, const Node* src, S& steps) {
  Node* target = Place(L, h, MainPos(h, &src->key), &src->key, steps);
  target->val = src->val;
  if (!AdvanceFree(h)) Rehash(L, h, steps);  // the value moves with its key
}

// Rounds up to a power of two: 5 gives 8, 8 stays 8, and anything up to 1 gives 1.
int64_t Power2(int64_t n) {
  int64_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

// ---- creation and release ----

Hash* ZOL_NewHashEx(ZOL_State* L, int32_t size, int32_t indexCapacity) {
  // Sizes up to 4, negative ones included, give 4 nodes. Larger ones are rounded up, as MainPos
  // needs a power of two.
  int64_t n = size < 5 ? 4 : Power2(size);
  if (n > 0x40000000) {
    zolp_error(L, "Array size too large!");
    throw 1;
  }
  if (indexCapacity < 0) indexCapacity = 0;
  Hash* h = static_cast<Hash*>(ZOL_Realloc(L, nullptr, sizeof(Hash)));
  // The header block is zero-filled, so if AllocNodes throws, the handler sees a null node pointer
  // rather than a stray one.
  try {
    h->node = AllocNodes(n);
    if (indexCapacity)
      h->strIndex = static_cast<Node**>(ZOL_Realloc(L, nullptr, sizeof(Node*) * (size_t)indexCapacity));
  } catch (...) {
    ZOL_Free(h->node);
    ZOL_Free(h);
    throw;
  }
  InitNodes(h->node, (int32_t)n);
  h->size = (int32_t)n;
  h->strCapacity = indexCapacity;
  h->firstFree = &h->node[n - 1];
  ResetBounds(h);
  // Charged once nothing more can fail to allocate here, with the same formula that ZOL_FreeHash
  // uses to take it back.
  Charge(L, ZOL_CHARGE_HASH + ZOL_CHARGE_NODE * (uint64_t)n + ZOL_CHARGE_INDEX * (uint64_t)indexCapacity);
  if (L) ZOL_AddHashToL(L, h);
  return h;
}

Hash* ZOL_NewHash(ZOL_State* L, int32_t size) { return ZOL_NewHashEx(L, size, 0); }

// Frees just the table's own storage. Values are not released and the table is not unlinked from
// its state's list; ZOL_GCFreeTable does both. The amount uncharged follows the current size and
// index capacity, so whatever changes those must also adjust the charge.
void ZOL_FreeHash(ZOL_State* L, Hash* h) {
  if (!h) return;
  Uncharge(L, ZOL_CHARGE_HASH + ZOL_CHARGE_NODE * (uint64_t)h->size + ZOL_CHARGE_INDEX * (uint64_t)h->strCapacity);
  ZOL_Free(h->strIndex);
  ZOL_Free(h->node);
  ZOL_Free(h);
}

namespace {

// Tables whose contents are left to the outermost release running on this thread, linked
// through their next fields (their owner field holds the state to charge): a table nested
// however deep is released in a loop, in the stack of one table.
thread_local Hash* tDeferred = nullptr;
// Set while an outermost release runs on this thread, telling nested calls to queue their table
// instead of descending into it.
thread_local bool tReleasing = false;

// Numbers and nil hold nothing to release and are skipped. Releasing a value may come back into
// ZOL_GCFreeTable for a nested table, which then lands in tDeferred.
void ReleaseContents(ZOL_State* L, Hash* h) {
  for (int32_t i = 0; i < h->size; ++i) {
    Node* n = &h->node[i];
    if (IsFree(n) || zol::IsNumberTag(n->val.tag) || n->val.tag == ZOL_TNIL) continue;
    ZOL_FreeObjectContentEx(L, &n->val, true);
  }
  ZOL_FreeHash(L, h);
}

}  // namespace

void ZOL_GCFreeTable(ZOL_State* L, Hash* h) {
  if (!h) return;
  // refs counts holders beyond the first: with refs at 2, two calls merely lower it and the third
  // releases the table.
  if (h->refs > 0) {
    h->refs--;
    return;
  }
  // The table must leave its state's list before it can be deferred, because next and owner are
  // then reused for the deferred list.
  if (h->prev)
    h->prev->next = h->next;
  else if (h->owner && h->owner->tables == h)
    h->owner->tables = h->next;
  if (h->next) h->next->prev = h->prev;
  h->prev = nullptr;
  if (tReleasing) {
    h->owner = L;
    h->next = tDeferred;
    tDeferred = h;
    return;
  }
  struct Outermost {
    Outermost() { tReleasing = true; }
    // A hook that throws leaves what is still deferred unreleased rather than half released.
    ~Outermost() {
      tReleasing = false;
      tDeferred = nullptr;
    }
  } outermost;
  ReleaseContents(L, h);
  // Each table is taken off the list before its contents are released, since that release may push
  // further tables onto the front. The loop ends once no nested table is left.
  while (Hash* d = tDeferred) {
    tDeferred = d->next;
    ReleaseContents(d->owner, d);
  }
}

Hash* ZOL_ForceTable(ZOL_State* L, TObject* obj, int32_t size) {
  if (obj->tag == ZOL_THASH && obj->value.h) {
    // Keep the table, made private to this value.
    ZOL_StaticToVariable(L, obj);
    // Checked again because ZOL_StaticToVariable works on obj itself and may have changed what it
    // holds.
    if (obj->tag == ZOL_THASH && obj->value.h) return obj->value.h;
  }
  if (!zol::IsPlainTag(obj->tag)) ZOL_FreeObjectContent(L, obj);
  // Set to nil before the allocation, so if creating the table throws, obj does not still refer to
  // content that was released.
  zol::SetNil(obj);
  Hash* h = ZOL_NewHash(L, size);
  obj->tag = ZOL_THASH;
  obj->value.h = h;
  obj->own = ZOL_OWN_OWNED;
  return h;
}

// Makes a copy with the same node layout as src. Values are copied as raw records and marked
// borrowed unless they are numbers or nil, so the copy does not own what they refer to;
// ZOL_DupNewHashFromHash can then duplicate them.
Hash* ZOL_NewHashFromHash(ZOL_State* L, Hash* src) {
  Hash* h = static_cast<Hash*>(ZOL_Realloc(L, nullptr, sizeof(Hash)));
  try {
    h->node = AllocNodes(src->size);  // every byte is copied below
    if (src->strCapacity)
      h->strIndex = static_cast<Node**>(ZOL_Realloc(L, nullptr, sizeof(Node*) * (size_t)src->strCapacity));
  } catch (...) {
    ZOL_Free(h->node);
    ZOL_Free(h);
    throw;
  }
  // Kept aside because the struct assignment below overwrites both pointers with those of src.
  Node* nodes = h->node;
  Node** index = h->strIndex;
  *h = *src;
  h->node = nodes;
  h->strIndex = index;
  h->changes = 0;
  // Holders and locks belong to src; the copy starts without any.
  h->refs = h->locks = h->guardedRefs = 0;
  h->next = h->prev = nullptr;
  memcpy(static_cast<void*>(nodes), src->node, sizeof(Node) * (size_t)src->size);
  for (int32_t i = 0; i < src->size; ++i) {
    Node* n = &nodes[i];
    // Links are carried over as offsets: if a source node points to node 7, its copy points to
    // node 7 of the new vector. firstFree and the index entries are converted the same way below.
    if (n->next) n->next = nodes + (src->node[i].next - src->node);
    if (IsFree(n)) continue;
    n->val.own = (zol::IsNumberTag(n->val.tag) || n->val.tag == ZOL_TNIL) ? ZOL_OWN_OWNED : ZOL_OWN_BORROWED;
  }
  h->firstFree = nodes + (src->firstFree - src->node);
  for (int32_t i = 0; i < src->strCount; ++i) index[i] = nodes + (src->strIndex[i] - src->node);
  Charge(L, ZOL_CHARGE_HASH + ZOL_CHARGE_NODE * (uint64_t)h->size + ZOL_CHARGE_INDEX * (uint64_t)h->strCapacity);
  // Without a state the copy joins no list but keeps src's owner, so text lookups still resolve to
  // the same interned strings.
  if (L)
    ZOL_AddHashToL(L, h);
  else
    h->owner = src->owner;
  return h;
}

// Pairs nodes by position, which works only while copy still has the layout it got from
// ZOL_NewHashFromHash; an insertion, deletion or rehash in either table beforehand would pair
// unrelated keys.
int32_t ZOL_DupNewHashFromHash(ZOL_State* L, Hash* copy, Hash* original) {
  for (int32_t i = 0; i < copy->size && i < original->size; ++i) {
    Node* n = &copy->node[i];
    if (IsFree(n) || zol::IsNumberTag(n->val.tag) || n->val.tag == ZOL_TNIL) continue;
    ZOL_DupObject(L, &n->val, &original->node[i].val, true);
  }
  return copy->size;
}

// Exchanges contents only; owner, list links, holders and locks stay with each table. String keys
// are matched by pointer, so text lookups keep finding them only if both tables have the same
// owner. Both change counters rise because both contents changed.
void ZOL_SwapHash(ZOL_State*, Hash* a, Hash* b) {
  std::swap(a->strIndex, b->strIndex);
  std::swap(a->strCount, b->strCount);
  std::swap(a->strCapacity, b->strCapacity);
  std::swap(a->node, b->node);
  std::swap(a->size, b->size);
  std::swap(a->firstFree, b->firstFree);
  std::swap(a->used, b->used);
  std::swap(a->maxValid, b->maxValid);
  std::swap(a->minValid, b->minValid);
  std::swap(a->minKey, b->minKey);
  std::swap(a->maxKey, b->maxKey);
  a->changes++;
  b->changes++;
}

// ---- insertion ----

TObject* ZOL_HashSet(ZOL_State* L, Hash* h, const TObject* key) {
  if (!L) L = h->owner;  // texts are interned somewhere real
  // The keys readers and builders pass most: already in normal form.
  if (key->tag == ZOL_TINT) return ZOL_HashSetInt(L, h, key->value.i);
  TObject k;
  if (key->tag == ZOL_TSTRINGINDEX && key->value.ts && key->value.ts->owner == L) {
    StrKey(&k, key->value.ts);
    return Insert(L, h, &k, true);
  }
  const char* text = nullptr;
  size_t len = 0;
  std::string owned;
  switch (Classify(key, &k, &text, &len, &owned)) {
    case kInt:
      return Insert(L, h, &k, true);
    case kIntern:
      if (k.value.ts && k.value.ts->owner == L) return Insert(L, h, &k, true);
      // A string from another state is interned anew in L so that later pointer comparisons match.
      // A null string pointer is stored under the empty text.
      if (!k.value.ts) {
        text = "";
        len = 0;
      } else {
        text = k.value.ts->text;
        len = (size_t)k.value.ts->len;
      }
      [[fallthrough]];
    default:
      StrKey(&k, ZOL_SNewLstr(L, text, len));
      return Insert(L, h, &k, true);
  }
}

TObject* ZOL_HashSetInt(ZOL_State* L, Hash* h, int32_t key) {
  // Existing keys and free main positions without the generic key record.
  h->changes++;
  Node* mp = &h->node[(uint32_t)key & (uint32_t)(h->size - 1)];
  for (Node* n = mp; n; n = n->next)
    if (n->key.tag == ZOL_TINT && n->key.value.i == key) return &n->val;
  if (h->locks) zolp_error(L, "try set new index to protected node");
  // The key record is written in place: the same bytes as IntKey gives.
  NoSteps none;
  // Repeats the work of Place for an integer key, so a change to the bookkeeping there must be
  // made here too.
  Node* target = Locate(h, mp, none);
  target->key.tag = ZOL_TINT;
  target->key.value.i64 = key;
  target->key.aux = 0;
  target->key.own = ZOL_OWN_OWNED;
  zol::SetNil(&target->val);
  h->used++;
  NoteIntKey(h, key);
  if (AdvanceFree(h)) return &target->val;
  // The key went in before the rehash, so target is stale and the Insert below merely finds the
  // key at its new place.
  Rehash(L, h, none);
  TObject k;
  IntKey(&k, key);
  return Insert(L, h, &k, true);
}

// Expects a ZOL_TINT, a ZOL_TINT64 or a non-null string interned for this table, as no other tag
// is converted. The count is added to *steps, not assigned, and includes the steps of a rehash the
// insertion sets off.
TObject* zol::HashSetCounted(ZOL_State* L, Hash* h, const TObject* key, uint64_t* steps) {
  TObject k;
  if (key->tag == ZOL_TSTRINGINDEX)
    StrKey(&k, key->value.ts);
  else
    Int64Key(&k, key->tag == ZOL_TINT ? (int64_t)key->value.i : key->value.i64);
  CountSteps counted;
  TObject* slot = Insert(L, h, &k, true, counted);
  *steps += counted.n;
  return slot;
}

TObject* ZOL_HashSetInt64(ZOL_State* L, Hash* h, int64_t key) {
  TObject k;
  Int64Key(&k, key);
  return Insert(L, h, &k, true);
}

TObject* ZOL_HashSetIntPtr(ZOL_State* L, Hash* h, intptr_t key) { return ZOL_HashSetInt64(L, h, key); }

// A null key is stored under the empty text whatever len says.
TObject* ZOL_HashSetSZStringEx(ZOL_State* L, Hash* h, const char* key, size_t len) {
  if (!L) L = h->owner;
  TObject k;
  StrKey(&k, ZOL_SNewLstr(L, key ? key : "", key ? len : 0));
  return Insert(L, h, &k, true);
}

TObject* ZOL_HashSetSZString(ZOL_State* L, Hash* h, const char* key) {
  return ZOL_HashSetSZStringEx(L, h, key, key ? strlen(key) : 0);
}

TObject* ZOL_HashSetWStringEx(ZOL_State* L, Hash* h, const char16_t* key, int units) {
  std::string s = key ? zolv2g::Char16ToString(key, units) : std::string();
  return ZOL_HashSetSZStringEx(L, h, s.data(), s.size());
}

// ---- lookup ----

TObject* ZOL_HashGet(ZOL_State* L, Hash* h, const TObject* key) { return Value(FindAny(h, L, key)); }
// The value lookups cannot tell a missing key from one whose value is nil, since both read as nil;
// the ZOL_HashNodeGet functions return null for a missing key.
TObject* ZOL_HashGetInt(Hash* h, int32_t key) { return Value(FindInt(h, key)); }
TObject* ZOL_HashGetInt64(Hash* h, int64_t key) { return Value(FindInt64(h, key)); }
TObject* ZOL_HashGetIntPtr(Hash* h, intptr_t key) { return Value(FindInt64(h, key)); }
TObject* ZOL_HashGetString(Hash* h, TInternString* key) { return Value(FindString(h, key)); }

TObject* ZOL_HashGetSZStringEx(ZOL_State* L, Hash* h, const char* key, size_t len) {
  return Value(FindText(h, L, key ? key : "", key ? len : 0));
}
TObject* ZOL_HashGetSZString(ZOL_State* L, Hash* h, const char* key) {
  return ZOL_HashGetSZStringEx(L, h, key, key ? strlen(key) : 0);
}
TObject* ZOL_HashGetWStringEx(ZOL_State* L, Hash* h, const char16_t* key, int units) {
  std::string s = key ? zolv2g::Char16ToString(key, units) : std::string();
  return ZOL_HashGetSZStringEx(L, h, s.data(), s.size());
}

// Tags outside this list are looked up by their 32-bit integer member, unlike ZOL_HashGet, which
// converts them. No state is passed, so text keys are found only if the table has an owner.
Node* ZOL_HashNodeGet(Hash* h, const TObject* key) {
  switch (key->tag) {
    case ZOL_TINT:
    case ZOL_TREAL:
    case ZOL_TINT64:
    case ZOL_TSTRING:
    case ZOL_TSTRINGINDEX:
      return FindAny(h, nullptr, key);
    default:
      return FindInt(h, key->value.i);
  }
}
Node* ZOL_HashNodeGetInt(Hash* h, int32_t key) { return FindInt(h, key); }
Node* ZOL_HashNodeGetInt64(Hash* h, int64_t key) { return FindInt64(h, key); }
Node* ZOL_HashNodeGetString(Hash* h, TInternString* key) { return FindString(h, key); }
Node* ZOL_HashNodeGetSZStringEx(Hash* h, const char* key, size_t len) {
  return FindText(h, nullptr, key ? key : "", key ? len : 0);
}
Node* ZOL_HashNodeGetSZString(Hash* h, const char* key) {
  return ZOL_HashNodeGetSZStringEx(h, key, key ? strlen(key) : 0);
}
int ZOL_HashSetNode(void) { return 0; }

// ---- deletion ----

Node* ZOL_GetPrevNode(Hash* h, Node* node) {
  // The main position is computed from the node's key, so this must be called before the key is
  // cleared. Null means either that the node heads its chain or that it is not on it.
  Node* mp = MainPos(h, &node->key);
  if (mp == node) return nullptr;
  for (Node* p = mp; p; p = p->next)
    if (p->next == node) return p;
  return nullptr;
}

namespace {
// Takes node out of its chain: its successor moves in, or it is unlinked.
void RepairChain(Hash* h, Node* node) {
  // A chain must start at its main position, so a head cannot just be cleared while others follow.
  // With 8 nodes and keys 1, 9 and 17 chained as nodes 1, 6, 7, deleting key 1 copies key 17 from
  // node 6 into node 1, together with its link to node 7, and frees node 6. The deleted node's
  // address may thus hold another key afterwards.
  if (Node* succ = node->next) {
    memcpy(static_cast<void*>(node), succ, sizeof(Node));
    FreeNode(succ);
    if (node->key.tag == ZOL_TSTRINGINDEX) {
      int64_t p = node->key.aux;
      if (p < 0 || p >= h->strCount || h->strIndex[p] != succ) abort();  // broken table
      h->strIndex[p] = node;
    }
  } else {
    // Unlinked before it is cleared, because finding the predecessor needs the key.
    if (Node* prev = ZOL_GetPrevNode(h, node)) prev->next = nullptr;
    FreeNode(node);
  }
}
}  // namespace

// A hint of -1 searches the whole index; another hint is accepted only if that entry really is the
// node. Otherwise 0 is returned and nothing changes.
int ZOL_RemoveStringIndex(ZOL_State*, Hash* h, Node* node, int32_t* outPos, int32_t hint) {
  int32_t p = -1;
  if (hint == -1) {
    for (int32_t i = 0; i < h->strCount; ++i)
      if (h->strIndex[i] == node) {
        p = i;
        break;
      }
  } else if (hint >= 0 && hint < h->strCount && h->strIndex[hint] == node) {
    p = hint;
  }
  if (p < 0) return 0;
  if (outPos) *outPos = p;
  // Closes the gap instead of moving the last entry in, which keeps iteration order. Removing b
  // from a, b, c moves c to position 1, and the loop below sets its key.aux to 1.
  memmove(h->strIndex + p, h->strIndex + p + 1, sizeof(Node*) * (size_t)(h->strCount - p - 1));
  h->strCount--;
  h->strIndex[h->strCount] = nullptr;
  for (int32_t i = p; i < h->strCount; ++i) h->strIndex[i]->key.aux = i;
  return 1;
}

int ZOL_DeleteNode(ZOL_State* L, Hash* h, Node* node, int32_t* outPos, int32_t hint) {
  if (!node || IsFree(node)) return 0;
  h->used--;
  if (IsIntKey(node)) {
    int64_t v = IntKeyValue(node->key);
    // Deleting an extreme key only marks that bound unknown. With keys 1, 5 and 9, deleting 9
    // clears maxValid, and the next ZOL_HashGetN64 scans, finds 5 and returns 6. Deleting 5 would
    // leave both bounds valid.
    if (h->maxValid && v == h->maxKey) h->maxValid = 0;
    if (h->minValid && v == h->minKey) h->minValid = 0;
  }
  ZOL_FreeObjectContent(L, &node->val);
  int r = 1;
  // Must come before RepairChain, which clears the key and may put another key at this address.
  // outPos is written for string keys only.
  if (node->key.tag == ZOL_TSTRINGINDEX) r = ZOL_RemoveStringIndex(L, h, node, outPos, hint);
  RepairChain(h, node);
  return r;
}

int ZOL_DeleteIndex(ZOL_State* L, Hash* h, const TObject* key, int32_t* outPos) {
  Node* n = FindAny(h, L, key);
  if (!n) return 0;
  return ZOL_DeleteNode(L, h, n, outPos, -1);
}

// Only mends the chain: used, the bounds, the value and the string index are left as they are, so
// the caller must have dealt with them first.
void ZOL_AfterDeleteIndex(Hash* h, Node* node) {
  if (node && !IsFree(node)) RepairChain(h, node);
}

// ---- iteration ----

namespace {
Node* FirstIntFrom(Hash* h, Node* from) {
  for (Node* end = h->node + h->size; from < end; ++from)
    if (IsIntKey(from)) return from;
  return nullptr;
}
}  // namespace

// Iteration visits strings first in index order, then integer keys in node order, which is not
// numeric order and can change with a rehash.
Node* ZOL_HashGetFirstNode(Hash* h) {
  if (!h || h->used == 0) return nullptr;
  if (h->strCount > 0) return h->strIndex[0];
  return FirstIntFrom(h, h->node);
}

Node* ZOL_HashGetNextNode(Hash* h, Node* node) {
  if (!h || !node || h->used == 0) return nullptr;
  if (node->key.tag == ZOL_TSTRINGINDEX) {
    // The position stored in the key gives the next string without a search; after the last one
    // the walk switches to integer keys from the first node.
    int64_t p = node->key.aux;
    if (p >= 0 && p < h->strCount - 1) return h->strIndex[p + 1];
    return FirstIntFrom(h, h->node);
  }
  return FirstIntFrom(h, node + 1);
}

TObject* ZOL_NodeGetKey(Node* node) { return &node->key; }
TObject* ZOL_NodeFromKey(Node* node) { return &node->key; }
TObject* ZOL_NodeGetValue(Node* node) { return &node->val; }
// Valid only for a value that lies inside a node. The shared nil object returned for a missing
// key, or a free-standing TObject, would give a meaningless pointer.
Node* ZOL_NodeFromValue(TObject* value) {
  return reinterpret_cast<Node*>(reinterpret_cast<char*>(value) - offsetof(Node, val));
}

// ---- counts and bounds ----

int64_t ZOL_HashRawGetN(Hash* h) { return (int64_t)h->used; }
int64_t ZOL_HashRawGetNS(Hash* h) { return (int64_t)h->used; }
int32_t ZOL_HashGetStringIndexCount(Hash* h) { return h->strCount; }

// Returns the highest integer key plus one, not the number of keys: keys 1 and 5 give 6. Without
// integer keys, or with negative ones only, the result is 0, and it stops at INT64_MAX instead of
// overflowing. A scan is needed only when the cached maximum is invalid.
int64_t ZOL_HashGetN64(Hash* h) {
  if (!h->maxValid) {
    if (h->used == (uint64_t)h->strCount) return 0;
    int64_t mx = INT64_MIN;
    for (int32_t i = 0; i < h->size; ++i)
      if (IsIntKey(&h->node[i]) && IntKeyValue(h->node[i].key) > mx) mx = IntKeyValue(h->node[i].key);
    h->maxKey = mx;
    h->maxValid = 1;
  }
  if (h->maxKey < 0) return 0;
  return h->maxKey == INT64_MAX ? INT64_MAX : h->maxKey + 1;
}

int32_t ZOL_HashGetN(Hash* h) { return (int32_t)ZOL_HashGetN64(h); }

// Returns the number of integer keys and their range, scanning only if a bound is invalid and
// caching what it finds. Without integer keys the count is 0 and the range is inverted, with
// INT64_MAX as minimum and INT64_MIN as maximum, so callers should check the count first.
int64_t ZOL_HashGetBounds64(Hash* h, int64_t* outMin, int64_t* outMax) {
  int64_t count;
  if (h->maxValid && h->minValid) {
    count = (int64_t)(h->used - (uint64_t)h->strCount);
  } else {
    count = 0;
    int64_t mn = INT64_MAX, mx = INT64_MIN;
    for (int32_t i = 0; i < h->size; ++i) {
      if (!IsIntKey(&h->node[i])) continue;
      int64_t v = IntKeyValue(h->node[i].key);
      ++count;
      if (v < mn) mn = v;
      if (v > mx) mx = v;
    }
    h->minKey = mn;
    h->maxKey = mx;
    h->minValid = h->maxValid = 1;
  }
  if (outMin) *outMin = h->minKey;
  if (outMax) *outMax = h->maxKey;
  return count;
}

int32_t ZOL_HashGetBounds(Hash* h, int32_t* outMin, int32_t* outMax) {
  int64_t mn, mx;
  int64_t c = ZOL_HashGetBounds64(h, &mn, &mx);
  if (outMin) *outMin = (int32_t)mn;
  if (outMax) *outMax = (int32_t)mx;
  return (int32_t)c;
}

// Counts integer keys whose value has the given tag, with -1 accepting any tag. It scans every
// node and leaves the cached bounds alone, since a filtered range says nothing about the whole
// table.
int64_t ZOL_HashGetIntIndex64(Hash* h, int64_t* outMin, int64_t* outMax, int valueTag) {
  int64_t count = 0, mn = INT64_MAX, mx = INT64_MIN;
  for (int32_t i = 0; i < h->size; ++i) {
    Node* n = &h->node[i];
    if (!IsIntKey(n) || (valueTag != -1 && n->val.tag != valueTag)) continue;
    int64_t v = IntKeyValue(n->key);
    ++count;
    if (v < mn) mn = v;
    if (v > mx) mx = v;
  }
  if (outMin) *outMin = mn;
  if (outMax) *outMax = mx;
  return count;
}

int32_t ZOL_HashGetIntIndex(Hash* h, int32_t* outMin, int32_t* outMax, int) {
  int64_t mn, mx;
  int64_t c = ZOL_HashGetIntIndex64(h, &mn, &mx, -1);
  if (outMin) *outMin = (int32_t)mn;
  if (outMax) *outMax = (int32_t)mx;
  return (int32_t)c;
}

// ---- holders and locks ----

uint64_t ZOL_HashAddRef(Hash* h) { return ++h->refs; }
// Stops at 0 rather than wrapping, and does not release the table when it gets there.
uint64_t ZOL_HashDecRef(Hash* h) { return h->refs ? --h->refs : 0; }
// Locks nest, so two calls need two ZOL_HashUnLock calls before new keys are accepted without an
// error. Deletion does not check them.
uint64_t ZOL_HashLock(Hash* h) { return ++h->locks; }
uint64_t ZOL_HashUnLock(Hash* h) { return h->locks ? --h->locks : 0; }
uint64_t ZOL_HashRefs(Hash* h) { return h->refs; }
uint64_t ZOL_HashLocked(Hash* h) { return h->locks; }
uint64_t ZOL_HashAddRefs(Hash* h, bool guarded) {
  if (guarded) h->guardedRefs++;
  return ++h->refs;
}
uint64_t ZOL_HashDecRefs(Hash* h, bool guarded) {
  if (guarded && h->guardedRefs) h->guardedRefs--;
  return h->refs ? --h->refs : 0;
}
// The holders that are not guarded: 3 references of which 1 is guarded give 2.
int32_t ZOL_HashCheckRefs(Hash* h) { return (int32_t)(h->refs - h->guardedRefs); }
