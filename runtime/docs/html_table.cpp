#include "runtime/docs/html_table.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/docs/html_parser.h"
#include "runtime/docs/html_tags.h"
#include "runtime/docs/import_budget.h"
#include "runtime/docs/import_refusal.h"
#include "runtime/docs/node_table.h"
#include "runtime/text/textcheck.h"
#include "runtime/text/textcodec.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"

using namespace HtmlParser;

namespace {

using zol_docs::NodeTableWriter;

// Nodes of a subtree, attributes and their texts included.
uint64_t CountNodes(TNode* root) {
  uint64_t n = 0;
  std::vector<TNode*> stack{root};
  while (!stack.empty()) {
    TNode* x = stack.back();
    stack.pop_back();
    if (!x) continue;
    ++n;
    stack.insert(stack.end(), x->ChildNodes.begin(), x->ChildNodes.end());
    if (x->Attributes) stack.insert(stack.end(), x->Attributes->begin(), x->Attributes->end());
  }
  return n;
}

// Whether the node's children have no children or attributes of their own (an attribute's
// texts): its subtree is counted without a walk.
bool Leaves(const TNode* node) {
  for (const TNode* c : node->ChildNodes)
    if (!c || !c->ChildNodes.empty() || c->hasAttributes()) return false;
  return true;
}

// A tree that goes node by node as its tables are made: what was spent for it before the page
// was parsed is given back an equal share per node freed, so that the budget follows the tree
// and the tables held at once.
class TreeRelease {
 public:
  TreeRelease(zol::docs::ImportBudget& budget, uint64_t units, TNode* root)
      : budget_(budget), units_(units), nodes_(CountNodes(root)) {}
  // Gives back what is left, for a tree destroyed whole.
  ~TreeRelease() { budget_.Refund(units_); }
  // Destroys a node whose children are gone already.
  void Free(TNode* node) {
    uint64_t n = 1;
    for (TNode* c : node->ChildNodes) n += CountNodes(c);
    if (node->Attributes)
      for (TNode* a : *node->Attributes) n += Leaves(a) ? 1 + a->ChildNodes.size() : CountNodes(a);
    delete node;
    if (n >= nodes_) n = nodes_;
    uint64_t share = n == nodes_ ? units_ : units_ / nodes_ * n;
    budget_.Refund(share);
    units_ -= share;
    nodes_ -= n;
  }

 private:
  zol::docs::ImportBudget& budget_;
  uint64_t units_;
  uint64_t nodes_;
};

// Makes the node's table in out, with its attributes; returns its children's table, or null
// when it has none to convert.
Hash* Open(NodeTableWriter& w, TNode* node, TObject* out, bool named) {
  std::string name = GetHTMLNodeName(node), value = GetHTMLNodeValue(node);
  bool children = node->GetNodeType() != ATTRIBUTE_NODE && node->hasChildNodes();
  Hash* h = w.Begin(out, name.data(), name.size(), value.data(), value.size(), node->GetNodeType(),
                    (node->hasAttributes() ? 1 : 0) + (children ? 1 : 0));
  if (node->hasAttributes()) {
    Hash* attrs = w.Attributes(h, static_cast<int>(node->Attributes->size()), named);
    int i = 0;
    for (TNode* a : *node->Attributes) {
      std::string an = GetHTMLNodeName(a), av = GetHTMLNodeValue(a);
      TObject* slot = w.AttributeSlot(attrs, i++, an.data(), an.size(), named);
      w.Begin(slot, an.data(), an.size(), av.data(), av.size(), a->GetNodeType());
    }
  }
  return children ? w.Children(h, static_cast<int>(node->ChildNodes.size())) : nullptr;
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text that texts, "br" elements and references merge into between two other children. A
// piece joins the text before it with one blank when blanks stood between them (a run gives
// one), so that words beside a reference keep their blank; the text is trimmed at its ends and
// around a line break. A blank of its own ("nbsp") is kept, and stands for the blanks beside it.
class PendingText {
 public:
  // A text node's value, in GBK.
  void Text(const std::string& piece) {
    size_t b = 0, e = piece.size();
    while (b < e && IsBlank(piece[b])) ++b;
    while (e > b && IsBlank(piece[e - 1])) --e;
    if (b > 0) blank_ = true;
    Join(piece.data() + b, e - b);
    if (e < piece.size()) blank_ = true;
  }
  // A reference's character in GBK (nothing when GBK has none: the blanks around it still join).
  void Character(const std::string& c) { Join(c.data(), c.size()); }
  void Break() { text_ += "\r\n"; }
  bool empty() const { return text_.empty(); }
  // The text, which the walk then starts afresh (a blank never opens it).
  std::string Take() {
    std::string out;
    out.swap(text_);
    return out;
  }

 private:
  void Join(const char* s, size_t n) {
    if (n == 0) return;
    if (blank_ && !text_.empty() && !IsBlank(text_.back()) && !IsBlank(s[0])) text_ += ' ';
    text_.append(s, n);
    blank_ = false;
  }
  std::string text_;
  bool blank_ = false;  // blanks stood after the text so far
};

// Depth first in document order, with a stack of the open nodes. With a release, each child
// goes as soon as its tables are made (the caller destroys the document afterwards), so that
// the tree and its tables are not held whole at once.
void Convert(NodeTableWriter& w, TNode* root, TObject* out, bool named, TreeRelease* release) {
  struct Level {
    TNode* node;
    Hash* kids;
    size_t child;  // the child being converted, or the next one
    int next;      // the next index in kids
    PendingText pending;
  };
  ZOL_State* L = w.State();
  std::vector<Level> open;
  auto enter = [&](TNode* node, Hash* kids) {
    w.EnterLevel();
    open.push_back(Level{node, kids, 0, 0, PendingText()});
  };
  auto flush = [&](Level& at) {
    if (at.pending.empty()) return;
    std::string text = at.pending.Take();
    w.Begin(ZOL_HashSetInt(L, at.kids, at.next++), "#text", 5, text.data(), text.size(), TEXT_NODE);
  };
  // The child at.child is converted: it goes (with a release) and the walk moves on.
  auto done = [&](Level& at) {
    TNodeList& list = at.node->ChildNodes;
    if (release) {
      TNode* c = list[at.child];
      list[at.child] = nullptr;
      release->Free(c);
    }
    ++at.child;
  };
  if (Hash* kids = Open(w, root, out, named)) enter(root, kids);
  while (!open.empty()) {
    Level& top = open.back();
    TNodeList& list = top.node->ChildNodes;
    if (top.child == list.size()) {
      flush(top);
      if (release) std::vector<TNode*>().swap(list);
      open.pop_back();
      w.LeaveLevel();
      if (!open.empty()) done(open.back());
      continue;
    }
    TNode* c = list[top.child];
    int type = c->GetNodeType();
    if (type == TEXT_NODE) {
      top.pending.Text(wstos(c->GetNodeValue()));
    } else if (type == ELEMENT_NODE && c->GetNodeName() == L"br") {
      top.pending.Break();
    } else if (type == ENTITY_REFERENCE_NODE) {
      std::wstring entity = c->GetNodeName();
      if (entity == L"nbsp") {
        top.pending.Character(" ");
      } else if (int32_t code = GetEntValue(entity)) {
        top.pending.Character(wstos(std::wstring(1, static_cast<wchar_t>(code))));
      }
    } else {
      flush(top);
      if (Hash* kids = Open(w, c, ZOL_HashSetInt(L, top.kids, top.next++), named)) {
        enter(c, kids);  // top is gone with the push; the child is done when its level closes
        continue;
      }
    }
    done(top);
  }
}

}  // namespace

namespace {

// Whether c after a '<' may open markup (a tag, an end tag, a comment or declaration, an
// instruction), or after a '&' a reference: else the mark stays a literal character.
bool OpensTag(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '/' || c == '!' || c == '?'; }
bool OpensReference(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '#'; }

}  // namespace

uint64_t HtmlPageNodes(const char* page, size_t n) {
  uint64_t nodes = 3;  // the document, and an implied "html" and "body"
  for (size_t i = 0; i < n; ++i) {
    char c = page[i];
    if (c == '<' || c == '&') {
      ++nodes;
      continue;
    }
    // A piece of text starts after a tag's '>' or a reference's ';', and right after a mark
    // that stays a literal character (which splits the text around it).
    char before = i ? page[i - 1] : '>';
    if (before == '>' || before == ';' || (before == '<' && !OpensTag(c)) || (before == '&' && !OpensReference(c)))
      ++nodes;
  }
  return nodes;
}

uint64_t SpendHtmlPage(zol::docs::ImportBudget& budget, const char* page, size_t n) {
  uint64_t cost = 4 * uint64_t(n) + HtmlPageNodes(page, n) * zol::docs::ImportBudget::kHtmlNodeCost;
  if (cost > budget.Room()) return 0;
  budget.Spend(cost);
  return cost;
}

bool HtmlDocumentToObj(ZOL_State* L, TDocument* doc, TObject* out, bool named, zol::docs::ImportBudget& budget,
                       uint64_t treeUnits) {
  if (!doc) return false;
  bool ok = false;
  {
    TreeRelease release(budget, treeUnits, doc);
    try {
      NodeTableWriter w(L, &budget);
      Convert(w, doc, out, named, &release);
      ok = true;
    } catch (const zol::docs::ImportRefused&) {
      ZOL_FreeObjectContent(L, out);  // nothing half-built from a page refused
    } catch (...) {
    }
    delete doc;
  }
  return ok;
}

std::string wstos(const std::wstring& text) {
  // Pages are mostly ASCII, which reads the same in GBK.
  size_t i = 0;
  while (i < text.size() && static_cast<uint32_t>(text[i]) < 0x80) ++i;
  if (i == text.size()) return std::string(text.begin(), text.end());
  return WideToString(text.data(), static_cast<int>(text.size()));
}

std::string GetHTMLNodeName(TNode* node) { return trim_copy(wstos(node->GetNodeName())); }
std::string GetHTMLNodeValue(TNode* node) { return trim_copy(wstos(node->GetNodeValue())); }

namespace {

// What the attributes of a page will hold in its tree, read by the tokeniser from the wide text
// the parser reads (the reader is handed the text and gives it back).
uint64_t AttributeUnits(std::wstring& wide, bool readProcessingInstructions) {
  using zol::docs::ImportBudget;
  THtmlReader r;
  r.ReadProcessingInstructions = readProcessingInstructions;
  uint64_t units = 0;
  r.OnAttributeStart = {&units, [](void* d, THtmlReader* s) {
                          *static_cast<uint64_t*>(d) +=
                              ImportBudget::kHtmlAttributeCost + ImportBudget::kHtmlCharCost * s->GetNodeName().size();
                        }};
  // A piece of a value (State 3 or 4: unquoted or quoted) is a text node of the attribute.
  r.OnTextNode = {&units, [](void* d, THtmlReader* s) {
                    if (s->State >= 3)
                      *static_cast<uint64_t*>(d) +=
                          ImportBudget::kHtmlNodeCost + ImportBudget::kHtmlCharCost * s->NodeValue.size();
                  }};
  r.SetHtmlStr(std::move(wide));
  while (r.read()) {
  }
  wide = std::move(r.HtmlStr);
  return units;
}

}  // namespace

TDocument* HtmlBytesToDOM(const std::string& html, bool readProcessingInstructions, zol::docs::ImportBudget* budget) {
  try {
    std::string gbk = Vq_IsUTF8(html.c_str()) ? UTF8ToANSI(html) : UnHZCode(html);
    // Positions are 32-bit; no wide text can be longer than its GBK bytes.
    if (gbk.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
    std::wstring wide = gbk.empty() ? std::wstring() : MultiToWString(gbk.data(), static_cast<int>(gbk.size()));
    std::string().swap(gbk);
    if (budget) {
      uint64_t units = AttributeUnits(wide, readProcessingInstructions);
      if (units > budget->Room()) return nullptr;
      budget->Spend(units);
    }
    THtmlParser parser;
    parser.GetHtmlReader()->ReadProcessingInstructions = readProcessingInstructions;
    return parser.parseString(std::move(wide));
  } catch (...) {
    return nullptr;
  }
}

TDocument* ZOLHtmlToDOM(const char* html, bool readProcessingInstructions) {
  try {
    return HtmlBytesToDOM(html ? std::string(html) : std::string(), readProcessingInstructions);
  } catch (...) {
    return nullptr;
  }
}

bool ZOL_HTMLNodeToObj(ZOL_State* L, TNode* node, TObject* out, bool namedAttributes) {
  if (!node || !out) return false;
  try {
    NodeTableWriter w(L);
    Convert(w, node, out, namedAttributes, nullptr);
    return true;
  } catch (...) {
    return false;
  }
}

bool HtmlPageToObj(ZOL_State* L, const std::string& page, TObject* out, bool namedAttributes,
                   bool readProcessingInstructions) {
  zol::docs::ImportBudget budget(L, page.size(), zol::docs::ImportBudget::kMarkupPerByte);
  uint64_t tree = SpendHtmlPage(budget, page.data(), page.size());
  if (!tree) {
    return zol::docs::LogImportRefused("HTML", nullptr,
                                       "the page would cost far more memory or work than its size admits");
  }
  TDocument* doc = HtmlBytesToDOM(page, readProcessingInstructions, &budget);
  if (HtmlDocumentToObj(L, doc, out, namedAttributes, budget, tree)) return true;
  return zol::docs::LogImportRefused("HTML", nullptr, "the page could not be converted within what its size admits");
}

bool ZOL_HTMLToObjEx(ZOL_State* L, const char* html, TObject* out, bool namedAttributes,
                     bool readProcessingInstructions) {
  return HtmlPageToObj(L, html ? std::string(html) : std::string(), out, namedAttributes,
                       readProcessingInstructions);
}

bool ZOL_HTMLToObj(ZOL_State* L, const char* html, TObject* out, bool readProcessingInstructions) {
  return ZOL_HTMLToObjEx(L, html, out, false, readProcessingInstructions);
}

int ZOL_HTMLParseError(void) {
  const char* message;
  return GetDomException(message);
}
