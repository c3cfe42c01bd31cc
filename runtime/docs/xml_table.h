#pragma once
// XML to tables: a document parsed by pugixml becomes a tree of node tables
// that scripts walk. A node table holds "n" the name, "v" the value, "t" the
// type code and, when present, "a" the attribute tables and "c" the child node
// tables under 0, 1, 2, ... in document order. Attribute tables ("t" 2) stand
// in "a" under their index, or under their name when the caller asks for
// named attributes (a later one of the same name replacing the earlier).
// Texts are UTF-8: a document is read in the encoding it states, a UTF-16 or
// UTF-32 byte-order mark or a declared ISO-8859-1/latin1, GBK, GB2312 or
// GB18030; with none of these it is taken as UTF-8 and its bytes are copied
// unchanged (so are those of a document declaring any other encoding).
//
// A document not read (it does not parse, its bytes are not the GB encoding
// it declares, it would cost too much, or its file cannot be read) leaves one
// line in the runtime log: "XML import refused: why", or "XML import of
// <file> refused: why" from a file.
//
// Type codes: 1 element, 2 attribute, 3 text, 4 CDATA, 7 processing
// instruction, 8 comment, 9 document, 10 document type, 13 declaration, 0
// any other kind.
//
// No depth is refused as such: from a text or a file, the import budget
// bounds the tree, each open level priced (node_table.h).
#include <pugixml.hpp>

#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

namespace zol_docs {
// XMLErrorCode values of our own, beside pugixml's parse status values (0 success).
constexpr int kXMLErrorTooLarge = 101;  // the file is larger than ZOL_GetMaxStreamSize
}  // namespace zol_docs

// The type code of a node, and its name: "#text", "#cdata-section", "#comment"
// and "#document" for those kinds, else the node's own name.
int GetXMLNodeType(pugi::xml_node node);
const char* GetXMLNodeName(pugi::xml_node node);

// Converts the node and its subtree into out (its previous content released).
// False, with out untouched, when memory ran out.
ZOL_API bool ZOL_XMLNodeToObj(ZOL_State* L, pugi::xml_node node, TObject* out, bool namedAttributes);
// Parses text (pugixml's default options) and converts the document node:
// a "#document" table (type 9) whose children are the top-level nodes. False,
// with out untouched, when the text does not parse or cannot be converted.
ZOL_API bool ZOL_XMLToObjEx(ZOL_State* L, const char* text, TObject* out, bool namedAttributes);
ZOL_API bool ZOL_XMLToObj(ZOL_State* L, const char* text, TObject* out);
// Loads a regular file and converts its root element.
ZOL_API bool ZOL_XMLFileToObjEx(ZOL_State* L, const char* fileName, TObject* out, bool namedAttributes);
ZOL_API bool ZOL_XMLFileToObj(ZOL_State* L, const char* fileName, TObject* out);
// The status of the calling thread's last XML parse: 0, pugixml's status, or
// one of the codes above.
ZOL_API int ZOL_XMLParseError(void);
