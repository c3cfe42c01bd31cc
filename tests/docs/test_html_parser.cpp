// The HTML parser: the placement rules as tree dumps, against html5lib on generated fully closed
// documents, and on hostile pages (deep nesting, stray end tags, repeated main-element look-ups)
// that must parse in linear time and free without recursion.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "runtime/docs/html_parser.h"
#include "support/bytes.h"
#include "support/html_trace.h"

using namespace HtmlParser;
using zoltest::Wide;

namespace {

// The parser and its reader are locals that end with this call, while the caller owns the returned
// document, so the tree has to stand without them. The flag is set before parseString because the
// reader consults it while it reads.
std::unique_ptr<TDocument> Parse(const std::wstring& html, bool pi = false) {
  THtmlParser p;
  p.GetHtmlReader()->ReadProcessingInstructions = pi;
  return std::unique_ptr<TDocument>(p.parseString(html));
}

// The document is a temporary that lives until Dump has built its string, so handing over the bare
// pointer is enough.
std::string Tree(const char* utf8, bool pi = false) { return zoltest::Dump(Parse(Wide(utf8), pi).get()); }

struct TreeCase {
  const char* html;
  const char* tree;
  bool pi = false;
};

TEST(HtmlParser, PlacementTrees) {
  // Two spaces of indent are one level. The rows fix which open element takes a new one: a second
  // "p", "dd" or "option" becomes a sibling, but a second "li" or "td" lands inside the first.
  // Plain text, "b" and "br" stay directly under the document, while "p", "hr" or "table" brings
  // in "html" and "body". With pi off an XML declaration is an element that takes the "p" as its
  // child; with pi on it stands beside it.
  const TreeCase cases[] = {
      {"<p>a<p>b", "#document\n  <html>\n    <body>\n      <p>\n        \"a\"\n      <p>\n        \"b\"\n"},
      {"x<b>y</b>", "#document\n  \"x\"\n  <b>\n    \"y\"\n"},
      {"<html><head><title>T</title></head><body><p>a</p></body></html>",
       "#document\n  <html>\n    <head>\n      <title>\n        \"T\"\n    <body>\n      <p>\n        \"a\"\n"},
      {"<ul><li>a<li>b</ul>",
       "#document\n  <html>\n    <body>\n      <ul>\n        <li>\n          \"a\"\n          <li>\n            "
       "\"b\"\n"},
      {"<table><tr><td>1<td>2</table>",
       "#document\n  <html>\n    <body>\n      <table>\n        <tr>\n          <td>\n            \"1\"\n            "
       "<td>\n              \"2\"\n"},
      {"<div><p>a<div>b",
       "#document\n  <html>\n    <body>\n      <div>\n        <p>\n          \"a\"\n        <div>\n          \"b\"\n"},
      {"<p>a<table>", "#document\n  <html>\n    <body>\n      <p>\n        \"a\"\n      <table>\n"},
      {"<br>x", "#document\n  <br>\n  \"x\"\n"},
      {"<br/>x", "#document\n  <br>\n  \"x\"\n"},
      {"<hr>x", "#document\n  <html>\n    <body>\n      <hr>\n      \"x\"\n"},
      {"<b><i>x</b>y", "#document\n  <b>\n    <i>\n      \"x\"\n  \"y\"\n"},
      {"</b>", "#document\n"},
      {"<b>x</i>y", "#document\n  <b>\n    \"x\"\n    \"y\"\n"},
      {"<xml><br>a</xml>b", "#document\n  <xml>\n    <br>\n      \"a\"\n  \"b\"\n"},
      {"<?xml version=\"1.0\"?><p>a", "#document\n  <?xml version=1.0 ?=>\n    <p>\n      \"a\"\n"},
      {"<?xml version=\"1.0\"?><p>a", "#document\n  <?xml version=1.0>\n  <p>\n    \"a\"\n", true},
      {"<p title=a&amp;b>", "#document\n  <html>\n    <body>\n      <p title=a&amp;b>\n"},
      {"<p title=\"&amp;b\">", "#document\n  <html>\n    <body>\n      <p title=&b>\n"},
      {"a&#66;c", "#document\n  \"a\"\n  \"B\"\n  \"c\"\n"},
      {"a&nbsp;&lt;<", "#document\n  \"a\"\n  &nbsp;\n  &lt;\n  &lt;\n"},
      {"<a x=1 x=2 y>", "#document\n  <a x=2 y=>\n"},
      {"<dl><dt>a<dd>b</dl>",
       "#document\n  <html>\n    <body>\n      <dl>\n        <dt>\n          \"a\"\n        <dd>\n          \"b\"\n"},
      {"<select><option>a<option>b", "#document\n  <select>\n    <option>\n      \"a\"\n    <option>\n      \"b\"\n"},
      {"<table><tbody><tr><td>1</td></tr></tbody></table>",
       "#document\n  <html>\n    <body>\n      <table>\n        <tbody>\n          <tr>\n            <td>\n            "
       "  \"1\"\n"},
      {"<td>x", "#document\n  <html>\n    <body>\n      <td>\n        \"x\"\n"},
      {"<body><p>a</body><p>b",
       "#document\n  <body>\n    <body>\n      <p>\n        \"a\"\n      <p>\n        \"b\"\n"},
      {"<html><b></b></html><p>", "#document\n  <html>\n    <b>\n    <body>\n      <p>\n"},
      {"<!--c--><![CDATA[d]]>", "#document\n  <!--c-->\n  [CDATA[d]]\n"},
      {"<?x?><hr>", "#document\n  <?x>\n  <html>\n    <body>\n      <hr>\n", true},
      {"<?x a><i></x>y", "#document\n  <?x a=>\n    <i>\n      \"y\"\n", true},
  };
  // The page is printed on failure because the expected trees alone do not tell the rows apart,
  // and EXPECT lets the remaining rows run.
  for (const TreeCase& c : cases) EXPECT_EQ(Tree(c.html, c.pi), c.tree) << c.html;
}

TEST(HtmlParser, DocumentTypeIsNotAChild) {
  auto d = Parse(L"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\"><p>");
  ASSERT_NE(d->GetDocType(), nullptr);
  EXPECT_EQ(d->GetDocType()->GetNodeName(), L"HTML");
  EXPECT_EQ(d->GetDocType()->PublicId, L"-//W3C//DTD HTML 4.01//EN");
  EXPECT_EQ(d->GetDocType()->SystemId, L"http://www.w3.org/TR/html4/strict.dtd");
  EXPECT_EQ(d->GetDocType()->OwnerDocument, nullptr);
  // The one child is the "html" made for the "p"; the document type is reached through GetDocType
  // alone.
  EXPECT_EQ(d->ChildNodes.size(), 1u);
  // A later document type replaces the earlier one.
  auto again = Parse(L"<!DOCTYPE a><!DOCTYPE html>");
  EXPECT_EQ(again->GetDocType()->GetNodeName(), L"html");
  EXPECT_EQ(again->GetDocType()->PublicId, L"");
  // The parser's document type has no owner, so the document can be cloned.
  std::unique_ptr<TNode> copy(Parse(L"<!DOCTYPE html><p>")->cloneNode(true));
  // The source document was a temporary and is already freed here, so the copy must not point back
  // into it.
  EXPECT_EQ(zoltest::Dump(copy.get()), "#document\n  <html>\n");
}

TEST(HtmlParser, ElementById) {
  auto d = Parse(L"<p id=x>a</p>");
  // Asked of the document itself the look-up gives null, although the id is in the tree; asked of
  // the root element it finds the "p" two levels down.
  EXPECT_EQ(d->getElementById(L"x"), nullptr);
  TNode* p = d->GetDocumentElement()->getElementById(L"x");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetNodeName(), L"p");
}

TEST(HtmlParser, ParserExceptionEndsTheParseKeepingTheTree) {
  THtmlParser p;
  // A handler that raises, as a DOM failure inside the loop would.
  THtmlReader* r = p.GetHtmlReader();
  // The parser's own handler is kept so that the wrapper can pass events on to it; without it no
  // text would reach the tree.
  TNotifyEvent text = r->OnTextNode;
  struct Ctx {
    TNotifyEvent inner;
    int calls = 0;
  } ctx{text};
  // "x" is the first text and goes through. "y" is the second and raises before the inner handler
  // runs, so "i" stays empty and "z" is not added. The reader holds the bare address of ctx, which
  // must therefore outlive parseString.
  r->OnTextNode = {&ctx, [](void* d, THtmlReader* s) {
                     auto* c = static_cast<Ctx*>(d);
                     if (++c->calls == 2) throwDomException(HIERARCHY_REQUEST_ERR);
                     c->inner.Func(c->inner.Data, s);
                   }};
  std::unique_ptr<TDocument> d(p.parseString(L"<b>x</b><i>y</i>z"));
  EXPECT_EQ(zoltest::Dump(d.get()), "#document\n  <b>\n    \"x\"\n  <i>\n");
  const char* msg;
  // The exception does not leave parseString; its code is fetched afterwards, and
  // HIERARCHY_REQUEST_ERR is 3.
  EXPECT_EQ(GetDomException(msg), 3);
}

TEST(HtmlParser, AgreesWithHtml5lib) {
  std::istringstream in(zoltest::ReadTestData("html/trees_html5lib.txt"));
  std::string kind, hex;
  int cases = 0;
  // The fixture is pairs of "DOC" and "TREE", each followed by hex, so that line breaks and spaces
  // in a page cannot split the words read here. The ASSERTs stop at the first pair out of step,
  // since what follows would be misread.
  while (in >> kind >> hex) {
    ASSERT_EQ(kind, "DOC");
    std::vector<uint8_t> doc = zoltest::HexToBytes(hex);
    ASSERT_TRUE(in >> kind >> hex);
    ASSERT_EQ(kind, "TREE");
    std::vector<uint8_t> tree = zoltest::HexToBytes(hex);
    std::string html(doc.begin(), doc.end());
    EXPECT_EQ(zoltest::Dump(Parse(Wide(html)).get()), std::string(tree.begin(), tree.end())) << html;
    ++cases;
  }
  // A fixture without pairs would otherwise pass with nothing compared.
  EXPECT_GT(cases, 0);
}

std::wstring Repeat(const std::wstring& s, size_t n) {
  std::wstring out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Counts the levels along the last children, the root included, so a lone document gives 1 and
// null gives 0. It loops because a million levels would exhaust the stack of a recursive walk.
size_t Depth(const TNode* n) {
  size_t d = 0;
  for (; n; n = n->GetLastChild()) ++d;
  return d;
}

TEST(HtmlParser, HostilePagesParseInLinearTimeAndFree) {
  struct Case {
    const char* what;
    std::wstring html;
    // A lower bound only: a million nested "b" elements under the document make a depth of
    // 1000001, which passes 1000000.
    size_t minDepth;
  } cases[] = {
      {"unclosed b", Repeat(L"<b>", 1000000), 1000000},
      {"unclosed li", Repeat(L"<li>", 1000000), 1000000},
      {"stray end tags below deep nesting", Repeat(L"<b>", 100000) + Repeat(L"</i>", 1000000), 100000},
      {"stray end tags of an element shut off by a processing element", L"<b><xml>" + Repeat(L"</b>", 1000000), 2},
      {"end tags found far up", Repeat(L"<i><b>", 100000) + Repeat(L"</i>", 100000), 1},
      {"inline elements before repeated body look-ups", Repeat(L"<b></b>", 100000) + Repeat(L"</body><p>", 100000), 2},
      {"html children before repeated body look-ups",
       L"<html>" + Repeat(L"<b></b>", 100000) + Repeat(L"</body><p>", 100000), 2},
      {"blocks far below inline elements", Repeat(L"<b>", 100000) + Repeat(L"<p><b>", 100000), 3},
      {"many attributes", L"<a " + Repeat(L"b=1 ", 100000) + L"c=2>", 1},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TDocument> d;
    // Freeing the tree is inside the timed part, so a slow or recursive release of a deep tree
    // shows up here as well as a slow parse.
    double s = zoltest::Timed([&] {
      d = Parse(c.html);
      EXPECT_GE(Depth(d.get()), c.minDepth) << c.what;
      d.reset();
    });
    std::wstring plain = zoltest::PlainPage(c.html.size());
    // The plain page goes through the same three steps, parse, walk and free, so that the two
    // times can be compared.
    double p = zoltest::Timed([&] {
      d = Parse(plain);
      Depth(d.get());
      d.reset();
    });
    zoltest::ExpectLinear(s, p, c.what);
  }
}

}  // namespace
