/*
 * Turns the events of the tokeniser into a document tree. Parse makes the document and runs the
 * reader, whose callbacks return through small free functions to the DoProcess methods. These
 * append nodes at FCurrentNode, which is kept equal to the last entry of chain_, the path down
 * from the document. Push and Pop change the path and its side tables together, so that look-ups
 * for placement and for end tags can use stored indexes instead of climbing the tree.
 */
#include "runtime/docs/html_parser.h"

namespace HtmlParser {

namespace {
#define HTML_PARSER_HANDLER(Name) \
  void Process##Name(void* data, THtmlReader* sender) { static_cast<THtmlParser*>(data)->DoProcess##Name(sender); }
HTML_PARSER_HANDLER(AttributeEnd)
HTML_PARSER_HANDLER(AttributeStart)
HTML_PARSER_HANDLER(CDataSection)
HTML_PARSER_HANDLER(Comment)
HTML_PARSER_HANDLER(DocType)
HTML_PARSER_HANDLER(ElementEnd)
HTML_PARSER_HANDLER(ElementStart)
HTML_PARSER_HANDLER(EndElement)
HTML_PARSER_HANDLER(EntityReference)
HTML_PARSER_HANDLER(TextNode)
#undef HTML_PARSER_HANDLER

// Start tags that FindParent places.
bool IsPlacedTag(int32_t tag) {
  switch (tag) {
    case tagColgroup:
    case tagDd:
    case tagDt:
    case tagOption:
    case tagP:
    case tagTable:
    case tagTbody:
    case tagTd:
    case tagTfoot:
    case tagTh:
    case tagThead:
    case tagTr:
      return true;
    default:
      // A tag accepted here also needs a parent set in FindParent, because a null parent makes
      // DoProcessElementStart raise and so ends the parse.
      return BlockTags.Has(tag);
  }
}
}  // namespace

THtmlParser::THtmlParser() : FHtmlReader(new THtmlReader()) {
  // Each handler stores this as a raw pointer, so the parser must stay at one address for as long
  // as the reader can call it.
  THtmlReader& r = *FHtmlReader;
  r.OnAttributeEnd = {this, ProcessAttributeEnd};
  r.OnAttributeStart = {this, ProcessAttributeStart};
  r.OnCDataSection = {this, ProcessCDataSection};
  r.OnComment = {this, ProcessComment};
  r.OnDocType = {this, ProcessDocType};
  r.OnElementEnd = {this, ProcessElementEnd};
  r.OnElementStart = {this, ProcessElementStart};
  r.OnEndElement = {this, ProcessEndElement};
  r.OnEntityReference = {this, ProcessEntityReference};
  r.OnTextNode = {this, ProcessTextNode};
}

THtmlParser::~THtmlParser() { delete FHtmlReader; }

TDocument* THtmlParser::parseString(const std::wstring& text) {
  // Cleared before each parse, since a value left set on the reader would switch off placement and
  // the closing of empty elements.
  FHtmlReader->XmlMode = false;
  FHtmlReader->SetHtmlStr(text);
  return Parse();
}

TDocument* THtmlParser::parseString(std::wstring&& text) {
  FHtmlReader->XmlMode = false;
  FHtmlReader->SetHtmlStr(std::move(text));
  return Parse();
}

TDocument* THtmlParser::Parse() {
  FHtmlDocument = new TDocument(nullptr);
  // The path, the look-up table and the remembered elements point into the previous document,
  // which its caller may have destroyed. chainOpen_ points into open_, so the two are cleared
  // together.
  chain_.clear();
  chainTags_.clear();
  chainOpen_.clear();
  barriers_.clear();
  open_.clear();
  docScanned_ = 0;
  docFirstElement_ = docHtml_ = mainFor_ = main_ = nullptr;
  // The document takes index 0 and is itself a barrier, so during the parse barriers_ is not empty
  // and searches stop above index 0.
  Push(FHtmlDocument);
  try {
    while (FHtmlReader->read()) {
    }
  } catch (...) {
    // The tree stays as far as it was built.
  }
  return FHtmlDocument;
}

// ---- the open path ----

void THtmlParser::Push(TNode* node) {
  int32_t idx = static_cast<int32_t>(chain_.size());
  chain_.push_back(node);
  if (node->GetNodeType() == ELEMENT_NODE) {
    std::wstring name = node->GetNodeName();
    chainTags_.push_back(GetTagByName(name).Number);
    // The address of this vector is kept in chainOpen_. That holds because an unordered_map does
    // not move its values on rehash, and Pop empties a vector but leaves its entry in place. With
    // document, html, body, b, b open, the entry for "b" is {3, 4}.
    std::vector<int32_t>& at = open_[name];
    at.push_back(idx);
    chainOpen_.push_back(&at);
  } else {
    chainTags_.push_back(-1);
    chainOpen_.push_back(nullptr);
    barriers_.push_back(idx);
  }
  FCurrentNode = node;
}

void THtmlParser::Pop() {
  // The node being popped is the deepest one, so its index is the last in its name's vector or in
  // barriers_. Removing nodes in any other order would break this.
  if (chainOpen_.back())
    chainOpen_.back()->pop_back();
  else
    barriers_.pop_back();
  chain_.pop_back();
  chainTags_.pop_back();
  chainOpen_.pop_back();
  FCurrentNode = chain_.empty() ? nullptr : chain_.back();
}

void THtmlParser::SetCurrent(TNode* node) {
  for (size_t i = chain_.size(); i-- > 0;) {
    if (chain_[i] == node) {
      while (chain_.size() > i + 1) Pop();
      return;
    }
  }
  // Not on the path (the main element): the path is rebuilt from the node up.
  while (!chain_.empty()) Pop();
  std::vector<TNode*> up;
  for (TNode* n = node; n; n = n->ParentNode) up.push_back(n);
  // The parents were gathered from the node upwards, so they are pushed in reverse to put the
  // document back at index 0.
  for (size_t i = up.size(); i-- > 0;) Push(up[i]);
}

void THtmlParser::Append(TNode* node) {
  FCurrentNode->appendChild(node);
  Push(node);
}

int THtmlParser::FindOpen(const TTagSet& set) const {
  // The search ends at the deepest node that is not an element. With document, html, body, div
  // open, stop is 0 and indexes 3 to 1 are tried.
  int32_t stop = barriers_.empty() ? -1 : barriers_.back();
  for (int32_t i = static_cast<int32_t>(chain_.size()) - 1; i > stop; --i)
    if (set.Has(chainTags_[i])) return i;
  return -1;
}

// ---- placement ----

TNode* THtmlParser::FindParentElement(const int32_t* tags, int count) {
  int i = FindOpen(TTagSet{tags, count});
  return i < 0 ? nullptr : chain_[i];
}

TNode* THtmlParser::FindParent() {
  const TTagSet* set = nullptr;
  int32_t tag = FCurrentTag ? FCurrentTag->Number : 0;
  switch (tag) {
    case tagDd:
    case tagDt:
      set = &DefItemParentTags;
      break;
    case tagTd:
    case tagTh:
      set = &CellParentTags;
      break;
    case tagTr:
      set = &RowParentTags;
      break;
    case tagTbody:
    case tagTfoot:
    case tagThead:
    case tagColgroup:
      set = &TableSectionParentTags;
      break;
    case tagOption:
      set = &OptionParentTags;
      break;
    default:
      if (tag == tagP || BlockTags.Has(tag)) set = &BlockParentTags;
  }
  if (!set) return nullptr;
  TNode* parent = FindParentElement(set->Tags, set->Count);
  // With no listed ancestor open, the element goes into the body, which is made if absent.
  return parent ? parent : FindDefParent();
}

TNode* THtmlParser::FindDefParent() { return GetMainElement(L"body"); }

TElement* THtmlParser::DocumentElement() {
  // The parser only appends, so the children looked at before need no second look.
  const TNodeList& kids = FHtmlDocument->ChildNodes;
  // The scan resumes where it stopped and ends for good at an "html". For the children comment,
  // div, html the answer is div until the html is appended, then html.
  for (; docScanned_ < kids.size() && !docHtml_; ++docScanned_) {
    TNode* c = kids[docScanned_];
    if (c->GetNodeType() != ELEMENT_NODE) continue;
    if (!docFirstElement_) docFirstElement_ = static_cast<TElement*>(c);
    if (c->GetNodeName() == L"html") docHtml_ = static_cast<TElement*>(c);
  }
  return docHtml_ ? docHtml_ : docFirstElement_;
}

TElement* THtmlParser::GetMainElement(const std::wstring& name) {
  TElement* root = DocumentElement();
  // An existing first element serves as root even when it is not an "html"; the named child is
  // then sought or made inside it.
  if (!root) {
    root = FHtmlDocument->createElement(L"html");
    FHtmlDocument->appendChild(root);
    root = DocumentElement();
  }
  // The root can change when an "html" turns up later, so the remembered element counts only for
  // the same root and name.
  if (main_ && mainFor_ == root && mainName_ == name) return main_;
  TElement* found = nullptr;
  for (TNode* c : root->ChildNodes)
    if (c->GetNodeType() == ELEMENT_NODE && c->GetNodeName() == name) {
      found = static_cast<TElement*>(c);
      break;
    }
  if (!found) {
    found = FHtmlDocument->createElement(name);
    root->appendChild(found);
  }
  mainFor_ = root;
  main_ = found;
  mainName_ = name;
  return found;
}

TNode* THtmlParser::FindThisElement() {
  auto it = open_.find(FHtmlReader->GetNodeName());
  // Names closed earlier keep an empty vector, so finding the entry does not mean that such an
  // element is open.
  if (it == open_.end() || it->second.empty()) return nullptr;
  int32_t i = it->second.back();
  if (!barriers_.empty() && i < barriers_.back()) return nullptr;
  return chain_[i];
}

// ---- events ----

void THtmlParser::DoProcessElementStart(THtmlReader* sender) {
  std::wstring name = sender->GetNodeName();
  FCurrentTag = &GetTagByName(name);
  if (!sender->XmlMode && IsPlacedTag(FCurrentTag->Number)) {
    TNode* parent = FindParent();
    if (!parent) throwDomException(HIERARCHY_REQUEST_ERR);
    SetCurrent(parent);
  }
  TElement* e = FHtmlDocument->createElement(name);
  // Set before Push, because the flag changes GetNodeType and so makes the node a barrier instead
  // of an open element.
  if (sender->ReadProcessingInstructions && sender->NodeType == htProcessingInstruction)
    e->IsProcessingInstruction = true;
  try {
    FCurrentNode->appendChild(e);
  } catch (...) {
    // Until appendChild succeeds no list owns the element, so it is destroyed here before the
    // exception goes on to Parse.
    delete e;
    throw;
  }
  Push(e);
}

void THtmlParser::DoProcessElementEnd(THtmlReader* sender) {
  // This event ends a start tag, not the element, so only an element without content leaves the
  // path here. The size test keeps the document on it.
  bool close = sender->IsEmptyElement || (!sender->XmlMode && FCurrentTag && IsEmptyElementTag(FCurrentTag->Number));
  if (close && chain_.size() > 1) Pop();
  FCurrentTag = nullptr;
}

void THtmlParser::DoProcessEndElement(THtmlReader*) {
  TNode* n = FindThisElement();
  // For document, html, body, div, b and an end tag "div", the index found is 3; making body
  // current pops both b and div.
  if (n) SetCurrent(n->ParentNode);
}

void THtmlParser::DoProcessAttributeStart(THtmlReader* sender) {
  TNode* element = FCurrentNode;
  if (!element->Attributes) return;  // only an element of a start tag takes attributes
  TAttr* a = FHtmlDocument->createAttribute(sender->GetNodeName());
  TNode* old;
  try {
    // The map is filled directly, so the owner link is set by hand below. When a name repeats, the
    // later attribute wins and the displaced one, now owned here, is destroyed.
    old = element->Attributes->setNamedItem(a);
  } catch (...) {
    delete a;
    throw;
  }
  a->ParentNode = element;
  if (old) {
    old->ParentNode = nullptr;
    delete old;
  }
  // While the attribute is current, text and entity events append to it and so build its value.
  Push(a);
}

void THtmlParser::DoProcessAttributeEnd(THtmlReader*) {
  // If the start event ignored the attribute, nothing was pushed, and an unchecked Pop would close
  // the node around it.
  if (FCurrentNode->GetNodeType() == ATTRIBUTE_NODE) Pop();
}

void THtmlParser::DoProcessTextNode(THtmlReader* sender) {
  // The text node is not pushed, so whatever follows becomes its sibling.
  FCurrentNode->appendChild(FHtmlDocument->createTextNode(sender->NodeValue));
}

void THtmlParser::DoProcessCDataSection(THtmlReader* sender) {
  FCurrentNode->appendChild(FHtmlDocument->createCDATASection(sender->NodeValue));
}

void THtmlParser::DoProcessComment(THtmlReader* sender) {
  FCurrentNode->appendChild(FHtmlDocument->createComment(sender->NodeValue));
}

void THtmlParser::DoProcessEntityReference(THtmlReader* sender) {
  FCurrentNode->appendChild(FHtmlDocument->createEntityReference(sender->GetNodeName()));
}

void THtmlParser::DoProcessDocType(THtmlReader* sender) {
  FHtmlDocument->SetDocType(
      DomImplementation::createDocumentType(sender->GetNodeName(), sender->PublicID, sender->SystemID));
}

}  // namespace HtmlParser
