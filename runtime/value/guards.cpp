/*
 * Keeps script objects alive for the length of a C++ scope, tears down a state's tables and
 * interned strings, checks the memory behind values, and builds strings. GuardHashs::Add takes a
 * reference through GuardHashValue::lock, and the destructor gives it back through release.
 * ZOL_GCCollect works in two passes over the state's table list: ownership between tables is cut
 * everywhere before the first table is freed. ZOL_CheckObjectMem walks nested tables and leaves
 * its findings in a result of the same shape.
 */
#include "runtime/value/guards.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unordered_set>
#include <vector>

#include "runtime/base/alloc.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/matrix.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/gcache.h"
#include "runtime/value/stream/stream.h"

// ---- holdings ----

void GuardHashValue::guard() {
  // Raises only the lock count, not the reference count. The flag is kept so that release knows
  // there is a lock to drop.
  lockFlag = 1;
  if (!object) return;
  if (tag == ZOL_THASH)
    ++static_cast<Hash*>(object)->locks;
  else if (tag == ZOL_TMATRIX)
    ++static_cast<TMatrix*>(object)->lock;
}

void GuardHashValue::unguard() {
  // With the flag cleared, a later release leaves the lock count alone.
  lockFlag = 0;
  if (!object) return;
  if (tag == ZOL_THASH)
    --static_cast<Hash*>(object)->locks;
  else if (tag == ZOL_TMATRIX)
    --static_cast<TMatrix*>(object)->lock;
}

void GuardHashValue::lock(ZOL_State* L) {
  if (!object) return;
  switch (tag) {
    case ZOL_THASH: {
      Hash* h = static_cast<Hash*>(object);
      // A table of another state is neither counted nor locked. release makes the same test, which
      // keeps the two calls balanced.
      if (h->owner != L) return;
      ++h->refs;
      if (lockFlag) ++h->locks;
      break;
    }
    case ZOL_TMATRIX: {
      TMatrix* m = static_cast<TMatrix*>(object);
      if (m->owner != L) return;
      ++m->refs;
      if (lockFlag) ++m->lock;
      break;
    }
    case ZOL_TGLOBALCACHE:
      ZOL_GlobalCacheIncRef(L, static_cast<VqGlobalCache*>(object));
      break;
    default:
      break;
  }
}

void GuardHashValue::release(ZOL_State* L) {
  if (!object) return;
  switch (tag) {
    case ZOL_THASH: {
      Hash* h = static_cast<Hash*>(object);
      if (h->owner != L) return;
      if (lockFlag) --h->locks;
      // refs counts the holders beyond the first, so 0 means this is the last one and the table is
      // freed. A table with refs 0 goes to 1 in lock and back to 0 here; if its other holder let
      // go in between, refs is already 0 and this call frees it.
      if (h->refs == 0)
        ZOL_GCFreeTable(L, h);
      else
        --h->refs;
      break;
    }
    case ZOL_TMATRIX: {
      TMatrix* m = static_cast<TMatrix*>(object);
      if (m->owner != L) return;
      // The lock is dropped first, because the matrix may be gone after the next step.
      if (lockFlag) --m->lock;
      if (m->refs == 0)
        ZOL_FreeMatrix(L, m);
      else
        --m->refs;
      break;
    }
    case ZOL_TGLOBALCACHE:
      ZOL_GlobalCacheDecRef(L, static_cast<VqGlobalCache*>(object), 0);
      break;
    default:
      break;
  }
}

GuardHashs::GuardHashs(ZOL_State* L, int capacity) : L_(L), items_(nullptr), count_(0), capacity_(0) {
  // A capacity of 0 (or less) would leave nothing to grow from.
  int cap = capacity < 1 ? 1 : capacity;
  items_ = new GuardHashValue[static_cast<size_t>(cap)];
  capacity_ = cap;
}

GuardHashs::~GuardHashs() {
  // An exception cannot leave the destructor, so one thrown by a release ends the program.
  try {
    for (int i = 0; i < count_; ++i) items_[i].release(L_);
  } catch (...) {
    std::terminate();
  }
  delete[] items_;
}

void GuardHashs::Add(void* object, int32_t tag, bool lock) {
  if (count_ == capacity_) {
    int cap = capacity_ * 2;
    GuardHashValue* n = new GuardHashValue[static_cast<size_t>(cap)];
    // The entries take their references along, so lock is not called again for them.
    for (int i = 0; i < count_; ++i) n[i] = items_[i];
    delete[] items_;
    items_ = n;
    capacity_ = cap;
  }
  GuardHashValue& v = items_[count_];
  v.set(object, tag, lock);
  v.lock(L_);
  // Counted only once the reference is held; if lock threw, the destructor would not release an
  // entry that was never taken.
  ++count_;
}

GuardTObject::~GuardTObject() {
  if (!v_) return;
  // whole_ selects between handing the object itself to ZOL_FreeObj and releasing only its
  // content.
  if (whole_)
    ZOL_FreeObj(L_, v_);
  else
    ZOL_FreeObjectContent(L_, v_);
}

GuardZOLStream::~GuardZOLStream() {
  if (s_) ZOL_DelStrm(s_);
}

// ---- teardown of a state ----

namespace {

// Before the state's tables are freed one by one from its list, the values
// that lead into other tables of the same state stop owning them, so that no
// table is released twice.
void Disarm(ZOL_State* L, TObject* v, std::unordered_set<void*>& seen) {
  switch (v->tag) {
    case ZOL_THASH:
      // There is no descent into the table, since the caller visits every table on the state's
      // list anyway. Tables of other states stay owned and are released in the usual way.
      if (v->value.h && v->value.h->owner == L) v->own = ZOL_OWN_BORROWED;
      break;
    case ZOL_TGRAPH: {
      TGraph* g = static_cast<TGraph*>(v->value.p);
      // Graphs and matrices can be reached from several values; seen makes each be handled once
      // and ends cycles through matrix cells.
      if (!g || !seen.insert(g).second) break;
      if (g->first && g->first->owner == L) g->first = nullptr;
      if (g->second && g->second->owner == L) g->second = nullptr;
      break;
    }
    case ZOL_TGRAPHGROUP: {
      TBIGGraph* g = static_cast<TBIGGraph*>(v->value.p);
      if (!g || !seen.insert(g).second) break;
      if (g->first && g->first->owner == L) g->first = nullptr;
      if (g->second && g->second->owner == L) g->second = nullptr;
      break;
    }
    case ZOL_TMATRIX: {
      TMatrix* m = v->value.m;
      if (!m || !seen.insert(m).second) break;
      if (m->columns && m->columns->owner == L) m->columns = nullptr;
      if (m->cells) {
        // The cells cover one row more than rows: 2 rows and 3 columns make 9 cells.
        uint64_t n = static_cast<uint64_t>(m->rows + 1) * static_cast<uint64_t>(m->cols);
        for (uint64_t i = 0; i < n; ++i) Disarm(L, &m->cells[i], seen);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

void ZOL_GCCollect(ZOL_State* L, int) {
  if (!L) return;
  std::unordered_set<void*> seen;
  // This pass must cover the whole list before anything is freed, or a table freed early could
  // still be owned by a value in a later one.
  for (Hash* h = L->tables; h; h = h->next) {
    h->refs = 0;
    for (int32_t i = 0; i < h->size; ++i)
      if (h->node[i].key.tag != ZOL_TNIL) Disarm(L, &h->node[i].val, seen);
  }
  // The head is read anew each round and unlinked before its values are released, so the list
  // never leads to the table being taken apart.
  while (Hash* h = L->tables) {
    L->tables = h->next;
    if (L->tables) L->tables->prev = nullptr;
    h->next = h->prev = nullptr;
    for (int32_t i = 0; i < h->size; ++i)
      if (h->node[i].key.tag != ZOL_TNIL) ZOL_FreeObjectContent(L, &h->node[i].val);
    ZOL_FreeHash(L, h);
  }
  ZOL_StringTable& st = L->strt;
  for (int32_t b = 0; b < st.size && st.buckets; ++b) {
    TInternString* s = st.buckets[b];
    while (s) {
      // Read before the string is freed, since the link lies inside it.
      TInternString* next = s->next;
      L->memory -= static_cast<uint64_t>(s->len) + ZOL_CHARGE_INTERN;
      ZOL_Free(s);
      s = next;
    }
    st.buckets[b] = nullptr;
  }
  st.count = 0;
  // The count is 0 here, so a table of 11 or more buckets is halved, once per call: 64 become 32.
  if (st.size >= 11 && st.count < st.size / 4) ZOL_SResize(L, &st, st.size / 2);
}

void ZOL_GCCheck(ZOL_State*) {}

// ---- memory self-check ----

namespace {

// Returns 1 for a sound value. Otherwise result receives a message, or for a table a table with
// the same keys in which the message sits under the key of the bad value.
int CheckValue(ZOL_State* L, TObject* v, TObject* result, std::unordered_set<Hash*>& seen) {
  char msg[96];
  switch (v->tag) {
    case ZOL_TSTRING:
    case ZOL_TWSTRING: {
      // Only owned text is checked; borrowed text passes as it is.
      if (v->own != ZOL_OWN_OWNED) return 1;
      // The length in bytes: a wide text counts two per character, so 5 characters are 10 bytes.
      int64_t len = v->tag == ZOL_TSTRING ? v->aux : v->aux * 2;
      if (!ZOL_CheckMem(v->value.p, 0, static_cast<size_t>(len < 0 ? 0 : len))) {
        snprintf(msg, sizeof msg, "string size: %d err:%d memsize:%d", static_cast<int>(len), 0, 0);
        ZOL_SetString(L, result, msg);
        return 0;
      }
      return 1;
    }
    case ZOL_TANY:
      if (!ZOL_CheckMem(v->value.p, 0, sizeof(_TAny))) {
        snprintf(msg, sizeof msg, "any err:%d memsize:%d", 0, 0);
        ZOL_SetString(L, result, msg);
        return 0;
      }
      return 1;
    case ZOL_TWEAKPTR:
    case ZOL_TWEAKFUNCTION:
    case ZOL_TWEAKSELF:
      if (!ZOL_CheckMem(reinterpret_cast<void*>(v->aux), 0, sizeof(TWeakRecord))) {
        snprintf(msg, sizeof msg, "weakptr err:%d memsize:%d", 0, 0);
        ZOL_SetString(L, result, msg);
        return 0;
      }
      return 1;
    case ZOL_THASH: {
      Hash* h = v->value.h;
      if (!h || !ZOL_CheckMem(h, 0, sizeof(Hash))) {
        ZOL_SetString(L, result, "Hash not valid");
        return 0;
      }
      // Entered before the descent, so a table that holds itself ends here too. Its faults are
      // reported only where it was first met.
      if (!seen.insert(h).second) return 1;  // a shared table seen before
      Hash* out = ZOL_ForceTable(L, result, h->size);
      int ok = 1;
      for (int32_t i = 0; i < h->size; ++i) {
        Node* n = &h->node[i];
        if (n->key.tag == ZOL_TNIL) continue;
        TObject* slot = ZOL_HashSet(L, out, &n->key);
        // A bad value does not stop the loop, so all entries of the table are checked and
        // reported.
        if (slot && !CheckValue(L, &n->val, slot, seen)) ok = 0;
      }
      return ok;
    }
    default:
      return 1;
  }
}

}  // namespace

int ZOL_CheckObjectMem(ZOL_State* L, TObject* value, TObject* result) {
  if (!value || !result) return 0;
  std::unordered_set<Hash*> seen;
  return CheckValue(L, value, result, seen);
}

// ---- string helpers ----

namespace fmtstring {

std::string format(const char* fmt, ...) {
  char buf[1016];
  va_list ap, again;
  va_start(ap, fmt);
  // The first vsnprintf uses up ap, and a long text needs the arguments a second time.
  va_copy(again, ap);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::string out;
  if (n < 0) {
    va_end(again);
    return out;
  }
  // n excludes the NUL: 1015 characters still fit, while 1016 need the second pass with a buffer
  // of 1017.
  if (static_cast<size_t>(n) < sizeof buf) {
    va_end(again);
    return std::string(buf, static_cast<size_t>(n));
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  int m = vsnprintf(big.data(), big.size(), fmt, again);
  va_end(again);
  if (m < 0) return out;
  return std::string(big.data(), static_cast<size_t>(m) < big.size() ? static_cast<size_t>(m) : big.size() - 1);
}

}  // namespace fmtstring

// Takes over text, which must come from the allocator ZOL_Free belongs to; the caller may not use
// it afterwards. Null gives an empty string.
std::string Vq_GetStringAndFree(char* text) {
  if (!text) return std::string();
  std::string s(text);
  ZOL_Free(text);
  return s;
}
