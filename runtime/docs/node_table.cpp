#include "runtime/docs/node_table.h"

#include "runtime/docs/import_budget.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"

namespace zol_docs {

NodeTableWriter::NodeTableWriter(ZOL_State* L, zol::docs::ImportBudget* budget)
    : L_(L),
      budget_(budget),
      n_(ZOL_SNew(L, "n")),
      v_(ZOL_SNew(L, "v")),
      t_(ZOL_SNew(L, "t")),
      a_(ZOL_SNew(L, "a")),
      c_(ZOL_SNew(L, "c")) {}

namespace {

struct KeyOf {
  TObject k;
  explicit KeyOf(TInternString* key) {
    k.tag = ZOL_TSTRINGINDEX;
    k.own = ZOL_OWN_BORROWED;
    k.aux = 0;
    k.value.ts = key;
  }
};

}  // namespace

TObject* NodeTableWriter::Slot(Hash* h, TInternString* key) {
  KeyOf k(key);
  return ZOL_HashSet(L_, h, &k.k);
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
  // The tables and texts are charged to the state, which the budget counts.
  if (budget_) budget_->Need(nameLen + valueLen + 2);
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
  if (!named) return ZOL_HashSetInt(L_, attributes, index);
  if (!budget_) return ZOL_HashSetSZStringEx(L_, attributes, name, nameLen);
  // Names the document chose: their chain steps are priced.
  uint64_t steps = 0;
  TInternString* ts = zol::SNewLstrCounted(L_, name, nameLen, &steps);
  budget_->SpendSteps(steps);
  steps = 0;
  KeyOf k(ts);
  TObject* slot = zol::HashSetCounted(L_, attributes, &k.k, &steps);
  budget_->SpendSteps(steps);
  return slot;
}

void NodeTableWriter::EnterLevel() {
  if (budget_) budget_->Spend(zol::docs::ImportBudget::kLevelCost);
}

void NodeTableWriter::LeaveLevel() {
  if (budget_) budget_->Refund(zol::docs::ImportBudget::kLevelCost);
}

}  // namespace zol_docs
