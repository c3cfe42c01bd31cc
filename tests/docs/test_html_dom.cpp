// The HTML DOM: editing operations with their exception codes and messages, the per-thread
// exception slots, cloning and importing, and trees too deep for any recursion.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/docs/html_dom.h"
#include "support/html_trace.h"

using namespace HtmlParser;

namespace {

// The code a call raises (0 when none), checked against the thread's slots.
int Raised(const std::function<void()>& f) {
  // An exception that is not an int passes through this function and fails the calling test,
  // because the handler takes plain int codes.
  try {
    f();
  } catch (int code) {
    const char* msg = nullptr;
    // The slots are read in the thread that ran f. Codes count from 1 and the message table from
    // 0, so code 8 is compared with ExceptionMsg[7].
    EXPECT_EQ(GetDomException(msg), code);
    EXPECT_STREQ(msg, ExceptionMsg[code - 1]);
    return code;
  }
  return 0;
}

// Lists the direct children in order, joined by commas. A text node shows its value and other
// nodes show their name, so an element child followed by the text abc gives "child,abc".
std::string Names(const TNode* n) {
  std::string s;
  for (const TNode* c : n->ChildNodes)
    s += (s.empty() ? "" : ",") + zoltest::Utf8(c->GetNodeName() == L"#text" ? c->NodeValue : c->GetNodeName());
  return s;
}

// Owns one document for a test. El returns an element that has no parent yet, so the caller must
// either append it or hold it in a unique_ptr. Such owners are declared after the Doc and are
// therefore destroyed before it.
struct Doc {
  std::unique_ptr<TDocument> d{new TDocument(nullptr)};
  TElement* El(const wchar_t* name) { return d->createElement(name); }
};

TEST(HtmlDom, ExceptionMessagesAsTheSystemHasThem) {
  // The double quote inside the word and the trailing blank belong to the expected text, so
  // tidying the message table makes this test fail. Index 2 is the message of code 3.
  EXPECT_STREQ(ExceptionMsg[2], "Node is inserted somewhere it doesn\"t belong ");
  EXPECT_STREQ(ExceptionMsg[7], "An attempt is made to reference a node in a context where it does not exist");
  EXPECT_STREQ(ExceptionMsg[14], "A parameter or an operation is not supported by the underlying object");
}

TEST(HtmlDom, SlotsArePerThread) {
  auto probe = [](int raise, int* code, const char** msg) {
    // Starts out non-null so that the null check below proves that GetDomException wrote to it.
    const char* m = "x";
    *code = GetDomException(m);
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(m, nullptr);
    try {
      // The exception is swallowed on purpose. The read that follows shows that code and message
      // can still be fetched after the handler has ended.
      throwDomException(raise);
    } catch (int) {
    }
    *code = GetDomException(*msg);
  };
  int c1 = 0, c2 = 0;
  const char *m1 = nullptr, *m2 = nullptr;
  std::thread a([&] { probe(8, &c1, &m1); });
  // The first thread has ended before the second starts, so the captured variables need no lock.
  // The second probe must still find code 0 although 8 was raised just before, which a slot shared
  // by the process would not give.
  a.join();
  std::thread b([&] { probe(1, &c2, &m2); });
  b.join();
  EXPECT_EQ(c1, 8);
  // The text is read after its thread has ended, so the message must not live in storage that goes
  // away with the thread.
  EXPECT_STREQ(m1, ExceptionMsg[7]);
  EXPECT_EQ(c2, 1);
  EXPECT_STREQ(m2, ExceptionMsg[0]);
}

TEST(HtmlDom, OperationsRaiseTheirCodes) {
  Doc x, other;
  TElement* root = x.El(L"root");
  x.d->appendChild(root);
  TElement* child = x.El(L"child");
  root->appendChild(child);
  TTextNode* text = x.d->createTextNode(L"abc");
  root->appendChild(text);
  // Belongs to the same document as root but has no parent, which separates the "stranger" cases
  // (8) from the "another document" cases (4).
  std::unique_ptr<TElement> stray(x.El(L"stray"));
  std::unique_ptr<TElement> foreign(other.El(L"f"));
  std::unique_ptr<TAttr> foreignAttr(other.d->createAttribute(L"a"));
  root->setAttribute(L"id", L"1");
  std::unique_ptr<TAttr> owned(x.d->createAttribute(L"q"));
  // Setting the field by hand makes the attribute look owned while child's own map does not
  // contain it. Adding it to root then raises 10, and removing it from root raises 8.
  owned->ParentNode = child;  // owned by another element
  // The cases run in order on one shared tree, so an operation must raise before it changes
  // anything, or later cases and the checks after the loop see a different tree. For the text
  // "abc" the valid offsets are 0 to 2: offset 3 is refused even with count 0.
  struct Case {
    const char* what;
    std::function<void()> op;
    int code;
  } cases[] = {
      {"substring offset = length", [&] { text->substringData(3, 0); }, 1},
      {"substring negative offset", [&] { text->substringData(-1, 1); }, 1},
      {"substring negative count", [&] { text->substringData(0, -1); }, 1},
      {"insert at the length", [&] { text->insertData(3, L"x"); }, 1},
      {"delete past the end", [&] { text->deleteData(4, 1); }, 1},
      {"replace negative count", [&] { text->replaceData(1, -2, L"x"); }, 1},
      {"split at the length", [&] { text->splitText(3); }, 1},
      {"append self", [&] { root->appendChild(root); }, 3},
      {"append parent", [&] { child->appendChild(root); }, 3},
      {"append the document", [&] { child->appendChild(x.d.get()); }, 3},
      {"append node of another document", [&] { root->appendChild(foreign.get()); }, 4},
      {"set attribute of another document", [&] { root->Attributes->setNamedItem(foreignAttr.get()); }, 4},
      {"element value", [&] { root->SetNodeValue(L"v"); }, 7},
      {"document value", [&] { x.d->SetNodeValue(L"v"); }, 7},
      {"entity reference value",
       [&] {
         // The call below throws, so the unique_ptr is what frees the node while the exception
         // unwinds.
         std::unique_ptr<TNode> e(x.d->createEntityReference(L"amp"));
         e->SetNodeValue(L"v");
       },
       7},
      {"remove a stranger", [&] { root->removeChild(stray.get()); }, 8},
      {"insert before a stranger",
       [&] {
         // The new node is still owned here when insertBefore raises, so root must not have taken
         // it in, or it would be destroyed twice.
         std::unique_ptr<TNode> t(x.d->createTextNode(L"t"));
         root->insertBefore(t.get(), stray.get());
       },
       8},
      {"remove missing attribute", [&] { root->removeAttribute(L"nope"); }, 8},
      {"remove missing named item", [&] { root->Attributes->removeNamedItem(L"nope"); }, 8},
      {"remove missing NS item", [&] { root->removeAttributeNS(L"urn:x", L"id"); }, 8},
      {"remove attribute node not here", [&] { root->removeAttributeNode(owned.get()); }, 8},
      {"import a document", [&] { other.d->importNode(x.d.get(), false); }, 9},
      {"set attribute owned elsewhere", [&] { root->setAttributeNode(owned.get()); }, 10},
      {"named item owned elsewhere", [&] { root->Attributes->setNamedItem(owned.get()); }, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(Raised(c.op), c.code) << c.what;
  // Nothing changed.
  EXPECT_EQ(text->NodeValue, L"abc");
  EXPECT_EQ(Names(root), "child,abc");
  EXPECT_EQ(root->Attributes->size(), 1u);
  EXPECT_EQ(root->getAttribute(L"id"), L"1");
  // Clears the owner set by hand before the unique_ptr destroys the attribute, since child does
  // not hold it.
  owned->ParentNode = nullptr;
}

TEST(HtmlDom, CharacterData) {
  Doc x;
  std::unique_ptr<TTextNode> t(x.d->createTextNode(L"abc"));
  // A count that runs past the end is cut to what is there, unlike a negative count or an offset
  // at the length, which raise 1.
  EXPECT_EQ(t->substringData(0, 100), L"abc");
  EXPECT_EQ(t->substringData(1, 1), L"b");
  EXPECT_EQ(t->GetLength(), 3);
  struct Case {
    // The count is cut at the end of the text: offset 2 with count 5 removes just the "c" of "abc"
    // and leaves "ab". Count 0 makes the replacement a plain insertion, and a longer replacement
    // lets the text grow.
    int offset, count;
    const wchar_t* data;
    const wchar_t* result;
  } cases[] = {
      {1, 1, L"XY", L"aXYc"}, {0, 0, L">", L">abc"}, {2, 5, L"", L"ab"}, {1, 5, L"", L"a"}, {0, 3, L"z", L"z"}};
  for (const Case& c : cases) {
    // Puts the text back, because replaceData changes the node in place and each row expects to
    // start from "abc".
    t->SetNodeValue(L"abc");
    t->replaceData(c.offset, c.count, c.data);
    EXPECT_EQ(t->NodeValue, c.result);
  }
  t->SetNodeValue(L"abc");
  // Removes "bc" although 5 characters were asked for. The steps below go from "a" to "abc" and
  // then to "a-bc".
  t->deleteData(1, 5);
  EXPECT_EQ(t->NodeValue, L"a");
  t->appendData(L"bc");
  t->insertData(1, L"-");
  EXPECT_EQ(t->NodeValue, L"a-bc");
}

TEST(HtmlDom, SplitText) {
  Doc x;
  TElement* p = x.El(L"p");
  x.d->appendChild(p);
  TTextNode* t = x.d->createTextNode(L"abc");
  p->appendChild(t);
  p->appendChild(x.El(L"b"));
  // The node keeps "a" and the new one, holding "bc", goes directly behind it and before the
  // element b. It belongs to p from then on, so no owner is needed here.
  TTextNode* rest = t->splitText(1);
  EXPECT_EQ(Names(p), "a,bc,b");
  EXPECT_EQ(rest->ParentNode, p);
  std::unique_ptr<TTextNode> lone(x.d->createTextNode(L"xy"));
  // Without a parent there is nowhere to insert the second half, so it comes back unattached and
  // the caller has to free it.
  std::unique_ptr<TTextNode> tail(lone->splitText(1));
  EXPECT_EQ(lone->NodeValue, L"x");
  EXPECT_EQ(tail->NodeValue, L"y");
  EXPECT_EQ(tail->ParentNode, nullptr);
}

TEST(HtmlDom, Normalize) {
  Doc x;
  TElement* p = x.El(L"p");
  x.d->appendChild(p);
  for (const wchar_t* s : {L"a", L"b"}) p->appendChild(x.d->createTextNode(s));
  TElement* b = x.El(L"b");
  p->appendChild(b);
  p->appendChild(x.d->createTextNode(L"c"));
  p->appendChild(x.d->createCDATASection(L"d"));
  // The empty text follows a CDATA section and so has no text neighbour to merge with. It stays in
  // the tree and shows up as the final "" of the dump.
  p->appendChild(x.d->createTextNode(L""));
  b->appendChild(x.d->createTextNode(L"1"));
  b->appendChild(x.d->createTextNode(L"2"));
  // The entity reference ends the run of text: "1" and "2" become "12", while "3" stays a node of
  // its own.
  b->appendChild(x.d->createEntityReference(L"amp"));
  b->appendChild(x.d->createTextNode(L"3"));
  // Called on the document, yet the texts inside b are merged too, so the work reaches all levels
  // below.
  x.d->normalize();
  EXPECT_EQ(zoltest::Dump(p),
            "<p>\n  \"ab\"\n  <b>\n    \"12\"\n    &amp;\n    \"3\"\n  \"c\"\n  [CDATA[d]]\n  \"\"\n");
}

TEST(HtmlDom, InsertAndReplace) {
  struct Case {
    int move, before;  // indexes into A, B, C; -1 append
    const char* result;
  } cases[] = {{2, 0, "C,A,B"}, {0, 2, "B,A,C"}, {0, -1, "B,C,A"}, {1, 1, "A,B,C"}, {2, 1, "A,C,B"}};
  for (const Case& c : cases) {
    Doc x;
    TElement* p = x.El(L"p");
    x.d->appendChild(p);
    TNode* kids[3] = {x.El(L"A"), x.El(L"B"), x.El(L"C")};
    for (TNode* k : kids) p->appendChild(k);
    // A node that is already a child is moved, not duplicated. For {0, 2}, A is taken out of A,B,C
    // and put before C, giving B,A,C. A position of C computed before the removal would be off by
    // one. Inserting B before itself must leave the order alone.
    p->insertBefore(kids[c.move], c.before < 0 ? nullptr : kids[c.before]);
    EXPECT_EQ(Names(p), c.result);
  }
  Doc x;
  TElement* p = x.El(L"p");
  x.d->appendChild(p);
  TNode* a = p->appendChild(x.El(L"A"));
  p->appendChild(x.El(L"B"));
  // The replaced child is returned detached, so its ownership passes to the caller.
  std::unique_ptr<TNode> old(p->replaceChild(x.El(L"Z"), a));
  EXPECT_EQ(old.get(), a);
  EXPECT_EQ(old->ParentNode, nullptr);
  EXPECT_EQ(Names(p), "Z,B");
  EXPECT_EQ(p->GetFirstChild()->GetNextSibling()->GetNodeName(), L"B");
  EXPECT_EQ(p->GetLastChild()->GetPreviousSibling()->GetNodeName(), L"Z");
  EXPECT_EQ(p->GetFirstChild()->GetPreviousSibling(), nullptr);
  // The relation covers more than one level, since B is a grandchild of the document, and it runs
  // downwards only, as the next check shows.
  EXPECT_TRUE(x.d->ancestorOf(p->GetLastChild()));
  EXPECT_FALSE(p->GetLastChild()->ancestorOf(p));
}

TEST(HtmlDom, Attributes) {
  Doc x;
  TElement* e = x.El(L"e");
  x.d->appendChild(e);
  e->setAttribute(L"ID", L"1");
  // Names are matched with their case, and reading an attribute that is absent gives an empty
  // string, whereas removing one raises 8.
  EXPECT_EQ(e->getAttribute(L"id"), L"");
  EXPECT_EQ(e->getAttribute(L"ID"), L"1");
  EXPECT_TRUE(e->hasAttribute(L"ID"));
  e->setAttribute(L"b", L"2");
  e->setAttribute(L"ID", L"3");  // replaces, goes to the end
  ASSERT_EQ(e->Attributes->size(), 2u);
  EXPECT_EQ((*e->Attributes)[0]->GetNodeName(), L"b");
  EXPECT_EQ((*e->Attributes)[1]->GetNodeValue(), L"3");
  e->setAttributeNS(L"urn:x", L"p:l", L"4");
  // An attribute with a namespace is found by its URI with the local name, and also by its full
  // prefixed name.
  EXPECT_EQ(e->getAttributeNS(L"urn:x", L"l"), L"4");
  EXPECT_EQ(e->getAttribute(L"p:l"), L"4");
  TAttr* b = e->getAttributeNode(L"b");
  EXPECT_EQ(b->GetOwnerElement(), e);
  // The element is reported through GetOwnerElement alone, even though the ParentNode field is
  // what marks an attribute as owned.
  EXPECT_EQ(b->GetParentNode(), nullptr);
  std::unique_ptr<TAttr> taken(e->removeAttributeNode(b));
  EXPECT_EQ(taken->ParentNode, nullptr);
  EXPECT_FALSE(e->hasAttribute(L"b"));
  e->removeAttribute(L"ID");
  e->removeAttributeNS(L"urn:x", L"l");
  EXPECT_FALSE(e->hasAttributes());

  // Value from text and entity-reference children.
  std::unique_ptr<TAttr> a(x.d->createAttribute(L"v"));
  // The value is built from the children: the reference amp gives "&" and the text gives "b", so
  // the length is 2 characters.
  a->appendChild(x.d->createEntityReference(L"amp"));
  a->appendChild(x.d->createTextNode(L"b"));
  EXPECT_EQ(a->GetNodeValue(), L"&b");
  EXPECT_EQ(a->GetLength(), 2);
  std::unique_ptr<TAttr> f(x.d->createAttribute(L"v"));
  f->appendChild(x.d->createEntityReference(L"foo"));
  f->appendChild(x.d->createTextNode(L"b"));
  // An entity name that is not known gives a null character. The explicit length 2 is needed
  // because a string built from the bare literal would end before the "b".
  EXPECT_EQ(f->GetNodeValue(), std::wstring(L"\0b", 2));
  f->SetNodeValue(L"new");  // the old children are destroyed
  EXPECT_EQ(f->ChildNodes.size(), 1u);
  EXPECT_EQ(f->GetNodeValue(), L"new");
  EXPECT_TRUE(f->GetSpecified());
}

TEST(HtmlDom, ManyAttributesKeepOrderAndLookUpQuickly) {
  Doc x;
  TElement* e = x.El(L"e");
  x.d->appendChild(e);
  const int n = 100000;
  // The yardstick: the same number of attributes, one on each of n elements.
  std::vector<std::unique_ptr<TElement>> many;
  // Each turn does one set and one lookup, the same work per attribute as the loops on the single
  // element below, so the two times can be compared.
  double plain = zoltest::Timed([&] {
    for (int i = 0; i < n; ++i) {
      many.emplace_back(x.El(L"e"));
      many.back()->setAttribute(L"a" + std::to_wstring(i), std::to_wstring(i));
      ASSERT_TRUE(many.back()->hasAttribute(L"a" + std::to_wstring(i)));
    }
  });
  // Cleared between the two measurements so that freeing the elements counts towards neither.
  many.clear();
  double s = zoltest::Timed([&] {
    for (int i = 0; i < n; ++i) e->setAttribute(L"a" + std::to_wstring(i), std::to_wstring(i));
    for (int i = 0; i < n; ++i) ASSERT_TRUE(e->hasAttribute(L"a" + std::to_wstring(i)));
  });
  zoltest::ExpectLinear(s, plain, "one element");
  // Moves every 20th attribute, 5000 of 100000, to the end. The first is then a1, the last
  // untouched one, a99999, stands at 94999, a0 follows at 95000, and a99980 closes the list.
  for (int i = 0; i < n; i += 20) e->setAttribute(L"a" + std::to_wstring(i), L"again");  // to the end
  ASSERT_EQ(e->Attributes->size(), static_cast<size_t>(n));
  EXPECT_EQ((*e->Attributes)[0]->GetNodeName(), L"a1");
  EXPECT_EQ((*e->Attributes)[n - n / 20 - 1]->GetNodeName(), std::wstring(L"a") + std::to_wstring(n - 1));
  EXPECT_EQ((*e->Attributes)[n - n / 20]->GetNodeName(), L"a0");
  EXPECT_EQ((*e->Attributes)[n - 1]->GetNodeName(), std::wstring(L"a") + std::to_wstring(n - 20));
  // After thousands of moves a lookup must still reach the right entry, both for a name that was
  // moved and for its neighbour that was not.
  EXPECT_EQ(e->getAttribute(L"a20"), L"again");
  EXPECT_EQ(e->getAttribute(L"a21"), L"21");
  // A renamed attribute is found under its new name.
  (*e->Attributes)[0]->SetLocalName(L"renamed");
  EXPECT_EQ(e->getAttribute(L"renamed"), L"1");
  EXPECT_EQ(e->getAttributeNode(L"a1"), nullptr);
}

TEST(HtmlDom, AttributeMapsOnEitherSideOfTheirIndex) {
  // Maps searched in order and maps with an index answer alike: a model list of (name, value)
  // in order against the element after every edit, for maps that cross the index's length as
  // they grow and shrink.
  const size_t from = TNamedNodeMap::kIndexFrom;
  // With n equal to the index length, the size goes one above it, back to it, one below it and up
  // to it again through the edits below. The edits need an attribute a1, so n must be at least 2
  // and kIndexFrom at least 4.
  for (size_t n : {from - 2, from - 1, from, from + 1}) {
    Doc x;
    TElement* e = x.El(L"e");
    x.d->appendChild(e);
    std::vector<std::pair<std::wstring, std::wstring>> model;
    // Makes the same edit on the element and on the model. The old entry is erased and the new one
    // appended, which mirrors the rule that a replaced attribute goes to the end.
    auto set = [&](const std::wstring& name, const std::wstring& value) {
      e->setAttribute(name, value);
      for (size_t i = 0; i < model.size(); ++i)
        if (model[i].first == name) {
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      model.emplace_back(name, value);
    };
    auto check = [&](const char* step) {
      // The size must match before the loop indexes the map. A failed ASSERT leaves just this
      // lambda, and the later edits still run.
      ASSERT_EQ(e->Attributes->size(), model.size()) << step << " " << n;
      for (size_t i = 0; i < model.size(); ++i) {
        EXPECT_EQ((*e->Attributes)[i]->GetNodeName(), model[i].first) << step << " " << n;
        EXPECT_EQ(e->getAttribute(model[i].first), model[i].second) << step << " " << n;
        // The lookup by name must return the very node found at that position, not merely one with
        // an equal value.
        EXPECT_EQ(e->getAttributeNode(model[i].first), (*e->Attributes)[i]) << step << " " << n;
      }
      EXPECT_EQ(e->getAttributeNode(L"absent"), nullptr) << step << " " << n;
      EXPECT_EQ(e->getAttributeNode(L"a"), nullptr) << step << " " << n;  // a prefix of the names
    };
    for (size_t i = 0; i < n; ++i) set(L"a" + std::to_wstring(i), std::to_wstring(i));
    check("grown");
    set(L"a0", L"again");  // replaced: to the end
    check("replaced");
    set(L"b", L"one more");  // across the length when n is one short of it
    check("one more");
    auto remove = [&](const std::wstring& name) {
      e->removeAttribute(name);
      for (size_t i = 0; i < model.size(); ++i)
        if (model[i].first == name) model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
    };
    remove(L"a1");
    check("removed");
    remove(L"b");
    check("back under");
    (*e->Attributes)[0]->SetLocalName(L"renamed");
    // Renaming keeps the attribute's place, so the model changes the name where it stands instead
    // of moving the entry.
    model[0].first = L"renamed";
    check("renamed");
    e->setAttributeNS(L"urn:x", L"p:q", L"ns");
    model.emplace_back(L"p:q", L"ns");
    check("prefixed");
  }
}

TEST(HtmlDom, NamesAndNamespaces) {
  Doc x;
  std::unique_ptr<TElement> ns(x.d->createElementNS(L"urn:x", L"p:l"));
  EXPECT_EQ(ns->GetPrefix(), L"p");
  EXPECT_EQ(ns->GetLocalName(), L"l");
  EXPECT_EQ(ns->GetNodeName(), L"p:l");
  EXPECT_EQ(ns->GetNamespaceURI(), L"urn:x");
  // createElement does not split at the colon: the whole "p:l" is the local name and the prefix
  // stays empty, unlike createElementNS above.
  std::unique_ptr<TElement> plain(x.El(L"p:l"));
  EXPECT_EQ(plain->GetLocalName(), L"p:l");
  EXPECT_EQ(plain->GetPrefix(), L"");
  EXPECT_EQ(plain->GetNamespaceURI(), L"");
  // The numbers are the nodeType values of the DOM standard, such as 9 for a document and 3 for a
  // text.
  struct Case {
    TNode* node;
    const wchar_t* name;
    int type;
  } cases[] = {{x.d.get(), L"#document", 9},
               {x.d->createTextNode(L"t"), L"#text", 3},
               {x.d->createCDATASection(L"t"), L"#cdata-section", 4},
               {x.d->createComment(L"t"), L"#comment", 8},
               {x.d->createEntityReference(L"nbsp"), L"nbsp", 5},
               {x.d->createAttribute(L"a"), L"a", 2},
               {x.d->createDocType(L"HTML", L"p", L"s"), L"HTML", 10}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.node->GetNodeName(), c.name);
    EXPECT_EQ(c.node->GetNodeType(), c.type);
    // The nodes made in the table have no parent and must be freed here. The document belongs to x
    // and is skipped.
    if (c.node != x.d.get()) delete c.node;
  }
  EXPECT_TRUE(x.d->isSupported(L"core", L"9"));
  // The feature name is accepted in either case, and an empty version is as good as a given one.
  EXPECT_TRUE(DomImplementation::hasFeature(L"Core", L""));
  EXPECT_FALSE(DomImplementation::hasFeature(L"XML", L"2.0"));
  std::unique_ptr<TElement> e(x.El(L"e"));
  std::unique_ptr<TNode> t(x.d->createTextNode(L""));
  std::unique_ptr<TNode> dt(x.d->createDocType(L"d", L"", L""));
  EXPECT_TRUE(e->CanInsert(t.get()));
  EXPECT_FALSE(e->CanInsert(dt.get()));
  EXPECT_FALSE(e->CanInsert(x.d.get()));
  EXPECT_TRUE(x.d->CanInsert(e.get()));
  // Even the document does not accept a document type as a child. It is attached through
  // SetDocType and so does not appear among ChildNodes.
  EXPECT_FALSE(x.d->CanInsert(dt.get()));
}

TEST(HtmlDom, DocumentElement) {
  Doc x;
  x.d->appendChild(x.d->createComment(L"c"));
  EXPECT_EQ(x.d->GetDocumentElement(), nullptr);
  TElement* head = x.El(L"head");
  x.d->appendChild(head);
  EXPECT_EQ(x.d->GetDocumentElement(), head);
  TElement* html = x.El(L"html");
  x.d->appendChild(html);
  // The head served as document element while it was the sole element. Once html is present it
  // takes over, although head still comes first.
  EXPECT_EQ(x.d->GetDocumentElement(), html);
}

TEST(HtmlDom, CloneAndImport) {
  Doc x, other;
  TElement* e = x.El(L"e");
  x.d->appendChild(e);
  e->setAttribute(L"k", L"v");
  e->appendChild(x.d->createTextNode(L"t"));
  TElement* in = x.El(L"i");
  e->appendChild(in);
  in->appendChild(x.d->createEntityReference(L"amp"));
  std::unique_ptr<TNode> deep(e->cloneNode(true));
  EXPECT_EQ(zoltest::Dump(deep.get()), "<e>\n  \"t\"\n  <i>\n    &amp;\n");
  std::unique_ptr<TNode> shallow(e->cloneNode(false));
  EXPECT_EQ(zoltest::Dump(shallow.get()), "<e>\n");
  std::unique_ptr<TNode> attr(e->getAttributeNode(L"k")->cloneNode(false));
  EXPECT_EQ(attr->GetNodeValue(), L"v");

  // A deep import of this element raises 4, and so does importing its attribute even without the
  // deep flag. The shallow import of the element and the import of a text succeed below.
  EXPECT_EQ(Raised([&] { other.d->importNode(e, true); }), 4);
  EXPECT_EQ(Raised([&] { other.d->importNode(e->getAttributeNode(L"k"), false); }), 4);
  std::unique_ptr<TNode> imported(other.d->importNode(e, false));
  // The copy must belong to the importing document, or appending it there would raise 4.
  EXPECT_EQ(imported->OwnerDocument, other.d.get());
  EXPECT_EQ(zoltest::Dump(imported.get()), "<e>\n");
  std::unique_ptr<TNode> text(other.d->importNode(e->GetFirstChild(), true));
  EXPECT_EQ(text->NodeValue, L"t");
  EXPECT_EQ(text->OwnerDocument, other.d.get());
  std::unique_ptr<TElement> pi(x.El(L"x"));
  pi->IsProcessingInstruction = true;
  std::unique_ptr<TNode> piCopy(pi->cloneNode(false));
  EXPECT_EQ(piCopy->GetNodeType(), 1);
}

TEST(HtmlDom, DocumentClone) {
  // Without a document type or document element: 9, nothing changed.
  Doc bare;
  EXPECT_EQ(Raised([&] { bare.d->cloneNode(true); }), 9);
  bare.d->appendChild(bare.El(L"html"));
  // A document element alone is not enough; cloning a document also needs a document type.
  EXPECT_EQ(Raised([&] { bare.d->cloneNode(true); }), 9);
  EXPECT_EQ(bare.d->ChildNodes.size(), 1u);
  // A document type without owner (as the parser sets one) is copied.
  bare.d->SetDocType(DomImplementation::createHtmlDocumentType(1));
  bare.d->GetDocumentElement()->appendChild(bare.El(L"body"));
  std::unique_ptr<TNode> copy(bare.d->cloneNode(true));
  auto* cd = static_cast<TDocument*>(copy.get());
  ASSERT_NE(cd->GetDocType(), nullptr);
  EXPECT_EQ(cd->GetDocType()->PublicId, L"-//W3C//DTD HTML 4.01//EN");
  // The type is copied, not shared, and the copy is owned by the new document.
  EXPECT_EQ(cd->GetDocType()->OwnerDocument, cd);
  // The body appended above is missing from the expected dump: even with true, the clone holds the
  // document element without its children.
  EXPECT_EQ(zoltest::Dump(cd), "#document\n  <html>\n");
  // One given to the constructor belongs to its document: 4.
  TDocument owned(DomImplementation::createDocumentType(L"html", L"", L""));
  owned.appendChild(owned.createElement(L"html"));
  // Raised for a shallow clone too, because here the document type already has an owner.
  EXPECT_EQ(Raised([&] { owned.cloneNode(false); }), 4);
  EXPECT_EQ(owned.ChildNodes.size(), 1u);
  // createDocument and createEmptyDocument.
  std::unique_ptr<TDocumentType> t(owned.createDocType(L"x", L"", L""));
  // The refused type is not taken over, so t still owns it and frees it before the document that
  // made it.
  EXPECT_EQ(Raised([&] { DomImplementation::createEmptyDocument(t.get()); }), 4);
  std::unique_ptr<TDocument> made(DomImplementation::createDocument(L"urn:x", L"a:root", nullptr));
  EXPECT_EQ(made->GetDocumentElement()->GetLocalName(), L"root");
  EXPECT_EQ(made->GetDocumentElement()->GetNamespaceURI(), L"urn:x");
  made->Clear();
  EXPECT_EQ(made->ChildNodes.size(), 0u);
  EXPECT_EQ(made->GetDocType(), nullptr);
}

TEST(HtmlDom, HtmlDocumentTypes) {
  // Numbers outside 1 to 6 give null and raise nothing, so callers must check the result.
  EXPECT_EQ(DomImplementation::createHtmlDocumentType(0), nullptr);
  EXPECT_EQ(DomImplementation::createHtmlDocumentType(7), nullptr);
  const wchar_t* ids[] = {L"-//W3C//DTD HTML 4.01//EN",
                          L"-//W3C//DTD HTML 4.01 Transitional//EN",
                          L"-//W3C//DTD HTML 4.01 Frameset//EN",
                          L"-//W3C//DTD XHTML 1.0 Strict//EN",
                          L"-//W3C//DTD XHTML 1.0 Transitional//EN",
                          L"-//W3C//DTD XHTML 1.0 Frameset//EN"};
  for (int i = 1; i <= 6; ++i) {
    std::unique_ptr<TDocumentType> t(DomImplementation::createHtmlDocumentType(i));
    EXPECT_EQ(t->GetNodeName(), L"html");
    EXPECT_EQ(t->PublicId, ids[i - 1]);
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // prefix test.
    EXPECT_EQ(t->SystemId.rfind(L"http://www.w3.org/TR/", 0), 0u);
    // Having no owner is what allows such a type to be copied when its document is cloned.
    EXPECT_EQ(t->OwnerDocument, nullptr);
  }
}

TEST(HtmlDom, DeepTreesNeedNoRecursion) {
  const int depth = 200000;
  Doc x;
  TNode* n = x.d.get();
  // Builds a chain of 200000 nested elements. Each step adds an element and two texts to the
  // current node and then descends into the new element, so the innermost one stays empty and
  // carries the id.
  for (int i = 0; i < depth; ++i) {
    TElement* e = x.El(L"b");
    if (i == depth - 1) e->setAttribute(L"id", L"deep");
    n->appendChild(e);
    n->appendChild(x.d->createTextNode(L"x"));
    n->appendChild(x.d->createTextNode(L"y"));
    n = e;
  }
  TElement* top = x.d->GetDocumentElement();
  EXPECT_EQ(top->getElementById(L"deep"), n);
  // An id that is absent forces the search through the whole tree, which must also work at this
  // depth.
  EXPECT_EQ(top->getElementById(L"none"), nullptr);
  x.d->normalize();
  EXPECT_EQ(top->ChildNodes.size(), 2u);
  EXPECT_EQ(top->ChildNodes[1]->NodeValue, L"xy");
  // The original and the copy are both destroyed when the test ends, so the destructors have to
  // cope with the depth as well.
  std::unique_ptr<TNode> copy(top->cloneNode(true));
  size_t levels = 0;
  // The element was appended before the texts on each level, so following first children walks
  // down the chain. It ends at the empty innermost element after 200000 steps.
  for (TNode* c = copy.get(); c; c = c->GetFirstChild()) ++levels;
  EXPECT_EQ(levels, static_cast<size_t>(depth));
  std::unique_ptr<TNode> deepAttr(static_cast<TElement*>(n)->getAttributeNode(L"id")->cloneNode(false));
  EXPECT_EQ(deepAttr->GetNodeValue(), L"deep");
}

}  // namespace
