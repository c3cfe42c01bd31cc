// Key renaming of tables.
#include "runtime/value/table_reindex.h"

#include <cstring>
#include <utility>
#include <vector>

#include "runtime/value/fixedmatrix.h"
#include "runtime/value/lcore.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/gcache.h"

namespace {

Hash* TableOf(TObject* v) {
  if (v->tag == ZOL_TGLOBALCACHE) {
    TObject* c = zol::GlobalCacheValue(ZOL_AsGlobalCache(v));
    if (!c) return nullptr;
    v = c;
  }
  return v->tag == ZOL_THASH ? v->value.h : nullptr;
}

bool IsNewKeyTag(uint8_t t) {
  return t == ZOL_TINT || t == ZOL_TREAL || t == ZOL_TSTRING || t == ZOL_TSTRINGINDEX || t == ZOL_TINT64 ||
         t == ZOL_TFMREF;
}

// Moves the string key of node to position p of h's insertion order.
void MoveStringKey(Hash* h, Node* node, int32_t p) {
  int32_t from = static_cast<int32_t>(node->key.aux);
  if (from < 0 || from >= h->strCount || h->strIndex[from] != node) return;
  if (p > h->strCount - 1) p = h->strCount - 1;
  if (p < 0 || p == from) return;
  if (p < from)
    memmove(h->strIndex + p + 1, h->strIndex + p, sizeof(Node*) * static_cast<size_t>(from - p));
  else
    memmove(h->strIndex + from, h->strIndex + from + 1, sizeof(Node*) * static_cast<size_t>(p - from));
  h->strIndex[p] = node;
  int32_t lo = p < from ? p : from, hi = p < from ? from : p;
  for (int32_t i = lo; i <= hi; ++i) h->strIndex[i]->key.aux = i;
}

// Scratch tables are released on every exit; moved values in them go too.
struct Scratch {
  ZOL_State* L;
  Hash* moved = nullptr;
  Hash* mapCopy = nullptr;
  explicit Scratch(ZOL_State* st) : L(st) {}
  ~Scratch() {
    if (moved) ZOL_GCFreeTable(L, moved);
    if (mapCopy) ZOL_GCFreeTable(L, mapCopy);
  }
};

int Reindex2(ZOL_State* L, Hash* h, Hash* map) {
  if (h->locks) {
    zolp_error(L, "reindex locked");
    return 0;
  }
  Scratch s(L);
  s.moved = ZOL_NewHash(L, static_cast<int32_t>(map->used));
  // Renamed string keys and the places of their old keys, in deletion order.
  std::vector<std::pair<TInternString*, int32_t>> places;
  auto apply = [&](Node* e, bool stringKeyed) -> bool {
    TObject* nk = &e->val;
    if (nk->tag == ZOL_TNIL) {
      ZOL_DeleteIndex(L, h, &e->key, nullptr);
      return true;
    }
    if (!IsNewKeyTag(nk->tag)) return false;
    // A cell reference names the key by the cell's number.
    TObject cell;
    if (nk->tag == ZOL_TFMREF) {
      if (!ZOL_FMRefIsCell(nk, &cell)) return false;
      cell.aux = 0;
      cell.own = ZOL_OWN_OWNED;
      nk = &cell;
    }
    Node* old = ZOL_HashNodeGet(h, &e->key);
    if (!old || old->key.tag == ZOL_TNIL) return true;
    if (ZOL_HashGet(L, s.moved, nk) != get_zolO_nilobj()) return false;  // a new key produced twice
    TObject* slot = ZOL_HashSet(L, s.moved, nk);
    // The node may have moved while the scratch table grew: look it up again.
    old = ZOL_HashNodeGet(h, &e->key);
    memcpy(static_cast<void*>(slot), &old->val, sizeof(TObject));
    zol::SetNil(&old->val);
    int32_t pos = -1;
    bool wasString = old->key.tag == ZOL_TSTRINGINDEX;
    ZOL_DeleteNode(L, h, old, &pos, -1);
    if (stringKeyed && wasString && (nk->tag == ZOL_TSTRING || nk->tag == ZOL_TSTRINGINDEX) && pos >= 0) {
      TInternString* renamed = ZOL_NodeFromValue(slot)->key.value.ts;
      places.emplace_back(renamed, pos);
    }
    return true;
  };
  for (int32_t i = 0; i < map->strCount; ++i)
    if (!apply(map->strIndex[i], true)) return 0;
  for (int32_t i = 0; i < map->size; ++i) {
    Node* e = &map->node[i];
    if (e->key.tag == ZOL_TINT && !apply(e, false)) return 0;
  }
  // Put the moved values back under their new keys.
  auto putBack = [&](Node* e) {
    TObject* slot = ZOL_HashSet(L, h, &e->key);
    ZOL_FreeObjectContent(L, slot);
    memcpy(static_cast<void*>(slot), &e->val, sizeof(TObject));
    zol::SetNil(&e->val);
  };
  Hash* mv = s.moved;
  for (int32_t i = 0; i < mv->strCount; ++i) putBack(mv->strIndex[i]);
  for (int32_t i = 0; i < mv->size; ++i) {
    Node* e = &mv->node[i];
    if (e->key.tag == ZOL_TINT || e->key.tag == ZOL_TINT64) putBack(e);
  }
  // Undoing the deletions last to first puts each renamed key exactly where
  // its old key was.
  for (auto it = places.rbegin(); it != places.rend(); ++it)
    if (Node* n = ZOL_HashNodeGetString(h, it->first)) MoveStringKey(h, n, it->second);
  return 1;
}

}  // namespace

int ZOL_Reindex2(ZOL_State* L, Hash* h, Hash* map) {
  if (!h || !map) return 0;
  if (map != h) return Reindex2(L, h, map);
  Scratch s(L);
  s.mapCopy = ZOL_NewHash(L, h->size);
  ZOL_DupHash(L, s.mapCopy, h);
  return Reindex2(L, h, s.mapCopy);
}

int ZOL_Reindex(ZOL_State* L, Hash* h, TObject* maps, int32_t depth) {
  if (depth <= 0) return 1;
  if (!h || !maps) return 0;
  if (h->locks) {
    zolp_error(L, "reindex locked");
    return 0;
  }
  TObject* m = &maps[0];
  if (m->tag != ZOL_TNIL) {
    Hash* map = TableOf(m);
    if (!map) return 0;
    if (!ZOL_Reindex2(L, h, map)) return 0;
  }
  if (depth >= 2) {
    for (int32_t i = 0; i < h->size; ++i) {
      Node* n = &h->node[i];
      if (n->key.tag == ZOL_TNIL) continue;
      if (!TableOf(&n->val)) continue;
      ZOL_StaticToVariable(L, &n->val);
      Hash* sub = TableOf(&n->val);
      if (sub && !ZOL_Reindex(L, sub, maps + 1, depth - 1)) return 0;
    }
  }
  return 1;
}
