// XML to tables: node tables against xml.dom.minidom's trees on generated documents, the
// examples, named attributes, files, declared encodings, errors per thread, deep documents
// whole and hostile depth refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "runtime/docs/import_budget.h"
#include "runtime/docs/node_table.h"
#include "runtime/docs/xml_table.h"
#include "runtime/value/stream/stream.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "support/bytes.h"
#include "support/html_trace.h"
#include "support/node_table_dump.h"
#include "support/temp_file.h"
#include "support/tempdir.h"
#include "support/value_fixture.h"

namespace {

class XmlTable : public zoltest::ValueTest {
 protected:
  std::string Text(const char* xml, bool named = false) {
    TObject out;
    EXPECT_TRUE(ZOL_XMLToObjEx(L, xml, &out, named)) << xml;
    std::string s = zoltest::NodeTableText(L, &out, named);
    ZOL_FreeObjectContent(L, &out);
    return s;
  }
};

using zoltest::TempFile;

std::string Nested(int levels, const char* attr = "") {
  std::string s;
  for (int i = 0; i < levels; ++i) s += std::string("<e") + (i == levels - 1 ? attr : "") + ">";
  for (int i = 0; i < levels; ++i) s += "</e>";
  return s;
}

TEST_F(XmlTable, ElementWithAttributesAndText) {
  EXPECT_EQ(Text("<a x=\"1\" y=\"2\">hi</a>"), "9|#document|\n  1|a|\n    @x|1\n    @y|2\n    3|#text|hi\n");
  EXPECT_EQ(Text("<a x=\"1\" y=\"2\">hi</a>", true), "9|#document|\n  1|a|\n    @x|1\n    @y|2\n    3|#text|hi\n");
  TObject out;
  ASSERT_TRUE(ZOL_XMLToObjEx(L, "<a x=\"1\" y=\"2\">hi</a>", &out, true));
  TObject* a = ZOL_HashGetItemInt(L, ZOL_HashGetItemSZString(L, &out, "c"), 0);
  TObject* attrs = ZOL_HashGetItemSZString(L, a, "a");
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetItemSZString(L, ZOL_HashGetItemSZString(L, attrs, "y"), "t")), 2);
  EXPECT_EQ(ZOL_HashGetItemInt(L, attrs, 0)->tag, ZOL_TNIL);
  ZOL_FreeObjectContent(L, &out);
}

TEST_F(XmlTable, DefaultParseRules) {
  struct Case {
    const char* xml;
    const char* table;
  } cases[] = {
      {"<?xml version=\"1.0\"?><!DOCTYPE r><!--c--><r><?p d?>  <![CDATA[ x ]]>a&amp;b<!--c-->c\r\nd</r>",
       "9|#document|\n  1|r|\n    4|#cdata-section| x \n    3|#text|a&b\n    3|#text|c\\nd\n"},
      {"<r a=\"x\ty\n\"/>", "9|#document|\n  1|r|\n    @a|x y \n"},
      {"<r>\xe4\xb8\xad&#x6587;</r>", "9|#document|\n  1|r|\n    3|#text|\xe4\xb8\xad\xe6\x96\x87\n"},
      {"<r a=\"1\" a2=\"&lt;\"><s/></r>", "9|#document|\n  1|r|\n    @a|1\n    @a2|<\n    1|s|\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.xml), c.table) << c.xml;
}

TEST_F(XmlTable, NamedAttributesKeepTheLaterOfOneName) {
  // pugixml accepts a repeated attribute; the later one wins under its name.
  TObject out;
  ASSERT_TRUE(ZOL_XMLToObjEx(L, "<r k=\"1\" j=\"2\" k=\"3\"/>", &out, true));
  TObject* attrs = ZOL_HashGetItemSZString(L, ZOL_HashGetItemInt(L, ZOL_HashGetItemSZString(L, &out, "c"), 0), "a");
  EXPECT_EQ(ZOL_HashRawGetN(attrs->value.h), 2);
  EXPECT_EQ(zoltest::FieldText(L, ZOL_HashGetItemSZString(L, attrs, "k"), "v"), "3");
  ZOL_FreeObjectContent(L, &out);
}

TEST_F(XmlTable, AgreesWithMinidom) {
  std::istringstream in(zoltest::ReadTestData("html/xml_minidom.txt"));
  std::string kind, hex;
  int cases = 0;
  while (in >> kind >> hex) {
    ASSERT_EQ(kind, "DOC");
    std::vector<uint8_t> doc = zoltest::HexToBytes(hex);
    ASSERT_TRUE(in >> kind >> hex);
    ASSERT_EQ(kind, "TABLE");
    std::vector<uint8_t> table = zoltest::HexToBytes(hex);
    std::string xml(doc.begin(), doc.end());
    EXPECT_EQ(Text(xml.c_str()), std::string(table.begin(), table.end())) << xml;
    ++cases;
  }
  EXPECT_GT(cases, 0);
}

TEST_F(XmlTable, FileGivesTheRootElement) {
  TempFile f("\xEF\xBB\xBF<a x=\"1\" y=\"2\">hi</a>");
  TObject out;
  ASSERT_TRUE(ZOL_XMLFileToObj(L, f.path.c_str(), &out));
  EXPECT_EQ(zoltest::NodeTableText(L, &out), "1|a|\n  @x|1\n  @y|2\n  3|#text|hi\n");
  ZOL_FreeObjectContent(L, &out);
  // UTF-16 with its byte-order mark is detected and read as UTF-8 text.
  TempFile wide(std::string("\xFF\xFE<\0r\0>\0-\x4e<\0/\0r\0>\0", 18));
  ASSERT_TRUE(ZOL_XMLFileToObjEx(L, wide.path.c_str(), &out, true));
  EXPECT_EQ(zoltest::NodeTableText(L, &out, true), "1|r|\n  3|#text|\xe4\xb8\xad\n");
  ZOL_FreeObjectContent(L, &out);
}

TEST_F(XmlTable, DeclaredEncodingIsReadAsUtf8) {
  // Expected texts written by hand from the code charts.
  struct Case {
    const char* xml;
    const char* text;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>Jos\xe9 \x80\xff</a>", "Jos\xc3\xa9 \xc2\x80\xc3\xbf"},
      {"<?xml version='1.0' encoding = 'GBK'?><a>\xd6\xd0\xce\xc4</a>", "\xe4\xb8\xad\xe6\x96\x87"},
      {"<?xml version=\"1.0\" encoding=\"gb18030\"?><a>\x95\x32\x82\x36</a>", "\xf0\xa0\x80\x80"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xe4\xb8\xad</a>", "\xe4\xb8\xad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(c.xml), std::string("9|#document|\n  1|a|\n    3|#text|") + c.text + "\n") << c.xml;
    TempFile f(c.xml);
    TObject out;
    ASSERT_TRUE(ZOL_XMLFileToObj(L, f.path.c_str(), &out)) << c.xml;
    EXPECT_EQ(zoltest::NodeTableText(L, &out), std::string("1|a|\n  3|#text|") + c.text + "\n") << c.xml;
    ZOL_FreeObjectContent(L, &out);
  }
  // A lead byte without its trail is no GBK: refused, not handed on as it stands.
  TObject out;
  ZOL_SetInt(L, &out, 7);
  const char* bad = "<?xml version=\"1.0\" encoding=\"GBK\"?><a>\x81 </a>";
  EXPECT_FALSE(ZOL_XMLToObj(L, bad, &out));
  TempFile f(bad);
  EXPECT_FALSE(ZOL_XMLFileToObj(L, f.path.c_str(), &out));
  EXPECT_EQ(ZOL_AsInt(&out), 7);
}

TEST_F(XmlTable, FailuresLeaveTheValueAndSetTheStatus) {
  TObject out;
  ZOL_SetInt(L, &out, 7);
  struct Case {
    const char* xml;
    int status;
  } cases[] = {{"<a><b></a>", pugi::status_end_element_mismatch},
               {"", pugi::status_no_document_element},
               {"<a", pugi::status_bad_start_element},
               {"<a x=1/>", pugi::status_bad_attribute}};
  for (const Case& c : cases) {
    EXPECT_FALSE(ZOL_XMLToObj(L, c.xml, &out)) << c.xml;
    EXPECT_EQ(ZOL_XMLParseError(), c.status) << c.xml;
    EXPECT_EQ(out.tag, ZOL_TINT);
    EXPECT_EQ(ZOL_AsInt(&out), 7);
  }
  EXPECT_FALSE(ZOL_XMLFileToObj(L, "/nonexistent/zol.xml", &out));
  EXPECT_EQ(ZOL_XMLParseError(), pugi::status_file_not_found);
  TempFile big("<a>" + std::string(100, 'x') + "</a>");
  int64_t limit = ZOL_GetMaxStreamSize();
  ZOL_SetMaxStreamSize(50);
  EXPECT_FALSE(ZOL_XMLFileToObj(L, big.path.c_str(), &out));
  EXPECT_EQ(ZOL_XMLParseError(), zol_docs::kXMLErrorTooLarge);
  ZOL_SetMaxStreamSize(limit);
  EXPECT_EQ(ZOL_AsInt(&out), 7);
  EXPECT_TRUE(ZOL_XMLFileToObj(L, big.path.c_str(), &out));
  EXPECT_EQ(ZOL_XMLParseError(), 0);
  ZOL_FreeObjectContent(L, &out);
}

// The file road reads only a regular file within the stream size limit: a file of exactly the
// limit converts, one byte more is refused before it is read; a FIFO (whose opening would wait
// for a writer), a device that never ends and a directory are refused at once.
TEST_F(XmlTable, FileRoadReadsOnlyARegularFileWithinTheLimit) {
  const std::string xml = "<a>" + std::string(100, 'x') + "</a>";
  TempFile f(xml);
  const int64_t saved = ZOL_GetMaxStreamSize();
  TObject out;
  ZOL_SetInt(L, &out, 7);
  ZOL_SetMaxStreamSize(static_cast<int64_t>(xml.size()) - 1);
  EXPECT_FALSE(ZOL_XMLFileToObj(L, f.path.c_str(), &out));
  EXPECT_EQ(ZOL_XMLParseError(), zol_docs::kXMLErrorTooLarge);
  EXPECT_EQ(ZOL_AsInt(&out), 7);
  ZOL_SetMaxStreamSize(static_cast<int64_t>(xml.size()));
  EXPECT_TRUE(ZOL_XMLFileToObj(L, f.path.c_str(), &out));
  EXPECT_EQ(ZOL_XMLParseError(), 0);
  ZOL_FreeObjectContent(L, &out);
  ZOL_SetMaxStreamSize(saved);

  zoltest::TempDir dir;
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path()}) {
    SCOPED_TRACE(path);
    auto refused = std::async(std::launch::async, [&] {
      TObject v;
      ZOL_SetInt(L, &v, 7);
      const bool ok = ZOL_XMLFileToObj(L, path.c_str(), &v);
      if (ok) ZOL_FreeObjectContent(L, &v);
      return !ok && ZOL_XMLParseError() == pugi::status_io_error && v.tag == ZOL_TINT && ZOL_AsInt(&v) == 7;
    });
    if (refused.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "still reading after 10 s";
      // A reader left waiting on the FIFO gets its end of file: a writer that comes and goes.
      int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
    EXPECT_TRUE(refused.get());
  }
}

TEST_F(XmlTable, StatusIsPerThread) {
  EXPECT_FALSE(ZOL_XMLToObj(L, "<a>", &*std::unique_ptr<TObject>(new TObject)));
  int other = -1;
  std::thread t([&] {
    ZOL_State s{};
    ZOL_SInit(&s);
    TObject o;
    ZOL_XMLToObj(&s, "<ok/>", &o);
    other = ZOL_XMLParseError();
    ZOL_FreeObjectContent(&s, &o);
    zoltest::DestroyState(&s);
  });
  t.join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(ZOL_XMLParseError(), pugi::status_end_element_mismatch);
}

// The levels of a converted chain of elements: the element tables one below the other down to
// the deepest, whose text (when it has one) is returned in text.
int ElementLevels(ZOL_State* L, TObject* node, std::string* text = nullptr) {
  int levels = 0;
  while (node && node->tag == ZOL_THASH) {
    TObject* c = ZOL_HashGetItemSZString(L, node, "c");
    TObject* first = c && c->tag == ZOL_THASH ? ZOL_HashGetItemInt(L, c, 0) : nullptr;
    if (zoltest::FieldText(L, node, "n") == "e") ++levels;
    if (text && zoltest::FieldText(L, node, "n") == "#text") *text = zoltest::FieldText(L, node, "v");
    node = first;
  }
  return levels;
}

TEST_F(XmlTable, DeepTreesConvertWhole) {
  TObject out;
  // The deepest result that still writes as a binary stream: 1,999 table levels.
  ASSERT_TRUE(ZOL_XMLToObj(L, Nested(998, " k=\"v\"").c_str(), &out));
  TStream* s = ZOL_ObjToStrm(L, &out, 0, -1);
  ASSERT_NE(s, nullptr);
  TObject back;
  EXPECT_TRUE(ZOL_MemToObjS(L, &back, s->data, s->size));
  ZOL_DelStrm(s);
  ZOL_FreeObjectContent(L, &back);
  // Deeper trees convert whole, from a text and from a file (whose root element is the top).
  for (int levels : {999, 1000, 20000}) {
    std::string xml = Nested(levels);
    xml.insert(levels * 3, "x");
    ASSERT_TRUE(ZOL_XMLToObj(L, xml.c_str(), &out)) << levels;
    EXPECT_EQ(ZOL_XMLParseError(), 0);
    std::string text;
    EXPECT_EQ(ElementLevels(L, &out, &text), levels);
    EXPECT_EQ(text, "x");
    TempFile f(xml);
    ASSERT_TRUE(ZOL_XMLFileToObj(L, f.path.c_str(), &out)) << levels;
    EXPECT_EQ(ElementLevels(L, &out), levels);
    EXPECT_EQ(zoltest::FieldText(L, &out, "n"), "e");
  }
  ZOL_FreeObjectContent(L, &out);
}

TEST_F(XmlTable, VeryDeepDocumentIsRefusedQuickly) {
  // Each open level is priced above what its seven bytes may spend: a document that is all
  // depth runs out of its budget, in time linear in its size.
  std::string xml;
  for (int i = 0; i < 1000000; ++i) xml += "<e>";
  for (int i = 0; i < 1000000; ++i) xml += "</e>";
  TObject out;
  ZOL_SetInt(L, &out, 7);
  double s = zoltest::Timed([&] { EXPECT_FALSE(ZOL_XMLToObj(L, xml.c_str(), &out)); });
  double parse = zoltest::Timed([&] {
    pugi::xml_document d;
    EXPECT_TRUE(d.load_string(xml.c_str()));
  });
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer the refusal's million small allocations cost some thirty times the
  // parse on a busy machine (against a few times in the plain build); a rescan would still cost
  // thousands of times.
  zoltest::ExpectLinear(s, parse, "deep document", 200);
#elif !defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer the refusal's million small allocations cost some ninety times the
  // parse (against a few times in the other builds): the bound is held there instead.
  zoltest::ExpectLinear(s, parse, "deep document");
#else
  (void)s;
  (void)parse;
#endif
  EXPECT_EQ(ZOL_XMLParseError(), pugi::status_out_of_memory);
  EXPECT_EQ(ZOL_AsInt(&out), 7);
}

TEST_F(XmlTable, TextAndFileFunctionsKeepTheMarkupRule) {
  // Both are spent against kMarkupPerByte units for each byte of their input plus kBase: 2 MB of
  // table rows (some 120 units a byte) import, which a budget of kPerByte would refuse; 400,000
  // nested elements (their open levels priced, some 360 a byte) are refused.
  std::string rows = "<r>";
  while (rows.size() < (size_t(2) << 20)) rows += "<tr><td>5</td><td>6</td><td>7</td><td>8</td></tr>\n";
  rows += "</r>";
  std::string deep;
  for (int i = 0; i < 400000; ++i) deep += "<e>";
  for (int i = 0; i < 400000; ++i) deep += "</e>";
  const uint64_t kTablesAtLeast = 100;  // units a byte the rows' tables take (some 119)
  ASSERT_GT(kTablesAtLeast * rows.size(),
            zol::docs::ImportBudget::kPerByte * rows.size() + zol::docs::ImportBudget::kBase);
  struct Case {
    const std::string& xml;
    bool ok;
  } cases[] = {{rows, true}, {deep, false}};
  for (const Case& c : cases) {
    TempFile f(c.xml);
    for (bool fromFile : {false, true}) {
      TObject out;
      ZOL_SetInt(L, &out, 7);
      const uint64_t m0 = L->memory;
      bool ok = fromFile ? ZOL_XMLFileToObj(L, f.path.c_str(), &out) : ZOL_XMLToObj(L, c.xml.c_str(), &out);
      EXPECT_EQ(ok, c.ok) << c.xml.size() << " file " << fromFile;
      if (ok) {
        EXPECT_GT(L->memory - m0, kTablesAtLeast * c.xml.size());
      } else {
        EXPECT_EQ(ZOL_XMLParseError(), pugi::status_out_of_memory);
        EXPECT_EQ(ZOL_AsInt(&out), 7);
      }
      ZOL_FreeObjectContent(L, &out);
    }
  }
}

TEST_F(XmlTable, NodeTextsAreRefusedBeforeTheyAreCopied) {
  // A node's name and value, with their terminators, must fit in what is left of the budget.
  zol::docs::ImportBudget b(nullptr, 0, zol::docs::ImportBudget::kMarkupPerByte);
  b.Spend(b.Room() - 100);
  zol_docs::NodeTableWriter w(L, &b);
  std::string name(40, 'n'), value(58, 'v');  // 40 + 58 + 2: the last that fits
  TObject out;
  w.Begin(&out, name.data(), name.size(), value.data(), value.size(), 1);
  EXPECT_EQ(zoltest::FieldText(L, &out, "v"), value);
  value += 'v';
  EXPECT_THROW(w.Begin(&out, name.data(), name.size(), value.data(), value.size(), 1), zol::docs::ImportRefused);
  EXPECT_EQ(zoltest::FieldText(L, &out, "v"), value.substr(1));  // untouched
  ZOL_FreeObjectContent(L, &out);
}

TEST_F(XmlTable, TypesOfEveryKind) {
  pugi::xml_document d;
  ASSERT_TRUE(
      d.load_string("<?xml version=\"1.0\"?><!DOCTYPE r><!--c--><?p d?><r>t<![CDATA[c]]></r>", pugi::parse_full));
  TObject out;
  ASSERT_TRUE(ZOL_XMLNodeToObj(L, d, &out, false));
  EXPECT_EQ(zoltest::NodeTableText(L, &out),
            "9|#document|\n  13|xml|\n    @version|1.0\n  10||r\n  8|#comment|c\n  7|p|d\n  1|r|\n"
            "    3|#text|t\n    4|#cdata-section|c\n");
  ZOL_FreeObjectContent(L, &out);
  EXPECT_EQ(GetXMLNodeType(pugi::xml_node()), 0);
}

}  // namespace

// Texts from just under a megabyte to several, larger and smaller in turn, so that a parse may
// work in the space an earlier one left, across the size from which pugixml's copy of the text
// is a mapping of its own (4 MiB with its header and terminator): each converts whole, its own
// items to the last, none of the one before. The sizes are what matters, not the count of
// nodes: each item's text is long, so the megabytes are made of few nodes.
TEST_F(XmlTable, LargeTextsInTurnConvertWhole) {
  const size_t kMiB = size_t(1) << 20;
  const size_t sizes[] = {kMiB - 64,        kMiB - 18,     kMiB - 17,     kMiB - 16,     kMiB,
                          3 * kMiB,         2 * kMiB,      5 * kMiB,      kMiB + 1,      3 * kMiB,
                          3 * kMiB / 2 + 7, kMiB - 17,     4 * kMiB - 18, 4 * kMiB - 17, 4 * kMiB - 16,
                          9 * kMiB + 5,     4 * kMiB - 17, 6 * kMiB};
  int doc = 0;
  for (size_t bytes : sizes) {
    ++doc;
    std::string xml = "<r>", want = "9|#document|\n  1|r|\n";
    for (int n = 0;; ++n) {
      const std::string text = std::to_string(doc) + "." + std::to_string(n) + std::string(700, char('a' + (doc + n) % 26));
      if (xml.size() + text.size() + 7 + 4 > bytes) break;  // the item and the closing tag must fit
      xml += "<i>" + text + "</i>";
      want += "    1|i|\n      3|#text|" + text + "\n";
    }
    xml += "</r>";
    xml.insert(3, bytes - xml.size(), ' ');  // blanks between elements make no node
    ASSERT_EQ(xml.size(), bytes);
    EXPECT_EQ(Text(xml.c_str()), want) << bytes;
  }
}
