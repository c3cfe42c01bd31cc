// HTML to tables: the merging of texts, "br" and references, GBK names and values, one page in
// UTF-8, GBK and HZ, attributes by index and name, deep pages whole and hostile pages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "runtime/docs/html_dom.h"
#include "runtime/docs/html_table.h"
#include "runtime/docs/import_budget.h"
#include "runtime/value/stream/stream.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "support/html_trace.h"
#include "support/node_table_dump.h"
#include "support/temp_file.h"
#include "support/value_fixture.h"

namespace {

// GBK of U+4E2D U+6587 and of U+00D7.
const std::string kZhongWenGbk = "\xD6\xD0\xCE\xC4";
const std::string kTimesGbk = "\xA1\xC1";

class HtmlTable : public zoltest::ValueTest {
 protected:
  std::string Text(const std::string& html, bool named = false, bool pi = false) {
    TObject out;
    EXPECT_TRUE(ZOL_HTMLToObjEx(L, html.c_str(), &out, named, pi)) << html;
    std::string s = zoltest::NodeTableText(L, &out, named);
    ZOL_FreeObjectContent(L, &out);
    return s;
  }
};

TEST_F(HtmlTable, TextsBreaksAndReferencesMerge) {
  struct Case {
    std::string html;
    std::string table;
  } cases[] = {
      {"<p>one<br>two</p>", "9|#document|\n  1|html|\n    1|body|\n      1|p|\n        3|#text|one\\r\\ntwo\n"},
      {"x<br/>y", "9|#document|\n  3|#text|x\\r\\ny\n"},
      {"<p>a<b>x</b>c</p>",
       "9|#document|\n  1|html|\n    1|body|\n      1|p|\n        3|#text|a\n        1|b|\n"
       "          3|#text|x\n        3|#text|c\n"},
      {"<b> a &nbsp; b </b>", "9|#document|\n  1|b|\n    3|#text|a b\n"},
      {"<b> a&nbspb</b>", "9|#document|\n  1|b|\n    3|#text|a b\n"},
      {"<b>x&times;y&foo;z&lt;&#65;&#x4E2D;</b>", "9|#document|\n  1|b|\n    3|#text|x" + kTimesGbk + "yz<A\xD6\xD0\n"},
      {"<b>&#x1F600;a</b>", "9|#document|\n  1|b|\n    3|#text|a\n"},
      {"<b>a<!--c-->b<![CDATA[ d ]]></b>",
       "9|#document|\n  1|b|\n    3|#text|a\n    8|#comment|c\n    3|#text|b\n"
       "    4|#cdata-section|d\n"},
      // The element has a child, so it has a "c" table, which the merged blank leaves empty.
      {"<b>  </b>", "9|#document|\n  1|b|\n    (no children)\n"},
      {"<xml><br>a</xml>", "9|#document|\n  1|xml|\n    3|#text|\\r\\n\n"},
      // A literal '<' is a reference too: the blanks beside it stay, one each side.
      {"a  < \tb", "9|#document|\n  3|#text|a < b\n"},
      {"", "9|#document|\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.html), c.table) << c.html;
  TObject out;
  ASSERT_TRUE(ZOL_HTMLToObj(L, nullptr, &out, false));
  EXPECT_EQ(zoltest::NodeTableText(L, &out), "9|#document|\n");
  ZOL_FreeObjectContent(L, &out);
}

TEST_F(HtmlTable, Attributes) {
  const std::string html = "<a Href=\" x \" t='&amp;b' e=&euro;c n k=1 k=2>";
  EXPECT_EQ(Text(html),
            "9|#document|\n  1|a|\n    @href|x\n    @t|&b\n    @e|\x80"
            "c\n    @n|\n    @k|2\n");
  EXPECT_EQ(Text(html, true),
            "9|#document|\n  1|a|\n    @href|x\n    @t|&b\n    @e|\x80"
            "c\n    @n|\n    @k|2\n");
  // An unknown entity reads as the character 0 in an attribute value, which the table keeps.
  TObject out;
  ASSERT_TRUE(ZOL_HTMLToObj(L, "<a e=&foo;c>", &out, false));
  TObject* a = ZOL_HashGetItemInt(L, ZOL_HashGetItemSZString(L, &out, "c"), 0);
  TObject* e = ZOL_HashGetItemInt(L, ZOL_HashGetItemSZString(L, a, "a"), 0);
  EXPECT_EQ(zoltest::FieldText(L, e, "v"), std::string("\0c", 2));
  ZOL_FreeObjectContent(L, &out);
}

TEST_F(HtmlTable, SamePageInUtf8GbkAndHz) {
  const std::string gbk = "<p title=\"" + kZhongWenGbk + "\">" + kZhongWenGbk + "&times;</p>";
  const std::string utf8 = "<p title=\"\xE4\xB8\xAD\xE6\x96\x87\">\xE4\xB8\xAD\xE6\x96\x87&times;</p>";
  const std::string hz = "<p title=\"~{VPND~}\">~{VPND~}&times;</p>";
  const std::string expected = "9|#document|\n  1|html|\n    1|body|\n      1|p|\n        @title|" + kZhongWenGbk +
                               "\n        3|#text|" + kZhongWenGbk + kTimesGbk + "\n";
  EXPECT_EQ(Text(gbk), expected);
  EXPECT_EQ(Text(utf8), expected);
  EXPECT_EQ(Text(hz), expected);
}

TEST_F(HtmlTable, ProcessingInstructions) {
  const std::string html = "<?xml version=\"1.0\"?><r>x</r>";
  EXPECT_EQ(Text(html, false, true), "9|#document|\n  7|xml|\n    @version|1.0\n  1|r|\n    3|#text|x\n");
  EXPECT_EQ(Text(html), "9|#document|\n  1|?xml|\n    @version|1.0\n    @?|\n    1|r|\n      3|#text|x\n");
}

// How many tables named name lie on the path that always takes the last child, and the text
// of the last "#text" on it.
int LastPathCount(ZOL_State* L, TObject* node, const std::string& name, std::string* text = nullptr) {
  int n = 0;
  while (node && node->tag == ZOL_THASH) {
    std::string nn = zoltest::FieldText(L, node, "n");
    n += nn == name;
    if (text && nn == "#text") *text = zoltest::FieldText(L, node, "v");
    TObject* c = ZOL_HashGetItemSZString(L, node, "c");
    if (!c || c->tag != ZOL_THASH || c->value.h->strCount != 0) break;
    int last = -1;
    while (ZOL_HashGetItemInt(L, c, last + 1)->tag != ZOL_TNIL) ++last;
    node = last < 0 ? nullptr : ZOL_HashGetItemInt(L, c, last);
  }
  return n;
}

TEST_F(HtmlTable, DeepPagesConvertWhole) {
  auto nested = [](int n, const std::string& inner) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<b>";
    return s + inner;
  };
  auto repeat = [](const std::string& s, int n) {
    std::string o;
    for (int i = 0; i < n; ++i) o += s;
    return o;
  };
  TObject out;
  // The deepest result that still writes as a binary stream: 1,999 table levels.
  ASSERT_TRUE(ZOL_HTMLToObj(L, nested(997, "<b k=v>").c_str(), &out, false));
  TStream* s = ZOL_ObjToStrm(L, &out, 0, -1);
  EXPECT_NE(s, nullptr);
  ZOL_DelStrm(s);
  std::string text;
  for (int levels : {998, 999, 5000}) {
    ASSERT_TRUE(ZOL_HTMLToObj(L, nested(levels, "x").c_str(), &out, false)) << levels;
    EXPECT_EQ(LastPathCount(L, &out, "b", &text), levels);
    EXPECT_EQ(text, "x");
  }
  // Pages that leave out the end tags HTML lets them leave out: each item or cell nests in the
  // one before it, and all convert.
  struct Case {
    std::string html;
    const char* name;
    int count;
  } cases[] = {
      {"<ul>" + repeat("<li>item", 2000) + "</ul><p>after", "li", 2000},
      {"<table>" + repeat("<tr><td>a<td>b", 5000) + "</table><p>after", "td", 10000},
      {"<table>" + repeat("<tr><td>a<td>b", 5000) + "</table><p>after", "tr", 5000},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ZOL_HTMLToObj(L, c.html.c_str(), &out, false)) << c.name;
    // document, html, body: the list or table, and after it the paragraph.
    TObject* body = ZOL_HashGetItemInt(
        L, ZOL_HashGetItemSZString(L, ZOL_HashGetItemInt(L, ZOL_HashGetItemSZString(L, &out, "c"), 0), "c"), 0);
    ASSERT_EQ(zoltest::FieldText(L, body, "n"), "body");
    TObject* kids = ZOL_HashGetItemSZString(L, body, "c");
    EXPECT_EQ(LastPathCount(L, ZOL_HashGetItemInt(L, kids, 0), c.name, &text), c.count) << c.name;
    EXPECT_EQ(text, c.name == std::string("li") ? "item" : "b");
    EXPECT_EQ(LastPathCount(L, ZOL_HashGetItemInt(L, kids, 1), "p", &text), 1);
    EXPECT_EQ(text, "after");
  }
  // Siblings converted (and their part of the tree gone) before a deep part: all in order.
  const std::string before = "<i a=1>x</i><!--c--><i>y<b>z</b></i>";
  ASSERT_TRUE(ZOL_HTMLToObj(L, (before + nested(3000, "x") + "</b><i>w</i>").c_str(), &out, false));
  const std::string head =
      "9|#document|\n  1|i|\n    @a|1\n    3|#text|x\n  8|#comment|c\n  1|i|\n    3|#text|y\n    1|b|\n";
  EXPECT_EQ(zoltest::NodeTableText(L, &out).substr(0, head.size()), head);
  ZOL_FreeObjectContent(L, &out);
}

TEST_F(HtmlTable, HostilePagesGiveFalseOrTablesInBoundedTime) {
  auto repeat = [](const std::string& s, size_t n) {
    std::string o;
    o.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) o += s;
    return o;
  };
  struct Case {
    const char* what;
    std::string html;
    bool ok;
  } cases[] = {
      {"unclosed td", repeat("<td>", 1000000), false},
      {"many attributes", "<a " + repeat("b=1 ", 100000) + ">", true},
      {"long numeric reference", "&#" + repeat("9", 100000) + ";", true},
  };
  for (const Case& c : cases) {
    TObject out;
    bool ok = true;
    double s = zoltest::Timed([&] {
      ok = ZOL_HTMLToObj(L, c.html.c_str(), &out, false);
      ZOL_FreeObjectContent(L, &out);
    });
    EXPECT_EQ(ok, c.ok) << c.what;
    std::string plain = zoltest::Utf8(zoltest::PlainPage(c.html.size()));
    double p = zoltest::Timed([&] {
      EXPECT_TRUE(ZOL_HTMLToObj(L, plain.c_str(), &out, false));
      ZOL_FreeObjectContent(L, &out);
    });
    zoltest::ExpectLinear(s, p, c.what);
  }
}

TEST_F(HtmlTable, PageEstimateAtTheBudgetEdge) {
  // Before it is parsed a page of n bytes with m marks ('<' or '&', each opening markup, so that
  // no text splits) is spent 4n + (m + 3) * kHtmlNodeCost, against kMarkupPerByte * n + kBase. A
  // length where the two can be equal: its page of that many marks is the last that fits, one
  // mark more is refused.
  using zol::docs::ImportBudget;
  const uint64_t per = ImportBudget::kMarkupPerByte, mark = ImportBudget::kHtmlNodeCost;
  static_assert(4 + ImportBudget::kHtmlNodeCost > ImportBudget::kMarkupPerByte, "marks alone reach the limit");
  uint64_t n = ImportBudget::kBase / (mark + 4 - per);
  while ((per - 4) * n + ImportBudget::kBase > mark * n || ((per - 4) * n + ImportBudget::kBase) % mark) ++n;
  const uint64_t m = ((per - 4) * n + ImportBudget::kBase) / mark - 3;
  ASSERT_LT(m, n);
  std::string page(n, 'x');
  for (uint64_t i = 0; i < m; ++i) page[i * n / m] = i % 2 ? '<' : '&';
  ImportBudget fits(nullptr, n, per);
  EXPECT_EQ(SpendHtmlPage(fits, page.data(), n), per * n + ImportBudget::kBase);
  EXPECT_EQ(fits.Room(), 0u);
  page[page.find('x')] = '<';
  ImportBudget refused(nullptr, n, per);
  EXPECT_EQ(SpendHtmlPage(refused, page.data(), n), 0u);
  EXPECT_EQ(refused.Spent(), 0u);
}

TEST_F(HtmlTable, TextAndFileFunctionsKeepTheMarkupRuleAtItsEdge) {
  // A page of n bytes whose estimate is exactly kMarkupPerByte * n + kBase: both functions parse
  // it, and its conversion is then refused for want of room (the value left nil). With one mark
  // more the page is refused before it is parsed, the value untouched.
  using zol::docs::ImportBudget;
  const uint64_t per = ImportBudget::kMarkupPerByte, node = ImportBudget::kHtmlNodeCost;
  uint64_t n = ImportBudget::kBase / (node + 4 - per);
  while ((per - 4) * n + ImportBudget::kBase > node * n || ((per - 4) * n + ImportBudget::kBase) % node) ++n;
  const uint64_t m = ((per - 4) * n + ImportBudget::kBase) / node - 3;
  std::string page(n, 'x');
  for (uint64_t i = 0; i < m; ++i) page[i * n / m] = '&';
  ASSERT_EQ(4 * n + HtmlPageNodes(page.data(), n) * node, per * n + ImportBudget::kBase);
  for (bool over : {false, true}) {
    if (over) page[page.find('x')] = '&';
    zoltest::TempFile file(page);
    for (bool fromFile : {false, true}) {
      TObject out;
      ZOL_SetInt(L, &out, 7);
      EXPECT_FALSE(fromFile ? ZOL_HTMLFileToObj(L, file.path.c_str(), &out, false)
                            : ZOL_HTMLToObj(L, page.c_str(), &out, false));
      EXPECT_EQ(out.tag, over ? ZOL_TINT : ZOL_TNIL) << "over " << over << " file " << fromFile;
      ZOL_FreeObjectContent(L, &out);
    }
  }
}

TEST_F(HtmlTable, AttributesAreSpentBeforeTheTreeIsBuilt) {
  // Three attributes of one-letter names, two with values ("xy", and "q r" in one piece): with
  // room for what they hold the tree is built and the room used up; with a unit less there is no
  // tree and nothing is spent.
  using zol::docs::ImportBudget;
  const std::string page = "<p a b=xy c='q r'>t</p>";
  const uint64_t units = 3 * (ImportBudget::kHtmlAttributeCost + ImportBudget::kHtmlCharCost) +
                         2 * ImportBudget::kHtmlNodeCost + 5 * ImportBudget::kHtmlCharCost;
  for (uint64_t room : {units, units - 1}) {
    ImportBudget b(nullptr, 0);
    b.Spend(b.Room() - room);
    const uint64_t before = b.Spent();
    HtmlParser::TDocument* d = HtmlBytesToDOM(page, false, &b);
    if (room == units) {
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(b.Room(), 0u);
      delete d;
    } else {
      EXPECT_EQ(d, nullptr);
      EXPECT_EQ(b.Spent(), before);
    }
  }
}

// The nodes of a tree, attributes and their texts left out.
uint64_t TreeNodes(HtmlParser::TNode* root) {
  uint64_t n = 0;
  std::vector<HtmlParser::TNode*> stack{root};
  while (!stack.empty()) {
    HtmlParser::TNode* x = stack.back();
    stack.pop_back();
    ++n;
    stack.insert(stack.end(), x->ChildNodes.begin(), x->ChildNodes.end());
  }
  return n;
}

TEST_F(HtmlTable, PageNodeCountBoundsItsTree) {
  auto repeat = [](const std::string& s, int n) {
    std::string o;
    for (int i = 0; i < n; ++i) o += s;
    return o;
  };
  // Every node the tree makes is counted before the parse; a literal '<' or '&' splits the text
  // around it into pieces of their own, each counted.
  struct Case {
    std::string html;
    bool exact;
  } cases[] = {
      {repeat("< ", 1000), true},
      {repeat("& ", 1000), true},
      {repeat("a < b ", 1000), true},
      {repeat("x&amp;y", 1000), true},
      {repeat("<<&&", 1000), true},
      {"<p>" + repeat("1 < 2 &lt; 3 <br>", 1000), true},
      {repeat("<i>x</i>", 1000), false},
      {"<table>" + repeat("<tr><td>a<td>b\n", 1000), false},
      {repeat("<!--c-->t<![CDATA[d]]>&#65;", 1000), false},
  };
  for (const Case& c : cases) {
    HtmlParser::TDocument* d = HtmlBytesToDOM(c.html, false);
    ASSERT_NE(d, nullptr);
    uint64_t tree = TreeNodes(d), counted = HtmlPageNodes(c.html.data(), c.html.size());
    delete d;
    EXPECT_GE(counted, tree) << c.html.substr(0, 40);
    // Pieces of text counted one for one: no more than the implied "html" and "body" over.
    if (c.exact) {
      EXPECT_LE(counted, tree + 2) << c.html.substr(0, 40);
    }
  }
}

TEST_F(HtmlTable, TreeIsGivenBackAsItsTablesGrow) {
  using zol::docs::ImportBudget;
  std::string page;
  for (int i = 0; i < 3000; ++i) page += "<i>x</i>";
  // What the tables of the page hold, and what the page's tree is spent before the parse.
  uint64_t tables, tree;
  {
    ImportBudget b(L, uint64_t(1) << 40);
    tree = SpendHtmlPage(b, page.data(), page.size());
    ASSERT_GT(tree, 0u);
    TObject out;
    const uint64_t m0 = L->memory;
    ASSERT_TRUE(HtmlDocumentToObj(L, HtmlBytesToDOM(page, false), &out, false, b, tree));
    tables = L->memory - m0;
    EXPECT_EQ(b.Spent(), tables);  // the tree's units all given back with the tree
    ZOL_FreeObjectContent(L, &out);
  }
  ASSERT_LT(tree, tables);
  // Room for the tables with an eighth to spare: they fit although tree and tables together
  // would not; with an eighth too little they do not, and nothing is left half-built.
  struct Case {
    uint64_t room;
    bool ok;
  } cases[] = {{tables + tables / 8, true}, {tables - tables / 8, false}};
  ASSERT_GT(tree + tables, cases[0].room);
  for (const Case& c : cases) {
    ImportBudget b(L, 0);
    b.Spend(b.Room() - c.room);
    uint64_t spent = SpendHtmlPage(b, page.data(), page.size());
    ASSERT_EQ(spent, tree);
    TObject out;
    ZOL_SetInt(L, &out, 7);
    EXPECT_EQ(HtmlDocumentToObj(L, HtmlBytesToDOM(page, false), &out, false, b, spent), c.ok) << c.room;
    if (c.ok) {
      const std::string head = "9|#document|\n  1|i|\n    3|#text|x\n  1|i|\n";
      EXPECT_EQ(zoltest::NodeTableText(L, &out).substr(0, head.size()), head);
    } else {
      EXPECT_EQ(out.tag, ZOL_TNIL);
    }
    ZOL_FreeObjectContent(L, &out);
  }
}

TEST_F(HtmlTable, Files) {
  const std::string gbk = "<p title=\"" + kZhongWenGbk + "\">" + kZhongWenGbk + "</p>";
  zoltest::TempFile page(gbk), empty(""), withNul(std::string("<b>a\0b</b>", 10));
  TObject out;
  ASSERT_TRUE(ZOL_HTMLFileToObj(L, page.path.c_str(), &out, false));
  EXPECT_EQ(zoltest::NodeTableText(L, &out), Text(gbk));
  ASSERT_TRUE(ZOL_HTMLFileToObjEx(L, page.path.c_str(), &out, true, false));
  EXPECT_EQ(zoltest::NodeTableText(L, &out, true), Text(gbk, true));
  // A NUL byte in a file is read as a character like any other.
  ASSERT_TRUE(ZOL_HTMLFileToObj(L, withNul.path.c_str(), &out, false));
  EXPECT_EQ(zoltest::NodeTableText(L, &out), std::string("9|#document|\n  1|b|\n    3|#text|a\0b\n", 36));
  ZOL_SetInt(L, &out, 7);
  EXPECT_FALSE(ZOL_HTMLFileToObj(L, "/nonexistent/page.html", &out, false));
  EXPECT_FALSE(ZOL_HTMLFileToObj(L, empty.path.c_str(), &out, false));
  EXPECT_FALSE(ZOL_HTMLFileToObj(L, "/tmp", &out, false));
  EXPECT_FALSE(ZOL_HTMLFileToObj(L, nullptr, &out, false));
  int64_t limit = ZOL_GetMaxStreamSize();
  ZOL_SetMaxStreamSize(static_cast<int64_t>(gbk.size()) - 1);
  EXPECT_FALSE(ZOL_HTMLFileToObj(L, page.path.c_str(), &out, false));
  ZOL_SetMaxStreamSize(static_cast<int64_t>(gbk.size()));
  EXPECT_TRUE(ZOL_HTMLFileToObj(L, page.path.c_str(), &out, false));
  ZOL_SetMaxStreamSize(limit);
  ZOL_FreeObjectContent(L, &out);
}

TEST_F(HtmlTable, DomAndItsErrorCode) {
  HtmlParser::TDocument* d = ZOLHtmlToDOM("<p id=x>a", false);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(zoltest::Dump(d), "#document\n  <html>\n    <body>\n      <p id=x>\n        \"a\"\n");
  TObject out;
  // A node of the caller's tree is converted without touching the tree: twice the same tables.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(ZOL_HTMLNodeToObj(L, d->GetDocumentElement(), &out, true));
    EXPECT_EQ(zoltest::NodeTableText(L, &out, true), "1|html|\n  1|body|\n    1|p|\n      @id|x\n      3|#text|a\n");
    EXPECT_EQ(zoltest::Dump(d), "#document\n  <html>\n    <body>\n      <p id=x>\n        \"a\"\n");
  }
  ZOL_FreeObjectContent(L, &out);
  delete d;
  EXPECT_EQ(wstos(L"\u4e2d\u6587 x\U0001F600"), kZhongWenGbk + " x");
  int before = -1;
  std::thread t([&] {
    before = ZOL_HTMLParseError();
    try {
      HtmlParser::throwDomException(HtmlParser::NOT_FOUND_ERR);
    } catch (int) {
    }
    EXPECT_EQ(ZOL_HTMLParseError(), 8);
  });
  t.join();
  EXPECT_EQ(before, 0);
}

}  // namespace
