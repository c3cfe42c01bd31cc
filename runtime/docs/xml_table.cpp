#include "runtime/docs/xml_table.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "runtime/docs/import_budget.h"
#include "runtime/docs/node_table.h"
#include "runtime/value/stream/stream.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"

namespace {

thread_local int XMLErrorCode = 0;

using zol_docs::NodeTableWriter;

// Makes the node's table in out, with its attributes; returns its children's table, or null
// when it has no children.
Hash* Open(NodeTableWriter& w, pugi::xml_node node, TObject* out, bool named) {
  const char* name = GetXMLNodeName(node);
  const char* value = node.value();
  Hash* h = w.Begin(out, name, std::strlen(name), value, std::strlen(value), GetXMLNodeType(node),
                    (node.first_attribute() ? 1 : 0) + (node.first_child() ? 1 : 0));
  if (node.first_attribute()) {
    int n = 0;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) ++n;
    Hash* attrs = w.Attributes(h, n, named);
    int i = 0;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute(), ++i) {
      size_t nameLen = std::strlen(a.name());
      TObject* slot = w.AttributeSlot(attrs, i, a.name(), nameLen, named);
      w.Begin(slot, a.name(), nameLen, a.value(), std::strlen(a.value()), 2);
    }
  }
  if (!node.first_child()) return nullptr;
  int n = 0;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) ++n;
  return w.Children(h, n);
}

// Depth first in document order, with a stack of the open nodes' next children.
void Convert(NodeTableWriter& w, pugi::xml_node root, TObject* out, bool named) {
  struct Level {
    pugi::xml_node next;
    Hash* kids;
    int index;
  };
  std::vector<Level> open;
  auto enter = [&](pugi::xml_node node, Hash* kids) {
    w.EnterLevel();
    open.push_back(Level{node.first_child(), kids, 0});
  };
  if (Hash* kids = Open(w, root, out, named)) enter(root, kids);
  while (!open.empty()) {
    Level& top = open.back();
    if (!top.next) {
      open.pop_back();
      w.LeaveLevel();
      continue;
    }
    pugi::xml_node c = top.next;
    top.next = c.next_sibling();
    TObject* slot = ZOL_HashSetInt(w.State(), top.kids, top.index++);
    if (Hash* kids = Open(w, c, slot, named)) enter(c, kids);
  }
}

// Builds aside and moves the result into out only when the whole tree converted; a conversion
// beyond the budget fails as out of memory.
bool ConvertInto(ZOL_State* L, pugi::xml_node node, TObject* out, bool named,
                 zol::docs::ImportBudget* budget = nullptr) {
  TObject built;
  try {
    NodeTableWriter w(L, budget);
    Convert(w, node, &built, named);
  } catch (...) {
    ZOL_FreeObjectContent(L, &built);
    XMLErrorCode = pugi::status_out_of_memory;
    return false;
  }
  ZOL_FreeObjectContent(L, out);
  *out = built;  // the table record moves; built no longer owns it
  built.tag = ZOL_TNIL;
  built.value.p = nullptr;
  return true;
}

}  // namespace

int GetXMLNodeType(pugi::xml_node node) {
  switch (node.type()) {
    case pugi::node_element:
      return 1;
    case pugi::node_pcdata:
      return 3;
    case pugi::node_cdata:
      return 4;
    case pugi::node_pi:
      return 7;
    case pugi::node_comment:
      return 8;
    case pugi::node_document:
      return 9;
    case pugi::node_doctype:
      return 10;
    case pugi::node_declaration:
      return 13;
    default:
      return 0;
  }
}

const char* GetXMLNodeName(pugi::xml_node node) {
  switch (node.type()) {
    case pugi::node_pcdata:
      return "#text";
    case pugi::node_cdata:
      return "#cdata-section";
    case pugi::node_comment:
      return "#comment";
    case pugi::node_document:
      return "#document";
    default:
      return node.name();
  }
}

bool ZOL_XMLNodeToObj(ZOL_State* L, pugi::xml_node node, TObject* out, bool namedAttributes) {
  return ConvertInto(L, node, out, namedAttributes);
}

bool ZOL_XMLToObjEx(ZOL_State* L, const char* text, TObject* out, bool namedAttributes) {
  if (!text) text = "";
  // Parse and tables bounded by the text's bytes.
  zol::docs::ImportBudget budget(L, std::strlen(text), zol::docs::ImportBudget::kMarkupPerByte);
  zol::docs::ImportBudget::Charging charging(&budget);
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_string(text);
  XMLErrorCode = r.status;
  if (!r) return false;
  return ConvertInto(L, doc, out, namedAttributes, &budget);
}

bool ZOL_XMLToObj(ZOL_State* L, const char* text, TObject* out) { return ZOL_XMLToObjEx(L, text, out, false); }

bool ZOL_XMLFileToObjEx(ZOL_State* L, const char* fileName, TObject* out, bool namedAttributes) {
  struct stat st;
  bool known = fileName && stat(fileName, &st) == 0;
  if (known && S_ISREG(st.st_mode) && static_cast<int64_t>(st.st_size) > ZOL_GetMaxStreamSize()) {
    XMLErrorCode = zol_docs::kXMLErrorTooLarge;
    return false;
  }
  zol::docs::ImportBudget budget(L, known && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0,
                                 zol::docs::ImportBudget::kMarkupPerByte);
  zol::docs::ImportBudget::Charging charging(&budget);
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_file(fileName ? fileName : "", pugi::parse_default, pugi::encoding_auto);
  XMLErrorCode = r.status;
  if (!r) return false;
  return ConvertInto(L, doc.document_element(), out, namedAttributes, &budget);
}

bool ZOL_XMLFileToObj(ZOL_State* L, const char* fileName, TObject* out) {
  return ZOL_XMLFileToObjEx(L, fileName, out, false);
}

int ZOL_XMLParseError(void) { return XMLErrorCode; }
