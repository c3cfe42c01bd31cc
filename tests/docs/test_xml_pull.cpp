// The pull scanner against pugixml as the oracle: the same elements, attributes and texts for
// a table of documents, whatever the sizes of the pieces the source hands out; the same
// refusals of malformed documents; the window and the element stack within the budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "runtime/docs/import_budget.h"
#include "runtime/docs/xml_pull.h"

namespace {

using zol::docs::ImportBudget;
using zol::docs::XmlPull;

// A source handing out the text in pieces of at most `step` bytes.
XmlPull::Source Pieces(const std::string& text, size_t step) {
  auto at = std::make_shared<size_t>(0);
  return [&text, step, at](char* buf, size_t cap) -> int64_t {
    size_t n = std::min({step, cap, text.size() - *at});
    std::copy_n(text.data() + *at, n, buf);
    *at += n;
    return static_cast<int64_t>(n);
  };
}

bool Blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

std::string LocalOf(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

// Elements as "<local a=v ...>" and "</local>", texts as "'text'" (CDATA as "[text]"); runs of
// blanks are left out, as a tree keeps them only in places the readers do not look.
void Walk(const pugi::xml_node& n, std::vector<std::string>& out) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) {
      std::string tag = "<" + LocalOf(c.name());
      for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute())
        tag += std::string(" ") + a.name() + "=" + a.value();
      out.push_back(tag + ">");
      Walk(c, out);
      out.push_back("</" + LocalOf(c.name()) + ">");
    } else if (c.type() == pugi::node_pcdata && !Blank(c.value())) {
      out.push_back("'" + std::string(c.value()) + "'");
    } else if (c.type() == pugi::node_cdata) {
      out.push_back("[" + std::string(c.value()) + "]");
    }
  }
}

std::vector<std::string> TreeTrace(const std::string& xml, bool& ok) {
  pugi::xml_document doc;
  ok = static_cast<bool>(
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8));
  std::vector<std::string> out;
  if (ok) Walk(doc, out);
  return out;
}

std::vector<std::string> PullTrace(const std::string& xml, size_t step, bool& ok,
                                   const std::vector<std::string>& attrs = {"xmlns:x", "r", "t"}) {
  XmlPull x(Pieces(xml, step));
  std::vector<std::string> out;
  std::string run;
  bool inRun = false;
  for (;;) {
    XmlPull::Event e = x.next();
    if (e == XmlPull::kError || e == XmlPull::kDone) {
      ok = e == XmlPull::kDone;
      return out;
    }
    if (e == XmlPull::kText) {
      if (x.cdata()) {
        out.push_back("[" + std::string(x.text()) + "]");
        continue;
      }
      if (!inRun) run.clear();
      inRun = true;
      run.append(x.text());
      if (x.textEnds()) {
        inRun = false;
        if (!Blank(run)) out.push_back("'" + run + "'");
      }
      continue;
    }
    if (e == XmlPull::kStart) {
      // The attributes the table's documents use, in the order they are written there.
      std::string tag = "<" + std::string(x.localName());
      for (const std::string& a : attrs) {
        std::string_view v;
        if (x.attribute(a, v)) tag += " " + a + "=" + std::string(v);
      }
      out.push_back(tag + ">");
    } else {
      out.push_back("</" + std::string(x.localName()) + ">");
    }
  }
}

const std::vector<std::string> kSound = {
    "<a/>",
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<a><b>text</b></a>",
    "<x:a xmlns:x=\"u\"><x:b r=\"A1\" t='s'>1</x:b></x:a>",
    "<a r=\"&lt;&amp;&gt;&quot;&apos;\" t=\"&#65;&#x42;&#x4e2d;\">&lt;p&gt; &amp; &#x1F600; &#169;</a>",
    "<a>unknown &nbsp; &#xZZ; & ; &#; &#x;</a>",
    "<a>line\r\nnext\rlast\n</a>",
    "<a r=\"tab\there&#9;line\nend\">v</a>",
    "<a><![CDATA[<raw> &amp; ]]]]><![CDATA[>\r\n]]></a>",
    "<a>one<!-- a comment -->two<?pi data?>three</a>",
    "<!DOCTYPE a><a>doc</a>",
    "<!-- before --><a>  <b> </b>\n  <c>\t</c> x </a><!-- after -->\n",
    "<a><b><c><d><e>deep</e></d></c></b></a>",
    "<a r = \"spaced\"  t\n=\n'also' >v</a >",
    "<a>\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80</a>",
    "<a r=\"1\"/><!-- trailing -->",
    "<a>" + std::string(200000, 'x') + "&amp;" + std::string(70000, 'y') + "\r\n" + std::string(65534, 'z') +
        "&#x4e2d;</a>",
    "<a r=\"" + std::string(150000, 'v') + "\"><![CDATA[" + std::string(140000, 'c') + "]]></a>",
};

TEST(XmlPull, AgreesWithATreeParserInPiecesOfAnySize) {
  for (const std::string& xml : kSound) {
    SCOPED_TRACE(xml.substr(0, 80));
    bool treeOk = false;
    std::vector<std::string> want = TreeTrace(xml, treeOk);
    ASSERT_TRUE(treeOk);
    for (size_t step : {size_t(1), size_t(2), size_t(7), size_t(4096), size_t(65536), xml.size()}) {
      bool ok = false;
      EXPECT_EQ(PullTrace(xml, step, ok), want) << "pieces of " << step;
      EXPECT_TRUE(ok) << "pieces of " << step;
    }
  }
}

TEST(XmlPull, ReferenceToNulEndsTheTextReadAsCString) {
  const std::string xml = "<a>before&#0;after</a>";
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str()));
  XmlPull x(Pieces(xml, xml.size()));
  ASSERT_EQ(x.next(), XmlPull::kStart);
  ASSERT_EQ(x.next(), XmlPull::kText);
  EXPECT_STREQ(std::string(x.text()).c_str(), doc.first_child().child_value());
}

TEST(XmlPull, RefusesWhatATreeParserRefuses) {
  const std::vector<std::string> bad = {
      "",
      "   ",
      "<!-- only a comment -->",
      "<a>",
      "<a><b></a>",
      "<a></b>",
      "<a></a></a>",
      "<a><!-- not closed </a>",
      "<a><![CDATA[ not closed </a>",
      "<a><? not closed </a>",
      "<a b></a>",
      "<a b=c></a>",
      "<a b=\"c></a>",
      "<a><1/></a>",
      "<a",
      "<a><b/",
  };
  for (const std::string& xml : bad) {
    SCOPED_TRACE(xml);
    bool treeOk = true;
    TreeTrace(xml, treeOk);
    EXPECT_FALSE(treeOk);
    for (size_t step : {size_t(1), size_t(3), xml.size() + 1}) {
      bool ok = true;
      PullTrace(xml, step, ok);
      EXPECT_FALSE(ok) << "pieces of " << step;
    }
  }
}

TEST(XmlPull, EmptyElementsGiveTheirStartAndEndAtTheirDepth) {
  const std::string xml = "<a><b/><c r=\"1\"/></a>";
  XmlPull x(Pieces(xml, xml.size()));
  std::vector<std::string> seen;
  for (XmlPull::Event e; (e = x.next()) != XmlPull::kDone;) {
    ASSERT_NE(e, XmlPull::kError);
    seen.push_back((e == XmlPull::kStart ? "+" : "-") + std::string(x.localName()) + std::to_string(x.depth()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"+a1", "+b2", "-b1", "+c2", "-c1", "-a0"}));
}

TEST(XmlPull, SourceFailureEndsTheScan) {
  int calls = 0;
  XmlPull x([&calls](char* buf, size_t) -> int64_t {
    if (calls++ == 0) {
      buf[0] = '<';
      buf[1] = 'a';
      buf[2] = '>';
      return 3;
    }
    return -1;
  });
  EXPECT_EQ(x.next(), XmlPull::kStart);
  EXPECT_EQ(x.next(), XmlPull::kError);
  EXPECT_TRUE(x.sourceFailed());
  EXPECT_EQ(x.next(), XmlPull::kError);
}

// The window starts at 64 KiB and doubles for a token longer than it holds; the stack grows
// with the nesting (its first 4 KiB free). Both are spent as they grow and given back when the
// scanner goes.
TEST(XmlPull, WindowAndStackWithinTheBudget) {
  // The tag needs a window of 128 KiB, and its value decoded beside it: 100,000 bytes, with
  // the list of its one attribute (32 bytes), the element's name (a string's least capacity, 15)
  // and its end (8), of which the first 4,096 bytes are not counted.
  const std::string longTag = "<a r=\"" + std::string(100000, 'v') + "\"/>";
  const uint64_t needed = (uint64_t(1) << 17) + 100000 + 32 + 15 + 8 - 4096;
  for (uint64_t room : {needed, needed - 1}) {
    ImportBudget b(nullptr, 0);
    b.Spend(b.Room() - room);
    {
      XmlPull x(Pieces(longTag, longTag.size()), &b);
      XmlPull::Event e = x.next();
      if (room == needed) {
        EXPECT_EQ(e, XmlPull::kStart);
        EXPECT_EQ(x.next(), XmlPull::kEnd);
        EXPECT_EQ(x.next(), XmlPull::kDone);
      } else {
        EXPECT_EQ(e, XmlPull::kError);
        EXPECT_NE(x.error().find("budget"), std::string::npos) << x.error();
      }
    }
    EXPECT_EQ(b.Room(), room);  // given back
  }
  // Two million nested elements hold a stack of some 20 MB: refused in a budget of 16 MB, and
  // read to their end in one of 64 MB.
  std::string nested = std::string(2000000 * 3, ' ');
  for (size_t i = 0; i < 2000000; ++i) nested.replace(i * 3, 3, "<a>");
  for (size_t i = 0; i < 2000000; ++i) nested += "</a>";
  for (uint64_t room : {uint64_t(16) << 20, uint64_t(64) << 20}) {
    ImportBudget b(nullptr, uint64_t(1) << 20);
    b.Spend(b.Room() - room);
    XmlPull x(Pieces(nested, nested.size()), &b);
    XmlPull::Event e;
    while ((e = x.next()) == XmlPull::kStart || e == XmlPull::kEnd) {
    }
    EXPECT_EQ(e, room == (uint64_t(16) << 20) ? XmlPull::kError : XmlPull::kDone);
  }
}

}  // namespace
