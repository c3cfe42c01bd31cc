// The tag and entity tables and the HTML tokeniser: the tables against Python's html.entities
// and the tag list, the tokeniser's events as traces for each edge case, against Python's
// html.parser on generated pages, and on hostile pages that must read in linear time.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "runtime/docs/html_reader.h"
#include "runtime/docs/html_tags.h"
#include "support/bytes.h"
#include "support/html_trace.h"

using namespace HtmlParser;
using zoltest::Utf8;
using zoltest::Wide;

namespace {

// The trace object hooks itself to the reader, so it is made before the first read. The loop body
// is empty because read does its work through the events and returns false at the end of the page.
std::string Trace(const std::wstring& html, bool pi = false) {
  THtmlReader r;
  zoltest::TokenTrace t(r);
  r.ReadProcessingInstructions = pi;
  r.SetHtmlStr(html);
  while (r.read()) {
  }
  return t.Joined();
}

TEST(HtmlTables, EntitiesAreExactlyThoseOfPython) {
  std::map<std::string, int> python;
  std::istringstream in(zoltest::ReadTestData("html/entities_python.txt"));
  std::string name;
  int code;
  while (in >> name >> code) python[name] = code;
  // Checked first, since a fixture cut short would make the comparison below meaningless.
  ASSERT_EQ(python.size(), 252u);
  std::map<std::string, int> ours;
  // Counts the entries for each code point, which the map by name cannot show.
  std::map<int, int> codes;
  for (const TEntity& e : EntTab) {
    ours[Utf8(e.Name)] = e.Value;
    ++codes[e.Value];
  }
  EXPECT_EQ(ours, python);
  // 252 names over 252 different codes leave one name for each code, so the look-up from code to
  // name has a single answer.
  EXPECT_EQ(codes.size(), 252u) << "a code point is shared";
  // The name "apos" comes from XML and is not in the HTML 4 list, so the apostrophe has no entity
  // here.
  EXPECT_EQ(ours.count("apos"), 0u);
}

TEST(HtmlTables, EntitiesStandInTheStandardsOrder) {
  // The index gives the code directly in this block: entry 0 is 160 and entry 95 is 255.
  for (int i = 0; i < 96; ++i) EXPECT_EQ(EntTab[i].Value, 160 + i) << i;  // Latin-1, nbsp to yuml
  EXPECT_STREQ(EntTab[0].Name, L"nbsp");
  EXPECT_STREQ(EntTab[95].Name, L"yuml");
  // The second block runs from 96 to 219, which is 124 entries, and the third from 220 to 251,
  // which is 32; with the first 96 that makes 252.
  EXPECT_STREQ(EntTab[96].Name, L"fnof");  // symbols and Greek letters
  EXPECT_STREQ(EntTab[97].Name, L"Alpha");
  EXPECT_STREQ(EntTab[219].Name, L"diams");
  EXPECT_STREQ(EntTab[220].Name, L"quot");  // special characters
  EXPECT_STREQ(EntTab[251].Name, L"euro");
  // Within the symbols the standard lists "weierp" before "image".
  auto at = [](const wchar_t* n) {
    // Gives the index of a name, comparing the characters and not the pointers. A name that is not
    // in the table gives kEntityCount.
    return std::find_if(EntTab, EntTab + kEntityCount, [&](const TEntity& e) { return std::wstring(e.Name) == n; }) -
           EntTab;
  };
  EXPECT_LT(at(L"weierp"), at(L"image"));
  EXPECT_LT(at(L"hellip"), at(L"prime"));
}

TEST(HtmlTables, EntityLookups) {
  // A value of 0 means not found. Case counts, as "Alpha" is 913, "alpha" 945 and "ALPHA" nothing,
  // and the caller has to take off the semicolon, as "amp;" is not found.
  struct Case {
    const wchar_t* name;
    int value;
  } cases[] = {{L"amp", 38},  {L"nbsp", 160}, {L"euro", 8364}, {L"Alpha", 913}, {L"alpha", 945},
               {L"ALPHA", 0}, {L"apos", 0},   {L"", 0},        {L"amp;", 0},    {L"yuml", 255}};
  for (const Case& c : cases) EXPECT_EQ(GetEntValue(c.name), c.value) << Utf8(c.name);
  EXPECT_STREQ(GetEntName(8364), L"euro");
  EXPECT_STREQ(GetEntName(34), L"quot");
  // A code without an entity gives null, so callers must test the result before using it as a
  // string.
  EXPECT_EQ(GetEntName(39), nullptr);
  EXPECT_EQ(GetEntName(0), nullptr);
}

TEST(HtmlTables, TagTableOrderCountAndNumbers) {
  EXPECT_EQ(HtmlTagList.Count(), 92u);
  // Compares neighbours up to index 90; being strictly ascending also rules out duplicates. The
  // last entry, "xml" at 91, is checked on its own.
  for (int i = 0; i + 1 < 91; ++i) EXPECT_LT(std::wstring(kHtmlTagNames[i]), std::wstring(kHtmlTagNames[i + 1])) << i;
  EXPECT_STREQ(kHtmlTagNames[91], L"xml");
  for (int i = 0; i < kHtmlTagCount; ++i) {
    const THtmlTag& t = GetTagByName(kHtmlTagNames[i]);
    // Numbers start at 1, one above the index, which leaves 0 free for an unknown tag: "a" is 1
    // and "xml" is 92.
    EXPECT_EQ(t.Number, i + 1);
    EXPECT_STREQ(t.Name, kHtmlTagNames[i]);
  }
  struct Case {
    const wchar_t* name;
    int number;
  } cases[] = {{L"a", 1},   {L"head", 41}, {L"hr", 42},  {L"html", 43}, {L"p", 64},      {L"table", 79},
               {L"td", 81}, {L"tr", 87},   {L"xml", 92}, {L"HR", 0},    {L"section", 0}, {L"", 0}};
  // The table knows lower-case names only, so "HR" is unknown; the reader reports "<BR/>" as "br",
  // which fits.
  for (const Case& c : cases) EXPECT_EQ(GetTagByName(c.name).Number, c.number) << Utf8(c.name);
  // An unknown name still returns a reference that can be read, with the number 0 and a null name.
  EXPECT_EQ(GetTagByName(L"section").Name, nullptr);
}

TEST(HtmlTables, ParentListsHoldTheirTags) {
  struct Case {
    // A reference, so the rows look at the real sets and not at copies.
    const TTagSet& set;
    std::vector<const wchar_t*> tags;
  } cases[] = {
      {BlockTags,
       {L"address", L"blockquote", L"center",   L"div", L"dl",  L"fieldset", L"h1", L"h2",  L"h3",     L"h4", L"h5",
        L"h6",      L"hr",         L"noscript", L"ol",  L"pre", L"table",    L"ul", L"xml", L"iframe", L"li"}},
      {BlockParentTags, {L"address", L"blockquote", L"center", L"div", L"dl",  L"fieldset", L"h1",       L"h2",
                         L"h3",      L"h4",         L"h5",     L"h6",  L"hr",  L"li",       L"noscript", L"ol",
                         L"pre",     L"td",         L"th",     L"ul",  L"xml", L"tr",       L"table",    L"iframe"}},
      {CellParentTags, {L"tr", L"td", L"th", L"table"}},
      {RowParentTags, {L"table", L"tbody", L"tfoot", L"thead", L"td"}},
      {TableSectionParentTags, {L"table"}},
      {DefItemParentTags, {L"dl"}},
      {OptionParentTags, {L"optgroup", L"select"}},
  };
  for (const Case& c : cases) {
    // The count and the membership tests together prove the sets equal: if CellParentTags holds
    // the four listed tags and has a Count of 4, there is no room for another.
    EXPECT_EQ(c.set.Count, static_cast<int>(c.tags.size()));
    for (const wchar_t* t : c.tags) EXPECT_TRUE(c.set.Has(GetTagByName(t).Number)) << Utf8(t);
    // "span" is in none of the lists; this catches a Has that says yes to everything.
    EXPECT_FALSE(c.set.Has(GetTagByName(L"span").Number));
  }
  int empty = 0;
  // Runs through the tag numbers from 1 to kHtmlTagCount inclusive, each bool adding 0 or 1.
  for (int n = 1; n <= kHtmlTagCount; ++n) empty += IsEmptyElementTag(n);
  EXPECT_EQ(empty, 13);
  EXPECT_TRUE(IsEmptyElementTag(tagBr));
  EXPECT_FALSE(IsEmptyElementTag(tagP));
}

TEST(HtmlTables, ValidTagNames) {
  // The empty name passes, so this check alone does not tell that a tag has a name. Letters up to
  // U+00FF are accepted, as in the last example.
  for (const wchar_t* ok : {L"h1", L"o:p", L"x_y", L"?xml", L"", L"A9", L"\u00e9t\u00e9"})
    EXPECT_TRUE(isValidTagName(ok)) << Utf8(ok);
  // U+0100 is the first character past Latin-1 and is refused already. The refused hyphen is why
  // "<my-tag>" reads as text in the traces below.
  for (const wchar_t* bad : {L"my-tag", L"a.b", L"h 1", L"\u4e2d", L"a\u0100", L"a<b", L"a\tb"})
    EXPECT_FALSE(isValidTagName(bad)) << Utf8(bad);
}

struct TraceCase {
  const char* html;  // UTF-8
  // One line for each event: its kind, a number, then the name or text if there is one.
  const char* trace;
  bool pi = false;
};

TEST(HtmlReader, EventTraces) {
  // Markup that does not hold is not dropped: its "<" is reported as the reference "lt" and
  // reading goes on just after it, so "<>" gives "lt" and the text ">". A loose "&" becomes "amp"
  // in the same way, which is why "&amp" without a semicolon gives "amp" and then the text "amp",
  // while "&nbsp" is accepted without one. A page that ends inside a tag leaves events unpaired:
  // "<a href" has a start and an attribute but no end for either, so handlers must not count on
  // the closing event.
  const TraceCase cases[] = {
      {"<", "ent 5 lt\n"},
      {"<a", "ent 5 lt\ntext 3 a\n"},
      {"<>", "ent 5 lt\ntext 3 >\n"},
      {"< a>", "ent 5 lt\ntext 3  a>\n"},
      {"<my-tag>", "ent 5 lt\ntext 3 my-tag>\n"},
      {"<!x>", "ent 5 lt\ntext 3 !x>\n"},
      {"<a<b>", "ent 5 lt\ntext 3 a\nstart 1 b\ntagend 1\n"},
      {"a < b", "text 3 a \nent 5 lt\ntext 3  b\n"},
      {"<ab", "start 1 ab\n"},
      {"<BR/>", "start 1 br\ntagend 1 /\n"},
      {"<br />x", "start 1 br\ntagend 1 /\ntext 3 x\n"},
      {"<a href=x/>", "start 1 a\nattr 0 href\ntext 3 x/\nattrend 2\ntagend 1\n"},
      {"<a b = x>", "start 1 a\nattr 0 b\ntext 3 x\nattrend 2\ntagend 1\n"},
      {"<A HREF=\"X y\">", "start 1 a\nattr 0 href\ntext 3 X y\nattrend 2\ntagend 1\n"},
      {"<a\nhref='q\"r'>", "start 1 a\nattr 0 href\ntext 3 q\"r\nattrend 2\ntagend 1\n"},
      {"<input disabled>", "start 1 input\nattr 0 disabled\nattrend 2\ntagend 1\n"},
      {"<a x=1 x=2>", "start 1 a\nattr 0 x\ntext 3 1\nattrend 2\nattr 0 x\ntext 3 2\nattrend 2\ntagend 1\n"},
      {"<a v=b\"c d\"e>", "start 1 a\nattr 0 v\ntext 3 b\"c d\"e\nattrend 2\ntagend 1\n"},
      {"<a v=b\"c>d", "start 1 a\nattr 0 v\ntext 3 b\"c\nattrend 2\ntagend 1\ntext 3 d\n"},
      {"<a v=\"\">", "start 1 a\nattr 0 v\nattrend 2\ntagend 1\n"},
      {"<a / x=1>", "start 1 a\ntagend 1 /\n"},
      {"<p title=\"a&amp;b\">", "start 1 p\nattr 0 title\ntext 3 a&amp;b\nattrend 2\ntagend 1\n"},
      {"<p title=\"&amp;b\">", "start 1 p\nattr 0 title\nent 5 amp\ntext 3 b\nattrend 2\ntagend 1\n"},
      {"<p t=&x>", "start 1 p\nattr 0 t\nent 5 amp\ntext 3 x\nattrend 2\ntagend 1\n"},
      // The input may end anywhere inside a start tag.
      {"<a href", "start 1 a\nattr 0 href\n"},
      {"<a href ", "start 1 a\nattr 0 href\nattrend 2\n"},
      {"<a ", "start 1 a\ntagend 1\n"},
      {"<a href=\"x", "start 1 a\nattr 0 href\ntext 3 x\n"},
      {"<a href=\"x\"", "start 1 a\nattr 0 href\ntext 3 x\nattrend 2\n"},
      // References.
      {"&nbsp", "ent 5 nbsp\n"},
      {"&nbsp;x", "ent 5 nbsp\ntext 3 x\n"},
      {"&nbspx", "ent 5 nbsp\ntext 3 x\n"},
      {"&amp", "ent 5 amp\ntext 3 amp\n"},
      {"&foo;", "ent 5 foo\n"},
      {"&;", "ent 5 \n"},
      {"&a b;", "ent 5 amp\ntext 3 a b;\n"},
      {"&", "ent 5 amp\n"},
      {"&#65;&#x41;&#X61;", "text 3 A\ntext 3 A\ntext 3 a\n"},
      {"&#65", "ent 5 amp\ntext 3 #65\n"},
      {"&#x1F600;", "text 3 \xF0\x9F\x98\x80\n"},
      {"&#x10041;", "text 3 \xF0\x90\x81\x81\n"},
      {"&#xD800;", "text 3 \xEF\xBF\xBD\n"},
      {"&#1114111;", "text 3 \xF4\x8F\xBF\xBF\n"},
      {"&#1114112;", "text 3 \xEF\xBF\xBD\n"},
      {"&#99999999999999999999999;", "text 3 \xEF\xBF\xBD\n"},
      {"&#xg;", "ent 5 amp\ntext 3 #xg;\n"},
      // Script and style text runs to the end tag, found ignoring case.
      {"<script>if (a<b) x=1;</SCRIPT>", "start 1 script\ntagend 1\ntext 3 if (a<b) x=1;\nend 255 script\n"},
      {"<script><!-- x --></script>", "start 1 script\ntagend 1\ncomment 8  x \nend 255 script\n"},
      {"<style>a</style >", "start 1 style\ntagend 1\ntext 3 a</style >\n"},
      {"<script>a&b", "start 1 script\ntagend 1\ntext 3 a&b\n"},
      // Comments, CDATA, document types.
      {"<!---->", "comment 8 \n"},
      {"<!-- a -- b -->", "comment 8  a -- b \n"},
      {"<!-- x", "ent 5 lt\ntext 3 !-- x\n"},
      {"<!-->", "ent 5 lt\ntext 3 !-->\n"},
      {"<![CDATA[x<y]]>", "cdata 4 x<y\n"},
      {"<![cdata[x]]>", "ent 5 lt\ntext 3 ![cdata[x]]>\n"},
      {"<!DOCTYPE html>", "doctype 0 html||\n"},
      {"<!doctype HTML>x", "doctype 0 HTML||\ntext 3 x\n"},
      {"<!DOCTYPE>", "ent 5 lt\ntext 3 !DOCTYPE>\n"},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">",
       "doctype 0 HTML|-//W3C//DTD HTML 4.01//EN|http://www.w3.org/TR/html4/strict.dtd\n"},
      {"<!DOCTYPE html SYSTEM 'a.dtd'>", "doctype 0 html||\n"},
      {"<!DOCTYPE x \"", "ent 5 lt\ntext 3 !DOCTYPE x \"\n"},
      {"<!DOCTYPE x PUBLIC \"p\"", "ent 5 lt\ntext 3 !DOCTYPE x PUBLIC \"p\"\n"},
      // End tags.
      {"</a b>", "end 255 a\n"},
      {"</A>", "end 255 a\n"},
      {"</>", "ent 5 lt\ntext 3 />\n"},
      {"</a", "ent 5 lt\ntext 3 /a\n"},
      {"</my-tag>", "end 255 my-tag\n"},
      {"<a> </a>", "start 1 a\ntagend 1\ntext 3  \nend 255 a\n"},
      // XML declarations without and with processing instructions.
      {"<?xml version=\"1.0\"?>",
       "start 1 ?xml\nattr 0 version\ntext 3 1.0\nattrend 2\nattr 0 ?\nattrend 2\ntagend 1\n"},
      {"<?xml version=\"1.0\"?>", "start 7 xml\nattr 0 version\ntext 3 1.0\nattrend 2\ntagend 7 /\n", true},
      {"<?x?>", "start 7 x\ntagend 7 /\n", true},
      {"<?x", "ent 5 lt\ntext 3 ?x\n", true},
      {"<a/>", "start 1 a\ntagend 1 /\n", true},
      {"<o:p>", "start 1 o:p\ntagend 1\n"},
  };
  for (const TraceCase& c : cases) EXPECT_EQ(Trace(Wide(c.html), c.pi), c.trace) << c.html;
}

TEST(HtmlReader, ZeroReferenceAndNames) {
  THtmlReader r;
  std::vector<std::wstring> values;
  // Copies each value out as it comes, because the reader's NodeValue is used again for later
  // events.
  r.OnTextNode = {&values,
                  [](void* d, THtmlReader* s) { static_cast<std::vector<std::wstring>*>(d)->push_back(s->NodeValue); }};
  r.SetHtmlStr(L"&#;");
  while (r.read()) {
  }
  ASSERT_EQ(values.size(), 1u);
  // No digits read as 0. The expected value is built with a length of 1 because a literal holding
  // only a NUL would convert to an empty string.
  EXPECT_EQ(values[0], std::wstring(1, L'\0'));

  // The split is at the first colon, so the second one stays in the local name.
  r.SetNodeName(L"o:p:q");
  EXPECT_EQ(r.Prefix, L"o");
  EXPECT_EQ(r.LocalName, L"p:q");
  EXPECT_EQ(r.GetNodeName(), L"o:p:q");
  // A name without a colon must also clear the prefix left by the call before; otherwise
  // GetNodeName would give "o:p".
  r.SetNodeName(L"p");
  EXPECT_EQ(r.Prefix, L"");
  EXPECT_EQ(r.GetNodeName(), L"p");
}

TEST(HtmlReader, XmlModeAndElementName) {
  THtmlReader r;
  struct Seen {
    std::vector<bool> xml;
    std::vector<std::wstring> element;
  } seen;
  // This event comes when a start tag is complete, so each entry shows the reader's state as a
  // handler sees it at that moment.
  r.OnElementEnd = {&seen, [](void* d, THtmlReader* s) {
                      static_cast<Seen*>(d)->xml.push_back(s->XmlMode);
                      static_cast<Seen*>(d)->element.push_back(s->ElementName);
                    }};
  r.SetHtmlStr(L"<XML><b></xml><i>");
  while (r.read()) {
  }
  // The mode is already on at the end of the "xml" tag itself, holds for "b" inside it and is off
  // again after "</xml>". The extra parentheses keep the commas from splitting the macro's
  // arguments.
  EXPECT_EQ(seen.xml, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(seen.element, (std::vector<std::wstring>{L"xml", L"b", L"i"}));
  EXPECT_EQ(r.ElementName, L"i");
  // The same reader takes a second page, and the "i" left over from the first must not show once
  // it has been read.
  r.SetHtmlStr(L"</i>");
  while (r.read()) {
  }
  EXPECT_EQ(r.ElementName, L"");
}

TEST(HtmlReader, ReaderPrimitives) {
  THtmlReader r;
  // Nine characters: spaces at 0 and 1, "abc" from 2 to 4, "-->" from 5 to 7 and "x" at 8. The
  // positions below follow from this.
  r.SetHtmlStr(L"  abc-->x");
  r.SkipWhiteSpaces();
  EXPECT_EQ(r.Position, 2);
  // Match does not move the position, so the three calls all compare at 2. The third asks for
  // eight characters where seven are left and must fail without reading past the end.
  EXPECT_TRUE(r.Match(L"ABC", true));
  EXPECT_FALSE(r.Match(L"ABC", false));
  EXPECT_FALSE(r.Match(L"abc-->xy", false));
  EXPECT_TRUE(r.SkipTo(L"-->", false));
  // SkipTo stops after what it found: "-->" ends at 7, so the position is 8.
  EXPECT_EQ(r.Position, 8);
  EXPECT_FALSE(r.SkipTo(L"-->", false));
  // A failed search moves to the end of the text instead of staying put, so a caller that wants to
  // go back must save the position first.
  EXPECT_EQ(r.Position, 9);
  r.Position = 0;
  EXPECT_FALSE(r.SkipTo(L"zz", false));
  EXPECT_EQ(r.Position, 9);
  r.Position = 2;
  static const wchar_t delims[] = {L'-', L'x'};
  EXPECT_EQ(r.GetToken(delims, 2), L"abc");
  // The delimiter is not consumed; the position rests on the "-" at 5.
  EXPECT_EQ(r.Position, 5);
  // The expected value is the index in the digit string. Capitals are lowered first by adding 32:
  // "F" is 70, becomes 102, which is "f", and is found at 15.
  for (wchar_t c : std::wstring(L"09afAF"))
    EXPECT_EQ(THtmlReader::HexValue(c),
              std::wstring(L"0123456789abcdef").find(static_cast<wchar_t>(c >= L'A' && c <= L'F' ? c + 32 : c)));
}

// Our events in the fixture's trace form.
class NormalTrace {
 public:
  // The handlers are lambdas without captures and get this object through the data pointer, so it
  // must stay at its address for as long as the reader runs. A tag is gathered in tag_ from its
  // start through its attributes and becomes a line only when it ends.
  explicit NormalTrace(THtmlReader& r) {
    r.OnElementStart = {this, [](void* d, THtmlReader* s) {
                          auto* t = static_cast<NormalTrace*>(d);
                          // Text seen before the tag is written out first, which keeps the lines
                          // in page order.
                          t->Flush();
                          t->tag_ = "S " + Utf8(s->GetNodeName());
                        }};
    r.OnAttributeStart = {this, [](void* d, THtmlReader* s) {
                            auto* t = static_cast<NormalTrace*>(d);
                            t->tag_ += " " + Utf8(s->GetNodeName());
                            t->inAttr_ = true;
                            // Lets the first piece of the value bring the "=" and later pieces
                            // follow without one. An attribute with no text event, such as
                            // "disabled", stays a bare name.
                            t->hasValue_ = false;
                          }};
    // From here on text counts as page text again and not as part of a value.
    r.OnAttributeEnd = {this, [](void* d, THtmlReader*) { static_cast<NormalTrace*>(d)->inAttr_ = false; }};
    r.OnElementEnd = {this, [](void* d, THtmlReader* s) {
                        auto* t = static_cast<NormalTrace*>(d);
                        t->lines.push_back(t->tag_ + (s->IsEmptyElement ? " /" : ""));
                      }};
    r.OnEndElement = {this, [](void* d, THtmlReader* s) {
                        auto* t = static_cast<NormalTrace*>(d);
                        t->Flush();
                        t->lines.push_back("E " + Utf8(s->GetNodeName()));
                      }};
    r.OnTextNode = {this, [](void* d, THtmlReader* s) {
                      auto* t = static_cast<NormalTrace*>(d);
                      if (t->inAttr_) {
                        t->tag_ += (t->hasValue_ ? "" : "=") + Utf8(s->NodeValue);
                        t->hasValue_ = true;
                      } else {
                        // Neighbouring text events join into one run: "&#65;&#x41;" raises two
                        // events but gives the single line "T AA".
                        t->text_ += Utf8(s->NodeValue);
                        t->hasText_ = true;
                      }
                    }};
    r.OnEntityReference = {this, [](void* d, THtmlReader* s) {
                             auto* t = static_cast<NormalTrace*>(d);
                             t->Flush();
                             t->lines.push_back("R " + Utf8(s->GetNodeName()));
                           }};
    r.OnComment = {this, [](void* d, THtmlReader* s) {
                     auto* t = static_cast<NormalTrace*>(d);
                     t->Flush();
                     t->lines.push_back("C " + Utf8(s->NodeValue));
                   }};
  }
  // Writes the gathered text as one line, or nothing if there was none, so calling it twice in a
  // row does no harm.
  void Flush() {
    if (hasText_) lines.push_back("T " + text_);
    text_.clear();
    hasText_ = false;
  }
  std::vector<std::string> lines;

 private:
  std::string tag_, text_;
  bool inAttr_ = false, hasValue_ = false, hasText_ = false;
};

TEST(HtmlReader, AgreesWithPythonsHtmlParser) {
  std::istringstream in(zoltest::ReadTestData("html/tokens_htmlparser.txt"));
  std::string kind, hex;
  int cases = 0;
  while (in >> kind >> hex) {
    ASSERT_EQ(kind, "DOC");
    std::vector<uint8_t> docBytes = zoltest::HexToBytes(hex);
    ASSERT_TRUE(in >> kind);
    ASSERT_EQ(kind, "TRACE");
    std::string traceHex;
    // The trace may be empty, and reading it with >> would then skip the line break and swallow
    // the next "DOC". Taking the rest of the line avoids that but keeps the space after "TRACE",
    // which HexToBytes has to accept.
    std::getline(in, traceHex);
    std::vector<uint8_t> traceBytes = zoltest::HexToBytes(traceHex);
    std::string doc(docBytes.begin(), docBytes.end()), expected(traceBytes.begin(), traceBytes.end());
    THtmlReader r;
    NormalTrace t(r);
    r.SetHtmlStr(Wide(doc));
    while (r.read()) {
    }
    // Text at the very end has no later event to write it out.
    t.Flush();
    std::string got;
    // Line breaks go between the lines only, with none at the end, as in the fixture.
    for (size_t i = 0; i < t.lines.size(); ++i) got += (i ? "\n" : "") + t.lines[i];
    EXPECT_EQ(got, expected) << doc;
    ++cases;
  }
  EXPECT_GT(cases, 0);
}

// Pages that would make a careless reader rescan the rest of the text for each token.
TEST(HtmlReader, HostilePagesReadInLinearTime) {
  auto repeat = [](const std::wstring& s, size_t n) {
    std::wstring out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // Each page repeats something that looks for an end it does not find or comes in great numbers.
  // A million "<!--" make 4000000 characters; scanning to the end from each would take about
  // 2000000000000 steps.
  struct Case {
    const char* what;
    std::wstring html;
  } cases[] = {
      {"unterminated comments", repeat(L"<!--", 1000000)},
      {"unterminated CDATA", repeat(L"<![CDATA[", 500000)},
      {"unterminated doctype identifiers", repeat(L"<!DOCTYPE x \"", 300000)},
      {"doctype names without a delimiter", repeat(L"<!DOCTYPEa", 500000)},
      {"end tags without >", repeat(L"</a<", 1000000)},
      {"start tags refused late", repeat(L"<abcdefgh-", 500000)},
      {"references without ;", repeat(L"&abcdef", 500000)},
      {"numeric references without ;", repeat(L"&#123456", 500000)},
      {"quotes without end", L"<a b=\"" + repeat(L"x", 3000000)},
      {"many attributes", L"<a " + repeat(L"b=1 ", 500000) + L">"},
      {"script without end", L"<script>" + repeat(L"</scrip", 300000)},
  };
  for (const Case& c : cases) {
    THtmlReader r;
    size_t events = 0;
    // One counting handler serves four events, copied from right to left through the chain.
    r.OnTextNode = r.OnEntityReference = r.OnComment =
        r.OnAttributeStart = {&events, [](void* d, THtmlReader*) { ++*static_cast<size_t*>(d); }};
    // Setting the text is left out of the timing, for the hostile and the plain page alike.
    r.SetHtmlStr(c.html);
    double s = zoltest::Timed([&] {
      while (r.read()) {
      }
    });
    THtmlReader plain;
    plain.SetHtmlStr(zoltest::PlainPage(c.html.size()));
    double p = zoltest::Timed([&] {
      while (plain.read()) {
      }
    });
    zoltest::ExpectLinear(s, p, c.what);
    // Guards against a reader that is fast only because it stops at once.
    EXPECT_GT(events, 0u) << c.what;
  }
}

TEST(HtmlReader, LongNumericReferenceSaturates) {
  // A hundred thousand digits overflow any integer type, so the value has to stop growing once it
  // is out of range. If it wrapped round, it could land on some ordinary character.
  std::wstring html = L"&#" + std::wstring(100000, L'9') + L";&#x" + std::wstring(100000, L'f') + L";";
  THtmlReader r;
  std::wstring text;
  r.OnTextNode = {&text, [](void* d, THtmlReader* s) { *static_cast<std::wstring*>(d) += s->NodeValue; }};
  r.SetHtmlStr(html);
  while (r.read()) {
  }
  // One replacement character for each reference, decimal and hexadecimal, and nothing of the
  // digits left as text.
  EXPECT_EQ(text, L"\xFFFD\xFFFD");
}

}  // namespace
