#pragma once
// HTML to tables: a page becomes a document of the HTML DOM, which becomes a
// tree of node tables as XML does (see xml_table.h): "n", "v", "t", then "a"
// and "c" when present. Names and values are GBK, trimmed of white space at
// both ends. Among a node's children, texts, "br" elements and entity
// references merge into one "#text" table between the other children: a text
// adds its value, "br" a CR LF, "nbsp" a blank, another entity its character
// (nothing when the name is no entity). The merged text is trimmed at its ends
// and around each CR LF; inside it, the blanks that stood between a text and
// its neighbour become one blank ("a &amp; b" reads "a & b"), none beside an
// "nbsp".
//
// A page is read as UTF-8 when Vq_IsUTF8 judges it so, else as GBK with HZ
// escapes decoded. No depth is refused as such: a page's tree is bounded by its
// import budget, each open level priced (node_table.h).
#include <string>

#include "runtime/docs/html_dom.h"
#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

// The document of a page, owned by the caller, or null when the text could not
// be converted (a text too long for the reader's 32-bit positions, no memory).
ZOL_API HtmlParser::TDocument* ZOLHtmlToDOM(const char* html, bool readProcessingInstructions);
namespace zol::docs {
class ImportBudget;
}
// The same for a page of n bytes, NUL bytes included. With a budget, what the page's attributes
// will hold (kHtmlAttributeCost each, kHtmlNodeCost for each piece of a value, kHtmlCharCost a
// character of their names and values) is spent on it before the tree is built, and stays spent:
// the blocks of attributes freed as the tables are made are not the sizes the tables take, so
// that both stay resident. Null, nothing spent, when it does not fit.
HtmlParser::TDocument* HtmlBytesToDOM(const std::string& html, bool readProcessingInstructions,
                                      zol::docs::ImportBudget* budget = nullptr);
// The nodes a page of n bytes may make, at most one for each '<' and '&' and for each piece of
// text between them (after a '>' or ';', or after a '<' or '&' that stays a literal), and the
// document with an implied "html" and "body"; attributes are counted apart (HtmlBytesToDOM).
// Counted over the bytes, before the page is parsed.
uint64_t HtmlPageNodes(const char* page, size_t n);
// Spends on the budget what the document of a page of n bytes may hold, before it is parsed:
// four units a byte (its wide text) and kHtmlNodeCost for each of its HtmlPageNodes. Returns
// the units spent, 0 (nothing spent) when they do not fit.
uint64_t SpendHtmlPage(zol::docs::ImportBudget& budget, const char* page, size_t n);
// ZOL_HTMLToObjEx for a page of any bytes, NUL bytes included.
bool HtmlPageToObj(ZOL_State* L, const std::string& page, TObject* out, bool namedAttributes,
                   bool readProcessingInstructions);
// Converts and then deletes a document; false for a null document. The conversion is spent on
// the budget: beyond it the conversion fails and out is released. The document goes node by
// node as its tables are made, and treeUnits (what SpendHtmlPage spent for it) are given back
// with it, an equal share per node.
bool HtmlDocumentToObj(ZOL_State* L, HtmlParser::TDocument* doc, TObject* out, bool namedAttributes,
                       zol::docs::ImportBudget& budget, uint64_t treeUnits);
// Converts the node and its subtree into out (its previous content released).
// False when the conversion was interrupted (no memory): the tables
// built so far stay in out.
ZOL_API bool ZOL_HTMLNodeToObj(ZOL_State* L, HtmlParser::TNode* node, TObject* out, bool namedAttributes);
// The document's table (type 9); false when no document was built or the conversion failed.
// A page refused (for its cost, or not converted) leaves a line in the runtime log.
ZOL_API bool ZOL_HTMLToObjEx(ZOL_State* L, const char* html, TObject* out, bool namedAttributes,
                             bool readProcessingInstructions);
// Indexed attributes; the flag is the parser's.
ZOL_API bool ZOL_HTMLToObj(ZOL_State* L, const char* html, TObject* out, bool readProcessingInstructions);
// The same for a file read whole; false also when it is missing, empty, unreadable
// or larger than ZOL_GetMaxStreamSize (logged as a refusal too).
ZOL_API bool ZOL_HTMLFileToObjEx(ZOL_State* L, const char* fileName, TObject* out, bool namedAttributes,
                                 bool readProcessingInstructions);
ZOL_API bool ZOL_HTMLFileToObj(ZOL_State* L, const char* fileName, TObject* out, bool readProcessingInstructions);
// The calling thread's last DOM exception code, 0 when none was raised.
ZOL_API int ZOL_HTMLParseError(void);

// GBK form of wide text (characters without one are dropped).
std::string wstos(const std::wstring& text);
// A node's name and value in GBK, white space trimmed at both ends.
std::string GetHTMLNodeName(HtmlParser::TNode* node);
std::string GetHTMLNodeValue(HtmlParser::TNode* node);
