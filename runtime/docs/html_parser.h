#pragma once
// The HTML parser: drives the tokeniser and builds a document tree in its
// events with the placement rules of HTML. Block-level and table elements look
// for a fitting open ancestor and otherwise go into an implied "html" and
// "body"; empty elements such as "br" close at once; an end tag closes the
// nearest open element of its name with everything opened inside it, and a
// stray end tag is ignored. Any text gives a document; nothing is a syntax error.
//
// Work per token does not grow with the depth of the open path: the parser
// keeps the path from the document to the current node with, for each
// element name, where it is open along it, and remembers the document element
// and the body it found or made.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/docs/html_dom.h"
#include "runtime/docs/html_reader.h"
#include "runtime/docs/html_tags.h"

namespace HtmlParser {

class THtmlParser {
 public:
  THtmlParser();
  virtual ~THtmlParser();
  THtmlParser(const THtmlParser&) = delete;
  THtmlParser& operator=(const THtmlParser&) = delete;

  // The new document, owned by the caller; never null. An exception raised
  // while building (a DOM exception, no memory) ends the parse and leaves the
  // tree as far as it was built; GetDomException tells a DOM exception's code.
  TDocument* parseString(const std::wstring& text);
  TDocument* parseString(std::wstring&& text);

  THtmlReader* GetHtmlReader() { return FHtmlReader; }

  void DoProcessAttributeEnd(THtmlReader* sender);
  void DoProcessAttributeStart(THtmlReader* sender);
  void DoProcessCDataSection(THtmlReader* sender);
  void DoProcessComment(THtmlReader* sender);
  void DoProcessDocType(THtmlReader* sender);
  void DoProcessElementEnd(THtmlReader* sender);
  void DoProcessElementStart(THtmlReader* sender);
  void DoProcessEndElement(THtmlReader* sender);
  void DoProcessEntityReference(THtmlReader* sender);
  void DoProcessTextNode(THtmlReader* sender);

  // The parent for a block-level or table start tag of the current tag.
  TNode* FindParent();
  // The nearest element from the current node up (through elements only) whose tag is listed.
  TNode* FindParentElement(const int32_t* tags, int count);
  TNode* FindDefParent();
  // The child of the document element with that name, made (with an "html" when needed) when absent.
  TElement* GetMainElement(const std::wstring& name);
  // The open element that an end tag of the reader's name closes, or none.
  TNode* FindThisElement();

 private:
  TDocument* Parse();
  void Append(TNode* node);  // to the current node, which it then becomes
  void Push(TNode* node);
  void Pop();
  void SetCurrent(TNode* node);
  int FindOpen(const TTagSet& set) const;  // chain index, or -1
  TElement* DocumentElement();

  TDocument* FHtmlDocument = nullptr;
  THtmlReader* FHtmlReader;
  TNode* FCurrentNode = nullptr;
  const THtmlTag* FCurrentTag = nullptr;

  // The path from the document to the current node.
  std::vector<TNode*> chain_;
  std::vector<int32_t> chainTags_;                // tag numbers of elements; -1 for other nodes
  std::vector<std::vector<int32_t>*> chainOpen_;  // the name's entry in open_; null for other nodes
  std::vector<int32_t> barriers_;                 // chain indexes of nodes that are not elements
  std::unordered_map<std::wstring, std::vector<int32_t>> open_;
  // Document children looked at so far, and what they held.
  size_t docScanned_ = 0;
  TElement* docFirstElement_ = nullptr;
  TElement* docHtml_ = nullptr;
  TElement* mainFor_ = nullptr;  // the document element the remembered main element belongs to
  TElement* main_ = nullptr;
  std::wstring mainName_;
};

}  // namespace HtmlParser
