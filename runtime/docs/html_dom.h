#pragma once
// The HTML document object model: a document owning a tree of element, text,
// comment, CDATA, entity-reference and attribute nodes, with the node type
// numbers, operation names and exception codes of the W3C DOM Level 2 Core.
// Names, values and data are wide text (32-bit characters).
//
// Ownership: a node list owns its nodes, a node owns its child list and (for
// elements) its attribute map, a document also owns its document type. A node
// taken out by removeChild, removeAttributeNode or removeNamedItem(NS), or
// returned by replaceChild, belongs to the caller. Destroying a node destroys
// its whole subtree without recursing on its depth, as do cloning, normalize
// and getElementById: a tree of any depth is safe. A null entry in a child list
// (a child its owner destroyed early) is skipped when the list is destroyed.
//
// Failures raise a DOM exception: the code (1 to 15) is thrown as an int after
// it and its message are stored in the calling thread's slots, which
// GetDomException reads. An operation that raises has changed nothing, except
// CloneChildNodesFrom, which keeps the clones it appended before the failure.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace HtmlParser {

class TNode;
class TDocument;
class TDocumentType;
class TElement;
class TAttr;
class TTextNode;
class TComment;
class TCDATASection;
class TEntityReference;

enum : int {
  ELEMENT_NODE = 1,
  ATTRIBUTE_NODE = 2,
  TEXT_NODE = 3,
  CDATA_SECTION_NODE = 4,
  ENTITY_REFERENCE_NODE = 5,
  PROCESSING_INSTRUCTION_NODE = 7,
  COMMENT_NODE = 8,
  DOCUMENT_NODE = 9,
  DOCUMENT_TYPE_NODE = 10,
};

enum : int {
  INDEX_SIZE_ERR = 1,
  DOMSTRING_SIZE_ERR = 2,
  HIERARCHY_REQUEST_ERR = 3,
  WRONG_DOCUMENT_ERR = 4,
  INVALID_CHARACTER_ERR = 5,
  NO_DATA_ALLOWED_ERR = 6,
  NO_MODIFICATION_ALLOWED_ERR = 7,
  NOT_FOUND_ERR = 8,
  NOT_SUPPORTED_ERR = 9,
  INUSE_ATTRIBUTE_ERR = 10,
  INVALID_STATE_ERR = 11,
  SYNTAX_ERR = 12,
  INVALID_MODIFICATION_ERR = 13,
  NAMESPACE_ERR = 14,
  INVALID_ACCESS_ERR = 15,
};

// Messages of the codes 1 to 15 (ExceptionMsg[code - 1]).
extern const char* const ExceptionMsg[15];
// Stores code and message in the thread's slots and throws the code as an int.
[[noreturn]] void throwDomException(int code);
// The thread's last DOM exception: its code (0 before any) and message (null before any).
int GetDomException(const char*& message);

// An ordered list of nodes that owns them.
class TNodeList : public std::vector<TNode*> {
 public:
  explicit TNodeList(TNode* owner) : owner_(owner) {}
  virtual ~TNodeList();
  TNodeList(const TNodeList&) = delete;
  TNodeList& operator=(const TNodeList&) = delete;

  TNode* GetOwnerNode() const { return owner_; }
  // Takes the first occurrence out without destroying it.
  void Remove(TNode* node);
  // Empties the list; with release set, destroys every node in it first.
  void Clear(bool release);

 protected:
  TNode* owner_;
};

// The attributes of an element, in the order they were set. Name look-ups in a
// map of kIndexFrom nodes or more go through an index kept beside the list; a
// shorter map (a page's usual lot) is searched in order and keeps no index.
class TNamedNodeMap : public TNodeList {
 public:
  explicit TNamedNodeMap(TNode* owner) : TNodeList(owner) {}
  static constexpr size_t kIndexFrom = 8;

  TNode* getNamedItem(const std::wstring& name);
  TNode* getNamedItemNS(const std::wstring& namespaceURI, const std::wstring& localName);
  TNode* removeNamedItem(const std::wstring& name);
  TNode* removeNamedItemNS(const std::wstring& namespaceURI, const std::wstring& localName);
  // Appends the node; a node of the same name is taken out and returned (none when nothing was displaced).
  TNode* setNamedItem(TNode* node);
  TNode* setNamedItemNS(TNode* node);
  // A name of a node in the map changed: the index is rebuilt on the next look-up.
  void InvalidateIndex() { index_.reset(); }

 private:
  struct Entry {
    TNode* first;
    size_t count;
  };
  void CheckInsert(TNode* node);
  std::unordered_map<std::wstring, Entry>& Index();
  // Enters a node just appended when the index was current before the append, else drops it.
  void Indexed(TNode* node);
  void Unindexed(TNode* node, const std::wstring& name);
  void TakeOut(size_t i);
  friend class TElement;
  std::unique_ptr<std::unordered_map<std::wstring, Entry>> index_;
  size_t indexedSize_ = 0;
};

class TNode {
 public:
  TNode(TDocument* ownerDocument, const std::wstring& namespaceURI, const std::wstring& name, bool namespaceAware);
  TNode(const TNode&) = delete;
  TNode& operator=(const TNode&) = delete;
  // Nodes come from the runtime's allocator: a page's tree is freed while its tables are built,
  // and its blocks then serve those tables instead of going back to the C library.
  static void* operator new(size_t size);
  static void operator delete(void* p) noexcept;

  virtual std::wstring GetNodeName() const;
  virtual std::wstring GetNodeValue() const { return NodeValue; }
  virtual int GetNodeType() const = 0;
  virtual TNode* GetParentNode() const { return ParentNode; }
  virtual bool CanInsert(TNode* node) const;
  virtual TNode* ExportNode(TDocument* document, bool deep);
  virtual void SetNodeValue(const std::wstring& value);
  virtual ~TNode();
  virtual TNode* cloneNode(bool deep) = 0;

  TDocument* GetOwnerDocument() const { return OwnerDocument; }
  TNode* GetFirstChild() const { return ChildNodes.empty() ? nullptr : ChildNodes.front(); }
  TNode* GetLastChild() const { return ChildNodes.empty() ? nullptr : ChildNodes.back(); }
  TNode* GetPreviousSibling() const;
  TNode* GetNextSibling() const;
  const std::wstring& GetPrefix() const { return Prefix; }
  const std::wstring& GetLocalName() const { return LocalName; }
  std::wstring GetNamespaceURI() const;
  void SetNamespaceURI(const std::wstring& uri);
  void SetPrefix(const std::wstring& prefix);
  void SetLocalName(const std::wstring& name);
  bool hasChildNodes() const { return !ChildNodes.empty(); }
  bool hasAttributes() const { return Attributes && !Attributes->empty(); }
  bool isSupported(const std::wstring& feature, const std::wstring& version) const;
  bool ancestorOf(const TNode* node) const;
  TNode* insertBefore(TNode* newChild, TNode* refChild);
  TNode* appendChild(TNode* newChild) { return insertBefore(newChild, nullptr); }
  TNode* replaceChild(TNode* newChild, TNode* oldChild);
  TNode* removeChild(TNode* oldChild);
  TNode* InsertSingleNode(TNode* newChild, TNode* refChild);
  void CloneChildNodesFrom(TNode* source);
  void normalize();
  TNode* getElementById(const std::wstring& id);

  // The fields, read directly by the walkers of a tree.
  TDocument* OwnerDocument;
  TNode* ParentNode = nullptr;  // for an attribute, its owner element
  int32_t NamespaceIndex = -1;  // -1: no namespace URI
  std::wstring Prefix;
  std::wstring LocalName;
  std::wstring NodeValue;
  TNamedNodeMap* Attributes = nullptr;  // elements only (their own map)
  TNodeList ChildNodes;

 protected:
  // Destroys the children and attributes, and their subtrees, with an explicit stack.
  void ReleaseSubtree();

 private:
  // Moves the children and attributes into the stack, emptying both lists.
  void TakeSubnodes(std::vector<TNode*>& stack);
  size_t ChildIndex(const TNode* child) const;  // ChildNodes.size() when not a child
};

class TCharacterData : public TNode {
 public:
  TCharacterData(TDocument* ownerDocument, const std::wstring& data);
  int GetLength() const;
  std::wstring substringData(int offset, int count) const;
  void appendData(const std::wstring& data) { NodeValue += data; }
  void insertData(int offset, const std::wstring& data) { replaceData(offset, 0, data); }
  void deleteData(int offset, int count) { replaceData(offset, count, std::wstring()); }
  void replaceData(int offset, int count, const std::wstring& data);
  void SetNodeValue(const std::wstring& value) override { NodeValue = value; }
};

class TTextNode : public TCharacterData {
 public:
  TTextNode(TDocument* ownerDocument, const std::wstring& data) : TCharacterData(ownerDocument, data) {}
  std::wstring GetNodeName() const override { return L"#text"; }
  int GetNodeType() const override { return TEXT_NODE; }
  TNode* ExportNode(TDocument* document, bool deep) override;
  TNode* cloneNode(bool deep) override;
  TTextNode* splitText(int offset);
};

class TCDATASection : public TTextNode {
 public:
  TCDATASection(TDocument* ownerDocument, const std::wstring& data) : TTextNode(ownerDocument, data) {}
  std::wstring GetNodeName() const override { return L"#cdata-section"; }
  int GetNodeType() const override { return CDATA_SECTION_NODE; }
  TNode* ExportNode(TDocument* document, bool deep) override;
  TNode* cloneNode(bool deep) override;
};

class TComment : public TCharacterData {
 public:
  TComment(TDocument* ownerDocument, const std::wstring& data) : TCharacterData(ownerDocument, data) {}
  std::wstring GetNodeName() const override { return L"#comment"; }
  int GetNodeType() const override { return COMMENT_NODE; }
  TNode* ExportNode(TDocument* document, bool deep) override;
  TNode* cloneNode(bool deep) override;
};

class TAttr : public TNode {
 public:
  TAttr(TDocument* ownerDocument, const std::wstring& namespaceURI, const std::wstring& name, bool namespaceAware)
      : TNode(ownerDocument, namespaceURI, name, namespaceAware) {}
  int GetNodeType() const override { return ATTRIBUTE_NODE; }
  TNode* GetParentNode() const override { return nullptr; }
  bool CanInsert(TNode* node) const override;
  TNode* ExportNode(TDocument* document, bool deep) override;
  // The text children's data and, for each entity reference, its character (0 when the name is no entity).
  std::wstring GetNodeValue() const override;
  // Replaces (and destroys) the children with one text node.
  void SetNodeValue(const std::wstring& value) override;
  TNode* cloneNode(bool deep) override;
  TElement* GetOwnerElement() const;
  bool GetSpecified() const { return true; }
  int GetLength() const;
};

class TElement : public TNode {
 public:
  TElement(TDocument* ownerDocument, const std::wstring& namespaceURI, const std::wstring& name, bool namespaceAware);
  ~TElement() override;
  int GetNodeType() const override { return IsProcessingInstruction ? PROCESSING_INSTRUCTION_NODE : ELEMENT_NODE; }
  bool CanInsert(TNode* node) const override;
  TNode* ExportNode(TDocument* document, bool deep) override;
  TNode* cloneNode(bool deep) override;

  std::wstring getAttribute(const std::wstring& name);
  std::wstring getAttributeNS(const std::wstring& namespaceURI, const std::wstring& localName);
  TAttr* getAttributeNode(const std::wstring& name);
  TAttr* getAttributeNodeNS(const std::wstring& namespaceURI, const std::wstring& localName);
  bool hasAttribute(const std::wstring& name) { return getAttributeNode(name) != nullptr; }
  bool hasAttributeNS(const std::wstring& namespaceURI, const std::wstring& localName) {
    return getAttributeNodeNS(namespaceURI, localName) != nullptr;
  }
  void setAttribute(const std::wstring& name, const std::wstring& value);
  void setAttributeNS(const std::wstring& namespaceURI, const std::wstring& qualifiedName, const std::wstring& value);
  void setAttributeNode(TAttr* attr);
  void setAttributeNodeNS(TAttr* attr);
  void removeAttribute(const std::wstring& name);
  void removeAttributeNS(const std::wstring& namespaceURI, const std::wstring& localName);
  TAttr* removeAttributeNode(TAttr* attr);

  bool IsProcessingInstruction = false;

 private:
  void PutAttribute(TAttr* attr, bool byNamespace);
  TNamedNodeMap attributeMap_{this};  // Attributes points here: no allocation of its own
};

class TEntityReference : public TNode {
 public:
  TEntityReference(TDocument* ownerDocument, const std::wstring& name)
      : TNode(ownerDocument, std::wstring(), name, false) {}
  int GetNodeType() const override { return ENTITY_REFERENCE_NODE; }
  TNode* ExportNode(TDocument* document, bool deep) override;
  TNode* cloneNode(bool deep) override;
};

class TDocumentType : public TNode {
 public:
  TDocumentType(TDocument* ownerDocument, const std::wstring& name, const std::wstring& publicId,
                const std::wstring& systemId)
      : TNode(ownerDocument, std::wstring(), name, false), PublicId(publicId), SystemId(systemId) {}
  int GetNodeType() const override { return DOCUMENT_TYPE_NODE; }
  TNode* cloneNode(bool deep) override;
  std::wstring PublicId;
  std::wstring SystemId;
  std::wstring InternalSubset;  // always empty
};

class TDocument : public TNode {
 public:
  explicit TDocument(TDocumentType* docType);
  ~TDocument() override;
  std::wstring GetNodeName() const override { return L"#document"; }
  int GetNodeType() const override { return DOCUMENT_NODE; }
  bool CanInsert(TNode* node) const override;
  // Needs a document type and a document element (exception 9 otherwise); copies only those two.
  TNode* cloneNode(bool deep) override;

  TDocumentType* GetDocType() const { return DocType; }
  // The first element child named "html", else the first element child, else none.
  TElement* GetDocumentElement() const;
  TElement* createElement(const std::wstring& name);
  TElement* createElementNS(const std::wstring& namespaceURI, const std::wstring& qualifiedName);
  TAttr* createAttribute(const std::wstring& name);
  TAttr* createAttributeNS(const std::wstring& namespaceURI, const std::wstring& qualifiedName);
  TTextNode* createTextNode(const std::wstring& data);
  TComment* createComment(const std::wstring& data);
  TCDATASection* createCDATASection(const std::wstring& data);
  TEntityReference* createEntityReference(const std::wstring& name);
  TDocumentType* createDocType(const std::wstring& name, const std::wstring& publicId, const std::wstring& systemId);
  void SetDocType(TDocumentType* docType);
  // Destroys the document type and the children, empties the namespace list.
  void Clear();
  TNode* importNode(TNode* node, bool deep) { return node->ExportNode(this, deep); }

  TDocumentType* DocType = nullptr;
  std::vector<std::wstring> NamespaceList;
};

struct DomImplementation {
  static bool hasFeature(const std::wstring& feature, const std::wstring& version);
  static TDocumentType* createDocumentType(const std::wstring& name, const std::wstring& publicId,
                                           const std::wstring& systemId);
  // 1 to 6: HTML 4.01 strict, transitional, frameset; XHTML 1.0 strict, transitional, frameset. Else none.
  static TDocumentType* createHtmlDocumentType(int number);
  static TDocument* createEmptyDocument(TDocumentType* docType);
  static TDocument* createDocument(const std::wstring& namespaceURI, const std::wstring& qualifiedName,
                                   TDocumentType* docType);
};

struct TDTDEntry {
  const wchar_t* PublicId;
  const wchar_t* SystemId;
};
extern const TDTDEntry DTDList[6];

}  // namespace HtmlParser
