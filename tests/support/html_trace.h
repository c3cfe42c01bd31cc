#pragma once
// Helpers of the HTML tests and fuzz targets: the tokeniser's events as a trace
// of lines, a document tree as an indented dump, and the fixtures of tests/data.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/docs/html_dom.h"
#include "runtime/docs/html_reader.h"
#include "runtime/text/zolv2g.h"
#include "support/test_data.h"

namespace zoltest {

inline std::string Utf8(const std::wstring& w) { return UnicodeToUTF8(w); }
inline std::wstring Wide(const std::string& utf8) { return UTF8ToUnicode(utf8); }

// Whole file under tests/data ("" when missing).
inline std::string ReadTestData(const std::string& relative) {
  std::ifstream in(zoltest::DataPath(relative), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One line per event: "<event> <NodeType> <name>|<value>" with the fields the event fills.
class TokenTrace {
 public:
  explicit TokenTrace(HtmlParser::THtmlReader& r) {
    r.OnAttributeEnd = {this, [](void* d, HtmlParser::THtmlReader* s) { Add(d, "attrend", s, false, false); }};
    r.OnAttributeStart = {this, [](void* d, HtmlParser::THtmlReader* s) { Add(d, "attr", s, true, false); }};
    r.OnCDataSection = {this, [](void* d, HtmlParser::THtmlReader* s) { Add(d, "cdata", s, false, true); }};
    r.OnComment = {this, [](void* d, HtmlParser::THtmlReader* s) { Add(d, "comment", s, false, true); }};
    r.OnDocType = {this, [](void* d, HtmlParser::THtmlReader* s) {
                     static_cast<TokenTrace*>(d)->lines.push_back("doctype " + std::to_string(s->NodeType) + " " +
                                                                  Utf8(s->GetNodeName()) + "|" + Utf8(s->PublicID) +
                                                                  "|" + Utf8(s->SystemID));
                   }};
    r.OnElementEnd = {this, [](void* d, HtmlParser::THtmlReader* s) {
                        static_cast<TokenTrace*>(d)->lines.push_back("tagend " + std::to_string(s->NodeType) +
                                                                     (s->IsEmptyElement ? " /" : ""));
                      }};
    r.OnElementStart = {this, [](void* d, HtmlParser::THtmlReader* s) { Add(d, "start", s, true, false); }};
    r.OnEndElement = {this, [](void* d, HtmlParser::THtmlReader* s) { Add(d, "end", s, true, false); }};
    r.OnEntityReference = {this, [](void* d, HtmlParser::THtmlReader* s) { Add(d, "ent", s, true, false); }};
    r.OnTextNode = {this, [](void* d, HtmlParser::THtmlReader* s) { Add(d, "text", s, false, true); }};
  }
  std::vector<std::string> lines;

  std::string Joined() const {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }

 private:
  static void Add(void* d, const char* ev, HtmlParser::THtmlReader* s, bool name, bool value) {
    std::string l = std::string(ev) + " " + std::to_string(s->NodeType);
    if (name) l += " " + Utf8(s->GetNodeName());
    if (value) l += " " + Utf8(s->NodeValue);
    static_cast<TokenTrace*>(d)->lines.push_back(l);
  }
};

// The tree as lines indented two blanks a level: elements "<name a=v ...>" (attribute values
// as GetNodeValue reads them), "?name" for processing instructions, texts in quotes, "&name;"
// entity references, "<!--x-->" comments, "[CDATA[x]]".
inline void DumpNode(const HtmlParser::TNode* root, std::string& out) {
  struct Item {
    const HtmlParser::TNode* node;
    int depth;
  };
  std::vector<Item> stack{{root, 0}};
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    const HtmlParser::TNode* n = it.node;
    std::string line(static_cast<size_t>(it.depth) * 2, ' ');
    switch (n->GetNodeType()) {
      case HtmlParser::ELEMENT_NODE:
      case HtmlParser::PROCESSING_INSTRUCTION_NODE:
        line += n->GetNodeType() == HtmlParser::ELEMENT_NODE ? "<" : "<?";
        line += Utf8(n->GetNodeName());
        for (const HtmlParser::TNode* a : *n->Attributes)
          line += " " + Utf8(a->GetNodeName()) + "=" + Utf8(a->GetNodeValue());
        line += ">";
        break;
      case HtmlParser::TEXT_NODE:
        line += "\"" + Utf8(n->NodeValue) + "\"";
        break;
      case HtmlParser::ENTITY_REFERENCE_NODE:
        line += "&" + Utf8(n->GetNodeName()) + ";";
        break;
      case HtmlParser::COMMENT_NODE:
        line += "<!--" + Utf8(n->NodeValue) + "-->";
        break;
      case HtmlParser::CDATA_SECTION_NODE:
        line += "[CDATA[" + Utf8(n->NodeValue) + "]]";
        break;
      case HtmlParser::DOCUMENT_NODE:
        line += "#document";
        break;
      default:
        line += "?" + std::to_string(n->GetNodeType());
    }
    out += line + "\n";
    for (auto c = n->ChildNodes.rbegin(); c != n->ChildNodes.rend(); ++c) stack.push_back({*c, it.depth + 1});
  }
}

inline std::string Dump(const HtmlParser::TNode* root) {
  std::string s;
  DumpNode(root, s);
  return s;
}

// Seconds a call takes.
template <typename F>
double Timed(F&& f) {
  auto a = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// Ordinary flat markup of at least n characters: the yardstick of a linear reading.
inline std::wstring PlainPage(size_t n) {
  std::wstring s;
  s.reserve(n + 16);
  while (s.size() < n) s += L"<i a=1>xy</i> ";
  return s;
}

// A hostile page against the same work on an ordinary page of its size, both timed in the same
// run (so a loaded or instrumented machine slows both): work that rescanned the rest of the page
// or walked the open path per token would take thousands of times longer.
inline void ExpectLinear(double hostile, double plain, const std::string& what, double factor = 25) {
  EXPECT_LT(hostile, factor * plain + 2.0) << what << ": " << hostile << " s against " << plain << " s";
}

}  // namespace zoltest
