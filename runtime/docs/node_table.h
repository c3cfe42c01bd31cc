#pragma once
// The node table that the XML and HTML converters build: its entries, and keys
// interned once per conversion. The converters walk their trees with a stack of
// their own, so that no depth is too deep to convert; with a budget, depth is
// priced by EnterLevel.
#include <cstddef>
#include <string>

#include "runtime/value/lobject.h"

namespace zol::docs {
class ImportBudget;
}

namespace zol_docs {

class NodeTableWriter {
 public:
  // With a budget, a node's texts are refused before they are copied when they would not fit,
  // its tables and texts count through the state's memory, and the chain steps of named
  // attributes are spent (ImportRefused beyond it).
  explicit NodeTableWriter(ZOL_State* L, zol::docs::ImportBudget* budget = nullptr);
  ZOL_State* State() const { return L_; }
  // Releases out and makes it a node table with "n", "v" and "t", sized for
  // `more` entries to follow ("a", "c"); returns its table.
  Hash* Begin(TObject* out, const char* name, size_t nameLen, const char* value, size_t valueLen, int type,
              int more = 0);
  // The "a" or "c" table of a node table, made empty with room for n entries.
  Hash* Attributes(Hash* node, int n, bool named) { return Sub(node, a_, n, named ? n : 0); }
  Hash* Children(Hash* node, int n) { return Sub(node, c_, n, 0); }
  // The slot of an attribute table: under its index, or under its name.
  TObject* AttributeSlot(Hash* attributes, int index, const char* name, size_t nameLen, bool named);
  // A node whose children are being converted: with a budget, each such open level is spent
  // ImportBudget::kLevelCost until LeaveLevel.
  void EnterLevel();
  void LeaveLevel();

 private:
  TObject* Slot(Hash* h, TInternString* key);
  Hash* Sub(Hash* node, TInternString* key, int n, int textKeys);
  // Releases out and makes it an empty table sized for n entries, textKeys of them text keys.
  Hash* NewTable(TObject* out, int n, int textKeys);
  ZOL_State* L_;
  zol::docs::ImportBudget* budget_;
  TInternString *n_, *v_, *t_, *a_, *c_;
};

}  // namespace zol_docs
