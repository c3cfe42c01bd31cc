/*
 * Turns XML text, files or pugixml nodes into the runtime's nested tables. A text or file is
 * parsed under a budget set by its size, after a conversion to UTF-8 when it declares a GB
 * encoding, and the resulting tree is walked once, with NodeTableWriter making the tables. The
 * caller's object is replaced only when the whole tree has converted. Failures return false and
 * leave a code in XMLErrorCode, which ZOL_XMLParseError() reads; refused texts and files are also
 * logged.
 */
#include "runtime/docs/xml_table.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/docs/docfile.h"
#include "runtime/docs/import_budget.h"
#include "runtime/docs/import_refusal.h"
#include "runtime/docs/node_table.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/guards.h"
#include "runtime/value/stream/stream.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"

namespace {

// One per thread, so a caller must ask on the thread that did the reading. A parse that succeeds
// sets it back to 0, pugixml's status_ok.
thread_local int XMLErrorCode = 0;

using zol_docs::NodeTableWriter;

// Makes the node's table in out, with its attributes; returns its children's table, or null
// when it has no children.
Hash* Open(NodeTableWriter& w, pugi::xml_node node, TObject* out, bool named) {
  const char* name = GetXMLNodeName(node);
  const char* value = node.value();
  // The last argument counts the optional parts that follow: 0 for a plain text node, 1 for
  // attributes or children alone, 2 for both.
  Hash* h = w.Begin(out, name, std::strlen(name), value, std::strlen(value), GetXMLNodeType(node),
                    (node.first_attribute() ? 1 : 0) + (node.first_child() ? 1 : 0));
  if (node.first_attribute()) {
    int n = 0;
    // pugixml links attributes and siblings in lists without a count, so each list is walked once
    // to size its table before it is filled.
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) ++n;
    Hash* attrs = w.Attributes(h, n, named);
    int i = 0;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute(), ++i) {
      size_t nameLen = std::strlen(a.name());
      TObject* slot = w.AttributeSlot(attrs, i, a.name(), nameLen, named);
      // An attribute gets the same kind of record as a node, with type 2, which GetXMLNodeType
      // never gives.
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
  // An open node: the child to convert next, the table its children go into and that child's
  // index, from 0. Kept in a vector, so deeply nested documents do not deepen the call stack.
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
    // Both next and index move on before enter() is called: its push_back may move the vector, and
    // top is then no longer valid.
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
    // Frees what was built so far; out still holds its old value. Any exception is reported as out
    // of memory.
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

// A document not read says why in the runtime log; false.
bool Refused(const char* fileName, const char* why) { return zol::docs::LogImportRefused("XML", fileName, why); }

bool RefusedParse(const char* fileName, const pugi::xml_parse_result& r) {
  if (r.status == pugi::status_out_of_memory)
    return Refused(fileName, "it would cost far more memory or work than its size admits");
  if (r.status == pugi::status_file_not_found) return Refused(fileName, "it cannot be opened");
  if (r.status == pugi::status_io_error) return Refused(fileName, "it cannot be read");
  return Refused(fileName,
                 fmtstring::format("%s at byte %lld", r.description(), static_cast<long long>(r.offset)).c_str());
}

// The encoding an 8-bit document's declaration names ("" when none): pugixml reads the
// UTF-16/32 byte-order marks and a latin-1 name itself, but takes every other name as UTF-8.
std::string DeclaredEncoding(const char* p, size_t n) {
  const char* end = p + n;
  // The declaration must start at the first byte. UTF-16 text does not match these five bytes and
  // is left to pugixml's own detection.
  if (n < 5 || std::memcmp(p, "<?xml", 5) != 0) return "";
  const char* close = p;
  while (close + 1 < end && !(close[0] == '?' && close[1] == '>')) ++close;
  const char* e = p + 5;
  for (; e + 8 <= close; ++e)
    if (std::memcmp(e, "encoding", 8) == 0) break;
  if (e + 8 > close) return "";
  e += 8;
  while (e < close && std::isspace(static_cast<unsigned char>(*e))) ++e;
  if (e >= close || *e++ != '=') return "";
  while (e < close && std::isspace(static_cast<unsigned char>(*e))) ++e;
  if (e >= close || (*e != '"' && *e != '\'')) return "";
  const char quote = *e++;
  std::string name;
  // Lower-cased for IsGBName, so encoding = "GBK" gives "gbk". A value whose quote is not closed
  // before the "?>" counts as no name.
  for (; e < close && *e != quote; ++e) name += static_cast<char>(std::tolower(static_cast<unsigned char>(*e)));
  return e < close ? name : "";
}

bool IsGBName(const std::string& name) { return name == "gbk" || name == "gb2312" || name == "gb18030"; }

// Parses the n bytes at data in the encoding the document states; the GB family through the
// runtime's converter (GB18030 holds GBK and GB2312), refused when its bytes are not that.
bool Parse(pugi::xml_document& doc, const char* data, size_t n, const char* fileName) {
  std::string utf8;
  pugi::xml_encoding encoding = pugi::encoding_auto;
  if (IsGBName(DeclaredEncoding(data, n))) {
    if (!StrConvBetween(std::string(data, n), utf8, "UTF-8", "GB18030", 2)) {
      XMLErrorCode = pugi::status_bad_pcdata;
      return Refused(fileName, "its bytes are not in the GB encoding its declaration names");
    }
    // From here data points into utf8, which therefore has to outlive the load. The converted text
    // still carries its GB declaration, so UTF-8 is stated outright and not detected.
    data = utf8.data();
    n = utf8.size();
    encoding = pugi::encoding_utf8;
  }
  // parse_default drops comments, processing instructions, the declaration, the DOCTYPE and text
  // of blanks only, so none of these reach the tables of a text or file.
  pugi::xml_parse_result r = doc.load_buffer(data, n, pugi::parse_default, encoding);
  XMLErrorCode = r.status;
  return r ? true : RefusedParse(fileName, r);
}

}  // namespace

// The numbers from 1 to 10 are those of the DOM's nodeType. A null node gives 0.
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

// pugixml has no name for these kinds, so they get the DOM's. For others without a name it gives
// an empty string and not null, which Open relies on for strlen.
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

// Converts a tree the caller has already parsed, so no budget applies.
bool ZOL_XMLNodeToObj(ZOL_State* L, pugi::xml_node node, TObject* out, bool namedAttributes) {
  return ConvertInto(L, node, out, namedAttributes);
}

bool ZOL_XMLToObjEx(ZOL_State* L, const char* text, TObject* out, bool namedAttributes) {
  if (!text) text = "";
  const size_t n = std::strlen(text);
  // Parse and tables bounded by the text's bytes.
  zol::docs::ImportBudget budget(L, n, zol::docs::ImportBudget::kMarkupPerByte);
  // Declared before doc, so that the document is destroyed first, then this scope, then the
  // budget.
  zol::docs::ImportBudget::Charging charging(&budget);
  pugi::xml_document doc;
  if (!Parse(doc, text, n, nullptr)) return false;
  // Converts the document node, so the top table is "#document" with the root element among its
  // children; the file variant starts at the root element itself.
  if (ConvertInto(L, doc, out, namedAttributes, &budget)) return true;
  return Refused(nullptr, "it would cost far more memory or work than its size admits");
}

bool ZOL_XMLToObj(ZOL_State* L, const char* text, TObject* out) { return ZOL_XMLToObjEx(L, text, out, false); }

bool ZOL_XMLFileToObjEx(ZOL_State* L, const char* fileName, TObject* out, bool namedAttributes) {
  const char* name = fileName ? fileName : "";
  struct stat st;
  bool known = stat(name, &st) == 0;
  // Refuses by size before a byte is read. This covers regular files only, so the limit goes to
  // ReadWholeFile as well.
  if (known && S_ISREG(st.st_mode) && static_cast<int64_t>(st.st_size) > ZOL_GetMaxStreamSize()) {
    XMLErrorCode = zol_docs::kXMLErrorTooLarge;
    return Refused(name, "the file is larger than the stream size limit");
  }
  std::string bytes;
  const int64_t limit = ZOL_GetMaxStreamSize();
  // An empty regular file passes even when the read returns false, and the parser then decides on
  // its zero bytes. st is looked at only when stat succeeded.
  if (!zol::docs::ReadWholeFile(name, bytes, limit > 0 ? static_cast<uint64_t>(limit) : 0) &&
      !(known && S_ISREG(st.st_mode) && st.st_size == 0)) {
    // A name that stat found but that could not be read is an I/O error; one it did not find
    // counts as missing.
    XMLErrorCode = known ? pugi::status_io_error : pugi::status_file_not_found;
    return Refused(name, known ? "it cannot be read" : "it cannot be opened");
  }
  zol::docs::ImportBudget budget(L, bytes.size(), zol::docs::ImportBudget::kMarkupPerByte);
  zol::docs::ImportBudget::Charging charging(&budget);
  pugi::xml_document doc;
  if (!Parse(doc, bytes.data(), bytes.size(), name)) return false;
  std::string().swap(bytes);  // pugixml holds its own copy
  if (ConvertInto(L, doc.document_element(), out, namedAttributes, &budget)) return true;
  return Refused(name, "it would cost far more memory or work than its size admits");
}

bool ZOL_XMLFileToObj(ZOL_State* L, const char* fileName, TObject* out) {
  return ZOL_XMLFileToObjEx(L, fileName, out, false);
}

int ZOL_XMLParseError(void) { return XMLErrorCode; }
