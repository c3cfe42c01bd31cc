// Stream forms of host-bound values: Any records, graphs, grid compute and cache references.
#include <cstdio>
#include <string>

#include "runtime/base/alloc.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/ltable.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/gcache.h"
#include "runtime/value/stream/stream_internal.h"

namespace zol_stream {

// ZOL_WriteAnyToStrm follows any->man->dispatch without a check of its own, so this condition has
// to hold before that function is called.
bool AnyStreamable(const TObject* v) {
  const _TAny* any = static_cast<const _TAny*>(v->value.p);
  return any && any->man && any->man->dispatch;
}

// The compute callback returns 0 on failure and may leave a message in errText, an int64_t
// carrying a char* that this function must free. A null grid, a missing ops table and a missing
// compute entry take the same failure path, so out holds a result only after a normal return.
void ComputeGrid(ZOL_State* L, TObject* grid, TObject* out) {
  TGridCompute* g = static_cast<TGridCompute*>(grid->value.p);
  int64_t code = 0, errText = 0;
  int ok = 0;
  if (g && g->ops && g->ops->compute) ok = g->ops->compute(L, g, out, 0, &code, &errText);
  if (ok) return;
  char* text = reinterpret_cast<char*>(errText);
  if (text) {
    // The message is copied into line first, because text is freed before the log call.
    std::string line = std::string("GridComputeError:") + text;
    ZOL_Free(text);
    Log(line.c_str());
  } else {
    Log("GridComputeError");
  }
  throw int(kErrGridCompute);
}

// Returns a borrowed pointer: v itself, the value reached through the cache, or the global nil. A
// reference with no cached value, or a chain still unresolved after eight steps, reads as nil.
TObject* CachedValue(TObject* v) {
  // A reference to a reference cannot arise from the cache's deep copies; the bound only guards.
  for (int i = 0; i < 8 && v->tag == ZOL_TGLOBALCACHE; ++i) {
    TObject* cached = zol::GlobalCacheValue(static_cast<VqGlobalCache*>(v->value.p));
    if (!cached) return ZOL_GetGlobalNilObj();
    v = cached;
  }
  if (v->tag == ZOL_TGLOBALCACHE) return ZOL_GetGlobalNilObj();
  return v;
}

void ReadGraph(ReadContext& c, ZOL_State* L, TObject* obj, TStream* s) {
  TGraph* g = ZOL_NewGraph(L, nullptr, 0);
  if (!g) throw int(kErrNoMemory);
  // The graph is attached to obj before its body is read, so if the body throws, the partly filled
  // graph is still reachable through obj.
  obj->value.p = g;
  obj->aux = 0;
  obj->tag = ZOL_TGRAPH;
  ReadGraphBody(c, L, s, g);
}

void ReadBigGraph(ReadContext& c, ZOL_State* L, TObject* obj, TStream* s) {
  TBIGGraph* g = ZOL_NewBGraph(L);
  if (!g) throw int(kErrNoMemory);
  obj->value.p = g;
  obj->aux = 0;
  obj->tag = ZOL_TGRAPHGROUP;
  // The two tables have no marker between them; this order has to match ZOL_BigGraphToStream.
  ReadTableBody(c, L, s, g->first);
  ReadTableBody(c, L, s, g->second);
}

namespace {
// The value an Any record's table stands for; out of line, so the text it may build takes no
// room in the frames of a nested read.
__attribute__((noinline)) void RebuildAny(ZOL_State* L, TObject* obj, TObject* record) {
  if (record->tag != ZOL_THASH) Malformed();
  TObject* type = ZOL_HashGetSZString(L, record->value.h, "type");
  if (!type || type->tag != ZOL_TSTRING || !type->value.s) Malformed();
  const char* name = type->value.s;
  _TAnyMan* man = ZOL_FindAnyMan(name);
  if (man && man->dispatch) {
    TObject* content = ZOL_HashGetSZString(L, record->value.h, "content");
    if (man->dispatch(L, ZOL_ANY_OP_READ, content, 0, obj)) return;
  }
  // Reached when the type has no dispatch in this state or its read is refused: the value degrades
  // to a string naming the type, and the content is dropped.
  std::string text = std::string("<type:") + name + ">";
  MakeString(L, obj, text.data(), text.size());
}
}  // namespace

void ReadAny(ReadContext& c, ZOL_State* L, TObject* obj, TStream* s) {
  // The record is read whole as an ordinary value, the type/content table that ZOL_WriteAnyToStrm
  // writes, before any of it is interpreted.
  TObject tmp;
  GuardTObject tg(L, &tmp, false);
  ReadValue(c, L, &tmp, s);
  RebuildAny(L, obj, &tmp);
}

}  // namespace zol_stream

using namespace zol_stream;

void ZOL_StreamPrepareGC(ZOL_State* L, TObject* value) {
  if (value->tag != ZOL_TGRIDCOMPUTE) return;
  TObject out;
  GuardTObject g(L, &out, false);
  // Computed before the old content is freed, so a throw leaves value as it was.
  ComputeGrid(L, value, &out);
  ZOL_FreeObjectContent(L, value);
  *value = out;  // moves the whole record
  // value now holds the content, so out goes back to an owned nil; otherwise the guard would
  // release the same content a second time.
  out.tag = ZOL_TNIL;
  out.value.i64 = 0;
  out.aux = 0;
  out.own = ZOL_OWN_OWNED;
}

void ZOL_WriteAnyToStrm(ZOL_State* L, TObject* obj, TStream* s) {
  _TAny* any = static_cast<_TAny*>(obj->value.p);
  TObject table;
  GuardTObject tg(L, &table, false);
  Hash* h = ZOL_ForceTable(L, &table, 4);
  ZOL_SetString(L, ZOL_HashSetSZString(L, h, "type"), any->man->name ? any->man->name : "");
  // Fetched only after the type entry is filled, since inserting a key can rehash the table and
  // move slots taken earlier.
  TObject* content = ZOL_HashSetSZString(L, h, "content");
  any->man->dispatch(L, ZOL_ANY_OP_WRITE, obj, 0, content);
  // The content is always written with unchanged reals.
  ZOL_WriteObjToStrm(L, &table, s, 0, -1, 0);
}

void ZOL_ReadStrmToAny(ZOL_State* L, TObject* obj, TStream* s) {
  // InRead accepts a plain function pointer and one void*, so the lambda cannot capture and its
  // arguments travel in this struct.
  struct Args {
    ZOL_State* L;
    TObject* obj;
    TStream* s;
  } a{L, obj, s};
  InRead(
      L, s,
      [](ReadContext& c, void* p) {
        Args* a = static_cast<Args*>(p);
        ReadAny(c, a->L, a->obj, a->s);
      },
      &a);
}
