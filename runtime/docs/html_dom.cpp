/*
 * Keeps a document tree of elements, attributes, text and other nodes, and lets callers create,
 * move, search and delete parts of it. A TDocument makes the nodes and is their OwnerDocument; a
 * new node belongs to the caller until an insertion puts it in a parent's ChildNodes or an
 * element's attribute map, which then delete it. Removals that return a node give it back to the
 * caller. DOM errors set a per-thread code and message and then throw the code as an int. Subtrees
 * are searched and destroyed with explicit stacks, so depth costs heap and not call stack.
 */
#include "runtime/docs/html_dom.h"

#include <algorithm>
#include <new>

#include "runtime/base/alloc.h"

#include "runtime/docs/html_tags.h"

namespace HtmlParser {

// Indexed by exception code minus one, so the order is fixed: code 1 takes the first entry and
// code 15 the last.
const char* const ExceptionMsg[15] = {
    "Index or size is negative, or greater than the allowed value",
    "The specified range of text does not fit into a DOMString",
    "Node is inserted somewhere it doesn\"t belong ",
    "Node is used in a different document than the one that created it",
    "Invalid or illegal character is specified, such as in a name",
    "Data is specified for a node which does not support data",
    "An attempt is made to modify an object where modifications are not allowed",
    "An attempt is made to reference a node in a context where it does not exist",
    "Implementation does not support the requested type of object or operation",
    "An attempt is made to add an attribute that is already in use elsewhere",
    "An attempt is made to use an object that is not, or is no longer, usable",
    "An invalid or illegal string is specified",
    "An attempt is made to modify the type of the underlying object",
    "An attempt is made to create or change an object in a way which is incorrect with regard to namespaces",
    "A parameter or an operation is not supported by the underlying object",
};

// createHtmlDocumentType counts these from 1, so reordering them changes which document type a
// number yields.
const TDTDEntry DTDList[6] = {
    {L"-//W3C//DTD HTML 4.01//EN", L"http://www.w3.org/TR/html4/strict.dtd"},
    {L"-//W3C//DTD HTML 4.01 Transitional//EN", L"http://www.w3.org/TR/html4/loose.dtd"},
    {L"-//W3C//DTD HTML 4.01 Frameset//EN", L"http://www.w3.org/TR/html4/frameset.dtd"},
    {L"-//W3C//DTD XHTML 1.0 Strict//EN", L"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd"},
    {L"-//W3C//DTD XHTML 1.0 Transitional//EN", L"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd"},
    {L"-//W3C//DTD XHTML 1.0 Frameset//EN", L"http://www.w3.org/TR/xhtml1/DTD/xhtml1-frameset.dtd"},
};

namespace {
// One pair per thread: throwDomException sets both and GetDomException reads them without
// clearing, so they keep describing the last DOM error even after it was handled.
thread_local int DomExceptionCode = 0;
thread_local const char* DomExceptionStr = nullptr;

bool IsCore(const std::wstring& feature) {
  if (feature.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    wchar_t c = feature[i];
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
    if (c != L"CORE"[i]) return false;
  }
  return true;
}

std::wstring QualifiedName(const std::wstring& prefix, const std::wstring& local) {
  return prefix.empty() ? local : prefix + L":" + local;
}

// Whether the node's name is name, without making the name where it is the local name alone
// (elements and attributes without a prefix: most of a page's).
bool HasName(const TNode* n, const std::wstring& name) {
  const int t = n->GetNodeType();
  if ((t == ELEMENT_NODE || t == ATTRIBUTE_NODE || t == PROCESSING_INSTRUCTION_NODE) && n->GetPrefix().empty())
    return n->GetLocalName() == name;
  return n->GetNodeName() == name;
}

// Deletes a node whose subtree the caller has not taken over (used on failure paths).
struct DeleteOnThrow {
  TNode* node;
  ~DeleteOnThrow() { delete node; }
  TNode* release() {
    TNode* n = node;
    node = nullptr;
    return n;
  }
};
}  // namespace

void throwDomException(int code) {
  DomExceptionCode = code;
  DomExceptionStr = (code >= 1 && code <= 15) ? ExceptionMsg[code - 1] : nullptr;
  throw code;
}

int GetDomException(const char*& message) {
  message = DomExceptionStr;
  return DomExceptionCode;
}

// ---- node lists ----

TNodeList::~TNodeList() { Clear(true); }

void TNodeList::Remove(TNode* node) {
  auto it = std::find(begin(), end(), node);
  if (it != end()) erase(it);
}

// With release the nodes are deleted, otherwise the pointers are just dropped. The swap empties
// the list before the first destructor runs, so a half-deleted node cannot be reached through it.
void TNodeList::Clear(bool release) {
  if (release) {
    // Each node's destructor takes its own subtree apart without recursing.
    std::vector<TNode*> nodes;
    nodes.swap(*this);
    for (TNode* n : nodes) delete n;
  }
  clear();
}

// Builds the name lookup on demand, and again when the recorded size no longer matches the list.
// emplace keeps the entry already there, so with two attributes of one name the earlier stays as
// first and count becomes 2. A rename changes no size, which is why the setters of prefix and
// local name discard the index themselves.
std::unordered_map<std::wstring, TNamedNodeMap::Entry>& TNamedNodeMap::Index() {
  if (!index_ || indexedSize_ != size()) {
    index_.reset(new std::unordered_map<std::wstring, Entry>());
    index_->reserve(size());
    for (TNode* n : *this) {
      auto r = index_->emplace(n->GetNodeName(), Entry{n, 0});
      ++r.first->second.count;
    }
    indexedSize_ = size();
  }
  return *index_;
}

// Called after push_back, so a current index is exactly one entry behind the list. Adding the new
// node then saves a rebuild; otherwise the index is dropped and Index() makes it anew.
void TNamedNodeMap::Indexed(TNode* node) {
  if (!index_ || indexedSize_ + 1 != size()) {  // none, or not current: made again when asked
    index_.reset();
    return;
  }
  auto r = index_->emplace(node->GetNodeName(), Entry{node, 0});
  ++r.first->second.count;
  indexedSize_ = size();
}

// Called while node is still in the list and the index is current. If others share the name and
// node was the first of them, the scan finds the next in list order, as a fresh index would: for
// a, b, c of one name, removing a makes b the first and leaves count 2.
void TNamedNodeMap::Unindexed(TNode* node, const std::wstring& name) {
  auto it = index_->find(name);
  if (it != index_->end()) {
    if (--it->second.count == 0) {
      index_->erase(it);
    } else if (it->second.first == node) {
      for (TNode* n : *this)
        if (n != node && n->GetNodeName() == name) {
          it->second.first = n;
          break;
        }
    }
  }
}

// The size is compared before the erase, since afterwards a current index would look stale. This
// only unlinks: the node is not deleted and its ParentNode stays set, so whoever receives it has
// to clear that.
void TNamedNodeMap::TakeOut(size_t i) {
  TNode* node = (*this)[i];
  if (index_ && indexedSize_ == size()) {
    Unindexed(node, node->GetNodeName());
    erase(begin() + static_cast<std::ptrdiff_t>(i));
    indexedSize_ = size();
  } else {
    index_.reset();
    erase(begin() + static_cast<std::ptrdiff_t>(i));
  }
}

TNode* TNamedNodeMap::getNamedItem(const std::wstring& name) {
  // A short list is searched directly, which spares building the hash map; both ways return the
  // earliest node of that name.
  if (size() < kIndexFrom) {
    for (TNode* n : *this)
      if (HasName(n, name)) return n;
    return nullptr;
  }
  auto& idx = Index();
  auto it = idx.find(name);
  return it == idx.end() ? nullptr : it->second.first;
}

TNode* TNamedNodeMap::getNamedItemNS(const std::wstring& namespaceURI, const std::wstring& localName) {
  for (TNode* n : *this)
    if (n->LocalName == localName && n->GetNamespaceURI() == namespaceURI) return n;
  return nullptr;
}

TNode* TNamedNodeMap::removeNamedItem(const std::wstring& name) {
  TNode* n = getNamedItem(name);
  if (!n) throwDomException(NOT_FOUND_ERR);
  TakeOut(static_cast<size_t>(std::find(begin(), end(), n) - begin()));
  return n;
}

TNode* TNamedNodeMap::removeNamedItemNS(const std::wstring& namespaceURI, const std::wstring& localName) {
  TNode* n = getNamedItemNS(namespaceURI, localName);
  if (!n) throwDomException(NOT_FOUND_ERR);
  TakeOut(static_cast<size_t>(std::find(begin(), end(), n) - begin()));
  return n;
}

// A node may enter only a map of its own document, and an attribute not while another element
// holds it. One already held by this owner passes, which lets setNamedItem answer null for a node
// that is in place.
void TNamedNodeMap::CheckInsert(TNode* node) {
  if (node->OwnerDocument != (owner_ ? owner_->OwnerDocument : nullptr)) throwDomException(WRONG_DOCUMENT_ERR);
  if (node->GetNodeType() == ATTRIBUTE_NODE && node->ParentNode && node->ParentNode != owner_)
    throwDomException(INUSE_ATTRIBUTE_ERR);
}

// Returns the node it displaced, now the caller's to delete, or null when there was none. The
// replacement goes to the end of the list, not into the old one's place.
TNode* TNamedNodeMap::setNamedItem(TNode* node) {
  CheckInsert(node);
  TNode* old = getNamedItem(node->GetNodeName());
  if (old == node) return nullptr;  // already in the map under its name
  if (old) TakeOut(static_cast<size_t>(std::find(begin(), end(), old) - begin()));
  push_back(node);
  Indexed(node);
  return old;
}

// Replaces by namespace and local name, so attributes with equal qualified names but different
// namespaces can stand side by side. That is one way the index comes to count more than one node
// for a name.
TNode* TNamedNodeMap::setNamedItemNS(TNode* node) {
  CheckInsert(node);
  TNode* old = getNamedItemNS(node->GetNamespaceURI(), node->LocalName);
  if (old == node) return nullptr;
  if (old) TakeOut(static_cast<size_t>(std::find(begin(), end(), old) - begin()));
  push_back(node);
  Indexed(node);
  return old;
}

// ---- TNode ----

TNode::TNode(TDocument* ownerDocument, const std::wstring& namespaceURI, const std::wstring& name, bool namespaceAware)
    : OwnerDocument(ownerDocument), ChildNodes(this) {
  if (!namespaceURI.empty()) SetNamespaceURI(namespaceURI);
  // Only a namespace-aware name is split, at its first colon: "a:b" becomes prefix a and local
  // name b. Otherwise "a:b" stays whole as the local name, and QualifiedName gives the same text
  // either way.
  size_t colon = namespaceAware ? name.find(L':') : std::wstring::npos;
  if (colon == std::wstring::npos) {
    LocalName = name;
  } else {
    Prefix = name.substr(0, colon);
    LocalName = name.substr(colon + 1);
  }
}

// Moves ownership of children and attributes to the caller's stack. The lists have to be emptied,
// or their nodes would be deleted a second time when the lists go.
void TNode::TakeSubnodes(std::vector<TNode*>& stack) {
  stack.insert(stack.end(), ChildNodes.begin(), ChildNodes.end());
  ChildNodes.clear();
  if (Attributes) {
    stack.insert(stack.end(), Attributes->begin(), Attributes->end());
    Attributes->clear();
    Attributes->InvalidateIndex();
  }
}

void TNode::ReleaseSubtree() {
  if (ChildNodes.empty() && !hasAttributes()) return;
  std::vector<TNode*> stack;
  TakeSubnodes(stack);
  // Each node hands over its subnodes before it is deleted, so its destructor finds nothing left
  // to do and a deep tree is freed without nested calls.
  while (!stack.empty()) {
    TNode* n = stack.back();
    stack.pop_back();
    if (!n) continue;
    n->TakeSubnodes(stack);
    delete n;  // its lists are empty now
  }
}

TNode::~TNode() { ReleaseSubtree(); }

// Pairs with operator delete below: nodes come from ZOL_Malloc and go back through ZOL_Free. A
// failed allocation becomes bad_alloc, as the create methods use the result of new without a null
// test.
void* TNode::operator new(size_t size) {
  if (void* p = ZOL_Malloc(size)) return p;
  throw std::bad_alloc();
}

void TNode::operator delete(void* p) noexcept { ZOL_Free(p); }

std::wstring TNode::GetNodeName() const { return QualifiedName(Prefix, LocalName); }

bool TNode::CanInsert(TNode*) const { return false; }

TNode* TNode::ExportNode(TDocument*, bool) { throwDomException(NOT_SUPPORTED_ERR); }

void TNode::SetNodeValue(const std::wstring&) { throwDomException(NO_MODIFICATION_ALLOWED_ERR); }

// Gives ChildNodes.size() for "not a child", which callers compare against. An attribute has its
// element as ParentNode without being in ChildNodes, so it gets that answer too and has no
// siblings.
size_t TNode::ChildIndex(const TNode* child) const {
  if (!child || child->ParentNode != this) return ChildNodes.size();
  auto it = std::find(ChildNodes.begin(), ChildNodes.end(), child);
  return static_cast<size_t>(it - ChildNodes.begin());
}

TNode* TNode::GetPreviousSibling() const {
  if (!ParentNode) return nullptr;
  size_t i = ParentNode->ChildIndex(this);
  if (i == ParentNode->ChildNodes.size() || i == 0) return nullptr;
  return ParentNode->ChildNodes[i - 1];
}

TNode* TNode::GetNextSibling() const {
  if (!ParentNode) return nullptr;
  size_t i = ParentNode->ChildIndex(this);
  if (i + 1 >= ParentNode->ChildNodes.size()) return nullptr;
  return ParentNode->ChildNodes[i + 1];
}

std::wstring TNode::GetNamespaceURI() const {
  if (NamespaceIndex < 0 || !OwnerDocument ||
      static_cast<size_t>(NamespaceIndex) >= OwnerDocument->NamespaceList.size())
    return std::wstring();
  return OwnerDocument->NamespaceList[static_cast<size_t>(NamespaceIndex)];
}

// Each call appends an entry, even for a URI already listed, and the node keeps only its position,
// so entries in use have to stay where they are. An empty URI changes nothing.
void TNode::SetNamespaceURI(const std::wstring& uri) {
  if (uri.empty() || !OwnerDocument) return;
  OwnerDocument->NamespaceList.push_back(uri);
  NamespaceIndex = static_cast<int32_t>(OwnerDocument->NamespaceList.size() - 1);
}

// The attribute map's index is keyed by qualified name, so renaming an attribute that sits in a
// map has to discard it.
void TNode::SetPrefix(const std::wstring& prefix) {
  Prefix = prefix;
  if (GetNodeType() == ATTRIBUTE_NODE && ParentNode && ParentNode->Attributes)
    ParentNode->Attributes->InvalidateIndex();
}

void TNode::SetLocalName(const std::wstring& name) {
  LocalName = name;
  if (GetNodeType() == ATTRIBUTE_NODE && ParentNode && ParentNode->Attributes)
    ParentNode->Attributes->InvalidateIndex();
}

bool TNode::isSupported(const std::wstring& feature, const std::wstring&) const { return IsCore(feature); }

bool TNode::ancestorOf(const TNode* node) const {
  for (const TNode* n = node; n; n = n->ParentNode)
    if (n == this) return true;
  return false;
}

TNode* TNode::insertBefore(TNode* newChild, TNode* refChild) {
  if (newChild->OwnerDocument != OwnerDocument) throwDomException(WRONG_DOCUMENT_ERR);
  return InsertSingleNode(newChild, refChild);
}

TNode* TNode::InsertSingleNode(TNode* newChild, TNode* refChild) {
  // Only a node with children or attributes can lie above this one: a fresh
  // leaf is appended without walking up the tree.
  if (newChild == this || ((newChild->hasChildNodes() || newChild->hasAttributes()) && newChild->ancestorOf(this)))
    throwDomException(HIERARCHY_REQUEST_ERR);
  if (newChild == refChild) return newChild;
  // Checked before newChild leaves its old parent, so an unknown reference child leaves both
  // places as they were.
  if (refChild && ChildIndex(refChild) == ChildNodes.size()) throwDomException(NOT_FOUND_ERR);
  if (newChild->ParentNode) newChild->ParentNode->removeChild(newChild);
  // Looked up after the removal, which may have shifted it: moving a before c in a, b, c first
  // leaves b, c, so the index is 1 and the result is b, a, c.
  size_t at = refChild ? ChildIndex(refChild) : ChildNodes.size();
  ChildNodes.insert(ChildNodes.begin() + static_cast<std::ptrdiff_t>(at), newChild);
  newChild->ParentNode = this;
  return newChild;
}

TNode* TNode::replaceChild(TNode* newChild, TNode* oldChild) {
  if (newChild == oldChild) return oldChild;
  if (ChildIndex(oldChild) == ChildNodes.size()) throwDomException(NOT_FOUND_ERR);
  // The new child goes in first because the old one marks the place. The old child is returned,
  // not deleted, and is the caller's from then on.
  insertBefore(newChild, oldChild);
  return removeChild(oldChild);
}

TNode* TNode::removeChild(TNode* oldChild) {
  size_t i = ChildIndex(oldChild);
  if (i == ChildNodes.size()) throwDomException(NOT_FOUND_ERR);
  ChildNodes.erase(ChildNodes.begin() + static_cast<std::ptrdiff_t>(i));
  oldChild->ParentNode = nullptr;
  return oldChild;
}

void TNode::CloneChildNodesFrom(TNode* source) {
  // Depth first in document order, as the recursive form would clone, with an explicit stack.
  struct Frame {
    TNode* source;
    TNode* target;
    size_t next;
  };
  std::vector<Frame> stack{{source, this, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.source->ChildNodes.size()) {
      stack.pop_back();
      continue;
    }
    TNode* child = f.source->ChildNodes[f.next++];
    TNode* target = f.target;
    // An element's children are cloned by the frame pushed below; every other class copies itself whole.
    TElement* element = dynamic_cast<TElement*>(child);
    DeleteOnThrow copy{child->cloneNode(element == nullptr)};
    if (copy.node->OwnerDocument != target->OwnerDocument) throwDomException(WRONG_DOCUMENT_ERR);
    TNode* c = target->InsertSingleNode(copy.node, nullptr);
    copy.release();
    if (element && element->hasChildNodes()) stack.push_back(Frame{element, c, 0});
  }
}

// Joins runs of neighbouring text nodes in place, with out as the write position. For text "a",
// text "b", element: "b" is added to the first and deleted, the element moves to slot 1, and the
// list shrinks to 2. Comparing with kids[out - 1], the last one kept, lets a longer run collapse
// into its first node too.
void TNode::normalize() {
  std::vector<TNode*> stack{this};
  while (!stack.empty()) {
    TNode* n = stack.back();
    stack.pop_back();
    std::vector<TNode*>& kids = n->ChildNodes;
    size_t out = 0;
    for (size_t i = 0; i < kids.size(); ++i) {
      TNode* c = kids[i];
      int type = c->GetNodeType();
      if (type == TEXT_NODE && out > 0 && kids[out - 1]->GetNodeType() == TEXT_NODE) {
        kids[out - 1]->NodeValue += c->NodeValue;
        c->ParentNode = nullptr;
        delete c;
        continue;
      }
      if (type == ELEMENT_NODE) stack.push_back(c);
      kids[out++] = c;
    }
    kids.resize(out);
  }
}

TNode* TNode::getElementById(const std::wstring& id) {
  std::vector<TNode*> stack{this};
  while (!stack.empty()) {
    TNode* n = stack.back();
    stack.pop_back();
    if (n->GetNodeType() != ELEMENT_NODE) continue;
    if (static_cast<TElement*>(n)->getAttribute(L"id") == id) return n;
    // Pushed in reverse, so the first child is popped first and the first match in document order
    // wins.
    for (auto it = n->ChildNodes.rbegin(); it != n->ChildNodes.rend(); ++it) stack.push_back(*it);
  }
  return nullptr;
}

// ---- character data ----

TCharacterData::TCharacterData(TDocument* ownerDocument, const std::wstring& data)
    : TNode(ownerDocument, std::wstring(), std::wstring(), false) {
  NodeValue = data;
}

int TCharacterData::GetLength() const { return static_cast<int>(NodeValue.size()); }

// A count past the end is cut there: for "abc", offset 1 and count 10 give "bc". Offset 3 throws,
// as does offset 0 on empty data.
std::wstring TCharacterData::substringData(int offset, int count) const {
  if (offset < 0 || static_cast<size_t>(offset) >= NodeValue.size() || count < 0) throwDomException(INDEX_SIZE_ERR);
  return NodeValue.substr(static_cast<size_t>(offset), static_cast<size_t>(count));
}

void TCharacterData::replaceData(int offset, int count, const std::wstring& data) {
  if (offset < 0 || static_cast<size_t>(offset) >= NodeValue.size() || count < 0) throwDomException(INDEX_SIZE_ERR);
  // For "abcdef", offset 1, count 2 and data "X", tail is 3 and the result "aXdef". With a tail at
  // or past the end, nothing follows the new data.
  size_t off = static_cast<size_t>(offset), tail = off + static_cast<size_t>(count);
  std::wstring v = NodeValue.substr(0, off);
  v += data;
  if (tail < NodeValue.size()) v.append(NodeValue, tail, std::wstring::npos);
  NodeValue.swap(v);
}

TTextNode* TTextNode::splitText(int offset) {
  if (offset < 0 || static_cast<size_t>(offset) >= NodeValue.size()) throwDomException(INDEX_SIZE_ERR);
  // The second node is made before this one is shortened, so a failed allocation leaves the text
  // whole. "hello" split at 2 keeps "he" here and returns "llo", placed right after it; with no
  // next sibling it is appended, and with no parent the caller owns it.
  TTextNode* rest = OwnerDocument->createTextNode(NodeValue.substr(static_cast<size_t>(offset)));
  NodeValue.resize(static_cast<size_t>(offset));
  if (ParentNode) ParentNode->InsertSingleNode(rest, GetNextSibling());
  return rest;
}

TNode* TTextNode::ExportNode(TDocument* document, bool) { return document->createTextNode(NodeValue); }
TNode* TTextNode::cloneNode(bool) { return OwnerDocument->createTextNode(NodeValue); }
TNode* TCDATASection::ExportNode(TDocument* document, bool) { return document->createCDATASection(NodeValue); }
TNode* TCDATASection::cloneNode(bool) { return OwnerDocument->createCDATASection(NodeValue); }
TNode* TComment::ExportNode(TDocument* document, bool) { return document->createComment(NodeValue); }
TNode* TComment::cloneNode(bool) { return OwnerDocument->createComment(NodeValue); }
TNode* TEntityReference::ExportNode(TDocument* document, bool) {
  return document->createEntityReference(GetNodeName());
}
TNode* TEntityReference::cloneNode(bool) { return OwnerDocument->createEntityReference(GetNodeName()); }

TNode* TDocumentType::cloneNode(bool) { return new TDocumentType(OwnerDocument, GetNodeName(), PublicId, SystemId); }

// ---- attributes ----

bool TAttr::CanInsert(TNode* node) const {
  int t = node->GetNodeType();
  return t == TEXT_NODE || t == ENTITY_REFERENCE_NODE;
}

// The value is put together from the children at each call: a text node gives its characters, an
// entity reference one character, and other children nothing.
std::wstring TAttr::GetNodeValue() const {
  std::wstring v;
  for (TNode* c : ChildNodes) {
    int t = c->GetNodeType();
    if (t == TEXT_NODE)
      v += c->NodeValue;
    else if (t == ENTITY_REFERENCE_NODE)
      v += static_cast<wchar_t>(GetEntValue(c->GetNodeName()));
  }
  return v;
}

// Counts what GetNodeValue would return without building it, so the two have to treat child types
// alike.
int TAttr::GetLength() const {
  size_t n = 0;
  for (TNode* c : ChildNodes) {
    int t = c->GetNodeType();
    if (t == TEXT_NODE)
      n += c->NodeValue.size();
    else if (t == ENTITY_REFERENCE_NODE)
      ++n;
  }
  return static_cast<int>(n);
}

void TAttr::SetNodeValue(const std::wstring& value) {
  TTextNode* text = OwnerDocument->createTextNode(value);
  ChildNodes.Clear(true);
  ChildNodes.push_back(text);
  text->ParentNode = this;
}

TElement* TAttr::GetOwnerElement() const { return static_cast<TElement*>(ParentNode); }

TNode* TAttr::cloneNode(bool) {
  DeleteOnThrow copy{OwnerDocument->createAttribute(GetNodeName())};
  copy.node->CloneChildNodesFrom(this);
  return copy.release();
}

TNode* TAttr::ExportNode(TDocument* document, bool) {
  DeleteOnThrow copy{document->createAttribute(GetNodeName())};
  copy.node->CloneChildNodesFrom(this);
  return copy.release();
}

// ---- elements ----

TElement::TElement(TDocument* ownerDocument, const std::wstring& namespaceURI, const std::wstring& name,
                   bool namespaceAware)
    : TNode(ownerDocument, namespaceURI, name, namespaceAware) {
  Attributes = &attributeMap_;
}

TElement::~TElement() {
  // Before the map goes: the subtree is taken apart here, without recursion.
  ReleaseSubtree();
  // ~TNode runs after attributeMap_ is destroyed and would follow this pointer, so it must be null
  // by then.
  Attributes = nullptr;
}

bool TElement::CanInsert(TNode* node) const {
  int t = node->GetNodeType();
  return t != 6 && t != DOCUMENT_NODE && t != DOCUMENT_TYPE_NODE && t != 12;
}

TNode* TElement::cloneNode(bool deep) {
  DeleteOnThrow copy{OwnerDocument->createElement(GetNodeName())};
  if (deep) copy.node->CloneChildNodesFrom(this);
  return copy.release();
}

TNode* TElement::ExportNode(TDocument* document, bool deep) {
  DeleteOnThrow copy{document->createElement(GetNodeName())};
  if (deep) copy.node->CloneChildNodesFrom(this);
  return copy.release();
}

std::wstring TElement::getAttribute(const std::wstring& name) {
  TNode* a = Attributes->getNamedItem(name);
  return a ? a->GetNodeValue() : std::wstring();
}

std::wstring TElement::getAttributeNS(const std::wstring& namespaceURI, const std::wstring& localName) {
  TNode* a = Attributes->getNamedItemNS(namespaceURI, localName);
  return a ? a->GetNodeValue() : std::wstring();
}

TAttr* TElement::getAttributeNode(const std::wstring& name) {
  return static_cast<TAttr*>(Attributes->getNamedItem(name));
}

TAttr* TElement::getAttributeNodeNS(const std::wstring& namespaceURI, const std::wstring& localName) {
  return static_cast<TAttr*>(Attributes->getNamedItemNS(namespaceURI, localName));
}

// Takes ownership of a free attribute and deletes the one it displaces. An attribute that already
// has a parent is refused, even when that parent is this element.
void TElement::PutAttribute(TAttr* attr, bool byNamespace) {
  if (attr->ParentNode) throwDomException(INUSE_ATTRIBUTE_ERR);
  TNode* old = byNamespace ? Attributes->setNamedItemNS(attr) : Attributes->setNamedItem(attr);
  attr->ParentNode = this;
  if (old) {
    old->ParentNode = nullptr;
    delete old;
  }
}

void TElement::setAttribute(const std::wstring& name, const std::wstring& value) {
  DeleteOnThrow attr{OwnerDocument->createAttribute(name)};
  attr.node->SetNodeValue(value);
  PutAttribute(static_cast<TAttr*>(attr.node), false);
  attr.release();
}

void TElement::setAttributeNS(const std::wstring& namespaceURI, const std::wstring& qualifiedName,
                              const std::wstring& value) {
  DeleteOnThrow attr{OwnerDocument->createAttributeNS(namespaceURI, qualifiedName)};
  attr.node->SetNodeValue(value);
  PutAttribute(static_cast<TAttr*>(attr.node), true);
  attr.release();
}

void TElement::setAttributeNode(TAttr* attr) { PutAttribute(attr, false); }
void TElement::setAttributeNodeNS(TAttr* attr) { PutAttribute(attr, true); }

void TElement::removeAttribute(const std::wstring& name) {
  TNode* a = Attributes->removeNamedItem(name);
  a->ParentNode = nullptr;
  delete a;
}

void TElement::removeAttributeNS(const std::wstring& namespaceURI, const std::wstring& localName) {
  TNode* a = Attributes->removeNamedItemNS(namespaceURI, localName);
  a->ParentNode = nullptr;
  delete a;
}

TAttr* TElement::removeAttributeNode(TAttr* attr) {
  auto it = std::find(Attributes->begin(), Attributes->end(), attr);
  if (!attr || it == Attributes->end()) throwDomException(NOT_FOUND_ERR);
  Attributes->TakeOut(static_cast<size_t>(it - Attributes->begin()));
  attr->ParentNode = nullptr;
  return attr;
}

// ---- documents ----

TDocument::TDocument(TDocumentType* docType) : TNode(this, std::wstring(), std::wstring(), false), DocType(docType) {
  if (DocType) DocType->OwnerDocument = this;
}

TDocument::~TDocument() { delete DocType; }

bool TDocument::CanInsert(TNode* node) const {
  int t = node->GetNodeType();
  return t == ELEMENT_NODE || t == TEXT_NODE || t == PROCESSING_INSTRUCTION_NODE || t == COMMENT_NODE;
}

// An element named exactly "html" wins even if others come before it; failing that the first
// element is taken, and the result is null when there is none.
TElement* TDocument::GetDocumentElement() const {
  TElement* first = nullptr;
  for (TNode* c : ChildNodes) {
    if (c->GetNodeType() != ELEMENT_NODE) continue;
    if (c->GetNodeName() == L"html") return static_cast<TElement*>(c);
    if (!first) first = static_cast<TElement*>(c);
  }
  return first;
}

TElement* TDocument::createElement(const std::wstring& name) { return new TElement(this, std::wstring(), name, false); }
TElement* TDocument::createElementNS(const std::wstring& namespaceURI, const std::wstring& qualifiedName) {
  return new TElement(this, namespaceURI, qualifiedName, true);
}
TAttr* TDocument::createAttribute(const std::wstring& name) { return new TAttr(this, std::wstring(), name, false); }
TAttr* TDocument::createAttributeNS(const std::wstring& namespaceURI, const std::wstring& qualifiedName) {
  return new TAttr(this, namespaceURI, qualifiedName, true);
}
TTextNode* TDocument::createTextNode(const std::wstring& data) { return new TTextNode(this, data); }
TComment* TDocument::createComment(const std::wstring& data) { return new TComment(this, data); }
TCDATASection* TDocument::createCDATASection(const std::wstring& data) { return new TCDATASection(this, data); }
TEntityReference* TDocument::createEntityReference(const std::wstring& name) {
  return new TEntityReference(this, name);
}
TDocumentType* TDocument::createDocType(const std::wstring& name, const std::wstring& publicId,
                                        const std::wstring& systemId) {
  return new TDocumentType(this, name, publicId, systemId);
}

void TDocument::SetDocType(TDocumentType* docType) {
  // Without this test, setting the current type again would delete it and keep the dangling
  // pointer.
  if (docType == DocType) return;
  delete DocType;
  DocType = docType;
}

void TDocument::Clear() {
  delete DocType;
  DocType = nullptr;
  NamespaceList.clear();
  ChildNodes.Clear(true);
}

TNode* TDocument::cloneNode(bool) {
  TElement* root = GetDocumentElement();
  if (!DocType || !root) throwDomException(NOT_SUPPORTED_ERR);
  DeleteOnThrow type{DocType->cloneNode(false)};
  TDocument* d =
      DomImplementation::createDocument(std::wstring(), root->GetNodeName(), static_cast<TDocumentType*>(type.node));
  type.release();
  return d;
}

// ---- implementation ----

bool DomImplementation::hasFeature(const std::wstring& feature, const std::wstring&) { return IsCore(feature); }

// Left without an owner, as createEmptyDocument accepts only a type that no document has claimed;
// the TDocument constructor then claims it.
TDocumentType* DomImplementation::createDocumentType(const std::wstring& name, const std::wstring& publicId,
                                                     const std::wstring& systemId) {
  return new TDocumentType(nullptr, name, publicId, systemId);
}

TDocumentType* DomImplementation::createHtmlDocumentType(int number) {
  // Number 1 is the first table entry, HTML 4.01 strict; outside 1 to 6 the result is null.
  if (number < 1 || number > 6) return nullptr;
  return createDocumentType(L"html", DTDList[number - 1].PublicId, DTDList[number - 1].SystemId);
}

TDocument* DomImplementation::createEmptyDocument(TDocumentType* docType) {
  if (docType && docType->OwnerDocument) throwDomException(WRONG_DOCUMENT_ERR);
  return new TDocument(docType);
}

// Builds a document with a single root element. If adding the root fails, docType is detached
// first, because deleting the document would delete it too.
TDocument* DomImplementation::createDocument(const std::wstring& namespaceURI, const std::wstring& qualifiedName,
                                             TDocumentType* docType) {
  TDocument* d = createEmptyDocument(docType);
  try {
    d->appendChild(d->createElementNS(namespaceURI, qualifiedName));
  } catch (...) {
    d->DocType = nullptr;  // the caller still owns it
    delete d;
    throw;
  }
  return d;
}

}  // namespace HtmlParser
