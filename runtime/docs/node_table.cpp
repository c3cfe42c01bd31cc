#include "runtime/docs/node_table.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"

namespace zol_docs {

NodeTableWriter::NodeTableWriter(ZOL_State* L)
    : L_(L),
      n_(ZOL_SNew(L, "n")),
      v_(ZOL_SNew(L, "v")),
      t_(ZOL_SNew(L, "t")),
      a_(ZOL_SNew(L, "a")),
      c_(ZOL_SNew(L, "c")) {}

TObject* NodeTableWriter::Slot(Hash* h, TInternString* key) {
  TObject k;
  k.tag = ZOL_TSTRINGINDEX;
  k.own = ZOL_OWN_BORROWED;
  k.value.ts = key;
  return ZOL_HashSet(L_, h, &k);
}

Hash* NodeTableWriter::NewTable(TObject* out, int n, int textKeys) {
  // Sized up front: tables by the million for a large document, most of them of three entries.
  ZOL_FreeObjectContent(L_, out);
  Hash* h = ZOL_NewHashEx(L_, n, textKeys);
  out->tag = ZOL_THASH;
  out->value.h = h;
  out->aux = 0;
  out->own = ZOL_OWN_OWNED;
  return h;
}

Hash* NodeTableWriter::Begin(TObject* out, const char* name, size_t nameLen, const char* value, size_t valueLen,
                             int type, int more) {
  Hash* h = NewTable(out, 3 + more, 3 + more);
  ZOL_SetStringEx(L_, Slot(h, n_), name, nameLen);
  ZOL_SetStringEx(L_, Slot(h, v_), value, valueLen);
  ZOL_SetInt(L_, Slot(h, t_), type);
  return h;
}

Hash* NodeTableWriter::Sub(Hash* node, TInternString* key, int n, int textKeys) {
  return NewTable(Slot(node, key), n, textKeys);
}

TObject* NodeTableWriter::AttributeSlot(Hash* attributes, int index, const char* name, size_t nameLen, bool named) {
  return named ? ZOL_HashSetSZStringEx(L_, attributes, name, nameLen) : ZOL_HashSetInt(L_, attributes, index);
}

}  // namespace zol_docs
